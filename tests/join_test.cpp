// octjoin: shard tilesets under one root, checked by octprobe; octprobe's
// check of external tilesets on broken ones; refused shards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "formats/gltf/glb_file.h"
#include "formats/gltf/glb_reader.h"
#include "octree_build.h"
#include "probe_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// octtiles with `args` in `dir`; false, with why, when it fails.
bool Octtiles(const std::string& dir, const std::string& args, std::string& why)
{
    const auto r = testutil::Run(dir, std::string(OCTTILES_PATH) + " " + args);
    if (r.status != 0) why = "octtiles " + args + " ended with status " + std::to_string(r.status) + ":\n" + r.out + r.err;
    return r.status == 0;
}

// The mesh of `ply` (a path from `dir`) through the pipeline of colour
// records and octtiles --budget 3000, into dir/tiles.
bool TilesetOf(const std::string& dir, const std::string& ply, std::string& why)
{
    octree_build::Built built;
    return octree_build::Build(dir, {.records = octree_build::Records::Colour, .ply = true, .morePly = {ply}}, built, why) &&
           Octtiles(dir, "--budget 3000 mesh.coct tiles", why);
}

// Two tori side by side as two tilesets of three levels, made once: DIR/a
// and DIR/b. False, with why, when they could not be made.
bool ShardTilesets(std::string& dir, std::string& why)
{
    static octree_build::Shared made;
    dir = std::string(TEST_WORK_DIR) + "/shards";
    if (!made.tried) {
        made.tried = true;
        fs::remove_all(dir);
        const char* offsets[] = {"0", "3"};
        const char* names[] = {"a", "b"};
        made.ok = true;
        for (int k = 0; k < 2 && made.ok; ++k) {
            const std::string name = names[k];
            made.ok = octree_build::Build(dir,
                                          {.meshgen = std::string("--triangles 100000 --offset ") + offsets[k],
                                           .records = octree_build::Records::Colour, .name = name},
                                          made.built, made.why) &&
                      Octtiles(dir, "--budget 3000 " + name + ".coct " + name, made.why);
        }
    }
    why = made.why;
    return made.ok;
}

testutil::RunResult Join(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(OCTJOIN_PATH) + " " + args);
}

// Edges of the root content that only one of its triangles uses.
std::size_t RootBorderEdges(const std::string& glbPath)
{
    GlbMesh glb;
    std::string why;
    EXPECT_TRUE(ReadGlbMesh(testutil::ReadFile(glbPath), glb, why)) << why;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    const auto& t = glb.mesh.indices;
    for (std::size_t k = 0; k < t.size(); k += 3)
        for (int e = 0; e < 3; ++e) ++uses[std::minmax(t[k + e], t[k + (e + 1) % 3])];
    return static_cast<std::size_t>(std::count_if(uses.begin(), uses.end(), [](const auto& u) { return u.second == 1; }));
}

// A scratch directory `dir` holding copies of the two shard tilesets as
// shards/a and shards/b: a joined tileset reaches its shards only inside its
// folder. False, with why, when the tilesets could not be made.
bool DirWithShards(std::string& dir, std::string& why)
{
    std::string shards;
    if (!ShardTilesets(shards, why)) return false;
    dir = testutil::ScratchDir();
    fs::create_directories(dir + "/shards");
    for (const char* name : {"a", "b"}) fs::copy(shards + "/" + name, dir + "/shards/" + name, fs::copy_options::recursive);
    return true;
}

