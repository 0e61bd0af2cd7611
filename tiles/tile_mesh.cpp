#include "tiles/tile_mesh.h"

#include <unordered_map>

void TileMesh::Clear()
{
    numbers.clear();
    positions.clear();
    normals.clear();
    colours.clear();
    confidences.clear();
    indices.clear();
}

void TileMesh::CopyVertex(const TileMesh& from, std::size_t v)
{
    numbers.push_back(from.numbers[v]);
    positions.push_back(from.positions[v]);
    normals.push_back(from.normals[v]);
    colours.insert(colours.end(), from.colours.begin() + 4 * v, from.colours.begin() + 4 * v + 4);
    confidences.push_back(from.confidences[v]);
}

TileMesh JoinMeshes(const std::vector<const TileMesh*>& meshes)
{
    TileMesh out;
    std::unordered_map<std::int32_t, std::uint32_t> index;
    std::vector<std::uint32_t> remap;
    for (const TileMesh* m : meshes) {
        remap.resize(m->Vertices());
        for (std::size_t v = 0; v < m->Vertices(); ++v) {
            const auto [it, added] = index.try_emplace(m->numbers[v], static_cast<std::uint32_t>(out.Vertices()));
            if (added) out.CopyVertex(*m, v);
            remap[v] = it->second;
        }
        for (const std::uint32_t i : m->indices) out.indices.push_back(remap[i]);
    }
    return out;
}

void KeepUsedVertices(TileMesh& mesh, const std::vector<std::uint32_t>& indices)
{
    constexpr std::uint32_t None = UINT32_MAX;
    std::vector<std::uint32_t> remap(mesh.Vertices(), None);
    TileMesh out;
    out.indices.reserve(indices.size());
    for (const std::uint32_t i : indices) {
        if (remap[i] == None) {
            remap[i] = static_cast<std::uint32_t>(out.Vertices());
            out.CopyVertex(mesh, i);
        }
        out.indices.push_back(remap[i]);
    }
    mesh = std::move(out);
}

Box3 MeshBox(const TileMesh& mesh)
{
    Box3 box;
    for (const Point3& p : mesh.positions) box.Extend(p);
    return box;
}
