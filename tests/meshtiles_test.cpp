// meshtiles: generated meshes of every variant and dialect go through the
// whole chain to a sound tileset holding every input triangle; refused
// inputs end with a message naming the stage and leave nothing behind; a
// terrain in map coordinates keeps its precision, alone and in shards.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"
#include "grid_ply.h"
#include "proj_command.h"
#include "tileset_reader.h"

namespace {

namespace fs = std::filesystem;

// Every name in the folder, hidden ones too, but the test's own captures.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != ".stdout" && name != ".stderr") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::string& path)
{
    const auto bytes = testutil::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

testutil::RunResult MeshGen(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(MESHGEN_PATH) + " " + args);
}

testutil::RunResult MeshTiles(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(MESHTILES_PATH) + " " + args);
}

// The input triangles of octtiles' summary, as meshtiles prints it for
// OUTDIR ("OUTDIR: 9 tiles, 200000 input triangles"); -1 when missing.
long long SummaryTriangles(const std::string& out, const std::string& outdir)
{
    const std::size_t at = out.find("\n" + outdir + ": ");
    if (at == std::string::npos) return -1;
    const std::size_t end = out.find('\n', at + 1);
    std::smatch m;
    const std::string line = out.substr(at + 1, end - at - 1);
    if (!std::regex_search(line, m, std::regex(": [0-9]+ tiles, ([0-9]+) input triangles$"))) return -1;
    return std::stoll(m[1]);
}

// A 4 x 4 grid of quads (18 triangles) and faces the chain drops: a
// triangle on one vertex twice, one on two vertices at one position, the
// first quad again and its second triangle turned, and (with `nonFinite`) a
// triangle on a NaN vertex. 24 triangles in 14 faces, or 23 in 13.
std::string DroppingMesh(bool nonFinite)
{
    std::string vertices, faces;
    int nv = 0, nf = 0;
    auto vertex = [&](const std::string& v) { vertices += v + "\n", ++nv; };
    auto face = [&](const std::string& f) { faces += f + "\n", ++nf; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) vertex(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x * y / 10.0));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const int a = 4 * y + x;
            face("4 " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 5) + " " + std::to_string(a + 4));
        }
    vertex("1 1 0.1");  // 16: where vertex 5 is
    for (const char* f : {"3 0 0 1", "3 5 16 6", "4 0 1 5 4", "3 5 4 0"}) face(f);
    if (nonFinite) {
        vertex("nan 0 0");  // 17
        face("3 17 2 3");
    }
    return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(nv) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(nf) +
           "\nproperty list uchar int vertex_indices\nend_header\n" + vertices + faces;
}

// A terrain 2 km wide in map coordinates (eastings near 500,000, northings
// near 5,000,000, heights near 300): 161 x 150 vertices, enough triangles
// for octtiles to make tiles below the root, as a binary PLY of the columns
// from..to-1, moved `east` further east. Returns the vertices as the file
// holds them: with `asFloat`, each rounded to float (exact there only to
// steps of 1/32 and 1/2), else as doubles.
constexpr int TerrainColumns = 161;

std::vector<tiles::Vec3> WriteTerrain(const std::string& path, int from, int to, bool asFloat, double east = 0)
{
    const int nx = to - from, ny = 150;
    std::vector<tiles::Vec3> v;
    for (int j = 0; j < ny; ++j)
        for (int i = from; i < to; ++i) {
            tiles::Vec3 p = {500000.123 + east + 2000.0 * i / (TerrainColumns - 1), 5000000.377 + 1900.0 * j / (ny - 1),
                             300.0 + 20 * std::sin(i * 0.05) * std::cos(j * 0.04) + 0.3 * std::sin(i * 1.3 + j)};
            if (asFloat)
                for (double& c : p) c = static_cast<float>(c);
            v.push_back(p);
        }
    const std::string ply = grid::GridPly(v, nx, ny, asFloat);
    testutil::WriteFile(path, ply.data(), ply.size());
    return v;
}

