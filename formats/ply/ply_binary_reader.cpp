// Reading the instances of binary PLY files. Consecutive scalar properties
// form one run of fixed size that is made available in the buffer at once and
// converted in place; plain copies of neighbouring fields merge into one.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formats/ply/ply_convert.h"
#include "formats/ply/ply_file.h"

namespace {

// Stores a list's item count as the count's memory type. A one-byte type takes the low byte
// directly, so 300 in a uchar becomes 44; any other type goes through ConvertPlyValue from Int.
void StoreCount(const PlyProperty& p, std::int32_t count, unsigned char* record)
{
    if (p.countMemoryType == PlyType::UChar || p.countMemoryType == PlyType::Char)
        record[p.countOffset] = static_cast<unsigned char>(count);
    else
        ConvertPlyValue(&count, PlyType::Int, record + p.countOffset, p.countMemoryType);
}

}  // namespace

// Splits the selected element into steps: each list is a step of its own, and each stretch of
// scalars between lists is one run that is read at once. A run owns the values_ entries
// first..last-1, each holding its byte offset within the run (source), its offset in the record
// (target), its size and its types. Requested reals kept as integers get no entry, so their record
// fields stay as they were.
void PlyFile::BuildBinaryPlan()
{
    steps_.clear();
    values_.clear();
    BinaryStep run;
    for (const PlyProperty& p : elements_[static_cast<std::size_t>(selected_)].properties) {
        if (p.isList) {
            if (run.bytes > 0) steps_.push_back(run);
            BinaryStep list;
            list.list = &p;
            steps_.push_back(list);
            run = BinaryStep{};
            // The next run's entries start after those already planned, and its source offsets
            // count from zero again.
            run.first = run.last = static_cast<std::uint32_t>(values_.size());
            continue;
        }
        const std::int32_t size = PlyTypeSize(p.fileType);
        if (p.requested && !(IsPlyRealType(p.fileType) && !IsPlyRealType(p.memoryType))) {
            BinaryValue v{run.bytes, p.offset, size, p.fileType, p.memoryType};
            // A value that needs neither conversion nor byte reversal becomes a plain copy (to
            // None). It joins the previous entry when it lies right after it in both file and
            // record, so float x, y, z at record offsets 0, 4, 8 become one 12-byte copy.
            if (p.fileType == p.memoryType && (!reverseBytes_ || size == 1)) {
                v.to = PlyType::None;
                // Only an entry of the same run may be joined, because source offsets are relative
                // to the run.
                BinaryValue* prev = values_.size() > run.first ? &values_.back() : nullptr;
                if (prev && prev->to == PlyType::None && prev->source + prev->bytes == v.source &&
                    prev->target + prev->bytes == v.target) {
                    prev->bytes += size;
                    v.bytes = 0;
                }
            }
            if (v.bytes > 0) values_.push_back(v);
        }
        // Unrequested scalars still count toward the run's size, so they are stepped over with it.
        run.bytes += static_cast<std::uint32_t>(size);
        run.last = static_cast<std::uint32_t>(values_.size());
    }
    if (run.bytes > 0) steps_.push_back(run);
    // A lone list of three ints counted by a uchar, kept in the record in the
    // file's byte order, is a plain copy that ReadTriangle can make.
    triangleList_ = nullptr;
    const std::vector<PlyProperty>& properties = elements_[static_cast<std::size_t>(selected_)].properties;
    if (format_ != PlyFormat::Ascii && !reverseBytes_ && properties.size() == 1) {
        const PlyProperty& p = properties[0];
        if (p.isList && p.requested && !p.allocateItems && p.countFileType == PlyType::UChar &&
            p.countMemoryType == PlyType::UChar && p.fileType == PlyType::Int && p.memoryType == PlyType::Int &&
            p.capacity >= 3)
            triangleList_ = &p;
    }
    planReady_ = true;
}

