#include "tiles/tile_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "shared/file_io.h"
#include "tiles/leaf_mesh.h"
#include "tiles/proxy_mesh.h"

namespace {

enum class Visit { Pending, Content, Empty, Failed };

// A node's mesh, while it is made and until its parent has made its
// stand-in from it.
struct NodeWork {
    TileMesh mesh;
    std::string why;
};

// Each thread reads leaves through files and caches of its own.
struct Reader {
    OctreeSource source;
    VertexNormals normals;
};

// Workers take the nodes in post order, each the first one not yet taken
// whose children are done. A worker may pass over nodes that wait for their
// children (while another worker simplifies the last child, it makes the next
// leaves and their parent's stand-in), but never by more than a fixed number
// of nodes, so memory holds what a single walk holds plus a few meshes. A
// tile depends only on the meshes below it, so the files come out the same
// with any number of workers.
class Walk {
public:
    Walk(const OctreeSource& source, const std::string& dir, const TilingOptions& options)
        : octree_(source.Octree()), dir_(dir), options_(options), visits_(octree_.links.size(), Visit::Pending),
          nodes_(octree_.links.size()), tiles_(octree_.links.size()), linked_(octree_.links.size(), 0)
    {
        if (!nodes_.empty()) PostOrder(0);
        taken_.assign(order_.size(), 0);
    }

    // Runs the workers; false, with `why` of the first node in post order
    // that failed, when one did.
    bool Run(std::vector<std::unique_ptr<Reader>>& readers, std::string& why)
    {
        std::vector<std::thread> threads;
        for (std::size_t k = 1; k < readers.size(); ++k) threads.emplace_back([this, &readers, k] { Work(*readers[k]); });
        Work(*readers[0]);
        for (std::thread& t : threads) t.join();
        if (failedAt_ == None) return true;
        why = nodes_[static_cast<std::size_t>(order_[failedAt_])]->why;
        return false;
    }

    Visit RootVisit() const { return visits_.empty() ? Visit::Empty : visits_[0]; }

    // The tree of the tiles below node n, taken from the walk's records. It
    // is made only now, so that its many small blocks are not spread among
    // the meshes' while the walk makes and frees them.
    TileRecord TakeTree(std::int32_t n)
    {
        TileRecord tile = std::move(tiles_[static_cast<std::size_t>(n)]);
        if (linked_[static_cast<std::size_t>(n)])
            for (int k = 0; k < 8; ++k) {
                const std::int32_t c = octree_.links[n].firstChild + k;
                if (visits_[static_cast<std::size_t>(c)] == Visit::Content) tile.children.push_back(TakeTree(c));
            }
        return tile;
    }
    std::int64_t Borderless() const { return borderless_; }

private:
    static constexpr std::size_t None = SIZE_MAX;
    static constexpr std::size_t Lookahead = 32;  //!< nodes a worker may look past the first one not taken

    void PostOrder(std::int32_t n)
    {
        if (!octree_.IsLeaf(n))
            for (int k = 0; k < 8; ++k) PostOrder(octree_.links[n].firstChild + k);
        order_.push_back(n);
    }

    bool ChildrenDone(std::int32_t n) const
    {
        if (octree_.IsLeaf(n)) return true;
        for (int k = 0; k < 8; ++k)
            if (visits_[static_cast<std::size_t>(octree_.links[n].firstChild + k)] == Visit::Pending) return false;
        return true;
    }

