// octtiles: an indexed octree as a 3D Tiles 1.1 tileset with levels of
// detail, for viewers that stream huge meshes.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "formats/geo/geo_frame.h"
#include "formats/gltf/tileset_json.h"
#include "formats/gltf/up_axis.h"
#include "formats/octree/indexed_check.h"
#include "formats/octree/octree_files.h"
#include "formats/output/safe_output.h"
#include "shared/catching_main.h"
#include "shared/command_line.h"
#include "shared/findings.h"
#include "tiles/octree_source.h"
#include "tiles/proxy_mesh.h"
#include "tiles/tile_progress.h"
#include "tiles/tile_walk.h"
#include "tiles/vertex_normals.h"

namespace {

// The cores this process may run on: a batch job's share of the node (its
// CPU set), not the whole machine.
int UsableCores()
{
    // Passing 0 asks about the calling thread's affinity. If that fails, hardware_concurrency is
    // used instead; it may return 0, which the clamp in Run lifts to 1.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

// Line pairs this text with the program's name, for help and usage errors.
const char* const Usage =
    "usage: octtiles [options] mesh.oct OUTDIR\n"
    "Reads an indexed octree (.oct, .coct or .qoct with its .voct, .toct and .bm\n"
    "files) and writes the directory OUTDIR: tileset.json (3D Tiles 1.1) and one\n"
    "binary glTF file NODE.glb per tile. Leaf tiles hold the octree's leaves at\n"
    "full resolution; every other tile a simplified stand-in of all below it.\n"
    "Colour records give COLOR_0, confidence records a _CONFIDENCE attribute.\n"
    "  --budget N          at most N triangles per stand-in tile (default 32768)\n"
    "  --precision P       round positions to a lattice of step at most P (model\n"
    "                      units); by default 1/16 of the mean edge, so that a\n"
    "                      vertex moves at most 1/32 of an edge per axis\n"
    "  --offset X,Y,Z      place the tileset at X,Y,Z (the shift that plyconvert\n"
    "  --offset FILE         --shift subtracted, or the file it wrote; X Y Z as\n"
    "                        three words is taken too)\n"
    "  --up AXIS           the model's axis that points up: x, y, z, -x, -y or -z\n"
    "                      (default z); the root transform turns it onto +z, so\n"
    "                      that every client shows the model upright\n"
    "  --crs CODE          the model's coordinates (with --offset added, turned by\n"
    "                      --up) are in this map system (EPSG:32632, or any text\n"
    "                      PROJ takes, in linear units): every vertex is carried\n"
    "                      by PROJ into the east-north-up frame at the model's\n"
    "                      centre, in metres, and the root transform places that\n"
    "                      frame on the WGS 84 globe (earth-centred, EPSG:4978);\n"
    "                      heights follow the system's vertical datum, or are\n"
    "                      taken as ellipsoidal when it has none\n"
    "  --no-compress       plain buffers, for tools that cannot decode\n"
    "                      EXT_meshopt_compression (compressed by default;\n"
    "                      --compress is still taken)\n"
    "  --threads N         make N tiles at a time (default: one per usable core);\n"
    "                      the files are the same for any N\n"
    "  --force             replace OUTDIR even when it holds files octtiles did\n"
    "                      not write (they are deleted)\n"
    "The octree is checked as octprobe check does before any tile is made. OUTDIR\n"
    "is replaced only when the run succeeds, and only when it holds nothing but\n"
    "an earlier tileset of octtiles (tileset.json, NODE.glb) or --force is given;\n"
    "never when it holds the input. The time printed is the wall clock.\n"
    "Status: 0 done, 1 input unusable or output not written, 2 usage.\n";

const CommandLine Line = {"octtiles", Usage};

// What octtiles writes into its directory: tileset.json and NODE.glb.
bool OwnFile(const std::string& name)
{
    // Besides tileset.json, a name counts as ours only when one or more digits come before ".glb".
    // "12.glb" gives dot 2 and "12" is all digits, so it is true. ".glb" is shorter than 5, so dot
    // is 0 and it is false; "a1.glb" is false too.
    if (name == "tileset.json") return true;
    const std::size_t dot = name.size() >= 5 ? name.size() - 4 : 0;
    if (dot == 0 || name.compare(dot, 4, ".glb") != 0) return false;
    return std::all_of(name.begin(), name.begin() + static_cast<long>(dot), [](char c) { return c >= '0' && c <= '9'; });
}

// Every failure after the arguments are parsed goes through here: the octree's name, the reason,
// and status 1.
int Fail(const std::string& input, const std::string& why)
{
    std::printf("Error: %s: %s\n", input.c_str(), why.c_str());
    return 1;
}

int Run(int argc, char** argv)
{
    // Every stand-in allocates and frees a few large arrays; kept in the heap
    // instead of going back to the kernel each time, they cost no page faults
    // the next time round. The peak stays what the largest node needs.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // 32 << 20 is 32 MiB: smaller blocks come from the heap rather than their own mappings. Free
    // heap top is returned to the kernel only past 256 MiB, and each growth asks 64 MiB more.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);

    TilingOptions options;
    // The default is capped at 8 threads even on larger machines, while --threads accepts up to
    // 64.
    options.threads = std::clamp(UsableCores(), 1, 8);
    double offset[3] = {0, 0, 0};
    UpAxis up = UpAxis::Z;
    std::string crs;
    bool force = false;
    std::vector<const char*> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (AsksForHelp(argv[i])) {
            return PrintUsage(Line);
        } else if (a == "--budget") {
            if (!ParseBudget(i + 1 < argc ? argv[++i] : nullptr, options.budget))
                return UsageError(Line, "--budget needs a triangle count");
        } else if (a == "--offset") {
            OffsetArgument given;
            std::string why;
            // The offset may span several arguments, starting at i + 1. When it names a file, the
            // three numbers are read from that file into given.xyz.
            if (!ParseOffsetArgument(argc, argv, i + 1, given, why) ||
                (!given.file.empty() && !ReadOffsetFile(given.file, given.xyz, why)))
                return UsageError(Line, "--offset needs X,Y,Z or a file holding three numbers: " + why);
            std::copy(given.xyz, given.xyz + 3, offset);
            // given.words is the number of arguments the offset used, one or three, so the loop
            // resumes after them.
            i += given.words;
        } else if (a == "--precision") {
            // !(precision > 0) also refuses NaN, which fails every comparison.
            if (!NextNumber(argc, argv, i, options.precision) || !(options.precision > 0))
                return UsageError(Line, "--precision needs a length above 0");
        } else if (a == "--up") {
            if (i + 1 >= argc || !ParseUpAxis(argv[++i], up)) return UsageError(Line, "--up needs x, y, z, -x, -y or -z");
        } else if (a == "--crs") {
            // An empty system name is refused here, so crs stays empty only when --crs is not
            // given.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return UsageError(Line, "--crs needs a coordinate system (EPSG:32632)");
            crs = argv[++i];
        } else if (a == "--threads") {
            long n = 0;
            if (!NextCount(argc, argv, i, 1, 64, n)) return UsageError(Line, "--threads needs a count from 1 to 64");
            options.threads = static_cast<int>(n);
        } else if (a == "--force") {
            force = true;
        } else if (a == "--compress") {
            options.glb.compress = true;
        } else if (a == "--no-compress") {
            options.glb.compress = false;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(Line, "unknown option: " + a);
        } else {
            names.push_back(argv[i]);
        }
    }
    // Exactly two names: the octree first, then the output directory.
    if (names.size() != 2) return UsageError(Line, "an indexed octree and an output directory are needed");
    OctreeFiles files;
    // Only the indexed kind is accepted; other octree file names are usage errors, not status 1.
    if (!ClassifyOctreeFile(names[0], files) || files.kind != OctreeKind::Indexed)
        return UsageError(Line, std::string("not an indexed octree file name (.oct, .coct, .qoct): ") + names[0]);
    // A system PROJ cannot use is refused before anything is read.
    std::string why;
    if (!crs.empty() && !CheckSourceSystem(crs, why)) return UsageError(Line, "--crs: " + why);
    // The record variant is a single value, so at most one of colour and confidence is switched
    // on.
    options.glb.colour = files.variant == RecordVariant::Color;
    options.glb.confidence = files.variant == RecordVariant::Conf;

    // The clock starts before the output directory and the check, so both count in the printed
    // time.
    const auto start = std::chrono::steady_clock::now();
    OutputDirectory out;
    // The input's four files are passed so that Begin can refuse a directory holding them. OwnFile
    // tells which files may be replaced without --force.
    if (!out.Begin(names[1], {files.octree, files.vertices, files.triangles, files.map}, OwnFile, force, why))
        return Fail(files.octree, why);
    // Every promise of the files is checked before a tile is made: a tile
    // from a damaged octree would carry its damage to every viewer.
    Findings findings(1);
    // The check uses the same thread count as tiling.
    CheckIndexedOctreeFiles(files, findings, options.threads);
    if (!findings.Sound()) {
        // Only the first kept finding is named, with the total count, to point the reader to
        // octprobe check.
        const Finding& first = findings.Kept().front();
        // A negative node means the fault lies in the files as a whole rather than in one node.
        const std::string where = first.node >= 0 ? "node " + std::to_string(first.node) : "the files";
        return Fail(files.octree, "the octree is unsound at " + where + ": " + first.what + " (" +
                                      std::to_string(findings.Total()) + " faults in all; octprobe check lists them)");
    }
    OctreeSource source;
    if (!source.Open(files, why)) return Fail(files.octree, why);
    // Where the tileset's frame lies: the model turned up and moved by the
    // offset, or, on the globe, the frame at its centre.
    const TileMatrix toSource = MultiplyMatrix(UpRotation(up), Translation(offset[0], offset[1], offset[2]));
    TileMatrix place = toSource;
    nlohmann::ordered_json extras;
    if (up != UpAxis::Z) extras["up"] = UpAxisName(up);
    MeshPlacement placement;
    if (!crs.empty()) {
        const Box3& box = source.Octree().box;
        // An empty box places the frame at the origin. Otherwise the corners are widened to double
        // before they are added, so the midpoint is not rounded in float.
        const TileVector centre =
            box.IsEmpty() ? TileVector{0, 0, 0}
                          : ApplyMatrix(toSource, {(double(box.min.x) + box.max.x) / 2, (double(box.min.y) + box.max.y) / 2,
                                                   (double(box.min.z) + box.max.z) / 2}, 1);
        placement.toSource = toSource;
        if (!SettleGeoFrame(crs, centre.data(), placement.frame, why)) return Fail(files.octree, why);
        options.placement = &placement;
        // On the globe the root transform is the frame's, and options.placement hands the
        // model-to-source step to tiling instead.
        place = placement.frame.ToEarth();
        extras["crs"] = GeoFrameJson(placement.frame);
    }
    TileRecord root;
    TilingFigures figures;
    {
        // normals and progress live only in this block, so the normals are destroyed before
        // tileset.json is written. Their scratch file sits inside the output directory.
        VertexNormals normals;
        if (!normals.Build(files, source, out.Path() + "/normals.scratch", options.threads, why))
            return Fail(files.octree, why);
        // The source's cache is released once the normals are built, before tiling starts.
        source.ReleaseCache();
        // Progress counts one step per entry of links, and each finished node reports through
        // nodeDone.
        TileProgress progress(static_cast<std::int64_t>(source.Octree().links.size()));
        options.nodeDone = [&progress] { progress.NodeDone(); };
        const bool made = MakeTiles(files, source, normals, out.Path(), options, root, figures, why);
        // The progress line is cleared before the result is checked, so an error message does not
        // share its line.
        progress.Clear();
        if (!made) return Fail(files.octree, why);
    }
    const std::string json = MakeTilesetJson(root, place, extras);
    {
        // Binary mode writes the text byte for byte; closing before the check makes a failed flush
        // count as a failed write.
        std::ofstream f(out.Path() + "/tileset.json", std::ios::binary);
        f << json;
        f.close();
        if (!f) return Fail(files.octree, "the file tileset.json cannot be written");
    }
    std::int64_t bytes = 0, glbs = 0;
    // Sizes and .glb files are counted in out.Path() before Commit, and both are printed below.
    for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
        bytes += static_cast<std::int64_t>(entry.file_size());
        glbs += entry.path().extension() == ".glb";
    }
    // A failed commit still returns status 1, even though every tile was made.
    if (!out.Commit(why)) return Fail(files.octree, why);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::int64_t input = 0;
    for (std::size_t n = 0; n < source.Octree().nodes.size(); ++n)
        if (source.Octree().IsLeaf(static_cast<std::int32_t>(n))) input += source.Octree().nodes[n].triangles.count;
    std::printf("%s -> %s: %lld tiles, %lld input triangles\n", files.octree.c_str(), names[1], static_cast<long long>(glbs),
                static_cast<long long>(input));
    if (up != UpAxis::Z) std::printf("  up axis %s turned onto +z by the root transform\n", UpAxisName(up));
    if (!crs.empty()) {
        const GeoFrame& f = placement.frame;
        std::printf("  placed on the globe from %s (%s): frame at longitude %.7f, latitude %.7f, height %.3f m;"
                    " boxes and errors in metres\n",
                    f.source.c_str(), f.name.c_str(), f.longitude, f.latitude, f.height);
    }
    std::printf("  positions on a lattice of step %g at full resolution (mean edge %g)\n", figures.lattice, figures.meanEdge);
    // The lattice step actually used can be coarser than the one asked for; the note explains why.
    if (options.precision > 0 && figures.lattice > options.precision)
        std::printf("  --precision %g asks for more steps across the model than a float counts exactly (2^24):"
                    " the step is %g\n",
                    options.precision, figures.lattice);
    // The error a tile declares is its own measured distance to its
    // children's contents plus theirs: a bound on its distance to the full
    // resolution. Both are shown, so that a reader sees how much is margin.
    std::int64_t flipped = 0, standInTriangles = 0;
    for (std::size_t d = 0; d < figures.levels.size(); ++d) {
        const LevelFigures& level = figures.levels[d];
        std::printf("  level %zu  %6lld tiles  %10lld triangles  error up to %g", d, static_cast<long long>(level.tiles),
                    static_cast<long long>(level.triangles), level.maxError);
        if (level.standIns > 0)
            std::printf(" (measured step to the level below up to %g, lattice step %g)", level.maxStep, level.lattice);
        std::printf("\n");
        flipped += level.flipped;
        standInTriangles += level.standInTriangles;
    }
    if (standInTriangles > 0)
        std::printf("  %lld of %lld stand-in triangles face away from the surface below them (%.3f%%)\n",
                    static_cast<long long>(flipped), static_cast<long long>(standInTriangles),
                    100.0 * static_cast<double>(flipped) / static_cast<double>(standInTriangles));
    if (figures.borderless > 0)
        std::printf("  %lld stand-ins had to give up their borders to fit the budget: seams may open at them"
                    " (a larger --budget keeps them)\n",
                    static_cast<long long>(figures.borderless));
    // With no input triangles, the bytes per triangle read 0 rather than dividing by zero.
    std::printf("  %lld bytes, %.2f bytes per input triangle\n", static_cast<long long>(bytes),
                input > 0 ? static_cast<double>(bytes) / static_cast<double>(input) : 0.0);
    // A zero time prints a rate of 0.
    std::printf("  %.2f s, %.2f M input triangles/s\n", seconds, seconds > 0 ? input / seconds * 1e-6 : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunCatching(Run, argc, argv); }