// Whether the full-resolution tiles of the tileset in `dir` (transforms
// added up, external tilesets followed) hold every vertex of `terrain`,
// moved by `offset`, at its map position, and nothing else: per axis within
// half the tile's lattice step and a float step of the shifted coordinates
// (which stay within 2048 of the shift). Says what is off where it is not.
::testing::AssertionResult AtMapPositions(const std::string& dir, const std::vector<tiles::Vec3>& terrain,
                                          const double offset[3])
{
    const double floatStep = std::nextafter(2048.0f, 4096.0f) - 2048.0f;
    // The vertices by cells of 5 in x and y, well below their spacing.
    const auto cell = [](double x, double y) { return std::pair{std::lround(std::floor(x / 5)), std::lround(std::floor(y / 5))}; };
    std::map<std::pair<long, long>, std::vector<std::size_t>> cells;
    for (std::size_t k = 0; k < terrain.size(); ++k) cells[cell(terrain[k][0], terrain[k][1])].push_back(k);
    std::vector<bool> seen(terrain.size(), false);
    long long off = 0;
    double worst = 0, lattice = 0;
    std::size_t leaves = 0;
    for (const tiles::Tile& t : tiles::ReadTileset(dir)) {
        if (!t.leaf) continue;
        ++leaves;
        lattice = std::max(lattice, t.lattice);
        const double within = t.lattice / 2 + floatStep;
        for (const tiles::Vec3& p : t.positions) {
            const tiles::Vec3 q = {p[0] - offset[0], p[1] - offset[1], p[2] - offset[2]};
            double nearest = INFINITY;
            std::size_t found = 0;
            const auto [cx, cy] = cell(q[0], q[1]);
            for (long dx = -1; dx <= 1; ++dx)
                for (long dy = -1; dy <= 1; ++dy) {
                    const auto it = cells.find({cx + dx, cy + dy});
                    if (it == cells.end()) continue;
                    for (const std::size_t k : it->second) {
                        double d = 0;
                        for (int a = 0; a < 3; ++a) d = std::max(d, std::fabs(q[a] - terrain[k][a]));
                        if (d < nearest) nearest = d, found = k;
                    }
                }
            if (nearest <= within)
                seen[found] = true;
            else
                ++off, worst = std::max(worst, nearest);
        }
    }
    const long long missing = std::count(seen.begin(), seen.end(), false);
    // Float's steps at these northings are 0.5: a tolerance of that order
    // would let an unshifted conversion through.
    if (!(lattice > 0 && lattice / 2 + floatStep < 0.01))
        return ::testing::AssertionFailure() << "lattice step " << lattice << ": too coarse to tell";
    if (leaves < 2) return ::testing::AssertionFailure() << "only " << leaves << " tile at full resolution";
    if (off > 0 || missing > 0)
        return ::testing::AssertionFailure() << off << " positions off their vertex (by up to " << worst << "), " << missing
                                             << " of " << terrain.size() << " vertices not found";
    return ::testing::AssertionSuccess();
}

