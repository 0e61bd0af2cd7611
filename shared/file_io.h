// Whole transfers over POSIX file descriptors: the calls may move fewer bytes
// than asked or be interrupted, so each loops until done or the file ends.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads until `bytes` arrived or the file ended; returns the bytes read.
std::size_t ReadFull(int fd, void* data, std::size_t bytes);
// True when exactly `bytes` could be read.
inline bool ReadExactly(int fd, void* data, std::size_t bytes) { return ReadFull(fd, data, bytes) == bytes; }
// Reads at `offset` until `bytes` arrived or the file ended; returns the bytes read.
std::size_t PReadFull(int fd, void* data, std::size_t bytes, off_t offset);
// Writes every byte; false on a failed or stalled write.
bool WriteFull(int fd, const void* data, std::size_t bytes);
// Writes every byte at `offset`; false on a failed or stalled write.
bool PWriteFull(int fd, const void* data, std::size_t bytes, off_t offset);
