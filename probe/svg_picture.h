// `picture`: the leaves' cells seen along one axis, as an SVG drawing that a
// browser opens, each cell shaded by the triangles of the leaves behind it,
// with a legend. Uses the node records only; nothing here prints.
#pragma once

#include <cstdint>
#include <string>

#include "formats/octree/octree_files.h"

struct PictureOptions {
    int axis = 2;  //!< axis looked along: 0 x, 1 y, 2 z
};

struct PictureSummary {
    std::int32_t cells = 0;      //!< distinct rectangles drawn
    std::int64_t maxCount = 0;   //!< most triangles behind one rectangle
};

// Raw octree: triangles stored in each leaf; indexed octree: triangles kept.
// False, with `why`, when the octree file is refused or the output cannot be
// written.
bool DrawPicture(const OctreeFiles& files, const char* out, const PictureOptions& options, PictureSummary& summary,
                 std::string& why);
