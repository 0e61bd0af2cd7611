// Reading back what octtiles writes: the tile tree of a tileset.json with each
// tile's mesh decoded from its .glb (meshoptimizer-compressed or not) and
// turned back into model coordinates (translations added up, y-up undone);
// an external tileset's root (octjoin's shards) becomes its tile's child.
// The container and its accessors are read by the formats' own glTF reader.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/gltf/glb_format.h"
#include "formats/gltf/tileset_json.h"
#include "shared/bounded_file.h"
#include "test_util.h"

namespace tiles {

using Vec3 = std::array<double, 3>;

struct Tile {
    std::string uri;
    double error = 0;
    int depth = 0;
    long parent = -1;                       //!< index of the parent tile in the list; -1 for the root
    bool leaf = true;
    Vec3 origin{};                          //!< the tile's frame origin in model coordinates
    TileMatrix frame = IdentityMatrix;      //!< the tile's frame in model coordinates (every transform above it)
    double lattice = 0;                     //!< the content node's scale, where it is the same on every axis
    std::vector<Vec3> positions, normals;   //!< model coordinates and axes
    std::vector<std::array<unsigned char, 4>> colours;
    std::vector<float> confidences;
    std::vector<std::uint32_t> indices;
    std::size_t Triangles() const { return indices.size() / 3; }
};

// Accessor `index` of the file, read whole (decoded when compressed).
inline GlbAccessor Accessor(const GlbFile& glb, const nlohmann::json& index)
{
    GlbAccessor a;
    std::string why;
    EXPECT_TRUE(ReadGlbAccessor(glb, index, a, why)) << "accessor " << index << ": " << why;
    return a;
}

inline bool ReadGlb(const std::string& path, Tile& t)
{
    const std::vector<unsigned char> g = testutil::ReadFile(path);
    GlbFile glb;
    std::string why;
    if (!ParseGlb(g.data(), g.size(), glb, why)) return false;
    const nlohmann::json& j = glb.json;
    const auto& primitive = j["meshes"][0]["primitives"][0];
    const auto& attributes = primitive["attributes"];
    const std::vector<float> p = GlbFloats(Accessor(glb, attributes["POSITION"]));
    const std::vector<float> n = GlbFloats(Accessor(glb, attributes["NORMAL"]));
    // Quantised positions: the node turns them into positions around the
    // tile's origin.
    GlbPlacement placement;
    EXPECT_TRUE(GlbMeshPlacement(glb, 0, placement, why)) << why;
    if (placement.m[0] == placement.m[5] && placement.m[0] == placement.m[10]) t.lattice = placement.m[0];
    for (std::size_t v = 0; v < p.size() / 3; ++v) {
        // stored around the tile's origin, in glTF's axes
        const std::array<double, 3> placed = placement.Apply(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
        const std::array<double, 3> q = GltfToModel<double>(placed[0], placed[1], placed[2]);
        t.positions.push_back(ApplyMatrix(t.frame, q, 1));
        t.normals.push_back(ApplyMatrix(t.frame, GltfToModel<double>(n[3 * v], n[3 * v + 1], n[3 * v + 2]), 0));
    }
    if (attributes.contains("COLOR_0")) {
        // Linear values as normalised unsigned shorts, back to the sRGB
        // bytes a display shows (the standard transfer function).
        const GlbAccessor a = Accessor(glb, attributes["COLOR_0"]);
        EXPECT_EQ(a.componentType, GlbUnsignedShort);
        EXPECT_TRUE(a.normalized);
        const auto srgb = [](std::uint16_t v) {
            const double l = v / 65535.0;
            const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            return static_cast<unsigned char>(std::lround(s * 255));
        };
        for (std::size_t v = 0; v + 7 < a.data.size(); v += 8) {
            std::uint16_t c[4];
            std::memcpy(c, &a.data[v], 8);
            t.colours.push_back({srgb(c[0]), srgb(c[1]), srgb(c[2]), static_cast<unsigned char>(c[3] == 65535 ? 255 : 0)});
        }
    }
    if (attributes.contains("_CONFIDENCE")) t.confidences = GlbFloats(Accessor(glb, attributes["_CONFIDENCE"]));
    EXPECT_TRUE(GlbIndices(Accessor(glb, primitive["indices"]), t.indices)) << path;
    return true;
}

inline void Collect(const nlohmann::json& tile, const std::string& dir, TileMatrix frame, int depth, long parent,
                    std::vector<Tile>& out, bool rootFrame = false)
{
    Tile t;
    t.parent = parent;
    if (tile.contains("transform") && !(rootFrame && depth == 0)) {
        TileMatrix local;
        for (int k = 0; k < 16; ++k) local[k] = tile["transform"][k].get<double>();
        frame = MultiplyMatrix(frame, local);
    }
    t.frame = frame;
    t.origin = {frame[12], frame[13], frame[14]};
    t.depth = depth;
    t.error = tile["geometricError"];
    t.leaf = !tile.contains("children");
    nlohmann::json external;  // an external tileset (octjoin's shards): its root is this tile's child
    if (tile.contains("content")) {
        t.uri = tile["content"]["uri"];
        if (t.uri.size() > 5 && t.uri.compare(t.uri.size() - 5, 5, ".json") == 0) {
            std::string why;
            EXPECT_EQ(ReadTilesetJson(RealFolder(dir), dir + "/" + t.uri, external, why), TilesetRead::Ok) << t.uri << ": " << why;
            t.leaf = false;
        } else {
            EXPECT_TRUE(ReadGlb(dir + "/" + t.uri, t)) << t.uri;
        }
    }
    out.push_back(t);
    const long self = static_cast<long>(out.size()) - 1;
    if (tile.contains("children"))
        for (const auto& child : tile["children"]) Collect(child, dir, frame, depth + 1, self, out, rootFrame);
    if (external.contains("root")) {
        const std::string uri = out[static_cast<std::size_t>(self)].uri;
        Collect(external["root"], dir + "/" + uri.substr(0, uri.rfind('/') + 1), frame, depth + 1, self, out);
    }
}

// Every tile of the tileset in DIR, parents before children.
inline std::vector<Tile> ReadTileset(const std::string& dir)
{
    nlohmann::json j;
    std::string why;
    EXPECT_EQ(ReadTilesetJson(RealFolder(dir), dir + "/tileset.json", j, why), TilesetRead::Ok) << dir << ": " << why;
    std::vector<Tile> tiles;
    Collect(j["root"], dir, IdentityMatrix, 0, -1, tiles);
    return tiles;
}

// Every tile of the tileset in DIR in the root's frame (every transform but
// the root's applied), and the root's transform, which may turn it.
inline std::vector<Tile> ReadTilesetInRootFrame(const std::string& dir, TileMatrix& root, nlohmann::json& asset)
{
    nlohmann::json j;
    std::string why;
    EXPECT_EQ(ReadTilesetJson(RealFolder(dir), dir + "/tileset.json", j, why), TilesetRead::Ok) << dir << ": " << why;
    root = IdentityMatrix;
    if (j["root"].contains("transform"))
        for (int k = 0; k < 16; ++k) root[k] = j["root"]["transform"][k].get<double>();
    asset = j["asset"];
    std::vector<Tile> tiles;
    Collect(j["root"], dir, IdentityMatrix, 0, -1, tiles, true);
    return tiles;
}

// The full resolution's positions (the tiles without children) carried by
// `root` (earth-centred for a placed tileset); `rounding` is the largest
// error such a tile declares.
inline std::vector<Vec3> FullResolution(const std::vector<Tile>& tileset, const TileMatrix& root, double& rounding)
{
    std::vector<Vec3> out;
    rounding = 0;
    for (const Tile& t : tileset) {
        if (!t.leaf) continue;
        rounding = std::max(rounding, t.error);
        for (const Vec3& p : t.positions) out.push_back(ApplyMatrix(root, p, 1));
    }
    return out;
}

}  // namespace tiles