nlohmann::json ReadJson(const std::string& path)
{
    const auto bytes = testutil::ReadFile(path);
    return nlohmann::json::parse(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Join, ShardsHangUnderARootStandInAsExternalTilesets)
{
    std::string dir, why;
    ASSERT_TRUE(DirWithShards(dir, why)) << why;
    const std::string shards = dir + "/shards";
    fs::create_directory(dir + "/empty");
    testutil::WriteFile(dir + "/empty/EMPTY", "", 0);
    // What a killed join left goes with the next join.
    testutil::WriteFile(dir + "/root.glb.partial-2147483646", "half", 4);
    const auto run = Join(dir, "--budget 2000 . shards/a empty shards/b");
    EXPECT_FALSE(fs::exists(dir + "/root.glb.partial-2147483646"));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("2 shard tilesets (1 empty shards left out)"), std::string::npos) << run.out;
    EXPECT_EQ(probe::Octprobe(dir, "check tileset.json").out, "tileset.json: sound\n");

    const nlohmann::json root = ReadJson(dir + "/tileset.json")["root"];
    ASSERT_EQ(root["children"].size(), 2u);
    double largest = 0;
    for (const char* name : {"a", "b"}) {
        const double shardError = ReadJson(shards + "/" + name + "/tileset.json")["root"]["geometricError"];
        EXPECT_GT(shardError, 0);
        largest = std::max(largest, shardError);
    }
    // The stand-in of the stand-ins deviates further: strictly more error.
    EXPECT_GT(root["geometricError"].get<double>(), largest);
    EXPECT_EQ(root["children"][0]["content"]["uri"], fs::relative(shards + "/a/tileset.json", dir).generic_string());

    GlbMesh glb;
    ASSERT_TRUE(ReadGlbMesh(testutil::ReadFile(dir + "/root.glb"), glb, why)) << why;
    EXPECT_GT(glb.mesh.Triangles(), 1000u);
    EXPECT_LE(glb.mesh.Triangles(), 2000u);
    EXPECT_TRUE(glb.colour);

    // The same shards give the same bytes.
    const auto before = testutil::ReadFile(dir + "/root.glb");
    ASSERT_EQ(Join(dir, "--budget 2000 . shards/a empty shards/b").status, 0);
    EXPECT_TRUE(testutil::ReadFile(dir + "/root.glb") == before);

    // An offset (the shift the split subtracted) moves the root's
    // translation alone: the shards' children undo the centre, not it.
    nlohmann::json expected = ReadJson(dir + "/tileset.json");
    const double offset[3] = {500000.5, 5000000, -3};
    for (int k = 0; k < 3; ++k) {
        nlohmann::json& at = expected["root"]["transform"][12 + k];
        at = at.get<double>() + offset[k];
    }
    const auto moved = Join(dir, "--budget 2000 --offset 500000.5,5000000,-3 . shards/a empty shards/b");
    ASSERT_EQ(moved.status, 0) << moved.out;
    EXPECT_NE(moved.out.find("placed at offset 500000.5 5000000 -3"), std::string::npos) << moved.out;
    EXPECT_EQ(ReadJson(dir + "/tileset.json"), expected);
    EXPECT_TRUE(testutil::ReadFile(dir + "/root.glb") == before);
    EXPECT_EQ(probe::Octprobe(dir, "check tileset.json").out, "tileset.json: sound\n");
}

// Shards placed on the globe (each in the frame at its own centre) join in
// the first one's frame: the joined tileset keeps their system, and every
// shard's box lies inside the root's once the transforms are applied, which
// octprobe checks.
TEST(Join, PlacedShardsJoinInTheFirstShardsFrame)
{
    std::string shards, why;
    ASSERT_TRUE(ShardTilesets(shards, why)) << why;
    const std::string dir = testutil::ScratchDir();
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(Octtiles(dir, "--budget 3000 --up y --offset 500000,5000000,300 --crs EPSG:32632 " + shards + "/" + name +
                                      ".coct " + name,
                             why))
            << why;
    const auto run = Join(dir, "--budget 2000 . a b");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(probe::Octprobe(dir, "check tileset.json").out, "tileset.json: sound\n");
    const nlohmann::json joined = ReadJson(dir + "/tileset.json"), first = ReadJson(dir + "/a/tileset.json");
    EXPECT_EQ(joined["asset"]["extras"]["up"], "y");
    EXPECT_EQ(joined["asset"]["extras"]["crs"]["source"], "EPSG:32632");
    // The root's turn is the first shard's; its origin lies near the site,
    // not at the earth's centre.
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(joined["root"]["transform"][k].get<double>(), first["root"]["transform"][k].get<double>(), 1e-12);
    for (int k = 12; k < 15; ++k)
        EXPECT_NEAR(joined["root"]["transform"][k].get<double>(), first["root"]["transform"][k].get<double>(), 10.0);
}

