/*
 * Checks an indexed octree file against its vertex and triangle block files and its block map,
 * reporting every inconsistency to Findings instead of stopping at the first. CheckAs reads the
 * octree, runs CheckNodes over the node records and CheckRuns over the runs and the map, then
 * splits the leaves into consecutive ranges that are checked on separate threads. CheckNodes marks
 * in Context's vertexOk and triangleOk the leaves whose runs lie inside their files, and only
 * those runs are read later. Each thread reopens the block files and runs a LeafChecker with
 * findings of its own, and these are merged in range order.
 */
#include "formats/octree/indexed_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "formats/octree/block_map.h"
#include "formats/octree/cell_codes.h"
#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "formats/octree/leaf_runs.h"
#include "formats/octree/record_layouts.h"

namespace {

// Exact equality on every coordinate, with no tolerance: a node's box must equal the union of its
// children's boxes.
bool SameBox(const Box3& a, const Box3& b)
{
    return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z && a.max.x == b.max.x &&
           a.max.y == b.max.y && a.max.z == b.max.z;
}

// True only for a box with positive extent on all three axes; a box that is flat on any axis, or
// has min above max, is not solid.
bool Solid(const Box3& b) { return b.min.x < b.max.x && b.min.y < b.max.y && b.min.z < b.max.z; }

// Closed containment, as a bounding box holds the points it was grown over.
bool InBox(const Point3& p, const Box3& b)
{
    return b.min.x <= p.x && p.x <= b.max.x && b.min.y <= p.y && p.y <= b.max.y && b.min.z <= p.z && p.z <= b.max.z;
}

// False when any corner coordinate is NaN or infinite. CheckAs stops on such an octree box, since
// the VertexCoder grid of every LeafChecker is built from it.
bool Finite(const Box3& b)
{
    return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
           std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

bool Lists(const std::vector<std::int32_t>& list, std::int32_t leaf)
{
    return std::find(list.begin(), list.end(), leaf) != list.end();
}

// State that the steps of one check share. CheckNodes fills vertexOk and triangleOk through
// CheckRef, and CheckLeaves then copies the whole context for each thread with that thread's own
// Findings. Both flag vectors have n entries, indexed by node.
struct Context {
    const IndexedOctree& octree;
    std::int32_t n;
    std::int32_t vertexSize;
    std::vector<bool> vertexOk, triangleOk;  // the leaf's counted records lie inside their file
    Findings& findings;

    // The range test comes first, so a value taken from a needed-node list, such as -1 or an index
    // past the last node, never reaches the octree's own IsLeaf.
    bool IsLeaf(std::int32_t w) const { return w >= 0 && w < n && octree.IsLeaf(w); }
};

// The tests run in order and only the first failure is reported for a run. ok is set only when all
// four pass, so no leaf's records are loaded from a run with a bad count, no run, the wrong slot
// or an end past its file.
void CheckRef(Context& cx, std::int32_t i, const BlockRef& ref, int slot, std::int64_t size, std::int64_t fileBytes,
              std::vector<bool>& ok)
{
    const char* what = slot == 0 ? "vertex" : "triangle";
    if (ref.count < 0) {
        cx.findings.Add(i, -1, "the %s count of leaf %d is %d", what, i, ref.count);
        return;
    }
    if (ref.count > 0 && ref.IsNull()) {
        cx.findings.Add(i, -1, "leaf %d counts %d %s records but has no %s run", i, ref.count, what, what);
        return;
    }
    // Slot 0 is the vertex file and slot 1 the triangle file, matching the slots CheckAs opens and
    // the names CheckRuns expects in the block map.
    if (!ref.IsNull() && ref.file != slot) {
        cx.findings.Add(i, -1, "the %s run of leaf %d lies in slot %d, not %d", what, i, ref.file, slot);
        return;
    }
    if (!RecordsInFile(ref.block, ref.count, size, fileBytes)) {
        cx.findings.Add(i, -1, "the %d %s records of leaf %d end past the end of the %s file", ref.count, what, i, what);
        return;
    }
    ok[static_cast<std::size_t>(i)] = true;
}

// Node records one by one: interior nodes, leaves' counts, ranges, lists.
void CheckNodes(Context& cx, std::int64_t vertexBytes, std::int64_t triangleBytes)
{
    const IndexedOctree& o = cx.octree;
    std::int64_t previousEnd = 0;
    std::int32_t previousLeaf = -1;
    std::vector<std::int32_t> sorted;
    for (std::int32_t i = 0; i < cx.n; ++i) {
        const IndexedNode& d = o.nodes[i];
        if (!o.IsLeaf(i)) {
            if (!d.vertices.IsNull() || d.vertices.count != 0 || !d.triangles.IsNull() || d.triangles.count != 0)
                cx.findings.Add(i, -1, "interior node %d has a run", i);
            if (d.rangeBegin != -1 || d.rangeEnd != -1 || d.localVertices != 0 || !d.neededNodes.empty())
                cx.findings.Add(i, -1, "interior node %d has a vertex range, local vertices or needed nodes", i);
            std::int64_t v = 0, t = 0;
            Box3 united;
            for (int k = 0; k < 8; ++k) {
                const IndexedNode& c = o.nodes[o.links[i].firstChild + k];
                v += c.subtreeVertices;
                t += c.subtreeTriangles;
                if (c.subtreeVertices <= 0 || !Solid(c.box)) continue;  // flat boxes add nothing
                // The first child that counts seeds the union, and the two Extend calls then grow
                // it by each child's corners; a node with no such child keeps a
                // default-constructed box.
                if (united.IsEmpty()) united = c.box;
                united.Extend(c.box.min);
                united.Extend(c.box.max);
            }
            if (v != d.subtreeVertices || t != d.subtreeTriangles)
                cx.findings.Add(i, -1, "node %d totals %d vertices and %d triangles, its children %lld and %lld", i,
                                d.subtreeVertices, d.subtreeTriangles, static_cast<long long>(v), static_cast<long long>(t));
            if (!SameBox(united, d.box)) cx.findings.Add(i, -1, "the box of node %d is not the union of its children's boxes", i);
            continue;
        }
        CheckRef(cx, i, d.vertices, 0, cx.vertexSize, vertexBytes, cx.vertexOk);
        CheckRef(cx, i, d.triangles, 1, sizeof(IndexedTriangle), triangleBytes, cx.triangleOk);
        // A leaf may store at most localVertices vertices, the count of distinct positions among
        // its triangles.
        if (d.vertices.count > d.localVertices)
            cx.findings.Add(i, -1, "leaf %d stores %d vertices but its triangles had only %d distinct positions", i,
                            d.vertices.count, d.localVertices);
        if (d.subtreeVertices != d.vertices.count || d.subtreeTriangles != d.triangles.count)
            cx.findings.Add(i, -1, "leaf %d totals %d vertices and %d triangles but stores %d and %d", i, d.subtreeVertices,
                            d.subtreeTriangles, d.vertices.count, d.triangles.count);
        // Numbers are unique because the leaves' ranges, in node order, are
        // disjoint and each holds its leaf's vertices.
        if (d.rangeBegin < previousEnd)
            cx.findings.Add(i, -1, "the vertex range of leaf %d begins at %d, inside the range of leaf %d (which ends at %lld)", i,
                            d.rangeBegin, previousLeaf, static_cast<long long>(previousEnd));
        // The range must be at least as long as the vertex count, with a negative count taken as
        // 0, and the sum is formed in 64 bits. A range [100, 104) cannot number 5 vertices.
        if (static_cast<std::int64_t>(d.rangeEnd) < static_cast<std::int64_t>(d.rangeBegin) + std::max(d.vertices.count, 0))
            cx.findings.Add(i, -1, "the vertex range [%d, %d) of leaf %d cannot number its %d vertices", d.rangeBegin,
                            d.rangeEnd, i, d.vertices.count);
        previousEnd = std::max<std::int64_t>(previousEnd, d.rangeEnd);
        previousLeaf = i;
        // A sorted copy puts repeated entries side by side, so neighbours reveal them. The stored
        // list keeps its order, because sharer slots index into it.
        sorted = d.neededNodes;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t k = 0; k < sorted.size(); ++k) {
            const std::int32_t w = sorted[k];
            if (k > 0 && sorted[k - 1] == w) cx.findings.Add(i, -1, "leaf %d lists leaf %d twice among its needed nodes", i, w);
            // -1 stands for a vertex outside every cell; its triangles show it.
            if (w != -1 && (!cx.IsLeaf(w) || w == i))
                cx.findings.Add(i, -1, "leaf %d lists node %d among its needed nodes, which is not another leaf", i, w);
        }
    }
    // A leaf needs the owners of its foreign vertices, and each owner then
    // lists it back as a user.
    for (std::int32_t i = 0; i < cx.n; ++i) {
        // A second pass is needed because a leaf may name a leaf that comes later in node order.
        // Entries that are not other leaves were reported above and are skipped here.
        if (!o.IsLeaf(i)) continue;
        for (const std::int32_t w : o.nodes[i].neededNodes)
            if (cx.IsLeaf(w) && w != i && !Lists(o.nodes[w].neededNodes, i))
                cx.findings.Add(i, -1, "leaf %d lists leaf %d among its needed nodes, but leaf %d does not list leaf %d", i, w, w, i);
    }
}

// Runs against each other and against the block map.
void CheckRuns(Context& cx, const OctreeFiles& files, const std::int64_t fileBytes[2])
{
    const IndexedOctree& o = cx.octree;
    const std::int64_t sizes[2] = {cx.vertexSize, sizeof(IndexedTriangle)};
    const char* what[2] = {"vertex", "triangle"};
    struct Run {
        std::int64_t begin, end;
        std::int32_t node;
    };
    std::vector<Run> runs;
    // For each kind, runs are ordered by first block and each is compared only with the one just
    // before it. A run spans the whole blocks its records take, as BlocksFor gives them.
    for (int s = 0; s < 2; ++s) {
        runs.clear();
        for (std::int32_t i = 0; i < cx.n; ++i) {
            const BlockRef& ref = s == 0 ? o.nodes[i].vertices : o.nodes[i].triangles;
            if (!o.IsLeaf(i) || ref.IsNull() || ref.count <= 0) continue;
            runs.push_back({ref.block, ref.block + BlocksFor(ref.count, sizes[s]), i});
        }
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
        for (std::size_t k = 1; k < runs.size(); ++k)
            if (runs[k].begin < runs[k - 1].end)
                cx.findings.Add(runs[k].node, -1, "the %s runs of leaves %d and %d overlap (blocks %lld and %lld)", what[s],
                                runs[k - 1].node, runs[k].node, static_cast<long long>(runs[k - 1].begin),
                                static_cast<long long>(runs[k].begin));
    }

    BlockMap map;
    std::string why;
    // A map that cannot be read, or that has the wrong number of slots, ends CheckRuns, because
    // the checks below index its slots directly.
    if (!ReadBlockMap(files.map.c_str(), map, why)) {
        cx.findings.Add(-1, -1, "the block map %s: %s", files.map.c_str(), why.c_str());
        return;
    }
    if (map.slots.size() != BlockStorage::MaxBlockFiles) {
        cx.findings.Add(-1, -1, "the block map %s has %zu slots, not %d", files.map.c_str(), map.slots.size(),
                        BlockStorage::MaxBlockFiles);
        return;
    }
    const std::string names[2] = {FileNamePart(files.vertices), FileNamePart(files.triangles)};
    for (int s = 0; s < BlockStorage::MaxBlockFiles; ++s) {
        const std::string& name = map.slots[s].name;
        // Slots 0 and 1 must hold the names FileNamePart gives for the vertex and triangle files,
        // and every higher slot must be unused, which means it holds an empty name.
        const std::string expected = s < 2 ? names[s] : std::string();
        if (name != expected)
            cx.findings.Add(-1, -1, "slot %d of the block map names \"%s\", not \"%s\"", s, name.c_str(), expected.c_str());
    }
    for (int s = 0; s < 2; ++s) {
        const std::vector<BlockRun>& allocated = map.slots[s].allocated;
        // The indexer hands out each file's runs back to back from block 0.
        std::int64_t end = 0;
        // Example: runs (first 0, length 4), (4, 2), (7, 1) report the third, which should begin
        // at block 6. end only grows, and a negative length adds nothing to it.
        for (const BlockRun& r : allocated) {
            if (r.first != end || r.length < 1)
                cx.findings.Add(-1, -1, "the %s runs of the block map are not back to back: one of %d blocks begins at block %d, not %lld",
                                what[s], r.length, r.first, static_cast<long long>(end));
            end = std::max<std::int64_t>(end, static_cast<std::int64_t>(r.first) + std::max(r.length, 0));
        }
        if (end * CFG::DiskBlockSize > fileBytes[s])
            cx.findings.Add(-1, -1, "the %s runs of the block map end at block %lld, past the end of the %s file", what[s],
                            static_cast<long long>(end), what[s]);
        std::vector<std::int32_t> users(allocated.size(), -1);
        std::int32_t previousBlock = -1;
        for (std::int32_t i = 0; i < cx.n; ++i) {
            const BlockRef& ref = s == 0 ? o.nodes[i].vertices : o.nodes[i].triangles;
            if (!o.IsLeaf(i) || ref.IsNull()) continue;
            // Binary search for the map run that begins exactly at the leaf's block, which relies
            // on the map's runs ascending by first block. A leaf block that lies inside a run but
            // not at its start counts as missing.
            const auto it = std::lower_bound(allocated.begin(), allocated.end(), ref.block,
                                             [](const BlockRun& r, std::int32_t b) { return r.first < b; });
            if (it == allocated.end() || it->first != ref.block) {
                cx.findings.Add(i, -1, "the %s run of leaf %d (block %d) is not in the block map", what[s], i, ref.block);
                continue;
            }
            const std::size_t k = static_cast<std::size_t>(it - allocated.begin());
            if (users[k] >= 0)
                cx.findings.Add(i, -1, "leaves %d and %d share the %s run at block %d", users[k], i, what[s], ref.block);
            users[k] = i;
            // A run may be longer than its records need, but not shorter.
            if (ref.count > 0 && BlocksFor(ref.count, sizes[s]) > it->length)
                cx.findings.Add(i, -1, "the %d %s records of leaf %d need %lld blocks, more than the %d of its run", ref.count,
                                what[s], i, static_cast<long long>(BlocksFor(ref.count, sizes[s])), it->length);
            // A vertex run's length must equal the blocks that localVertices vertices take,
            // however many vertices the leaf actually stores.
            if (s == 0 && BlocksFor(o.nodes[i].localVertices, sizes[s]) != it->length)
                cx.findings.Add(i, -1, "the vertex run of leaf %d has %d blocks, not the %lld its %d local vertices take", i,
                                it->length, static_cast<long long>(BlocksFor(o.nodes[i].localVertices, sizes[s])),
                                o.nodes[i].localVertices);
            // Runs in node order must ascend by block. previousBlock is the block of the last leaf
            // seen, so each leaf is compared only with the one before it.
            if (ref.block < previousBlock)
                cx.findings.Add(i, -1, "the %s run of leaf %d lies before the run of an earlier leaf", what[s], i);
            previousBlock = ref.block;
        }
        for (std::size_t k = 0; k < allocated.size(); ++k)
            if (users[k] < 0)
                cx.findings.Add(-1, -1, "the %s run at block %d of the block map belongs to no leaf", what[s], allocated[k].first);
    }
}

// Checks one leaf per call to Check. Check loads the leaf's runs into member buffers that are
// reused from leaf to leaf; CheckVertices and CheckTriangles then test the records, and CheckUses
// loads each foreign owner's vertices in turn. Vertex numbers in triangles are resolved through
// ranges_.
template <typename Vertex>
class LeafChecker {
public:
    LeafChecker(Context& cx, BlockStorage& storage) : cx_(cx), o_(cx.octree), storage_(storage), coder_(cx.octree.box)
    {
        for (std::int32_t i = 0; i < cx.n; ++i)
            if (o_.IsLeaf(i)) ranges_.push_back({o_.nodes[i].rangeBegin, i});
        std::sort(ranges_.begin(), ranges_.end());
    }

