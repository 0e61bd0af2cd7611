// Binary glTF files as octtiles writes them (plain, compressed, with colour)
// read back whole, and damaged ones refused with a reason: the reader every
// tileset check and octjoin rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/gltf/glb_file.h"
#include "formats/gltf/glb_format.h"
#include "formats/gltf/glb_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A wavy 6 x 5 grid of vertices, 40 triangles.
TileMesh Grid()
{
    TileMesh m;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            m.numbers.push_back(static_cast<std::int32_t>(m.numbers.size()));
            m.positions.push_back({10.0f + x * 0.5f, -3.0f + y * 0.25f, 0.1f * std::sin(float(x + y))});
            m.normals.push_back({0, 0, 1});
            const std::uint8_t c[4] = {static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(50 * y), 7, 255};
            m.colours.insert(m.colours.end(), c, c + 4);
            m.confidences.push_back(0.5f * x);
        }
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 5; ++x) {
            const std::uint32_t a = 6 * y + x;
            m.indices.insert(m.indices.end(), {a, a + 1, a + 7, a, a + 7, a + 6});
        }
    return m;
}

Bytes Make(bool compress)
{
    GlbOptions options;
    options.colour = true;
    options.confidence = true;
    options.compress = compress;
    const double centre[3] = {11, -2.5, 0};
    return MakeGlb(Grid(), centre, 1.0 / 1024, options);
}

