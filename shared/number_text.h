// Numbers given as text on a command line: the whole word must be the
// number, and it must lie in its range.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>

// A finite number; false for an empty word, trailing text, overflow, NaN
// or infinity.
inline bool ParseDouble(const char* s, double& v)
{
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return errno == 0 && end != s && *end == 0 && std::isfinite(v);
}

// A whole decimal number from lo to hi; false for an empty word, trailing
// text or a value out of range.
inline bool ParseInt(const char* s, long lo, long hi, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(s, &end, 10);
    return errno == 0 && end != s && *end == 0 && value >= lo && value <= hi;
}
