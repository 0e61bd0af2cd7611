#include "tiles/tileset_join.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "formats/gltf/glb_file.h"
#include "formats/gltf/glb_format.h"
#include "formats/gltf/glb_reader.h"
#include "formats/gltf/tileset_check.h"
#include "formats/gltf/tileset_json.h"
#include "formats/gltf/up_axis.h"
#include "formats/output/safe_output.h"
#include "shared/bounded_file.h"
#include "shared/json_input.h"
#include "tiles/proxy_mesh.h"
#include "tiles/tile_walk.h"

namespace {

using InJson = nlohmann::json;  // what is read
namespace fs = std::filesystem;

// A vertex on a seam between shards is stored in each of them: the copies
// get one number, so that the seam lies inside the joined mesh and
// simplifies like the rest (kept apart, every seam would be border, which the
// simplifier locks or, over budget, tears open). The copies come back a
// rounding apart: each shard rounds its positions to a lattice of its own,
// so two copies lie up to half of each lattice's step apart per axis, and a
// few float steps of the model's largest coordinate more. Positions that
// near count as one.
class SeamWelder {
public:
    SeamWelder(double largest, double stored) : step_(std::max(std::max(largest, 1e-30) * 0x1p-21, stored)) {}

    std::int32_t Number(const Point3& p)
    {
        const double q[3] = {p.x / step_, p.y / step_, p.z / step_};
        const std::int64_t cell[3] = {static_cast<std::int64_t>(std::floor(q[0])), static_cast<std::int64_t>(std::floor(q[1])),
                                      static_cast<std::int64_t>(std::floor(q[2]))};
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto it = cells_.find({cell[0] + dx, cell[1] + dy, cell[2] + dz});
                    if (it == cells_.end()) continue;
                    for (const std::int32_t n : it->second) {
                        const Point3& o = positions_[static_cast<std::size_t>(n)];
                        const double d[3] = {double(o.x) - p.x, double(o.y) - p.y, double(o.z) - p.z};
                        if (std::fabs(d[0]) <= step_ && std::fabs(d[1]) <= step_ && std::fabs(d[2]) <= step_) {
                            moved_ = std::max(moved_, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
                            return n;
                        }
                    }
                }
        const std::int32_t n = static_cast<std::int32_t>(positions_.size());
        positions_.push_back(p);
        cells_[{cell[0], cell[1], cell[2]}].push_back(n);
        return n;
    }

