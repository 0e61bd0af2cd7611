// plygen: writes a deterministic PLY grid mesh of an exact face count, for
// benchmarks and tests of the PLY reader.
//
//   plygen [--ascii] [--big-endian] [--color] [--width W | --terrain] FACES out.ply
//
// The mesh is a height field on a grid W cells wide (default 2048): each
// cell gives two triangles, the last cell one when FACES is odd. Heights
// are rough, a sawtooth of 0 .. 0.1 over cells of 0.01. --terrain makes a
// smooth landscape instead: a grid 1.25 times as wide as it is deep over
// 1250 x 1000 units whatever the count, heights of a few crossed waves
// within 0 .. 25 (the waves of meshgen's terrain, on even spacing). It is
// written as it is made, so a mesh of any size takes a few MiB of memory. Vertices carry float x, y,
// z and, with --color, uchar red, green, blue; faces are lists of a uchar
// count and int indices. Binary output is little-endian unless --big-endian.
#include <algorithm>
#include <bit>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Writer {
    std::FILE* f;
    std::vector<char> buffer;
    bool reverse = false;

    void Flush()
    {
        if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size()) {
            std::perror("plygen: write");
            std::exit(1);
        }
        buffer.clear();
    }
    void Bytes(const void* p, std::size_t n)
    {
        const char* c = static_cast<const char*>(p);
        buffer.insert(buffer.end(), c, c + n);
        if (buffer.size() > (1 << 22)) Flush();
    }
    template <typename T>
    void Binary(T v)
    {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        if (reverse)
            for (std::size_t i = 0; i < sizeof v / 2; ++i) std::swap(b[i], b[sizeof v - 1 - i]);
        Bytes(b, sizeof v);
    }
    template <typename T>
    void Text(T v, char after)
    {
        char s[64];
        char* end = std::to_chars(s, s + sizeof s - 1, v).ptr;
        *end++ = after;
        Bytes(s, static_cast<std::size_t>(end - s));
    }
};

int Usage()
{
    std::fprintf(stderr, "usage: plygen [--ascii] [--big-endian] [--color] [--width W | --terrain] FACES out.ply\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool ascii = false, big = false, color = false, terrain = false;
    std::int64_t gridWidth = 2048;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            gridWidth = std::strtoll(argv[++i], nullptr, 10);
            if (gridWidth < 1 || gridWidth > 1000000) return Usage();
        } else if (std::strcmp(argv[i], "--terrain") == 0) {
            terrain = true;
        } else if (std::strcmp(argv[i], "--ascii") == 0)
            ascii = true;
        else if (std::strcmp(argv[i], "--big-endian") == 0)
            big = true;
        else if (std::strcmp(argv[i], "--color") == 0)
            color = true;
        else
            return Usage();
    }
    if (argc - i != 2) return Usage();
    const std::int64_t faces = std::strtoll(argv[i], nullptr, 10);
    if (faces < 0 || faces > 2000000000) return Usage();

    const std::int64_t cells = (faces + 1) / 2;
    if (terrain) gridWidth = std::max<std::int64_t>(1, std::llround(std::sqrt(static_cast<double>(cells) * 1.25)));
    const std::int64_t rows = (cells + gridWidth - 1) / gridWidth;
    const std::int64_t columns = rows > 1 ? gridWidth : cells;
    const std::int64_t vertices = cells == 0 ? 0 : (columns + 1) * (rows + 1);

    Writer w{std::fopen(argv[i + 1], "wb"), {}};
    if (!w.f) {
        std::perror(argv[i + 1]);
        return 1;
    }
    w.reverse = big == (std::endian::native == std::endian::little);
    std::string header = "ply\nformat ";
    header += ascii ? "ascii" : big ? "binary_big_endian" : "binary_little_endian";
    header += " 1.0\ncomment plygen grid\nelement vertex " + std::to_string(vertices) +
              "\nproperty float x\nproperty float y\nproperty float z\n";
    if (color) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    header += "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    w.Bytes(header.data(), header.size());

    for (std::int64_t r = 0; r <= rows && vertices > 0; ++r) {
        for (std::int64_t c = 0; c <= columns; ++c) {
            float x = static_cast<float>(c) * 0.01f, y = static_cast<float>(r) * 0.01f;
            float z = static_cast<float>((c * 7 + r * 13) % 101) * 0.001f;
            if (terrain) {
                const double u = 1250.0 * static_cast<double>(c) / static_cast<double>(columns);
                const double v = 1000.0 * static_cast<double>(r) / static_cast<double>(std::max<std::int64_t>(rows, 1));
                x = static_cast<float>(u);
                y = static_cast<float>(v);
                z = static_cast<float>(12.5 + 6.0 * std::sin(u * 0.011) * std::cos(v * 0.013) + 4.0 * std::sin((u + v) * 0.047) +
                                       2.0 * std::cos(u * 0.19 - v * 0.23) + 0.5 * std::sin(u * 1.7) * std::sin(v * 1.3));
            }
            const unsigned char rgb[3] = {static_cast<unsigned char>(c), static_cast<unsigned char>(r),
                                          static_cast<unsigned char>(c + r)};
            if (ascii) {
                w.Text(x, ' ');
                w.Text(y, ' ');
                w.Text(z, color ? ' ' : '\n');
                if (color) {
                    w.Text(int{rgb[0]}, ' ');
                    w.Text(int{rgb[1]}, ' ');
                    w.Text(int{rgb[2]}, '\n');
                }
            } else {
                w.Binary(x);
                w.Binary(y);
                w.Binary(z);
                if (color) w.Bytes(rgb, 3);
            }
        }
    }
    for (std::int64_t f = 0; f < faces; ++f) {
        const std::int64_t cell = f / 2, r = cell / columns, c = cell % columns;
        const std::int32_t v00 = static_cast<std::int32_t>(r * (columns + 1) + c);
        const std::int32_t v01 = v00 + 1, v10 = static_cast<std::int32_t>(v00 + columns + 1), v11 = v10 + 1;
        const std::int32_t tri[2][3] = {{v00, v01, v11}, {v00, v11, v10}};
        const std::int32_t* t = tri[f % 2];
        if (ascii) {
            w.Text(3, ' ');
            w.Text(t[0], ' ');
            w.Text(t[1], ' ');
            w.Text(t[2], '\n');
        } else {
            w.Binary(std::uint8_t{3});
            for (int k = 0; k < 3; ++k) w.Binary(t[k]);
        }
    }
    w.Flush();
    if (std::fclose(w.f) != 0) {
        std::perror(argv[i + 1]);
        return 1;
    }
    return 0;
}
