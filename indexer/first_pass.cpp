/*
 * Gives every leaf of a raw octree a block of vertex numbers, then, leaf by leaf, reads its raw
 * triangles, numbers their distinct positions, chooses the triangles the leaf keeps and writes its
 * vertex and triangle runs to the output storage. IndexLeaves calls AssignRanges first, then moves
 * each leaf's range up by however much earlier leaves widened theirs. Within a leaf, own positions
 * (inside its cell) and foreign ones are numbered in separate lists through two PositionMaps, and
 * each corner records its list by the sign of its index. The owners of the foreign positions
 * become the leaf's neededNodes, which the second pass loads.
 */
#include "indexer/first_pass.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "indexer/exact_maps.h"
#include "shared/raw_triangle.h"

namespace {

// Ranges and numbers are computed in 64 bits so that passing the 32-bit limit is caught here,
// before they are stored in 32-bit fields; exactly INT32_MAX still passes.
bool TooManyNumbers(std::int64_t value, const char* what)
{
    if (value <= INT32_MAX) return false;
    std::printf("Error: %s would be %lld, beyond %i\n", what, static_cast<long long>(value), INT32_MAX);
    return true;
}

// What the builder promises of a leaf's triangles: every vertex lies in the
// octree's box (a NaN lies nowhere) and every triangle touches the leaf's
// cell. A vertex outside the box has no owner and no number, and a triangle
// away from its leaf is owned by no leaf or listed by the wrong one. Returns
// null when the promise holds, otherwise what breaks it.
const char* BrokenPromise(const std::vector<RawTriangle>& triangles, const Box3& box, const Box3& cell)
{
    for (const RawTriangle& t : triangles) {
        bool touches = false;
        for (const RawVertex& v : t.v) {
            if (!box.Contains(v.position)) return "a vertex outside the octree's box";
            // One corner inside the cell is enough for the triangle to touch it; the other corners
            // may lie in neighbouring cells.
            touches = touches || cell.Contains(v.position);
        }
        if (!touches) return "a triangle outside its cell";
    }
    return nullptr;
}

// Prints about once per hundredth of the nodes; with 100 nodes or fewer nothing is printed, which
// also keeps n / 100 from being zero in the modulo.
void Progress(std::int32_t i, std::int32_t n)
{
    if (n > 100 && i % (n / 100) == 0) std::fprintf(stderr, "%4.0f %% \r", i * 100.0 / n);
}

}  // namespace

bool AssignRanges(const RawOctree& raw, IndexedOctree& octree, std::int64_t& maxRange)
{
    const std::size_t n = raw.nodes.size();
    octree.links = raw.nodes;
    octree.nodes.assign(n, IndexedNode{});
    octree.box = raw.box;
    // Filled in by IndexLeaves; stays 0 for interior nodes and for leaves without a triangle run.
    octree.ownVertices.assign(n, 0);
    std::int64_t next = 0;
    std::int32_t leaves = 0, empty = 0;
    for (std::size_t i = 0; i < n; ++i) {
        IndexedNode& node = octree.nodes[i];
        if (!raw.nodes[i].isLeaf) continue;
        // Leaves with 10 and 0 triangles get [0, 4106) and [8202, 12298), and maxRange ends at
        // 16394; interior nodes keep a default IndexedNode's range.
        const std::int64_t begin = next, end = begin + raw.contents[i].count + RangeSlack;
        next = end + RangeSlack;
        if (TooManyNumbers(next, "the vertex number range")) return false;
        node.rangeBegin = static_cast<std::int32_t>(begin);
        node.rangeEnd = static_cast<std::int32_t>(end);
        ++leaves;
        if (raw.contents[i].count == 0) ++empty;
    }
    maxRange = next;
    std::printf("Assigned ranges to the %i (%i empty) leaves; Max Range = %i\n", leaves, empty, static_cast<std::int32_t>(next));
    std::printf("First Pass, Reading a raw octree of %i nodes with %i triangles\n", static_cast<std::int32_t>(n),
                raw.contents[0].count);
    return true;
}

