// `export`: an octree's mesh, or one subtree's, as a binary little-endian
// PLY file. Reads one leaf (and, for vertices a subtree borrows from outside,
// one owning leaf) at a time; nothing here prints.
#pragma once

#include <cstdint>
#include <string>

#include "formats/octree/octree_files.h"

struct ExportOptions {
    std::int32_t node = 0;       //!< root of the subtree to write
    bool colourByLeaf = false;   //!< paint each vertex with a colour of the leaf that stores it
};

struct ExportSummary {
    std::int64_t vertices = 0;
    std::int64_t triangles = 0;
    std::string frame;  //!< a tileset placed on the globe: the frame its positions were written in; "" otherwise
};

// Indexed octree: the vertices of the subtree's leaves in node order, then
// the vertices their triangles borrow from leaves outside it, numbered
// densely; the triangles in node order with their vertex order.
// Raw octree: every triangle stored under the node once (the copy of the
// first leaf under it that stores it), three vertices per triangle.
// Colour or confidence ride along in those variants. False, with `why`, for
// a refused octree, a node out of range, a run outside its file or a number
// that names no vertex; the output may then be incomplete.
bool ExportPly(const OctreeFiles& files, const char* out, const ExportOptions& options, ExportSummary& summary,
               std::string& why);

// A colour for a leaf, far from its neighbours' in node order.
void LeafColour(std::int32_t leaf, std::uint8_t rgb[3]);
