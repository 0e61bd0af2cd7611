// A file read front to back in large blocks through one buffer, with POSIX
// read(). Any run of bytes can be looked at in one piece: the buffer grows
// only as far as the data that has actually arrived, never to a size the
// caller merely asks for. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PlyInput {
public:
    static constexpr std::size_t BlockBytes = 1 << 20;

    PlyInput() = default;
    PlyInput(const PlyInput&) = delete;
    PlyInput& operator=(const PlyInput&) = delete;
    ~PlyInput() { Close(); }

    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Makes at least n bytes available at Data(); false when the file ends
    // (or cannot be read) first, with whatever did arrive still available.
    bool Fill(std::size_t n) { return end_ - pos_ >= n || FillSlow(n); }
    const unsigned char* Data() const { return buffer_.data() + pos_; }
    std::size_t Available() const { return end_ - pos_; }
    void Advance(std::size_t n) { pos_ += n; }
    // Passes over n bytes; false when the file ends first.
    bool Skip(std::uint64_t n);
    // Goes to byte `offset` of the file without reading what lies before
    // it; false when the file cannot seek (not a regular file).
    bool Seek(std::int64_t offset);

    // Reads one line up to and including its '\n' (or up to the end of the
    // file) into `line`; false when no byte is left. With `keep` false the
    // line is consumed without being stored.
    bool ReadLine(std::string& line, bool keep = true);

    // Bytes between the read position and the end of the file; -1 when the
    // file's size is unknown (not a regular file).
    std::int64_t BytesLeft() const;

private:
    bool FillSlow(std::size_t n);

    int fd_ = -1;
    bool ended_ = false;              //!< read() has reported the end or an error
    std::int64_t size_ = -1;          //!< file size when it is a regular file
    std::int64_t bufferOffset_ = 0;   //!< file offset of buffer_[0]
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0, end_ = 0;   //!< unread bytes are buffer_[pos_, end_)
};
