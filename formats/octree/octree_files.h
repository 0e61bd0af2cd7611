// Which octree a file name names, and the names of the files that go with it.
// The files carry no marker of their kind or record layout: the extension
// alone tells them, so every command starts here.
#pragma once

#include <string>

enum class OctreeKind { Raw, Indexed };
enum class RecordVariant { Plain, Color, Conf };

struct OctreeFiles {
    OctreeKind kind = OctreeKind::Raw;
    RecordVariant variant = RecordVariant::Plain;
    std::string octree;     //!< the name given: .roct or .oct (with the variant letter)
    std::string blocks;     //!< raw: the block file (.roctb)
    std::string vertices;   //!< indexed: the vertex file (.voct)
    std::string triangles;  //!< indexed: the triangle file (.toct)
    std::string map;        //!< indexed: the block map file (.bm)
};

// Fills `files` from an octree file's name: ".roct", ".croct", ".qroct" for a
// raw octree, ".oct", ".coct", ".qoct" for an indexed one. False for any
// other name.
bool ClassifyOctreeFile(const char* path, OctreeFiles& files);

// "plain", "colour" or "confidence".
const char* VariantName(RecordVariant variant);

// The part of a path after its last slash.
std::string FileNamePart(const std::string& path);
