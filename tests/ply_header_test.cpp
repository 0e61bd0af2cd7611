// Opening PLY files: the header rules, the error codes in the order they are
// tested, and the queries on the declared elements; the header parser's two
// rule sets side by side, and the header writer.
#include <gtest/gtest.h>

#include <string>

#include "formats/ply/ply_file.h"
#include "formats/ply/ply_header.h"
#include "test_util.h"

namespace {

// Writes the bytes to a file of that name in the scratch folder and returns its path, so each case
// can open its header from disk.
std::string WritePly(const std::string& name, const std::string& bytes)
{
    const std::string path = testutil::ScratchDir() + "/" + name;
    testutil::WriteFile(path, bytes.data(), bytes.size());
    return path;
}

// The two lines that every well-formed header in these cases starts with; cases append their
// element, property and end_header lines to it.
const std::string start = "ply\nformat ascii 1.0\n";

struct HeaderCase {
    const char* what;
    std::string bytes;
    std::int32_t error;  //!< the PlyError; 0 when the header opens
};

TEST(PlyHeader, ErrorCodes)
{
    // Each row pairs raw file bytes with the code Open must return. A first line of "plyfoo" opens
    // while "PLY" and " ply" do not. Counts are held to the signed 32-bit range: 2147483647 and
    // -2147483648 open, while 2147483648, -2147483649, 2^32 and larger are refused.
    const HeaderCase cases[] = {
        {"empty file", "", 3},
        {"first line only", "ply\n", 3},
        {"PLY in capitals", "PLY\nformat ascii 1.0\nend_header\n", 2},
        {"leading blank on the first line", " ply\nformat ascii 1.0\nend_header\n", 2},
        {"too short for ply", "pl", 2},
        {"plyfoo", "plyfoo\nformat ascii 1.0\nend_header\n", 0},
        {"blank second line", "ply\n \t\r\nformat ascii 1.0\nend_header\n", 3},
        {"comment before format", "ply\ncomment x\nformat ascii 1.0\nend_header\n", 4},
        {"format without a name", "ply\nformat\nend_header\n", 3},
        {"format name in capitals", "ply\nformat BINARY_BIG_ENDIAN 1.0\nend_header\n", 4},
        {"unknown format", "ply\nformat binary 1.0\nend_header\n", 4},
        {"format without a version", "ply\nformat ascii\nend_header\n", 3},
        {"no end_header", start + "element vertex 1\nproperty float x\n", 3},
        {"empty line in the header", start + "element vertex 1\n\nend_header\n", 3},
        {"unknown keyword", start + "elements vertex 1\nend_header\n", 5},
        {"element without a name", start + "element\nend_header\n", 5},
        {"element without a count", start + "element vertex\nend_header\n", 5},
        {"count of 2^32", start + "element face 4294967296\nend_header\n", 5},
        {"count of 2^32 + 10", start + "element vertex 4294967306\nend_header\n", 5},
        {"count of 2^31", start + "element vertex 2147483648\nend_header\n", 5},
        {"count below -2^31", start + "element vertex -2147483649\nend_header\n", 5},
        {"count beyond 64 bits", start + "element vertex 99999999999999999999\nend_header\n", 5},
        {"largest count", start + "element vertex 2147483647\nend_header\n", 0},
        {"smallest count", start + "element vertex -2147483648\nend_header\n", 0},
        {"property before any element", start + "property float x\nend_header\n", 6},
        {"property without a type", start + "element v 1\nproperty\nend_header\n", 5},
        {"property without a name", start + "element v 1\nproperty float\nend_header\n", 5},
        {"float32", start + "element v 1\nproperty float32 x\nend_header\n", 7},
        {"type name in capitals", start + "element v 1\nproperty Float x\nend_header\n", 7},
        {"none is not a type", start + "element v 1\nproperty none x\nend_header\n", 7},
        {"list with an unknown count type", start + "element f 1\nproperty list uint8 int i\nend_header\n", 7},
        {"list with an unknown item type", start + "element f 1\nproperty list uchar int32 i\nend_header\n", 7},
        {"list without item type", start + "element f 1\nproperty list uchar\nend_header\n", 5},
        {"list without a name", start + "element f 1\nproperty list uchar int\nend_header\n", 5},
        {"keyword glued to text", start + "commentary\nend_header\n", 5},
        {"end_header without line end", start + "element v 0\nend_header", 0},
    };
    // The counter gives each case its own file, "0.ply", "1.ply" and so on, so no case opens bytes
    // left behind by another.
    int n = 0;
    for (const HeaderCase& c : cases) {
        // A fresh PlyFile per case, so nothing parsed from an earlier header can change the code
        // returned.
        PlyFile ply;
        EXPECT_EQ(ply.Open(WritePly(std::to_string(n++) + ".ply", c.bytes).c_str()), c.error) << c.what;
    }
}

TEST(PlyHeader, CannotOpen)
{
    const std::string missing = testutil::ScratchDir() + "/missing.ply";
    // A path that names no file, an empty path and a null pointer all give PlyErrorCannotOpen.
    for (const char* path : {missing.c_str(), "", static_cast<const char*>(nullptr)}) {
        PlyFile ply;
        EXPECT_EQ(ply.Open(path), PlyErrorCannotOpen);
    }
}

TEST(PlyHeader, ModelOfAFullHeader)
{
    // Carriage-return line ends and leading blanks parse like plain lines;
    // comments keep their text and line end.
    const std::string header =
        "ply extra words\r\n"
        "format binary_big_endian 1.5 ignored\r\n"
        "comment made by a scanner\r\n"
        "  obj_info\tnum_cols 640\n"
        "comment\n"
        "\telement vertex 8\r\n"
        "property float x\r\n"
        "  property uchar red \r\n"
        "element face -3\n"
        "property list uchar int vertex_indices\n"
        "element junk abc\n"
        "element vertex 99\n"
        "end_header\r\n";
    PlyFile ply;
    // Words after "ply" on the first line and after the version on the format line are passed
    // over, and the file still opens.
    ASSERT_EQ(ply.Open(WritePly("full.ply", header).c_str()), 0);
    EXPECT_EQ(ply.Format(), PlyFormat::BinaryBigEndian);
    // The version is read as a number, so 1.5 comes through as written rather than being held to
    // 1.0.
    EXPECT_FLOAT_EQ(ply.Version(), 1.5f);
    // Both comment and obj_info lines land in Comments, in file order. The keyword and the blank
    // after it are removed, but the line end is kept, "\r\n" included. A bare "comment" line gives
    // an empty entry with no line end.
    ASSERT_EQ(ply.Comments().size(), 3u);
    EXPECT_EQ(ply.Comments()[0], "made by a scanner\r\n");
    EXPECT_EQ(ply.Comments()[1], "num_cols 640\n");
    EXPECT_EQ(ply.Comments()[2], "");

    // Four elements: vertex, face, junk and a second vertex. Neither the repeated name nor the
    // count "abc" stops the header from opening.
    ASSERT_EQ(ply.ElementCount(), 4);
    EXPECT_STREQ(ply.ElementName(0), "vertex");
    EXPECT_EQ(ply.ElementInstances(0), 8);
    EXPECT_EQ(ply.ElementInstances(1), 0) << "a negative count is kept as 0";
    EXPECT_EQ(ply.ElementInstances(2), 0) << "a count that is not a number reads as 0";
    // An index below 0, or at ElementCount or above, gives a null name and 0 instances instead of
    // failing.
    EXPECT_EQ(ply.ElementName(-1), nullptr);
    EXPECT_EQ(ply.ElementName(4), nullptr);
    EXPECT_EQ(ply.ElementInstances(-1), 0);
    EXPECT_EQ(ply.ElementInstances(4), 0);
    // FindElement compares names case-sensitively and returns the first element with the name,
    // index 0 here and not the vertex at index 3.
    EXPECT_EQ(ply.FindElement("vertex"), &ply.Elements()[0]) << "the first of two equal names";
    EXPECT_EQ(ply.FindElement("Vertex"), nullptr);

    const PlyElement& vertex = ply.Elements()[0];
    // The leading blanks and the blank after "red" leave the parsed property names unchanged.
    ASSERT_EQ(vertex.properties.size(), 2u);
    EXPECT_EQ(vertex.properties[1].name, "red");
    EXPECT_EQ(vertex.properties[1].fileType, PlyType::UChar);
    EXPECT_FALSE(vertex.properties[1].isList);
    // A scalar property keeps PlyType::None as its count type; only a list property carries one.
    EXPECT_EQ(vertex.properties[1].countFileType, PlyType::None);
    const PlyProperty* list = ply.Elements()[1].FindProperty("vertex_indices");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isList);
    EXPECT_EQ(list->countFileType, PlyType::UChar);
    EXPECT_EQ(list->fileType, PlyType::Int);
    EXPECT_EQ(vertex.FindProperty("y"), nullptr);
}

