#include "indexer/second_pass.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "indexer/exact_maps.h"
#include "shared/leaf_cache.h"

namespace {

// Prints why the pass stops; always false.
bool Failed(const char* what, const BlockStorage& output, int slot)
{
    std::printf("Error: %s %s file %s\n", what, slot == 0 ? "vertex" : "triangle", output.Name(slot).c_str());
    return false;
}

// An owner's vertex record as the file holds it. Made without zeroing: the
// read that follows overwrites it, and leaves can hold a million records.
struct FileRecord {
    IndexedVertex v;
    FileRecord() {}
};
static_assert(sizeof(FileRecord) == IndexedVertexSize);

std::int32_t PositionOf(const std::vector<std::int32_t>& list, std::int32_t leaf)
{
    return static_cast<std::int32_t>(std::find(list.begin(), list.end(), leaf) - list.begin());
}

}  // namespace

bool RecordSharer(IndexedVertex& vertex, IndexedNode& owner, std::int32_t user)
{
    std::int32_t q = PositionOf(owner.neededNodes, user);
    if (q == static_cast<std::int32_t>(owner.neededNodes.size())) owner.neededNodes.push_back(user);
    if (q >= EmptySharerSlot) return false;
    for (std::uint8_t& slot : vertex.sharers) {
        if (slot != EmptySharerSlot) continue;
        slot = static_cast<std::uint8_t>(q);
        return true;
    }
    return false;
}

