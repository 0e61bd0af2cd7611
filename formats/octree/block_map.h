// Reading a block map file: per slot the block file's name (relative to the
// map's directory) and its tables of allocated and free runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BlockRun {
    std::int32_t first;   //!< first block
    std::int32_t length;  //!< blocks
};

struct BlockMapSlot {
    std::string name;                 //!< empty for an unused slot
    std::vector<BlockRun> allocated;  //!< as stored: ascending by first block
    std::vector<BlockRun> free;
};

struct BlockMap {
    std::vector<BlockMapSlot> slots;  //!< 8 in every map the indexer writes
};

// Reads the whole map. False, with `why`, when the file cannot be opened, ends
// early, holds a negative length or count, or has bytes after its last slot.
// Never allocates more than the file's length justifies.
bool ReadBlockMap(const char* path, BlockMap& map, std::string& why);
