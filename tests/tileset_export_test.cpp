// octprobe export of a tileset: the full resolution comes back out of
// quantised and compressed tiles, in the model's coordinates, with the
// vertices' colours and confidences; a tileset that is not sound is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "octree_build.h"
#include "probe_fixture.h"
#include "surface_distance.h"
#include "test_util.h"

namespace {

surface::Mesh MeshOf(const probe::Ply& ply)
{
    surface::Mesh m;
    for (const Point3& p : ply.positions) m.points.push_back({p.x, p.y, p.z});
    for (const auto& f : ply.faces)
        m.triangles.push_back({static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(f[1]), static_cast<std::uint32_t>(f[2])});
    return m;
}

double Distance(const surface::Point& a, const surface::Point& b)
{
    const surface::Point d = surface::Sub(a, b);
    return std::sqrt(surface::Dot(d, d));
}

}  // namespace

TEST(TilesetExport, TheLeavesComeBackWhereTheOctreeHasThem)
{
    using octree_build::Records;
    struct Case {
        Records records;
        const char* octtiles;
        surface::Point offset;  // where octtiles places the tileset
    } cases[] = {
        {Records::Plain, "", {0, 0, 0}},
        {Records::Colour, "", {0, 0, 0}},
        {Records::Colour, "--no-compress", {0, 0, 0}},
        {Records::Confidence, "--offset 100,-200,50", {100, -200, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(octree_build::Letter(c.records)) + " " + c.octtiles);
        const std::string dir = testutil::ScratchDir();
        octree_build::Built built;
        std::string why;
        ASSERT_TRUE(octree_build::Build(dir, {.meshgen = "--triangles 100000", .records = c.records}, built, why)) << why;
        const std::string oct = built.octree;
        const testutil::RunResult tiled = testutil::Run(dir, std::string(OCTTILES_PATH) + " --budget 3000 " + c.octtiles + " " + oct + " tiles");
        ASSERT_EQ(tiled.status, 0);
        const std::size_t at = tiled.out.find("lattice of step ");
        ASSERT_NE(at, std::string::npos) << tiled.out;
        const double step = std::strtod(tiled.out.c_str() + at + 16, nullptr);
        const testutil::RunResult run = probe::Octprobe(dir, "export tiles/tileset.json back.ply");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(" 100000 triangles\n"), std::string::npos) << run.out;
        ASSERT_EQ(probe::Octprobe(dir, "export " + oct + " octree.ply").status, 0);

        probe::Ply back, octree;
        ASSERT_TRUE(probe::ReadPly(dir + "/back.ply", back));
        ASSERT_TRUE(probe::ReadPly(dir + "/octree.ply", octree));
        EXPECT_EQ(back.faces.size(), octree.faces.size());
        EXPECT_EQ(back.colour, octree.colour);
        EXPECT_EQ(back.confidence, octree.confidence);
        // Positions are stored on a lattice of a sixteenth of an edge or
        // finer, so within half its step per axis; a tile in the wrong
        // place, or the offset left out, would be off by far more.
        const surface::Mesh a = MeshOf(back);
        surface::Mesh b = MeshOf(octree);
        for (auto& p : b.points)
            for (int k = 0; k < 3; ++k) p[k] += c.offset[k];
        surface::Point lo = b.points[0], hi = b.points[0];
        for (const auto& p : b.points)
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        EXPECT_LE(surface::Hausdorff(a, b), std::sqrt(3.0) / 2 * step + 1e-6 * size);
        // Each vertex carries the attributes of the octree's vertex it stands for.
        const surface::TriangleGrid grid(b);
        surface::TriangleGrid::Search search(grid);
        std::size_t differ = 0;
        for (std::size_t v = 0; v < a.points.size(); ++v) {
            const auto& t = b.triangles[search.Nearest(a.points[v]).triangle];
            std::uint32_t nearest = t[0];
            for (const std::uint32_t w : t)
                if (Distance(a.points[v], b.points[w]) < Distance(a.points[v], b.points[nearest])) nearest = w;
            if (back.colour) differ += back.colours[v] != octree.colours[nearest];
            if (back.confidence) differ += back.confidences[v] != octree.confidences[nearest];
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST(TilesetExport, ATilesetThatIsNotSoundIsRefusedAndNothingIsWritten)
{
    const std::string dir = testutil::ScratchDir();
    octree_build::Built built;
    std::string why;
    ASSERT_TRUE(octree_build::Build(dir, {.meshgen = "--triangles 80000"}, built, why)) << why;
    ASSERT_EQ(testutil::Run(dir, std::string(OCTTILES_PATH) + " --budget 3000 " + built.octree + " tiles").status, 0);
    struct Case {
        const char* what;
        void (*damage)(const std::string& tiles);
        const char* says;
    } cases[] = {
        {"a leaf's content missing",
         [](const std::string& tiles) {
             for (const auto& e : std::filesystem::directory_iterator(tiles))
                 if (e.path().extension() == ".glb" && e.path().filename() != "0.glb") {
                     std::filesystem::remove(e.path());
                     return;
                 }
         },
         "it is not sound ("},
        // Sound in double, as a viewer reads it; beyond what a float holds.
        {"a root transform scaling past the float range",
         [](const std::string& tiles) {
             const std::vector<unsigned char> bytes = testutil::ReadFile(tiles + "/tileset.json");
             nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end());
             j["root"]["transform"] = {1e39, 0, 0, 0, 0, 1e39, 0, 0, 0, 0, 1e39, 0, 0, 0, 0, 1};
             const std::string text = j.dump();
             testutil::WriteFile(tiles + "/tileset.json", text.data(), text.size());
         },
         "a tile puts a position beyond the float range of a PLY file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tiles = "tiles" + std::to_string(n++);
        std::filesystem::copy(dir + "/tiles", dir + "/" + tiles, std::filesystem::copy_options::recursive);
        c.damage(dir + "/" + tiles);
        testutil::WriteFile(dir + "/back.ply", "mine", 4);
        const testutil::RunResult run = probe::Octprobe(dir, "export " + tiles + "/tileset.json back.ply");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.rfind("Error: exporting " + tiles + "/tileset.json to back.ply: " + c.says, 0), 0u) << run.out;
        EXPECT_EQ(testutil::ReadFile(dir + "/back.ply").size(), 4u);
        for (const auto& e : std::filesystem::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string().rfind(".octprobe-", 0), 0u) << e.path();
    }
    // Options of an octree's export have no meaning for a tileset.
    EXPECT_EQ(probe::Octprobe(dir, "export tiles/tileset.json back.ply --node 3").status, 2);
}
