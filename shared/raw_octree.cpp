#include "shared/raw_octree.h"

#include "shared/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

Box3 NodeBox(const std::vector<OctreeNode>& nodes, const Box3& rootBox, std::int32_t n)
{
    // Octant of each ancestor on the way up, then applied from the root down.
    int octants[CFG::MaxLev + 1];
    int depth = 0;
    while (n > 0 && depth <= CFG::MaxLev) {
        const std::int32_t parent = nodes[n].parent;
        octants[depth++] = n - nodes[parent].firstChild;
        n = parent;
    }
    Box3 box = rootBox;
    while (depth > 0) box = box.OctantBox(octants[--depth]);
    return box;
}

bool WriteRawOctree(const RawOctree& octree, const char* path)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const std::int32_t n = static_cast<std::int32_t>(octree.nodes.size());
    bool ok = std::fwrite(&n, sizeof n, 1, f) == 1;
    ok = ok && std::fwrite(&octree.box, sizeof octree.box, 1, f) == 1;
    ok = ok && std::fwrite(octree.nodes.data(), sizeof(OctreeNode), octree.nodes.size(), f) == octree.nodes.size();
    ok = ok && std::fwrite(octree.contents.data(), sizeof(NodeContent), octree.contents.size(), f) == octree.contents.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

namespace {

bool Finite(const Box3& b)
{
    const float v[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    for (const float f : v)
        if (!std::isfinite(f)) return false;
    return true;
}

bool Fail(std::string& why, const char* format, long long a, long long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    why = text;
    return false;
}

}  // namespace

namespace {

// The links of node i agree with its parent's and its children's.
bool CheckNodeLinks(const std::vector<OctreeNode>& nodes, std::int64_t i, std::string& why)
{
    const std::int64_t n = static_cast<std::int64_t>(nodes.size());
    const OctreeNode& node = nodes[i];
    if (node.level > CFG::MaxLev) return Fail(why, "node %lld lies at level %lld", i, node.level);
    if (i > 0) {
        const std::int64_t p = node.parent;
        if (p < 0 || p >= i) return Fail(why, "node %lld has parent %lld", i, p);
        const OctreeNode& parent = nodes[p];
        if (parent.isLeaf || i < parent.firstChild || i >= static_cast<std::int64_t>(parent.firstChild) + 8)
            return Fail(why, "node %lld is not a child of its parent %lld", i, p);
        if (node.level != parent.level + 1) return Fail(why, "node %lld lies at level %lld", i, node.level);
    }
    if (node.isLeaf) return true;
    const std::int64_t first = node.firstChild;
    if (first <= i || first + 8 > n) return Fail(why, "node %lld has first child %lld", i, first);
    for (std::int64_t k = first; k < first + 8; ++k)
        if (nodes[k].parent != i) return Fail(why, "node %lld is not the parent of node %lld", i, k);
    return true;
}

}  // namespace

bool CheckOctreeLinks(const std::vector<OctreeNode>& nodes, std::string& why)
{
    const std::int64_t n = static_cast<std::int64_t>(nodes.size());
    if (n < 1) return Fail(why, "%lld nodes", n);
    if (nodes[0].parent != -1 || nodes[0].level != 0) return Fail(why, "node 0 is not a root", 0);
    for (std::int64_t i = 0; i < n; ++i)
        if (!CheckNodeLinks(nodes, i, why)) return false;
    return true;
}

bool CheckRawOctree(const RawOctree& octree, std::string& why)
{
    const std::int64_t n = static_cast<std::int64_t>(octree.nodes.size());
    if (n < 1 || octree.contents.size() != octree.nodes.size()) return Fail(why, "%lld nodes", n);
    if (!Finite(octree.box)) return Fail(why, "the octree's box is not finite", 0);
    if (octree.nodes[0].parent != -1 || octree.nodes[0].level != 0) return Fail(why, "node 0 is not a root", 0);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!CheckNodeLinks(octree.nodes, i, why)) return false;
        const OctreeNode& node = octree.nodes[i];
        const NodeContent& content = octree.contents[i];
        const BlockRef& ref = content.ref;
        if (!node.isLeaf) {
            std::int64_t sum = 0;
            for (std::int64_t k = node.firstChild; k < node.firstChild + 8; ++k) sum += octree.contents[k].count;
            if (ref.file != -1 || ref.block != -1 || ref.count != 0) return Fail(why, "interior node %lld has a run", i);
            if (content.count != sum) return Fail(why, "node %lld counts %lld triangles", i, content.count);
            continue;
        }
        if (content.count < 0 || ref.count < 0 || content.count > ref.count)
            return Fail(why, "leaf %lld stores %lld triangles", i, content.count);
        if (ref.count > 0 && (ref.file != 0 || ref.block < 0))
            return Fail(why, "leaf %lld has its run in slot %lld", i, ref.file);
    }
    return true;
}

bool RunsFitBlockFile(const RawOctree& octree, std::int64_t blockFileBytes, std::int32_t recordSize, std::string& why)
{
    for (std::size_t i = 0; i < octree.nodes.size(); ++i) {
        const NodeContent& content = octree.contents[i];
        if (!octree.nodes[i].isLeaf || content.ref.count <= 0 || content.count == 0) continue;
        const std::int64_t end = static_cast<std::int64_t>(content.ref.block) * CFG::DiskBlockSize +
                                 static_cast<std::int64_t>(content.count) * recordSize;
        if (end > blockFileBytes)
            return Fail(why, "the triangles of leaf %lld end at byte %lld of the block file", static_cast<long long>(i), end);
    }
    return true;
}

RawOctreeRead ReadRawOctree(const char* path, RawOctree& octree, std::string& why)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return RawOctreeRead::CannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        why = "it cannot be read";
        return RawOctreeRead::Corrupt;
    }
    const long long size = static_cast<long long>(st.st_size);
    std::int32_t n = 0;
    const bool counted = size >= 4 && ReadExactly(fd, &n, sizeof n);
    if (!counted || n < 1 || size != 28 + 52 * static_cast<long long>(n)) {
        ::close(fd);
        if (!counted) Fail(why, "its length is %lld bytes, too short for the node count", size);
        else if (n < 1) Fail(why, "its node count is %lld", n);
        else Fail(why, "its length is %lld bytes, not 28 + 52 x %lld", size, n);
        return RawOctreeRead::Corrupt;
    }
    octree.nodes.resize(static_cast<std::size_t>(n));
    octree.contents.resize(static_cast<std::size_t>(n));
    const bool ok = ReadExactly(fd, &octree.box, sizeof octree.box) &&
         ReadExactly(fd, octree.nodes.data(), octree.nodes.size() * sizeof(OctreeNode)) &&
         ReadExactly(fd, octree.contents.data(), octree.contents.size() * sizeof(NodeContent));
    ::close(fd);
    if (!ok) {
        why = "it cannot be read";
        return RawOctreeRead::Corrupt;
    }
    return CheckRawOctree(octree, why) ? RawOctreeRead::Ok : RawOctreeRead::Corrupt;
}