std::uint32_t U32(const Bytes& b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

std::size_t BinAt(const Bytes& b) { return 20 + U32(b, 12) + 8; }

// The file again around new JSON text, written here (not by the code under
// test), padded as the container asks.
Bytes WithJson(const Bytes& glb, const std::string& json)
{
    std::string text = json;
    while (text.size() % 4) text.push_back(' ');
    const Bytes bin(glb.begin() + static_cast<long>(BinAt(glb)), glb.end());
    Bytes out(12);
    const auto put = [&](std::uint32_t v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    put(static_cast<std::uint32_t>(text.size()));
    put(0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    put(static_cast<std::uint32_t>(bin.size()));
    put(0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    const std::uint32_t head[3] = {0x46546C67, 2, static_cast<std::uint32_t>(out.size())};
    std::memcpy(out.data(), head, 12);
    return out;
}

nlohmann::json JsonOf(const Bytes& glb)
{
    return nlohmann::json::parse(glb.begin() + 20, glb.begin() + 20 + U32(glb, 12));
}

// Each triangle's corners rotated to start at the smallest.
std::vector<std::uint32_t> Rotated(std::vector<std::uint32_t> t)
{
    for (std::size_t k = 0; k + 2 < t.size(); k += 3)
        while (t[k] > t[k + 1] || t[k] > t[k + 2]) std::rotate(t.begin() + static_cast<long>(k), t.begin() + static_cast<long>(k) + 1,
                                                               t.begin() + static_cast<long>(k) + 3);
    return t;
}

// Why the file is refused; empty when it is read and checked sound.
std::string Refusal(const Bytes& bytes)
{
    GlbFile glb;
    std::vector<GlbPositionBounds> bounds;
    std::string why;
    if (!ParseGlb(bytes.data(), bytes.size(), glb, why) || !CheckGlbMeshes(glb, bounds, why)) return why.empty() ? "?" : why;
    return "";
}

// For each vertex of the file, the vertex of `mesh` nearest to it: the
// writer orders vertices for the codecs, not as the mesh had them.
std::vector<std::uint32_t> Matched(const TileMesh& read, const TileMesh& mesh, const double shift[3])
{
    std::vector<std::uint32_t> out;
    for (const Point3& p : read.positions) {
        double best = INFINITY;
        std::uint32_t at = 0;
        for (std::uint32_t v = 0; v < mesh.Vertices(); ++v) {
            const Point3& q = mesh.positions[v];
            const double d = std::hypot(p.x + shift[0] - q.x, p.y + shift[1] - q.y, p.z + shift[2] - q.z);
            if (d < best) best = d, at = v;
        }
        out.push_back(at);
    }
    return out;
}

TEST(GlbFormat, WrittenFilesReadBackAsTheirMesh)
{
    const TileMesh grid = Grid();
    // A position is stored as the nearest point of the lattice of step
    // 1/1024, so it comes back exactly there: within half a step of where
    // it was on every axis.
    const double step = 1.0 / 1024;
    const double shift[3] = {11, -2.5, 0};  // stored around this centre, read back around it
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const Bytes glb = Make(compress);
        EXPECT_EQ(Refusal(glb), "");
        const nlohmann::json j = JsonOf(glb);
        EXPECT_NE(j["extensionsRequired"].dump().find("KHR_mesh_quantization"), std::string::npos);
        GlbMesh read;
        std::string why;
        ASSERT_TRUE(ReadGlbMesh(glb, read, why)) << why;
        ASSERT_EQ(read.mesh.Vertices(), grid.Vertices());
        const std::vector<std::uint32_t> from = Matched(read.mesh, grid, shift);
        std::vector<std::uint32_t> sorted = from;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "two stored vertices stand for one";
        // The same triangles, each turned the same way (the index codec may
        // rotate a triangle's corners, never turn it).
        std::vector<std::uint32_t> triangles;
        for (const std::uint32_t i : read.mesh.indices) triangles.push_back(from[i]);
        std::vector<std::uint32_t> a = Rotated(triangles), b = Rotated(grid.indices);
        const auto byTriangle = [](std::vector<std::uint32_t> t) {
            std::vector<std::array<std::uint32_t, 3>> out;
            for (std::size_t k = 0; k < t.size(); k += 3) out.push_back({t[k], t[k + 1], t[k + 2]});
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(byTriangle(a), byTriangle(b));
        EXPECT_TRUE(read.colour);
        for (std::size_t v = 0; v < read.mesh.Vertices(); ++v) {
            const Point3& p = read.mesh.positions[v];
            const Point3& q = grid.positions[from[v]];
            const double back[3] = {p.x + shift[0], p.y + shift[1], p.z + shift[2]}, was[3] = {q.x, q.y, q.z};
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(back[c] / step, std::floor(was[c] / step + 0.5)) << "not the nearest lattice point";
                EXPECT_LE(std::fabs(back[c] - was[c]), step / 2);
            }
            for (int c = 0; c < 4; ++c) EXPECT_EQ(read.mesh.colours[4 * v + c], grid.colours[4 * from[v] + c]);
            // 8-bit normals: within a degree of the mesh's.
            const Point3& n = read.mesh.normals[v];
            const Point3& m = grid.normals[from[v]];
            EXPECT_GT(n.x * m.x + n.y * m.y + n.z * m.z, std::cos(M_PI / 180));
        }
    }
}

// Every sRGB byte of a PLY's colours goes into COLOR_0 as its linear value
// (normalised unsigned shorts) and comes back, through the standard transfer
// function a display applies, as the same byte.
// Two tiles on one lattice that share a vertex: whatever else each holds,
// and whether its span fits 16-bit steps or needs floats, the vertex decodes
// to the same point in both, the lattice point nearest to it.
TEST(GlbFormat, TilesOnOneLatticeDecodeASharedVertexIdentically)
{
    const double step = 1.0 / 1024;
    const Point3 shared{0.77777f, 0.33333f, -0.123456f};
    const auto tile = [&](Point3 a, Point3 b) {
        TileMesh m;
        for (const Point3& p : {shared, a, b}) {
            m.numbers.push_back(static_cast<std::int32_t>(m.numbers.size()));
            m.positions.push_back(p);
            m.normals.push_back({0, 0, 1});
        }
        m.indices = {0, 1, 2};
        return m;
    };
    struct Case {
        const char* what;
        Point3 a, b;           // the second tile's other corners
        double frame[3];       // its frame origin, a lattice point
        int positionType;      // what its positions are stored as
    };
    const Case cases[] = {
        {"a neighbour in 16-bit steps", {1.5f, 0.1f, 0.2f}, {1.2f, 0.9f, -0.3f}, {1.0, 0.5, 0.0}, GlbUnsignedShort},
        {"a neighbour too wide for 16 bits", {90.0f, 0.1f, 0.2f}, {1.2f, -70.0f, 0.4f}, {40.0, -35.0, 0.25}, GlbFloat},
    };
    const TileMesh first = tile({0.1f, 0.2f, 0.3f}, {0.9f, 0.8f, 0.1f});
    const double origin[3] = {0, 0, 0};
    for (const bool compress : {false, true}) {
        GlbOptions options;
        options.compress = compress;
        GlbMesh a;
        std::string why;
        ASSERT_TRUE(ReadGlbMesh(MakeGlb(first, origin, step, options), a, why)) << why;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ""));
            const Bytes glb = MakeGlb(tile(c.a, c.b), c.frame, step, options);
            EXPECT_EQ(Refusal(glb), "");
            const nlohmann::json j = JsonOf(glb);
            EXPECT_EQ(j["accessors"][j["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()]["componentType"],
                      c.positionType);
            GlbMesh b;
            ASSERT_TRUE(ReadGlbMesh(glb, b, why)) << why;
            // The shared vertex is the one nearest to where it was.
            const auto at = [&](const GlbMesh& m, const double frame[3]) {
                std::size_t best = 0;
                double d = INFINITY;
                for (std::size_t v = 0; v < m.mesh.Vertices(); ++v) {
                    const Point3& p = m.mesh.positions[v];
                    const double e = std::hypot(p.x + frame[0] - shared.x, p.y + frame[1] - shared.y, p.z + frame[2] - shared.z);
                    if (e < d) d = e, best = v;
                }
                const Point3& p = m.mesh.positions[best];
                return std::array<double, 3>{p.x + frame[0], p.y + frame[1], p.z + frame[2]};
            };
            const std::array<double, 3> inA = at(a, origin), inB = at(b, c.frame);
            const double was[3] = {shared.x, shared.y, shared.z};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(inA[k], inB[k]);
                EXPECT_EQ(inB[k], std::floor(was[k] / step + 0.5) * step);
            }
        }
    }
}

TEST(GlbFormat, ColoursAreLinearAndComeBackAsTheirBytes)
{
    TileMesh m;
    for (int v = 0; v < 256; ++v) {
        m.numbers.push_back(v);
        m.positions.push_back({float(v % 16), float(v / 16), 0});
        m.normals.push_back({0, 0, 1});
        const std::uint8_t c[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2), 255};
        m.colours.insert(m.colours.end(), c, c + 4);
        m.confidences.push_back(0);
    }
    for (std::uint32_t y = 0; y < 15; ++y)
        for (std::uint32_t x = 0; x < 15; ++x) {
            const std::uint32_t a = 16 * y + x;
            m.indices.insert(m.indices.end(), {a, a + 1, a + 17, a, a + 17, a + 16});
        }
    GlbOptions options;
    options.colour = true;
    options.compress = false;  // the stored values, read here by hand
    const double centre[3] = {0, 0, 0};
    const Bytes glb = MakeGlb(m, centre, 1.0 / 256, options);
    ASSERT_EQ(Refusal(glb), "");
    const nlohmann::json j = JsonOf(glb);
    const auto& accessor = j["accessors"][j["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"].get<std::size_t>()];
    ASSERT_EQ(accessor["componentType"], 5123);
    ASSERT_EQ(accessor["normalized"], true);
    const auto& view = j["bufferViews"][accessor["bufferView"].get<std::size_t>()];
    // Vertex v of the mesh, wherever the writer put it.
    GlbMesh read;
    std::string why;
    ASSERT_TRUE(ReadGlbMesh(glb, read, why)) << why;
    const double none[3] = {0, 0, 0};
    const std::vector<std::uint32_t> from = Matched(read.mesh, m, none);
    std::vector<std::uint32_t> at(from.size());
    for (std::uint32_t k = 0; k < from.size(); ++k) at[from[k]] = k;
    std::vector<std::uint8_t> ordered(8 * at.size());
    const std::uint8_t* stored = glb.data() + BinAt(glb) + view["byteOffset"].get<std::size_t>();
    for (std::size_t v = 0; v < at.size(); ++v) std::memcpy(&ordered[8 * v], stored + 8 * at[v], 8);
    const std::uint8_t* data = ordered.data();
    const auto display = [](double linear) {
        const double s = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        return std::lround(s * 255);
    };
    for (int v = 0; v < 256; ++v) {
        std::uint16_t c[4];
        std::memcpy(c, data + 8 * v, 8);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(display(c[k] / 65535.0), m.colours[4 * v + k], 1) << v << " " << k;
        EXPECT_EQ(c[3], 65535);
    }
    // Mid-grey sRGB 128 is a fifth of the light, not half.
    std::uint16_t grey;
    std::memcpy(&grey, data + 8 * 128, 2);
    EXPECT_NEAR(grey / 65535.0, 0.2158, 1e-3);
}

