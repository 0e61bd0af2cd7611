#include "tiles/tile_mesh.h"

#include <algorithm>
#include <cmath>

#include "tiles/number_map.h"

MeshJoin JoinIndices(const std::vector<const TileMesh*>& meshes)
{
    std::size_t vertices = 0, indices = 0;
    for (const TileMesh* m : meshes) {
        vertices += m->Vertices();
        indices += m->indices.size();
    }
    MeshJoin out;
    out.from.reserve(vertices);
    out.positions.reserve(vertices);
    out.indices.reserve(indices);
    NumberMap index;
    index.Reset(vertices);
    std::vector<std::uint32_t> remap;
    for (std::uint32_t k = 0; k < meshes.size(); ++k) {
        const TileMesh& m = *meshes[k];
        remap.resize(m.Vertices());
        for (std::uint32_t v = 0; v < m.Vertices(); ++v) {
            bool added = false;
            remap[v] = index.Insert(m.numbers[v], static_cast<std::uint32_t>(out.from.size()), added);
            if (added) {
                out.from.push_back({k, v});
                out.positions.push_back(m.positions[v]);
            }
        }
        for (const std::uint32_t i : m.indices) out.indices.push_back(remap[i]);
    }
    return out;
}

TileMesh TakeUsedVertices(const std::vector<const TileMesh*>& meshes, const MeshJoin& join,
                          const std::vector<std::uint32_t>& indices)
{
    // Numbered first and copied second, so the mesh holds exactly what it
    // keeps: stand-ins wait on the walk's path, and spare room adds up there.
    constexpr std::uint32_t None = UINT32_MAX;
    std::vector<std::uint32_t> remap(join.from.size(), None);
    std::vector<std::uint32_t> used;
    TileMesh out;
    out.indices.reserve(indices.size());
    for (const std::uint32_t i : indices) {
        if (remap[i] == None) {
            remap[i] = static_cast<std::uint32_t>(used.size());
            used.push_back(i);
        }
        out.indices.push_back(remap[i]);
    }
    out.Reserve(used.size());
    for (const std::uint32_t i : used) out.CopyVertex(*meshes[join.from[i].mesh], join.from[i].vertex);
    return out;
}

TileMesh JoinedMesh(const std::vector<const TileMesh*>& meshes, const MeshJoin& join)
{
    TileMesh out;
    out.Reserve(join.from.size());
    for (const MeshJoin::From& f : join.from) out.CopyVertex(*meshes[f.mesh], f.vertex);
    out.indices = join.indices;
    return out;
}

double EdgeLengths(const TileMesh& mesh)
{
    double sum = 0;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const Point3& a = mesh.positions[mesh.indices[t + k]];
            const Point3& b = mesh.positions[mesh.indices[t + (k + 1) % 3]];
            const double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            sum += std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
    return sum;
}

Box3 MeshBox(const TileMesh& mesh)
{
    Box3 box;
    for (const Point3& p : mesh.positions) box.Extend(p);
    return box;
}
