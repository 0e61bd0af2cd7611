#include "formats/ply/ply_header.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

// The longest lenient header line, without its line end; a longer one is refused instead of being
// buffered.
constexpr std::size_t MaxLineBytes = 1 << 20;

// Splits a header line on the rules' blanks.
std::vector<std::string_view> Tokens(std::string_view line, PlyHeaderRules rules)
{
    // Lenient rules also split on vertical tab and form feed; strict ones only on blank, tab and
    // line ends.
    const char* blanks = rules == PlyHeaderRules::Strict ? " \t\r\n" : " \t\r\n\v\f";
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    for (;;) {
        i = line.find_first_not_of(blanks, i);
        if (i == std::string_view::npos) return tokens;
        // find_first_of gives npos for the last token, so min clamps its end to the line size. The
        // tokens are views into `line` and stay valid only while it does.
        const std::size_t j = std::min(line.find_first_of(blanks, i), line.size());
        tokens.push_back(line.substr(i, j - i));
        i = j;
    }
}

enum class LineResult { Ok, End, TooLong };

// Lenient: one line without its line end ("\n" or "\r\n"); the last line of
// a file may lack it.
LineResult NextLine(PlyInput& in, std::string* line)
{
    // Each pass asks Fill for one byte more than is buffered, so the buffer grows until a newline
    // appears, the line proves too long or the input ends.
    for (std::size_t want = 1;; want = in.Available() + 1) {
        const bool more = in.Fill(want);
        const std::size_t n = in.Available();
        if (n == 0) return LineResult::End;
        // The search covers at most MaxLineBytes + 2 bytes, room for the longest allowed line and
        // its "\r\n".
        const void* nl = std::memchr(in.Data(), '\n', std::min(n, MaxLineBytes + 2));
        // With no newline yet, reading goes on while more may come and the buffer can still hold
        // an allowed line.
        if (!nl && n <= MaxLineBytes + 1 && more) continue;
        if (!nl && n > MaxLineBytes + 1) return LineResult::TooLong;
        // The line runs up to its newline, or at the end of the input is all that is left, which
        // is how a last line without line end is read.
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - in.Data()) + 1 : n;
        line->assign(reinterpret_cast<const char*>(in.Data()), take);
        in.Advance(take);
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
        // Stripping removes every trailing "\r" and "\n", so "abc\r\r\n" gives "abc"; the length
        // check counts only the text that remains.
        if (line->size() > MaxLineBytes) return LineResult::TooLong;
        return LineResult::Ok;
    }
}

// An element count. Strict: a decimal integer, 0 for text that is not one,
// false for a number outside the 32-bit range (cutting it to its low bits
// would read 4294967296 faces as none); a negative count is kept as 0.
// Lenient: exactly a count from 0 to 2147483647.
bool ParseCount(std::string_view token, PlyHeaderRules rules, std::int32_t& count)
{
    // Strict examples: "12abc" gives 12, "abc" gives 0 from strtol, "-5" is kept as 0, and
    // "4294967296" is refused.
    if (rules == PlyHeaderRules::Strict) {
        const std::string text(token);
        const long value = std::strtol(text.c_str(), nullptr, 10);
        if (value < INT32_MIN || value > INT32_MAX) return false;
        count = std::max(0, static_cast<std::int32_t>(value));
        return true;
    }
    std::int64_t value = -1;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Lenient: from_chars must consume the whole token, so "12abc", "+5" and "-1" are all refused.
    if (ec != std::errc() || end != token.data() + token.size() || value < 0 || value > INT32_MAX) return false;
    count = static_cast<std::int32_t>(value);
    return true;
}

// Always returns false, so a caller records the fault and stops in one return statement.
bool Fail(PlyHeaderError& error, PlyHeaderFault fault, std::int32_t line, std::string_view token = {})
{
    error.fault = fault;
    error.line = line;
    error.token = token;
    return false;
}

bool FormatFromName(std::string_view name, PlyFormat& format)
{
    // A name matches only one of the three formats spelled exactly as PlyFormatName writes them;
    // on no match `format` is left as it was.
    for (const PlyFormat f : {PlyFormat::Ascii, PlyFormat::BinaryLittleEndian, PlyFormat::BinaryBigEndian})
        if (name == PlyFormatName(f)) return format = f, true;
    return false;
}

// A property line from its second token on.
bool ParseProperty(const std::vector<std::string_view>& t, PlyHeaderRules rules, std::int32_t number, PlyHeaderProperty& p,
                   PlyHeaderError& error)
{
    // Strict rules accept only the classic type names; lenient ones also the sized aliases of
    // DialectTypeFromName.
    const auto typeOf = rules == PlyHeaderRules::Strict ? PlyTypeFromName : DialectTypeFromName;
    std::size_t next = 1;
    // t[0] is "property". For "property list uchar int vertex_indices" the count type comes from
    // t[2], the item type from t[3] and the name from t[4]; tokens after the name are ignored.
    p.isList = t.size() > 1 && t[1] == "list";
    if (p.isList) {
        ++next;
        if (next >= t.size()) return Fail(error, PlyHeaderFault::NoCountType, number);
        p.countType = typeOf(t[next]);
        if (p.countType == PlyType::None) return Fail(error, PlyHeaderFault::UnknownType, number, t[next]);
        // The strict reader takes such lists as empty when it reads them.
        if (rules == PlyHeaderRules::Lenient && IsPlyRealType(p.countType))
            return Fail(error, PlyHeaderFault::RealCount, number, t[next]);
        ++next;
    }
    if (next >= t.size()) return Fail(error, PlyHeaderFault::NoType, number);
    p.type = typeOf(t[next]);
    if (p.type == PlyType::None) return Fail(error, PlyHeaderFault::UnknownType, number, t[next]);
    if (++next >= t.size()) return Fail(error, PlyHeaderFault::NoName, number);
    p.name = t[next];
    return true;
}

}  // namespace

// The first match only, or -1; a later property of the same name is never found.
std::int32_t PlyHeaderElement::FindProperty(std::string_view propertyName) const
{
    for (std::size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == propertyName) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t PlyHeader::FindElement(std::string_view elementName) const
{
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].name == elementName) return static_cast<std::int32_t>(i);
    return -1;
}

