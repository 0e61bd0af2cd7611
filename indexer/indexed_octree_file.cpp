/*
 * Computes each node's subtree totals and, for interior nodes, the box around its children's
 * vertices, bottom up; then writes the indexed octree as one binary file: node count, octree box,
 * the link array, then each node's fields in a fixed order, its neededNodes list prefixed by its
 * length. SummarizeSubtree must run on the root before WriteIndexedOctree, because the writer
 * stores the totals and interior boxes that it fills in.
 */
#include "indexer/indexed_octree_file.h"

#include <algorithm>
#include <cstdio>

namespace {

// A box flat along any axis, such as that of a leaf with a single vertex, does not widen its
// parent's box.
bool Solid(const Box3& b) { return b.min.x < b.max.x && b.min.y < b.max.y && b.min.z < b.max.z; }

// Zero bytes count as written, so an empty list, whose data() may be null, never reaches fwrite.
bool Put(std::FILE* f, const void* data, std::size_t bytes) { return bytes == 0 || std::fwrite(data, bytes, 1, f) == 1; }

bool PutInt(std::FILE* f, std::int32_t v) { return Put(f, &v, sizeof v); }

}  // namespace

SubtreeTotals SummarizeSubtree(IndexedOctree& octree, std::int32_t n)
{
    IndexedNode& node = octree.nodes[n];
    SubtreeTotals totals;
    if (octree.IsLeaf(n)) {
        totals = {node.vertices.count, node.triangles.count};
    } else {
        Box3 united;
        for (int k = 0; k < 8; ++k) {
            // The eight children are consecutive from firstChild; recursing before merging makes
            // each child's box final when it is read.
            const std::int32_t child = octree.links[n].firstChild + k;
            const SubtreeTotals t = SummarizeSubtree(octree, child);
            const Box3& b = octree.nodes[child].box;
            if (t.vertices > 0 && Solid(b)) {
                if (united.IsEmpty()) {
                    united = b;
                } else {
                    united.min = {std::min(united.min.x, b.min.x), std::min(united.min.y, b.min.y), std::min(united.min.z, b.min.z)};
                    united.max = {std::max(united.max.x, b.max.x), std::max(united.max.y, b.max.y), std::max(united.max.z, b.max.z)};
                }
            }
            totals.vertices += t.vertices;
            totals.triangles += t.triangles;
        }
        // With no child that has vertices and a solid box, the node keeps the default Box3 of
        // united.
        node.box = united;
    }
    // Each vertex and triangle is stored once, so the totals stay within the
    // 32-bit counts of the records below them.
    node.subtreeVertices = static_cast<std::int32_t>(totals.vertices);
    node.subtreeTriangles = static_cast<std::int32_t>(totals.triangles);
    return totals;
}

bool WriteIndexedOctree(const IndexedOctree& octree, const char* path)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = PutInt(f, static_cast<std::int32_t>(octree.links.size())) && Put(f, &octree.box, sizeof octree.box) &&
              Put(f, octree.links.data(), octree.links.size() * sizeof(OctreeNode));
    for (const IndexedNode& node : octree.nodes) {
        ok = ok && Put(f, &node.box, sizeof node.box) && Put(f, &node.vertices, sizeof node.vertices) &&
             Put(f, &node.triangles, sizeof node.triangles) && PutInt(f, node.subtreeTriangles) &&
             PutInt(f, node.subtreeVertices) && PutInt(f, node.localVertices) && PutInt(f, node.rangeBegin) &&
             PutInt(f, node.rangeEnd) && PutInt(f, static_cast<std::int32_t>(node.neededNodes.size())) &&
             Put(f, node.neededNodes.data(), node.neededNodes.size() * sizeof(std::int32_t));
    }
    // Once a write fails, ok stays false and no later field is written, but the file is still
    // closed, and a failed close also counts.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}
