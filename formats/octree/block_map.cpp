/*
 * Parses a block map file that is read whole into memory, with a Cursor whose reads fail rather
 * than run past the bytes left. ReadBlockMap reads the slot count, then each slot's name length; a
 * named slot follows it with its zero-terminated name and its allocated and free run tables, while
 * an unused slot (length 0) stores nothing more. Integers are copied in the host's byte order. The
 * first failure sets `why` and ends the read, and so do trailing bytes.
 */
#include "formats/octree/block_map.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

struct Cursor {
    const std::vector<char>& bytes;
    std::size_t at = 0;

    std::size_t Left() const { return bytes.size() - at; }
    bool Int(std::int32_t& v)
    {
        if (Left() < 4) return false;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return true;
    }
    bool Runs(std::vector<BlockRun>& runs)
    {
        std::int32_t n = 0;
        // Each run takes 8 bytes. The product is formed in 64 bits, and it is checked against the
        // bytes left before resize, so the allocation stays within the file's length.
        if (!Int(n) || n < 0 || static_cast<std::uint64_t>(n) * 8 > Left()) return false;
        runs.resize(static_cast<std::size_t>(n));
        if (n == 0) return true;  // an empty table has no storage to copy into
        std::memcpy(runs.data(), bytes.data() + at, runs.size() * 8);
        at += runs.size() * 8;
        return true;
    }
};

}  // namespace

bool ReadBlockMap(const char* path, BlockMap& map, std::string& why)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        why = "it cannot be opened";
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Cursor c{bytes};
    std::int32_t slots = 0;
    // Each slot takes at least its 4-byte name length, so a count needing more than the bytes left
    // is refused before assign allocates.
    if (!c.Int(slots) || slots < 0 || static_cast<std::uint64_t>(slots) * 4 > c.Left()) {
        why = "its slot count is missing or wrong";
        return false;
    }
    map.slots.assign(static_cast<std::size_t>(slots), BlockMapSlot{});
    for (BlockMapSlot& s : map.slots) {
        std::int32_t length = 0;
        if (!c.Int(length) || length < 0 || (length > 0 && static_cast<std::uint64_t>(length) + 1 > c.Left())) {
            why = "a slot's name length is missing or wrong";
            return false;
        }
        if (length == 0) continue;
        s.name.assign(bytes.data() + c.at, static_cast<std::size_t>(length));
        if (bytes[c.at + static_cast<std::size_t>(length)] != 0 || s.name.find('\0') != std::string::npos) {
            why = "a slot's name is not one zero-terminated string";
            return false;
        }
        c.at += static_cast<std::size_t>(length) + 1;
        if (!c.Runs(s.allocated) || !c.Runs(s.free)) {
            why = "a slot's run table is cut short";
            return false;
        }
    }
    if (c.Left() != 0) {
        why = "bytes follow its last slot";
        return false;
    }
    return true;
}
