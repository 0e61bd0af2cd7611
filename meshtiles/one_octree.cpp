/*
 * Runs the single-octree chain in the scratch folder, with every program found before any stage
 * starts. Each stage is a Stage handed to RunStage, and Verdict, given the exit status the program
 * ends with on success, decides whether to go on and fills `failure`. Inputs are taken by path,
 * link or plyconvert output. Every later stage reads the previous one's output by fixed relative
 * name (mesh.<letter>raw, roct, oct), and octtiles writes "tiles". One DroppedTriangles tally
 * reads Quorlan's, Morvane's and octtiles' lines, and its summary goes under octtiles' first
 * summary line.
 */
#include "meshtiles/one_octree.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "meshtiles/dropped_triangles.h"
#include "meshtiles/program_paths.h"
#include "meshtiles/stage_runner.h"

namespace fs = std::filesystem;

namespace {

// The triangle count in a raw triangle file's header; -1 when unreadable.
std::int64_t RawTriangles(const std::string& path)
{
    // Reads the first 4 bytes as a native-order int32. A missing file or one shorter than 4 bytes
    // gives -1.
    std::ifstream f(path, std::ios::binary);
    std::int32_t count = -1;
    if (!f.read(reinterpret_cast<char*>(&count), sizeof count)) return -1;
    return count;
}

// Whether every line that begins with "Error" says `text` (and one does).
bool OnlyErrorIs(const std::vector<std::string>& lines, const std::string& text)
{
    // Lines not starting with "Error" are ignored; with no Error line at all, the result is false.
    bool any = false;
    for (const std::string& line : lines) {
        if (line.rfind("Error", 0) != 0) continue;
        if (line.find(text) == std::string::npos) return false;
        any = true;
    }
    return any;
}

std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

bool RunOneOctree(const ChainPlan& plan, const std::string& scratch, std::FILE* log, ProgressDisplay& display,
                  std::vector<std::string>& summary, ChainFailure& failure)
{
    const VariantNames names = NamesOf(plan.variant);
    const std::string brantle = std::string("Brantle") + names.suffix, morvane = std::string("Morvane") + names.suffix;
    std::string quorlanPath, brantlePath, morvanePath, probePath, tilesPath, convertPath;
    // Brantle and Morvane are looked up under the variant's suffixed names. The first program
    // missing ends the run before any stage has run.
    for (auto [name, path] : {std::pair{"Quorlan", &quorlanPath}, {brantle.c_str(), &brantlePath}, {morvane.c_str(), &morvanePath},
                              {"octprobe", &probePath}, {"octtiles", &tilesPath}, {"plyconvert", &convertPath}}) {
        if (!FindProgram(name, *path, failure.what)) {
            failure.stage = "meshtiles";
            return false;
        }
    }

    // plyconvert for each input Quorlan would refuse. One it reads as it is
    // goes to it by its own path, or, when its name does not end in ".ply"
    // (Quorlan would take it for a list of names), through a link that does.
    std::vector<std::string> meshes;
    double meshBytes = 0;
    for (std::size_t k = 0; k < plan.inputs.size(); ++k) {
        const ChainInput& in = plan.inputs[k];
        // The number keeps inputs with the same stem apart. For example, /data/a.las as the second
        // input becomes input-2-a.ply.
        const std::string local = scratch + "/input-" + std::to_string(k + 1) + "-" + fs::path(in.path).stem().string() + ".ply";
        if (!in.convert) {
            std::error_code ec;
            // Without a link, ec stays clear, so the check below only fires when a link was
            // attempted and failed.
            if (!in.plyName) fs::create_symlink(in.path, local, ec);
            if (ec) {
                failure.stage = "meshtiles";
                failure.what = "cannot link " + local + " to " + in.path + ": " + ec.message();
                return false;
            }
            meshes.push_back(in.plyName ? in.path : local);
            meshBytes += in.bytes;
            continue;
        }
        // The converted file takes the same local name that a link would have taken.
        const std::string& converted = local;
        Stage s;
        s.name = "plyconvert";
        s.subject = Name(in.path);
        s.argv = {convertPath};
        // An empty flag string means the variant needs no flag.
        if (*names.convertFlag) s.argv.push_back(names.convertFlag);
        if (plan.shifted) {
            char xyz[96];
            // Given with 17 digits, so plyconvert applies exactly the plan's shift, the one the
            // tileset's root adds back.
            std::snprintf(xyz, sizeof xyz, "%.17g,%.17g,%.17g", plan.shift[0], plan.shift[1], plan.shift[2]);
            s.argv.insert(s.argv.end(), {"--shift", xyz});
        }
        s.argv.insert(s.argv.end(), {in.path, converted});
        s.progress = ProgressSource::InputBytes;
        s.inputBytes = in.bytes;
        s.work = in.bytes / 1e6;
        s.unit = "MB/s";
        StageResult r = RunStage(s, scratch, log, display);
        if (!Verdict(s, r, 0, display, failure)) return false;
        meshes.push_back(converted);
        std::error_code ec;
        // The converted file's size is counted, since that file is what Quorlan reads.
        meshBytes += static_cast<double>(fs::file_size(converted, ec));
    }

    // Quorlan: a completed run ends with status 1; 3 means a mesh it was
    // given could not be read, and its triangles would be missing.
    std::vector<std::string> quorlanLines;
    // Quorlan's, Morvane's and octtiles' figures, as they print them.
    DroppedTriangles dropped;
    // The one tally is shared by Quorlan, Morvane and octtiles.
    const auto tally = [&dropped](const std::string& line) { TallyLine(line, dropped); };
    {
        Stage s;
        s.name = "Quorlan";
        s.subject = meshes.size() == 1 ? Name(plan.inputs[0].path) : std::to_string(meshes.size()) + " meshes";
        s.argv = {quorlanPath};
        if (*names.quorlanFlag) s.argv.push_back(names.quorlanFlag);
        s.argv.insert(s.argv.end(), meshes.begin(), meshes.end());
        s.progress = ProgressSource::InputBytes;
        s.inputBytes = meshBytes;
        s.work = meshBytes / 1e6;
        s.unit = "MB/s";
        s.eachLine = tally;
        StageResult r = RunStage(s, scratch, log, display);
        // Quorlan succeeds with status 1, not 0.
        if (!Verdict(s, r, 1, display, failure)) {
            if (r.end.status == 3)
                failure.what = "Quorlan could not read a mesh it was given (status 3): its triangles would be missing";
            // The hint is added only when every Error line is the missing-element refusal.
            if (OnlyErrorIs(failure.lines, "has not one of the required elements"))
                failure.lines.push_back("(Quorlan reads only its own PLY dialect: plyconvert brings any other to it; "
                                        "meshtiles converts each input whose header Quorlan refuses)");
            return false;
        }
        // Triangles it dropped on purpose (a coordinate that is not a
        // number) are worth a line of their own.
        for (const std::string& line : r.lines)
            if (line.rfind("Discarded", 0) == 0 || line.rfind("Warning", 0) == 0) display.Note("  Quorlan: " + line);
        // Kept for the refusal below, when Quorlan ended well but the raw file holds no triangles.
        quorlanLines = r.message;
    }
    const std::string raw = std::string("mesh.") + names.letter + "raw";
    const std::int64_t triangles = RawTriangles(scratch + "/" + raw);
    // 0 means the inputs held none; -1 means the raw file is missing or too short.
    if (triangles <= 0) {
        failure.stage = "Quorlan";
        failure.what = triangles == 0 ? "the inputs hold no triangles" : "Quorlan wrote no " + raw;
        failure.lines = quorlanLines;
        return false;
    }
    // Triangles written plus those Quorlan discarded as not finite give what the inputs held. For
    // example, 1000 written and 3 discarded give 1003.
    dropped.input = triangles + dropped.nonFinite;
    // Used as each octree stage's work, so rates come out in millions of triangles per second.
    const double million = static_cast<double>(triangles) / 1e6;

    const std::string roct = std::string("mesh.") + names.letter + "roct", oct = std::string("mesh.") + names.letter + "oct";
    auto octreeStage = [&](const std::string& name, const std::string& subject, std::vector<std::string> argv) {
        Stage s;
        s.name = name;
        s.subject = subject;
        s.argv = std::move(argv);
        s.work = million;
        s.unit = "M triangles/s";
        return s;
    };
    Stage building = octreeStage(brantle, raw, {brantlePath, raw});
    building.progress = ProgressSource::PrintedPercent;
    building.passes = 2;
    Stage indexing = octreeStage(morvane, roct, {morvanePath, roct});
    indexing.progress = ProgressSource::PrintedPercent;
    indexing.passes = 2;
    indexing.eachLine = tally;
    // The order is the data path: Brantle writes the roct that Morvane reads, and both files are
    // checked after that. The loop stops at the first refusal.
    for (const Stage& s : {building, indexing, octreeStage("check", roct, {probePath, "check", roct}),
                           octreeStage("check", oct, {probePath, "check", oct})}) {
        StageResult r = RunStage(s, scratch, log, display);
        if (!Verdict(s, r, 0, display, failure)) {
            // octprobe check's status 1 is reported as an unsound octree rather than a plain
            // refusal.
            if (s.name == "check" && r.end.status == 1) failure.what = "octprobe check found " + s.subject + " unsound";
            return false;
        }
    }

    Stage tiles = octreeStage("octtiles", oct, {tilesPath});
    tiles.argv.insert(tiles.argv.end(), plan.tilesOptions.begin(), plan.tilesOptions.end());
    // Options go before the octree and the output folder "tiles", which Run moves to OUTDIR.
    tiles.argv.insert(tiles.argv.end(), {oct, "tiles"});
    tiles.progress = ProgressSource::PrintedPercent;
    tiles.errorOnTerminal = true;
    tiles.eachLine = tally;
    StageResult r = RunStage(tiles, scratch, log, display);
    if (!Verdict(tiles, r, 0, display, failure)) return false;
    summary = r.lines;
    // Below octtiles' first line, which tells the triangles tiled.
    const std::string droppedLine = dropped.tilings == 1 ? DroppedLine(dropped) : "";
    if (!droppedLine.empty() && !summary.empty()) summary.insert(summary.begin() + 1, droppedLine);
    return true;
}