// Whether every vertex of `terrain` (UTM zone 32N) lies in the placed
// tileset in `out`: its full resolution carried by the tileset's
// transforms to earth-centred coordinates, turned back into UTM by PROJ's
// own cs2cs, within 1 cm and the tiles' stated rounding.
::testing::AssertionResult OnTheGlobe(const std::string& out, const std::vector<tiles::Vec3>& terrain)
{
    TileMatrix root;
    nlohmann::json asset;
    const std::vector<tiles::Tile> tileset = tiles::ReadTilesetInRootFrame(out, root, asset);
    if (!asset.contains("extras") || !asset["extras"].contains("crs")) return ::testing::AssertionFailure() << "not placed";
    double rounding = 0;
    const std::vector<tiles::Vec3> earth = tiles::FullResolution(tileset, root, rounding);
    const std::vector<tiles::Vec3> utm = proj::Cs2cs(out, "EPSG:4978", "EPSG:32632", earth);
    const double margin = 0.01 + rounding;
    std::map<std::pair<long, long>, std::vector<std::size_t>> cells;  // 10 m cells
    for (std::size_t k = 0; k < terrain.size(); ++k) cells[{std::lround(terrain[k][0] / 10), std::lround(terrain[k][1] / 10)}].push_back(k);
    std::vector<bool> found(terrain.size(), false);
    std::size_t off = 0;
    for (const tiles::Vec3& q : utm) {
        bool near = false;
        for (long dx = -1; dx <= 1; ++dx)
            for (long dy = -1; dy <= 1; ++dy)
                for (const std::size_t k : cells[{std::lround(q[0] / 10) + dx, std::lround(q[1] / 10) + dy}])
                    if (std::hypot(q[0] - terrain[k][0], q[1] - terrain[k][1], q[2] - terrain[k][2]) <= margin) near = found[k] = true;
        off += !near;
    }
    const auto missing = std::count(found.begin(), found.end(), false);
    if (off > 0 || missing > 0 || !(rounding > 0 && rounding < 0.005))
        return ::testing::AssertionFailure() << off << " positions off their vertex, " << missing << " of " << terrain.size()
                                             << " vertices not found (rounding " << rounding << ")";
    return ::testing::AssertionSuccess();
}

TEST(MeshTiles, MapCoordinatesKeepTheirPrecision)
{
    // terrain.ply: doubles. west.ply and east.ply: its halves, doubles and
    // floats (each float exact as it is: Quorlan would read it as it is,
    // yet it must take the same shift). flat.ply: terrain.ply as a
    // conversion without a shift leaves it in float, as meshtiles did
    // before it shifted: the check must find it off.
    const std::string dir = testutil::ScratchDir();
    const std::vector<tiles::Vec3> terrain = WriteTerrain(dir + "/terrain.ply", 0, TerrainColumns, false);
    std::vector<tiles::Vec3> halves = WriteTerrain(dir + "/west.ply", 0, 80, false);
    const std::vector<tiles::Vec3> east = WriteTerrain(dir + "/east.ply", 80, TerrainColumns, true);
    halves.insert(halves.end(), east.begin(), east.end());
    ASSERT_EQ(testutil::Run(dir, std::string(PLYCONVERT_PATH) + " terrain.ply flat.ply").status, 0);
    struct Case {
        const char* inputs;
        const char* options;
        const std::vector<tiles::Vec3>* vertices;
        double offset[3];     // the user's --offset, on top of the shift
        const char* because;  // in the shift line
        bool kept;            // every vertex at its map position
    } cases[] = {
        {"terrain.ply", "", &terrain, {0, 0, 0}, "terrain.ply holds doubles", true},
        {"terrain.ply", "--offset 0.5,-0.25,10", &terrain, {0.5, -0.25, 10}, "terrain.ply holds doubles", true},
        {"west.ply east.ply", "", &halves, {0, 0, 0}, "west.ply holds doubles", true},
        {"flat.ply", "", &terrain, {0, 0, 0}, "flat.ply lies up to ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inputs) + " " + c.options);
        const std::string out = "out" + std::to_string(&c - cases);
        const auto r = MeshTiles(dir, std::string("--budget 5000 --precision 0.01 ") + c.options + " " + c.inputs + " " + out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nmeshtiles: shift [0-9,]+ subtracted before float \\((.*)\\), "
                                                           "added back by octtiles --offset [-0-9.,]+\n")))
            << r.out;
        EXPECT_EQ(std::string(m[1]).rfind(c.because, 0), 0u) << m[1];
        // Every input is converted with the one shift, those Quorlan reads as they are too.
        for (const char* input : {"terrain.ply", "west.ply", "east.ply", "flat.ply"})
            EXPECT_EQ(r.out.find(std::string("  plyconvert   ") + input) != std::string::npos,
                      std::string(c.inputs).find(input) != std::string::npos)
                << input << "\n" << r.out;
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        EXPECT_EQ(testutil::Run(dir, std::string(OCTPROBE_PATH) + " check " + out + "/tileset.json").status, 0);
        EXPECT_EQ(static_cast<bool>(AtMapPositions(dir + "/" + out, *c.vertices, c.offset)), c.kept)
            << AtMapPositions(dir + "/" + out, *c.vertices, c.offset).message();
    }
    // Placed on the globe: the shift goes back in before PROJ takes each vertex.
    const auto placed = MeshTiles(dir, "--budget 5000 --precision 0.001 --crs EPSG:32632 terrain.ply placed");
    ASSERT_EQ(placed.status, 0) << placed.out;
    EXPECT_NE(placed.out.find("added back by octtiles --offset "), std::string::npos) << placed.out;
    EXPECT_TRUE(OnTheGlobe(dir + "/placed", terrain));

    // One shift cannot keep inputs 60 km apart to a millimetre: said so.
    WriteTerrain(dir + "/far.ply", 0, 40, false, 60000);
    const auto apart = MeshTiles(dir, "terrain.ply far.ply apart");
    ASSERT_EQ(apart.status, 0) << apart.out;
    EXPECT_NE(apart.out.find("\nmeshtiles: Warning: far.ply lies up to 59488 from the shift, where a float's step is 0.00390625\n"),
              std::string::npos)
        << apart.out;

    // A mesh near the origin is left as it is.
    ASSERT_EQ(MeshGen(dir, "--triangles 2000 near.ply").status, 0);
    const auto r = MeshTiles(dir, "near.ply nearby");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("shift"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("plyconvert"), std::string::npos) << r.out;
}

