/*
 * Writes the part of a raw or indexed octree under one node as a binary little-endian PLY mesh.
 * ExportPly dispatches on record variant and octree kind. Each exporter reads the octree file,
 * checks the node, and makes a first pass over the subtree's leaves to count vertices and faces
 * for the header. It then writes all vertices and after them all faces through PlyWriter. Raw
 * triangles go out as three separate vertices each, skipping copies an earlier subtree leaf
 * writes, while indexed triangles are renumbered densely, with vertices borrowed from leaves
 * outside the subtree appended after the subtree's own.
 */
#include "probe/ply_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "formats/octree/leaf_runs.h"
#include "formats/octree/record_layouts.h"
#include "formats/ply/ply_header.h"
#include "shared/raw_octree.h"

namespace {

// Takes up to two integers; unused ones default to 0 and are ignored by formats that do not name
// them. Messages over 199 characters are cut off.
bool Fail(std::string& why, const char* format, long long a = 0, long long b = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    why = text;
    return false;
}

// Buffered output that remembers whether any write failed.
class PlyWriter {
public:
    // Opens the file for binary writing; Opened must be checked before any Put, and the exporters
    // return before writing when it is false.
    explicit PlyWriter(const char* path) : f_(std::fopen(path, "wb")) {}
    ~PlyWriter()
    {
        if (f_) std::fclose(f_);
    }
    bool Opened() const { return f_ != nullptr; }
    void Put(const void* data, std::size_t bytes)
    {
        buffer_.insert(buffer_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
        // Data collects in memory and is written once the buffer reaches 1 << 20 bytes (1048576),
        // so small puts do not each reach the file.
        if (buffer_.size() >= (1u << 20)) Flush();
    }
    void Text(const std::string& s) { Put(s.data(), s.size()); }
    // Writes whatever is left and closes the file; the result is false if any earlier flush or the
    // close failed. f_ is cleared so the destructor does not close the file a second time.
    bool Close()
    {
        Flush();
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        return ok_ && closed;
    }

private:
    void Flush()
    {
        // A write error clears ok_, and it stays cleared. The buffer is dropped either way, so
        // later puts carry on without the lost bytes.
        if (!buffer_.empty() && std::fwrite(buffer_.data(), buffer_.size(), 1, f_) != 1) ok_ = false;
        buffer_.clear();
    }
    std::FILE* f_;
    std::vector<char> buffer_;
    bool ok_ = true;
};

// The vertex properties must follow the order PutVertex writes: x, y, z floats, then red, green,
// blue bytes when the record has colour or leaf colouring is on, then a confidence float when the
// record has one. Faces are a list with a one-byte count and int indices, matching PutFace.
template <typename V>
std::string Header(std::int64_t vertices, std::int64_t triangles, bool colourByLeaf, const std::string& source)
{
    PlyHeader h;
    h.format = PlyFormat::BinaryLittleEndian;
    h.comments.push_back("comment exported by octprobe from " + source);
    PlyHeaderElement vertex{"vertex", vertices, 0, {}};
    for (const char* name : {"x", "y", "z"}) vertex.properties.push_back({name, PlyType::Float, false, PlyType::None});
    if (HasColour<V> || colourByLeaf)
        for (const char* name : {"red", "green", "blue"}) vertex.properties.push_back({name, PlyType::UChar, false, PlyType::None});
    if constexpr (HasConfidence<V>) vertex.properties.push_back({"confidence", PlyType::Float, false, PlyType::None});
    h.elements.push_back(vertex);
    h.elements.push_back({"face", triangles, 0, {{"vertex_indices", PlyType::Int, true, PlyType::UChar}}});
    return PlyHeaderText(h);
}

// One vertex as the header above lays it out.
template <typename V>
void PutVertex(PlyWriter& w, const V& v, bool colourByLeaf, std::int32_t leaf)
{
    w.Put(&v.position, sizeof v.position);
    // Leaf colouring replaces the record's own colour, so the header lists one colour triple
    // either way.
    if (colourByLeaf) {
        std::uint8_t rgb[3];
        LeafColour(leaf, rgb);
        w.Put(rgb, 3);
    } else if constexpr (HasColour<V>) {
        const std::uint8_t rgb[3] = {v.red, v.green, v.blue};
        w.Put(rgb, 3);
    }
    if constexpr (HasConfidence<V>) w.Put(&v.confidence, sizeof v.confidence);
}

void PutFace(PlyWriter& w, const std::int32_t v[3])
{
    // Each face is the count byte 3 followed by three 32-bit indices, 12 bytes in all.
    const std::uint8_t three = 3;
    w.Put(&three, 1);
    w.Put(v, 12);
}

// Leaves under node n, in node order.
std::vector<std::int32_t> LeavesUnder(const std::vector<OctreeNode>& links, std::int32_t n)
{
    // Walks the subtree with an explicit stack, pushing each inner node's eight children from
    // firstChild. Sorting afterwards gives ascending node numbers whatever the visit order.
    std::vector<std::int32_t> leaves, stack{n};
    while (!stack.empty()) {
        const std::int32_t m = stack.back();
        stack.pop_back();
        if (links[m].isLeaf) leaves.push_back(m);
        else for (int k = 0; k < 8; ++k) stack.push_back(links[m].firstChild + k);
    }
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

// Follows parent links while the index is above n, which relies on parents having smaller numbers
// than their children. The leaf is under n only if the walk stops exactly on n.
bool UnderNode(const std::vector<OctreeNode>& links, std::int32_t leaf, std::int32_t n)
{
    while (leaf > n) leaf = links[leaf].parent;
    return leaf == n;
}

template <typename Layout>
bool ExportRaw(const OctreeFiles& files, const char* out, const ExportOptions& options, ExportSummary& summary, std::string& why)
{
    using Triangle = typename Layout::Triangle;
    RawOctree raw;
    const RawOctreeRead read = ReadRawOctree(files.octree.c_str(), raw, why);
    if (read == RawOctreeRead::CannotOpen) why = "it cannot be opened";
    if (read != RawOctreeRead::Ok) return false;
    // The node must exist before LeavesUnder indexes with it.
    if (options.node < 0 || options.node >= static_cast<std::int32_t>(raw.nodes.size()))
        return Fail(why, "there is no node %lld", options.node);
    BlockStorage storage;
    const std::int64_t fileBytes = FileBytes(files.blocks.c_str());
    if (!storage.OpenForReading(0, files.blocks.c_str())) return Fail(why, "its block file cannot be opened");
    IndexedOctree shape;  // OwnerLeaf needs the links and the box only
    shape.links = raw.nodes;
    shape.box = raw.box;
    const std::vector<std::int32_t> leaves = LeavesUnder(raw.nodes, options.node);
    std::vector<Triangle> leaf;
    // keep[k] says whether the leaf's triangle k is written.
    std::vector<bool> keep;

    // Which of a leaf's triangles are written: those no earlier leaf under the node stores.
    auto load = [&](std::int32_t l) {
        const NodeContent& c = raw.contents[l];
        if (!RecordsInFile(c.ref.block, c.count, sizeof(Triangle), fileBytes) || !LoadRecords(storage, 0, c.ref.block, c.count, leaf))
            return Fail(why, "the run of leaf %lld cannot be read", l);
        keep.assign(leaf.size(), true);
        // A triangle is dropped if any of its vertices lies in a leaf that is under the node and
        // numbered below l, because that earlier leaf comes first in the sorted order. Owners that
        // are negative or outside the subtree never drop a triangle.
        for (std::size_t k = 0; k < leaf.size(); ++k)
            for (const auto& v : leaf[k].v) {
                const std::int32_t o = OwnerLeaf(shape, v.position);
                if (o >= 0 && o < l && UnderNode(raw.nodes, o, options.node)) keep[k] = false;
            }
        return true;
    };
    std::int64_t triangles = 0;
    // The first pass only counts kept triangles, so the header can give exact counts before any
    // vertex is written. The second pass reloads each leaf and recomputes the same keep flags.
    for (const std::int32_t l : leaves) {
        if (!load(l)) return false;
        triangles += std::count(keep.begin(), keep.end(), true);
    }
    // Every kept triangle adds three vertices, and face indices are 32-bit ints, so the vertex
    // count must fit in INT32_MAX.
    if (3 * triangles > INT32_MAX) return Fail(why, "%lld vertices are too many for a PLY face list of int", 3 * triangles);
    PlyWriter w(out);
    if (!w.Opened()) return Fail(why, "the output cannot be created");
    w.Text(Header<typename Layout::RawVertexType>(3 * triangles, triangles, options.colourByLeaf, FileNamePart(files.octree)));
    for (const std::int32_t l : leaves) {
        if (!load(l)) return false;
        for (std::size_t k = 0; k < leaf.size(); ++k)
            if (keep[k])
                for (const auto& v : leaf[k].v) PutVertex(w, v, options.colourByLeaf, l);
    }
    // Vertices were written three per triangle in order, so triangle t uses 3t, 3t+1 and 3t+2;
    // triangle 2, for example, uses 6, 7 and 8.
    for (std::int64_t t = 0; t < triangles; ++t) {
        const std::int32_t v[3] = {static_cast<std::int32_t>(3 * t), static_cast<std::int32_t>(3 * t + 1), static_cast<std::int32_t>(3 * t + 2)};
        PutFace(w, v);
    }
    summary = {3 * triangles, triangles, {}};
    if (!w.Close()) return Fail(why, "the output cannot be written");
    return true;
}

// Storage slot 0 reads the vertex file and slot 1 the triangle file. Triangles name vertices by
// global numbers, and each leaf owns a consecutive range of numbers starting at its rangeBegin.
template <typename Layout>
bool ExportIndexed(const OctreeFiles& files, const char* out, const ExportOptions& options, ExportSummary& summary,
                   std::string& why)
{
    using Vertex = typename Layout::Vertex;
    IndexedOctree o;
    const IndexedOctreeRead read = ReadIndexedOctree(files.octree.c_str(), o, why);
    if (read == IndexedOctreeRead::CannotOpen) why = "it cannot be opened";
    if (read != IndexedOctreeRead::Ok) return false;
    const std::int32_t n = static_cast<std::int32_t>(o.links.size());
    if (options.node < 0 || options.node >= n) return Fail(why, "there is no node %lld", options.node);
    BlockStorage storage;
    const std::int64_t bytes[2] = {FileBytes(files.vertices.c_str()), FileBytes(files.triangles.c_str())};
    if (!storage.OpenForReading(0, files.vertices.c_str()) || !storage.OpenForReading(1, files.triangles.c_str()))
        return Fail(why, "its vertex or triangle file cannot be opened");

    // Dense numbers: the subtree's vertices leaf by leaf from `first`, then the
    // borrowed ones in ascending order of their numbers.
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;  // (rangeBegin, leaf)
    // first[l] is the dense number of leaf l's first vertex in the output, or -1 for leaves
    // outside the subtree. With subtree leaves 4 holding 5 vertices and 6 holding 3, first[4] is
    // 0, first[6] is 5 and own ends at 8.
    std::vector<std::int64_t> first(static_cast<std::size_t>(n), -1);
    const std::vector<std::int32_t> leaves = LeavesUnder(o.links, options.node);
    std::int64_t own = 0, triangles = 0;
    // ranges covers every leaf of the whole tree, not only the subtree, so owner can also find
    // vertices borrowed from outside it.
    for (std::int32_t l = 0; l < n; ++l)
        if (o.IsLeaf(l)) ranges.push_back({o.nodes[l].rangeBegin, l});
    std::sort(ranges.begin(), ranges.end());
    for (const std::int32_t l : leaves) {
        const IndexedNode& d = o.nodes[l];
        if (!RecordsInFile(d.vertices.block, d.vertices.count, sizeof(Vertex), bytes[0]) ||
            !RecordsInFile(d.triangles.block, d.triangles.count, sizeof(IndexedTriangle), bytes[1]))
            return Fail(why, "the runs of leaf %lld lie outside their files", l);
        first[l] = own;
        own += d.vertices.count;
        triangles += d.triangles.count;
    }
    // Finds the leaf whose range holds global number x. Pairing x with n, which exceeds every leaf
    // number, makes upper_bound step past a range that starts exactly at x. With ranges (0,3),
    // (10,5), (25,9) and leaf 5 holding 12 vertices, x = 14 lands on (25,9), steps back to (10,5),
    // and 14 - 10 = 4 < 12 gives leaf 5. x = 23 fails, since 13 is not below 12.
    auto owner = [&](std::int32_t x, std::int32_t& leaf) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), std::pair<std::int32_t, std::int32_t>{x, n});
        if (it == ranges.begin()) return false;
        --it;
        leaf = it->second;
        return x - it->first < o.nodes[leaf].vertices.count;
    };
    std::vector<IndexedTriangle> ts;
    std::vector<std::int32_t> borrowed;
    for (const std::int32_t l : leaves) {
        if (!LoadRecords(storage, 1, o.nodes[l].triangles.block, o.nodes[l].triangles.count, ts))
            return Fail(why, "the triangle run of leaf %lld cannot be read", l);
        for (std::size_t k = 0; k < ts.size(); ++k)
            for (const std::int32_t x : ts[k].v) {
                std::int32_t w = -1;
                if (!owner(x, w)) return Fail(why, "triangle %lld of leaf %lld names no stored vertex", static_cast<long long>(k), l);
                // A vertex whose owner has no dense offset is borrowed; duplicates are removed
                // after sorting.
                if (first[w] < 0) borrowed.push_back(x);
            }
    }
    std::sort(borrowed.begin(), borrowed.end());
    borrowed.erase(std::unique(borrowed.begin(), borrowed.end()), borrowed.end());
    const std::int64_t total = own + static_cast<std::int64_t>(borrowed.size());
    // Dense indices are written as int, so the total must fit in INT32_MAX.
    if (total > INT32_MAX) return Fail(why, "%lld vertices are too many for a PLY face list of int", total);