TEST(PlyHeader, NoElements)
{
    PlyFile ply;
    // A header of only "ply", the format line and end_header opens with zero elements.
    ASSERT_EQ(ply.Open(WritePly("none.ply", start + "end_header\n").c_str()), 0);
    EXPECT_EQ(ply.ElementCount(), 0);
}

TEST(PlyHeader, LongLinesAreReadWhole)
{
    // A comment far longer than any line buffer, and a first line so long
    // that it spans several read blocks.
    const std::string comment(3 << 20, 'c');
    // The first line has 2 << 20 blanks (2 MiB) after "ply", and the comment is 3 << 20 'c'
    // characters (3 MiB). Neither may be cut at the edge of a buffer.
    const std::string header = "ply" + std::string(2 << 20, ' ') + "\nformat ascii 1.0\ncomment " + comment +
                               "\nelement v 1\nproperty float x\nend_header\n";
    PlyFile ply;
    ASSERT_EQ(ply.Open(WritePly("long.ply", header).c_str()), 0);
    ASSERT_EQ(ply.Comments().size(), 1u);
    // The stored comment is the whole 3 MiB of text followed by its line end.
    EXPECT_EQ(ply.Comments()[0], comment + "\n");
    EXPECT_EQ(ply.ElementCount(), 1);
}

