/*
 * Maps an octree file name to its kind, record variant and the names of its companion files by
 * matching the extension against a fixed table, and gives display names for variants and paths.
 */
#include "formats/octree/octree_files.h"

#include <cstring>

#include "shared/file_names.h"

bool ClassifyOctreeFile(const char* path, OctreeFiles& files)
{
    struct Extension {
        const char* text;
        OctreeKind kind;
        RecordVariant variant;
        const char* letter;
    };
    static const Extension extensions[] = {
        {".roct", OctreeKind::Raw, RecordVariant::Plain, ""},
        {".croct", OctreeKind::Raw, RecordVariant::Color, "c"},
        {".qroct", OctreeKind::Raw, RecordVariant::Conf, "q"},
        {".oct", OctreeKind::Indexed, RecordVariant::Plain, ""},
        {".coct", OctreeKind::Indexed, RecordVariant::Color, "c"},
        {".qoct", OctreeKind::Indexed, RecordVariant::Conf, "q"},
    };
    for (const Extension& e : extensions) {
        // The first matching entry wins; for example a.coct gives stem a and base a.c, hence
        // a.cvoct, a.ctoct and a.cbm, while a.oct gives a.voct.
        if (!EndsWith(path, e.text)) continue;
        const std::string stem = DropLast(path, std::strlen(e.text));
        const std::string base = stem + "." + e.letter;
        // files is reset first so that the fields of the other kind stay empty.
        files = OctreeFiles{};
        files.kind = e.kind;
        files.variant = e.variant;
        files.octree = path;
        if (e.kind == OctreeKind::Raw) {
            files.blocks = base + "roctb";
        } else {
            files.vertices = base + "voct";
            files.triangles = base + "toct";
            files.map = base + "bm";
        }
        return true;
    }
    return false;
}

const char* VariantName(RecordVariant variant)
{
    switch (variant) {
    case RecordVariant::Color: return "colour";
    case RecordVariant::Conf: return "confidence";
    // Any value other than Color and Conf, Plain included, reads as plain.
    default: return "plain";
    }
}

std::string FileNamePart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
