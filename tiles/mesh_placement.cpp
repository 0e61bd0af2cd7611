#include "tiles/mesh_placement.h"

#include <cmath>
#include <vector>

bool PlaceMesh(TileMesh& mesh, const MeshPlacement& place, const GeoPlacer& placer, std::string& why)
{
    const std::size_t n = mesh.Vertices();
    std::vector<double> xyz(3 * n);
    for (std::size_t v = 0; v < n; ++v) {
        const Point3& p = mesh.positions[v];
        const TileVector s = ApplyMatrix(place.toSource, {p.x, p.y, p.z}, 1);
        for (int k = 0; k < 3; ++k) xyz[3 * v + k] = s[k];
    }
    if (!placer.Place(xyz.data(), n, why)) return false;
    const double* j = place.frame.normals;
    for (std::size_t v = 0; v < n; ++v) {
        mesh.positions[v] = {static_cast<float>(xyz[3 * v]), static_cast<float>(xyz[3 * v + 1]), static_cast<float>(xyz[3 * v + 2])};
        // A normal turns with the up axis and then with the map's local
        // shape at the frame's origin: across a site it changes by far less
        // than a normal's stored precision.
        Point3& m = mesh.normals[v];
        const TileVector d = ApplyMatrix(place.toSource, {m.x, m.y, m.z}, 0);
        double f[3];
        for (int r = 0; r < 3; ++r) f[r] = j[3 * r] * d[0] + j[3 * r + 1] * d[1] + j[3 * r + 2] * d[2];
        const double length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        if (length > 0) m = {static_cast<float>(f[0] / length), static_cast<float>(f[1] / length), static_cast<float>(f[2] / length)};
    }
    return true;
}
