// tileset.json in process: a tree written and read back as it was, tiles
// written with their contents and read back where they were, the reader's
// refusals, and the tileset check on a good tree and on broken ones.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/gltf/glb_file.h"
#include "formats/gltf/tileset_check.h"
#include "formats/gltf/tileset_json.h"
#include "shared/bounded_file.h"
#include "test_util.h"
#include "tileset_reader.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) { testutil::WriteFile(path, text.data(), text.size()); }

// A wavy 8 x 8 grid of squares filling the box lo..hi (z within it).
TileMesh Patch(const double lo[3], const double hi[3])
{
    TileMesh m;
    const int n = 8;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = lo[0] + (hi[0] - lo[0]) * i / n, y = lo[1] + (hi[1] - lo[1]) * j / n;
            const double z = lo[2] + (hi[2] - lo[2]) * (0.5 + 0.4 * std::sin(x + 2 * y));
            m.numbers.push_back(static_cast<std::int32_t>(m.numbers.size()));
            m.positions.push_back({float(x), float(y), float(z)});
            m.normals.push_back({0, 0, 1});
        }
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
        }
    return m;
}

// Writes the tile's content `uri` (a patch filling its box) into `dir`.
void WriteContent(const std::string& dir, const TileRecord& tile)
{
    double frame[3];
    tile.Frame(frame);
    const std::vector<std::uint8_t> glb = MakeGlb(Patch(tile.min, tile.max), frame, tile.lattice, GlbOptions{});
    testutil::WriteFile(dir + "/" + tile.uri, glb.data(), glb.size());
}

TileRecord Record(double x0, double y0, double z0, double x1, double y1, double z1, double error, const char* uri)
{
    TileRecord r;
    r.min[0] = x0, r.min[1] = y0, r.min[2] = z0;
    r.max[0] = x1, r.max[1] = y1, r.max[2] = z1;
    r.error = error;
    r.lattice = 1.0 / 64;  // so a tile without children declares at least 0.0135
    r.uri = uri;
    return r;
}

// What the writer put in the file for `tile`, against the tile itself.
void ExpectTile(const nlohmann::json& j, const TilesetTile& tile, bool root, const std::string& where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(j["boundingVolume"]["box"].get<std::vector<double>>(), std::vector<double>(tile.box.begin(), tile.box.end()));
    EXPECT_EQ(j["geometricError"].get<double>(), tile.error);
    EXPECT_EQ(j["transform"].get<std::vector<double>>(), std::vector<double>(tile.transform.begin(), tile.transform.end()));
    EXPECT_EQ(j.contains("refine"), root);
    if (root) {
        EXPECT_EQ(j["refine"], "REPLACE");
    }
    EXPECT_EQ(j.contains("content"), !tile.uri.empty());
    if (!tile.uri.empty()) {
        EXPECT_EQ(j["content"]["uri"], tile.uri);
    }
    ASSERT_EQ(j.contains("children"), !tile.children.empty());
    if (tile.children.empty()) return;
    ASSERT_EQ(j["children"].size(), tile.children.size());
    for (std::size_t k = 0; k < tile.children.size(); ++k)
        ExpectTile(j["children"][k], tile.children[k], false, where + ".children[" + std::to_string(k) + "]");
}

TEST(TilesetJson, WrittenTreeReadsBackAsItWas)
{
    // Values a shortened number would change, a tile without content, a
    // grandchild, a rotation.
    const double centre[3] = {0.1, -2.0 / 3, 1e7 + 0.25}, half[3] = {1.0 / 3, 2, 1e-9};
    TilesetTile root;
    root.box = AlignedBox(centre, half);
    root.error = 0.30000000000000004;
    root.transform = Translation(4e6 + 0.125, -1.0 / 7, 12);
    root.uri = "r.glb";
    root.children.resize(2);
    root.children[0].box = AlignedBox(centre, half);
    root.children[0].error = 0.1;
    root.children[0].transform = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.5, 0.25, 0, 1};
    root.children[1].box = AlignedBox(centre, half);
    root.children[1].error = 0.2;
    root.children[1].uri = "dir/with space.glb";
    root.children[1].children.resize(1);
    root.children[1].children[0].uri = "leaf.glb";

    const std::string text = WriteTilesetJson(root, 123.5);
    EXPECT_EQ(WriteTilesetJson(root, 123.5), text) << "the same tree gives the same bytes";
    const std::string dir = testutil::ScratchDir();
    WriteText(dir + "/tileset.json", text);
    nlohmann::json j;
    std::string why;
    ASSERT_EQ(ReadTilesetJson(RealFolder(dir), dir + "/tileset.json", j, why), TilesetRead::Ok) << why;
    EXPECT_EQ(j["asset"]["version"], "1.1");
    EXPECT_EQ(j["geometricError"].get<double>(), 123.5);
    ExpectTile(j["root"], root, true, "root");
}