bool ParsePlyHeader(PlyInput& in, PlyHeaderRules rules, PlyHeader& header, PlyHeaderError& error)
{
    const bool strict = rules == PlyHeaderRules::Strict;
    // Both outputs are reset first, so after a fault the header holds everything parsed up to the
    // bad line.
    header = PlyHeader{};
    error = PlyHeaderError{};
    std::string line;
    if (strict) {
        // The first line only has to begin with "ply"; it is checked before
        // being read whole so that a large file without line ends is refused
        // at once, and the rest of it is never stored.
        if (!in.Fill(3) && in.Available() == 0) return Fail(error, PlyHeaderFault::Empty, 1);
        // Fewer than three bytes, or any other first three, is NotPly, so a first line such as
        // "plyfoo" passes under strict rules.
        if (in.Available() < 3 || std::string_view(reinterpret_cast<const char*>(in.Data()), 3) != "ply")
            return Fail(error, PlyHeaderFault::NotPly, 1);
        in.ReadLine(line, false);
    } else {
        const LineResult r = NextLine(in, &line);
        const std::vector<std::string_view> first = Tokens(line, rules);
        // Lenient rules want "ply" as the only token of the first line, with blanks around it
        // allowed; a first line too long or missing is also NotPly.
        if (r != LineResult::Ok || first.size() != 1 || first[0] != "ply") return Fail(error, PlyHeaderFault::NotPly, 1);
    }

    // Every line read is counted, blank ones included, so a fault names the line as it stands in
    // the file.
    for (std::int32_t number = 2;; ++number) {
        if (strict) {
            if (!in.ReadLine(line)) return Fail(error, PlyHeaderFault::Ends, number);
        } else {
            const LineResult r = NextLine(in, &line);
            if (r == LineResult::End) return Fail(error, PlyHeaderFault::Ends, number);
            if (r == LineResult::TooLong) return Fail(error, PlyHeaderFault::LineTooLong, number);
        }
        const std::vector<std::string_view> t = Tokens(line, rules);
        if (t.empty()) {
            if (strict) return Fail(error, PlyHeaderFault::BlankLine, number);
            continue;
        }
        const std::string_view key = t[0];
        // The tokens point into `line`, so keyAt is the keyword's position there; comments and
        // free text are cut from it.
        const std::size_t keyAt = static_cast<std::size_t>(key.data() - line.data());
        if (strict && number == 2) {
            // The format line comes second, and nowhere else.
            if (key != "format") return Fail(error, PlyHeaderFault::NotFormat, number);
            if (t.size() < 2) return Fail(error, PlyHeaderFault::FormatShort, number);
            if (!FormatFromName(t[1], header.format)) return Fail(error, PlyHeaderFault::UnknownFormat, number, t[1]);
            if (t.size() < 3) return Fail(error, PlyHeaderFault::FormatShort, number);
            // strtod gives 0 for a version that is not a number; the version is not checked
            // further.
            header.version = static_cast<float>(std::strtod(std::string(t[2]).c_str(), nullptr));
        } else if (key == "end_header") {
            if (header.format == PlyFormat::None) return Fail(error, PlyHeaderFault::NoFormat, number);
            return true;
        } else if (key == "comment" || key == "obj_info") {
            if (strict) {
                // The text after the keyword and the one character that follows it.
                std::size_t start = keyAt + key.size();
                if (start < line.size()) ++start;
                header.comments.push_back(line.substr(start));
            } else {
                // Lenient comments keep their keyword, so "comment made by hand" stays whole and
                // PlyHeaderText writes it back as the same line; strict ones hold only the text
                // after it.
                header.comments.push_back(line.substr(keyAt));
            }
        } else if (key == "format" && !strict) {
            // A format line may come anywhere but only once; without a version token the version
            // keeps its reset value.
            if (header.format != PlyFormat::None) return Fail(error, PlyHeaderFault::SecondFormat, number);
            const std::string_view name = t.size() > 1 ? t[1] : std::string_view();
            if (!FormatFromName(name, header.format)) return Fail(error, PlyHeaderFault::UnknownFormat, number, name);
            if (t.size() > 2) header.version = static_cast<float>(std::strtod(std::string(t[2]).c_str(), nullptr));
        } else if (key == "element") {
            // Tokens after the count are ignored.
            if (t.size() < 3) return Fail(error, PlyHeaderFault::ElementShort, number);
            PlyHeaderElement e;
            e.name = t[1];
            e.line = number;
            std::int32_t count = 0;
            if (!ParseCount(t[2], rules, count)) {
                // The element's name goes with the fault so the message can name it.
                error.element = e.name;
                return Fail(error, PlyHeaderFault::BadCount, number, t[2]);
            }
            e.count = count;
            header.elements.push_back(std::move(e));
        } else if (key == "property") {
            // A property always belongs to the most recent element line.
            if (header.elements.empty()) return Fail(error, PlyHeaderFault::PropertyFirst, number);
            PlyHeaderProperty p;
            if (!ParseProperty(t, rules, number, p, error)) return false;
            header.elements.back().properties.push_back(std::move(p));
        } else if (strict) {
            // Under strict rules any other keyword stops the header, a second format line
            // included.
            return Fail(error, PlyHeaderFault::UnknownKeyword, number, key);
        } else {
            // Free text that some writers put in the header.
            header.comments.push_back("comment " + line.substr(keyAt));
        }
    }
}

