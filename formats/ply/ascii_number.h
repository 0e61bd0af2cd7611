// Decimal numbers read from text exactly as glibc's formatted input (fscanf
// with %d, %u, %f and %lf) reads them: the same characters consumed, the same
// values, the same failures, without a library call per value in the common
// case. Blanks before a number are the caller's to skip (SkipAsciiBlanks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/ply/ply_input.h"

enum AsciiScanResult : std::int32_t {
    AsciiScanNotNumber = 0,  //!< a matching failure; `used` characters were still consumed
    AsciiScanOk = 1,
    AsciiScanNeedMore = 2,   //!< the text may go on past `end`: call again with more of it
};

// True for the blanks that separate values: space, \t, \n, \v, \f, \r.
inline bool IsAsciiBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Passes over the blanks at the read position; false when the file ends
// before anything else.
inline bool SkipAsciiBlanks(PlyInput& in)
{
    for (;;) {
        const unsigned char* p = in.Data();
        const unsigned char* end = p + in.Available();
        while (p < end && IsAsciiBlank(*p)) ++p;
        in.Advance(static_cast<std::size_t>(p - in.Data()));
        if (p < end) return true;
        if (!in.Fill(1)) return false;
    }
}

// Scans an integer at p (not a blank). `final` says the text ends at `end`.
// The number saturates at 64 bits (signed for %d, unsigned for %u, where a
// minus sign negates modulo 2^64) and is then cut to 32 bits. On
// AsciiScanNotNumber, `used` counts the sign that was consumed, if any.
AsciiScanResult ScanAsciiInteger(const unsigned char* p, const unsigned char* end, bool final,
                                 bool isUnsigned, std::uint32_t* value, std::size_t* used);

// Scans a real at p (not a blank): decimal, hexadecimal ("0x"), "inf",
// "infinity" and "nan" in any case, with glibc's choice of characters (a
// dangling exponent is consumed, "1.0.5" stops before the second dot). The
// value, rounded as strtof (single) or strtod would, goes to *out as a float
// or a double; with `out` null it is only recognised.
AsciiScanResult ScanAsciiReal(const unsigned char* p, const unsigned char* end, bool final,
                              bool single, void* out, std::size_t* used);
