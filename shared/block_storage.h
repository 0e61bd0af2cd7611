// Runs of 8192-byte blocks in up to eight block files, addressed by slot and
// first block with 64-bit offsets. Runs are handed out one after the other
// from block 0 and never handed out twice. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shared/config.h"

struct BlockAddr {
    std::int32_t file = -1;   //!< slot 0..7, or -1
    std::int32_t block = -1;  //!< first block of the run, or -1

    bool IsNull() const { return file == -1 || block == -1; }
};
static_assert(sizeof(BlockAddr) == 8);

class BlockStorage;

// A run's address with the record count its owner keeps with it.
struct BlockRef {
    std::int32_t file = -1;
    std::int32_t block = -1;
    std::int32_t count = 0;

    bool IsNull() const { return file == -1 || block == -1; }
    BlockAddr Addr() const { return {file, block}; }
    void SetAddr(BlockAddr a) { file = a.file; block = a.block; }
    // Forgets the run in the storage and becomes the null reference.
    void Release(BlockStorage& storage);
};
static_assert(sizeof(BlockRef) == 12);

// Blocks needed for n records of s bytes; 0 records still take one block.
inline std::int64_t BlocksFor(std::int64_t n, std::int64_t s)
{
    return (n * s - 1) / CFG::DiskBlockSize + 1;
}

class BlockStorage {
public:
    static constexpr int MaxBlockFiles = 8;
    static constexpr std::int32_t BlockFileCapacity = 1 << 25;  // blocks per file (256 GiB)

    BlockStorage();
    BlockStorage(const BlockStorage&) = delete;
    BlockStorage& operator=(const BlockStorage&) = delete;

    // Binds the slot to the file, creating it (mode 0600) when missing and
    // never truncating it. False when it can be neither opened nor created.
    bool Open(int slot, const char* path);
    // Binds the slot to an existing file for reading only; never creates one.
    // False when it cannot be opened.
    bool OpenForReading(int slot, const char* path);
    // Closes the slot's file and forgets its name; the tables stay.
    bool Close(int slot);

    // Hands out a run of `blocks` blocks (at least 1) in the slot: the first
    // free run strictly longer than the request. A null address when none is.
    BlockAddr Alloc(std::int32_t blocks, int slot);
    // Forgets the run's allocation; its blocks are never handed out again.
    void Free(BlockAddr addr);
    // Length recorded for the run; 0 for a null or unknown address.
    std::int32_t AllocatedBlocks(BlockAddr addr) const;

    // Writes `blocks` whole blocks at the run's start. Returns the bytes
    // written, or -1 when the write failed or came short.
    std::int64_t WriteBlocks(BlockAddr addr, const void* data, std::int32_t blocks);

    // Reads the first records of a run of `count` records into v[first...],
    // as many as lie below v.size(); v keeps its size. False on a short read.
    template <typename T>
    bool ReadRecords(BlockAddr addr, std::vector<T>& v, std::int32_t count, std::size_t first)
    {
        const std::int64_t whole = BlocksFor(count, sizeof(T)) * CFG::DiskBlockSize / sizeof(T);
        if (first >= v.size()) return true;
        std::int64_t n = static_cast<std::int64_t>(v.size() - first);
        if (n > whole) n = whole;
        return ReadBytes(addr, v.data() + first, static_cast<std::size_t>(n) * sizeof(T));
    }

    // Writes `count` records from v[first...] at the run's start, the tail of
    // the last block as zeros. Returns the bytes written (whole blocks) or -1.
    template <typename T>
    std::int64_t WriteRecords(BlockAddr addr, const std::vector<T>& v, std::int32_t count, std::size_t first)
    {
        if (count < 0 || first + static_cast<std::size_t>(count) > v.size()) return -1;
        return WritePadded(addr, v.data() + first, static_cast<std::size_t>(count) * sizeof(T));
    }

    // Writes the block map file; block file names are stored relative to the
    // map's directory. False when the map cannot be created or written.
    bool SaveMap(const char* path) const;

    const std::string& Name(int slot) const { return names_[slot]; }

    // Writes `bytes` bytes at `offset` bytes into the run, nothing else (no
    // padding). False when the write failed or came short.
    bool WriteBytesAt(BlockAddr addr, std::int64_t offset, const void* data, std::size_t bytes);

    // Byte access used by the record transfers.
    bool ReadBytes(BlockAddr addr, void* data, std::size_t bytes);
    std::int64_t WritePadded(BlockAddr addr, const void* data, std::size_t bytes);

private:
    std::map<std::int32_t, std::int32_t> allocated_[MaxBlockFiles];
    std::map<std::int32_t, std::int32_t> free_[MaxBlockFiles];
    int fds_[MaxBlockFiles];
    std::string names_[MaxBlockFiles];
};
