/*
 * Collects statistics about a raw or indexed octree and renders them as a text report or as a JSON
 * object. GatherInfo resets the OctreeInfo and dispatches on the record variant and octree kind to
 * GatherRaw or GatherIndexed. Both read the node records, fill the level histogram and list the
 * files with their sizes. They then load one leaf's run at a time to count triangles and vertices
 * and to build the per-leaf spreads. FormatInfo only reads a finished OctreeInfo, so GatherInfo
 * must succeed first for its numbers to mean anything.
 */
#include "probe/octree_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "formats/octree/leaf_runs.h"
#include "formats/octree/record_layouts.h"
#include "shared/raw_octree.h"

namespace {

// Takes the list by value so that sorting leaves the caller's copy alone, and an empty list gives
// all zeros. For even sizes the median is the upper middle element: {4, 1, 3, 2} sorts to {1, 2,
// 3, 4} and gives min 1, median 3, max 4.
Spread SpreadOf(std::vector<std::int64_t> v)
{
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Adds to info.leaves rather than setting it, so it relies on GatherInfo having reset info.
// Trailing empty levels are then trimmed, keeping at least one entry, so a tree with leaves on
// levels 0 to 3 only reports four counts.
void CountLeaves(const std::vector<OctreeNode>& links, OctreeInfo& info)
{
    info.nodes = static_cast<std::int32_t>(links.size());
    info.leavesPerLevel.assign(CFG::MaxLev + 1, 0);
    for (const OctreeNode& l : links)
        if (l.isLeaf) {
            ++info.leaves;
            ++info.leavesPerLevel[l.level];
        }
    while (info.leavesPerLevel.size() > 1 && info.leavesPerLevel.back() == 0) info.leavesPerLevel.pop_back();
}

// A negative size from FileBytes is recorded as 0, so it never lowers the total in info.bytes.
void AddFile(OctreeInfo& info, const std::string& name)
{
    const std::int64_t bytes = std::max<std::int64_t>(FileBytes(name.c_str()), 0);
    info.files.push_back({name, bytes});
    info.bytes += bytes;
}

// Formats a message with one integer into a 200-byte buffer, so longer messages are cut short. It
// stores the message in why and returns false, so callers can return its result directly.
bool Fail(std::string& why, const char* format, long long a)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a);
    why = text;
    return false;
}

