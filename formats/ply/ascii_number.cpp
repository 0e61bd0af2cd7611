/*
 * Scans integers and reals from a window of PLY ascii text the way glibc's scanf does. Every
 * character is read through CharAt, which tells a text that ends at `end` from a window that may
 * still grow. A number touching the window's edge therefore gives AsciiScanNeedMore and is scanned
 * again, whole, once more text is there. Integers are computed here; reals are only delimited
 * here, then converted by std::from_chars or, for the rare forms, by strtof or strtod.
 */
#include "formats/ply/ascii_number.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr int EndOfText = -1;
constexpr int PastWindow = -2;

// The character at p[i]: EndOfText past the end of a final text, PastWindow
// past the end of a window that may go on.
inline int CharAt(const unsigned char* p, const unsigned char* end, bool final, std::size_t i)
{
    if (p + i < end) return p[i];
    return final ? EndOfText : PastWindow;
}

inline int Lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(int c)
{
    return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

// The library's own conversion, for the rare forms (hexadecimal, inf, nan,
// results out of range).
void ConvertWithLibrary(const unsigned char* p, std::size_t n, bool single, void* out)
{
    // The copy gives strtof/strtod a terminated string of exactly the n scanned bytes, so they
    // cannot read past the number.
    const std::string text(reinterpret_cast<const char*>(p), n);
    if (single) {
        const float v = std::strtof(text.c_str(), nullptr);
        std::memcpy(out, &v, sizeof v);
    } else {
        const double v = std::strtod(text.c_str(), nullptr);
        std::memcpy(out, &v, sizeof v);
    }
}

template <typename T>
void ConvertDecimal(const unsigned char* p, std::size_t n, const unsigned char* textEnd, bool single, void* out)
{
    const char* first = reinterpret_cast<const char*>(p);
    const char* last = reinterpret_cast<const char*>(textEnd);
    if (*first == '+') ++first;  // from_chars takes no plus sign
    T v;
    const auto r = std::from_chars(first, last, v);
    // Only a conversion that succeeds and consumes all of [first, last) is taken. An out-of-range
    // value, which from_chars reports as an error, goes to the library with the full n bytes.
    if (r.ec == std::errc() && r.ptr == last)
        std::memcpy(out, &v, sizeof v);
    else
        ConvertWithLibrary(p, n, single, out);
}

}  // namespace

AsciiScanResult ScanAsciiInteger(const unsigned char* p, const unsigned char* end, bool final,
                                 bool isUnsigned, std::uint32_t* value, std::size_t* used)
{
    std::size_t i = 0;
    int c = CharAt(p, end, final, 0);
    bool negative = false;
    // A sign alone is consumed: "-" before a blank gives AsciiScanNotNumber with used 1.
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = CharAt(p, end, final, ++i);
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    std::size_t digits = 0;
    while (IsDigit(c)) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // magnitude*10+d fits in 64 bits exactly when magnitude <= (max-d)/10. After an overflow
        // the remaining digits are still consumed, but magnitude stays unchanged.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
        ++digits;
        c = CharAt(p, end, final, ++i);
    }
    // Digits or a sign at the window's edge may go on in the next window, so nothing is reported
    // yet.
    if (c == PastWindow) return AsciiScanNeedMore;
    *used = i;
    if (digits == 0) return AsciiScanNotNumber;

    std::uint64_t bits;
    // For example "-1" gives bits 2^64-1 and value 0xFFFFFFFF; "4294967296" fits in 64 bits, and
    // its low 32 bits give 0.
    if (isUnsigned) {
        // strtoul: out of range gives the largest value whatever the sign.
        if (overflow)
            bits = std::numeric_limits<std::uint64_t>::max();
        else
            bits = negative ? 0 - magnitude : magnitude;
    } else {
        // A minus with magnitude 2^63 is exactly INT64_MIN, so it shares the clamp with larger
        // magnitudes; positive values from 2^63 up clamp to INT64_MAX.
        constexpr std::uint64_t limit = std::uint64_t{1} << 63;
        if (negative)
            bits = overflow || magnitude >= limit ? limit : 0 - magnitude;
        else
            bits = overflow || magnitude >= limit ? limit - 1 : magnitude;
    }
    *value = static_cast<std::uint32_t>(bits);
    return AsciiScanOk;
}

