// Times the PLY reader the way the mesh merger uses it: every vertex (x, y,
// z and, when the file has them, red, green, blue) and every face (a uchar
// count and int indices in the record), one ReadInstance at a time.
//
//   ply_reader_bench FILE.ply [RUNS]
//
// Prints the best of RUNS (default 3) runs, so that the page cache is warm.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "formats/ply/ply_file.h"

namespace {

struct Vertex {
    float x, y, z;
    unsigned char rgb[4];
};

struct Face {
    unsigned char count;
    std::int32_t indices[255];
};

struct Totals {
    std::int64_t vertices = 0, faces = 0;
    std::int64_t checksum = 0;  //!< keeps the reads from being optimised away
};

bool ReadOnce(const char* path, Totals& t)
{
    PlyFile ply;
    if (ply.Open(path) != 0) return false;
    // Colour is read when the file has it; its bytes stay 0 otherwise.
    ply.RequestProperty("vertex", "red", PlyType::UChar, PlyType::UChar, 12);
    ply.RequestProperty("vertex", "green", PlyType::UChar, PlyType::UChar, 13);
    ply.RequestProperty("vertex", "blue", PlyType::UChar, PlyType::UChar, 14);
    if (ply.RequestProperty("vertex", "x", PlyType::Float, PlyType::Float, 0) != 0 ||
        ply.RequestProperty("vertex", "y", PlyType::Float, PlyType::Float, 4) != 0 ||
        ply.RequestProperty("vertex", "z", PlyType::Float, PlyType::Float, 8) != 0 ||
        ply.RequestProperty("face", "vertex_indices", PlyType::Int, PlyType::Int, 4, true, false, PlyType::UChar,
                            PlyType::UChar, 0, 255) != 0)
        return false;
    for (std::int32_t e = 0; e < ply.ElementCount(); ++e) {
        const bool vertex = std::strcmp(ply.ElementName(e), "vertex") == 0;
        const bool face = std::strcmp(ply.ElementName(e), "face") == 0;
        ply.SelectElement(e);
        Vertex v{};
        Face f{};
        const std::int32_t n = ply.ElementInstances(e);
        for (std::int32_t i = 0; i < n; ++i) {
            if (ply.ReadInstance(face ? static_cast<void*>(&f) : &v) != PlyReadOk) return false;
            if (vertex) {
                std::uint32_t bits;
                std::memcpy(&bits, &v.z, sizeof bits);
                t.checksum += bits + v.rgb[0];
                ++t.vertices;
            } else if (face) {
                t.checksum += f.indices[0];
                ++t.faces;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ply_reader_bench FILE.ply [RUNS]\n");
        return 1;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const double megabytes = static_cast<double>(std::filesystem::file_size(argv[1])) / 1e6;
    double best = 1e30;
    Totals t;
    for (int r = 0; r < runs; ++r) {
        t = Totals{};
        const auto start = std::chrono::steady_clock::now();
        if (!ReadOnce(argv[1], t)) {
            std::fprintf(stderr, "ply_reader_bench: cannot read %s\n", argv[1]);
            return 1;
        }
        const std::chrono::duration<double> s = std::chrono::steady_clock::now() - start;
        if (s.count() < best) best = s.count();
    }
    std::printf("%s: %.1f MB, %lld vertices, %lld faces in %.3f s: %.0f MB/s, %.1f M vertices/s, %.1f M faces/s"
                " (checksum %lld)\n",
                argv[1], megabytes, static_cast<long long>(t.vertices), static_cast<long long>(t.faces), best,
                megabytes / best, static_cast<double>(t.vertices) / best / 1e6,
                static_cast<double>(t.faces) / best / 1e6, static_cast<long long>(t.checksum));
    return 0;
}
