#include "shared/block_storage.h"

#include "shared/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

off_t BlockOffset(BlockAddr addr)
{
    return static_cast<off_t>(addr.block) * CFG::DiskBlockSize;
}

bool ValidSlot(std::int32_t slot) { return slot >= 0 && slot < BlockStorage::MaxBlockFiles; }

}  // namespace

void BlockRef::Release(BlockStorage& storage)
{
    if (IsNull() || count < 0) return;
    storage.Free(Addr());
    *this = BlockRef{};
}

BlockStorage::BlockStorage()
{
    for (int s = 0; s < MaxBlockFiles; ++s) {
        free_[s][0] = BlockFileCapacity;
        fds_[s] = -1;
    }
}

bool BlockStorage::Open(int slot, const char* path)
{
    if (fds_[slot] >= 0) ::close(fds_[slot]);
    names_[slot] = path;
    int fd = ::open(path, O_RDWR);
    if (fd < 0) fd = ::open(path, O_RDWR | O_CREAT, 0600);
    fds_[slot] = fd;
    return fd >= 0;
}

bool BlockStorage::OpenForReading(int slot, const char* path)
{
    if (fds_[slot] >= 0) ::close(fds_[slot]);
    names_[slot] = path;
    fds_[slot] = ::open(path, O_RDONLY);
    return fds_[slot] >= 0;
}

bool BlockStorage::Close(int slot)
{
    if (fds_[slot] >= 0) ::close(fds_[slot]);
    fds_[slot] = -1;
    names_[slot].clear();
    return true;
}

BlockAddr BlockStorage::Alloc(std::int32_t blocks, int slot)
{
    if (!ValidSlot(slot) || blocks < 1) return {};
    auto& freeRuns = free_[slot];
    for (auto it = freeRuns.begin(); it != freeRuns.end(); ++it) {
        const std::int32_t first = it->first, length = it->second;
        if (length <= blocks) continue;
        allocated_[slot][first] = blocks;
        freeRuns.erase(it);
        freeRuns[first + blocks] = length - blocks;
        return {slot, first};
    }
    return {};
}

void BlockStorage::Free(BlockAddr addr)
{
    if (addr.IsNull() || !ValidSlot(addr.file)) return;
    allocated_[addr.file].erase(addr.block);
}

std::int32_t BlockStorage::AllocatedBlocks(BlockAddr addr) const
{
    if (addr.IsNull() || !ValidSlot(addr.file)) return 0;
    const auto& table = allocated_[addr.file];
    const auto it = table.find(addr.block);
    return it == table.end() ? 0 : it->second;
}

std::int64_t BlockStorage::WriteBlocks(BlockAddr addr, const void* data, std::int32_t blocks)
{
    if (addr.IsNull() || !ValidSlot(addr.file) || fds_[addr.file] < 0 || blocks < 0) return -1;
    const std::size_t bytes = static_cast<std::size_t>(blocks) * CFG::DiskBlockSize;
    if (!PWriteFull(fds_[addr.file], data, bytes, BlockOffset(addr))) return -1;
    return static_cast<std::int64_t>(bytes);
}

bool BlockStorage::WriteBytesAt(BlockAddr addr, std::int64_t offset, const void* data, std::size_t bytes)
{
    if (addr.IsNull() || !ValidSlot(addr.file) || fds_[addr.file] < 0 || offset < 0) return false;
    return PWriteFull(fds_[addr.file], data, bytes, BlockOffset(addr) + static_cast<off_t>(offset));
}

bool BlockStorage::ReadBytes(BlockAddr addr, void* data, std::size_t bytes)
{
    if (addr.IsNull() || !ValidSlot(addr.file) || fds_[addr.file] < 0) return false;
    return PReadFull(fds_[addr.file], data, bytes, BlockOffset(addr)) == bytes;
}

std::int64_t BlockStorage::WritePadded(BlockAddr addr, const void* data, std::size_t bytes)
{
    static const unsigned char zeros[CFG::DiskBlockSize] = {};
    if (addr.IsNull() || !ValidSlot(addr.file) || fds_[addr.file] < 0) return -1;
    const std::size_t total = static_cast<std::size_t>(BlocksFor(static_cast<std::int64_t>(bytes), 1)) * CFG::DiskBlockSize;
    const off_t offset = BlockOffset(addr);
    if (!PWriteFull(fds_[addr.file], data, bytes, offset)) return -1;
    if (!PWriteFull(fds_[addr.file], zeros, total - bytes, offset + static_cast<off_t>(bytes))) return -1;
    return static_cast<std::int64_t>(total);
}

namespace {

bool PutInt(std::FILE* f, std::int32_t v) { return std::fwrite(&v, 4, 1, f) == 1; }

bool PutTable(std::FILE* f, const std::map<std::int32_t, std::int32_t>& table)
{
    bool ok = PutInt(f, static_cast<std::int32_t>(table.size()));
    for (const auto& [first, length] : table) ok = ok && PutInt(f, first) && PutInt(f, length);
    return ok;
}

}  // namespace

bool BlockStorage::SaveMap(const char* path) const
{
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* last = slash > backslash ? slash : backslash;
    const std::size_t dirLength = last ? static_cast<std::size_t>(last - path + 1) : 0;

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = PutInt(f, MaxBlockFiles);
    for (int s = 0; s < MaxBlockFiles; ++s) {
        const std::string& name = names_[s];
        if (name.empty()) {
            ok = ok && PutInt(f, 0);
            continue;
        }
        // A name shorter than the map's directory part is stored whole.
        const std::size_t skip = name.size() > dirLength ? dirLength : 0;
        ok = ok && PutInt(f, static_cast<std::int32_t>(name.size() - skip));
        ok = ok && std::fwrite(name.c_str() + skip, name.size() - skip + 1, 1, f) == 1;
        ok = ok && PutTable(f, allocated_[s]) && PutTable(f, free_[s]);
    }
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