TEST(MeshTiles, EveryVariantAndDialectBecomesASoundTileset)
{
    struct Case {
        const char* meshgen;   // options of the input
        const char* options;   // meshtiles' options
        const char* variant;   // what the first line must report
        const char* attribute; // a glTF attribute the tiles must carry ("" for none)
        bool converted;        // plyconvert must run (and only then)
    } cases[] = {
        {"", "", "plain records", "", false},
        {"--colour", "--colour", "colour records", "COLOR_0", false},
        {"--confidence --format ascii", "--confidence", "confidence records", "_CONFIDENCE", false},
        {"--colour --confidence", "--auto", "colour records (--auto", "COLOR_0", false},
        {"--confidence --confidence-name quality --format be", "--auto", "confidence records (--auto", "_CONFIDENCE", true},
        {"--sized-types --double --index-name vertex_index --list-types uchar:uint --free-text --format be", "", "plain records",
         "", true},
        {"--colour --colour-names float --faces quad", "--colour --budget 4096 --precision .001 --threads 1 --no-compress", "colour records",
         "COLOR_0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.meshgen) + " / " + c.options);
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        fs::create_directories(dir);
        ASSERT_EQ(MeshGen(dir, std::string("--triangles 100000 ") + c.meshgen + " in.ply").status, 0);
        const auto r = MeshTiles(dir, std::string(c.options) + " in.ply out");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("meshtiles: 1 input -> out, ") + c.variant), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("  plyconvert ") != std::string::npos, c.converted) << r.out;
        for (const char* stage : {"  Quorlan ", "  Brantle", "  Morvane", "  check        mesh.", "  octtiles "})
            EXPECT_NE(r.out.find(stage), std::string::npos) << stage << "\n" << r.out;
        // Not a terminal: plain lines, nothing rewritten in place.
        EXPECT_EQ(r.out.find('\r'), std::string::npos);
        EXPECT_EQ(SummaryTriangles(r.out, "out"), 100000) << r.out;
        EXPECT_EQ(r.out.find(" triangles dropped"), std::string::npos) << "nothing was dropped\n" << r.out;
        EXPECT_NE(r.out.find("To look at it: "), std::string::npos);
        // --precision reaches octtiles: the largest power of two at most 0.001.
        if (std::string(c.options).find("--precision .001") != std::string::npos) {
            EXPECT_NE(r.out.find("positions on a lattice of step 0.000976562 "), std::string::npos) << r.out;
        }
        EXPECT_TRUE(testutil::EndsWith(r.out, " out\n")) << r.out;

        // Only the tileset is left, beside the input; no mesh.raw here.
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.ply", "out"}));
        const auto check = testutil::Run(dir, std::string(OCTPROBE_PATH) + " check out/tileset.json");
        EXPECT_EQ(check.status, 0) << check.out;
        if (*c.attribute) {
            EXPECT_NE(Text(dir + "/out/0.glb").find(c.attribute), std::string::npos);
        }
        // Compressed unless asked otherwise, as octtiles writes them.
        const bool plain = std::string(c.options).find("--no-compress") != std::string::npos;
        EXPECT_EQ(Text(dir + "/out/0.glb").find("EXT_meshopt_compression") == std::string::npos, plain);
    }
}