bool IndexLeaves(BlockStorage& input, const RawOctree& raw, BlockStorage& output, IndexedOctree& octree,
                 const char* rawName)
{
    // Starts at the end of AssignRanges' layout and grows with each widening, so the 32-bit limit
    // can be checked again.
    std::int64_t maxRange = 0;
    if (!AssignRanges(raw, octree, maxRange)) return false;
    const std::int32_t n = static_cast<std::int32_t>(raw.nodes.size());
    // Only the order of the codes matters below: it picks one deciding vertex per triangle.
    const VertexCoder coder(octree.box);

    // Per-leaf buffers, reused from leaf to leaf.
    std::vector<RawTriangle> triangles;
    std::vector<std::int32_t> corners;  // own index, or -1 - foreign index, per triangle vertex
    std::vector<IndexedVertex> vertices, foreign;
    std::vector<std::uint32_t> ownCodes, foreignCodes;  // VertexCoder code of each, made once per vertex
    std::vector<IndexedTriangle> kept;
    std::vector<std::int32_t> owners;
    PositionMap ownMap, foreignMap;

    std::int64_t shift = 0;  // how far widened leaves have moved the ranges after them
    std::int64_t ownTotal = 0, foreignTotal = 0;

    for (std::int32_t i = 0; i < n; ++i) {
        Progress(i, n);
        if (!octree.IsLeaf(i)) continue;
        IndexedNode& node = octree.nodes[i];
        // Every leaf, empty or not, moves by the widening of the leaves before it, so the gaps
        // between ranges are kept.
        node.rangeBegin = static_cast<std::int32_t>(node.rangeBegin + shift);
        node.rangeEnd = static_cast<std::int32_t>(node.rangeEnd + shift);
        const NodeContent& content = raw.contents[i];
        if (content.ref.count <= 0) continue;

        const std::int32_t t = content.count;
        triangles.resize(static_cast<std::size_t>(t));
        if (!input.ReadRecords(content.ref.Addr(), triangles, content.ref.count, 0)) {
            std::printf("Error: raw octree %s is corrupt (the run of leaf %i cannot be read)\n", rawName, i);
            return false;
        }

        const Box3 cell = octree.NodeBox(i);
        if (const char* why = BrokenPromise(triangles, octree.box, cell)) {
            std::printf("Error: raw octree %s is corrupt (leaf %i holds %s)\n", rawName, i, why);
            return false;
        }
        vertices.clear();
        foreign.clear();
        ownCodes.clear();
        foreignCodes.clear();
        corners.resize(3 * static_cast<std::size_t>(t));
        // The foreign map is sized for a quarter of the triangles; both maps grow on demand, since
        // FindOrInsert doubles a table before it would pass half full.
        ownMap.Reset(static_cast<std::size_t>(t));
        foreignMap.Reset(static_cast<std::size_t>(t) / 4);
        for (std::int32_t j = 0; j < t; ++j) {
            for (int k = 0; k < 3; ++k) {
                const RawVertex& v = triangles[j].v[k];
                // The box grows over every corner, own or foreign, so it can reach past the cell.
                node.box.Extend(v.position);
                std::int32_t& corner = corners[3 * static_cast<std::size_t>(j) + k];
                // Neighbouring triangles of a mesh share vertices: a position
                // equal to one of the previous triangle's has that corner's
                // number, which the maps would give again.
                if (j > 0) {
                    const RawTriangle& previous = triangles[j - 1];
                    const Point3& p = v.position;
                    int m = 0;
                    while (m < 3 && !(previous.v[m].position.x == p.x && previous.v[m].position.y == p.y &&
                                      previous.v[m].position.z == p.z))
                        ++m;
                    // For triangles (A, B, C) then (C, B, D), the second one's C and B take the
                    // first one's numbers without a lookup; only D goes to a map.
                    if (m < 3) {
                        corner = corners[3 * static_cast<std::size_t>(j - 1) + m];
                        continue;
                    }
                }
                if (cell.Contains(v.position)) {
                    const std::int32_t size = static_cast<std::int32_t>(vertices.size());
                    corner = ownMap.FindOrInsert(v.position, size);
                    // FindOrInsert returns the candidate size only for a new position, so the map,
                    // vertices and ownCodes stay in step and own number k is vertices[k].
                    if (corner == size) {
                        vertices.push_back(MakeIndexedVertex(v));
                        ownCodes.push_back(coder.Code(v.position));
                    }
                } else {
                    const std::int32_t size = static_cast<std::int32_t>(foreign.size());
                    const std::int32_t index = foreignMap.FindOrInsert(v.position, size);
                    if (index == size) {
                        foreign.push_back(MakeIndexedVertex(v));
                        foreignCodes.push_back(coder.Code(v.position));
                    }
                    // Foreign index 0 is stored as -1 and index 1 as -2: the sign tells the lists
                    // apart and -1 - corner gives the index back.
                    corner = -1 - index;
                }
            }
        }
        const std::int64_t c = static_cast<std::int64_t>(vertices.size()), d = static_cast<std::int64_t>(foreign.size());
        ownTotal += c;
        octree.ownVertices[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(c);
        foreignTotal += d;

        // A leaf with more own vertices than the room to the next range (a
        // triangle soup) widens its range and moves every later one up.
        if (c > static_cast<std::int64_t>(t) + 2 * RangeSlack) {
            // A leaf of 10 triangles widens only when it has more than 10 + 8192 own vertices.
            // Then widen = c - t, and the new end begin + c + 4096 is the old end plus widen, so
            // the next range, moved by the same amount, keeps its gap of 4096.
            const std::int64_t widen = c - t;
            shift += widen;
            maxRange += widen;
            if (TooManyNumbers(maxRange, "the vertex number range")) return false;
            node.rangeEnd = static_cast<std::int32_t>(node.rangeBegin + c + RangeSlack);
            std::printf("Widened the range of leaf %i to %i vertices; Max Range = %i\n", i, static_cast<std::int32_t>(c),
                        static_cast<std::int32_t>(maxRange));
        }
        // Own vertices take rangeBegin to rangeBegin + c - 1 and foreign ones follow, so the last
        // number is rangeBegin + c + d - 1.
        if (TooManyNumbers(node.rangeBegin + c + d - 1, "a vertex number")) return false;

        owners.clear();
        // The leaves OwnerLeaf gives for the foreign positions, sorted and without repeats, are
        // the ones the second pass loads for this leaf.
        for (const IndexedVertex& v : foreign) owners.push_back(OwnerLeaf(octree, v.position));
        std::sort(owners.begin(), owners.end());
        owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
        node.neededNodes = owners;

        kept.clear();
        const std::int32_t begin = node.rangeBegin, foreignBegin = static_cast<std::int32_t>(begin + c);
        // Equal positions have equal codes, so each vertex's code stands for
        // every corner that shares it.
        auto codeOf = [&](std::int32_t corner) {
            return corner >= 0 ? ownCodes[static_cast<std::size_t>(corner)] : foreignCodes[static_cast<std::size_t>(-1 - corner)];
        };
        for (std::int32_t j = 0; j < t; ++j) {
            const std::int32_t* corner = &corners[3 * static_cast<std::size_t>(j)];
            // The corner with the smallest code decides, the earlier corner winning a tie; of the
            // leaves holding a crossing triangle, only the one owning that corner keeps it.
            std::uint32_t best = codeOf(corner[0]);
            int chosen = 0;
            for (int k = 1; k < 3; ++k) {
                const std::uint32_t code = codeOf(corner[k]);
                if (code < best) best = code, chosen = k;
            }
            if (corner[chosen] < 0) continue;  // another leaf owns the deciding vertex
            IndexedTriangle it;
            // Own index k becomes begin + k and foreign index m becomes foreignBegin + m; the
            // second pass replaces these foreign numbers with their owners'.
            for (int k = 0; k < 3; ++k) it.v[k] = corner[k] >= 0 ? begin + corner[k] : foreignBegin + (-1 - corner[k]);
            kept.push_back(it);
        }

        node.localVertices = static_cast<std::int32_t>(c + d);
        // The triangle run is requested only when some triangle is kept.
        if (!EnsureRun(node.vertices, c + d, IndexedVertexSize, 0, output)) {
            std::printf("Error: vertex file %s is full\n", output.Name(0).c_str());
            return false;
        }
        const std::int64_t f = static_cast<std::int64_t>(kept.size());
        if (f > 0 && !EnsureRun(node.triangles, f, sizeof(IndexedTriangle), 1, output)) {
            std::printf("Error: triangle file %s is full\n", output.Name(1).c_str());
            return false;
        }
        // Own records come first and foreign ones after, in numbering order; the second pass finds
        // the own ones as the leading run inside the cell.
        vertices.insert(vertices.end(), foreign.begin(), foreign.end());
        if (!vertices.empty() && output.WriteRecords(node.vertices.Addr(), vertices, node.vertices.count, 0) < 0) {
            std::printf("Error: cannot write vertex file %s\n", output.Name(0).c_str());
            return false;
        }
        if (node.triangles.count > 0 && output.WriteRecords(node.triangles.Addr(), kept, node.triangles.count, 0) < 0) {
            std::printf("Error: cannot write triangle file %s\n", output.Name(1).c_str());
            return false;
        }
    }
    // The foreign vertices of all leaves together must also fit in 32 bits for the message below.
    if (TooManyNumbers(foreignTotal, "the number of vertices still to be unified")) return false;
    std::printf("Vertex Number %i (%i still to be unified) \n", static_cast<std::int32_t>(ownTotal),
                static_cast<std::int32_t>(foreignTotal));
    return true;
}
