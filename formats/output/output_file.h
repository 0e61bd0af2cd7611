// The output of a conversion: written under a temporary name next to the
// final one and renamed only when complete, so that a conversion that fails
// leaves nothing behind. POSIX calls; every write is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Discard(); }

    // Creates the temporary file for `path`; false when it cannot be created.
    bool Create(const std::string& path);
    // Appends n bytes; false when the write fails (disk full ...).
    bool Write(const void* data, std::size_t n);
    // Overwrites n bytes already written at `offset`.
    bool WriteAt(std::int64_t offset, const void* data, std::size_t n);
    // Closes the file and gives it its final name; false on failure, in
    // which case the temporary is removed.
    bool Commit();
    // Closes and removes the temporary, if any.
    void Discard();

    const std::string& TemporaryName() const { return temporary_; }

private:
    int fd_ = -1;
    std::string final_, temporary_;
};