AsciiScanResult ScanAsciiReal(const unsigned char* p, const unsigned char* end, bool final,
                              bool single, void* out, std::size_t* used)
{
    std::size_t i = 0;
    int c = CharAt(p, end, final, 0);
    bool sign = false;
    if (c == '-' || c == '+') {
        sign = true;
        c = CharAt(p, end, final, ++i);
        if (c == PastWindow) return AsciiScanNeedMore;
        if (c == EndOfText) {
            *used = i;
            return AsciiScanNotNumber;
        }
    }

    // "nan", "inf" and "infinity": a mismatching letter is consumed with the
    // failure, as the library's scanner does not put it back.
    AsciiScanResult failed = AsciiScanNotNumber;
    auto matches = [&](const char* letters, std::size_t at) {
        for (std::size_t k = 0; letters[k] != '\0'; ++k) {
            const int next = CharAt(p, end, final, at + k);
            if (next == PastWindow) {
                failed = AsciiScanNeedMore;
                return false;
            }
            if (next == EndOfText || Lower(next) != letters[k]) {
                *used = at + k + (next != EndOfText);
                return false;
            }
        }
        return true;
    };
    if (Lower(c) == 'n' || Lower(c) == 'i') {
        const bool infinity = Lower(c) == 'i';
        if (!matches(infinity ? "nf" : "an", i + 1)) return failed;
        i += 3;
        if (infinity) {
            const int next = CharAt(p, end, final, i);
            if (next == PastWindow) return AsciiScanNeedMore;
            // Once the 'i' of "infinity" is there, the whole word must follow.
            if (Lower(next) == 'i') {
                if (!matches("nity", i + 1)) return failed;
                i += 5;
            }
        }
        *used = i;
        if (out) ConvertWithLibrary(p, i, single, out);
        return AsciiScanOk;
    }

    bool hex = false, gotDigit = false, gotDot = false, gotExponent = false, lastWasExponent = false;
    int exponentChar = 'e';
    std::size_t exponentAt = 0, exponentDigits = 0;
    // A leading '0' is taken first so that an 'x' after it can switch to hexadecimal, where the
    // exponent letter is 'p' and 'e' is a digit; otherwise that 0 already counts as a digit.
    if (c == '0') {
        c = CharAt(p, end, final, ++i);
        if (Lower(c) == 'x') {
            hex = true;
            exponentChar = 'p';
            c = CharAt(p, end, final, ++i);
        } else {
            gotDigit = true;
        }
    }
    // The tests, in order: decimal digits, hex digits before a hex exponent, one sign right after
    // the exponent letter, the exponent letter once after a digit, and one dot. The exponent also
    // sets gotDot, so a dot after it ends the number.
    for (;; c = CharAt(p, end, final, ++i)) {
        if (IsDigit(c)) {
            gotDigit = true;
            exponentDigits += gotExponent;
            lastWasExponent = false;
        } else if (hex && !gotExponent && IsHexDigit(c)) {
            gotDigit = true;
            lastWasExponent = false;
        } else if (lastWasExponent && (c == '-' || c == '+')) {
            lastWasExponent = false;
        } else if (gotDigit && !gotExponent && Lower(c) == exponentChar) {
            gotExponent = gotDot = lastWasExponent = true;
            exponentAt = i;
        } else if (!gotDot && c == '.') {
            gotDot = true;
            lastWasExponent = false;
        } else {
            break;
        }
    }
    if (c == PastWindow) return AsciiScanNeedMore;
    *used = i;
    // Nothing past the sign, or nothing past "0x", fails with that prefix consumed. A bare "."
    // passes here and fails below for want of a digit.
    if (i == static_cast<std::size_t>(sign) || (hex && i == 2 + static_cast<std::size_t>(sign)))
        return AsciiScanNotNumber;
    if (hex) {
        // Past "0x" the library always finds at least the "0".
        if (out) ConvertWithLibrary(p, i, single, out);
        return AsciiScanOk;
    }
    if (!gotDigit) return AsciiScanNotNumber;
    if (out) {
        // A dangling exponent ("1e", "2e+") is consumed but reads as its mantissa.
        const unsigned char* textEnd = p + (gotExponent && exponentDigits == 0 ? exponentAt : i);
        if (single)
            ConvertDecimal<float>(p, i, textEnd, true, out);
        else
            ConvertDecimal<double>(p, i, textEnd, false, out);
    }
    return AsciiScanOk;
}