    void Work(Reader& reader)
    {
        for (;;) {
            std::size_t i = None;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    while (lowest_ < order_.size() && taken_[lowest_]) ++lowest_;
                    // Once a node has failed, nothing after it is started
                    // and everything before it still is, so the failure
                    // reported is the first in post order: the one a single
                    // walk would meet.
                    const std::size_t end = std::min(order_.size(), failedAt_);
                    if (lowest_ >= end) return;
                    for (std::size_t k = lowest_; k < std::min(end, lowest_ + Lookahead); ++k)
                        if (!taken_[k] && ChildrenDone(order_[k])) {
                            i = k;
                            break;
                        }
                    if (i != None) break;
                    done_.wait(lock);
                }
                taken_[i] = 1;
            }
            const std::int32_t n = order_[i];
            nodes_[static_cast<std::size_t>(n)] = std::make_unique<NodeWork>();
            NodeWork& work = *nodes_[static_cast<std::size_t>(n)];
            const Visit v = octree_.IsLeaf(n) ? Leaf(reader, n, work) : Interior(n, work);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                visits_[static_cast<std::size_t>(n)] = v;
                if (v == Visit::Failed) failedAt_ = std::min(failedAt_, i);
            }
            done_.notify_all();
            if (options_.nodeDone) options_.nodeDone();
        }
    }

    Visit Leaf(Reader& reader, std::int32_t n, NodeWork& work)
    {
        TileRecord& tile = tiles_[static_cast<std::size_t>(n)];
        tile.node = n;
        if (!BuildLeafMesh(reader.source, reader.normals, n, work.mesh, work.why)) return Visit::Failed;
        if (work.mesh.Triangles() == 0) {
            work.mesh = TileMesh{};
            return Visit::Empty;
        }
        SetBox(tile, MeshBox(work.mesh));
        return Write(tile, work) ? Visit::Content : Visit::Failed;
    }

    Visit Interior(std::int32_t n, NodeWork& work)
    {
        TileRecord& tile = tiles_[static_cast<std::size_t>(n)];
        tile.node = n;
        std::vector<const TileMesh*> parts;
        std::vector<const TileRecord*> children;
        double childError = 0;
        bool childrenWhole = true;  // every child holds all the triangles below it
        for (int k = 0; k < 8; ++k) {
            const std::size_t c = static_cast<std::size_t>(octree_.links[n].firstChild + k);
            if (visits_[c] != Visit::Content) continue;
            parts.push_back(&nodes_[c]->mesh);
            children.push_back(&tiles_[c]);
            childError = std::max(childError, tiles_[c].error);
            childrenWhole = childrenWhole && !linked_[c];
        }
        if (parts.empty()) {
            ReleaseChildren(n);
            return Visit::Empty;
        }
        // What a viewer draws are the stored positions, each within a step
        // of its tile's box: the children's, and below, the stand-in's own.
        double childQuantum = 0;
        for (const TileMesh* part : parts) childQuantum = std::max(childQuantum, GlbPositionError(MeshBox(*part)));
        std::size_t below = 0;
        for (const TileMesh* part : parts) below += part->Triangles();
        // Leaves that fit one tile together become one leaf; anything else
        // gets a stand-in coarser than what it stands for.
        const std::size_t wanted =
            childrenWhole && below <= options_.budget ? options_.budget : StandInTriangles(below, options_.budget);
        Proxy proxy = MakeProxy(parts, options_.budget, wanted);
        ReleaseChildren(n);
        work.mesh = std::move(proxy.mesh);
        // Children's errors bound their distance to the full resolution, so
        // by the triangle inequality the sum bounds this stand-in's.
        tile.error = childError + proxy.error + GlbPositionError(MeshBox(work.mesh)) + childQuantum;
        tile.step = proxy.error;
        tile.flipped = static_cast<std::int64_t>(proxy.flipped);
        if (proxy.method == ProxyMethod::FreeBorder || proxy.method == ProxyMethod::Clustered) ++borderless_;
        SetBox(tile, MeshBox(work.mesh));
        if (proxy.method == ProxyMethod::Whole && childrenWhole) {
            // It holds every triangle of the subtree: nothing finer below,
            // and the children's tiles go (they have none of their own).
            for (const TileRecord* child : children) ::unlink((dir_ + "/" + child->uri).c_str());
            tile.error = 0;
            tile.step = 0;
        } else {
            linked_[static_cast<std::size_t>(n)] = 1;
            for (const TileRecord* child : children)
                for (int k = 0; k < 3; ++k) {
                    tile.min[k] = std::min(tile.min[k], child->min[k]);
                    tile.max[k] = std::max(tile.max[k], child->max[k]);
                }
            // A stand-in that dropped triangles is never exact, even where
            // the simplifier measures nothing (a flat region loses no shape,
            // but its attributes and the children's triangles would be lost
            // to the viewer): at least the float step of the tile's place,
            // so that a viewer close enough still refines.
            double largest = 0;
            for (int k = 0; k < 3; ++k) largest = std::max({largest, std::fabs(tile.min[k]), std::fabs(tile.max[k])});
            tile.error = std::max(tile.error, FloatStep(largest));
        }
        return Write(tile, work) ? Visit::Content : Visit::Failed;
    }

    // The children's work is done once their tiles and meshes are taken.
    void ReleaseChildren(std::int32_t n)
    {
        for (int k = 0; k < 8; ++k) nodes_[static_cast<std::size_t>(octree_.links[n].firstChild + k)].reset();
    }

    static void SetBox(TileRecord& tile, const Box3& b)
    {
        tile.min[0] = b.min.x, tile.min[1] = b.min.y, tile.min[2] = b.min.z;
        tile.max[0] = b.max.x, tile.max[1] = b.max.y, tile.max[2] = b.max.z;
    }

    bool Write(TileRecord& tile, NodeWork& work)
    {
        double centre[3];
        tile.Centre(centre);
        tile.uri = std::to_string(tile.node) + ".glb";
        tile.triangles = static_cast<std::int64_t>(work.mesh.Triangles());
        const std::vector<std::uint8_t> glb = MakeGlb(work.mesh, centre, options_.glb);
        const std::string path = dir_ + "/" + tile.uri;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0 && WriteFull(fd, glb.data(), glb.size());
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (!ok) work.why = "the tile " + path + " cannot be written";
        return ok;
    }

    const IndexedOctree& octree_;
    const std::string& dir_;
    const TilingOptions& options_;
    std::vector<Visit> visits_;                      //!< by node number
    std::vector<std::unique_ptr<NodeWork>> nodes_;  //!< by node number, while made and until the parent is
    std::vector<TileRecord> tiles_;                  //!< by node number, without children until TakeTree
    std::vector<std::uint8_t> linked_;               //!< by node number: its tile has its children's below it
    std::vector<std::int32_t> order_;  //!< node numbers in post order
    std::vector<std::uint8_t> taken_;  //!< by position in order_
    std::size_t lowest_ = 0;           //!< no position before it is left to take
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t failedAt_ = None;  //!< position in order_ of the first failed node
    std::atomic<std::int64_t> borderless_{0};
};

