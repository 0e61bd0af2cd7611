// plygen: writes a deterministic PLY grid mesh of an exact face count, for
// benchmarks and tests of the PLY reader.
//
//   plygen [--ascii] [--big-endian] [--color] FACES out.ply
//
// The mesh is a height field on a grid 2048 cells wide: each cell gives two
// triangles, the last cell one when FACES is odd. Vertices carry float x, y,
// z and, with --color, uchar red, green, blue; faces are lists of a uchar
// count and int indices. Binary output is little-endian unless --big-endian.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t GridWidth = 2048;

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
    std::fprintf(stderr, "usage: plygen [--ascii] [--big-endian] [--color] FACES out.ply\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool ascii = false, big = false, color = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--ascii") == 0)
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
    const std::int64_t rows = (cells + GridWidth - 1) / GridWidth;
    const std::int64_t columns = rows > 1 ? GridWidth : cells;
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
            const float x = static_cast<float>(c) * 0.01f, y = static_cast<float>(r) * 0.01f;
            const float z = static_cast<float>((c * 7 + r * 13) % 101) * 0.001f;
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