TEST(PlyHeader, FailureKeepsWhatWasParsedAndReopeningStartsClean)
{
    PlyFile ply;
    // The header breaks at "bogus", after one comment, one element and its property have been
    // parsed.
    const std::string bad = start + "comment kept\nelement v 2\nproperty float x\nbogus\n";
    EXPECT_EQ(ply.Open(WritePly("bad.ply", bad).c_str()), PlyErrorBadLine);
    // Open reports PlyErrorBadLine but keeps the element and the comment read before the bad line.
    EXPECT_EQ(ply.ElementCount(), 1);
    EXPECT_EQ(ply.Comments().size(), 1u);

    // A later file does not mix in the first file's elements.
    ASSERT_EQ(ply.Open(WritePly("good.ply", start + "element w 1\nproperty int i\nend_header\n7\n").c_str()), 0);
    ASSERT_EQ(ply.ElementCount(), 1);
    EXPECT_STREQ(ply.ElementName(0), "w");
    EXPECT_TRUE(ply.Comments().empty());
}

// One call to RequestProperty and the code it must return. The fields follow the argument order;
// the allocate flag stays false, and the count offset of 0 and capacity of 8 are fixed in the
// call.
struct RequestCase {
    const char* what;
    const char* element;
    const char* property;
    PlyType fileType, memoryType;
    bool isList;
    PlyType countFileType, countMemoryType;
    std::int32_t offset;
    std::int32_t error;
};

