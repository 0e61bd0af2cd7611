#include "tiles/tile_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "shared/file_io.h"
#include "tiles/leaf_mesh.h"
#include "tiles/proxy_mesh.h"

namespace {

enum class Visit { Content, Empty, Failed };

class Walk {
public:
    Walk(OctreeSource& source, VertexNormals& normals, const std::string& dir, const TilingOptions& options,
         std::string& why)
        : source_(source), normals_(normals), dir_(dir), options_(options), why_(why)
    {
    }

    Visit Node(std::int32_t n, TileMesh& mesh, TileRecord& tile)
    {
        const IndexedOctree& o = source_.Octree();
        tile = TileRecord{};
        tile.node = n;
        if (o.IsLeaf(n)) {
            if (!BuildLeafMesh(source_, normals_, n, mesh, why_)) return Visit::Failed;
            if (mesh.Triangles() == 0) return Visit::Empty;
            SetBox(tile, MeshBox(mesh));
            return Write(mesh, tile) ? Visit::Content : Visit::Failed;
        }
        std::vector<TileMesh> meshes(8);
        std::vector<const TileMesh*> parts;
        double childError = 0;
        for (int k = 0; k < 8; ++k) {
            TileRecord child;
            const Visit v = Node(o.links[n].firstChild + k, meshes[k], child);
            if (v == Visit::Failed) return v;
            if (v == Visit::Empty) continue;
            parts.push_back(&meshes[k]);
            childError = std::max(childError, child.error);
            tile.children.push_back(std::move(child));
        }
        if (parts.empty()) return Visit::Empty;
        Proxy proxy = MakeProxy(parts, options_.budget);
        meshes.clear();
        mesh = std::move(proxy.mesh);
        tile.error = childError + proxy.error;
        if (proxy.method == ProxyMethod::Clustered) ++clustered_;
        if (tile.error == 0) {
            // Nothing finer below: the children's tiles go.
            for (const TileRecord& child : tile.children) Forget(child);
            tile.children.clear();
            SetBox(tile, MeshBox(mesh));
        } else {
            const Box3 own = MeshBox(mesh);
            SetBox(tile, own);
            for (const TileRecord& child : tile.children)
                for (int k = 0; k < 3; ++k) {
                    tile.min[k] = std::min(tile.min[k], child.min[k]);
                    tile.max[k] = std::max(tile.max[k], child.max[k]);
                }
        }
        return Write(mesh, tile) ? Visit::Content : Visit::Failed;
    }

    std::int64_t Clustered() const { return clustered_; }

private:
    static void SetBox(TileRecord& tile, const Box3& b)
    {
        tile.min[0] = b.min.x, tile.min[1] = b.min.y, tile.min[2] = b.min.z;
        tile.max[0] = b.max.x, tile.max[1] = b.max.y, tile.max[2] = b.max.z;
    }

    bool Write(const TileMesh& mesh, TileRecord& tile)
    {
        double centre[3];
        tile.Centre(centre);
        tile.uri = std::to_string(tile.node) + ".glb";
        tile.triangles = static_cast<std::int64_t>(mesh.Triangles());
        const std::vector<std::uint8_t> glb = MakeGlb(mesh, centre, options_.glb);
        const std::string path = dir_ + "/" + tile.uri;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0 && WriteFull(fd, glb.data(), glb.size());
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (!ok) why_ = "the tile " + path + " cannot be written";
        return ok;
    }

    void Forget(const TileRecord& tile)
    {
        if (!tile.uri.empty()) ::unlink((dir_ + "/" + tile.uri).c_str());
        for (const TileRecord& child : tile.children) Forget(child);
    }

    OctreeSource& source_;
    VertexNormals& normals_;
    const std::string& dir_;
    const TilingOptions& options_;
    std::string& why_;
    std::int64_t clustered_ = 0;
};

void Tally(const TileRecord& tile, std::size_t depth, TilingFigures& figures)
{
    if (figures.levels.size() <= depth) figures.levels.resize(depth + 1);
    LevelFigures& level = figures.levels[depth];
    ++level.tiles;
    level.triangles += tile.triangles;
    level.maxError = std::max(level.maxError, tile.error);
    for (const TileRecord& child : tile.children) Tally(child, depth + 1, figures);
}

}  // namespace

bool MakeTiles(OctreeSource& source, VertexNormals& normals, const std::string& dir, const TilingOptions& options,
               TileRecord& root, TilingFigures& figures, std::string& why)
{
    figures = TilingFigures{};
    Walk walk(source, normals, dir, options, why);
    TileMesh mesh;
    const Visit v = walk.Node(0, mesh, root);
    if (v == Visit::Failed) return false;
    if (v == Visit::Empty) {
        root = TileRecord{};
        root.node = 0;
        return true;
    }
    Tally(root, 0, figures);
    figures.clusteredProxies = walk.Clustered();
    return true;
}
