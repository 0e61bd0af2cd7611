// Reading the instances of ascii PLY files: values separated by any blanks,
// line ends included, scanned straight from the buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formats/ply/ascii_number.h"
#include "formats/ply/ply_convert.h"
#include "formats/ply/ply_file.h"

namespace {

// Results of scanning one value, as the C library's formatted input gives them.
constexpr std::int32_t ScannedEnd = -1;
constexpr std::int32_t ScannedNotNumber = 0;
constexpr std::int32_t Scanned = 1;

void StoreCount(const PlyProperty& p, std::int32_t count, unsigned char* record)
{
    ConvertPlyValue(&count, PlyType::Int, record + p.countOffset, p.countMemoryType);
}

}  // namespace

// Scans one value of `type` into `value` (8 bytes, the type's layout), or
// only recognises it when `value` is null.
std::int32_t PlyFile::ScanAsciiValue(PlyType type, unsigned char* value)
{
    if (!SkipAsciiBlanks(input_)) return ScannedEnd;
    // Numbers are short; a longer one is scanned again with more text.
    for (std::size_t window = 64;; window *= 2) {
        const bool final = !input_.Fill(window);
        const unsigned char* p = input_.Data();
        const unsigned char* end = p + input_.Available();
        std::size_t used = 0;
        AsciiScanResult r;
        if (IsPlyRealType(type)) {
            r = ScanAsciiReal(p, end, final, type == PlyType::Float || !value, value, &used);
        } else {
            std::uint32_t bits = 0;
            r = ScanAsciiInteger(p, end, final, IsPlyUnsignedType(type), &bits, &used);
            // Cut to the type's width: its low-order bytes.
            if (r == AsciiScanOk && value) {
                const std::uint8_t b8 = static_cast<std::uint8_t>(bits);
                const std::uint16_t b16 = static_cast<std::uint16_t>(bits);
                const std::int32_t size = PlyTypeSize(type);
                std::memcpy(value, size == 1 ? static_cast<const void*>(&b8)
                                   : size == 2 ? static_cast<const void*>(&b16)
                                               : static_cast<const void*>(&bits),
                            static_cast<std::size_t>(size));
            }
        }
        if (r == AsciiScanNeedMore) continue;
        input_.Advance(used);
        return r == AsciiScanOk ? Scanned : ScannedNotNumber;
    }
}

std::int32_t PlyFile::ReadAsciiInstance(unsigned char* record)
{
    for (const PlyProperty& p : elements_[static_cast<std::size_t>(selected_)].properties) {
        if (p.isList) {
            const std::int32_t r = ReadAsciiList(p, record);
            if (r != PlyReadOk) return r;
            continue;
        }
        unsigned char value[8];
        const std::int32_t s = ScanAsciiValue(p.fileType, p.requested ? value : nullptr);
        if (s == ScannedEnd) return PlyReadEnd;
        if (s == ScannedNotNumber) return PlyReadBroken;
        if (p.requested) ConvertPlyValue(value, p.fileType, record + p.offset, p.memoryType);
    }
    return PlyReadOk;
}

std::int32_t PlyFile::ReadAsciiList(const PlyProperty& p, unsigned char* record)
{
    unsigned char raw[8];
    const std::int32_t s = ScanAsciiValue(p.countFileType, raw);
    if (s == ScannedEnd) return PlyReadEnd;
    if (s == ScannedNotNumber) return PlyReadBroken;
    const std::int32_t count = PlyValueAsInt(raw, p.countFileType, 0);
    const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    // Every item takes at least one character: a longer list is refused
    // before anything is allocated for it.
    const std::int64_t left = input_.BytesLeft();
    if (left >= 0 && n > static_cast<std::uint64_t>(left)) return PlyReadBroken;

    // Items end early at the end of the file as well as at text that is not
    // a number: either way the list is broken.
    const std::size_t memorySize = static_cast<std::size_t>(PlyTypeSize(p.memoryType));
    if (!p.requested) {
        for (std::uint64_t i = 0; i < n; ++i)
            if (ScanAsciiValue(p.fileType, nullptr) != Scanned) return PlyReadBroken;
        return PlyReadOk;
    }
    if (p.allocateItems) {
        StoreCount(p, count, record);
        scratch_.clear();
        for (std::uint64_t i = 0; i < n; ++i) {
            unsigned char value[8];
            if (ScanAsciiValue(p.fileType, value) != Scanned) return PlyReadBroken;
            scratch_.resize(scratch_.size() + memorySize);
            ConvertPlyValue(value, p.fileType, scratch_.data() + scratch_.size() - memorySize, p.memoryType);
        }
        void* items = std::calloc(n > 0 ? n : 1, memorySize);
        if (!items) return PlyReadBroken;
        if (n > 0) std::memcpy(items, scratch_.data(), scratch_.size());
        std::memcpy(record + p.offset, &items, sizeof items);
        return PlyReadOk;
    }
    const std::uint64_t kept = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(p.capacity));
    StoreCount(p, n > kept ? static_cast<std::int32_t>(kept) : count, record);
    for (std::uint64_t i = 0; i < n; ++i) {
        unsigned char value[8];
        const bool keep = i < kept;
        if (ScanAsciiValue(p.fileType, keep ? value : nullptr) != Scanned) return PlyReadBroken;
        if (keep) ConvertPlyValue(value, p.fileType, record + p.offset + i * memorySize, p.memoryType);
    }
    return PlyReadOk;
}