TEST(MeshTiles, OnATerminalEachStageLineIsRewrittenInPlace)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(MeshGen(dir, "--triangles 100000 in.ply").status, 0);
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.c_str()) == 0) ::execl(MESHTILES_PATH, "meshtiles", "in.ply", "out", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    // Each stage's line is drawn while it runs, then erased and drawn once more as it ended.
    for (const char* stage : {"Quorlan", "Brantle", "Morvane", "octtiles"})
        EXPECT_NE(seen.find(std::string("\r\033[K  ") + stage), std::string::npos) << stage;
    EXPECT_NE(seen.find(" tiles, 100000 input triangles"), std::string::npos) << seen;
    EXPECT_TRUE(fs::is_regular_file(dir + "/out/tileset.json"));
}

TEST(MeshTiles, SeveralInputsMakeOneTileset)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(MeshGen(dir, "--triangles 30000 a.ply").status, 0);
    ASSERT_EQ(MeshGen(dir, "--triangles 20000 --offset 3 --format ascii --sized-types b.ply").status, 0);
    // A classic PLY under another name: Quorlan would read it as a list of names.
    ASSERT_EQ(MeshGen(dir, "--triangles 10000 --offset -3 c.ply").status, 0);
    fs::rename(dir + "/c.ply", dir + "/c.scan");
    fs::create_directories(dir + "/sub");
    const auto r = MeshTiles(dir + "/sub", "../a.ply ../b.ply ../c.scan ../tiles/");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  plyconvert   b.ply"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  plyconvert   c.scan"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Quorlan      3 meshes"), std::string::npos) << r.out;
    EXPECT_EQ(SummaryTriangles(r.out, "../tiles"), 60000) << r.out;
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a.ply", "b.ply", "c.scan", "sub", "tiles"}));
    EXPECT_TRUE(Entries(dir + "/sub").empty());
}

// A terrain written y-up (its heights in y, as many scanners write them):
// with --up y the tileset's frame has it lying flat, its heights along z,
// in any client; without, it stands on its edge.
TEST(MeshTiles, AYUpScanStandsUpright)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(MeshGen(dir, "--triangles 20000 --shape terrain z.ply").status, 0);
    std::string ply = Text(dir + "/z.ply");
    const std::string names = "property float x\nproperty float y\nproperty float z\n";
    ASSERT_NE(ply.find(names), std::string::npos);
    ply.replace(ply.find(names), names.size(), "property float x\nproperty float z\nproperty float y\n");
    testutil::WriteFile(dir + "/y.ply", ply.data(), ply.size());
    for (const char* up : {"y", "z"}) {
        SCOPED_TRACE(up);
        const auto r = MeshTiles(dir, std::string("--up ") + up + " y.ply out" + up);
        ASSERT_EQ(r.status, 0) << r.out;
        TileMatrix root;
        nlohmann::json asset;
        const std::vector<tiles::Tile> tileset = tiles::ReadTilesetInRootFrame(dir + "/out" + up, root, asset);
        double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (const tiles::Tile& t : tileset)
            for (const tiles::Vec3& p : t.positions) {
                const TileVector w = ApplyMatrix(root, p, 1);
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], w[k]), hi[k] = std::max(hi[k], w[k]);
            }
        const bool flat = hi[2] - lo[2] < 0.2 * std::min(hi[0] - lo[0], hi[1] - lo[1]);
        EXPECT_EQ(flat, std::string(up) == "y") << hi[0] - lo[0] << " " << hi[1] - lo[1] << " " << hi[2] - lo[2];
    }
}

