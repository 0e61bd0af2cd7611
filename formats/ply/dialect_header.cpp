/*
 * Reads a PLY header from a PlyInput into a DialectHeader, one line at a time. NextLine takes a
 * line of at most 1 MiB off the input, and Tokens splits it on blanks. ReadDialectHeader
 * dispatches on the first token to record the format, the elements with their counts and header
 * line numbers, the properties with classic or sized type names, and the comments. Lines with an
 * unknown keyword are kept as comments rather than refused. Reading stops right after the
 * end_header line, and every failure names its header line.
 */
#include "formats/ply/dialect_header.h"

#include <charconv>
#include <cstring>

namespace {

constexpr std::size_t MaxLineBytes = 1 << 20;

// Splits a header line on blanks.
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    for (;;) {
        i = line.find_first_not_of(" \t\r\n\v\f", i);
        if (i == std::string_view::npos) return tokens;
        const std::size_t j = std::min(line.find_first_of(" \t\r\n\v\f", i), line.size());
        tokens.push_back(line.substr(i, j - i));
        i = j;
    }
}

enum class LineResult { Ok, End, TooLong };

// One line without its line end ("\n" or "\r\n"); the last line of a file
// may lack it.
LineResult NextLine(PlyInput& in, std::string* line)
{
    // Each round asks Fill for one byte more than is buffered, so the window grows until it holds
    // a newline, Fill returns false, or more than MaxLineBytes+1 bytes hold no newline.
    for (std::size_t want = 1;; want = in.Available() + 1) {
        const bool more = in.Fill(want);
        const std::size_t n = in.Available();
        if (n == 0) return LineResult::End;
        // Only MaxLineBytes+2 bytes are searched: room for the longest allowed line and its
        // "\r\n".
        const void* nl = std::memchr(in.Data(), '\n', std::min(n, MaxLineBytes + 2));
        if (!nl && n <= MaxLineBytes + 1 && more) continue;
        if (!nl && n > MaxLineBytes + 1) return LineResult::TooLong;
        // The taken bytes include the newline, so the input moves past it; without a newline, the
        // rest of the input is the last line.
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - in.Data()) + 1 : n;
        line->assign(reinterpret_cast<const char*>(in.Data()), take);
        in.Advance(take);
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
        // A line of MaxLineBytes+1 bytes followed by "\n" is found within the searched bytes, but
        // it still fails here once its end is removed.
        if (line->size() > MaxLineBytes) return LineResult::TooLong;
        return LineResult::Ok;
    }
}

bool Fail(std::string* error, std::int32_t line, const std::string& what)
{
    *error = "header line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

std::int32_t DialectElement::FindProperty(std::string_view propertyName) const
{
    for (std::size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == propertyName) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t DialectHeader::FindElement(std::string_view elementName) const
{
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].name == elementName) return static_cast<std::int32_t>(i);
    return -1;
}

// Classic names are tried first. Each sized alias sits at the index of the classic name in
// ClassicTypeName, so int8 maps to char's type and float64 to double's. The loop starts at 1, so
// only the eight aliases are compared.
PlyType DialectTypeFromName(std::string_view name)
{
    static constexpr std::string_view aliases[9] = {"",       "int8",   "int16",   "int32",  "uint8",
                                                    "uint16", "uint32", "float32", "float64"};
    const PlyType classic = PlyTypeFromName(name);
    if (classic != PlyType::None) return classic;
    for (std::int32_t i = 1; i < 9; ++i)
        if (name == aliases[i]) return static_cast<PlyType>(i);
    return PlyType::None;
}

const char* ClassicTypeName(PlyType type)
{
    static constexpr const char* names[9] = {"none", "char", "short", "int", "uchar", "ushort", "uint", "float", "double"};
    const auto i = static_cast<std::int32_t>(type);
    return i >= 0 && i < 9 ? names[i] : "none";
}

