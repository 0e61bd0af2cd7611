/*
 * Builds PlyFile's model of a PLY file from the strict header parser and keeps the caller's
 * property requests on it. Open resets every field, opens the input and hands it to ParseHeader,
 * which copies the elements, properties and comments of the parsed header and works out whether
 * binary values need their bytes reversed. RequestProperty and SelectElement record what to read
 * and mark the binary plan as no longer matching, so ReadTriangle rebuilds it before use.
 * ReadInstance sends each read to the ascii or the binary reader, and any failure in Open closes
 * the input through Fail.
 */
#include "formats/ply/ply_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "formats/ply/ply_header.h"

namespace {

// Quorlan's kind of fault for what stopped the header.
PlyError ErrorCode(PlyHeaderFault fault)
{
    // Faults that share a PlyError are grouped: every way the header stops short maps to
    // PlyErrorHeaderEnds, and any fault not listed, such as an unknown keyword or a bad count,
    // becomes PlyErrorBadLine.
    switch (fault) {
    case PlyHeaderFault::NotPly: return PlyErrorNotPly;
    case PlyHeaderFault::Empty:
    case PlyHeaderFault::Ends:
    case PlyHeaderFault::BlankLine:
    case PlyHeaderFault::FormatShort: return PlyErrorHeaderEnds;
    case PlyHeaderFault::NotFormat:
    case PlyHeaderFault::UnknownFormat: return PlyErrorBadFormat;
    case PlyHeaderFault::PropertyFirst: return PlyErrorPropertyFirst;
    case PlyHeaderFault::UnknownType: return PlyErrorBadType;
    default: return PlyErrorBadLine;
    }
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
    // The const overload reuses the same search; it only reads, so casting away const changes
    // nothing.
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

PlyError PlyElement::RequestProperty(std::string_view propertyName, PlyType fileType, PlyType memoryType,
                                     std::int32_t offset, bool isList, bool allocateItems, PlyType countFileType,
                                     PlyType countMemoryType, std::int32_t countOffset, std::int32_t capacity)
{
    // The checks run in order: a missing property, then bad types or offsets, then a disagreement
    // with the header. Nothing is stored until all pass, which is why a refused request keeps the
    // earlier one.
    PlyProperty* p = FindProperty(propertyName);
    if (!p) return PlyErrorNoProperty;
    if (!IsPlyValueType(fileType) || !IsPlyValueType(memoryType) || offset < 0) return PlyErrorRequestRange;
    if (isList && (!IsPlyValueType(countFileType) || !IsPlyValueType(countMemoryType) || countOffset < 0 ||
                   capacity < 0))
        return PlyErrorRequestRange;
    // Only file types are compared with the header; memory types may differ from them.
    if (isList != p->isList || fileType != p->fileType || (isList && countFileType != p->countFileType))
        return PlyErrorRequestMismatch;
    p->requested = true;
    p->memoryType = memoryType;
    p->offset = offset;
    // For a scalar the list-only fields are cleared, so they never hold values it does not use.
    p->allocateItems = isList && allocateItems;
    p->countMemoryType = isList ? countMemoryType : PlyType::None;
    p->countOffset = isList ? countOffset : 0;
    p->capacity = isList ? capacity : 0;
    return PlyErrorNone;
}

PlyError PlyFile::Fail(PlyError error)
{
    input_.Close();
    return error;
}

PlyError PlyFile::Open(const char* path)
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
    // An empty path is refused before any open is tried; the state is already reset, so this
    // failure leaves an empty model.
    if (!path || !*path || !input_.Open(path)) return Fail(PlyErrorCannotOpen);
    return ParseHeader();
}

PlyError PlyFile::ParseHeader()
{
    PlyHeader header;
    PlyHeaderError error;
    const bool ok = ParsePlyHeader(input_, PlyHeaderRules::Strict, header, error);
    // What was parsed before a fault stays.
    format_ = header.format;
    version_ = header.version;
    comments_ = std::move(header.comments);
    for (const PlyHeaderElement& h : header.elements) {
        PlyElement e;
        e.name = h.name;
        e.instances = static_cast<std::int32_t>(h.count);
        for (const PlyHeaderProperty& p : h.properties) e.AddProperty(p.name, p.type, p.isList, p.countType);
        elements_.push_back(std::move(e));
    }
    if (!ok) return Fail(ErrorCode(error.fault));
    const bool littleMachine = std::endian::native == std::endian::little;
    // Bytes are reversed only for binary data in the other byte order: a big-endian file on a
    // little-endian machine gives false != true, so true; ascii never reverses.
    reverseBytes_ = format_ != PlyFormat::Ascii && (format_ == PlyFormat::BinaryLittleEndian) != littleMachine;
    return PlyErrorNone;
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

PlyError PlyFile::RequestProperty(std::string_view elementName, std::string_view propertyName, PlyType fileType,
                                  PlyType memoryType, std::int32_t offset, bool isList, bool allocateItems,
                                  PlyType countFileType, PlyType countMemoryType, std::int32_t countOffset,
                                  std::int32_t capacity)
{
    PlyElement* e = FindElement(elementName);
    if (!e) return PlyErrorNoElement;
    const PlyError error = e->RequestProperty(propertyName, fileType, memoryType, offset, isList, allocateItems,
                                              countFileType, countMemoryType, countOffset, capacity);
    // A refused request changes nothing, so only a success marks the binary plan stale.
    if (error == PlyErrorNone) planReady_ = false;
    return error;
}

void PlyFile::SelectElement(std::int32_t index)
{
    // Any index outside 0..ElementCount()-1 clears the selection, after which ReadInstance returns
    // PlyReadEnd.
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
    // Example: a binary element of three 4-byte floats with 120 bytes left gives 120 / 12 = 10; an
    // ascii element of three values with 5 bytes left, as in "1 2 3", gives (5 + 1) / 6 = 1.
    std::int64_t smallest = 0;
    // Each property counts at its smallest: a binary list by its count alone, as an empty list,
    // and an ascii value as one character and a blank.
    for (const PlyProperty& p : elements_[static_cast<std::size_t>(index)].properties) {
        if (format_ == PlyFormat::Ascii)
            smallest += 2;
        else
            smallest += PlyTypeSize(p.isList ? p.countFileType : p.fileType);
    }
    // An element without properties would take no bytes per instance, so no bound can be given.
    if (smallest == 0) return unknown;
    // The last ascii value needs no blank after it.
    return (left + (format_ == PlyFormat::Ascii ? 1 : 0)) / smallest;
}