    void Check(std::int32_t l)
    {
        const IndexedNode& d = o_.nodes[l];
        vertices_.clear();
        // When the vertex run failed CheckRef, vertices_ stays empty, so CheckVertices has nothing
        // to test and the leaf's own corners stay unknown in CheckTriangles.
        if (cx_.vertexOk[l] && !LoadRecords(storage_, 0, d.vertices.block, d.vertices.count, vertices_)) {
            cx_.findings.Add(l, -1, "the vertex run of leaf %d cannot be read", l);
            return;
        }
        CheckVertices(l);
        if (!cx_.triangleOk[l] || d.triangles.count == 0) return;
        if (!LoadRecords(storage_, 1, d.triangles.block, d.triangles.count, triangles_)) {
            cx_.findings.Add(l, -1, "the triangle run of leaf %d cannot be read", l);
            return;
        }
        CheckTriangles(l);
    }

private:
    struct Use {
        std::int32_t owner, index, corner;  // vertex `index` of leaf `owner` at corner 3 k + c
    };

    // The owner of number x and its index there; false when no stored vertex has it.
    bool Resolve(std::int32_t x, std::int32_t& owner, std::int32_t& index)
    {
        // Most numbers of a leaf's triangles are its own: the range found
        // last is tried before a search.
        const std::size_t k = last_;
        auto it = ranges_.begin() + static_cast<std::ptrdiff_t>(k);
        // The cached range k still holds x when x is at least its begin and below the next range's
        // begin. last_ starts at SIZE_MAX, so the first call always searches.
        if (!(k < ranges_.size() && it->first <= x && (k + 1 == ranges_.size() || x < ranges_[k + 1].first))) {
            // Leaf indices are below n, so the pair (x, n) sorts after every (x, leaf).
            // upper_bound therefore finds the first range that begins past x, and stepping back
            // gives the last one that begins at or before it. With ranges (0, 3), (10, 5), (25,
            // 9), x = 12 gives owner 5 and index 2.
            it = std::upper_bound(ranges_.begin(), ranges_.end(), std::pair<std::int32_t, std::int32_t>{x, cx_.n});
            if (it == ranges_.begin()) return false;
            --it;
            last_ = static_cast<std::size_t>(it - ranges_.begin());
        }
        owner = it->second;
        index = x - it->first;
        // A range may be longer than its leaf's vertex count, so a number past the stored vertices
        // resolves to no vertex.
        return index < o_.nodes[owner].vertices.count;
    }

    void CheckVertices(std::int32_t l)
    {
        const IndexedNode& d = o_.nodes[l];
        const Box3 cell = o_.NodeBox(l);
        const std::int32_t count = static_cast<std::int32_t>(vertices_.size());
        for (std::int32_t j = 0; j < count; ++j) {
            const Vertex& v = vertices_[j];
            const Point3& p = v.position;
            if (!cell.Contains(p))
                cx_.findings.Add(l, j, "leaf %d vertex %d (%g %g %g) lies outside the leaf's cell, in leaf %d's", l, j, p.x, p.y,
                                 p.z, OwnerLeaf(o_, p));
            if (!InBox(p, d.box)) cx_.findings.Add(l, j, "leaf %d vertex %d lies outside the leaf's box", l, j);
            if (v.fixedOne != 1.0f || v.fixedZero != 0)
                cx_.findings.Add(l, j, "leaf %d vertex %d does not hold 1.0 and 0 in its fixed fields", l, j);
            bool empty = false;
            // Sharer slots must be filled from the front, with no repeats, and each must hold a
            // position in this leaf's needed-node list.
            for (int s = 0; s < SharerSlotCount; ++s) {
                const std::uint8_t q = v.sharers[s];
                if (q == EmptySharerSlot) {
                    empty = true;
                    continue;
                }
                if (empty) cx_.findings.Add(l, j, "leaf %d vertex %d has a filled sharer slot after an empty one", l, j);
                for (int r = 0; r < s; ++r)
                    if (v.sharers[r] == q) cx_.findings.Add(l, j, "leaf %d vertex %d names sharer %d twice", l, j, q);
                if (q >= d.neededNodes.size()) {
                    cx_.findings.Add(l, j, "leaf %d vertex %d names sharer %d of a needed-node list of %zu", l, j, q,
                                     d.neededNodes.size());
                    continue;
                }
                const std::int32_t w = d.neededNodes[q];
                // A user held the vertex in its triangles, so its box reaches it.
                if (cx_.IsLeaf(w) && w != l && !InBox(p, o_.nodes[w].box))
                    cx_.findings.Add(l, j, "leaf %d vertex %d names leaf %d as a user, whose triangles do not reach it", l, j, w);
            }
        }
        // Positions sorted by value (z, y, x) with their index; equal
        // neighbours are stored twice. A NaN has no place in any order (and
        // would break the sort): it is reported above and left out here.
        keys_.clear();
        // Infinities are left out along with NaN, so neither reaches the comparison below.
        for (std::int32_t j = 0; j < count; ++j) {
            const Point3& p = vertices_[j].position;
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) keys_.push_back({p.z, p.y, p.x, j});
        }
        // The index breaks ties, so among equal positions the smaller index comes first and the
        // later vertex is the one reported.
        std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
            if (a.z != b.z) return a.z < b.z;
            if (a.y != b.y) return a.y < b.y;
            if (a.x != b.x) return a.x < b.x;
            return a.index < b.index;
        });
        for (std::size_t k = 1; k < keys_.size(); ++k) {
            const Key &a = keys_[k - 1], &b = keys_[k];
            if (a.z == b.z && a.y == b.y && a.x == b.x)
                cx_.findings.Add(l, std::max(a.index, b.index), "leaf %d stores the position of vertex %d again as vertex %d", l,
                                 std::min(a.index, b.index), std::max(a.index, b.index));
        }
    }

    void CheckTriangles(std::int32_t l)
    {
        const std::int32_t count = static_cast<std::int32_t>(triangles_.size());
        // positions_ and known_ have one entry per corner, with corner c of triangle k at 3 k + c.
        // Own corners are filled here and foreign ones by CheckUses.
        positions_.assign(triangles_.size() * 3, Point3{});
        known_.assign(triangles_.size() * 3, false);
        uses_.clear();
        for (std::int32_t k = 0; k < count; ++k) {
            const IndexedTriangle& t = triangles_[k];
            for (int c = 0; c < 3; ++c) {
                std::int32_t owner = -1, index = -1;
                // An unresolved corner stays unknown, so its triangle is left out of the ownership
                // test below.
                if (!Resolve(t.v[c], owner, index)) {
                    cx_.findings.Add(l, k, "leaf %d triangle %d: number %d names no stored vertex", l, k, t.v[c]);
                    continue;
                }
                if (owner != l) {
                    uses_.push_back({owner, index, 3 * k + c});
                } else if (cx_.vertexOk[l]) {
                    positions_[3 * k + c] = vertices_[index].position;
                    known_[3 * k + c] = true;
                }
            }
            if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[0] == t.v[2])
                cx_.findings.Add(l, k, "leaf %d triangle %d repeats a vertex number (%d %d %d)", l, k, t.v[0], t.v[1], t.v[2]);
        }
        // No leaf stores the same three numbers twice.
        sorted_.clear();
        for (std::int32_t k = 0; k < count; ++k) {
            // The three numbers are sorted so that any ordering of the same vertices compares
            // equal: (7, 3, 5) and (5, 7, 3) both become 3, 5, 7. The index goes in the fourth
            // place, so after the full sort the smaller index comes first.
            std::array<std::int32_t, 4> s = {triangles_[k].v[0], triangles_[k].v[1], triangles_[k].v[2], k};
            std::sort(s.begin(), s.begin() + 3);
            sorted_.push_back(s);
        }
        std::sort(sorted_.begin(), sorted_.end());
        for (std::size_t k = 1; k < sorted_.size(); ++k) {
            const auto &a = sorted_[k - 1], &b = sorted_[k];
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                cx_.findings.Add(l, b[3], "leaf %d triangle %d has the vertices of triangle %d", l, b[3], a[3]);
        }

        // Foreign vertices, one owner at a time.
        std::sort(uses_.begin(), uses_.end(), [](const Use& a, const Use& b) {
            // Sorting by owner and then by index groups each owner's uses, so its vertices are
            // loaded once, and puts repeated uses of one vertex next to each other.
            return a.owner != b.owner ? a.owner < b.owner : a.index < b.index;
        });
        for (std::size_t a = 0; a < uses_.size();) {
            const std::int32_t w = uses_[a].owner;
            std::size_t b = a;
            while (b < uses_.size() && uses_[b].owner == w) ++b;
            CheckUses(l, w, a, b);
            a = b;
        }

        // Each triangle is kept by the leaf owning its smallest-code vertex.
        const Box3 cell = o_.NodeBox(l);
        for (std::int32_t k = 0; k < count; ++k) {
            if (!known_[3 * k] || !known_[3 * k + 1] || !known_[3 * k + 2]) continue;
            int best = 0;
            std::uint32_t bestCode = coder_.Code(positions_[3 * k]);
            for (int c = 1; c < 3; ++c) {
                const std::uint32_t code = coder_.Code(positions_[3 * k + c]);
                // The strict comparison keeps the earliest corner on a tie: codes 40, 12, 12 pick
                // corner 1.
                if (code < bestCode) best = c, bestCode = code;
            }
            const Point3& p = positions_[3 * k + best];
            if (!cell.Contains(p))
                cx_.findings.Add(l, k, "leaf %d triangle %d belongs to leaf %d, which owns its smallest-code vertex %d", l, k,
                                 OwnerLeaf(o_, p), best);
        }
    }

    void CheckUses(std::int32_t l, std::int32_t w, std::size_t a, std::size_t b)
    {
        const IndexedNode& d = o_.nodes[l];
        const IndexedNode& owner = o_.nodes[w];
        if (!Lists(d.neededNodes, w))
            cx_.findings.Add(l, -1, "leaf %d uses vertices of leaf %d but does not list it among its needed nodes", l, w);
        // Skipping an owner with a bad run leaves its corners unknown, so the ownership test
        // passes over those triangles.
        if (!cx_.vertexOk[w]) return;  // reported with the node records
        if (!LoadRecords(storage_, 0, owner.vertices.block, owner.vertices.count, neighbour_)) {
            cx_.findings.Add(w, -1, "the vertex run of leaf %d cannot be read", w);
            return;
        }
        const auto it = std::find(owner.neededNodes.begin(), owner.neededNodes.end(), l);
        // q is this leaf's position in the owner's needed-node list, which is the value the
        // owner's vertices would hold in a sharer slot, or -1 when the owner does not list this
        // leaf.
        const std::int64_t q = it == owner.neededNodes.end() ? -1 : it - owner.neededNodes.begin();
        for (std::size_t u = a; u < b; ++u) {
            const Use& use = uses_[u];
            const Vertex& v = neighbour_[use.index];
            positions_[use.corner] = v.position;
            known_[use.corner] = true;
            // Every corner gets its position, but each distinct vertex is checked only once, since
            // the sort makes its repeats adjacent.
            if (u > a && uses_[u - 1].index == use.index) continue;
            if (!InBox(v.position, d.box))
                cx_.findings.Add(l, -1, "leaf %d uses vertex %d of leaf %d, which lies outside leaf %d's box", l, use.index, w, l);
            // Slots hold positions 0..254 of the owner's list, eight at most.
            if (q < 0 || q >= EmptySharerSlot) continue;
            bool named = false, full = true;
            for (const std::uint8_t s : v.sharers) {
                named = named || s == q;
                full = full && s != EmptySharerSlot;
            }
            // A vertex whose slots are all filled may have more users than slots, so a missing
            // name is reported only while a slot is still empty.
            if (!named && !full)
                cx_.findings.Add(w, use.index, "leaf %d vertex %d is used by leaf %d but does not name it in its sharer slots", w,
                                 use.index, l);
        }
    }

    Context& cx_;
    const IndexedOctree& o_;
    BlockStorage& storage_;
    VertexCoder coder_;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges_;  // (rangeBegin, leaf), ascending
    std::size_t last_ = SIZE_MAX;  // the range Resolve found last
    std::vector<Vertex> vertices_, neighbour_;
    std::vector<IndexedTriangle> triangles_;
    struct Key {
        float z, y, x;
        std::int32_t index;
    };
    std::vector<Key> keys_;
    std::vector<std::array<std::int32_t, 4>> sorted_;  // a triangle's numbers ascending, then its index
    std::vector<Point3> positions_;
    std::vector<bool> known_;
    std::vector<Use> uses_;
};

