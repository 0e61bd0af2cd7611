// JSON from outside input (tileset.json, the JSON chunk of a .glb): parsed
// only when its nesting is bounded, and numbers turned into integers only
// after their range is checked (a cast of 3.4e38 to an integer is undefined).
// Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// Objects and arrays nested deeper than this are refused before parsing: a
// tileset of a billion triangles nests its tiles about 10 deep (2 levels of
// JSON each), so this leaves room for any real tile tree.
constexpr int MaxJsonDepth = 256;

// Parses `size` bytes of JSON text into `out`. False, with `why`, for text
// that does not parse or nests deeper than MaxJsonDepth.
bool ParseJsonInput(const char* text, std::size_t size, nlohmann::json& out, std::string& why);

// The value as an index in 0..max: only an integer in range, never a
// fraction, a float, a negative number or anything else.
bool JsonIndex(const nlohmann::json& j, std::uint64_t max, std::uint64_t& out);
// j[key] as an index in 0..max; false when absent or not one.
bool JsonIndexAt(const nlohmann::json& j, const char* key, std::uint64_t max, std::uint64_t& out);
// The value as a finite number.
bool JsonFinite(const nlohmann::json& j, double& out);
// The value as an array of exactly `n` finite numbers.
bool JsonFiniteArray(const nlohmann::json& j, std::size_t n, double* out);
// j[key] when j is an object holding it, else null.
const nlohmann::json* JsonMember(const nlohmann::json& j, const char* key);