// Tiles written as octtiles writes them (MakeTilesetJson, each content
// around its tile's centre) come back where they were, the offset added, and
// pass the check.
TEST(TilesetJson, ContentsComeBackWhereTheyWere)
{
    TileRecord root = Record(0, 0, 0, 8, 4, 1, 0.25, "root.glb");
    root.children = {Record(0, 0, 0, 4, 4, 1, 0.015, "a.glb"), Record(4, 0, 0.25, 8, 4, 0.75, 0.015, "b.glb")};
    const double offset[3] = {500000.5, -20, 3};
    const std::string dir = testutil::ScratchDir();
    for (const TileRecord* t : {&root, &root.children[0], &root.children[1]}) WriteContent(dir, *t);
    WriteText(dir + "/tileset.json", MakeTilesetJson(root, Translation(offset[0], offset[1], offset[2])));

    Findings findings;
    CheckTileset((dir + "/tileset.json").c_str(), findings);
    EXPECT_TRUE(findings.Sound()) << (findings.Kept().empty() ? "" : findings.Kept()[0].what);

    // Not drawing the tileset at all loses the whole model: its diagonal.
    const auto j = nlohmann::json::parse(testutil::ReadFile(dir + "/tileset.json"));
    EXPECT_DOUBLE_EQ(j["geometricError"].get<double>(), 9);

    const std::vector<tiles::Tile> read = tiles::ReadTileset(dir);
    ASSERT_EQ(read.size(), 3u);
    const TileRecord* written[] = {&root, &root.children[0], &root.children[1]};
    for (std::size_t k = 0; k < 3; ++k) {
        const TileRecord& t = *written[k];
        SCOPED_TRACE(t.uri);
        EXPECT_EQ(read[k].uri, t.uri);
        EXPECT_EQ(read[k].error, t.error);
        const TileMesh mesh = Patch(t.min, t.max);
        ASSERT_EQ(read[k].positions.size(), mesh.positions.size());
        // Rounded to the tile's lattice, then placed by the frames in
        // double; in any order.
        const double margin = LatticeError(t.lattice) + 1e-6;
        const auto near = [&](const tiles::Vec3& q, const Point3& p) {
            return std::fabs(q[0] - (p.x + offset[0])) <= margin && std::fabs(q[1] - (p.y + offset[1])) <= margin &&
                   std::fabs(q[2] - (p.z + offset[2])) <= margin;
        };
        for (const Point3& p : mesh.positions) {
            std::size_t found = 0;
            for (const tiles::Vec3& q : read[k].positions) found += near(q, p);
            EXPECT_EQ(found, 1u) << p.x << " " << p.y << " " << p.z;
        }
    }
}

TEST(TilesetJson, ReaderRefusesWhatIsNoTileset)
{
    const std::string dir = testutil::ScratchDir();
    fs::create_directories(dir + "/in");
    WriteText(dir + "/outside.json", "{}");
    fs::create_symlink(dir + "/outside.json", dir + "/in/link.json");
    struct Case {
        const char* name;
        const char* file;  // in dir/in
        const char* text;  // written there first, unless null
        TilesetRead read;
    };
    const Case cases[] = {
        {"an object", "t.json", "{\"asset\": {}}", TilesetRead::Ok},
        {"no file", "none.json", nullptr, TilesetRead::Unreadable},
        {"a link out of the folder", "link.json", nullptr, TilesetRead::Unreadable},
        {"cut short", "t.json", "{\"asset\": {", TilesetRead::Unparsable},
        {"a list", "t.json", "[{}]", TilesetRead::NotObject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text) WriteText(dir + "/in/" + c.file, c.text);
        nlohmann::json j;
        std::string why;
        EXPECT_EQ(ReadTilesetJson(RealFolder(dir + "/in"), dir + "/in/" + c.file, j, why), c.read);
        EXPECT_EQ(why.empty(), c.read == TilesetRead::Ok) << why;
    }
}