// Checks the leaves among nodes [first, last) with files of its own.
template <typename Vertex>
void CheckLeaves(const Context& shared, const OctreeFiles& files, std::int32_t first, std::int32_t last, Findings& findings)
{
    // Each worker shares the octree but copies the flags, and it has its own Findings and its own
    // BlockStorage, so threads share no file handle and no finding list.
    Context cx{shared.octree, shared.n, shared.vertexSize, shared.vertexOk, shared.triangleOk, findings};
    BlockStorage storage;
    if (!storage.OpenForReading(0, files.vertices.c_str()) || !storage.OpenForReading(1, files.triangles.c_str())) {
        findings.Add(-1, -1, "the block files cannot be opened again");
        return;
    }
    LeafChecker<Vertex> leaves(cx, storage);
    for (std::int32_t l = first; l < last; ++l)
        if (cx.octree.IsLeaf(l)) leaves.Check(l);
    storage.Close(0);
    storage.Close(1);
}

template <typename Layout>
void CheckAs(const OctreeFiles& files, Findings& findings, int threads)
{
    using Vertex = typename Layout::Vertex;
    IndexedOctree octree;
    std::string why;
    switch (ReadIndexedOctree(files.octree.c_str(), octree, why)) {
    case IndexedOctreeRead::CannotOpen:
        findings.Add(-1, -1, "%s cannot be opened", files.octree.c_str());
        return;
    case IndexedOctreeRead::Corrupt:
        findings.Add(-1, -1, "%s: %s", files.octree.c_str(), why.c_str());
        return;
    case IndexedOctreeRead::Ok:
        break;
    }
    if (!Finite(octree.box)) {
        findings.Add(-1, -1, "%s: the octree's box is not finite", files.octree.c_str());
        return;
    }
    const std::int32_t n = static_cast<std::int32_t>(octree.links.size());
    Context cx{octree, n, static_cast<std::int32_t>(sizeof(Vertex)), std::vector<bool>(n, false), std::vector<bool>(n, false),
               findings};
    BlockStorage storage;
    const std::string* names[2] = {&files.vertices, &files.triangles};
    std::int64_t bytes[2];
    for (int s = 0; s < 2; ++s) {
        // The storage here only tests that each file opens and is closed after the run checks. A
        // file that cannot be measured or opened gets -1 as its length: node and run checks still
        // proceed, but the leaf checks are skipped.
        bytes[s] = FileBytes(names[s]->c_str());
        if (bytes[s] < 0 || !storage.OpenForReading(s, names[s]->c_str())) {
            findings.Add(-1, -1, "the block file %s cannot be opened", names[s]->c_str());
            bytes[s] = -1;
        }
    }
    CheckNodes(cx, bytes[0], bytes[1]);
    CheckRuns(cx, files, bytes);
    storage.Close(0);
    storage.Close(1);
    if (bytes[0] < 0 || bytes[1] < 0) return;
    // Consecutive runs of leaves of about as many triangles each; findings
    // are merged in leaf order, so they read as one thread's.
    std::int64_t total = 0;
    for (std::int32_t l = 0; l < n; ++l)
        if (octree.IsLeaf(l)) total += std::max(octree.nodes[l].triangles.count, 0) + 1;
    const int parts = std::max(1, std::min(threads, 64));
    std::vector<std::int32_t> bounds = {0};
    std::int64_t sum = 0;
    for (std::int32_t l = 0; l < n; ++l) {
        if (octree.IsLeaf(l)) sum += std::max(octree.nodes[l].triangles.count, 0) + 1;
        // A boundary follows node l once the running sum reaches the next share of total / parts,
        // and there are at most parts - 1 such boundaries. With a total of 100 and 4 parts,
        // boundaries follow the nodes where the sum first reaches 25, 50 and 75.
        if (static_cast<int>(bounds.size()) < parts && sum * parts >= total * static_cast<std::int64_t>(bounds.size()))
            bounds.push_back(l + 1);
    }
    bounds.push_back(n);
    std::vector<Findings> found(bounds.size() - 1, Findings(findings.Keep()));
    std::vector<std::thread> workers;
    for (std::size_t k = 1; k < found.size(); ++k)
        workers.emplace_back([&, k] { CheckLeaves<Vertex>(cx, files, bounds[k], bounds[k + 1], found[k]); });
    CheckLeaves<Vertex>(cx, files, bounds[0], bounds[1], found[0]);
    for (std::thread& w : workers) w.join();
    for (const Findings& f : found) findings.Merge(f);
}

}  // namespace

void CheckIndexedOctreeFiles(const OctreeFiles& files, Findings& findings, int threads)
{
    // WithLayout chooses the record layout from files.variant, and its Vertex type fixes the
    // vertex record size used in every check.
    WithLayout(files.variant, [&](auto layout) { CheckAs<decltype(layout)>(files, findings, threads); });
}
