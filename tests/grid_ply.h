// A grid of vertices as a binary little-endian PLY of two triangles per
// cell: the height fields the tests place on the map and turn upright.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tileset_reader.h"

namespace grid {

// `v` holds ny rows of nx vertices; coordinates as double, or as float
// with `asFloat`.
inline std::string GridPly(const std::vector<tiles::Vec3>& v, int nx, int ny, bool asFloat)
{
    const char* type = asFloat ? "float" : "double";
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(v.size()) + "\nproperty " + type +
                      " x\nproperty " + type + " y\nproperty " + type + " z\nelement face " +
                      std::to_string(2 * (nx - 1) * (ny - 1)) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const tiles::Vec3& p : v)
        for (const double c : p) {
            const float f = static_cast<float>(c);
            ply.append(asFloat ? reinterpret_cast<const char*>(&f) : reinterpret_cast<const char*>(&c), asFloat ? 4 : 8);
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const std::int32_t a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
            for (const std::array<std::int32_t, 3> f : {std::array<std::int32_t, 3>{a, b, d}, {a, d, c}}) {
                ply.push_back(3);
                ply.append(reinterpret_cast<const char*>(f.data()), 12);
            }
        }
    return ply;
}

}  // namespace grid
