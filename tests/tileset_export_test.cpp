// octprobe export of a tileset: the full resolution comes back out of
// quantised and compressed tiles, in the model's coordinates, with the
// vertices' colours and confidences; a tileset that is not sound is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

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
    struct Case {
        const char* meshgen;  // options; the variant follows from the raw file's letter
        const char* letter;
        const char* brantle;
        const char* morvane;
        const char* octtiles;
        surface::Point offset;  // where octtiles places the tileset
    } cases[] = {
        {"", "", BRANTLE_PLAIN_PATH, MORVANE_PLAIN_PATH, "", {0, 0, 0}},
        {"--colour", "c", BRANTLE_COLOR_PATH, MORVANE_COLOR_PATH, "", {0, 0, 0}},
        {"--colour", "c", BRANTLE_COLOR_PATH, MORVANE_COLOR_PATH, "--no-compress", {0, 0, 0}},
        {"--confidence", "q", BRANTLE_CONF_PATH, MORVANE_CONF_PATH, "--offset 100,-200,50", {100, -200, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.meshgen) + " " + c.octtiles);
        const std::string dir = testutil::ScratchDir(), letter = c.letter;
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 100000 " + c.meshgen + " mesh." + letter + "raw").status, 0);
        ASSERT_EQ(testutil::Run(dir, std::string(c.brantle) + " mesh." + letter + "raw").status, 0);
        ASSERT_EQ(testutil::Run(dir, std::string(c.morvane) + " mesh." + letter + "roct").status, 0);
        const std::string oct = "mesh." + letter + "oct";
        ASSERT_EQ(testutil::Run(dir, std::string(OCTTILES_PATH) + " --budget 3000 " + c.octtiles + " " + oct + " tiles").status, 0);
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
        // Positions are stored within a 16-bit step of their tile's box,
        // far below a triangle's size; a tile in the wrong place, or the
        // offset left out, would be off by far more.
        const surface::Mesh a = MeshOf(back);
        surface::Mesh b = MeshOf(octree);
        for (auto& p : b.points)
            for (int k = 0; k < 3; ++k) p[k] += c.offset[k];
        surface::Point lo = b.points[0], hi = b.points[0];
        for (const auto& p : b.points)
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        EXPECT_LE(surface::Hausdorff(a, b), 2e-5 * size);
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
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 80000 mesh.raw").status, 0);
    ASSERT_EQ(testutil::Run(dir, std::string(BRANTLE_PLAIN_PATH) + " mesh.raw").status, 0);
    ASSERT_EQ(testutil::Run(dir, std::string(MORVANE_PLAIN_PATH) + " mesh.roct").status, 0);
    ASSERT_EQ(testutil::Run(dir, std::string(OCTTILES_PATH) + " --budget 3000 mesh.oct tiles").status, 0);
    std::string leaf;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/tiles"))
        if (e.path().extension() == ".glb" && e.path().filename() != "0.glb") leaf = e.path().string();
    ASSERT_FALSE(leaf.empty());
    std::filesystem::remove(leaf);
    testutil::WriteFile(dir + "/back.ply", "mine", 4);
    const testutil::RunResult run = probe::Octprobe(dir, "export tiles/tileset.json back.ply");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("Error: exporting tiles/tileset.json to back.ply: it is not sound (", 0), 0u) << run.out;
    EXPECT_EQ(testutil::ReadFile(dir + "/back.ply").size(), 4u);
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(".octprobe-", 0), 0u) << e.path();
    // Options of an octree's export have no meaning for a tileset.
    EXPECT_EQ(probe::Octprobe(dir, "export tiles/tileset.json back.ply --node 3").status, 2);
}
