// Reading back what octtiles writes: the tile tree of a tileset.json with each
// tile's mesh decoded from its .glb (meshoptimizer-compressed or not) and
// turned back into model coordinates (translations added up, y-up undone).
#pragma once

#include <meshoptimizer.h>

#include <array>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_util.h"

namespace tiles {

using Vec3 = std::array<double, 3>;

struct Tile {
    std::string uri;
    double error = 0;
    int depth = 0;
    long parent = -1;                       //!< index of the parent tile in the list; -1 for the root
    bool leaf = true;
    Vec3 origin{};                          //!< the tile's frame in model coordinates (translations only)
    std::vector<Vec3> positions, normals;   //!< model coordinates and axes
    std::vector<std::array<unsigned char, 4>> colours;
    std::vector<float> confidences;
    std::vector<std::uint32_t> indices;
    std::size_t Triangles() const { return indices.size() / 3; }
};

// The bytes of bufferView v, decoded when it is compressed.
inline std::vector<unsigned char> ViewBytes(const nlohmann::json& j, const std::vector<unsigned char>& bin, std::size_t v)
{
    const auto& view = j["bufferViews"][v];
    if (view.contains("extensions")) {
        const auto& x = view["extensions"]["EXT_meshopt_compression"];
        const std::size_t stride = x["byteStride"], count = x["count"], offset = x["byteOffset"], length = x["byteLength"];
        std::vector<unsigned char> out(stride * count);
        int rc = x["mode"] == "TRIANGLES" ? meshopt_decodeIndexBuffer(out.data(), count, stride, bin.data() + offset, length)
                                          : meshopt_decodeVertexBuffer(out.data(), count, stride, bin.data() + offset, length);
        EXPECT_EQ(rc, 0) << "bufferView " << v << " does not decode";
        return out;
    }
    const std::size_t offset = view["byteOffset"], length = view["byteLength"];
    return std::vector<unsigned char>(bin.begin() + static_cast<long>(offset), bin.begin() + static_cast<long>(offset + length));
}

inline std::vector<float> Floats(const nlohmann::json& j, const std::vector<unsigned char>& bin, std::size_t accessor)
{
    const std::vector<unsigned char> b = ViewBytes(j, bin, j["accessors"][accessor]["bufferView"]);
    std::vector<float> f(b.size() / 4);
    std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

inline bool ReadGlb(const std::string& path, Tile& t)
{
    const std::vector<unsigned char> g = testutil::ReadFile(path);
    if (g.size() < 28) return false;
    std::uint32_t jsonLength;
    std::memcpy(&jsonLength, &g[12], 4);
    const nlohmann::json j = nlohmann::json::parse(g.begin() + 20, g.begin() + 20 + jsonLength);
    const std::vector<unsigned char> bin(g.begin() + 28 + jsonLength, g.end());
    const auto& primitive = j["meshes"][0]["primitives"][0];
    const auto& attributes = primitive["attributes"];
    const std::vector<float> p = Floats(j, bin, attributes["POSITION"]), n = Floats(j, bin, attributes["NORMAL"]);
    for (std::size_t v = 0; v < p.size() / 3; ++v) {
        // stored (x, z, -y) around the tile's origin
        t.positions.push_back({t.origin[0] + p[3 * v], t.origin[1] - p[3 * v + 2], t.origin[2] + p[3 * v + 1]});
        t.normals.push_back({n[3 * v], -n[3 * v + 2], n[3 * v + 1]});
    }
    if (attributes.contains("COLOR_0")) {
        // Linear values as normalised unsigned shorts, back to the sRGB
        // bytes a display shows (the standard transfer function).
        const auto& a = j["accessors"][attributes["COLOR_0"].get<std::size_t>()];
        EXPECT_EQ(a["componentType"], 5123);
        EXPECT_EQ(a["normalized"], true);
        const auto b = ViewBytes(j, bin, a["bufferView"]);
        const auto srgb = [](std::uint16_t v) {
            const double l = v / 65535.0;
            const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            return static_cast<unsigned char>(std::lround(s * 255));
        };
        for (std::size_t v = 0; v + 7 < b.size(); v += 8) {
            std::uint16_t c[4];
            std::memcpy(c, &b[v], 8);
            t.colours.push_back({srgb(c[0]), srgb(c[1]), srgb(c[2]), static_cast<unsigned char>(c[3] == 65535 ? 255 : 0)});
        }
    }
    if (attributes.contains("_CONFIDENCE")) t.confidences = Floats(j, bin, attributes["_CONFIDENCE"]);
    const auto& ia = j["accessors"][primitive["indices"].get<std::size_t>()];
    const auto b = ViewBytes(j, bin, ia["bufferView"]);
    const std::size_t count = ia["count"];
    for (std::size_t k = 0; k < count; ++k) {
        if (ia["componentType"] == 5123) {
            std::uint16_t v;
            std::memcpy(&v, &b[2 * k], 2);
            t.indices.push_back(v);
        } else {
            std::uint32_t v;
            std::memcpy(&v, &b[4 * k], 4);
            t.indices.push_back(v);
        }
    }
    return true;
}

inline void Collect(const nlohmann::json& tile, const std::string& dir, Vec3 origin, int depth, long parent,
                    std::vector<Tile>& out)
{
    Tile t;
    t.parent = parent;
    if (tile.contains("transform"))
        for (int k = 0; k < 3; ++k) origin[k] += tile["transform"][12 + k].get<double>();
    t.origin = origin;
    t.depth = depth;
    t.error = tile["geometricError"];
    t.leaf = !tile.contains("children");
    if (tile.contains("content")) {
        t.uri = tile["content"]["uri"];
        EXPECT_TRUE(ReadGlb(dir + "/" + t.uri, t)) << t.uri;
    }
    out.push_back(t);
    const long self = static_cast<long>(out.size()) - 1;
    if (tile.contains("children"))
        for (const auto& child : tile["children"]) Collect(child, dir, origin, depth + 1, self, out);
}

// Every tile of the tileset in DIR, parents before children.
inline std::vector<Tile> ReadTileset(const std::string& dir)
{
    const std::vector<unsigned char> text = testutil::ReadFile(dir + "/tileset.json");
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end());
    std::vector<Tile> tiles;
    Collect(j["root"], dir, {0, 0, 0}, 0, -1, tiles);
    return tiles;
}

}  // namespace tiles
