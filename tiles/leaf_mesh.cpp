#include "tiles/leaf_mesh.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

bool BuildLeafMesh(OctreeSource& source, const VertexNormals& normals, std::int32_t leaf, TileMesh& mesh, std::string& why)
{
    const IndexedOctree& o = source.Octree();
    mesh.Clear();
    std::vector<IndexedTriangle> triangles;
    if (!source.LoadTriangles(leaf, triangles)) {
        why = "the triangles of leaf " + std::to_string(leaf) + " cannot be read";
        return false;
    }
    std::unordered_map<std::int32_t, std::uint32_t> local;
    std::vector<std::int32_t> owners;  // per local vertex
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (const std::int32_t x : triangles[t].v) {
            const auto [it, added] = local.try_emplace(x, static_cast<std::uint32_t>(mesh.numbers.size()));
            if (added) {
                const std::int32_t w = source.OwnerOf(x);
                if (w < 0) {
                    why = "triangle " + std::to_string(t) + " of leaf " + std::to_string(leaf) + " names no stored vertex";
                    return false;
                }
                mesh.numbers.push_back(x);
                owners.push_back(w);
            }
            mesh.indices.push_back(it->second);
        }
    const std::size_t n = mesh.numbers.size();
    mesh.positions.resize(n);
    mesh.normals.resize(n);
    mesh.colours.resize(4 * n);
    mesh.confidences.resize(n);

    // One owning leaf at a time: the leaf itself, then the ones it borrows from.
    std::vector<std::int32_t> sources = owners;
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    std::vector<SourceVertex> vertices;
    std::vector<Point3> units;
    for (const std::int32_t w : sources) {
        if (!source.LoadVertices(w, vertices) || !normals.LeafNormals(w, units)) {
            why = "the vertices of leaf " + std::to_string(w) + " cannot be read";
            return false;
        }
        for (std::size_t v = 0; v < n; ++v) {
            if (owners[v] != w) continue;
            const std::size_t j = static_cast<std::size_t>(mesh.numbers[v] - o.nodes[w].rangeBegin);
            mesh.positions[v] = vertices[j].position;
            mesh.normals[v] = units[j];
            std::copy(vertices[j].colour, vertices[j].colour + 4, mesh.colours.begin() + 4 * v);
            mesh.confidences[v] = vertices[j].confidence;
        }
    }
    return true;
}
