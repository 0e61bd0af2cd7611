/*
 * Fills in subtree totals and interior boxes bottom-up, writes the octree file field by field with
 * checked writes, and reads it back from one in-memory copy through a bounded byte reader. Reading
 * follows the order of writing: node count, box, the links as one array, then for each node its
 * box, two block references, five 32-bit integers, the needed-node count and that many entries.
 * Each count is checked against the bytes left before anything is allocated, and the links go to
 * CheckOctreeLinks last.
 */
#include "formats/octree/indexed_octree_file.h"

#include "shared/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A box counts only when min < max on every axis, so a child whose vertices all share one x, say,
// adds nothing to its parent's box.
bool Solid(const Box3& b) { return b.min.x < b.max.x && b.min.y < b.max.y && b.min.z < b.max.z; }

// Zero bytes succeed without calling fwrite, which would report 0 items written for an empty list
// such as a node without needed nodes.
bool Put(std::FILE* f, const void* data, std::size_t bytes) { return bytes == 0 || std::fwrite(data, bytes, 1, f) == 1; }

bool PutInt(std::FILE* f, std::int32_t v) { return Put(f, &v, sizeof v); }

}  // namespace

SubtreeTotals SummarizeSubtree(IndexedOctree& octree, std::int32_t n)
{
    IndexedNode& node = octree.nodes[n];
    SubtreeTotals totals;
    // A leaf's totals are its own record counts; an interior node recurses into its eight
    // consecutive children first, so every box it unites is already final.
    if (octree.IsLeaf(n)) {
        totals = {node.vertices.count, node.triangles.count};
    } else {
        Box3 united;
        for (int k = 0; k < 8; ++k) {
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
    // fclose flushes buffered data, so a write error may show only here; it clears ok rather than
    // being dropped.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

namespace {

// The bytes of a file, front to back, refusing to step past the end.
struct ByteReader {
    const unsigned char* at;
    const unsigned char* end;

    bool Get(void* dst, std::size_t bytes)
    {
        // Comparing with the bytes left, rather than forming at + bytes, never makes a pointer
        // past the end.
        if (bytes > static_cast<std::size_t>(end - at)) return false;
        if (bytes > 0) std::memcpy(dst, at, bytes);
        at += bytes;
        return true;
    }
    std::size_t Left() const { return static_cast<std::size_t>(end - at); }
};

bool ReadWhole(const char* path, std::vector<unsigned char>& bytes, bool& opened)
{
    const int fd = ::open(path, O_RDONLY);
    opened = fd >= 0;
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 0;
    if (ok) bytes.resize(static_cast<std::size_t>(st.st_size));
    ok = ok && ReadFull(fd, bytes.data(), bytes.size()) == bytes.size();
    ::close(fd);
    return ok;
}

// Formats at most two numbers into 160 bytes and truncates longer text; b is passed even when the
// format names only one number, and is then ignored.
IndexedOctreeRead Corrupt(std::string& why, const char* format, long long a, long long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    why = text;
    return IndexedOctreeRead::Corrupt;
}

}  // namespace

IndexedOctreeRead ReadIndexedOctree(const char* path, IndexedOctree& octree, std::string& why)
{
    std::vector<unsigned char> bytes;
    bool opened = false;
    // A file that opens but cannot be read whole counts as corrupt, not missing, so callers can
    // tell the two apart.
    if (!ReadWhole(path, bytes, opened)) {
        if (!opened) return IndexedOctreeRead::CannotOpen;
        why = "it cannot be read";
        return IndexedOctreeRead::Corrupt;
    }
    ByteReader r{bytes.data(), bytes.data() + bytes.size()};
    std::int32_t n = 0;
    if (!r.Get(&n, 4) || !r.Get(&octree.box, sizeof octree.box))
        return Corrupt(why, "its length is %lld bytes, too short for the header", static_cast<long long>(bytes.size()));
    // Every node takes at least 12 + 72 bytes.
    if (n < 1 || static_cast<std::uint64_t>(n) * 84 > r.Left()) return Corrupt(why, "its node count %lld does not fit its length", n);
    octree.links.assign(static_cast<std::size_t>(n), OctreeNode{});
    octree.nodes.assign(static_cast<std::size_t>(n), IndexedNode{});
    // The result is not checked because the node-count bound already leaves room for all n link
    // records.
    r.Get(octree.links.data(), octree.links.size() * sizeof(OctreeNode));
    for (std::int32_t i = 0; i < n; ++i) {
        IndexedNode& node = octree.nodes[static_cast<std::size_t>(i)];
        std::int32_t length = 0;
        const bool ok = r.Get(&node.box, sizeof node.box) && r.Get(&node.vertices, sizeof node.vertices) &&
                        r.Get(&node.triangles, sizeof node.triangles) && r.Get(&node.subtreeTriangles, 4) &&
                        r.Get(&node.subtreeVertices, 4) && r.Get(&node.localVertices, 4) && r.Get(&node.rangeBegin, 4) &&
                        r.Get(&node.rangeEnd, 4) && r.Get(&length, 4);
        if (!ok) return Corrupt(why, "the file ends inside the record of node %lld", i);
        // Same guard for each list: 4 bytes per entry must remain, so a length of 1000 needs 4000
        // bytes left.
        if (length < 0 || static_cast<std::uint64_t>(length) * 4 > r.Left())
            return Corrupt(why, "node %lld lists %lld needed nodes, more than the file holds", i, length);
        node.neededNodes.resize(static_cast<std::size_t>(length));
        r.Get(node.neededNodes.data(), node.neededNodes.size() * 4);
    }
    if (r.Left() != 0) return Corrupt(why, "%lld bytes follow the last node record", static_cast<long long>(r.Left()));
    if (!CheckOctreeLinks(octree.links, why)) return IndexedOctreeRead::Corrupt;
    return IndexedOctreeRead::Ok;
}
