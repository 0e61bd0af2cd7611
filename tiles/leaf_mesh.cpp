/*
 * Builds one leaf's full-resolution tile mesh in two passes. The first pass reads the leaf's
 * triangles and gives each distinct vertex number a local index, in order of first use, noting
 * which leaf owns that number. The second pass copies each vertex's position, normal, colour and
 * confidence from its owner's records. Both caches start a new step first, and every owner's
 * arrays are fetched before any is read.
 */
#include "tiles/leaf_mesh.h"

#include <algorithm>
#include <vector>

#include "tiles/number_map.h"

bool BuildLeafMesh(OctreeSource& source, VertexNormals& normals, std::int32_t leaf, TileMesh& mesh, std::string& why)
{
    const IndexedOctree& o = source.Octree();
    mesh.Clear();
    std::vector<IndexedTriangle> triangles;
    if (!source.LoadTriangles(leaf, triangles)) {
        why = "the triangles of leaf " + std::to_string(leaf) + " cannot be read";
        return false;
    }
    NumberMap local;
    // Three corners per triangle bound the distinct numbers, and Insert needs that room: 1000
    // triangles reserve 3000 keys, which makes a table of 8192 slots.
    local.Reset(3 * triangles.size());
    mesh.indices.reserve(3 * triangles.size());
    std::vector<std::int32_t> owners;  // per local vertex
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (const std::int32_t x : triangles[t].v) {
            bool added = false;
            // A negative number never reaches the map, whose empty slots are keyed -1; its index 0
            // is never used because the check below fails it.
            const std::uint32_t i = x < 0 ? 0 : local.Insert(x, static_cast<std::uint32_t>(mesh.numbers.size()), added);
            // The owner is looked up only for a number seen for the first time, so each distinct
            // vertex costs one lookup. A repeat gets 0, which passes the check.
            const std::int32_t w = added ? source.OwnerOf(x) : 0;
            if (x < 0 || w < 0) {
                why = "triangle " + std::to_string(t) + " of leaf " + std::to_string(leaf) + " names no stored vertex";
                return false;
            }
            // numbers and owners grow together, so local index v names numbers[v] and owners[v].
            if (added) {
                mesh.numbers.push_back(x);
                owners.push_back(w);
            }
            mesh.indices.push_back(i);
        }
    const std::size_t n = mesh.numbers.size();
    mesh.positions.resize(n);
    mesh.normals.resize(n);
    mesh.colours.resize(4 * n);
    mesh.confidences.resize(n);

    // One owning leaf at a time: the leaf itself, then the ones it borrows from.
    std::vector<std::int32_t> sources = owners;
    // Sorting and removing duplicates gives each owner once, in order, so lower_bound can find an
    // owner's slot below.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    source.NextStep();
    normals.NextStep();
    std::vector<const std::vector<SourceVertex>*> vertices(sources.size());
    std::vector<const std::vector<Point3>*> units(sources.size());
    // Every owner's arrays are fetched before any copy starts, and the pointers are kept. Null
    // from either cache means that leaf's records cannot be read.
    for (std::size_t k = 0; k < sources.size(); ++k) {
        vertices[k] = source.Vertices(sources[k]);
        units[k] = normals.LeafNormals(sources[k]);
        if (!vertices[k] || !units[k]) {
            why = "the vertices of leaf " + std::to_string(sources[k]) + " cannot be read";
            return false;
        }
    }
    for (std::size_t v = 0; v < n; ++v) {
        // The owner is always present in sources, since sources was built from owners.
        const std::size_t k = static_cast<std::size_t>(std::lower_bound(sources.begin(), sources.end(), owners[v]) - sources.begin());
        // The record's place in the owner's array is the vertex number minus the owner node's
        // rangeBegin: number 1050 in a leaf whose range begins at 1000 is record 50.
        const std::size_t j = static_cast<std::size_t>(mesh.numbers[v] - o.nodes[owners[v]].rangeBegin);
        const SourceVertex& s = (*vertices[k])[j];
        mesh.positions[v] = s.position;
        mesh.normals[v] = (*units[k])[j];
        // Four colour components per vertex, stored at 4 * v.
        std::copy(s.colour, s.colour + 4, mesh.colours.begin() + 4 * v);
        mesh.confidences[v] = s.confidence;
    }
    return true;
}