    PlyWriter w(out);
    if (!w.Opened()) return Fail(why, "the output cannot be created");
    w.Text(Header<Vertex>(total, triangles, options.colourByLeaf, FileNamePart(files.octree)));
    std::vector<Vertex> vs;
    // Own vertices go out leaf by leaf in the same order that set first, so their positions match
    // first[l].
    for (const std::int32_t l : leaves) {
        if (!LoadRecords(storage, 0, o.nodes[l].vertices.block, o.nodes[l].vertices.count, vs))
            return Fail(why, "the vertex run of leaf %lld cannot be read", l);
        for (const Vertex& v : vs) PutVertex(w, v, options.colourByLeaf, l);
    }
    // Borrowed numbers are sorted, so each pass loads the run of the leaf that owns borrowed[a]
    // and writes every following number that leaf owns. A vertex's place in the run is its number
    // minus rangeBegin. owner succeeds here because every borrowed number already passed it.
    for (std::size_t a = 0; a < borrowed.size();) {  // one owning leaf at a time
        std::int32_t l = -1;
        owner(borrowed[a], l);
        if (!RecordsInFile(o.nodes[l].vertices.block, o.nodes[l].vertices.count, sizeof(Vertex), bytes[0]))
            return Fail(why, "the vertex run of leaf %lld lies outside its file", l);
        if (!LoadRecords(storage, 0, o.nodes[l].vertices.block, o.nodes[l].vertices.count, vs))
            return Fail(why, "the vertex run of leaf %lld cannot be read", l);
        std::int32_t m = -1;
        for (; a < borrowed.size() && owner(borrowed[a], m) && m == l; ++a)
            PutVertex(w, vs[static_cast<std::size_t>(borrowed[a] - o.nodes[l].rangeBegin)], options.colourByLeaf, l);
    }
    for (const std::int32_t l : leaves) {
        if (!LoadRecords(storage, 1, o.nodes[l].triangles.block, o.nodes[l].triangles.count, ts))
            return Fail(why, "the triangle run of leaf %lld cannot be read", l);
        for (const IndexedTriangle& t : ts) {
            std::int32_t dense[3];
            for (int c = 0; c < 3; ++c) {
                std::int32_t m = -1;
                owner(t.v[c], m);
                // A vertex in the subtree maps to its leaf's offset plus its place in that leaf's
                // run. A borrowed one maps to own plus its position in borrowed, so with own 8 and
                // borrowed {40, 57}, number 57 becomes 9.
                dense[c] = first[m] >= 0 ? static_cast<std::int32_t>(first[m] + t.v[c] - o.nodes[m].rangeBegin)
                                         : static_cast<std::int32_t>(own + (std::lower_bound(borrowed.begin(), borrowed.end(), t.v[c]) - borrowed.begin()));
            }
            PutFace(w, dense);
        }
    }
    summary = {total, triangles, {}};
    if (!w.Close()) return Fail(why, "the output cannot be written");
    return true;
}

}  // namespace