TEST(Join, CheckFollowsExternalTilesetsAndFlagsBrokenOnes)
{
    std::string dir, why;
    ASSERT_TRUE(DirWithShards(dir, why)) << why;
    ASSERT_EQ(Join(dir, "--budget 2000 . shards/a shards/b").status, 0);
    const nlohmann::json good = ReadJson(dir + "/tileset.json");
    struct Case {
        const char* name;
        void (*damage)(nlohmann::json&);
        const char* says;
    } cases[] = {
        {"external root error above the tile's",
         [](nlohmann::json& j) { j["root"]["children"][0]["geometricError"] = 1e-9; },
         "tileset.json has geometricError"},
        {"external root outside the tile's box",
         [](nlohmann::json& j) { j["root"]["children"][1]["boundingVolume"]["box"][3] = 1e-3; },
         "its root's box reaches outside the referencing tile's box"},
        {"missing external tileset", [](nlohmann::json& j) { j["root"]["children"][0]["content"]["uri"] = "nowhere/tileset.json"; },
         "external tileset nowhere/tileset.json cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = good;
        c.damage(j);
        const std::string text = j.dump();
        testutil::WriteFile(dir + "/bad.json", text.data(), text.size());
        const auto run = probe::Octprobe(dir, "check bad.json");
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
}

TEST(Join, UnusableShardsAreNamedAndNothingIsWritten)
{
    std::string dir, outside, why;
    ASSERT_TRUE(DirWithShards(dir, why)) << why;
    ASSERT_TRUE(ShardTilesets(outside, why)) << why;
    fs::create_directory(dir + "/plain");
    fs::copy(dir + "/shards/a", dir + "/cut", fs::copy_options::recursive);
    const std::string root = ReadJson(dir + "/shards/a/tileset.json")["root"]["content"]["uri"];
    testutil::WriteFile(dir + "/cut/" + root, "glTF", 4);
    // A shard whose child tile's box does not hold its content: sound to
    // read, unsound to check.
    fs::copy(dir + "/shards/a", dir + "/unsound", fs::copy_options::recursive);
    nlohmann::json j = ReadJson(dir + "/unsound/tileset.json");
    j["root"]["children"][0]["boundingVolume"]["box"][3] = 1e-3;
    const std::string text = j.dump();
    testutil::WriteFile(dir + "/unsound/tileset.json", text.data(), text.size());
    // A shard whose root content holds confidences that are not numbers.
    fs::copy(dir + "/shards/a", dir + "/nan", fs::copy_options::recursive);
    GlbMesh content;
    ASSERT_TRUE(ReadGlbMesh(testutil::ReadFile(dir + "/nan/" + root), content, why)) << why;
    content.mesh.confidences.assign(content.mesh.Vertices(), NAN);
    content.mesh.confidences.back() = INFINITY;
    const double around[3] = {0, 0, 0};
    const std::vector<std::uint8_t> nan =
        MakeGlb(content.mesh, around, content.lattice, {.colour = true, .confidence = true, .compress = true});
    testutil::WriteFile(dir + "/nan/" + root, nan.data(), nan.size());
    // A shard sound in double whose root transform carries it past the floats.
    fs::copy(dir + "/shards/a", dir + "/huge", fs::copy_options::recursive);
    j = ReadJson(dir + "/huge/tileset.json");
    j["root"]["transform"] = {1e39, 0, 0, 0, 0, 1e39, 0, 0, 0, 0, 1e39, 0, 0, 0, 0, 1};
    const std::string huge = j.dump();
    testutil::WriteFile(dir + "/huge/tileset.json", huge.data(), huge.size());
    // Shards made with another up axis, or placed on the globe where the
    // first is not: one tileset cannot show both right.
    for (const auto& [name, key, value] :
         {std::tuple<const char*, const char*, nlohmann::json>{"yup", "up", "y"}, {"sideways", "up", "w"},
          {"placed", "crs", {{"source", "EPSG:32632"}}}}) {
        fs::copy(dir + "/shards/a", dir + "/" + name, fs::copy_options::recursive);
        j = ReadJson(dir + "/" + name + "/tileset.json");
        j["asset"]["extras"][key] = value;
        const std::string told = j.dump();
        testutil::WriteFile(dir + "/" + name + "/tileset.json", told.data(), told.size());
    }
    fs::create_directory(dir + "/theirs");
    testutil::WriteFile(dir + "/theirs/tileset.json", "{}", 2);
    fs::create_directories(dir + "/theirs/shards");
    fs::copy(dir + "/shards/a", dir + "/theirs/shards/a", fs::copy_options::recursive);
    fs::create_symlink("loop", dir + "/loop");
    const std::string longPath = std::string(5000, 'x');
    struct Case {
        std::string args, says, out;
    } cases[] = {
        {". loop", "loop/tileset.json: cannot be opened", "."},
        {". " + longPath, longPath + "/tileset.json: cannot be opened", "."},
        {". shards/a missing", "missing/tileset.json: cannot be opened", "."},
        {". shards/a cut", "cut/tileset.json: unsound: root: content " + root + " is not a valid binary glTF file (no glTF header)", "."},
        {". plain", "plain/tileset.json: cannot be opened", "."},
        {". unsound", "unsound/tileset.json: unsound: root.children[0]: content", "."},
        {". shards/a huge", "huge/tileset.json: the root transform carries the root content beyond the float range", "."},
        {". shards/a nan", "nan/tileset.json: unsound: root: content " + root + " is not a valid binary glTF file (mesh 0 primitive 0: a _CONFIDENCE value is not finite)", "."},
        {". shards/a yup", "yup: its model's up axis is y, the first shard's z", "."},
        {". shards/a sideways", "sideways/tileset.json: asset.extras.up names no axis", "."},
        {". shards/a placed", "placed: it is placed on the globe from EPSG:32632, the first shard from nowhere", "."},
        {". " + outside + "/a", outside + "/a: lies outside ., so the joined tileset could not reach it", "."},
        {"nowhere shards/a", "nowhere: not an existing directory", "nowhere"},
        {"theirs theirs/shards/a", "theirs holds a tileset.json or root.glb that octjoin did not write", "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto run = Join(dir, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("Error: " + c.says), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(dir + "/" + c.out + "/root.glb"));
        if (c.out != "theirs") {
            EXPECT_FALSE(fs::exists(dir + "/" + c.out + "/tileset.json"));
        }
    }
    EXPECT_FALSE(fs::exists(dir + "/nowhere"));
    EXPECT_EQ(testutil::ReadFile(dir + "/theirs/tileset.json").size(), 2u);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
    // Told to, it replaces what another program left there.
    EXPECT_EQ(Join(dir, "--force theirs theirs/shards/a").status, 0);
    EXPECT_TRUE(fs::exists(dir + "/theirs/root.glb"));
}

TEST(Join, SeamsBetweenShardsCloseInTheRootStandIn)
{
    // One torus built whole and built in four shards: the joined root's open
    // edges are the surface's own, as in the whole build, not the seams.
    const std::string dir = testutil::ScratchDir();
    std::string why;
    std::string make = "(";
    make += std::string(MESHGEN_PATH) + " --triangles 60000 --colour mesh.ply && " + PLYSPLIT_PATH +
            " --shards 4 --colour split mesh.ply)";
    ASSERT_EQ(testutil::Run(dir, make).status, 0);
    std::string shardDirs;
    for (const std::string shard : {"shard_000", "shard_001", "shard_002", "shard_003"}) {
        ASSERT_TRUE(TilesetOf(dir + "/" + shard, "../split/" + shard + ".ply", why)) << why;
        shardDirs += " " + shard + "/tiles";
    }
    ASSERT_EQ(Join(dir, "--budget 2000 ." + shardDirs).status, 0);
    ASSERT_TRUE(TilesetOf(dir + "/whole", "../mesh.ply", why)) << why;
    ASSERT_EQ(Join(dir + "/whole", "--budget 2000 . tiles").status, 0);
    const std::size_t sharded = RootBorderEdges(dir + "/root.glb"), single = RootBorderEdges(dir + "/whole/root.glb");
    EXPECT_LE(sharded, single + single / 4 + 8) << "whole: " << single;
}

TEST(Join, DamagedRootContentsNeverBreakTheReader)
{
    // Every cut and every flipped byte of a real tile: read or refused,
    // never out of bounds (the sanitizer build watches).
    std::string shards, why;
    ASSERT_TRUE(ShardTilesets(shards, why)) << why;
    const std::string uri = ReadJson(shards + "/a/tileset.json")["root"]["content"]["uri"];
    const std::vector<unsigned char> good = testutil::ReadFile(shards + "/a/" + uri);
    GlbMesh glb;
    ASSERT_TRUE(ReadGlbMesh(good, glb, why)) << why;
    for (std::size_t n = 0; n < good.size(); n += 1 + n / 64) {
        const std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(ReadGlbMesh(cut, glb, why)) << n;
    }
    for (std::size_t k = 0; k < good.size(); k += 1 + k / 256) {
        std::vector<unsigned char> bad = good;
        bad[k] ^= 0xA5;
        if (ReadGlbMesh(bad, glb, why)) {
            for (const std::uint32_t i : glb.mesh.indices) ASSERT_LT(i, glb.mesh.Vertices()) << k;
        }
    }
}