// Raw octrees store whole triangles per leaf, and a triangle that crosses leaves appears in each
// leaf it touches. This pass counts each such triangle once, counts the stored records, and
// measures the distinct vertex positions per leaf. It stops at the first leaf whose run lies
// outside the block file or fails to load.
template <typename Layout>
bool GatherRaw(const OctreeFiles& files, OctreeInfo& info, std::string& why)
{
    using Triangle = typename Layout::Triangle;
    RawOctree raw;
    const RawOctreeRead read = ReadRawOctree(files.octree.c_str(), raw, why);
    // A read that cannot open the file gets a fixed reason here; any other failure keeps the
    // reason ReadRawOctree wrote into why.
    if (read == RawOctreeRead::CannotOpen) why = "it cannot be opened";
    if (read != RawOctreeRead::Ok) return false;
    CountLeaves(raw.nodes, info);
    AddFile(info, files.octree);
    AddFile(info, files.blocks);
    BlockStorage storage;
    const std::int64_t fileBytes = FileBytes(files.blocks.c_str());
    if (!storage.OpenForReading(0, files.blocks.c_str())) return Fail(why, "its block file cannot be opened", 0);
    IndexedOctree shape;  // OwnerLeaf needs the links and the box only
    shape.links = raw.nodes;
    shape.box = raw.box;
    std::vector<std::int64_t> triangles, vertices;
    std::vector<Triangle> leaf;
    std::vector<Point3> points;
    for (std::int32_t l = 0; l < info.nodes; ++l) {
        const NodeContent& c = raw.contents[l];
        if (!raw.nodes[l].isLeaf) continue;
        // Empty leaves are counted but add nothing to the spreads, so the spreads cover only
        // non-empty leaves.
        if (c.count == 0) {
            ++info.emptyLeaves;
            continue;
        }
        // The run is checked against the file size before it is loaded, so a reference past the
        // end fails with this message.
        if (!RecordsInFile(c.ref.block, c.count, sizeof(Triangle), fileBytes) || !LoadRecords(storage, 0, c.ref.block, c.count, leaf))
            return Fail(why, "the run of leaf %lld cannot be read", l);
        info.storedTriangles += c.count;
        points.clear();
        for (const Triangle& t : leaf) {
            // A triangle is counted once, by the first of the leaves storing it.
            std::int32_t first = l, owners = 0, seen[3];
            // seen holds the distinct leaves that own the triangle's vertices, at most three, and
            // first ends as the smallest of them and l. For example, in leaf 7 with owners 5, 7
            // and 5, seen is {5, 7} and first is 5, so the triangle is left to leaf 5 and not
            // counted here. A vertex whose owner is negative is ignored.
            for (const auto& v : t.v) {
                points.push_back(v.position);
                const std::int32_t o = OwnerLeaf(shape, v.position);
                if (o < 0 || std::find(seen, seen + owners, o) != seen + owners) continue;
                seen[owners++] = o;
                first = std::min(first, o);
            }
            if (first != l) continue;
            ++info.triangles;
            // Two or more distinct owners mean the triangle spans leaves and so is stored more
            // than once.
            if (owners > 1) ++info.crossingTriangles;
        }
        // Sorting by z, then y, then x brings equal positions together, which std::unique needs
        // because it drops only adjacent duplicates. Equality is exact, so positions that differ
        // in any coordinate count separately.
        std::sort(points.begin(), points.end(), [](const Point3& a, const Point3& b) {
            return a.z != b.z ? a.z < b.z : a.y != b.y ? a.y < b.y : a.x < b.x;
        });
        const auto same = [](const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
        // The per-leaf triangle figure uses stored records, so a crossing triangle counts in every
        // leaf that stores it, unlike info.triangles.
        triangles.push_back(c.count);
        vertices.push_back(std::unique(points.begin(), points.end(), same) - points.begin());
    }
    storage.Close(0);
    info.trianglesPerLeaf = SpreadOf(triangles);
    info.verticesPerLeaf = SpreadOf(vertices);
    return true;
}

// Indexed octrees keep per-leaf vertex and triangle runs plus a list of needed nodes. All counts
// come from the node records, and only the vertex run is loaded, to count vertices whose first
// sharer slot is filled.
template <typename Layout>
bool GatherIndexed(const OctreeFiles& files, OctreeInfo& info, std::string& why)
{
    using Vertex = typename Layout::Vertex;
    IndexedOctree octree;
    const IndexedOctreeRead read = ReadIndexedOctree(files.octree.c_str(), octree, why);
    if (read == IndexedOctreeRead::CannotOpen) why = "it cannot be opened";
    if (read != IndexedOctreeRead::Ok) return false;
    CountLeaves(octree.links, info);
    AddFile(info, files.octree);
    AddFile(info, files.vertices);
    AddFile(info, files.triangles);
    AddFile(info, files.map);
    BlockStorage storage;
    const std::int64_t fileBytes = FileBytes(files.vertices.c_str());
    if (!storage.OpenForReading(0, files.vertices.c_str())) return Fail(why, "its vertex file cannot be opened", 0);
    std::vector<std::int64_t> triangles, vertices, needed;
    std::vector<Vertex> leaf;
    for (std::int32_t l = 0; l < info.nodes; ++l) {
        const IndexedNode& d = octree.nodes[l];
        if (!octree.IsLeaf(l)) continue;
        // A leaf is empty only when it has neither vertices nor triangles.
        if (d.vertices.count == 0 && d.triangles.count == 0) {
            ++info.emptyLeaves;
            continue;
        }
        triangles.push_back(d.triangles.count);
        vertices.push_back(d.vertices.count);
        needed.push_back(static_cast<std::int64_t>(d.neededNodes.size()));
        info.triangles += d.triangles.count;
        info.vertices += d.vertices.count;
        info.neededEntries += static_cast<std::int64_t>(d.neededNodes.size());
        // The counts above come from the node record, so the loaded vertices are needed only for
        // their sharer slots.
        if (!RecordsInFile(d.vertices.block, d.vertices.count, sizeof(Vertex), fileBytes) ||
            !LoadRecords(storage, 0, d.vertices.block, d.vertices.count, leaf))
            return Fail(why, "the vertex run of leaf %lld cannot be read", l);
        for (const Vertex& v : leaf)
            if (v.sharers[0] != EmptySharerSlot) ++info.sharedVertices;
    }
    storage.Close(0);
    info.trianglesPerLeaf = SpreadOf(triangles);
    info.verticesPerLeaf = SpreadOf(vertices);
    info.neededNodes = SpreadOf(needed);
    return true;
}

// The format attribute lets the compiler check the arguments against the format; output longer
// than 1023 characters is cut off.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            out += Printf("\\u%04x", c);
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string JsonSpread(const Spread& s)
{
    return Printf("{\"min\": %lld, \"median\": %lld, \"max\": %lld}", static_cast<long long>(s.min),
                  static_cast<long long>(s.median), static_cast<long long>(s.max));
}

std::string TextSpread(const Spread& s)
{
    return Printf("min %lld, median %lld, max %lld", static_cast<long long>(s.min), static_cast<long long>(s.median),
                  static_cast<long long>(s.max));
}

// Returns 0 when there are no triangles instead of dividing by zero.
double PerTriangle(const OctreeInfo& info) { return info.triangles > 0 ? static_cast<double>(info.bytes) / info.triangles : 0.0; }

}  // namespace

