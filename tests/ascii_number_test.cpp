// The fast number scanner held against glibc's fscanf on the same text: the
// same results, values (bit for bit) and stream positions, also after
// failures, and whatever window the text arrives in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "formats/ply/ascii_number.h"

namespace {

enum class Conv { Signed, Unsigned, Float, Double };

struct Scan {
    int result;        //!< 1, 0 or -1, as fscanf returns
    std::uint64_t bits;  //!< the value's bits when result is 1
    long position;     //!< characters consumed from the start of the text
};

const char* Format(Conv c)
{
    switch (c) {
    case Conv::Signed: return "%d";
    case Conv::Unsigned: return "%u";
    case Conv::Float: return "%f";
    default: return "%lf";
    }
}

// Scans with fscanf from `position` of the text.
Scan LibraryScan(const std::string& text, long position, Conv c)
{
    Scan s{-1, 0, position};
    if (text.empty()) return s;
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::fseek(f, position, SEEK_SET);
    union {
        int i;
        unsigned u;
        float f;
        double d;
    } v{};
    s.result = std::fscanf(f, Format(c), &v);
    if (s.result == 1) {
        if (c == Conv::Double)
            std::memcpy(&s.bits, &v.d, 8);
        else
            std::memcpy(&s.bits, &v.u, 4);
    }
    s.position = std::ftell(f);
    std::fclose(f);
    return s;
}

// Scans with the fast scanner from `position`, the text arriving in windows
// of `window` characters: a scan that asks for more is repeated on a longer
// window, as the reader does.
Scan FastScan(const std::string& text, long position, Conv c, std::size_t window)
{
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = static_cast<std::size_t>(position);
    while (i < text.size() && IsAsciiBlank(begin[i])) ++i;
    if (i == text.size()) return Scan{-1, 0, static_cast<long>(i)};
    for (std::size_t w = window;; w *= 2) {
        const std::size_t avail = std::min(w, text.size() - i);
        const bool final = i + avail == text.size();
        std::size_t used = 0;
        std::uint64_t bits = 0;
        AsciiScanResult r;
        if (c == Conv::Signed || c == Conv::Unsigned) {
            std::uint32_t v = 0;
            r = ScanAsciiInteger(begin + i, begin + i + avail, final, c == Conv::Unsigned, &v, &used);
            bits = v;
        } else {
            r = ScanAsciiReal(begin + i, begin + i + avail, final, c == Conv::Float, &bits, &used);
        }
        if (r == AsciiScanNeedMore) {
            EXPECT_FALSE(final);
            continue;
        }
        return Scan{r == AsciiScanOk ? 1 : 0, r == AsciiScanOk ? bits : 0, static_cast<long>(i + used)};
    }
}

// Scans the whole text with both, value after value, until it ends or a
// failure consumes nothing.
void ExpectSameScans(const std::string& text, Conv c, std::size_t window)
{
    long position = 0;
    for (;;) {
        const Scan lib = LibraryScan(text, position, c);
        const Scan fast = FastScan(text, position, c, window);
        ASSERT_EQ(fast.result, lib.result) << Format(c) << " on \"" << text << "\" at " << position;
        ASSERT_EQ(fast.position, lib.position) << Format(c) << " on \"" << text << "\" at " << position;
        ASSERT_EQ(fast.bits, lib.bits) << Format(c) << " on \"" << text << "\" at " << position;
        if (lib.result == -1 || lib.position == position) return;
        position = lib.position;
    }
}

const Conv allConversions[] = {Conv::Signed, Conv::Unsigned, Conv::Float, Conv::Double};

TEST(AsciiNumber, AwkwardTokensMatchTheLibrary)
{
    const char* tokens[] = {
        "0", "-0", "+7", "42", "-1", "255", "256", "300", "-129", "2147483647", "2147483648",
        "-2147483648", "-2147483649", "4294967295", "4294967296", "-4294967296",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "-18446744073709551616",
        "123456789012345678901234567890", "-", "+", "-x", "x", "0x10", "0X1p3", "0x", "0xg", "-0x",
        "0x.", "0x.p1", "0x1.8p+1", "0xABCp-2", "0x1p", "0x1p-", "1e", "1e+", "2E-", "1e5", "1E-5",
        ".5", "5.", ".", "-.", "+.", ".e5", "1.0.5", "1e5.3", "1.5e3e4", "00001.25", "3.14159265358979",
        "1e38", "3.4028235e38", "3.4028236e38", "1e39", "1e308", "1e309", "-1e400", "1e-38", "1e-45",
        "1e-46", "7e-46", "1e-320", "1e-400", "4.9406564584124654e-324", "2.4703282292062328e-324",
        "0.1", "0.30000000000000004", "16777217", "9007199254740993", "1.00000005960464477539062",
        "nan", "NaN", "-nan", "+NAN", "nan(123)", "na", "nax", "n", "inf", "-Inf", "INF", "infinity",
        "-INFINITY", "infinit", "infinitx", "infx", "in", "i", "inx", "1,5", "1_000", "  \t\n 12",
        "\v\f\r-3", "12abc", "--5", "+-5", "1e+-5", "0e", "0e0", "00", "0.", "-0.0", "",
        "   ",
    };
    for (const char* token : tokens)
        for (Conv c : allConversions) ExpectSameScans(token, c, 64);
}

TEST(AsciiNumber, SequencesMatchTheLibraryInEveryWindow)
{
    const std::string text =
        "3 0 1 2\n1.0.5 -2e+ 0x1p-3 inFinity nan(7) 12345678901234567890123 .e7 1e5x -.5\r\n"
        "   +4 0x 0.000000000000000000000000000000000000000000000000000000001e60 infinit 9";
    for (std::size_t window : {1, 2, 3, 5, 8, 64})
        for (Conv c : allConversions) ExpectSameScans(text, c, window);
}

TEST(AsciiNumber, RandomTextMatchesTheLibrary)
{
    // Text from the characters that numbers are made of, to reach the corners
    // that a list of cases misses.
    const std::string alphabet = "0123456789000111.....eeEE++--xXpPnaNAifItTyY \n\t";
    std::mt19937 rng(12345);
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const std::size_t length = rng() % 24;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        for (Conv c : allConversions) ExpectSameScans(text, c, 1 + rng() % 8);
    }
}

}  // namespace