TEST(MeshTiles, TheSummaryTellsWhatWasDroppedOfTheInputs)
{
    // Counted in triangles, the quads' two each: Quorlan drops the NaN one,
    // Morvane the degenerate and repeated ones. The line stands right below
    // the triangles tiled, which it adds up to.
    const std::string dir = testutil::ScratchDir();
    const std::string mesh = DroppingMesh(true);
    testutil::WriteFile(dir + "/in.ply", mesh.data(), mesh.size());
    const auto r = MeshTiles(dir, "in.ply out");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nout: 1 tiles, 18 input triangles\n"
                         "  6 of the inputs' 24 triangles dropped: 3 repeated, 2 degenerate, 1 with a coordinate that is not finite\n"),
              std::string::npos)
        << r.out;
}

TEST(MeshTiles, RefusalsNameTheStageAndLeaveNothingBehind)
{
    struct Case {
        const char* name;
        const char* args;
        int status;
        const char* message;  // a piece of standard output (or of standard error for usage)
    } cases[] = {
        {"broken header", "broken.ply out", 1, "meshtiles: plyconvert refused: plyconvert ended with status 1\n  Error: "},
        {"cut short", "cut.ply out", 1,
         "meshtiles: Quorlan refused: Quorlan could not read a mesh it was given (status 3): its triangles would be "
         "missing\n  Error Ply file "},
        {"no triangles", "empty.ply out", 1, "meshtiles: Quorlan refused: the inputs hold no triangles"},
        {"output exists", "good.ply existing", 1, "meshtiles: existing exists already; meshtiles never replaces anything"},
        {"no such input", "missing.ply out", 1, "meshtiles: cannot read missing.ply: No such file or directory"},
        {"colour asked of a mesh without", "--colour good.ply out", 1, "meshtiles: plyconvert refused"},
        {"unknown option", "--fast good.ply out", 2, "meshtiles: unknown option: --fast"},
        {"no precision", "--precision 0 good.ply out", 2, "meshtiles: --precision needs a length above 0"},
        {"no up axis", "--up w good.ply out", 2, "meshtiles: --up needs x, y, z, -x, -y or -z"},
        // PROJ's reasons before the first stage, not after the octree is built.
        {"a system PROJ does not know", "--crs EPSG:99999 good.ply out", 2,
         "meshtiles: --crs: PROJ does not know EPSG:99999: proj_create: crs not found"},
        {"a system in degrees", "--crs EPSG:4326 good.ply out", 2, "meshtiles: --crs: EPSG:4326 (WGS 84) has angular coordinates"},
        {"no output", "good.ply", 2, "meshtiles: one or more PLY files and an output folder are needed"},
        // Side files are read before the first stage, as the programs would read them.
        {"no offset file", "--offset missing.txt good.ply out", 2,
         "meshtiles: --offset needs X,Y,Z or a file holding three numbers: missing.txt cannot be opened"},
        {"an offset file of words", "--offset words.txt good.ply out", 2, "words.txt: 'east' is not a finite number"},
        {"an offset FIFO", "--offset fifo.txt good.ply out", 2, "fifo.txt is not a regular file"},
        {"an offset device", "--offset /dev/zero good.ply out", 2, "/dev/zero is not a regular file"},
    };
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(MeshGen(dir, "--triangles 3000 good.ply").status, 0);
    const std::string good = Text(dir + "/good.ply");
    testutil::WriteFile(dir + "/cut.ply", good.data(), good.size() - 5000);
    const std::string broken = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nend_header\n";
    testutil::WriteFile(dir + "/broken.ply", broken.data(), broken.size() - 12);
    ASSERT_EQ(MeshGen(dir, "--triangles 0 empty.ply").status, 0);
    fs::create_directories(dir + "/existing");
    testutil::WriteFile(dir + "/existing/notes.txt", "mine", 4);
    testutil::WriteFile(dir + "/words.txt", "east 2 3\n", 9);
    ASSERT_EQ(::mkfifo((dir + "/fifo.txt").c_str(), 0600), 0);
    const std::vector<std::string> before = Entries(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = MeshTiles(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((c.status == 2 ? r.err : r.out).find(c.message), std::string::npos) << r.out << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << "no stage starts after a usage error";
        }
        if (c.status == 1 && r.out.find(" refused: ") != std::string::npos) {
            EXPECT_TRUE(testutil::EndsWith(r.out, "meshtiles: nothing was written\n")) << r.out;
        }
        EXPECT_EQ(Entries(dir), before);
        EXPECT_EQ(Text(dir + "/existing/notes.txt"), "mine");
    }
}

