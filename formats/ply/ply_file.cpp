#include "formats/ply/ply_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Splits a header line on space, tab, carriage return and line feed.
std::vector<std::string_view> HeaderTokens(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    for (;;) {
        i = line.find_first_not_of(" \t\r\n", i);
        if (i == std::string_view::npos) return tokens;
        const std::size_t j = std::min(line.find_first_of(" \t\r\n", i), line.size());
        tokens.push_back(line.substr(i, j - i));
        i = j;
    }
}

// An element count: a decimal integer, 0 for text that is not one. False for
// a number outside the 32-bit range: cutting it to its low bits would read
// 4294967296 faces as none.
bool ParseCount(std::string_view token, std::int32_t& count)
{
    const std::string text(token);
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX) return false;
    count = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace

PlyProperty* PlyElement::FindProperty(std::string_view propertyName)
{
    for (PlyProperty& p : properties)
        if (p.name == propertyName) return &p;
    return nullptr;
}

const PlyProperty* PlyElement::FindProperty(std::string_view propertyName) const
{
    return const_cast<PlyElement*>(this)->FindProperty(propertyName);
}

void PlyElement::AddProperty(std::string_view propertyName, PlyType fileType, bool isList,
                             PlyType countFileType)
{
    PlyProperty p;
    p.name = propertyName;
    p.fileType = fileType;
    p.isList = isList;
    p.countFileType = countFileType;
    properties.push_back(std::move(p));
}

std::int32_t PlyElement::RequestProperty(std::string_view propertyName, PlyType fileType,
                                         PlyType memoryType, std::int32_t offset, bool isList,
                                         bool allocateItems, PlyType countFileType,
                                         PlyType countMemoryType, std::int32_t countOffset,
                                         std::int32_t capacity)
{
    PlyProperty* p = FindProperty(propertyName);
    if (!p) return PlyErrorNoProperty;
    if (!IsPlyValueType(fileType) || !IsPlyValueType(memoryType) || offset < 0) return PlyErrorRequestRange;
    if (isList && (!IsPlyValueType(countFileType) || !IsPlyValueType(countMemoryType) || countOffset < 0 ||
                   capacity < 0))
        return PlyErrorRequestRange;
    if (isList != p->isList || fileType != p->fileType || (isList && countFileType != p->countFileType))
        return PlyErrorRequestMismatch;
    p->requested = true;
    p->memoryType = memoryType;
    p->offset = offset;
    p->allocateItems = isList && allocateItems;
    p->countMemoryType = isList ? countMemoryType : PlyType::None;
    p->countOffset = isList ? countOffset : 0;
    p->capacity = isList ? capacity : 0;
    return PlyErrorNone;
}

std::int32_t PlyFile::Fail(std::int32_t code)
{
    error_ = code;
    input_.Close();
    return -1;
}

std::int32_t PlyFile::Open(const char* path)
{
    // One object reads one file: a second Open starts from a clean model, so
    // the elements of two files never mix.
    input_.Close();
    elements_.clear();
    comments_.clear();
    version_ = 0.0f;
    format_ = PlyFormat::None;
    selected_ = -1;
    planReady_ = false;
    if (!path || !*path || !input_.Open(path)) return Fail(PlyErrorCannotOpen);
    return ParseHeader();
}

