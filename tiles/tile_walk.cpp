#include "tiles/tile_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "formats/gltf/glb_file.h"
#include "shared/file_io.h"
#include "tiles/leaf_mesh.h"
#include "tiles/proxy_mesh.h"

namespace {

enum class Visit { Pending, Content, Empty, Failed };

// A node's mesh, while it is made and until its parent has made its
// stand-in from it.
struct NodeWork {
    TileMesh mesh;
    std::vector<Point3> facing;  //!< a stand-in's: per triangle, the normal of what it stands for
    std::string why;
};

// Each thread reads leaves through files and caches of its own.
struct Reader {
    OctreeSource source;
    VertexNormals normals;
    GeoPlacer placer;  //!< opened when the tiles are placed on the globe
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
    Walk(const OctreeSource& source, const std::string& dir, const TilingOptions& options, double lattice)
        : octree_(source.Octree()), dir_(dir), options_(options), lattice_(lattice), visits_(octree_.links.size(), Visit::Pending),
          nodes_(octree_.links.size()), tiles_(octree_.links.size()), linked_(octree_.links.size(), 0),
          depth_(octree_.links.size(), 0), spilled_(octree_.links.size())
    {
        if (!nodes_.empty()) PostOrder(0, 0);
        taken_.assign(order_.size(), 0);
    }

