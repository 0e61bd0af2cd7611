// Tile grid mode: a mesh cut into 100-unit cubes, one PLY file per tile.
#pragma once

#include <cstdint>
#include <string>

#include "merger/merge_run.h"

struct TileRange {
    std::int32_t min[3] = {1, 1, 1};     //!< lowest tile index on x, y, z
    std::int32_t max[3] = {-1, -1, -1};  //!< highest tile index, included
};

// "basename_x_y_z.ply".
std::string TileName(const std::string& basename, std::int64_t x, std::int64_t y, std::int64_t z);
// The cube from 100 * index to 100 * (index + 1) on every axis.
Box3 TileBox(std::int64_t x, std::int64_t y, std::int64_t z);

// Reads every tile of the range, x outermost and z innermost, clipping each to
// its own box when clipping is on, into one raw triangle file whose header box
// is the running box. False, after a message, when the output cannot be
// written or a counter passes the 32-bit range.
bool MergeTileGrid(const TileRange& range, const std::string& basename, MergeRun& run);