bool ReadDialectHeader(PlyInput& in, PlyHeader& header, std::string& why)
{
    PlyHeaderError e;
    // Only lenient rules are used here, so strict-only faults such as BlankLine or UnknownKeyword
    // never arise.
    if (ParsePlyHeader(in, PlyHeaderRules::Lenient, header, e)) return true;
    const std::string token = e.token;
    std::string what;
    // Each lenient fault has its own case except NoName, which the default covers.
    switch (e.fault) {
    case PlyHeaderFault::NotPly: what = "not a PLY file (the first line must be \"ply\")"; break;
    case PlyHeaderFault::Ends: what = "the file ends before \"end_header\""; break;
    case PlyHeaderFault::LineTooLong: what = "line longer than 1 MiB"; break;
    case PlyHeaderFault::NoFormat: what = "no format line before end_header"; break;
    case PlyHeaderFault::SecondFormat: what = "a second format line"; break;
    case PlyHeaderFault::UnknownFormat: what = "unknown format \"" + token + "\""; break;
    case PlyHeaderFault::ElementShort: what = "an element line needs a name and a count"; break;
    case PlyHeaderFault::BadCount:
        what = "element " + e.element + " has count \"" + token + "\", not a count from 0 to 2147483647";
        break;
    case PlyHeaderFault::PropertyFirst: what = "a property before any element"; break;
    case PlyHeaderFault::NoCountType: what = "a list property needs a count type"; break;
    case PlyHeaderFault::UnknownType: what = "unknown type \"" + token + "\""; break;
    case PlyHeaderFault::RealCount: what = "a list counted by " + token + ", not an integer type"; break;
    case PlyHeaderFault::NoType: what = "a property needs a type"; break;
    default: what = "a property needs a name"; break;
    }
    why = "header line " + std::to_string(e.line) + ": " + what;
    return false;
}

PlyType DialectTypeFromName(std::string_view name)
{
    // aliases[i] spells type i, with index 0 for None, so "uint8" maps to 4, the type
    // ClassicTypeName writes as "uchar"; classic names are tried first.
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
    // Any value outside 0..8 is written as "none".
    return i >= 0 && i < 9 ? names[i] : "none";
}

const char* PlyFormatName(PlyFormat format)
{
    switch (format) {
    case PlyFormat::Ascii: return "ascii";
    case PlyFormat::BinaryBigEndian: return "binary_big_endian";
    // Any other format, None included, is named binary_little_endian.
    default: return "binary_little_endian";
    }
}

std::string PlyHeaderText(const PlyHeader& header, const std::vector<std::size_t>& countWidth, std::vector<std::size_t>* countAt)
{
    // The version is always written as 1.0, whatever the header held.
    std::string text = std::string("ply\nformat ") + PlyFormatName(header.format) + " 1.0\n";
    // Each comment becomes one line exactly as stored, so its keyword appears only when the stored
    // text holds it.
    for (const std::string& c : header.comments) text += c + "\n";
    if (countAt) countAt->clear();
    for (std::size_t i = 0; i < header.elements.size(); ++i) {
        const PlyHeaderElement& e = header.elements[i];
        text += "element " + e.name + " ";
        // countAt collects the byte offset of each count in the text. With countWidth a count is
        // padded with blanks, e.g. 5 at width 4 becomes "5   ", so a count of up to 4 digits can
        // later be written over it without moving the rest of the header.
        if (countAt) countAt->push_back(text.size());
        std::string count = std::to_string(e.count);
        // Trailing blanks separate like any others.
        if (i < countWidth.size() && count.size() < countWidth[i]) count.resize(countWidth[i], ' ');
        text += count + "\n";
        for (const PlyHeaderProperty& p : e.properties) {
            text += "property ";
            // A list writes its count type before its item type, both in classic names.
            if (p.isList) text += std::string("list ") + ClassicTypeName(p.countType) + " ";
            text += std::string(ClassicTypeName(p.type)) + " " + p.name + "\n";
        }
    }
    return text + "end_header\n";
}
