#include "formats/ply/value_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>

ValueWriter::ValueWriter(PlyFormat format)
{
    ascii_ = format == PlyFormat::Ascii;
    const bool littleMachine = std::endian::native == std::endian::little;
    reverse_ = !ascii_ && (format == PlyFormat::BinaryLittleEndian) != littleMachine;
    buffer_.resize(1 << 21);
}

void ValueWriter::Grow(std::size_t n) { buffer_.resize(std::max(buffer_.size() * 2, used_ + n)); }

void ValueWriter::Append(const unsigned char* bytes, std::size_t n)
{
    if (n == 0) return;  // an empty vector's data() may be null
    std::memcpy(Room(n), bytes, n);
    used_ += n;
}

void ValueWriter::EndRecord()
{
    if (!ascii_) return;
    // Every ascii value is followed by a blank; the last one becomes the line end.
    if (used_ > 0 && buffer_[used_ - 1] == ' ')
        buffer_[used_ - 1] = '\n';
    else
        *Room(1) = '\n', ++used_;
}

void ValueWriter::AsciiInteger(std::int64_t v)
{
    char* p = reinterpret_cast<char*>(Room(24));
    char* end = std::to_chars(p, p + 23, v).ptr;
    *end++ = ' ';
    used_ += static_cast<std::size_t>(end - p);
}

void ValueWriter::AsciiReal(PlyType type, double v)
{
    // The shortest text that reads back to the same value.
    char* p = reinterpret_cast<char*>(Room(40));
    char* end = type == PlyType::Float ? std::to_chars(p, p + 39, static_cast<float>(v)).ptr
                                       : std::to_chars(p, p + 39, v).ptr;
    *end++ = ' ';
    used_ += static_cast<std::size_t>(end - p);
}
