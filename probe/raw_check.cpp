/*
 * Checks a raw octree's files in two passes. CheckAs reads the octree file and opens the block
 * file. CheckLayout walks the leaves in depth-first order: runs must follow one another with no
 * gap or overlap and fit in the file, and interior boxes must unite their children's; it returns
 * which leaves can be loaded. CheckLeaves then loads each readable leaf, and in turn each
 * neighbour owning one of its outside vertices, and matches the triangles both cells share. Each
 * problem goes to Findings with its node and triangle, or -1 where none applies.
 */
#include "probe/raw_check.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/leaf_runs.h"
#include "formats/octree/record_layouts.h"
#include "shared/raw_octree.h"

namespace {

// Exact comparison of all six coordinates with no tolerance, so a box rebuilt by the same Extend
// calls must compare equal coordinate by coordinate.
bool SameBox(const Box3& a, const Box3& b)
{
    return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z && a.max.x == b.max.x &&
           a.max.y == b.max.y && a.max.z == b.max.z;
}

// Closed containment: `inner` touches no point outside `outer`.
bool Within(const Box3& inner, const Box3& outer)
{
    return inner.min.x >= outer.min.x && inner.min.y >= outer.min.y && inner.min.z >= outer.min.z &&
           inner.max.x <= outer.max.x && inner.max.y <= outer.max.y && inner.max.z <= outer.max.z;
}

// The box grown over another box, as the builder grows a parent over a child.
void Unite(Box3& box, const Box3& other)
{
    // Empty children are skipped so they add nothing to the union; any other box grows it through
    // its two corners.
    if (other.IsEmpty()) return;
    box.Extend(other.min);
    box.Extend(other.max);
}

// Leaves in depth-first order, children in octant order: the order in which
// the builder hands out their runs.
std::vector<std::int32_t> DepthFirstLeaves(const RawOctree& raw)
{
    // Children of node n sit at firstChild through firstChild+7; pushing them from 7 down to 0
    // makes child 0 come off the stack first, so for a root with children 1..8 the pops go 1, then
    // all of 1's subtree, then 2, and so on.
    std::vector<std::int32_t> leaves, stack{0};
    while (!stack.empty()) {
        const std::int32_t n = stack.back();
        stack.pop_back();
        if (raw.nodes[n].isLeaf) {
            leaves.push_back(n);
            continue;
        }
        for (int k = 7; k >= 0; --k) stack.push_back(raw.nodes[n].firstChild + k);
    }
    return leaves;
}

// Octree file and run layout; returns which leaves can be read.
template <typename Triangle>
std::vector<bool> CheckLayout(const RawOctree& raw, std::int64_t fileBytes, Findings& findings)
{
    const std::int32_t n = static_cast<std::int32_t>(raw.nodes.size());
    std::vector<bool> readable(static_cast<std::size_t>(n), false);
    struct Run {
        std::int64_t begin, end;
        std::int32_t node;
    };
    std::vector<Run> runs;
    // expected is the block where the next non-empty run should begin; it starts at 0 and leaves
    // with an empty run do not move it.
    std::int64_t expected = 0;
    for (const std::int32_t leaf : DepthFirstLeaves(raw)) {
        const NodeContent& c = raw.contents[leaf];
        if (c.ref.count == 0) {
            if (!c.box.IsEmpty() && c.count == 0 && c.ref.IsNull())
                findings.Add(leaf, -1, "leaf %d has no run but a box that is not empty", leaf);
            continue;
        }
        // A run sized for ref.count triangles takes the blocks BlocksFor gives for this layout's
        // record size; the next run should start right after it.
        const std::int64_t blocks = BlocksFor(c.ref.count, sizeof(Triangle));
        if (c.ref.block != expected)
            findings.Add(leaf, -1, "the run of leaf %d begins at block %d, not at block %lld where the previous run in depth-first order ends",
                         leaf, c.ref.block, static_cast<long long>(expected));
        // Following the run as found, not as expected, keeps one misplaced run from being reported
        // again at every later leaf.
        expected = static_cast<std::int64_t>(c.ref.block) + blocks;
        runs.push_back({c.ref.block, static_cast<std::int64_t>(c.ref.block) + blocks, leaf});
        // The file bound uses count, the triangles actually stored, while the run's extent above
        // uses ref.count, the size the run was given.
        if (RecordsInFile(c.ref.block, c.count, sizeof(Triangle), fileBytes))
            readable[static_cast<std::size_t>(leaf)] = true;
        else
            findings.Add(leaf, -1, "the %d triangles of leaf %d end past the end of the block file (%lld bytes)", c.count,
                         leaf, static_cast<long long>(fileBytes));
    }
    // After sorting by first block, each run is compared with the one before it; a begin below the
    // previous end means the two share blocks.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    for (std::size_t k = 1; k < runs.size(); ++k)
        if (runs[k].begin < runs[k - 1].end)
            findings.Add(runs[k].node, -1, "the runs of leaves %d and %d overlap (blocks %lld and %lld)", runs[k - 1].node,
                         runs[k].node, static_cast<long long>(runs[k - 1].begin), static_cast<long long>(runs[k].begin));
    // Interior boxes grow over every triangle passing through, so they are
    // the union of their children's.
    for (std::int32_t i = 0; i < n; ++i) {
        if (raw.nodes[i].isLeaf) continue;
        Box3 united;
        for (int k = 0; k < 8; ++k) Unite(united, raw.contents[raw.nodes[i].firstChild + k].box);
        if (!SameBox(united, raw.contents[i].box))
            findings.Add(i, -1, "the box of node %d is not the union of its children's boxes", i);
    }
    return readable;
}

// Byte-wise comparison gives one order that the sorts and the merge below share; two triangles are
// equal under it only when all their bytes are equal.
template <typename Triangle>
bool Less(const Triangle& a, const Triangle& b) { return std::memcmp(&a, &b, sizeof(Triangle)) < 0; }

template <typename Layout>
void CheckLeaves(const RawOctree& raw, const std::vector<bool>& readable, BlockStorage& storage, Findings& findings)
{
    using Triangle = typename Layout::Triangle;
    IndexedOctree shape;  // OwnerLeaf needs the links and the box only
    shape.links = raw.nodes;
    shape.box = raw.box;
    const std::int32_t n = static_cast<std::int32_t>(raw.nodes.size());
    std::vector<Triangle> leaf, other;
    std::vector<std::int32_t> neighbours, mine, theirs;
    for (std::int32_t l = 0; l < n; ++l) {
        const NodeContent& c = raw.contents[l];
        // Skips interior nodes, empty leaves and leaves whose run ends past the file; the layout
        // pass reported those runs.
        if (!raw.nodes[l].isLeaf || !readable[l] || c.count == 0) continue;
        if (!LoadRecords(storage, 0, c.ref.block, c.count, leaf)) {
            findings.Add(l, -1, "the run of leaf %d cannot be read", l);
            continue;
        }
        const Box3 cell = NodeBox(raw, l);
        Box3 box;
        neighbours.clear();
        // For each triangle: grow box over its vertices, note whether any lies in the cell, and
        // collect the owning leaf of each vertex outside it; a negative owner is reported as
        // outside the octree.
        for (std::int32_t k = 0; k < c.count; ++k) {
            const Triangle& t = leaf[k];
            bool touches = false;
            for (int v = 0; v < 3; ++v) {
                const Point3& p = t.v[v].position;
                box.Extend(p);
                if (cell.Contains(p)) {
                    touches = true;
                    continue;
                }
                const std::int32_t owner = OwnerLeaf(shape, p);
                if (owner < 0)
                    findings.Add(l, k, "leaf %d triangle %d: vertex %d (%g %g %g) lies outside the octree's box", l, k, v, p.x, p.y, p.z);
                else
                    neighbours.push_back(owner);
            }
            if (!touches) findings.Add(l, k, "leaf %d triangle %d has no vertex in the leaf's cell", l, k);
        }
        // A leaf that received fewer triangles than its run was sized for may
        // have grown its box over ones it could not store.
        const bool boxOk = c.count == c.ref.count ? SameBox(box, c.box) : Within(box, c.box);
        if (!boxOk) findings.Add(l, -1, "the box of leaf %d is not the box of its triangles", l);

        // Every triangle with a vertex in a neighbour's cell must be stored
        // there as often as here; the neighbour's own check covers the other way.
        std::sort(neighbours.begin(), neighbours.end());
        // Each neighbour is loaded once, however many vertices point to it.
        neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
        for (const std::int32_t w : neighbours) {
            const Box3 wcell = NodeBox(raw, w);
            const NodeContent& wc = raw.contents[w];
            if (!readable[w] && wc.count > 0) continue;  // its run is reported already
            if (!LoadRecords(storage, 0, wc.ref.block, wc.count, other)) {
                findings.Add(w, -1, "the run of leaf %d cannot be read", w);
                continue;
            }
            // Only triangles touching both cells can match; one touching no
            // vertex of this leaf's cell is reported above.
            auto touches = [](const Triangle& t, const Box3& b) {
                return b.Contains(t.v[0].position) || b.Contains(t.v[1].position) || b.Contains(t.v[2].position);
            };
            mine.clear();
            theirs.clear();
            // mine keeps this leaf's triangles touching both cells; theirs needs only the test
            // against this leaf's cell.
            for (std::int32_t k = 0; k < c.count; ++k)
                if (touches(leaf[k], wcell) && touches(leaf[k], cell)) mine.push_back(k);
            for (std::int32_t k = 0; k < wc.count; ++k)
                if (touches(other[k], cell)) theirs.push_back(k);
            std::sort(mine.begin(), mine.end(), [&](std::int32_t a, std::int32_t b) { return Less(leaf[a], leaf[b]); });
            std::sort(theirs.begin(), theirs.end(), [&](std::int32_t a, std::int32_t b) { return Less(other[a], other[b]); });
            // Merge of two sorted lists: j skips the neighbour's triangles ordered before leaf[k],
            // and an equal one is consumed, so each copy here needs its own copy there. Example:
            // two identical triangles here and one there report the second.
            std::size_t j = 0;
            for (const std::int32_t k : mine) {
                while (j < theirs.size() && Less(other[theirs[j]], leaf[k])) ++j;
                if (j < theirs.size() && !Less(leaf[k], other[theirs[j]])) {
                    ++j;
                    continue;
                }
                findings.Add(l, k, "leaf %d triangle %d has a vertex in the cell of leaf %d, which does not store it", l, k, w);
            }
        }
    }
}

template <typename Layout>
void CheckAs(const OctreeFiles& files, Findings& findings)
{
    RawOctree raw;
    std::string why;
    // Only Ok goes on; either other result ends the check with a single finding.
    switch (ReadRawOctree(files.octree.c_str(), raw, why)) {
    case RawOctreeRead::CannotOpen:
        findings.Add(-1, -1, "%s cannot be opened", files.octree.c_str());
        return;
    case RawOctreeRead::Corrupt:
        findings.Add(-1, -1, "%s: %s", files.octree.c_str(), why.c_str());
        return;
    case RawOctreeRead::Ok:
        break;
    }
    BlockStorage storage;
    const std::int64_t fileBytes = FileBytes(files.blocks.c_str());
    // A negative size means the block file could not be measured; either failure stops before any
    // run is read.
    if (fileBytes < 0 || !storage.OpenForReading(0, files.blocks.c_str())) {
        findings.Add(-1, -1, "the block file %s cannot be opened", files.blocks.c_str());
        return;
    }
    // The layout pass must come first: its readable flags keep CheckLeaves from loading runs that
    // end past the file.
    const std::vector<bool> readable = CheckLayout<typename Layout::Triangle>(raw, fileBytes, findings);
    CheckLeaves<Layout>(raw, readable, storage, findings);
    storage.Close(0);
}

}  // namespace

void CheckRawOctreeFiles(const OctreeFiles& files, Findings& findings)
{
    // Each layout type WithLayout passes for files.variant becomes, through decltype, the template
    // argument, so CheckAs is instantiated once per triangle record.
    WithLayout(files.variant, [&](auto layout) { CheckAs<decltype(layout)>(files, findings); });
}