TEST(PlyHeader, RequestErrors)
{
    const std::string header = start +
                               "element vertex 1\nproperty float x\nproperty double y\n"
                               "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // Short names for the table. Bad is the value 9 cast into PlyType, and the request refuses it
    // as a memory type.
    const PlyType F = PlyType::Float, D = PlyType::Double, I = PlyType::Int, U = PlyType::UChar,
                  N = PlyType::None, Bad = static_cast<PlyType>(9);
    // The file type and the list shape must match the declaration exactly, while the memory type
    // is free. Property y, declared double, may be stored as float at offset 4, but asking for it
    // as float in the file is refused. A negative offset, the cast value 9 and a file type of None
    // are refused as well.
    const RequestCase cases[] = {
        {"as declared", "vertex", "x", F, F, false, N, N, 0, 0},
        {"free memory type", "vertex", "y", D, F, false, N, N, 4, 0},
        {"declared as double", "vertex", "y", F, F, false, N, N, 0, 11},
        {"no such element", "vertices", "x", F, F, false, N, N, 0, 8},
        {"no such property", "vertex", "z", F, F, false, N, N, 0, 9},
        {"memory type 9", "vertex", "x", F, Bad, false, N, N, 0, 10},
        {"file type none", "vertex", "x", N, F, false, N, N, 0, 10},
        {"negative offset", "vertex", "x", F, F, false, N, N, -4, 10},
        {"list asked as a scalar", "face", "vertex_indices", I, I, false, N, N, 0, 11},
        {"scalar asked as a list", "vertex", "x", F, F, true, U, U, 0, 11},
        {"list count type differs", "face", "vertex_indices", I, I, true, I, I, 4, 11},
        {"list count memory type 0", "face", "vertex_indices", I, I, true, U, N, 4, 10},
        {"list as declared", "face", "vertex_indices", I, I, true, U, I, 4, 0},
    };
    // Each case reopens the file into a fresh PlyFile, so an accepted request is never left behind
    // for the next case.
    for (const RequestCase& c : cases) {
        PlyFile ply;
        ASSERT_EQ(ply.Open(WritePly("r.ply", header).c_str()), 0);
        EXPECT_EQ(ply.RequestProperty(c.element, c.property, c.fileType, c.memoryType, c.offset, c.isList, false,
                                      c.countFileType, c.countMemoryType, 0, 8),
                  c.error)
            << c.what;
        // Where the element and property exist, the requested flag must be set exactly when the
        // call returned 0. A refused request therefore leaves the property unrequested.
        if (const PlyElement* e = ply.FindElement(c.element)) {
            if (const PlyProperty* p = e->FindProperty(c.property)) {
                EXPECT_EQ(p->requested, c.error == 0) << c.what;
            }
        }
    }
}

TEST(PlyHeader, RefusedRequestKeepsTheEarlierOne)
{
    PlyFile ply;
    ASSERT_EQ(ply.Open(WritePly("k.ply", start + "element v 1\nproperty float x\nend_header\n").c_str()), 0);
    // The first request is accepted: file type float, stored as double at offset 8.
    ASSERT_EQ(ply.RequestProperty("v", "x", PlyType::Float, PlyType::Double, 8), 0);
    // A second request with a different file type is refused. The property keeps the memory type
    // and offset from the first request.
    EXPECT_EQ(ply.RequestProperty("v", "x", PlyType::Double, PlyType::Float, 0), PlyErrorRequestMismatch);
    const PlyProperty& p = ply.Elements()[0].properties[0];
    EXPECT_EQ(p.memoryType, PlyType::Double);
    EXPECT_EQ(p.offset, 8);
}

// The one header parser under its two rule sets: where they part, each keeps
// its own outcome.
TEST(PlyHeader, StrictAndLenientRulesPartWhereTheySay)
{
    using F = PlyHeaderFault;
    // One header and the fault each rule set must report for it; F::None means the header parses.
    struct Case {
        const char* what;
        std::string bytes;
        PlyHeaderFault strict, lenient;
    };
    // Strict refuses sized type names, blank lines, free text and a format line after a comment,
    // all of which lenient accepts. Lenient refuses a list counted by a real, a first line longer
    // than "ply", a count that is not a number or is negative, and a second format line as a fault
    // of its own. Both refuse 2^31 and a missing end_header, and an empty file gets a different
    // fault under each.
    const Case cases[] = {
        {"sized type name", start + "element v 1\nproperty float32 x\nend_header\n", F::UnknownType, F::None},
        {"blank line", start + "\nelement v 1\nend_header\n", F::BlankLine, F::None},
        {"free text", start + "made by a scanner\nend_header\n", F::UnknownKeyword, F::None},
        {"list counted by a real", start + "element f 1\nproperty list float int i\nend_header\n", F::None, F::RealCount},
        {"format after a comment", "ply\ncomment x\nformat ascii 1.0\nend_header\n", F::NotFormat, F::None},
        {"second format line", start + "format ascii 1.0\nend_header\n", F::UnknownKeyword, F::SecondFormat},
        {"first line longer than ply", "plyfoo\nformat ascii 1.0\nend_header\n", F::None, F::NotPly},
        {"count that is not a number", start + "element v x\nend_header\n", F::None, F::BadCount},
        {"negative count", start + "element v -1\nend_header\n", F::None, F::BadCount},
        {"count of 2^31", start + "element v 2147483648\nend_header\n", F::BadCount, F::BadCount},
        {"no end_header", start + "element v 1\n", F::Ends, F::Ends},
        {"empty file", "", F::Empty, F::NotPly},
    };
    for (const Case& c : cases) {
        const std::string path = WritePly("rules.ply", c.bytes);
        // Each rule set gets its own PlyInput, opened at the start of the file, because parsing
        // moves the input forward.
        for (const PlyHeaderRules rules : {PlyHeaderRules::Strict, PlyHeaderRules::Lenient}) {
            PlyInput in;
            ASSERT_TRUE(in.Open(path.c_str()));
            PlyHeader header;
            PlyHeaderError error;
            const bool ok = ParsePlyHeader(in, rules, header, error);
            const PlyHeaderFault expected = rules == PlyHeaderRules::Strict ? c.strict : c.lenient;
            // ParsePlyHeader must return true exactly when the expected fault is None. The fault
            // itself is checked too, so a failure for the wrong reason still shows.
            EXPECT_EQ(ok, expected == F::None) << c.what;
            EXPECT_EQ(error.fault, expected) << c.what << (rules == PlyHeaderRules::Strict ? " (strict)" : " (lenient)");
        }
    }
}