bool UnifySharedVertices(BlockStorage& output, IndexedOctree& octree, const char* rawName, const OwnerCacheSize& cacheSize)
{
    std::printf("Second Pass, Indexing Shared vertexes\n");
    const std::int32_t n = static_cast<std::int32_t>(octree.nodes.size());

    // Owners' own vertex records, kept from leaf to leaf: a leaf's owners are
    // mostly the owners of the leaves before it. Sharers are noted in the
    // cached records and a record goes back to the file when its leaf leaves
    // the cache, whole: the file then holds what writing each change at once
    // would have left in it.
    LeafCache<FileRecord> owners(cacheSize.leaves, cacheSize.records);
    const auto writeBack = [&](LeafCache<FileRecord>::Entry& e) {
        if (!e.dirty) return true;
        e.dirty = false;
        return output.WriteBytesAt(octree.nodes[e.leaf].vertices.Addr(), 0, e.data.data(), e.data.size() * IndexedVertexSize) ||
               Failed("cannot write", output, 0);
    };

    // Per-leaf buffers, reused from leaf to leaf.
    std::vector<IndexedVertex> vertices;
    std::vector<IndexedTriangle> triangles, kept;
    std::vector<std::int32_t> owned;   // owner's number of each foreign vertex; -1 while unknown
    std::vector<std::int32_t> inCell;  // foreign vertices inside the neighbour's cell
    PositionMap foreignMap;
    TripleSet seen;

    for (std::int32_t c = 0; c < n; ++c) {
        IndexedNode& node = octree.nodes[c];
        if (node.vertices.count <= 0) continue;
        if (n > 100 && c % (n / 100) == 0) std::fprintf(stderr, "%4.0f %% \r", c * 100.0 / n);

        owners.NextStep();
        vertices.resize(static_cast<std::size_t>(node.vertices.count));
        if (!output.ReadRecords(node.vertices.Addr(), vertices, node.vertices.count, 0)) return Failed("cannot read", output, 0);
        // Its own records as the leaves before it left them: a changed copy
        // is newer than the file, and goes back with this leaf's own write.
        if (LeafCache<FileRecord>::Entry* mine = owners.Find(c); mine && mine->dirty) {
            for (std::size_t j = 0; j < std::min(mine->data.size(), vertices.size()); ++j) vertices[j] = mine->data[j].v;
            mine->dirty = false;
        }
        triangles.resize(static_cast<std::size_t>(node.triangles.count));
        if (node.triangles.count > 0 && !output.ReadRecords(node.triangles.Addr(), triangles, node.triangles.count, 0))
            return Failed("cannot read", output, 1);

        // Own vertices come first: the run up to the first position outside the cell.
        const Box3 cell = octree.NodeBox(c);
        std::size_t own = 0;
        while (own < vertices.size() && cell.Contains(vertices[own].position)) ++own;
        const std::size_t foreignCount = vertices.size() - own;
        foreignMap.Reset(foreignCount);
        owned.assign(foreignCount, -1);
        for (std::size_t k = 0; k < foreignCount; ++k)
            foreignMap.FindOrInsert(vertices[own + k].position, static_cast<std::int32_t>(k));

        std::printf("Node %i Loading %3i Needed Nodes:", c, static_cast<std::int32_t>(node.neededNodes.size()));
        for (std::size_t q = 0; q < node.neededNodes.size(); ++q) {
            const std::int32_t w = node.neededNodes[q];
            std::printf("%i ", w);
            // No leaf to load: a vertex outside the octree, or an owner
            // without vertices (its users' vertices stay unknown: refused below).
            if (w < 0 || octree.nodes[w].vertices.IsNull()) continue;
            IndexedNode& owner = octree.nodes[w];
            const Box3 ownerCell = octree.NodeBox(w);
            inCell.clear();
            // The owner's vertices that can equal one of ours lie in the box of
            // those of ours inside its cell (equal floats compare equal), a
            // thin slab along the shared face: most are ruled out without a
            // lookup.
            Box3 wanted;
            for (std::size_t k = 0; k < foreignCount; ++k) {
                const Point3& p = vertices[own + k].position;
                if (!ownerCell.Contains(p)) continue;
                inCell.push_back(static_cast<std::int32_t>(k));
                wanted.Extend(p);
            }
            if (inCell.empty()) continue;  // nothing of this neighbour is looked up

            // Only the owner's own vertices (the front of its run) can be
            // looked up or changed: its foreign ones are neither read nor written.
            LeafCache<FileRecord>::Entry* cached = owners.Find(w);
            if (!cached) {
                cached = owners.Add(w, writeBack);
                if (!cached) return false;
                std::int32_t ownerOwn = octree.ownVertices[static_cast<std::size_t>(w)];
                if (ownerOwn > owner.vertices.count) ownerOwn = owner.vertices.count;
                cached->data.resize(static_cast<std::size_t>(ownerOwn));
                if (!output.ReadRecords(owner.vertices.Addr(), cached->data, owner.vertices.count, 0)) {
                    cached->leaf = -1;
                    return Failed("cannot read", output, 0);
                }
                // Only the run inside its cell can gain a sharer, and only
                // that run is written back.
                std::size_t inside = 0;
                while (inside < cached->data.size() && ownerCell.Contains(cached->data[inside].v.position)) ++inside;
                cached->data.resize(inside);
            }
            std::vector<FileRecord>& neighbour = cached->data;
            for (std::size_t j = 0; j < neighbour.size(); ++j) {
                const Point3& p = neighbour[j].v.position;
                if (!(wanted.min.x <= p.x && p.x <= wanted.max.x && wanted.min.y <= p.y && p.y <= wanted.max.y &&
                      wanted.min.z <= p.z && p.z <= wanted.max.z))
                    continue;
                const std::int32_t k = foreignMap.Find(p, -1);
                if (k >= 0 && owned[k] == -1) owned[k] = owner.rangeBegin + static_cast<std::int32_t>(j);
            }
            for (const std::int32_t k : inCell) {
                if (owned[k] < 0) continue;  // the owner does not have it: refused below
                const std::int32_t j = owned[k] - owner.rangeBegin;
                if (RecordSharer(neighbour[static_cast<std::size_t>(j)].v, owner, c)) cached->dirty = true;
            }
        }
        std::printf("\r");
        // The builder stores a triangle in every leaf that holds one of its
        // vertices, so an owner always holds the position. When it does not,
        // the raw octree was damaged: a triangle would get a number that
        // names no vertex, and the owner would not list this leaf as a user.
        if (std::find(owned.begin(), owned.end(), -1) != owned.end()) {
            std::printf("Error: raw octree %s is corrupt (leaf %i uses a vertex that its owner does not hold)\n", rawName, c);
            return false;
        }

        // Own numbers stay; foreign ones become their owners'.
        const std::int64_t begin = node.rangeBegin;
        for (IndexedTriangle& t : triangles) {
            for (std::int32_t& x : t.v) {
                const std::int64_t j = x - begin;
                if (j >= 0 && j < static_cast<std::int64_t>(own)) continue;
                x = j >= static_cast<std::int64_t>(own) && j < static_cast<std::int64_t>(vertices.size())
                        ? owned[static_cast<std::size_t>(j) - own]
                        : -1;
            }
        }
        if (!EnsureRun(node.vertices, static_cast<std::int64_t>(own), IndexedVertexSize, 0, output))
            return Failed("no room left in the", output, 0);

        kept.clear();
        seen.Reset(triangles.size());
        std::int32_t duplicates = 0;
        for (const IndexedTriangle& t : triangles) {
            std::int32_t s[3] = {t.v[0], t.v[1], t.v[2]};
            std::sort(s, s + 3);
            if (s[0] == s[1] || s[1] == s[2]) continue;
            if (!seen.Insert(s[0], s[1], s[2])) {
                ++duplicates;
                continue;
            }
            kept.push_back(t);
        }
        const std::int32_t valid = static_cast<std::int32_t>(kept.size());
        if (duplicates > 0)
            std::printf("Node %i has %i valid %i duplicates and %i invalid \n", c, valid, duplicates,
                        node.triangles.count - duplicates - valid);
        if (!EnsureRun(node.triangles, valid, sizeof(IndexedTriangle), 1, output))
            return Failed("no room left in the", output, 1);
        if (node.vertices.count > 0 && output.WriteRecords(node.vertices.Addr(), vertices, node.vertices.count, 0) < 0)
            return Failed("cannot write", output, 0);
        if (node.triangles.count > 0 && output.WriteRecords(node.triangles.Addr(), kept, node.triangles.count, 0) < 0)
            return Failed("cannot write", output, 1);
        // The file now holds this leaf's records as it read them. A copy
        // changed since (only a damaged octree names a leaf as an owner of
        // its own foreign vertices) is dropped unwritten, as it always was.
        if (LeafCache<FileRecord>::Entry* mine = owners.Find(c); mine && mine->dirty) {
            mine->leaf = -1;
            mine->dirty = false;
        }
    }
    for (auto& e : owners.Entries())
        if (e->leaf >= 0 && !writeBack(*e)) return false;
    return true;
}
