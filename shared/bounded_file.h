// Reading a file named by outside input (a URI in a tileset, say): only a
// regular file, only below a given folder, and only up to a size limit, so a
// name can neither reach files elsewhere nor make the reader wait on a FIFO or
// read a device without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The real path of an existing file or folder (symlinks resolved); empty
// when it cannot be resolved.
std::string RealPath(const std::string& path);

// The real path of an existing folder (symlinks resolved); empty when it
// cannot be resolved.
std::string RealFolder(const std::string& path);

// Reads `path` whole into `bytes` when it is a regular file of at most
// `limit` bytes (a side file named on a command line, say). False, with `why`
// saying which rule it broke ("is not a regular file" ...), otherwise; never
// blocks on a FIFO or reads past `limit`.
bool ReadRegularFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why);

// Reads `path` whole into `bytes` when it is a regular file of at most `limit`
// bytes whose real path lies inside `folder` (a real path from RealFolder).
// False, with `why` saying which rule it broke, otherwise; never blocks on a
// FIFO or reads past `limit`.
bool ReadFileWithin(const std::string& folder, const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                    std::string& why);
