// The tileset.json of a tile tree: 3D Tiles 1.1, REPLACE refinement, a box
// around each tile in the tile's own frame, and per tile a translation to its
// centre (relative to its parent's), on top of an optional root offset.
#pragma once

#include <string>

#include "formats/gltf/tile_tree.h"

// The file's text; the same tree gives the same bytes.
std::string MakeTilesetJson(const TileRecord& root, const double offset[3]);
