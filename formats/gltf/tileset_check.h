// `check` of a 3D Tiles tileset (tileset.json and the .glb files it names):
// the rules a viewer relies on to stream it. Nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/gltf/tileset_json.h"
#include "shared/findings.h"

// Notes every broken rule: asset version 1.0 or 1.1; a root refine of ADD or
// REPLACE (and no other value anywhere); every tile's geometricError a number
// >= 0 that no child exceeds, 0 only on tiles without children, and the
// tileset's own no smaller than the root's; transforms of 16 finite numbers
// that are affine and invertible; box bounding volumes; every content URI a
// relative path to a regular file inside the tileset's folder, either a
// binary glTF 2.0 file whose meshes pass CheckGlbMeshes and lie inside the
// tile's box, or an external tileset checked by the same rules below the tile
// (each once; one that refers back to itself is a fault); every child's box
// inside its parent's; and what octtiles promises of its positions
// (LatticeCheck). Reads are bounded: tileset.json files up to
// MaxTilesetJsonBytes nesting at most MaxJsonDepth levels, .glb files up to
// MaxGlbBytes, external tilesets 8 deep.
//
// `visit`, when given, gets every .glb content that parses and passes
// CheckGlbMeshes, as it is met: its bytes, the matrix from its tile's frame
// to the root tileset's, and whether its tile has no children (so holds the
// full resolution there).
using TileContentVisitor =
    std::function<void(const std::vector<std::uint8_t>& glb, const TileMatrix& frame, bool childless)>;
// `borders`: also hold the border edges of a tileset's tiles until it is
// read whole (about 28 bytes each), to find cracks between them; a reader
// that needs only the rest leaves it off.
void CheckTileset(const char* path, Findings& findings, const TileContentVisitor& visit = nullptr, bool borders = true);

// The file a content URI names, relative to its tileset's folder: %XX
// escapes decoded, as a viewer's request would be. False for a malformed
// escape, a NUL byte or an absolute path.
bool UriPath(const std::string& uri, std::string& path);