std::int32_t PlyFile::ParseHeader()
{
    // The first line only has to begin with "ply"; it is checked before
    // being read whole so that a large file without line ends is refused at
    // once, and the rest of it is never stored.
    if (!input_.Fill(3) && input_.Available() == 0) return Fail(PlyErrorHeaderEnds);
    if (input_.Available() < 3 || std::string_view(reinterpret_cast<const char*>(input_.Data()), 3) != "ply")
        return Fail(PlyErrorNotPly);
    std::string line;
    input_.ReadLine(line, false);

    if (!input_.ReadLine(line)) return Fail(PlyErrorHeaderEnds);
    std::vector<std::string_view> tokens = HeaderTokens(line);
    if (tokens.empty()) return Fail(PlyErrorHeaderEnds);
    if (tokens[0] != "format") return Fail(PlyErrorBadFormat);
    if (tokens.size() < 2) return Fail(PlyErrorHeaderEnds);
    if (tokens[1] == "ascii")
        format_ = PlyFormat::Ascii;
    else if (tokens[1] == "binary_little_endian")
        format_ = PlyFormat::BinaryLittleEndian;
    else if (tokens[1] == "binary_big_endian")
        format_ = PlyFormat::BinaryBigEndian;
    else
        return Fail(PlyErrorBadFormat);
    if (tokens.size() < 3) return Fail(PlyErrorHeaderEnds);
    version_ = static_cast<float>(std::strtod(std::string(tokens[2]).c_str(), nullptr));

    for (;;) {
        if (!input_.ReadLine(line)) return Fail(PlyErrorHeaderEnds);
        tokens = HeaderTokens(line);
        if (tokens.empty()) return Fail(PlyErrorHeaderEnds);
        const std::string_view key = tokens[0];
        if (key == "comment" || key == "obj_info") {
            // The text after the keyword and the one character that follows it.
            std::size_t start = static_cast<std::size_t>(key.data() + key.size() - line.data());
            if (start < line.size()) ++start;
            comments_.push_back(line.substr(start));
        } else if (key == "end_header") {
            const bool littleMachine = std::endian::native == std::endian::little;
            reverseBytes_ = format_ != PlyFormat::Ascii &&
                            (format_ == PlyFormat::BinaryLittleEndian) != littleMachine;
            return 0;
        } else if (key == "element") {
            std::int32_t count = 0;
            if (tokens.size() < 3 || !ParseCount(tokens[2], count)) return Fail(PlyErrorBadLine);
            PlyElement e;
            e.name = tokens[1];
            e.instances = std::max(0, count);
            elements_.push_back(std::move(e));
        } else if (key == "property") {
            if (elements_.empty()) return Fail(PlyErrorPropertyFirst);
            std::size_t next = 1;
            auto type = [&](PlyType* t) {
                if (next >= tokens.size()) return PlyErrorBadLine;
                *t = PlyTypeFromName(tokens[next++]);
                return *t == PlyType::None ? PlyErrorBadType : PlyErrorNone;
            };
            const bool isList = next < tokens.size() && tokens[next] == "list";
            PlyType countType = PlyType::None, itemType = PlyType::None;
            if (isList) {
                ++next;
                if (const std::int32_t code = type(&countType)) return Fail(code);
            }
            if (const std::int32_t code = type(&itemType)) return Fail(code);
            if (next >= tokens.size()) return Fail(PlyErrorBadLine);
            elements_.back().AddProperty(tokens[next], itemType, isList, countType);
        } else {
            return Fail(PlyErrorBadLine);
        }
    }
}

const char* PlyFile::ElementName(std::int32_t index) const
{
    if (index < 0 || index >= ElementCount()) return nullptr;
    return elements_[static_cast<std::size_t>(index)].name.c_str();
}

std::int32_t PlyFile::ElementInstances(std::int32_t index) const
{
    if (index < 0 || index >= ElementCount()) return 0;
    return elements_[static_cast<std::size_t>(index)].instances;
}

PlyElement* PlyFile::FindElement(std::string_view name)
{
    for (PlyElement& e : elements_)
        if (e.name == name) return &e;
    return nullptr;
}

const PlyElement* PlyFile::FindElement(std::string_view name) const
{
    return const_cast<PlyFile*>(this)->FindElement(name);
}

std::int32_t PlyFile::RequestProperty(std::string_view elementName, std::string_view propertyName,
                                      PlyType fileType, PlyType memoryType, std::int32_t offset,
                                      bool isList, bool allocateItems, PlyType countFileType,
                                      PlyType countMemoryType, std::int32_t countOffset,
                                      std::int32_t capacity)
{
    PlyElement* e = FindElement(elementName);
    if (!e) {
        error_ = PlyErrorNoElement;
        return -1;
    }
    const std::int32_t code = e->RequestProperty(propertyName, fileType, memoryType, offset, isList,
                                                 allocateItems, countFileType, countMemoryType,
                                                 countOffset, capacity);
    if (code != PlyErrorNone) {
        error_ = code;
        return -1;
    }
    planReady_ = false;
    return 0;
}

void PlyFile::SelectElement(std::int32_t index)
{
    selected_ = index >= 0 && index < ElementCount() ? index : -1;
    planReady_ = false;
}

std::int32_t PlyFile::ReadInstance(void* record)
{
    if (selected_ < 0 || !input_.IsOpen()) return PlyReadEnd;
    unsigned char* r = static_cast<unsigned char*>(record);
    if (format_ == PlyFormat::Ascii) return ReadAsciiInstance(r);
    return ReadBinaryInstance(r);
}

std::int64_t PlyFile::MaxInstancesLeft(std::int32_t index) const
{
    constexpr std::int64_t unknown = std::numeric_limits<std::int64_t>::max();
    const std::int64_t left = input_.BytesLeft();
    if (index < 0 || index >= ElementCount() || left < 0) return unknown;
    std::int64_t smallest = 0;
    for (const PlyProperty& p : elements_[static_cast<std::size_t>(index)].properties) {
        if (format_ == PlyFormat::Ascii)
            smallest += 2;
        else
            smallest += PlyTypeSize(p.isList ? p.countFileType : p.fileType);
    }
    if (smallest == 0) return unknown;
    // The last ascii value needs no blank after it.
    return (left + (format_ == PlyFormat::Ascii ? 1 : 0)) / smallest;
}