bool ReadDialectHeader(PlyInput& in, DialectHeader* header, std::string* error)
{
    *header = DialectHeader{};
    std::string line;
    LineResult r = NextLine(in, &line);
    const std::vector<std::string_view> first = Tokens(line);
    // The first line must be the single token "ply", with blanks or a "\r\n" end allowed; an empty
    // input and an overlong first line fail the same way.
    if (r != LineResult::Ok || first.size() != 1 || first[0] != "ply")
        return Fail(error, 1, "not a PLY file (the first line must be \"ply\")");

    // Lines are numbered as they stand in the file; blank ones are counted, though skipped.
    for (std::int32_t number = 2;; ++number) {
        r = NextLine(in, &line);
        if (r == LineResult::End) return Fail(error, number, "the file ends before \"end_header\"");
        if (r == LineResult::TooLong) return Fail(error, number, "line longer than 1 MiB");
        const std::vector<std::string_view> t = Tokens(line);
        if (t.empty()) continue;
        const std::string_view key = t[0];
        if (key == "end_header") {
            if (header->format == PlyFormat::None) return Fail(error, number, "no format line before end_header");
            return true;
        }
        if (key == "comment" || key == "obj_info") {
            // The line is kept from its keyword on, so leading blanks go and the keyword stays.
            header->comments.push_back(line.substr(static_cast<std::size_t>(key.data() - line.data())));
        } else if (key == "format") {
            if (header->format != PlyFormat::None) return Fail(error, number, "a second format line");
            const std::string_view name = t.size() > 1 ? t[1] : std::string_view();
            if (name == "ascii")
                header->format = PlyFormat::Ascii;
            else if (name == "binary_little_endian")
                header->format = PlyFormat::BinaryLittleEndian;
            else if (name == "binary_big_endian")
                header->format = PlyFormat::BinaryBigEndian;
            else
                return Fail(error, number, "unknown format \"" + std::string(name) + "\"");
        } else if (key == "element") {
            if (t.size() < 3) return Fail(error, number, "an element line needs a name and a count");
            DialectElement e;
            e.name = t[1];
            e.line = number;
            const std::string_view c = t[2];
            std::int64_t count = -1;
            // The count must be the whole token, so "1e3", "3.5" and "+4" fail; "-1" and
            // "2147483648" parse but fail the range test.
            const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), count);
            if (ec != std::errc() || end != c.data() + c.size() || count < 0 || count > INT32_MAX)
                return Fail(error, number, "element " + e.name + " has count \"" + std::string(c) +
                                               "\", not a count from 0 to 2147483647");
            e.count = static_cast<std::int32_t>(count);
            header->elements.push_back(std::move(e));
        } else if (key == "property") {
            if (header->elements.empty()) return Fail(error, number, "a property before any element");
            DialectProperty p;
            std::size_t next = 1;
            // A list line reads "property list COUNT TYPE NAME"; `next` walks these tokens, and
            // tokens after the name are ignored.
            p.isList = t.size() > 1 && t[1] == "list";
            if (p.isList) {
                ++next;
                if (next >= t.size()) return Fail(error, number, "a list property needs a count type");
                p.countType = DialectTypeFromName(t[next]);
                if (p.countType == PlyType::None) return Fail(error, number, "unknown type \"" + std::string(t[next]) + "\"");
                // Refusing a real count type here means every list in the header has an integer
                // count type.
                if (IsPlyRealType(p.countType))
                    return Fail(error, number, "a list counted by " + std::string(t[next]) + ", not an integer type");
                ++next;
            }
            if (next >= t.size()) return Fail(error, number, "a property needs a type");
            p.type = DialectTypeFromName(t[next]);
            if (p.type == PlyType::None) return Fail(error, number, "unknown type \"" + std::string(t[next]) + "\"");
            if (++next >= t.size()) return Fail(error, number, "a property needs a name");
            p.name = t[next];
            header->elements.back().properties.push_back(std::move(p));
        } else {
            // Free text that some writers put in the header.
            header->comments.push_back("comment " + line.substr(static_cast<std::size_t>(key.data() - line.data())));
        }
    }
}