TEST(MeshTiles, KeepLeavesTheIntermediatesAndTheLog)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(MeshGen(dir, "--triangles 60000 --colour --format be --sized-types in.ply").status, 0);
    const auto r = MeshTiles(dir, "--keep --colour in.ply out");
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("intermediates kept in (\\S+) "))) << r.out;
    const std::string kept = m[1];
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(dir));
    for (const char* file : {"input-1-in.ply", "mesh.craw", "mesh.croct", "mesh.croctb", "mesh.coct", "mesh.cvoct",
                             "mesh.ctoct", "mesh.cbm", "meshtiles.log"})
        EXPECT_TRUE(fs::is_regular_file(kept + "/" + file)) << file;
    const std::string log = Text(kept + "/meshtiles.log");
    EXPECT_NE(log.find("== Quorlan: "), std::string::npos);
    EXPECT_NE(log.find("Scanned "), std::string::npos);
    EXPECT_NE(log.find("== octtiles ended with status 0"), std::string::npos);
    // The programs' progress texts become lines of their own, thinned.
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir + "/out/tileset.json"));

    // Failing with --keep keeps them too, and says where.
    const std::string cut = Text(dir + "/in.ply");
    testutil::WriteFile(dir + "/cut.ply", cut.data(), cut.size() / 2);
    const auto f = MeshTiles(dir, "--keep --colour cut.ply out2");
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("meshtiles: nothing was written; intermediates kept in "), std::string::npos) << f.out;
    EXPECT_FALSE(fs::exists(dir + "/out2"));
}

