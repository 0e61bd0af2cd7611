#include "shared/json_input.h"

#include <cmath>

namespace {

// The deepest nesting of objects and arrays, strings skipped; stops counting
// once past the limit. Malformed text is left to the parser.
int NestingDepth(const char* text, std::size_t size)
{
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t k = 0; k < size; ++k) {
        const char c = text[k];
        if (inString) {
            if (c == '\\') ++k;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest && (deepest = depth) > MaxJsonDepth) return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

bool ParseJsonInput(const char* text, std::size_t size, nlohmann::json& out, std::string& why)
{
    if (NestingDepth(text, size) > MaxJsonDepth)
        return why = "its JSON nests deeper than " + std::to_string(MaxJsonDepth) + " levels", false;
    out = nlohmann::json::parse(text, text + size, nullptr, false);
    if (out.is_discarded()) return why = "its JSON does not parse", false;
    return true;
}

bool JsonIndex(const nlohmann::json& j, std::uint64_t max, std::uint64_t& out)
{
    if (j.is_number_unsigned()) {
        out = j.get<std::uint64_t>();
    } else if (j.is_number_integer()) {
        const std::int64_t v = j.get<std::int64_t>();
        if (v < 0) return false;
        out = static_cast<std::uint64_t>(v);
    } else {
        return false;
    }
    return out <= max;
}

bool JsonIndexAt(const nlohmann::json& j, const char* key, std::uint64_t max, std::uint64_t& out)
{
    const nlohmann::json* v = JsonMember(j, key);
    return v && JsonIndex(*v, max, out);
}

bool JsonFinite(const nlohmann::json& j, double& out)
{
    if (!j.is_number()) return false;
    out = j.get<double>();
    return std::isfinite(out);
}

bool JsonFiniteArray(const nlohmann::json& j, std::size_t n, double* out)
{
    if (!j.is_array() || j.size() != n) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (!JsonFinite(j[k], out[k])) return false;
    return true;
}

const nlohmann::json* JsonMember(const nlohmann::json& j, const char* key)
{
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}