    // The farthest a copy moved to the copy it was made one with: the joined
    // mesh lies that far from the shards' own, which the root's error adds.
    double Moved() const { return moved_; }

private:
    struct CellHash {
        std::size_t operator()(const std::array<std::int64_t, 3>& k) const
        {
            return static_cast<std::size_t>(k[0] * 0x9E3779B97F4A7C15ull ^ k[1] * 0xC2B2AE3D27D4EB4Full ^ k[2] * 0x165667B19E3779F9ull);
        }
    };
    double step_;  //!< positions this close in every axis are one vertex
    double moved_ = 0;
    std::vector<Point3> positions_;
    std::unordered_map<std::array<std::int64_t, 3>, std::vector<std::int32_t>, CellHash> cells_;
};

// One shard's root tile, in the joined frame once IntoFrame has run.
struct ShardRoot {
    std::string uri;         //!< its tileset.json, relative to the output
    std::string path;        //!< its tileset.json, as named
    TileMatrix transform = IdentityMatrix;  //!< its root transform
    double box[12] = {};     //!< its root volume, in its root's frame
    std::string up = "z";    //!< the model's up axis it was made with
    InJson crs;              //!< where it was placed on the globe; null for nowhere
    double centre[3];        //!< of the box around its root volume
    double half[3];
    double error = 0;
    bool childless = false;  //!< the shard's root holds its whole mesh
    GlbMesh content;
};

// Reads a shard that CheckTileset calls sound: its root tile and content.
bool ReadShard(const fs::path& dir, const std::string& folder, const fs::path& outDir, ShardRoot& shard, std::string& why)
{
    const fs::path tilesetPath = dir / "tileset.json";
    InJson j;
    const TilesetRead read = ReadTilesetJson(folder, tilesetPath.string(), j, why);
    if (read == TilesetRead::Unreadable || read == TilesetRead::Unparsable) return why = tilesetPath.string() + ": " + why, false;
    const auto bad = [&](const char* what) { return why = tilesetPath.string() + ": " + what, false; };
    if (read != TilesetRead::Ok || !j.contains("root") || !j["root"].is_object()) return bad("not a tileset");
    const InJson& root = j["root"];
    TileMatrix& m = shard.transform;
    double* box = shard.box;
    if (root.contains("transform") && !JsonFiniteArray(root["transform"], 16, m.data()))
        return bad("the root transform is not 16 numbers");
    if (!root.contains("boundingVolume") || !root["boundingVolume"].contains("box") ||
        !JsonFiniteArray(root["boundingVolume"]["box"], 12, box))
        return bad("the root has no box of 12 numbers");
    const InJson* asset = JsonMember(j, "asset");
    const InJson* extras = asset ? JsonMember(*asset, "extras") : nullptr;
    const InJson* up = extras ? JsonMember(*extras, "up") : nullptr;
    const InJson* crs = extras ? JsonMember(*extras, "crs") : nullptr;
    if (up && !up->is_string()) return bad("asset.extras.up is not a string");
    UpAxis axis;
    if (up && !ParseUpAxis(up->get<std::string>(), axis)) return bad("asset.extras.up names no axis (x, y, z, -x, -y or -z)");
    if (up) shard.up = up->get<std::string>();
    if (crs && (!crs->is_object() || !JsonMember(*crs, "source") || !(*crs)["source"].is_string()))
        return bad("asset.extras.crs names no source system");
    if (crs) shard.crs = *crs;
    if (!root.contains("geometricError") || !root["geometricError"].is_number() ||
        !(root["geometricError"].get<double>() >= 0))
        return bad("the root has no geometricError");
    if (!root.contains("content") || !root["content"].is_object() || !root["content"].contains("uri") ||
        !root["content"]["uri"].is_string())
        return bad("the root has no content");
    shard.error = root["geometricError"].get<double>();
    shard.childless = !root.contains("children") || !root["children"].is_array() || root["children"].empty();

    std::string file;
    if (!UriPath(root["content"]["uri"].get<std::string>(), file)) return bad("the root content's URI is not a relative path");
    const fs::path glbPath = dir / file;
    std::vector<std::uint8_t> bytes;
    if (!ReadFileWithin(folder, glbPath.string(), MaxGlbBytes, bytes, why)) return why = glbPath.string() + ": " + why, false;
    if (!ReadGlbMesh(bytes, shard.content, why)) return why = glbPath.string() + ": " + why, false;
    shard.uri = fs::relative(tilesetPath, outDir).generic_string();
    shard.path = tilesetPath.string();
    return true;
}

// The shard's root volume and content carried by `toFrame` after its root
// transform, into the frame the join is made in.
bool IntoFrame(ShardRoot& shard, const TileMatrix& toFrame, const std::string& name, std::string& why)
{
    const auto bad = [&](const char* what) { return why = name + ": " + what, false; };
    const TileMatrix m = MultiplyMatrix(toFrame, shard.transform);
    const double* box = shard.box;
    const TileVector centre = ApplyMatrix(m, {box[0], box[1], box[2]}, 1);
    for (int k = 0; k < 3; ++k) shard.centre[k] = centre[k], shard.half[k] = 0;
    for (int a = 0; a < 3; ++a) {
        const TileVector axis = ApplyMatrix(m, {box[3 + 3 * a], box[4 + 3 * a], box[5 + 3 * a]}, 0);
        for (int k = 0; k < 3; ++k) shard.half[k] += std::fabs(axis[k]);
    }
    for (std::size_t v = 0; v < shard.content.mesh.Vertices(); ++v) {
        Point3& p = shard.content.mesh.positions[v];
        Point3& n = shard.content.mesh.normals[v];
        const TileVector w = ApplyMatrix(m, {p.x, p.y, p.z}, 1), nw = ApplyMatrix(m, {n.x, n.y, n.z}, 0);
        // The stand-in is made of floats: a transform that is sound in
        // double may still carry its content past them.
        const double big = std::max({std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2])});
        const double scale = std::max({std::fabs(nw[0]), std::fabs(nw[1]), std::fabs(nw[2])});
        if (!(big <= FLT_MAX) || !std::isfinite(scale))
            return bad("the root transform carries the root content beyond the float range");
        p = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
        // Scaled first, so that a large transform cannot overflow the length.
        if (scale > 0) {
            const double x = nw[0] / scale, y = nw[1] / scale, z = nw[2] / scale, length = std::sqrt(x * x + y * y + z * z);
            n = {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
        }
    }
    return true;
}



