#include "builder/distribution_pass.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "builder/split_planes.h"
#include "shared/config.h"
#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"

namespace {

constexpr std::int32_t ChunkTriangles = 8192;
constexpr std::int32_t Block = CFG::DiskBlockSize;

// A leaf's two-block buffer: records run on across the block boundary, and a
// full block goes straight to its final place in the leaf's run.
struct LeafBuffer {
    unsigned char* data = nullptr;  //!< two blocks while the leaf is open, else null
    BlockAddr current;              //!< the block being filled
    std::int32_t fill = 0;          //!< bytes of that block that hold records
};

class Distributor {
public:
    Distributor(BlockStorage& storage, RawOctree& octree, std::vector<MisplacedTriangle>& misplaced)
        : storage_(storage), octree_(octree), planes_(MakeSplitPlanes(octree.box)),
          buffers_(octree.nodes.size()), written_(octree.nodes.size(), 0), cells_(octree.nodes.size()),
          misplaced_(misplaced)
    {
        for (std::size_t n = 0; n < cells_.size(); ++n)
            if (octree.nodes[n].isLeaf) cells_[n] = NodeBox(octree, static_cast<std::int32_t>(n));
    }

    void Route(const RawTriangle& t);
    void FlushShortLeaves();
    bool Failed() const { return failed_; }
    std::int32_t OpenBuffers() const { return openBuffers_; }

private:
    // Grows node n's box over the triangle's three vertices, in order. Once
    // the box holds a point, that equals merging in the triangle's own box,
    // unless vertex 0 has a NaN (then the triangle's box is NaN where the
    // vertex-by-vertex growth is not).
    void Extend(std::int32_t n, const RawTriangle& t, const Box3& own, bool exact)
    {
        Box3& box = octree_.contents[n].box;
        if (box.IsEmpty()) {
            box = own;
        } else if (exact) {
            box.Extend(t.v[0].position);
            box.Extend(t.v[1].position);
            box.Extend(t.v[2].position);
        } else {
            if (own.min.x < box.min.x) box.min.x = own.min.x;
            if (own.min.y < box.min.y) box.min.y = own.min.y;
            if (own.min.z < box.min.z) box.min.z = own.min.z;
            if (own.max.x > box.max.x) box.max.x = own.max.x;
            if (own.max.y > box.max.y) box.max.y = own.max.y;
            if (own.max.z > box.max.z) box.max.z = own.max.z;
        }
    }
    void Store(std::int32_t n, const RawTriangle& t);
    void Append(std::int32_t n, const RawTriangle& t);
    void WritePartialBlock(LeafBuffer& b);
    void Release(LeafBuffer& b);

    BlockStorage& storage_;
    RawOctree& octree_;
    const SplitPlanes planes_;
    std::vector<LeafBuffer> buffers_;
    std::vector<std::int32_t> written_;
    std::vector<Box3> cells_;  // each leaf's cell, to check what it stores
    std::vector<MisplacedTriangle>& misplaced_;
    std::vector<std::unique_ptr<unsigned char[]>> pool_;  // every buffer ever made
    std::vector<unsigned char*> spare_;                   // buffers free for reuse
    std::int32_t openBuffers_ = 0;
    bool failed_ = false;
};

void Distributor::Route(const RawTriangle& t)
{
    Box3 own;
    own.Extend(t.v[0].position);
    own.Extend(t.v[1].position);
    own.Extend(t.v[2].position);
    const Point3& p0 = t.v[0].position;
    const bool exact = p0.x != p0.x || p0.y != p0.y || p0.z != p0.z;
    Extend(0, t, own, exact);
    const std::vector<OctreeNode>& nodes = octree_.nodes;
    if (nodes[0].isLeaf) {
        Store(0, t);
        return;
    }
    // A vertex inside the box lies in exactly one child at every level, the
    // one its cell index names; the nodes a triangle passes through are the
    // union of its inside vertices' paths, each visited once.
    bool inside[3];
    std::uint32_t code[3];
    for (int j = 0; j < 3; ++j) {
        inside[j] = octree_.box.Contains(t.v[j].position);
        code[j] = inside[j] ? LeafCellIndex(planes_, t.v[j].position) : 0;
    }
    for (int j = 0; j < 3; ++j) {
        if (!inside[j]) continue;
        std::int32_t n = 0;
        int level = 1;
        for (; !nodes[n].isLeaf; ++level) {
            const int shift = 3 * (CFG::MaxLev - level);
            n = nodes[n].firstChild + static_cast<std::int32_t>((code[j] >> shift) & 7u);
            bool visited = false;
            for (int i = 0; i < j; ++i) visited |= inside[i] && (code[i] >> shift) == (code[j] >> shift);
            if (visited) continue;
            Extend(n, t, own, exact);
            if (nodes[n].isLeaf) Store(n, t);
        }
        // Most triangles lie in one leaf: a later vertex in this leaf's cell
        // follows the same path and would find every node visited.
        if (j == 0) {
            const int shift = 3 * (CFG::MaxLev - (level - 1));
            if (inside[1] && (code[1] >> shift) == (code[0] >> shift)) inside[1] = false;
            if (inside[2] && (code[2] >> shift) == (code[0] >> shift)) inside[2] = false;
        }
    }
}

void Distributor::Store(std::int32_t n, const RawTriangle& t)
{
    const std::int32_t w = written_[n];
    const std::int32_t c = octree_.contents[n].count;
    if (w >= c) return;
    // Checked here, on the record in hand, rather than by reading the runs back.
    const Box3& cell = cells_[n];
    if (!cell.Contains(t.v[0].position) && !cell.Contains(t.v[1].position) && !cell.Contains(t.v[2].position))
        misplaced_.push_back({n, w});
    Append(n, t);
    written_[n] = w + 1;
    if (w < c - 1) {
        if (w == 0) ++openBuffers_;
        return;
    }
    LeafBuffer& b = buffers_[n];
    if (b.fill > 0) WritePartialBlock(b);
    Release(b);
    if (w > 0) --openBuffers_;
}

void Distributor::Append(std::int32_t n, const RawTriangle& t)
{
    LeafBuffer& b = buffers_[n];
    if (!b.data) {
        if (spare_.empty()) {
            pool_.emplace_back(new unsigned char[2 * Block]);
            spare_.push_back(pool_.back().get());
        }
        b.data = spare_.back();
        spare_.pop_back();
        b.current = octree_.contents[n].ref.Addr();
        b.fill = 0;
    }
    std::memcpy(b.data + b.fill, &t, sizeof t);
    b.fill += static_cast<std::int32_t>(sizeof t);
    if (b.fill >= Block) {
        if (storage_.WriteBlocks(b.current, b.data, 1) < 0) failed_ = true;
        b.fill -= Block;
        std::memcpy(b.data, b.data + Block, static_cast<std::size_t>(b.fill));
        ++b.current.block;
    }
}

void Distributor::WritePartialBlock(LeafBuffer& b)
{
    // Bytes past the records are zeros, so the same input gives the same file.
    std::memset(b.data + b.fill, 0, static_cast<std::size_t>(Block - b.fill));
    if (storage_.WriteBlocks(b.current, b.data, 1) < 0) failed_ = true;
}

void Distributor::Release(LeafBuffer& b)
{
    if (b.data) spare_.push_back(b.data);
    b = LeafBuffer{};
}

void Distributor::FlushShortLeaves()
{
    const std::int32_t n = static_cast<std::int32_t>(octree_.nodes.size());
    const std::int32_t step = n / 100 + 1;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % step == 0) std::fprintf(stderr, "%4.1f%% \r", i * 100.0 / n);
        NodeContent& content = octree_.contents[i];
        if (content.ref.count <= 0 || written_[i] == content.count) continue;
        std::printf("Warning node %i has %i tri instead of %i\n", i, written_[i], content.count);
        content.count = written_[i];
        LeafBuffer& b = buffers_[i];
        if (b.data && b.fill > 0) WritePartialBlock(b);
        Release(b);
    }
}