// What the one header writer writes reads back, by either rule set, as the
// header it was made from; padded counts stay counts.
TEST(PlyHeader, WrittenHeaderReadsBackByBothRules)
{
    // A header built in memory: big-endian binary, two comment lines given with their keywords, a
    // vertex element with a float and a uchar property, and a face element with an int list
    // counted by uchar.
    PlyHeader written;
    written.format = PlyFormat::BinaryBigEndian;
    written.comments = {"comment made here", "obj_info kept"};
    written.elements.push_back({"vertex", 3, 0, {{"x", PlyType::Float, false, PlyType::None}, {"red", PlyType::UChar, false, PlyType::None}}});
    written.elements.push_back({"face", 12, 0, {{"vertex_indices", PlyType::Int, true, PlyType::UChar}}});
    std::vector<std::size_t> countAt;
    // The second argument gives each element's count a padded width: 0 leaves "3" as it is, and 10
    // pads "12" to ten characters. countAt receives each count's offset in the text, where the
    // count can later be rewritten in place.
    const std::string text = PlyHeaderText(written, {0, 10}, &countAt);
    ASSERT_EQ(countAt.size(), 2u);
    EXPECT_EQ(text.substr(countAt[0], 2), "3\n");
    // Eleven characters: "12", eight blanks to reach width 10, then the line end.
    EXPECT_EQ(text.substr(countAt[1], 11), "12        \n");
    // Data bytes follow the header so the test can check where parsing stops.
    const std::string path = WritePly("written.ply", text + "data");
    for (const PlyHeaderRules rules : {PlyHeaderRules::Strict, PlyHeaderRules::Lenient}) {
        PlyInput in;
        ASSERT_TRUE(in.Open(path.c_str()));
        PlyHeader read;
        PlyHeaderError error;
        ASSERT_TRUE(ParsePlyHeader(in, rules, read, error)) << static_cast<int>(error.fault) << " at line " << error.line;
        EXPECT_EQ(read.format, written.format);
        EXPECT_FLOAT_EQ(read.version, 1.0f);
        // Strict stores each comment without its keyword and with its line end, so "comment made
        // here" reads back as "made here\n". Lenient keeps the text exactly as written.
        const std::vector<std::string> comments =
            rules == PlyHeaderRules::Strict ? std::vector<std::string>{"made here\n", "kept\n"} : written.comments;
        EXPECT_EQ(read.comments, comments);
        ASSERT_EQ(read.elements.size(), written.elements.size());
        for (std::size_t i = 0; i < read.elements.size(); ++i) {
            const PlyHeaderElement &r = read.elements[i], &w = written.elements[i];
            EXPECT_EQ(r.name, w.name);
            EXPECT_EQ(r.count, w.count);
            EXPECT_EQ(r.line, i == 0 ? 5 : 8);
            ASSERT_EQ(r.properties.size(), w.properties.size());
            for (std::size_t k = 0; k < r.properties.size(); ++k) {
                EXPECT_EQ(r.properties[k].name, w.properties[k].name);
                EXPECT_EQ(r.properties[k].type, w.properties[k].type);
                EXPECT_EQ(r.properties[k].isList, w.properties[k].isList);
                EXPECT_EQ(r.properties[k].countType, w.properties[k].countType);
            }
        }
        // After a successful parse the input stands at the first data byte, so the next four bytes
        // are "data".
        EXPECT_TRUE(in.Fill(4));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.Data()), 4), "data");
    }
}

}  // namespace