void Tally(const TileRecord& tile, std::size_t depth, TilingFigures& figures)
{
    if (figures.levels.size() <= depth) figures.levels.resize(depth + 1);
    LevelFigures& level = figures.levels[depth];
    ++level.tiles;
    level.triangles += tile.triangles;
    level.maxError = std::max(level.maxError, tile.error);
    if (!tile.children.empty()) {
        level.maxStep = std::max(level.maxStep, tile.step);
        ++level.standIns;
        level.flipped += tile.flipped;
        level.standInTriangles += tile.triangles;
    }
    for (const TileRecord& child : tile.children) Tally(child, depth + 1, figures);
}

}  // namespace

bool MakeTiles(const OctreeFiles& files, const OctreeSource& source, const VertexNormals& normals, const std::string& dir,
               const TilingOptions& options, TileRecord& root, TilingFigures& figures, std::string& why)
{
    figures = TilingFigures{};
    std::vector<std::unique_ptr<Reader>> readers;
    for (int k = 0; k < std::max(1, options.threads); ++k) {
        readers.push_back(std::make_unique<Reader>());
        if (!readers.back()->source.OpenSharing(source, files, why) || !readers.back()->normals.OpenReader(normals, why))
            return false;
    }
    Walk walk(source, dir, options);
    if (!walk.Run(readers, why)) return false;
    if (walk.RootVisit() == Visit::Empty) {
        root = TileRecord{};
        root.node = 0;
        return true;
    }
    root = walk.TakeTree(0);
    Tally(root, 0, figures);
    figures.borderless = walk.Borderless();
    return true;
}