bool OpenInput(RawTriangleReader& reader, const char* path)
{
    const RawOpenResult opened = reader.Open(path);
    if (opened == RawOpenResult::CannotOpen) std::printf("Unable to open file %s\n", path);
    if (opened == RawOpenResult::BadHeader) std::printf("Failure  reading header of %s\n", path);
    return opened == RawOpenResult::Ok;
}

}  // namespace

bool DistributeTriangles(BlockStorage& storage, const char* path, RawOctree& octree,
                         std::vector<MisplacedTriangle>& misplaced)
{
    RawTriangleReader reader;
    if (!OpenInput(reader, path)) return false;
    const std::int32_t n = reader.Header().count;
    std::int32_t leaves = 0;
    for (const OctreeNode& node : octree.nodes) leaves += node.isLeaf == 1;
    std::printf("\nSecond Pass -- Distribuiting raw triangles into an octree of %i nodes (%i leaves)\n",
                static_cast<std::int32_t>(octree.nodes.size()), leaves);

    Distributor distributor(storage, octree, misplaced);
    const std::int32_t progressStep = n / 2000 > 0 ? n / 2000 : INT32_MAX;
    std::int32_t untilProgress = 0;
    std::vector<RawTriangle> chunk(ChunkTriangles);
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t want = n - i < ChunkTriangles ? n - i : ChunkTriangles;
        const std::int32_t got = reader.Read(chunk.data(), want, sizeof(RawTriangle));
        for (std::int32_t j = 0; j < got; ++j, ++i) {
            if (--untilProgress < 0) {
                std::fprintf(stderr, "%4.1f%%    %8i Open buffers\r", i * 100.0 / n, distributor.OpenBuffers());
                untilProgress = progressStep - 1;
            }
            distributor.Route(chunk[j]);
        }
        if (got < want) {
            std::printf("Failure  reading %i th triangle \n", i);
            return false;
        }
        if (distributor.Failed()) break;
    }
    reader.Close();
    if (!distributor.Failed()) {
        std::printf("Flushing Block Buffers\n");
        distributor.FlushShortLeaves();
    }
    if (distributor.Failed()) {
        std::printf("Error: cannot write block file %s\n", storage.Name(0).c_str());
        return false;
    }
    return true;
}

void CheckCells(const RawOctree& octree, std::vector<MisplacedTriangle>& misplaced)
{
    std::sort(misplaced.begin(), misplaced.end(), [](const MisplacedTriangle& a, const MisplacedTriangle& b) {
        return a.leaf != b.leaf ? a.leaf < b.leaf : a.index < b.index;
    });
    for (const MisplacedTriangle& m : misplaced) {
        const NodeContent& content = octree.contents[static_cast<std::size_t>(m.leaf)];
        if (content.ref.count <= 0 || m.index >= content.count) continue;
        std::printf("Warning triangle %i in cell %i should be outside\n", m.index, m.leaf);
    }
}