// A root of two children, each with its content, written by WriteTilesetJson:
// sound as it is; each way of breaking it is found and named.
TEST(TilesetCheck, BrokenTreesAreRefused)
{
    const TileRecord records[] = {Record(0, 0, 0, 8, 4, 1, 0.5, "root.glb"), Record(0, 0, 0, 4, 4, 1, 0.015, "a.glb"),
                                  Record(4, 0, 0, 8, 4, 1, 0.015, "b.glb")};
    const auto tile = [](const TileRecord& r, const double parent[3]) {
        double c[3];
        r.Centre(c);
        const double origin[3] = {0, 0, 0}, half[3] = {(r.max[0] - r.min[0]) / 2, (r.max[1] - r.min[1]) / 2, (r.max[2] - r.min[2]) / 2};
        TilesetTile t;
        t.box = AlignedBox(origin, half);
        t.error = r.error;
        t.transform = Translation(c[0] - parent[0], c[1] - parent[1], c[2] - parent[2]);
        t.uri = r.uri;
        return t;
    };
    const double origin[3] = {0, 0, 0};
    double rootCentre[3];
    records[0].Centre(rootCentre);
    TilesetTile good = tile(records[0], origin);
    good.children = {tile(records[1], rootCentre), tile(records[2], rootCentre)};

    struct Case {
        const char* name;
        std::function<void(TilesetTile&, const std::string& dir)> damage;
        double error;       // the tileset's geometric error
        const char* says;   // in one finding; null for a sound tileset
    };
    const Case cases[] = {
        {"as written", [](TilesetTile&, const std::string&) {}, 10, nullptr},
        {"a child's box reaching outside its parent's", [](TilesetTile& t, const std::string&) { t.children[0].box[3] = 3; }, 10,
         "root.children[0]: its box reaches outside its parent's box"},
        {"a child's error above its parent's", [](TilesetTile& t, const std::string&) { t.children[1].error = 1; }, 10,
         "root.children[1] has geometricError 1, more than its parent's 0.5"},
        {"the tileset's error below the root's", [](TilesetTile&, const std::string&) {}, 0.25,
         "root has geometricError 0.5, more than its parent's 0.25"},
        {"error 0 above children", [](TilesetTile& t, const std::string&) { t.error = 0; }, 10,
         "root has geometricError 0 but children that refine it"},
        {"a transform flattening space", [](TilesetTile& t, const std::string&) { t.children[0].transform[10] = 0; }, 10,
         "root.children[0] has a transform that cannot be inverted"},
        {"content larger than its tile", [](TilesetTile& t, const std::string&) { t.children[0].uri = "root.glb"; }, 10,
         "root.children[0]: content root.glb reaches outside the tile's box"},
        {"content missing", [](TilesetTile&, const std::string& dir) { fs::remove(dir + "/b.glb"); }, 10,
         "root.children[1]: content b.glb cannot be opened"},
        {"content not glTF", [](TilesetTile&, const std::string& dir) { WriteText(dir + "/a.glb", "glTF"); }, 10,
         "root.children[0]: content a.glb is not a valid binary glTF file"},
        {"content outside the folder",
         [](TilesetTile& t, const std::string& dir) {
             fs::copy_file(dir + "/a.glb", dir + "/../a.glb", fs::copy_options::overwrite_existing);
             t.children[0].uri = "../a.glb";
         },
         10,
         "root.children[0]: content ../a.glb lies outside the tileset's folder"},
        {"content by absolute path", [](TilesetTile& t, const std::string&) { t.children[0].uri = "/dev/null"; }, 10,
         "root.children[0]: content /dev/null is not a relative path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        fs::create_directories(dir);
        for (const TileRecord& r : records) WriteContent(dir, r);
        TilesetTile root = good;
        c.damage(root, dir);
        WriteText(dir + "/tileset.json", WriteTilesetJson(root, c.error));
        Findings findings;
        CheckTileset((dir + "/tileset.json").c_str(), findings);
        std::string said;
        for (const Finding& f : findings.Kept()) said += f.what + "\n";
        if (!c.says) {
            EXPECT_TRUE(findings.Sound()) << said;
            continue;
        }
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace
