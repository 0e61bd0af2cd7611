// Reading PLY element data: conversions, byte orders, lists, passing over
// elements, and files that end early or hold text that is not a number.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/ply/ply_file.h"
#include "test_util.h"

namespace {

std::string WritePly(const std::string& name, const std::string& bytes)
{
    // The file goes into the scratch folder under the given name; the returned path is what Open
    // takes.
    const std::string path = testutil::ScratchDir() + "/" + name;
    testutil::WriteFile(path, bytes.data(), bytes.size());
    return path;
}

std::string Header(const char* format, const std::string& elements)
{
    // Wraps element and property lines, each already ending in a newline, in a header of the given
    // format at version 1.0.
    return std::string("ply\nformat ") + format + " 1.0\n" + elements + "end_header\n";
}

// Binary data in either byte order.
struct Data {
    // True writes big-endian bytes; false writes little-endian bytes.
    bool big = false;
    std::string bytes;

    template <typename T>
    Data& Put(T v)
    {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        // Bytes are reversed when the wanted order differs from the machine's order: big output on
        // a little-endian machine, or little output on a big-endian one. Put returns the object so
        // calls can be chained.
        if (big == (std::endian::native == std::endian::little))
            for (std::size_t i = 0; i < sizeof v / 2; ++i) std::swap(b[i], b[sizeof v - 1 - i]);
        bytes.append(reinterpret_cast<const char*>(b), sizeof v);
        return *this;
    }
};

template <typename T>
std::vector<unsigned char> BytesOf(T v)
{
    // The value's bytes in machine order, which is the form a record holds after a read, for
    // byte-for-byte comparison.
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

template <typename T>
T At(const unsigned char* record, std::size_t offset)
{
    T v;
    // Reading through memcpy means record offsets need not be aligned for T.
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

// Reads every instance of every element with nothing requested; the first
// failing result, or 0.
std::int32_t ReadAll(PlyFile& ply)
{
    // With nothing requested no field is stored, so this buffer only satisfies the call.
    unsigned char scratch[64];
    for (std::int32_t e = 0; e < ply.ElementCount(); ++e) {
        // Elements are selected in file order, and each is selected before its instances are read.
        ply.SelectElement(e);
        for (std::int32_t i = 0; i < ply.ElementInstances(e); ++i)
            if (const std::int32_t r = ply.ReadInstance(scratch)) return r;
    }
    return 0;
}

struct ByteOrderCase {
    const char* format;
    const char* type;
    PlyType fileType, memoryType;
    std::string data;
    std::vector<unsigned char> expected;
};

TEST(PlyReading, ByteOrders)
{
    // Each case declares one property, supplies the raw data bytes, and gives the bytes the record
    // must hold. In the first two cases, a big-endian file gets two reversed byte sequences. Only
    // the big-endian one reads as 1.0f; the other reads as the bit pattern 0x0000803F. Later rows
    // convert after reordering: a big-endian double 1.5 becomes 1.5f, and a big-endian short -2
    // widens to an int -2.
    const ByteOrderCase cases[] = {
        {"binary_big_endian", "float", PlyType::Float, PlyType::Float, std::string("\x00\x00\x80\x3F", 4),
         BytesOf(std::bit_cast<float>(0x0000803Fu))},
        {"binary_big_endian", "float", PlyType::Float, PlyType::Float, std::string("\x3F\x80\x00\x00", 4),
         BytesOf(1.0f)},
        {"binary_little_endian", "float", PlyType::Float, PlyType::Float, std::string("\x00\x00\x80\x3F", 4),
         BytesOf(1.0f)},
        {"binary_big_endian", "double", PlyType::Double, PlyType::Double,
         std::string("\x3F\xF0\x00\x00\x00\x00\x00\x01", 8), BytesOf(std::bit_cast<double>(0x3FF0000000000001ull))},
        {"binary_little_endian", "double", PlyType::Double, PlyType::Double,
         std::string("\x01\x00\x00\x00\x00\x00\xF0\x3F", 8), BytesOf(std::bit_cast<double>(0x3FF0000000000001ull))},
        {"binary_big_endian", "double", PlyType::Double, PlyType::Float,
         std::string("\x3F\xF8\x00\x00\x00\x00\x00\x00", 8), BytesOf(1.5f)},
        {"binary_big_endian", "short", PlyType::Short, PlyType::Int, std::string("\xFF\xFE", 2),
         BytesOf(std::int32_t{-2})},
        {"binary_little_endian", "short", PlyType::Short, PlyType::Short, std::string("\x01\x02", 2),
         BytesOf(std::int16_t{0x0201})},
        {"binary_big_endian", "uint", PlyType::UInt, PlyType::UInt, std::string("\x00\x00\x01\x02", 4),
         BytesOf(std::uint32_t{0x0102})},
    };
    // The counter names each file and identifies the failing case in messages.
    int n = 0;
    for (const ByteOrderCase& c : cases) {
        PlyFile ply;
        const std::string file = Header(c.format, std::string("element v 1\nproperty ") + c.type + " a\n") + c.data;
        ASSERT_EQ(ply.Open(WritePly(std::to_string(n++) + "b.ply", file).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("v", "a", c.fileType, c.memoryType, 0), 0);
        ply.SelectElement(0);
        unsigned char record[16];
        // The 0x7F fill marks the bytes the read must not touch; the check below catches any byte
        // stored past the converted field.
        std::memset(record, 0x7F, sizeof record);
        ASSERT_EQ(ply.ReadInstance(record), PlyReadOk) << c.format << " " << c.type;
        EXPECT_EQ(std::vector<unsigned char>(record, record + c.expected.size()), c.expected)
            << c.format << " " << c.type << " case " << n - 1;
        EXPECT_EQ(record[c.expected.size()], 0x7F) << "nothing stored past the field";
    }
}

struct ConversionCase {
    const char* type;
    PlyType fileType;
    // Binary bytes are always written little-endian, because check opens every binary case as
    // binary_little_endian.
    std::string binary;  //!< little-endian bytes
    std::string text;    //!< the same value, or a case of its own, as ascii
    PlyType memoryType;
    std::vector<unsigned char> expected;  //!< empty: the field is left untouched
};

TEST(PlyReading, Conversions)
{
    using T = PlyType;
    // An empty expectation means the field keeps its fill. This is what every real file type asked
    // into an integer memory type gives here: float into int or uchar, and double into int.
    const std::vector<unsigned char> untouched;
    // Integer conversions keep the low bits of the value: uchar 200 into char is 200 - 256 = -56,
    // char -1 into uint is 4294967295, and int 70000 into short is 70000 - 65536 = 4464. uint
    // 4294967295 into float rounds to 4294967296.0f, the nearest float, while double holds it
    // exactly.
    const ConversionCase cases[] = {
        {"uchar", T::UChar, "\xC8", "200", T::Char, BytesOf(std::int8_t{-56})},
        {"char", T::Char, "\xFF", "-1", T::Int, BytesOf(std::int32_t{-1})},
        {"char", T::Char, "\xFF", "-1", T::UInt, BytesOf(std::uint32_t{4294967295u})},
        {"uchar", T::UChar, "\xFF", "255", T::Int, BytesOf(std::int32_t{255})},
        {"short", T::Short, std::string("\xFE\xFF", 2), "-2", T::UShort, BytesOf(std::uint16_t{65534})},
        {"ushort", T::UShort, std::string("\xFF\xFF", 2), "65535", T::Short, BytesOf(std::int16_t{-1})},
        {"int", T::Int, std::string("\x70\x11\x01\x00", 4), "70000", T::Short, BytesOf(std::int16_t{4464})},
        {"int", T::Int, std::string("\xFF\xFF\xFF\xFF", 4), "-1", T::UChar, BytesOf(std::uint8_t{255})},
        {"uint", T::UInt, std::string("\xFF\xFF\xFF\xFF", 4), "4294967295", T::Double, BytesOf(4294967295.0)},
        {"uint", T::UInt, std::string("\xFF\xFF\xFF\xFF", 4), "4294967295", T::Float, BytesOf(4294967296.0f)},
        {"int", T::Int, std::string("\xFF\xFF\xFF\xFF", 4), "-1", T::Float, BytesOf(-1.0f)},
        {"float", T::Float, std::string("\x00\x00\x20\x40", 4), "2.5", T::Int, untouched},
        {"float", T::Float, std::string("\x00\x00\x20\x40", 4), "2.5", T::UChar, untouched},
        {"double", T::Double, std::string("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8), "0.1", T::Float, BytesOf(0.1f)},
        {"double", T::Double, std::string("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8), "0.1", T::Int, untouched},
        {"float", T::Float, std::string("\x00\x00\xC0\x3F", 4), "1.5", T::Double, BytesOf(1.5)},
    };
    // Ascii text is cut to the file type's width before it is converted.
    const ConversionCase asciiOnly[] = {
        {"uchar", T::UChar, "", "300", T::Int, BytesOf(std::int32_t{44})},
        {"uchar", T::UChar, "", "-1", T::Int, BytesOf(std::int32_t{255})},
        {"char", T::Char, "", "200", T::Int, BytesOf(std::int32_t{-56})},
        {"int", T::Int, "", "99999999999999999999", T::Int, BytesOf(std::int32_t{-1})},
        {"uint", T::UInt, "", "-2", T::UInt, BytesOf(std::uint32_t{4294967294u})},
        {"float", T::Float, "", "1e", T::Float, BytesOf(1.0f)},
        {"double", T::Double, "", "0x1.8p1", T::Double, BytesOf(3.0)},
        {"float", T::Float, "", "0.1", T::Double, BytesOf(static_cast<double>(0.1f))},
    };
    int n = 0;
    // Opens one case as a little-endian binary file or as ascii, requests the property at offset
    // 0, reads the single instance into a 16-byte record filled with 0x5A, and compares all 16
    // bytes.
    auto check = [&](const ConversionCase& c, bool ascii) {
        PlyFile ply;
        const std::string elements = std::string("element v 1\nproperty ") + c.type + " a\n";
        // The ascii file puts the text on the single data line; the binary file appends the bytes
        // directly after the header.
        const std::string file = ascii ? Header("ascii", elements) + c.text + "\n"
                                       : Header("binary_little_endian", elements) + c.binary;
        ASSERT_EQ(ply.Open(WritePly(std::to_string(n++) + "c.ply", file).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("v", "a", c.fileType, c.memoryType, 0), 0);
        ply.SelectElement(0);
        unsigned char record[16];
        std::memset(record, 0x5A, sizeof record);
        ASSERT_EQ(ply.ReadInstance(record), PlyReadOk);
        std::vector<unsigned char> expected = c.expected;
        // An untouched field must keep the fill over its first 8 bytes, the widest memory type.
        // The resize then pads every expectation to 16 bytes of fill, so bytes past the field are
        // checked as well.
        if (expected.empty()) expected.assign(8, 0x5A);
        expected.resize(16, 0x5A);
        EXPECT_EQ(std::vector<unsigned char>(record, record + 16), expected)
            << c.type << " '" << c.text << "' into type " << static_cast<int>(c.memoryType)
            << (ascii ? " (ascii)" : " (binary)");
    };
    // Each shared row is checked in both encodings, so binary and ascii must produce the same
    // bytes.
    for (const ConversionCase& c : cases) {
        check(c, false);
        check(c, true);
    }
    // Ascii text is cut to the file type's width: "300" as uchar is 300 - 256 = 44, "-1" as uchar
    // is 255, and "200" as char is -56. "0.1" read as float and stored as double gives the double
    // of 0.1f, not 0.1. A real's text may stop early, so "1e" reads as 1, or be hexadecimal, so
    // "0x1.8p1" is 1.5 × 2 = 3.
    for (const ConversionCase& c : asciiOnly) check(c, true);
}

// Lists stored in the record (with a bound), in a new array, or dropped.
struct ListFile {
    const char* format;
    std::string data;  //!< after the header
};

// Writes each face as an ascii line, "count item item ...", or as a uchar count followed by int32
// items in the format's byte order.
ListFile FaceFile(const char* format, const std::vector<std::vector<std::int32_t>>& faces)
{
    ListFile f{format, {}};
    Data d;
    d.big = std::string(format) == "binary_big_endian";
    for (const auto& face : faces) {
        if (std::string(format) == "ascii") {
            f.data += std::to_string(face.size());
            for (std::int32_t i : face) f.data.append(" ").append(std::to_string(i));
            f.data += "\n";
        } else {
            d.Put(static_cast<std::uint8_t>(face.size()));
            for (std::int32_t i : face) d.Put(i);
        }
    }
    // For binary formats, the bytes gathered by Data replace the empty text.
    if (std::string(format) != "ascii") f.data = d.bytes;
    return f;
}

// The three encodings that most tests below loop over.
const char* const formats[] = {"ascii", "binary_little_endian", "binary_big_endian"};

TEST(PlyReading, AsciiFace)
{
    PlyFile ply;
    const std::string file = Header("ascii", "element face 1\nproperty list uchar int vertex_indices\n") + "3 0 1 2\n";
    ASSERT_EQ(ply.Open(WritePly("face.ply", file).c_str()), 0);
    // The uchar count lands at offset 0 and the int items from offset 4, with a capacity of 255,
    // the largest uchar count. The record therefore needs 4 + 4 × 255 bytes.
    ASSERT_EQ(ply.RequestProperty("face", "vertex_indices", PlyType::Int, PlyType::Int, 4, true, false,
                                  PlyType::UChar, PlyType::UChar, 0, 255), 0);
    ply.SelectElement(0);
    unsigned char record[4 + 4 * 255];
    ASSERT_EQ(ply.ReadInstance(record), PlyReadOk);
    EXPECT_EQ(record[0], 3);
    EXPECT_EQ(At<std::int32_t>(record, 4), 0);
    EXPECT_EQ(At<std::int32_t>(record, 8), 1);
    EXPECT_EQ(At<std::int32_t>(record, 12), 2);
}

TEST(PlyReading, InlineListsStopAtTheirCapacity)
{
    // Room for 4 items; a face of 6 keeps its first 4, says 4, and the next
    // face still reads from the right place.
    for (const char* format : formats) {
        const ListFile f = FaceFile(format, {{10, 11, 12, 13, 14, 15}, {7, 8, 9}});
        PlyFile ply;
        const std::string file = Header(format, "element face 2\nproperty list uchar int vertex_indices\n") + f.data;
        ASSERT_EQ(ply.Open(WritePly("cap.ply", file).c_str()), 0);
        // The count is stored as int at offset 0 and the items from offset 4, with capacity 4. The
        // record holds 4 + 16 bytes of fields plus 8 guard bytes filled with 0xEE.
        ASSERT_EQ(ply.RequestProperty("face", "vertex_indices", PlyType::Int, PlyType::Int, 4, true, false,
                                      PlyType::UChar, PlyType::Int, 0, 4), 0);
        ply.SelectElement(0);
        unsigned char record[4 + 16 + 8];
        std::memset(record, 0xEE, sizeof record);
        ASSERT_EQ(ply.ReadInstance(record), PlyReadOk) << format;
        // The stored count is the capacity, 4, not the 6 items in the file.
        EXPECT_EQ(At<std::int32_t>(record, 0), 4) << format;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(At<std::int32_t>(record, 4 + 4 * i), 10 + i) << format;
        // Bytes 20 to 27 must keep 0xEE: the two extra items are passed over in the file but never
        // stored.
        for (std::size_t i = 20; i < sizeof record; ++i) ASSERT_EQ(record[i], 0xEE) << format << " byte " << i;
        ASSERT_EQ(ply.ReadInstance(record), PlyReadOk) << format;
        EXPECT_EQ(At<std::int32_t>(record, 0), 3) << format;
        // Offset 12 holds the third item of the second face. It comes from the file's second face
        // even though the first face had items left over.
        EXPECT_EQ(At<std::int32_t>(record, 12), 9) << format;
    }
}

TEST(PlyReading, AllocatedItems)
{
    for (const char* format : formats) {
        // Two faces: four ints, including -1 and 70000, which must come through at full width, and
        // an empty list.
        const ListFile f = FaceFile(format, {{5, -1, 70000, 3}, {}});
        PlyFile ply;
        const std::string file =
            Header(format, "element tristrips 2\nproperty list uchar int vertex_indices\n") + f.data;
        ASSERT_EQ(ply.Open(WritePly("alloc.ply", file).c_str()), 0);
        // With allocate set, the items go into a new array whose pointer is stored at offset 8,
        // and the int count at offset 0; no capacity is given.
        ASSERT_EQ(ply.RequestProperty("tristrips", "vertex_indices", PlyType::Int, PlyType::Int, 8, true, true,
                                      PlyType::UChar, PlyType::Int, 0), 0);
        ply.SelectElement(0);
        unsigned char record[16];
        ASSERT_EQ(ply.ReadInstance(record), PlyReadOk) << format;
        EXPECT_EQ(At<std::int32_t>(record, 0), 4);
        auto* items = At<std::int32_t*>(record, 8);
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(items[0], 5);
        EXPECT_EQ(items[1], -1);
        EXPECT_EQ(items[2], 70000);
        EXPECT_EQ(items[3], 3);

        // An empty list still hands over an array of its own; both are the caller's.
        ASSERT_EQ(ply.ReadInstance(record), PlyReadOk) << format;
        EXPECT_EQ(At<std::int32_t>(record, 0), 0);
        auto* empty = At<std::int32_t*>(record, 8);
        EXPECT_NE(empty, nullptr);
        EXPECT_NE(empty, items);
        std::free(items);
        std::free(empty);
    }
}

TEST(PlyReading, NegativeListCountReadsNoItem)
{
    Data d;
    // The list count in the file is -5. The next int, 42, must be read as the property "after" and
    // not taken as an item.
    d.Put(std::int32_t{-5}).Put(std::int32_t{42});
    PlyFile ply;
    const std::string file =
        Header("binary_little_endian", "element s 1\nproperty list int int l\nproperty int after\n") + d.bytes;
    ASSERT_EQ(ply.Open(WritePly("neg.ply", file).c_str()), 0);
    ASSERT_EQ(ply.RequestProperty("s", "l", PlyType::Int, PlyType::Int, 8, true, true, PlyType::Int, PlyType::Int, 0), 0);
    ASSERT_EQ(ply.RequestProperty("s", "after", PlyType::Int, PlyType::Int, 4), 0);
    ply.SelectElement(0);
    unsigned char record[16];
    ASSERT_EQ(ply.ReadInstance(record), PlyReadOk);
    // The negative count is stored as read, and offset 4 holds "after", which shows that no item
    // was consumed.
    EXPECT_EQ(At<std::int32_t>(record, 0), -5);
    EXPECT_EQ(At<std::int32_t>(record, 4), 42);
    // Whatever pointer the read stored at offset 8 is released.
    std::free(At<void*>(record, 8));
}

TEST(PlyReading, AsciiLayoutDoesNotMatter)
{
    // Two instances, each of a short, a float and a uint list. The layouts differ only in line
    // breaks, blanks, tabs, carriage returns, empty lines and a missing final line end.
    const std::string elements = "element v 2\nproperty short a\nproperty float b\nproperty list uchar uint l\n";
    const char* layouts[] = {
        "1 2.5 2 7 8\n-3 4 0\n",
        "1\n2.5\n2\n7\n8\n-3\n4\n0\n",
        "  1 2.5 2 7 8 -3 4 0",
        "1 2.5\r\n2 7\t8\r\n\r\n-3\n\n4 0\n",
    };
    for (const char* layout : layouts) {
        PlyFile ply;
        ASSERT_EQ(ply.Open(WritePly("layout.ply", Header("ascii", elements) + layout).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("v", "a", PlyType::Short, PlyType::Int, 0), 0);
        ASSERT_EQ(ply.RequestProperty("v", "b", PlyType::Float, PlyType::Float, 4), 0);
        // The list count is stored as int at offset 8, with up to 4 items from offset 12. So the
        // second item, 8, sits at offset 16, and 28 bytes hold the whole record.
        ASSERT_EQ(ply.RequestProperty("v", "l", PlyType::UInt, PlyType::UInt, 12, true, false, PlyType::UChar,
                                      PlyType::Int, 8, 4), 0);
        ply.SelectElement(0);
        unsigned char r[28] = {};
        ASSERT_EQ(ply.ReadInstance(r), PlyReadOk) << layout;
        EXPECT_EQ(At<std::int32_t>(r, 0), 1);
        EXPECT_EQ(At<float>(r, 4), 2.5f);
        EXPECT_EQ(At<std::int32_t>(r, 8), 2);
        EXPECT_EQ(At<std::uint32_t>(r, 16), 8u);
        ASSERT_EQ(ply.ReadInstance(r), PlyReadOk) << layout;
        EXPECT_EQ(At<std::int32_t>(r, 0), -3);
        EXPECT_EQ(At<float>(r, 4), 4.0f);
        EXPECT_EQ(At<std::int32_t>(r, 8), 0);
        // A third read, after both instances, returns PlyReadEnd.
        EXPECT_EQ(ply.ReadInstance(r), PlyReadEnd) << layout;
    }
}

TEST(PlyReading, PassingOverAnElementConsumesExactlyItsData)
{
    // Element "junk" is read with nothing requested; "vertex" after it must
    // still find its own values.
    const std::string elements =
        "element junk 2\nproperty double a\nproperty list ushort short l\nproperty uchar b\n"
        "element vertex 1\nproperty float x\nproperty int y\n";
    for (const char* format : formats) {
        std::string data;
        if (std::string(format) == "ascii") {
            // Junk instance one is 1.5, a list of 3 items and 9; instance two is -2, an empty list
            // and 8. Then comes the vertex, 0.25 and -7.
            data = "1.5 3 1 2 3 9\n-2 0 8\n0.25 -7\n";
        } else {
            Data d;
            d.big = std::string(format) == "binary_big_endian";
            d.Put(1.5).Put(std::uint16_t{3}).Put(std::int16_t{1}).Put(std::int16_t{2}).Put(std::int16_t{3});
            d.Put(std::uint8_t{9}).Put(-2.0).Put(std::uint16_t{0}).Put(std::uint8_t{8});
            d.Put(0.25f).Put(std::int32_t{-7});
            data = d.bytes;
        }
        PlyFile ply;
        ASSERT_EQ(ply.Open(WritePly("skip.ply", Header(format, elements) + data).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("vertex", "x", PlyType::Float, PlyType::Float, 0), 0);
        ASSERT_EQ(ply.RequestProperty("vertex", "y", PlyType::Int, PlyType::Int, 4), 0);
        unsigned char r[8] = {};
        ply.SelectElement(0);
        // Both junk instances are read with element 0 selected. None of its properties is
        // requested, so r stays zero.
        for (int i = 0; i < 2; ++i) ASSERT_EQ(ply.ReadInstance(r), PlyReadOk) << format;
        EXPECT_EQ(At<std::int32_t>(r, 4), 0) << "nothing stored for an unrequested element";
        ply.SelectElement(1);
        ASSERT_EQ(ply.ReadInstance(r), PlyReadOk) << format;
        // The vertex values show that the reader consumed exactly the junk data, lists included,
        // in each format.
        EXPECT_EQ(At<float>(r, 0), 0.25f) << format;
        EXPECT_EQ(At<std::int32_t>(r, 4), -7) << format;
    }
}

TEST(PlyReading, FailuresAreReported)
{
    struct Case {
        const char* what;
        const char* format;
        std::string data;
        std::int32_t result;
    };
    // The request below stores int a at offset 0, the list count at 4, and up to 8 items from 8,
    // which fills the 40-byte record.
    const std::string elements = "element v 1\nproperty int a\nproperty list uchar int l\n";
    // In ascii, data that ends where an instance's first value or its list count is due reads as
    // PlyReadEnd. Data that ends inside a list, or text that is not a number, reads as
    // PlyReadBroken, as does a list of 200 on a short line. In binary, every short read here, even
    // an empty remainder, is PlyReadBroken.
    const Case cases[] = {
        {"ascii ends where a value is due", "ascii", "  \n", PlyReadEnd},
        {"ascii ends where a list count is due", "ascii", "5\n", PlyReadEnd},
        {"ascii ends inside a list", "ascii", "5 3 1 2\n", PlyReadBroken},
        {"ascii value that is not a number", "ascii", "five 1 2\n", PlyReadBroken},
        {"ascii list item that is not a number", "ascii", "5 2 1 x\n", PlyReadBroken},
        {"ascii list longer than the file", "ascii", "5 200 1 2 3\n", PlyReadBroken},
        {"binary ends before the instance", "binary_little_endian", "", PlyReadBroken},
        {"binary ends inside a value", "binary_little_endian", std::string("\x05\x00", 2), PlyReadBroken},
        {"binary ends inside a list", "binary_little_endian", std::string("\x05\x00\x00\x00\x02\x01\x00\x00\x00", 9),
         PlyReadBroken},
    };
    for (const Case& c : cases) {
        PlyFile ply;
        ASSERT_EQ(ply.Open(WritePly("fail.ply", Header(c.format, elements) + c.data).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("v", "a", PlyType::Int, PlyType::Int, 0), 0);
        ASSERT_EQ(ply.RequestProperty("v", "l", PlyType::Int, PlyType::Int, 8, true, false, PlyType::UChar,
                                      PlyType::Int, 4, 8), 0);
        unsigned char r[40];
        // Reading before any SelectElement returns PlyReadEnd.
        EXPECT_EQ(ply.ReadInstance(r), PlyReadEnd) << "no element selected";
        ply.SelectElement(0);
        EXPECT_EQ(ply.ReadInstance(r), c.result) << c.what;
    }
}

TEST(PlyReading, HugeListCountsAllocateNothing)
{
    // A count of two billion ints in a file of a few bytes: refused before
    // any array is made for it, in the record or apart.
    Data d;
    // One instance: a count of 2000000000 followed by a single int.
    d.Put(std::int32_t{2000000000}).Put(std::int32_t{1});
    // Inline storage with capacity 2 and a separate array must both refuse the count with
    // PlyReadBroken.
    for (bool allocate : {false, true}) {
        PlyFile ply;
        const std::string file = Header("binary_little_endian", "element s 1\nproperty list int int l\n") + d.bytes;
        ASSERT_EQ(ply.Open(WritePly("huge.ply", file).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("s", "l", PlyType::Int, PlyType::Int, 8, true, allocate, PlyType::Int,
                                      PlyType::Int, 0, 2), 0);
        ply.SelectElement(0);
        unsigned char r[16];
        EXPECT_EQ(ply.ReadInstance(r), PlyReadBroken);
    }
}

TEST(PlyReading, FilesOfUnknownSize)
{
    // Through a pipe the reader cannot weigh a count against the bytes left:
    // a list of two billion items must still fail without its array being
    // made, and a sound file must read as from disk.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string elements = "element s 2\nproperty list int int l\n";
    Data sound, huge;
    // sound holds two instances, the list 7, 8 and an empty list. huge starts with a count of
    // 2000000000 followed by two ints.
    sound.Put(std::int32_t{2}).Put(std::int32_t{7}).Put(std::int32_t{8}).Put(std::int32_t{0});
    huge.Put(std::int32_t{2000000000}).Put(std::int32_t{1}).Put(std::int32_t{2});
    const std::string fifo = testutil::ScratchDir() + "/pipe.ply";
    auto peakMegabytes = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        // On Linux ru_maxrss is the peak resident size in kilobytes, so dividing by 1024 gives
        // megabytes.
        return u.ru_maxrss / 1024;
    };
    const long peakBefore = peakMegabytes();
    for (const Data* d : {&sound, &huge}) {
        for (bool allocate : {false, true}) {
            // A new FIFO is made each round at the same path and removed once the writer has been
            // joined.
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const std::string file = Header("binary_little_endian", elements) + d->bytes;
            // The writer needs its own thread because opening a FIFO for writing waits until the
            // reader opens it.
            std::thread writer([&] { testutil::WriteFile(fifo, file.data(), file.size()); });
            // In a function of its own so that a failed assertion still joins the writer.
            auto read = [&] {
                PlyFile ply;
                ASSERT_EQ(ply.Open(fifo.c_str()), 0);
                ASSERT_EQ(ply.RequestProperty("s", "l", PlyType::Int, PlyType::Int, 8, true, allocate,
                                              PlyType::Int, PlyType::Int, 0, 2), 0);
                ply.SelectElement(0);
                unsigned char r[16];
                const std::int32_t result = ply.ReadInstance(r);
                if (d == &huge) {
                    EXPECT_EQ(result, PlyReadBroken);
                    return;
                }
                ASSERT_EQ(result, PlyReadOk);
                // With allocation, the items sit behind the pointer at offset 8; inline, they
                // start at offset 8 itself, with capacity 2.
                const auto* items = allocate ? At<std::int32_t*>(r, 8) : reinterpret_cast<std::int32_t*>(r + 8);
                EXPECT_EQ(items[1], 8);
                if (allocate) std::free(At<void*>(r, 8));
                ASSERT_EQ(ply.ReadInstance(r), PlyReadOk);
                // The second instance's count is 0.
                EXPECT_EQ(At<std::int32_t>(r, 0), 0);
                if (allocate) std::free(At<void*>(r, 8));
            };
            read();
            writer.join();
            std::remove(fifo.c_str());
        }
    }
    // The peak may grow by less than 256 MB, while an array for two billion ints would take about
    // 8 GB.
    EXPECT_LT(peakMegabytes() - peakBefore, 256) << "memory taken for a list the data cannot hold";
}

TEST(PlyReading, TruncatedFilesFailAtEveryLength)
{
    const std::string elements =
        "element vertex 2\nproperty float x\nproperty float y\nproperty uchar red\n"
        "element face 2\nproperty list uchar int vertex_indices\n";
    for (const char* format : formats) {
        std::string data;
        if (std::string(format) == "ascii") {
            data = "0.5 1.25 255\n-3 4e2 0\n3 0 1 1\n4 1 0 1 7";  // ends in a single digit, no line end
        } else {
            Data d;
            d.big = std::string(format) == "binary_big_endian";
            d.Put(0.5f).Put(1.25f).Put(std::uint8_t{255}).Put(-3.0f).Put(400.0f).Put(std::uint8_t{0});
            // The bare literals go through Put as int32 items.
            d.Put(std::uint8_t{3}).Put(0).Put(1).Put(1).Put(std::uint8_t{4}).Put(1).Put(0).Put(1).Put(7);
            data = d.bytes;
        }
        const std::string header = Header(format, elements);
        // Every length from 0 up to the full data size is tried; only the full file may read
        // without an error.
        for (std::size_t length = 0; length <= data.size(); ++length) {
            PlyFile ply;
            ASSERT_EQ(ply.Open(WritePly("cut.ply", header + data.substr(0, length)).c_str()), 0);
            // ReadAll returns the first nonzero result, and every prefix shorter than the data
            // must produce one, whether PlyReadEnd or PlyReadBroken.
            const std::int32_t r = ReadAll(ply);
            if (length == data.size())
                EXPECT_EQ(r, 0) << format;
            else
                EXPECT_NE(r, 0) << format << " cut at " << length << " of " << data.size();
        }
    }
}

TEST(PlyReading, LargeFilesAcrossReadBlocks)
{
    // Enough instances that the data cross many read blocks, with a list
    // between the scalars so that values straddle block ends.
    const std::int32_t n = 150000;
    // Record layout: x as float at 0, the list count at 4, up to 3 items at bytes 8 to 19, and z
    // as double at 20, for 28 bytes in all.
    const std::string elements =
        "element vertex " + std::to_string(n) + "\nproperty float x\nproperty list uchar int l\nproperty double z\n";
    for (const char* format : formats) {
        std::string data;
        Data d;
        d.big = std::string(format) == "binary_big_endian";
        for (std::int32_t i = 0; i < n; ++i) {
            // Each instance has i % 4 items, 0 to 3, which always fits the capacity of 3. The
            // items are i, i + 1 and so on.
            const std::int32_t items = i % 4;
            if (std::string(format) == "ascii") {
                data += std::to_string(i) + ".5 " + std::to_string(items);
                for (std::int32_t k = 0; k < items; ++k) data.append(" ").append(std::to_string(i + k));
                data.append(" ").append(std::to_string(-i)).append("\n");
            } else {
                d.Put(static_cast<float>(i) + 0.5f).Put(static_cast<std::uint8_t>(items));
                for (std::int32_t k = 0; k < items; ++k) d.Put(i + k);
                d.Put(static_cast<double>(-i));
            }
        }
        if (std::string(format) != "ascii") data = d.bytes;
        PlyFile ply;
        ASSERT_EQ(ply.Open(WritePly("large.ply", Header(format, elements) + data).c_str()), 0);
        ASSERT_EQ(ply.RequestProperty("vertex", "x", PlyType::Float, PlyType::Float, 0), 0);
        ASSERT_EQ(ply.RequestProperty("vertex", "l", PlyType::Int, PlyType::Int, 8, true, false, PlyType::UChar,
                                      PlyType::Int, 4, 3), 0);
        ASSERT_EQ(ply.RequestProperty("vertex", "z", PlyType::Double, PlyType::Double, 20), 0);
        ply.SelectElement(0);
        for (std::int32_t i = 0; i < n; ++i) {
            unsigned char r[28];
            ASSERT_EQ(ply.ReadInstance(r), PlyReadOk) << format << " instance " << i;
            ASSERT_EQ(At<float>(r, 0), static_cast<float>(i) + 0.5f) << format << " instance " << i;
            ASSERT_EQ(At<std::int32_t>(r, 4), i % 4) << format << " instance " << i;
            if (i % 4 > 0) {
                // The last stored item is i + (i % 4) - 1. For example, i = 7 gives three items,
                // 7, 8 and 9, and offset 16 holds 9.
                ASSERT_EQ(At<std::int32_t>(r, 8 + 4 * (i % 4 - 1)), i + i % 4 - 1);
            }
            ASSERT_EQ(At<double>(r, 20), static_cast<double>(-i)) << format << " instance " << i;
        }
    }
}

TEST(PlyReading, MaxInstancesLeft)
{
    // 3 floats and a uchar count: at least 13 bytes a vertex in binary, and
    // at least 8 characters in ascii.
    const std::string elements = "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                                 "property list uchar int l\n";
    PlyFile binary;
    // 40 zero bytes at 13 bytes a vertex leave room for 40 / 13 = 3 whole vertices (39 bytes),
    // fewer than the declared 5.
    ASSERT_EQ(binary.Open(WritePly("m.ply", Header("binary_little_endian", elements) + std::string(40, '\0')).c_str()), 0);
    EXPECT_EQ(binary.MaxInstancesLeft(0), 3);
    PlyFile ascii;
    // The answer is 2 even though the 15 characters hold fewer than two vertices of 8 characters
    // each: the last vertex here has no line end.
    ASSERT_EQ(ascii.Open(WritePly("a.ply", Header("ascii", elements) + "0 0 0 0\n0 0 0 0").c_str()), 0);
    EXPECT_EQ(ascii.MaxInstancesLeft(0), 2);
}

}  // namespace
