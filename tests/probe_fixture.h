// Fixtures for octprobe's tests: the whole pipeline run on a generated
// mesh, and a reader of the binary PLY files that `export` writes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shared/box3.h"
#include "test_util.h"

namespace probe {

inline testutil::RunResult Octprobe(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(OCTPROBE_PATH) + " " + args);
}

// A PLY file as export writes it: float x y z, then optional uchar red green
// blue and float confidence per vertex; faces as lists of three ints.
struct Ply {
    bool colour = false, confidence = false;
    std::vector<Point3> positions;
    std::vector<std::array<unsigned char, 3>> colours;
    std::vector<float> confidences;
    std::vector<std::array<std::int32_t, 3>> faces;
};

inline bool ReadPly(const std::string& path, Ply& ply)
{
    const std::vector<unsigned char> bytes = testutil::ReadFile(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t end = text.find("end_header\n");
    if (text.rfind("ply\nformat binary_little_endian 1.0\n", 0) != 0 || end == std::string::npos) return false;
    long long vertices = -1, faces = -1;
    const std::string header = text.substr(0, end);
    std::sscanf(header.c_str() + header.find("element vertex "), "element vertex %lld", &vertices);
    std::sscanf(header.c_str() + header.find("element face "), "element face %lld", &faces);
    ply.colour = header.find("property uchar red\nproperty uchar green\nproperty uchar blue\n") != std::string::npos;
    ply.confidence = header.find("property float confidence\n") != std::string::npos;
    if (header.find("property list uchar int vertex_indices\n") == std::string::npos || vertices < 0 || faces < 0) return false;
    const std::size_t vertexSize = 12 + (ply.colour ? 3 : 0) + (ply.confidence ? 4 : 0);
    std::size_t at = end + 11;
    if (bytes.size() != at + vertexSize * vertices + 13 * faces) return false;
    for (long long i = 0; i < vertices; ++i, at += vertexSize) {
        Point3 p;
        std::memcpy(&p, &bytes[at], 12);
        ply.positions.push_back(p);
        if (ply.colour) ply.colours.push_back({bytes[at + 12], bytes[at + 13], bytes[at + 14]});
        float c = 0;
        if (ply.confidence) std::memcpy(&c, &bytes[at + 12 + (ply.colour ? 3 : 0)], 4);
        if (ply.confidence) ply.confidences.push_back(c);
    }
    for (long long i = 0; i < faces; ++i, at += 13) {
        if (bytes[at] != 3) return false;
        std::array<std::int32_t, 3> f;
        std::memcpy(f.data(), &bytes[at + 1], 12);
        for (const std::int32_t v : f)
            if (v < 0 || v >= vertices) return false;
        ply.faces.push_back(f);
    }
    return true;
}

}  // namespace probe
