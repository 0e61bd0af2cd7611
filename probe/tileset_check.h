// `check` of a 3D Tiles tileset (tileset.json and the .glb files it names):
// the rules a viewer relies on to stream it. Nothing here prints.
#pragma once

#include "probe/findings.h"

// Notes every broken rule: asset version 1.0 or 1.1; a root refine of ADD or
// REPLACE (and no other value anywhere); every tile's geometricError a number
// >= 0 that no child exceeds, 0 only on tiles without children, and the
// tileset's own no smaller than the root's; transforms of 16 finite numbers
// that are affine and invertible; box bounding volumes; every content URI a
// readable binary glTF 2.0 file whose POSITION bounds lie inside its tile's
// box; every child's box inside its parent's.
void CheckTileset(const char* path, Findings& findings);