TEST(MeshTiles, ShardsGoThroughTheWorkflow)
{
    // The Snakemake workflow in four shards: one sound tileset whose shards
    // hold every triangle; a mesh cut short stops it with plysplit's words.
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(MeshGen(dir, "--triangles 60000 --colour in.ply").status, 0);
    // The up axis and a map system given as a PROJ string of several words
    // reach every shard's octtiles as they were given, and the join keeps them.
    const std::string utm = "+proj=utm +zone=32 +datum=WGS84 +units=m +type=crs";
    const auto r = MeshTiles(dir, "--colour --shards 4 --keep --up y --crs '" + utm + "' in.ply out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json joined = nlohmann::json::parse(Text(dir + "/out/tileset.json"));
    EXPECT_EQ(joined["asset"]["extras"]["up"], "y");
    EXPECT_EQ(joined["asset"]["extras"]["crs"]["source"], utm);
    EXPECT_NE(r.out.find("  workflow     4 shards"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 shard tilesets (0 empty shards left out) -> out/tileset.json"), std::string::npos) << r.out;
    const auto check = testutil::Run(dir, std::string(OCTPROBE_PATH) + " check out/tileset.json");
    EXPECT_EQ(check.status, 0) << check.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("intermediates kept in (\\S+) "))) << r.out;
    long long triangles = 0;
    for (const auto& shard : fs::directory_iterator(std::string(m[1]) + "/run/shards")) {
        std::smatch n;
        const std::string log = Text(std::string(m[1]) + "/run/logs/tiles/" + shard.path().filename().string() + ".log");
        ASSERT_TRUE(std::regex_search(log, n, std::regex(", ([0-9]+) input triangles"))) << log;
        triangles += std::stoll(n[1]);
        EXPECT_TRUE(fs::is_regular_file(dir + "/out/shards/" + shard.path().filename().string() + "/tiles/tiles/tileset.json"));
        EXPECT_TRUE(fs::is_directory(shard.path() / "morvane")) << "--keep keeps the shards' octrees";
    }
    EXPECT_EQ(triangles, 60000);
    EXPECT_EQ(r.out.find(" triangles dropped"), std::string::npos) << "nothing was dropped\n" << r.out;

    // What the shards' programs dropped, from the workflow's logs, with and
    // without empty shards (plysplit refuses a NaN: none here).
    const std::string mesh = DroppingMesh(false);
    testutil::WriteFile(dir + "/drops.ply", mesh.data(), mesh.size());
    for (const char* shards : {"2", "27"}) {
        SCOPED_TRACE(shards);
        const std::string out = std::string("drops") + shards;
        const auto d = MeshTiles(dir, std::string("--shards ") + shards + " drops.ply " + out);
        ASSERT_EQ(d.status, 0) << d.out << d.err;
        EXPECT_NE(d.out.find("-> " + out + "/tileset.json\n  5 of the inputs' 23 triangles dropped: 3 repeated, 2 degenerate\n"),
                  std::string::npos)
            << d.out;
        fs::remove_all(dir + "/" + out);
    }
    fs::remove(dir + "/drops.ply");

    const std::string whole = Text(dir + "/in.ply");
    testutil::WriteFile(dir + "/cut.ply", whole.data(), whole.size() - 1000);
    const std::vector<std::string> before = Entries(dir);
    // Counts reach the workflow as the numbers read (YAML reads 0100 as octal).
    const auto f = MeshTiles(dir, "--colour --shards 4 --budget 0100 --keep cut.ply out2");
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("meshtiles: workflow refused: "), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("  Error: " + dir + "/cut.ply: element face"), std::string::npos) << f.out;
    ASSERT_TRUE(std::regex_search(f.out, m, std::regex("intermediates kept in (\\S+) "))) << f.out;
    EXPECT_NE(Text(std::string(m[1]) + "/workflow-config.json").find("\"budget\": 100,"), std::string::npos);
    fs::remove_all(std::string(m[1]));
    EXPECT_EQ(Entries(dir), before);

    // Map coordinates keep their precision through the shards too: the
    // split subtracts the shift, the joined root adds it back.
    const std::vector<tiles::Vec3> terrain = WriteTerrain(dir + "/terrain.ply", 0, TerrainColumns, false);
    const auto t = MeshTiles(dir, "--shards 2 --budget 5000 --precision 0.01 terrain.ply mapped");
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_NE(t.out.find(" subtracted before float (terrain.ply holds doubles), added back by octjoin --offset "), std::string::npos)
        << t.out;
    EXPECT_EQ(testutil::Run(dir, std::string(OCTPROBE_PATH) + " check mapped/tileset.json").status, 0);
    const double none[3] = {0, 0, 0};
    EXPECT_TRUE(AtMapPositions(dir + "/mapped", terrain, none));
    // On the globe each shard takes the shift back before PROJ, and the
    // join keeps the shards where they were placed.
    const auto g = MeshTiles(dir, "--shards 2 --budget 5000 --precision 0.001 --crs EPSG:32632 terrain.ply globe");
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    EXPECT_NE(g.out.find("added back by octtiles --offset "), std::string::npos) << g.out;
    EXPECT_EQ(testutil::Run(dir, std::string(OCTPROBE_PATH) + " check globe/tileset.json").status, 0);
    EXPECT_TRUE(OnTheGlobe(dir + "/globe", terrain));
}

}  // namespace