std::int32_t PlyFile::ReadBinaryInstance(unsigned char* record)
{
    // The plan is made on the first instance read and reused while planReady_ stays set.
    if (!planReady_) BuildBinaryPlan();
    for (const BinaryStep& s : steps_) {
        if (s.list) {
            const std::int32_t r = ReadBinaryList(*s.list, record);
            if (r != PlyReadOk) return r;
            continue;
        }
        // The whole run must be in the buffer. Any shortfall, at an instance's first byte or
        // within it, gives PlyReadBroken.
        if (!input_.Fill(s.bytes)) return PlyReadBroken;
        const unsigned char* src = input_.Data();
        for (std::uint32_t i = s.first; i < s.last; ++i) {
            const BinaryValue& v = values_[i];
            if (v.to == PlyType::None) {
                std::memcpy(record + v.target, src + v.source, static_cast<std::size_t>(v.bytes));
            } else if (v.to == v.from) {
                unsigned char* target = record + v.target;
                std::memcpy(target, src + v.source, static_cast<std::size_t>(v.bytes));
                ReversePlyBytes(target, v.bytes);
            } else {
                unsigned char value[8];
                std::memcpy(value, src + v.source, static_cast<std::size_t>(v.bytes));
                if (reverseBytes_) ReversePlyBytes(value, v.bytes);
                ConvertPlyValue(value, v.from, record + v.target, v.to);
            }
        }
        input_.Advance(s.bytes);
    }
    return PlyReadOk;
}

std::int32_t PlyFile::ReadBinaryList(const PlyProperty& p, unsigned char* record)
{
    const std::int32_t countSize = PlyTypeSize(p.countFileType);
    if (!input_.Fill(static_cast<std::size_t>(countSize))) return PlyReadBroken;
    std::int32_t count;
    // A uchar count is its byte. Other counts are brought to the machine's byte order and taken as
    // an Int, so a uint of 4294967295 gives -1 and, like a real count, an empty list.
    if (p.countFileType == PlyType::UChar) {
        count = *input_.Data();
    } else {
        unsigned char raw[8];
        std::memcpy(raw, input_.Data(), static_cast<std::size_t>(countSize));
        if (reverseBytes_) ReversePlyBytes(raw, countSize);
        // A count of a real type never converts to an integer: such lists are empty.
        count = PlyValueAsInt(raw, p.countFileType, 0);
    }
    input_.Advance(static_cast<std::size_t>(countSize));
    const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    const std::uint64_t itemSize = static_cast<std::uint64_t>(PlyTypeSize(p.fileType));
    const std::uint64_t bytes = n * itemSize;

    // A list longer than the data left is refused before anything is
    // allocated for it.
    if (bytes > input_.Available()) {
        // BytesLeft is consulted only when the buffer cannot already hold the list; a negative
        // value means the size is unknown and lets the list through.
        const std::int64_t left = input_.BytesLeft();
        if (left >= 0 && bytes > static_cast<std::uint64_t>(left)) return PlyReadBroken;
    }
    if (!p.requested) return input_.Skip(bytes) ? PlyReadOk : PlyReadBroken;

    const std::size_t memorySize = static_cast<std::size_t>(PlyTypeSize(p.memoryType));
    const bool plainCopy = p.fileType == p.memoryType && (!reverseBytes_ || itemSize == 1);
    if (p.allocateItems) {
        StoreCount(p, count, record);
        // The data arrive before the array is made, so the array never
        // exceeds what the file holds even when its size is unknown.
        if (!input_.Fill(bytes)) return PlyReadBroken;
        // At least one item is allocated, so an empty list still gets an array and a null result
        // means only allocation failure. Items that are never written, as in a real-to-integer
        // list, stay zero.
        void* items = std::calloc(n > 0 ? n : 1, memorySize);
        if (!items) return PlyReadBroken;
        ConvertPlyValues(input_.Data(), p.fileType, reverseBytes_, static_cast<unsigned char*>(items),
                         p.memoryType, n);
        std::memcpy(record + p.offset, &items, sizeof items);
        input_.Advance(bytes);
        return PlyReadOk;
    }
    // A fixed-room list keeps at most capacity items and records the kept count. For capacity 3
    // and 5 ints, 3 is stored, 12 bytes are copied and the other 8 are skipped.
    const std::uint64_t kept = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(p.capacity));
    StoreCount(p, n > kept ? static_cast<std::int32_t>(kept) : count, record);
    if (!input_.Fill(kept * itemSize)) return PlyReadBroken;
    if (plainCopy)
        std::memcpy(record + p.offset, input_.Data(), kept * itemSize);
    else
        ConvertPlyValues(input_.Data(), p.fileType, reverseBytes_, record + p.offset, p.memoryType, kept);
    input_.Advance(kept * itemSize);
    return kept == n || input_.Skip(bytes - kept * itemSize) ? PlyReadOk : PlyReadBroken;
}
