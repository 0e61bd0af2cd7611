// Helpers for the names that the programs derive from one base name.
#pragma once

#include <cstring>
#include <string>

// True when `name` ends in `suffix` (case-sensitive); a shorter name does not.
inline bool EndsWith(const char* name, const char* suffix)
{
    const std::size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && std::memcmp(name + n - s, suffix, s) == 0;
}

// `name` without its last `count` characters (empty when it is shorter).
inline std::string DropLast(const char* name, std::size_t count)
{
    const std::size_t n = std::strlen(name);
    return std::string(name, n > count ? n - count : 0);
}
