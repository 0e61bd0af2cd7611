// Loading one leaf's records, only after making sure that they lie inside
// their block file, so that a corrupt count never becomes a huge allocation
// or a read past the end.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "shared/block_storage.h"

// Bytes of the file; -1 when it cannot be examined.
inline std::int64_t FileBytes(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// True when the `count` records of `size` bytes that start at `block` lie
// inside a file of `fileBytes` bytes.
inline bool RecordsInFile(std::int32_t block, std::int32_t count, std::int64_t size, std::int64_t fileBytes)
{
    if (count == 0) return true;
    if (block < 0 || count < 0) return false;
    return static_cast<std::int64_t>(block) * CFG::DiskBlockSize + count * size <= fileBytes;
}

// Reads `count` records at `block` of the storage's slot into v (resized to
// count). The caller has checked them with RecordsInFile. False on a failed read.
template <typename T>
bool LoadRecords(BlockStorage& storage, int slot, std::int32_t block, std::int32_t count, std::vector<T>& v)
{
    v.resize(static_cast<std::size_t>(count));
    if (count == 0) return true;
    return storage.ReadRecords(BlockAddr{slot, block}, v, count, 0);
}