TEST(GlbFormat, EveryCutFileIsRefused)
{
    for (const bool compress : {false, true}) {
        const Bytes glb = Make(compress);
        for (std::size_t n = 0; n < glb.size(); ++n)
            EXPECT_NE(Refusal(Bytes(glb.begin(), glb.begin() + static_cast<long>(n))), "") << n;
    }
}

TEST(GlbFormat, DamagedJsonIsRefusedWithAReason)
{
    // Each damage refused with its reason (or, where `says` is empty, read
    // as sound), in seconds, holding no more memory than the file could
    // decode to, whatever the JSON claims.
    const Bytes plain = Make(false), packed = Make(true);
    const std::size_t position = JsonOf(plain)["meshes"][0]["primitives"][0]["attributes"]["POSITION"];
    ASSERT_EQ(position, JsonOf(packed)["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<std::size_t>());
    struct Case {
        const char* name;
        void (*damage)(nlohmann::json&, std::size_t position);
        const char* says;
        bool compressed = false;  // damage the compressed file instead of the plain one
    } cases[] = {
        {"version a number", [](nlohmann::json& j, std::size_t) { j["asset"]["version"] = 2.0; }, "asset.version"},
        {"count beyond any integer", [](nlohmann::json& j, std::size_t p) { j["accessors"][p]["count"] = 3.4e38; },
         "lacks componentType, count or type"},
        {"count a fraction", [](nlohmann::json& j, std::size_t p) { j["accessors"][p]["count"] = 2.5; },
         "lacks componentType, count or type"},
        {"count past its view", [](nlohmann::json& j, std::size_t p) { j["accessors"][p]["count"] = 31; },
         "reaches outside its buffer view"},
        {"view offset beyond any integer", [](nlohmann::json& j, std::size_t) { j["bufferViews"][0]["byteOffset"] = 3.4e38; },
         "bad byteOffset"},
        {"view past its buffer", [](nlohmann::json& j, std::size_t) { j["bufferViews"][0]["byteOffset"] = 1 << 20; },
         "reaches outside its buffer"},
        {"buffer longer than the BIN chunk", [](nlohmann::json& j, std::size_t) { j["buffers"][0]["byteLength"] = 1 << 20; },
         "buffer 0 does not match the BIN chunk"},
        // Positions are steps 0..65535 of the box: some lies at 0 on each axis.
        {"min above a position", [](nlohmann::json& j, std::size_t p) { j["accessors"][p]["min"][0] = 1.0; },
         "lies outside POSITION's min and max"},
        {"max beyond the positions", [](nlohmann::json& j, std::size_t p) { j["accessors"][p]["max"][1] = 70000.0; },
         "not the positions' own bounds"},
        {"a scale of text", [](nlohmann::json& j, std::size_t) { j["nodes"][0]["scale"] = {"a", 1, 1}; },
         "scale is not 3 finite numbers"},
        {"a node that is its own child", [](nlohmann::json& j, std::size_t) { j["nodes"][0].erase("mesh"); j["nodes"][0]["children"] = {0}; },
         "child of two nodes, or of itself"},
        {"nodes that name each other many times over",
         [](nlohmann::json& j, std::size_t) {
             j["nodes"] = nlohmann::json::array();
             for (int k = 0; k < 20; ++k) j["nodes"].push_back({{"children", {(k + 1) % 20, (k + 2) % 20}}});
         },
         "child of two nodes, or of itself"},
        {"a chain of nodes deeper than 32",
         [](nlohmann::json& j, std::size_t) {
             j["nodes"] = nlohmann::json::array();
             for (int k = 0; k < 40; ++k) j["nodes"].push_back({{"children", {k + 1}}});
             j["nodes"].push_back({{"mesh", 0}});
         },
         "deeper than 32"},
        {"integer positions without the quantisation extension",
         [](nlohmann::json& j, std::size_t) { j.erase("extensionsUsed"); j.erase("extensionsRequired"); }, "POSITION is not float VEC3"},
        {"no min", [](nlohmann::json& j, std::size_t p) { j["accessors"][p].erase("min"); }, "no min and max"},
        {"indices of floats",
         [](nlohmann::json& j, std::size_t p) { j["meshes"][0]["primitives"][0]["indices"] = p; }, "indices are not unsigned"},
        {"points, not triangles", [](nlohmann::json& j, std::size_t) { j["meshes"][0]["primitives"][0]["mode"] = 0; },
         "is not triangles"},
        {"an external buffer", [](nlohmann::json& j, std::size_t) { j["buffers"][0]["uri"] = "/dev/zero"; },
         "not the BIN chunk"},
        {"sparse positions", [](nlohmann::json& j, std::size_t p) { j["accessors"][p]["sparse"] = {{"count", 1}}; }, "sparse"},
        // Many nodes and meshes: one walk of the tree, not one per mesh.
        {"sixty thousand nodes, each drawing a mesh of its own",
         [](nlohmann::json& j, std::size_t) {
             const nlohmann::json node = j["nodes"][0], mesh = j["meshes"][0];
             j["nodes"] = j["meshes"] = j["scenes"][0]["nodes"] = nlohmann::json::array();
             for (int k = 0; k < 60000; ++k) {
                 j["nodes"].push_back(node);
                 j["nodes"].back()["mesh"] = k;
                 j["meshes"].push_back(mesh);
                 j["scenes"][0]["nodes"].push_back(k);
             }
         },
         ""},
        {"accessors that read the same bytes over and over",
         [](nlohmann::json& j, std::size_t p) {
             const nlohmann::json mesh = j["meshes"][0];
             for (int k = 0; k < 10000; ++k) {
                 j["meshes"].push_back(mesh);
                 j["meshes"].back()["primitives"][0]["attributes"]["POSITION"] = j["accessors"].size();
                 j["accessors"].push_back(j["accessors"][p]);
             }
         },
         "its accessors read more than"},
        // A compressed view decodes to no more than its bytes can hold, and
        // only that much is allocated.
        {"a compressed view that claims a GiB",
         [](nlohmann::json& j, std::size_t p) { j["bufferViews"][j["accessors"][p]["bufferView"].get<std::size_t>()]["byteLength"] = 1 << 30; },
         "", true},
        {"a compressed view whose count claims a GiB",
         [](nlohmann::json& j, std::size_t p) {
             nlohmann::json& view = j["bufferViews"][j["accessors"][p]["bufferView"].get<std::size_t>()];
             view["byteLength"] = 1 << 30;
             view["extensions"]["EXT_meshopt_compression"]["count"] =
                 (1 << 30) / view["extensions"]["EXT_meshopt_compression"]["byteStride"].get<int>();
         },
         "bytes can decode to", true},
        {"an accessor past what its compressed view decodes to",
         [](nlohmann::json& j, std::size_t p) {
             j["bufferViews"][j["accessors"][p]["bufferView"].get<std::size_t>()]["byteLength"] = 1 << 20;
             j["accessors"][p]["count"] = j["accessors"][p]["count"].get<int>() + 1;
         },
         "reaches outside its buffer view", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& glb = c.compressed ? packed : plain;
        nlohmann::json j = JsonOf(glb);
        c.damage(j, position);
        const Bytes damaged = WithJson(glb, j.dump());
        const auto start = std::chrono::steady_clock::now();
        const std::string why = Refusal(damaged);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
        if (*c.says)
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        else
            EXPECT_EQ(why, "");
        // What a read decodes (and so allocates) is bounded by the file's
        // bytes, not by what its JSON claims.
        GlbFile file;
        GlbAccessor positions;
        std::string ignored;
        if (ParseGlb(damaged.data(), damaged.size(), file, ignored) && ReadGlbAccessor(file, position, positions, ignored)) {
            EXPECT_LE(positions.readBytes, 64 * damaged.size());
        }
    }
    // Nesting far beyond any real file is refused before it is parsed.
    const Bytes& glb = plain;
    const nlohmann::json good = JsonOf(glb);
    std::string deep = good.dump();
    deep.pop_back();
    deep += ",\"extras\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_NE(Refusal(WithJson(glb, deep)).find("nests deeper"), std::string::npos);
}

TEST(GlbFormat, DamagedBytesAreRefusedWithAReason)
{
    const Bytes glb = Make(false);
    const std::size_t bin = BinAt(glb);
    const nlohmann::json json = JsonOf(glb);
    const auto& confidence = json["accessors"][json["meshes"][0]["primitives"][0]["attributes"]["_CONFIDENCE"].get<std::size_t>()];
    const std::size_t confidenceAt = bin + json["bufferViews"][confidence["bufferView"].get<std::size_t>()].value("byteOffset", 0u) +
                                     confidence.value("byteOffset", 0u);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t word;
        const char* says;
    } cases[] = {
        {"BIN chunk shorter than it says", bin - 8, static_cast<std::uint32_t>(glb.size() - bin + 4), "BIN chunk's length"},
        {"BIN chunk longer than it says", bin - 8, static_cast<std::uint32_t>(glb.size() - bin - 4), "BIN chunk's length"},
        {"file length field", 8, static_cast<std::uint32_t>(glb.size() + 4), "length field"},
        {"JSON chunk past the file", 12, 0xfffffff0u, "no JSON chunk"},
        {"version 1", 4, 1, "not version 2"},
        // Values a viewer or octjoin would pass on as they are.
        {"a confidence that is NaN", confidenceAt, 0x7fc00000u, "a _CONFIDENCE value is not finite"},
        {"an infinite confidence", confidenceAt + 4, 0xff800000u, "a _CONFIDENCE value is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = glb;
        std::memcpy(&bad[c.at], &c.word, 4);
        const std::string why = Refusal(bad);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // An index naming no position: the last index (an unsigned short) set high.
    const nlohmann::json j = JsonOf(glb);
    const std::size_t ia = j["meshes"][0]["primitives"][0]["indices"];
    const auto& view = j["bufferViews"][j["accessors"][ia]["bufferView"].get<std::size_t>()];
    const std::size_t end = bin + view["byteOffset"].get<std::size_t>() + view["byteLength"].get<std::size_t>();
    Bytes bad = glb;
    bad[end - 2] = bad[end - 1] = 0xff;
    EXPECT_NE(Refusal(bad).find("names no position"), std::string::npos);
}

TEST(GlbFormat, DamagedCompressedStreamsNeverReadOutOfBounds)
{
    // Each byte of the compressed buffer flipped: refused, or decoded into
    // values that pass every check (the sanitizer build watches the reads).
    const Bytes glb = Make(true);
    for (std::size_t k = BinAt(glb); k < glb.size(); ++k) {
        Bytes bad = glb;
        bad[k] ^= 0x5A;
        GlbMesh read;
        std::string why;
        if (!ReadGlbMesh(bad, read, why)) continue;
        for (const Point3& p : read.mesh.positions) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
}

}  // namespace
