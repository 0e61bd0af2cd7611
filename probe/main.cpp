// octprobe: tells what an octree of the toolchain holds, proves it sound,
// draws it and gets the mesh back out. Works on raw octrees (.roct) and
// indexed octrees (.oct) of every record variant, told by the extension.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>

#include "formats/gltf/tileset_check.h"
#include "formats/octree/indexed_check.h"
#include "formats/octree/octree_files.h"
#include "probe/octree_info.h"
#include "probe/tileset_info.h"
#include "probe/ply_export.h"
#include "probe/raw_check.h"
#include "probe/svg_picture.h"
#include "probe/tileset_export.h"
#include "shared/catching_main.h"
#include "shared/command_line.h"
#include "shared/file_names.h"
#include "shared/findings.h"

namespace {

// Printed for --help and carried by Line into every usage error.
const char* const Usage =
    "usage: octprobe info FILE [--json]\n"
    "       octprobe info DIR/tileset.json [--json]\n"
    "       octprobe check FILE [--limit N]\n"
    "       octprobe check DIR/tileset.json [--limit N]\n"
    "       octprobe export FILE OUT.ply [--node N] [--colour-by-leaf]\n"
    "       octprobe export DIR/tileset.json OUT.ply\n"
    "       octprobe picture FILE OUT.svg [--axis x|y|z]\n"
    "FILE is a raw octree (.roct, .croct, .qroct) or an indexed octree\n"
    "(.oct, .coct, .qoct); the files that go with it are found by its name.\n"
    "A tileset.json (3D Tiles) is checked with the .glb files it names; its\n"
    "export is its full resolution (the tiles without children) in model\n"
    "coordinates, each tile with its own vertices; its info counts its tiles\n"
    "and says which up axis it was turned by and where it was placed on the\n"
    "globe (octtiles --up, --crs).\n"
    "Status: 0 done (check: sound), 1 faults found or input unusable, 2 usage.\n";

const CommandLine Line = {"octprobe", Usage};

// An unreadable octree gives "Error: FILE: why" on standard output and status 1. Otherwise the
// info is printed as text, or as JSON when asked for.
int Info(const OctreeFiles& files, bool json)
{
    OctreeInfo info;
    std::string why;
    if (!GatherInfo(files, info, why)) {
        std::printf("Error: %s: %s\n", files.octree.c_str(), why.c_str());
        return 1;
    }
    std::fputs(FormatInfo(info, json).c_str(), stdout);
    return 0;
}

// Status 0 when sound, else 1. Only the kept findings are listed, then a count of the rest; with
// 25 found and 20 kept, the last line is "... and 5 more".
int Report(const std::string& name, const Findings& findings)
{
    if (findings.Sound()) {
        std::printf("%s: sound\n", name.c_str());
        return 0;
    }
    std::printf("%s: %lld fault%s\n", name.c_str(), static_cast<long long>(findings.Total()), findings.Total() == 1 ? "" : "s");
    for (const Finding& f : findings.Kept()) std::printf("  %s\n", f.what.c_str());
    const long long more = findings.Total() - static_cast<long long>(findings.Kept().size());
    if (more > 0) std::printf("  ... and %lld more\n", more);
    return 1;
}

int Check(const OctreeFiles& files, long limit)
{
    // limit is never negative here (its range starts at 0), so the cast keeps its value.
    Findings findings(static_cast<std::size_t>(limit));
    if (files.kind == OctreeKind::Raw) CheckRawOctreeFiles(files, findings);
    else CheckIndexedOctreeFiles(files, findings, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    return Report(files.octree, findings);
}

int Export(const OctreeFiles& files, const char* out, const ExportOptions& options)
{
    ExportSummary summary;
    std::string why;
    if (!ExportPly(files, out, options, summary, why)) {
        std::printf("Error: exporting %s to %s: %s\n", files.octree.c_str(), out, why.c_str());
        return 1;
    }
    std::printf("%s: %lld vertices, %lld triangles\n", out, static_cast<long long>(summary.vertices),
                static_cast<long long>(summary.triangles));
    return 0;
}

int ExportTileset(const char* tileset, const char* out)
{
    ExportSummary summary;
    std::string why;
    if (!ExportTilesetPly(tileset, out, summary, why)) {
        std::printf("Error: exporting %s to %s: %s\n", tileset, out, why.c_str());
        return 1;
    }
    std::printf("%s: %lld vertices, %lld triangles\n", out, static_cast<long long>(summary.vertices),
                static_cast<long long>(summary.triangles));
    // The frame line appears only when the export reports one.
    if (!summary.frame.empty()) std::printf("  in the tileset's frame: %s\n", summary.frame.c_str());
    return 0;
}

int Picture(const OctreeFiles& files, const char* out, const PictureOptions& options)
{
    PictureSummary summary;
    std::string why;
    if (!DrawPicture(files, out, options, summary, why)) {
        std::printf("Error: drawing %s to %s: %s\n", files.octree.c_str(), out, why.c_str());
        return 1;
    }
    std::printf("%s: %d cells, up to %lld triangles behind one\n", out, summary.cells, static_cast<long long>(summary.maxCount));
    return 0;
}

int Run(int argc, char** argv)
{
    // --help anywhere: the command and file words may be missing or wrong.
    for (int i = 1; i < argc; ++i)
        if (AsksForHelp(argv[i])) return PrintUsage(Line);
    // Checked before the command word, so even a valid command with no file is a usage error.
    if (argc < 3) return UsageError(Line, "a command and a file are needed");
    const std::string command = argv[1];
    OctreeFiles files;
    // Only check, export and info take a tileset.json. Picture, like any other command, needs a
    // file name that classifies as an octree.
    const bool tileset = (command == "check" || command == "export" || command == "info") && EndsWith(argv[2], ".json");
    // The file is classified before the command word is checked. An unknown command given an
    // unclassifiable file is therefore reported as a bad file name.
    if (!tileset && !ClassifyOctreeFile(argv[2], files)) return UsageError(Line, std::string("not an octree file name: ") + argv[2]);
    const bool needsOutput = command == "export" || command == "picture";
    if (command != "info" && command != "check" && !needsOutput) return UsageError(Line, "unknown command: " + command);
    if (needsOutput && argc < 4) return UsageError(Line, "an output file is needed for " + command);

    bool json = false;
    long limit = 20;
    ExportOptions exportOptions;
    PictureOptions pictureOptions;
    // Options start after the output file for export and picture, and after the input file
    // otherwise.
    for (int i = needsOutput ? 4 : 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long value = 0;
        if (command == "info" && option == "--json") {
            json = true;
        } else if (command == "check" && option == "--limit") {
            // The count must lie in the range 0 to 1000000 given here.
            if (!NextCount(argc, argv, i, 0, 1000000, value)) return UsageError(Line, "--limit needs a count");
            limit = value;
        } else if (command == "export" && !tileset && option == "--node") {
            // The upper bound is the largest int32, so the cast keeps the value.
            if (!NextCount(argc, argv, i, 0, 2147483647L, value)) return UsageError(Line, "--node needs a node index");
            exportOptions.node = static_cast<std::int32_t>(value);
        } else if (command == "export" && !tileset && option == "--colour-by-leaf") {
            exportOptions.colourByLeaf = true;
        } else if (command == "picture" && option == "--axis") {
            // With no word after --axis, axis is "", and the length test below refuses it.
            const char* axis = hasValue ? argv[++i] : "";
            if (std::strlen(axis) != 1 || !std::strchr("xyz", axis[0])) return UsageError(Line, "--axis needs x, y or z");
            // 'x', 'y' and 'z' become axes 0, 1 and 2.
            pictureOptions.axis = axis[0] - 'x';
        } else {
            return UsageError(Line, "unknown option: " + option);
        }
    }
    // Tileset cases are dispatched first, since `files` was never filled for a tileset.
    if (command == "info" && tileset) {
        std::string text, why;
        if (!TilesetInfo(argv[2], json, text, why)) {
            std::printf("Error: %s: %s\n", argv[2], why.c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (command == "info") return Info(files, json);
    if (tileset && command == "export") return ExportTileset(argv[2], argv[3]);
    // With info and export handled, the only tileset command left is check.
    if (tileset) {
        Findings findings(static_cast<std::size_t>(limit));
        CheckTileset(argv[2], findings);
        return Report(argv[2], findings);
    }
    if (command == "check") return Check(files, limit);
    if (command == "export") return Export(files, argv[3], exportOptions);
    // Picture is the only command that reaches this line, since unknown commands were refused
    // above.
    return Picture(files, argv[3], pictureOptions);
}

}  // namespace

// Run's status is main's.
int main(int argc, char** argv) { return RunCatching(Run, argc, argv); }
