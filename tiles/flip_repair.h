// Stand-in triangles turned over. The simplifier keeps each collapse from
// turning a triangle by more than it allows, but over many collapses a few
// triangles end up facing away from the surface they stand for, and show as
// dark specks. Turning the edge such a triangle shares with a neighbour
// (the quad's other diagonal) mends most of them without moving a vertex or
// touching the border, so seams with neighbouring tiles stay closed.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/box3.h"

// `normals`: the full-resolution surface's normal at each vertex. Turns the
// edges that leave fewer triangles facing away (more than 120 degrees from
// their corners' normals); returns how many it turned.
std::size_t RepairFlips(const std::vector<Point3>& positions, const std::vector<Point3>& normals,
                        std::vector<std::uint32_t>& indices);
