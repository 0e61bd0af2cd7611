// libFuzzer hands each input over in memory, while the readers take a file
// name: a harness writes the bytes to a file of its own first. /dev/shm keeps
// the round trip in memory; the process id keeps parallel runs apart.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A file name for this process's input `name`, removed when the process ends.
class FuzzFile {
public:
    explicit FuzzFile(const char* name)
        : path_(std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_" +
                std::to_string(getpid()) + "_" + name)
    {
    }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    ~FuzzFile() { std::remove(path_.c_str()); }

    const char* Path() const { return path_.c_str(); }

    // Replaces the file's contents with the bytes. A failure here is the
    // harness's, not the reader's: it stops the run.
    void Write(const std::uint8_t* data, std::size_t size) const
    {
        FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
            std::perror(path_.c_str());
            std::abort();
        }
    }

private:
    std::string path_;
};