// Resets info first, because the gather functions add to its counters. WithLayout is handed a
// generic lambda, and the type of its layout argument selects the record layout template for the
// variant.
bool GatherInfo(const OctreeFiles& files, OctreeInfo& info, std::string& why)
{
    info = OctreeInfo{};
    info.kind = files.kind;
    info.variant = files.variant;
    return WithLayout(files.variant, [&](auto layout) {
        return files.kind == OctreeKind::Raw ? GatherRaw<decltype(layout)>(files, info, why)
                                             : GatherIndexed<decltype(layout)>(files, info, why);
    });
}

// The leaf histogram is built once and shared by both forms, with comma separators for JSON and
// spaces for text. Raw and indexed octrees report different fields.
std::string FormatInfo(const OctreeInfo& info, bool json)
{
    const bool raw = info.kind == OctreeKind::Raw;
    std::string histogram;
    for (std::size_t k = 0; k < info.leavesPerLevel.size(); ++k)
        histogram += Printf("%s%d", k == 0 ? "" : json ? ", " : " ", info.leavesPerLevel[k]);
    if (json) {
        std::string s = "{\n";
        s += Printf("  \"kind\": \"%s\",\n  \"variant\": \"%s\",\n", raw ? "raw" : "indexed", VariantName(info.variant));
        s += Printf("  \"nodes\": %d,\n  \"leaves\": %d,\n  \"empty_leaves\": %d,\n", info.nodes, info.leaves, info.emptyLeaves);
        s += "  \"leaves_per_level\": [" + histogram + "],\n";
        s += Printf("  \"triangles\": %lld,\n", static_cast<long long>(info.triangles));
        if (raw) {
            s += Printf("  \"stored_triangles\": %lld,\n  \"triangles_stored_more_than_once\": %lld,\n",
                        static_cast<long long>(info.storedTriangles), static_cast<long long>(info.crossingTriangles));
        } else {
            s += Printf("  \"vertices\": %lld,\n  \"shared_vertices\": %lld,\n  \"needed_node_entries\": %lld,\n",
                        static_cast<long long>(info.vertices), static_cast<long long>(info.sharedVertices),
                        static_cast<long long>(info.neededEntries));
            s += "  \"needed_nodes_per_leaf\": " + JsonSpread(info.neededNodes) + ",\n";
        }
        s += "  \"triangles_per_leaf\": " + JsonSpread(info.trianglesPerLeaf) + ",\n";
        s += "  \"vertices_per_leaf\": " + JsonSpread(info.verticesPerLeaf) + ",\n";
        s += "  \"files\": [";
        for (std::size_t k = 0; k < info.files.size(); ++k)
            s += Printf("%s{\"name\": %s, \"bytes\": %lld}", k == 0 ? "" : ", ", JsonString(info.files[k].first).c_str(),
                        static_cast<long long>(info.files[k].second));
        // The last member has no trailing comma, which keeps the object valid JSON.
        s += Printf("],\n  \"bytes\": %lld,\n  \"bytes_per_triangle\": %.2f\n}\n", static_cast<long long>(info.bytes), PerTriangle(info));
        return s;
    }
    std::string s = Printf("%s octree, %s records\n", raw ? "Raw" : "Indexed", VariantName(info.variant));
    s += Printf("  nodes             %d\n  leaves            %d (%d empty)\n", info.nodes, info.leaves, info.emptyLeaves);
    s += "  leaves per level  " + histogram + "\n";
    if (raw) {
        s += Printf("  triangles         %lld (%lld records; %lld stored in more than one leaf)\n",
                    static_cast<long long>(info.triangles), static_cast<long long>(info.storedTriangles),
                    static_cast<long long>(info.crossingTriangles));
    } else {
        s += Printf("  triangles         %lld\n  vertices          %lld (%lld used by other leaves)\n",
                    static_cast<long long>(info.triangles), static_cast<long long>(info.vertices),
                    static_cast<long long>(info.sharedVertices));
    }
    s += "  per non-empty leaf\n    triangles       " + TextSpread(info.trianglesPerLeaf) + "\n";
    // For raw octrees the per-leaf vertex figures are distinct positions, hence the note.
    s += std::string("    vertices        ") + TextSpread(info.verticesPerLeaf) + (raw ? " (distinct positions)" : "") + "\n";
    if (!raw)
        s += "    needed nodes    " + TextSpread(info.neededNodes) + Printf(" (%lld entries)\n", static_cast<long long>(info.neededEntries));
    s += "  files\n";
    for (const auto& [name, bytes] : info.files) s += Printf("    %12lld  %s\n", static_cast<long long>(bytes), name.c_str());
    s += Printf("    %12lld  in all, %.2f bytes per triangle\n", static_cast<long long>(info.bytes), PerTriangle(info));
    return s;
}