// Converts hue, value and saturation to RGB: h lies in [0, 6), its integer part picks one of six
// sectors and f is the position inside that sector. Odd leaves get value 0.95 and even ones 0.75,
// so consecutive numbers also differ in brightness. Each channel is scaled to 0..255 and rounded
// by adding 0.5.
void LeafColour(std::int32_t leaf, std::uint8_t rgb[3])
{
    // Hues a golden angle apart, two brightness steps.
    const double h = std::fmod(static_cast<double>(leaf) * 0.6180339887498949, 1.0) * 6.0;
    const double value = (leaf & 1) ? 0.95 : 0.75, saturation = 0.7;
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const double p = value * (1 - saturation), q = value * (1 - saturation * f), t = value * (1 - saturation * (1 - f));
    double r, g, b;
    switch (sector) {
    case 0: r = value, g = t, b = p; break;
    case 1: r = q, g = value, b = p; break;
    case 2: r = p, g = value, b = t; break;
    case 3: r = p, g = q, b = value; break;
    case 4: r = t, g = p, b = value; break;
    default: r = value, g = p, b = q; break;
    }
    rgb[0] = static_cast<std::uint8_t>(r * 255 + 0.5);
    rgb[1] = static_cast<std::uint8_t>(g * 255 + 0.5);
    rgb[2] = static_cast<std::uint8_t>(b * 255 + 0.5);
}

// summary is cleared first, so a failed export leaves it zero; the exporters set it only after all
// data has been queued.
bool ExportPly(const OctreeFiles& files, const char* out, const ExportOptions& options, ExportSummary& summary, std::string& why)
{
    summary = {};
    return WithLayout(files.variant, [&](auto layout) {
        return files.kind == OctreeKind::Raw ? ExportRaw<decltype(layout)>(files, out, options, summary, why)
                                             : ExportIndexed<decltype(layout)>(files, out, options, summary, why);
    });
}
