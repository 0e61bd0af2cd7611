#include "shared/raw_octree.h"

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
