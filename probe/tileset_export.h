// `export` of a 3D Tiles tileset that octtiles (or octjoin) wrote: its full
// resolution, the meshes of every tile without children (external tilesets
// included), read back from quantised and compressed tiles alike, in the
// model's coordinates (each tile's transforms applied), as a binary
// little-endian PLY file: float x, y, z, then red, green, blue or a float
// confidence when the tiles carry them. A vertex on a border between tiles
// is written once for each tile. A tileset placed on the globe is written
// in its east-north-up frame, in metres (every transform but the root's):
// earth-centred floats would be off by up to half a metre. One tile is held
// at a time; nothing here prints.
#pragma once

#include <string>

#include "probe/ply_export.h"

// False, with `why`, for a tileset that `check` does not find sound, tiles
// of different attributes, or an output that cannot be written; no output
// is left then, and an existing file of that name stays as it was.
bool ExportTilesetPly(const char* tileset, const char* out, ExportSummary& summary, std::string& why);