// True when OUTDIR holds no tileset.json or root.glb, or holds a joined
// tileset that octjoin wrote (its root content is root.glb): those two files
// are what a join replaces.
bool OwnOutputs(const std::string& outDir, std::string& why)
{
    const fs::path tileset = fs::path(outDir) / "tileset.json", glb = fs::path(outDir) / "root.glb";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(tileset, ec)) && !fs::exists(fs::symlink_status(glb, ec))) return true;
    InJson j;
    bool own = ReadTilesetJson(RealFolder(outDir), tileset.string(), j, why) == TilesetRead::Ok;
    const InJson* root = own ? JsonMember(j, "root") : nullptr;
    const InJson* content = root ? JsonMember(*root, "content") : nullptr;
    const InJson* uri = content ? JsonMember(*content, "uri") : nullptr;
    own = uri && *uri == "root.glb";
    if (!own)
        why = outDir + " holds a tileset.json or root.glb that octjoin did not write; choose another directory, or add "
                       "--force to replace them";
    return own;
}

}  // namespace

bool JoinTilesets(const std::vector<std::string>& dirs, const std::string& outDir, const JoinOptions& options,
                  JoinFigures& figures, std::string& why)
{
    figures = JoinFigures{};
    const std::string out = RealFolder(outDir);
    if (out.empty()) return why = outDir + ": not an existing directory (the shards lie inside it)", false;
    if (!options.force && !OwnOutputs(outDir, why)) return false;
    for (const char* name : {"tileset.json", "root.glb"}) RemoveLeftovers(out + "/", std::string(name) + ".partial-");
    std::vector<ShardRoot> shards;
    for (const std::string& dir : dirs) {
        const std::string tileset = (fs::path(dir) / "tileset.json").string();
        std::error_code ec;
        if (!fs::exists(tileset, ec) && fs::exists(fs::path(dir) / "EMPTY", ec)) {
            ++figures.empty;
            continue;
        }
        if (!fs::is_regular_file(tileset, ec)) return why = tileset + ": cannot be opened", false;
        // The joined tileset names the shards by relative paths that a
        // viewer or a server rooted at OUTDIR must be able to follow.
        const std::string real = RealFolder(dir);
        if (real.empty() || real.compare(0, out.size() + 1, out + "/") != 0)
            return why = dir + ": lies outside " + outDir + ", so the joined tileset could not reach it; put the shards inside it",
                   false;
        Findings findings(1);
        CheckTileset(tileset.c_str(), findings, nullptr, false);
        if (!findings.Sound())
            return why = tileset + ": unsound: " + findings.Kept().front().what + " (" + std::to_string(findings.Total()) +
                         " faults in all; octprobe check lists them)",
                   false;
        ShardRoot shard;
        if (!ReadShard(dir, real, outDir, shard, why)) return false;
        if (!shards.empty()) {
            const ShardRoot& first = shards.front();
            if (shard.content.colour != first.content.colour || shard.content.confidence != first.content.confidence)
                return why = dir + ": its tiles carry other attributes than those of the first shard", false;
            // One tileset has one up and one place on the globe.
            if (shard.up != first.up)
                return why = dir + ": its model's up axis is " + shard.up + ", the first shard's " + first.up, false;
            const std::string placed = shard.crs.is_null() ? "nowhere" : shard.crs["source"].get<std::string>();
            const std::string firstPlaced = first.crs.is_null() ? "nowhere" : first.crs["source"].get<std::string>();
            if (placed != firstPlaced)
                return why = dir + ": it is placed on the globe from " + placed + ", the first shard from " + firstPlaced,
                       false;
        }
        shards.push_back(std::move(shard));
    }
    if (shards.empty()) return why = "no shard holds a tileset", false;
    // Shards on the globe are joined in the first one's frame: in
    // earth-centred coordinates a float would be off by half a metre.
    const bool placed = !shards.front().crs.is_null();
    // Shards on the globe took their offset in their own frames already.
    if (placed && (options.offset[0] != 0 || options.offset[1] != 0 || options.offset[2] != 0))
        return why = "--offset cannot move shards placed on the globe: each shard's octtiles takes it with --crs", false;
    UpAxis upAxis = UpAxis::Z;
    ParseUpAxis(shards.front().up, upAxis);  // read as an axis by ReadShard
    const TileMatrix shardsUp = UpRotation(upAxis);
    const TileMatrix frameToJoin = placed ? shards.front().transform : IdentityMatrix;
    const TileMatrix intoJoin = placed ? InverseRigid(frameToJoin) : IdentityMatrix;
    for (std::size_t k = 0; k < shards.size(); ++k)
        if (!IntoFrame(shards[k], intoJoin, shards[k].path, why)) return false;

    std::vector<const TileMesh*> meshes;
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const ShardRoot& s : shards)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], s.centre[k] - s.half[k]);
            hi[k] = std::max(hi[k], s.centre[k] + s.half[k]);
        }
    // The welder's cells are counted in steps of the largest coordinate,
    // so every position must be within it.
    double largest = std::max({std::fabs(lo[0]), std::fabs(lo[1]), std::fabs(lo[2]), std::fabs(hi[0]), std::fabs(hi[1]),
                               std::fabs(hi[2])});
    for (const ShardRoot& s : shards)
        for (const Point3& p : s.content.mesh.positions)
            largest = std::max({largest, std::fabs(double(p.x)), std::fabs(double(p.y)), std::fabs(double(p.z))});
    if (!std::isfinite(largest) || largest > 1e300)
        return why = "the shards' boxes are too large to join: the root box is not finite", false;
    double stored = 0;  // the farthest per axis a shard's stored position may lie from the mesh's
    for (const ShardRoot& sh : shards) stored = std::max(stored, sh.content.lattice / 2);
    SeamWelder welder(largest, 2 * stored);
    for (ShardRoot& s : shards) {
        for (std::size_t v = 0; v < s.content.mesh.Vertices(); ++v)
            s.content.mesh.numbers[v] = welder.Number(s.content.mesh.positions[v]);
        meshes.push_back(&s.content.mesh);
        figures.shardTriangles += static_cast<std::int64_t>(s.content.mesh.Triangles());
        figures.shardError = std::max(figures.shardError, s.error);
    }
    const Proxy proxy =
        MakeProxy(meshes, options.budget, StandInTriangles(static_cast<std::size_t>(figures.shardTriangles), options.budget));
    figures.shards = static_cast<std::int32_t>(shards.size());
    figures.rootTriangles = static_cast<std::int64_t>(proxy.mesh.Triangles());
    // The root's positions go on a lattice of its own, chosen as octtiles
    // chooses a level's: the rounding adds to what the stand-in is off.
    const double meanEdge =
        proxy.mesh.indices.empty() ? 0.0 : EdgeLengths(proxy.mesh) / static_cast<double>(proxy.mesh.indices.size());
    double extent = 0;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, hi[k] - lo[k]);
    const double lattice = FullLattice(meanEdge, 0, largest, extent);
    figures.rootError = figures.shardError + welder.Moved() + proxy.error + LatticeError(lattice);
    const Box3 content = MeshBox(proxy.mesh);
    if (!content.IsEmpty()) {
        const double cmin[3] = {content.min.x, content.min.y, content.min.z}, cmax[3] = {content.max.x, content.max.y, content.max.z};
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], cmin[k]), hi[k] = std::max(hi[k], cmax[k]);
    }
    // Rounded positions may lie up to half a step past the mesh's box.
    for (int k = 0; k < 3; ++k) lo[k] -= lattice / 2, hi[k] += lattice / 2;
    TileRecord frame;
    std::copy(lo, lo + 3, frame.min);
    std::copy(hi, hi + 3, frame.max);
    frame.lattice = lattice;
    double boxCentre[3], centre[3];
    frame.Centre(boxCentre);
    frame.Frame(centre);
    // A stand-in that dropped triangles is never exact, even when the
    // simplifier measures no deviation (flat or repeated triangles): it
    // reports at least the float step of the model's extent, so that the
    // shards below it are still loaded.
    bool whole = proxy.method == ProxyMethod::Whole;
    for (const ShardRoot& s : shards) whole = whole && s.childless;
    if (!whole) {
        const double largest = std::max({std::fabs(lo[0]), std::fabs(lo[1]), std::fabs(lo[2]), std::fabs(hi[0]),
                                         std::fabs(hi[1]), std::fabs(hi[2])});
        figures.rootError = std::max(figures.rootError, FloatStep(largest));
    }

    // Boxes near the largest float can add up to infinity; JSON has no
    // such number, and a viewer would read null.
    bool finite = std::isfinite(figures.rootError);
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(lo[k]) && std::isfinite(hi[k]) && std::isfinite(hi[k] - lo[k]);
    if (!finite) return why = "the shards' boxes are too large to join: the root box is not finite", false;

    GlbOptions glb;
    glb.compress = options.compress;
    glb.colour = shards.front().content.colour;
    glb.confidence = shards.front().content.confidence;
    const std::vector<std::uint8_t> rootGlb = MakeGlb(proxy.mesh, centre, lattice, glb, &proxy.beneath);
    if (!WriteFileWhole((fs::path(outDir) / "root.glb").string(), rootGlb.data(), rootGlb.size(), why)) return false;

    const double inFrame[3] = {boxCentre[0] - centre[0], boxCentre[1] - centre[1], boxCentre[2] - centre[2]};
    const double half[3] = {(hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2};
    TilesetTile root;
    root.box = AlignedBox(inFrame, half);
    root.error = figures.rootError;
    // The offset goes into the root's translation alone: the children undo
    // the centre, not the offset, so the shards lie at it too, and every
    // float stays as small as the shards' own coordinates. It is an offset
    // of the model's coordinates, which the shards' up axis turns.
    const TileVector at = ApplyMatrix(shardsUp, {options.offset[0], options.offset[1], options.offset[2]}, 0);
    root.transform = MultiplyMatrix(frameToJoin, Translation(centre[0] + at[0], centre[1] + at[1], centre[2] + at[2]));
    root.uri = "root.glb";
    // A stand-in that holds every triangle of the shards' roots, which are
    // their whole meshes, has nothing finer below it.
    if (!whole) {
        for (const ShardRoot& s : shards) {
            TilesetTile child;
            // The shard's own root transform is in model coordinates: undo
            // the root's translation first.
            child.box = AlignedBox(s.centre, s.half);
            // Its frame is the shards' own (the joined frame turned back),
            // which its external tileset's root transform starts from.
            const TileVector c = ApplyMatrix(frameToJoin, {s.centre[0], s.centre[1], s.centre[2]}, 1);
            for (int k = 0; k < 3; ++k) child.box[k] = c[k];
            for (int a = 0; a < 3; ++a) {
                const TileVector axis = ApplyMatrix(frameToJoin, {a == 0 ? s.half[0] : 0, a == 1 ? s.half[1] : 0, a == 2 ? s.half[2] : 0}, 0);
                for (int k = 0; k < 3; ++k) child.box[3 + 3 * a + k] = axis[k];
            }
            child.error = s.error;
            child.transform = MultiplyMatrix(Translation(-centre[0], -centre[1], -centre[2]), intoJoin);
            child.uri = s.uri;
            root.children.push_back(child);
        }
    }
    double diagonal = 0;
    for (int k = 0; k < 3; ++k) diagonal += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    nlohmann::ordered_json extras;
    if (shards.front().up != "z") extras["up"] = shards.front().up;
    if (placed) extras["crs"] = shards.front().crs;
    const std::string text = WriteTilesetJson(root, std::max(std::sqrt(diagonal), figures.rootError), extras);
    return WriteFileWhole((fs::path(outDir) / "tileset.json").string(), text.data(), text.size(), why);
}
