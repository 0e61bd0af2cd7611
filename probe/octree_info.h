// `info`: what an octree holds, from its node records and one leaf's runs at
// a time. Nothing here prints; FormatInfo makes the text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/octree/octree_files.h"

// Smallest, median and largest of a list of per-leaf figures.
struct Spread {
    std::int64_t min = 0, median = 0, max = 0;
};

struct OctreeInfo {
    OctreeKind kind = OctreeKind::Raw;
    RecordVariant variant = RecordVariant::Plain;
    std::int32_t nodes = 0;
    std::int32_t leaves = 0;
    std::int32_t emptyLeaves = 0;              //!< leaves without triangles (raw) or without vertices and triangles (indexed)
    std::vector<std::int32_t> leavesPerLevel;  //!< depth histogram, level 0 first
    Spread trianglesPerLeaf;                   //!< over the leaves that are not empty
    Spread verticesPerLeaf;                    //!< raw: distinct positions of the leaf's triangles
    std::int64_t triangles = 0;                //!< raw: distinct triangles; indexed: triangles stored
    std::int64_t vertices = 0;                 //!< indexed only
    // Raw octree.
    std::int64_t storedTriangles = 0;  //!< records in all leaves together
    std::int64_t crossingTriangles = 0;  //!< triangles stored in more than one leaf
    // Indexed octree.
    std::int64_t sharedVertices = 0;  //!< vertices that another leaf uses
    Spread neededNodes;               //!< list lengths over the leaves that are not empty
    std::int64_t neededEntries = 0;
    std::vector<std::pair<std::string, std::int64_t>> files;  //!< name, bytes
    std::int64_t bytes = 0;
};

// Fills `info`. False, with `why`, when the octree file is refused or a leaf's
// run lies outside its file or cannot be read (`check` says more).
bool GatherInfo(const OctreeFiles& files, OctreeInfo& info, std::string& why);

// The report as lines of text, or as one JSON object.
std::string FormatInfo(const OctreeInfo& info, bool json);