    ~Walk()
    {
        if (spill_ >= 0) {
            ::close(spill_);
            ::unlink(SpillPath().c_str());
        }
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

    void PostOrder(std::int32_t n, std::uint8_t depth)
    {
        depth_[static_cast<std::size_t>(n)] = depth;
        if (!octree_.IsLeaf(n))
            for (int k = 0; k < 8; ++k) PostOrder(octree_.links[n].firstChild + k, static_cast<std::uint8_t>(depth + 1));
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
        // Everything above the leaves is made from their meshes: once a
        // leaf is placed, every box, error and lattice is in the frame's
        // metres.
        if (options_.placement && !PlaceMesh(work.mesh, *options_.placement, reader.placer, work.why)) return Visit::Failed;
        SetBox(tile, MeshBox(work.mesh));
        tile.lattice = lattice_;
        return Write(tile, work.mesh, work.why) ? Visit::Content : Visit::Failed;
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
        std::size_t below = 0;
        for (const TileMesh* part : parts) below += part->Triangles();
        // Leaves that fit one tile together become one leaf; anything else
        // gets a stand-in coarser than what it stands for.
        const std::size_t wanted =
            childrenWhole && below <= options_.budget ? options_.budget : StandInTriangles(below, options_.budget);
        Proxy proxy = MakeProxy(parts, options_.budget, wanted);
        ReleaseChildren(n);
        work.mesh = std::move(proxy.mesh);
        work.facing = std::move(proxy.beneath);
        // Until the walk is over a tile's error is the bound on the distance
        // between its mesh and the full resolution, both as they are before
        // rounding: the children's bound their distance to the full
        // resolution, so by the triangle inequality the sum bounds this one's.
        tile.error = childError + proxy.error;
        tile.step = proxy.error;
        tile.flipped = static_cast<std::int64_t>(proxy.flipped);
        if (proxy.method == ProxyMethod::FreeBorder || proxy.method == ProxyMethod::Clustered) {
            ++borderless_;
            tile.openSeams = true;
        }
        SetBox(tile, MeshBox(work.mesh));
        if (proxy.method == ProxyMethod::Whole && childrenWhole) {
            // It holds every triangle of the subtree: nothing finer below,
            // and the children's tiles go (they have none of their own).
            for (const TileRecord* child : children) ::unlink((dir_ + "/" + child->uri).c_str());
            tile.error = 0;
            tile.step = 0;
            tile.lattice = lattice_;
            return Write(tile, work.mesh, work.why) ? Visit::Content : Visit::Failed;
        }
        linked_[static_cast<std::size_t>(n)] = 1;
        for (const TileRecord* child : children)
            for (int k = 0; k < 3; ++k) {
                tile.min[k] = std::min(tile.min[k], child->min[k]);
                tile.max[k] = std::max(tile.max[k], child->max[k]);
            }
        tile.uri = std::to_string(tile.node) + ".glb";
        tile.triangles = static_cast<std::int64_t>(work.mesh.Triangles());
        return Spill(n, work) ? Visit::Content : Visit::Failed;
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

    bool Write(TileRecord& tile, const TileMesh& mesh, std::string& why, const std::vector<Point3>* facing = nullptr)
    {
        if (!tile.framed) tile.Frame(tile.origin);
        tile.framed = true;
        tile.uri = std::to_string(tile.node) + ".glb";
        tile.triangles = static_cast<std::int64_t>(mesh.Triangles());
        const std::vector<std::uint8_t> glb = MakeGlb(mesh, tile.origin, tile.lattice, options_.glb, facing);
        const std::string path = dir_ + "/" + tile.uri;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0 && WriteFull(fd, glb.data(), glb.size());
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (!ok) why = "the tile " + path + " cannot be written";
        return ok;
    }

    std::string SpillPath() const { return dir_ + "/stand-ins.scratch"; }

    // A stand-in waits in the scratch file, as it is, until its level's
    // lattice is known; its edges count towards that level's mean.
    bool Spill(std::int32_t n, NodeWork& work)
    {
        const TileMesh& m = work.mesh;
        std::vector<std::uint8_t> bytes;
        const auto put = [&bytes](const void* p, std::size_t size) {
            bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size);
        };
        put(m.positions.data(), m.positions.size() * sizeof(Point3));
        put(m.normals.data(), m.normals.size() * sizeof(Point3));
        put(m.colours.data(), m.colours.size());
        put(m.confidences.data(), m.confidences.size() * sizeof(float));
        put(m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
        put(work.facing.data(), work.facing.size() * sizeof(Point3));
        Spilled& s = spilled_[static_cast<std::size_t>(n)];
        s.vertices = m.Vertices();
        s.triangles = m.Triangles();
        s.facing = work.facing.size();
        s.colours = !m.colours.empty();
        s.confidences = !m.confidences.empty();
        s.bytes = bytes.size();
        s.edges = EdgeLengths(m);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (spill_ < 0) spill_ = ::open(SpillPath().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            s.offset = spillEnd_;
            spillEnd_ += static_cast<std::int64_t>(bytes.size());
        }
        if (spill_ < 0 || !PWriteFull(spill_, bytes.data(), bytes.size(), static_cast<off_t>(s.offset))) {
            work.why = "the scratch file " + SpillPath() + " cannot be written";
            return false;
        }
        return true;
    }

    // A spilled stand-in's mesh, read back.
    bool Unspill(std::int32_t n, TileMesh& m, std::vector<Point3>& facing, std::string& why) const
    {
        const Spilled& s = spilled_[static_cast<std::size_t>(n)];
        std::vector<std::uint8_t> bytes(s.bytes);
        if (PReadFull(spill_, bytes.data(), bytes.size(), static_cast<off_t>(s.offset)) != bytes.size()) {
            why = "the scratch file " + SpillPath() + " cannot be read";
            return false;
        }
        m = TileMesh{};
        m.positions.resize(s.vertices);
        m.normals.resize(s.vertices);
        m.colours.resize(s.colours ? 4 * s.vertices : 0);
        m.confidences.resize(s.confidences ? s.vertices : 0);
        m.indices.resize(3 * s.triangles);
        m.numbers.assign(s.vertices, 0);
        facing.resize(s.facing);
        std::size_t at = 0;
        const auto get = [&](void* p, std::size_t size) {
            if (size) std::memcpy(p, bytes.data() + at, size);
            at += size;
        };
        get(m.positions.data(), m.positions.size() * sizeof(Point3));
        get(m.normals.data(), m.normals.size() * sizeof(Point3));
        get(m.colours.data(), m.colours.size());
        get(m.confidences.data(), m.confidences.size() * sizeof(float));
        get(m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
        get(facing.data(), facing.size() * sizeof(Point3));
        return true;
    }

public:
    // Once the walk is over: each level's lattice from its stand-ins' mean
    // edge, every tile's error with the rounding to its lattice and the full
    // resolution's, and the stand-ins' files. False, with `why`, on a read
    // or write failure.
    bool Finish(std::vector<std::unique_ptr<Reader>>& readers, std::string& why)
    {
        std::vector<double> edges, triangles;
        std::vector<std::int32_t> standIns;
        for (std::size_t n = 0; n < spilled_.size(); ++n) {
            if (!linked_[n] || visits_[n] != Visit::Content) continue;
            const std::size_t d = depth_[n];
            if (edges.size() <= d) edges.resize(d + 1, 0), triangles.resize(d + 1, 0);
            edges[d] += spilled_[n].edges;
            triangles[d] += static_cast<double>(spilled_[n].triangles);
            standIns.push_back(static_cast<std::int32_t>(n));
        }
        std::vector<double> levels(edges.size(), lattice_);  // by depth: the stand-ins' lattice step
        for (std::size_t d = 0; d < edges.size(); ++d) {
            if (triangles[d] == 0) continue;
            double limit = edges[d] / (3 * triangles[d]) / 16;
            if (options_.precision > 0) limit = std::min(limit, options_.precision);
            if (limit > lattice_ && std::isfinite(limit)) levels[d] = LatticeStep(limit);
        }
        // What a viewer draws of a stand-in lies within half a step per axis
        // of its mesh, and what it draws of the full resolution as near the
        // octree's triangles: both add to the bound.
        for (std::size_t n = 0; n < tiles_.size(); ++n) {
            if (visits_[n] != Visit::Content) continue;
            TileRecord& tile = tiles_[n];
            if (!linked_[n]) {
                tile.error = LatticeError(lattice_);
                continue;
            }
            tile.lattice = levels[depth_[n]];
            tile.error += LatticeError(tile.lattice) + LatticeError(lattice_);
            // A stand-in that dropped triangles is never exact, even where
            // nothing is measured (a flat region loses no shape, but its
            // attributes and the children's triangles would be lost to the
            // viewer): at least the float step of the tile's place, so that
            // a viewer close enough still refines.
            double largest = 0;
            for (int k = 0; k < 3; ++k) largest = std::max({largest, std::fabs(tile.min[k]), std::fabs(tile.max[k])});
            tile.error = std::max(tile.error, FloatStep(largest));
        }
        // Rounded positions may lie up to half a step past the mesh's box:
        // every box grows by that, and then holds its children's again.
        for (const std::int32_t n : order_) {
            const std::size_t i = static_cast<std::size_t>(n);
            if (visits_[i] != Visit::Content) continue;
            TileRecord& tile = tiles_[i];
            for (int k = 0; k < 3; ++k) tile.min[k] -= tile.lattice / 2, tile.max[k] += tile.lattice / 2;
            if (!linked_[i]) continue;
            for (int c = 0; c < 8; ++c) {
                const std::size_t child = static_cast<std::size_t>(octree_.links[n].firstChild + c);
                if (visits_[child] != Visit::Content) continue;
                for (int k = 0; k < 3; ++k) {
                    tile.min[k] = std::min(tile.min[k], tiles_[child].min[k]);
                    tile.max[k] = std::max(tile.max[k], tiles_[child].max[k]);
                }
            }
        }
        // Every tile's frame is a whole number of its steps from the root's,
        // so the root's frame is a point of the coarsest lattice.
        if (!tiles_.empty() && linked_[0] && visits_[0] == Visit::Content) {
            double coarsest = 0;
            for (std::size_t n = 0; n < tiles_.size(); ++n)
                if (visits_[n] == Visit::Content) coarsest = std::max(coarsest, tiles_[n].lattice);
            TileRecord& root = tiles_[0];
            const double lattice = root.lattice;
            root.lattice = coarsest;
            root.Frame(root.origin);
            root.framed = true;
            root.lattice = lattice;
        }
        // The stand-ins' files, by any number of threads: each depends on
        // its own mesh and lattice alone.
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::string> whys(readers.size());
        const auto work = [&](std::size_t k) {
            TileMesh mesh;
            std::vector<Point3> facing;
            for (std::size_t i; !failed && (i = next++) < standIns.size();) {
                TileRecord& tile = tiles_[static_cast<std::size_t>(standIns[i])];
                if (!Unspill(standIns[i], mesh, facing, whys[k]) || !Write(tile, mesh, whys[k], &facing)) failed = true;
            }
        };
        std::vector<std::thread> threads;
        for (std::size_t k = 1; k < readers.size(); ++k) threads.emplace_back(work, k);
        work(0);
        for (std::thread& t : threads) t.join();
        for (const std::string& w : whys)
            if (!w.empty()) return why = w, false;
        return true;
    }

private:
    // Where a stand-in waits in the scratch file, and what it holds.
    struct Spilled {
        std::int64_t offset = 0;
        std::size_t bytes = 0, vertices = 0, triangles = 0, facing = 0;
        bool colours = false, confidences = false;
        double edges = 0;  //!< lengths of its triangles' edges, summed
    };

    const IndexedOctree& octree_;
    const std::string& dir_;
    const TilingOptions& options_;
    double lattice_;                                 //!< the full resolution's step
    std::vector<Visit> visits_;                      //!< by node number
    std::vector<std::unique_ptr<NodeWork>> nodes_;  //!< by node number, while made and until the parent is
    std::vector<TileRecord> tiles_;                  //!< by node number, without children until TakeTree
    std::vector<std::uint8_t> linked_;               //!< by node number: its tile has its children's below it
    std::vector<std::uint8_t> depth_;                //!< by node number
    std::vector<Spilled> spilled_;                   //!< by node number: stand-ins waiting for their lattice
    int spill_ = -1;                                 //!< the scratch file, once a stand-in is made
    std::int64_t spillEnd_ = 0;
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
        level.lattice = tile.lattice;
    }
    for (const TileRecord& child : tile.children) Tally(child, depth + 1, figures);
}

}  // namespace

double FullLattice(double meanEdge, double precision, double largest, double extent)
{
    double limit = meanEdge > 0 && std::isfinite(meanEdge) ? meanEdge / 16 : HUGE_VAL;
    if (precision > 0) limit = std::min(limit, precision);
    if (!std::isfinite(limit)) limit = FloatStep(largest);  // no edge, no precision asked for
    double step = LatticeStep(std::max(limit, std::max(largest, 1e-30) * 0x1p-40));
    const double floor = extent * 0x1p-23;
    if (std::isfinite(floor))
        while (step < floor) step *= 2;
    return step;
}

bool MakeTiles(const OctreeFiles& files, const OctreeSource& source, const VertexNormals& normals, const std::string& dir,
               const TilingOptions& options, TileRecord& root, TilingFigures& figures, std::string& why)
{
    figures = TilingFigures{};
    std::vector<std::unique_ptr<Reader>> readers;
    for (int k = 0; k < std::max(1, options.threads); ++k) {
        readers.push_back(std::make_unique<Reader>());
        if (!readers.back()->source.OpenSharing(source, files, why) || !readers.back()->normals.OpenReader(normals, why))
            return false;
        if (options.placement && !readers.back()->placer.Open(options.placement->frame, why)) return false;
    }
    const Box3& box = source.Octree().box;
    double largest = 0, extent = 0;
    if (!box.IsEmpty()) {
        // The largest coordinate the tiles will hold: the box's corners,
        // placed as the vertices will be.
        TileMesh corners;
        for (int c = 0; c < 8; ++c) {
            corners.positions.push_back({c & 1 ? box.max.x : box.min.x, c & 2 ? box.max.y : box.min.y, c & 4 ? box.max.z : box.min.z});
            corners.normals.push_back({0, 0, 1});
            corners.numbers.push_back(c);
        }
        if (options.placement && !PlaceMesh(corners, *options.placement, readers[0]->placer, why)) return false;
        for (const Point3& p : corners.positions)
            largest = std::max({largest, std::fabs(double(p.x)), std::fabs(double(p.y)), std::fabs(double(p.z))});
        for (const Point3& p : corners.positions)
            for (const Point3& q : corners.positions)
                extent = std::max({extent, std::fabs(double(p.x) - q.x), std::fabs(double(p.y) - q.y), std::fabs(double(p.z) - q.z)});
    }
    figures.meanEdge = normals.MeanEdge() * (options.placement ? options.placement->frame.scale : 1.0);
    figures.lattice = FullLattice(figures.meanEdge, options.precision, largest, extent);
    Walk walk(source, dir, options, figures.lattice);
    if (!walk.Run(readers, why) || !walk.Finish(readers, why)) return false;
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
