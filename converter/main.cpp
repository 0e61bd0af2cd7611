// plyconvert: brings a PLY file of another dialect (sized type names,
// vertex_index lists, double coordinates, float colours ...) into the one
// Quorlan reads.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/ply/ply_converter.h"
#include "formats/ply/ply_header.h"
#include "shared/command_line.h"

namespace {

const char* const UsageText =
    "usage: plyconvert [options] input.ply output.ply\n"
    "  --colour      give the vertices red, green, blue as uchar (from red/green/blue,\n"
    "                r/g/b or diffuse_red/diffuse_green/diffuse_blue; float colours in 0..1)\n"
    "  --confidence  give the vertices a float confidence (from confidence, quality or\n"
    "                scalar_confidence)\n"
    "  --strip       keep only what Quorlan reads\n"
    "  --keep-format write the input's format (default: binary_little_endian)\n"
    "  --shift auto|X,Y,Z  subtract an offset from x, y, z before they become float\n"
    "                (auto: the centre of the first vertices, rounded); keeps the\n"
    "                precision of coordinates far from the origin\n"
    "  --shift-file FILE   write the offset to FILE (for octtiles --offset FILE)\n"
    "Status: 0 done, 1 input refused or output not written, 2 usage.\n";

const CommandLine Line = {"plyconvert", UsageText};

}  // namespace

int main(int argc, char** argv)
{
    ConvertOptions options;
    const char* paths[2] = {nullptr, nullptr};
    int named = 0;
    const char* shiftFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (AsksForHelp(a)) {
            return PrintUsage(Line);
        } else if (!std::strcmp(a, "--shift")) {
            if (i + 1 >= argc) return UsageError(Line, "--shift needs auto or X,Y,Z");
            options.shift = true;
            options.shiftAuto = !std::strcmp(argv[++i], "auto");
            std::string why;
            if (!options.shiftAuto && !ParseOffset(argv[i], options.offset, why))
                return UsageError(Line, "--shift needs auto or X,Y,Z");
        } else if (!std::strcmp(a, "--shift-file")) {
            if (i + 1 >= argc) return UsageError(Line, "--shift-file needs a file name");
            shiftFile = argv[++i];
        } else if (!std::strcmp(a, "--colour") || !std::strcmp(a, "--color")) options.colour = true;
        else if (!std::strcmp(a, "--confidence")) options.confidence = true;
        else if (!std::strcmp(a, "--strip")) options.strip = true;
        else if (!std::strcmp(a, "--keep-format")) options.keepFormat = true;
        else if (a[0] == '-') return UsageError(Line, "unknown option");
        else if (named == 2) return UsageError(Line, "one input and one output are needed");
        else paths[named++] = a;
    }
    if (named != 2) return UsageError(Line, "one input and one output are needed");
    if (shiftFile && !options.shift) return UsageError(Line, "--shift-file needs --shift");

    // The output replaces its file only at the end: named after the input,
    // it would take the input's place, and the mesh would be gone.
    struct stat in, out;
    if (::stat(paths[0], &in) == 0 && ::stat(paths[1], &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        std::printf("Error: %s: the output %s is the input file; name another output\n", paths[0], paths[1]);
        return 1;
    }
    ConvertReport report;
    std::string why;
    if (!ConvertPly(paths[0], paths[1], options, report, why)) {
        std::printf("Error: %s: %s\n", paths[0], why.c_str());
        return 1;
    }
    std::printf("%s (%s) -> %s (%s)\n", paths[0], PlyFormatName(report.inputFormat), paths[1],
                PlyFormatName(report.outputFormat));
    for (const std::string& c : report.changes) std::printf("  %s\n", c.c_str());
    if (options.shift) {
        std::printf("  shift: %.17g %.17g %.17g subtracted from x y z\n", report.offset[0], report.offset[1], report.offset[2]);
        if (shiftFile) {
            std::FILE* f = std::fopen(shiftFile, "w");
            const bool ok = f && std::fprintf(f, "%.17g %.17g %.17g\n", report.offset[0], report.offset[1], report.offset[2]) > 0;
            if (!f || std::fclose(f) != 0 || !ok) {
                std::printf("Error: cannot write %s\n", shiftFile);
                return 1;
            }
        }
    }
    for (const ElementCounts& e : report.elements) {
        if (e.output == e.input)
            std::printf("  %s: %lld\n", e.name.c_str(), static_cast<long long>(e.input));
        else
            std::printf("  %s: %lld -> %lld\n", e.name.c_str(), static_cast<long long>(e.input),
                        static_cast<long long>(e.output));
    }
    if (report.facesSplit > 0)
        std::printf("  %lld faces of more than 255 indices split into fans\n", static_cast<long long>(report.facesSplit));
    if (report.lostPrecision > 0 || report.overflowed > 0)
        std::printf("  %lld values lost precision as float, %lld overflowed float (written as +-3.40282347e+38)\n",
                    static_cast<long long>(report.lostPrecision), static_cast<long long>(report.overflowed));
    if (report.colourClamped > 0)
        std::printf("  %lld colour values outside their range clamped\n", static_cast<long long>(report.colourClamped));
    if (report.dataAfterEnd) std::printf("  Warning: data after the last element not converted\n");
    return 0;
}
