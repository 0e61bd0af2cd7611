// Stand-in triangles turned over. The simplifier keeps each collapse from
// turning a triangle by more than it allows, but over many collapses a few
// triangles end up facing away from the surface they stand for, and show as
// dark specks. Turning the edge such a triangle shares with a neighbour
// (the quad's other diagonal) mends most of them without moving a vertex or
// touching the border, so seams with neighbouring tiles stay closed; the
// few left are wound the other way, in place.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/box3.h"

// `normals`: the full-resolution surface's normal at each vertex; `beneath`:
// per triangle, the normal of the surface under it (zero where unknown: its
// corners' normals stand in). Turns the edges under triangles facing away
// (more than 120 degrees) where both new triangles face the surface, then
// reverses the triangles still facing away.
struct FlipRepairs {
    std::size_t turned = 0;    //!< edges turned
    std::size_t reversed = 0;  //!< triangles wound the other way
};
FlipRepairs RepairFlips(const std::vector<Point3>& positions, const std::vector<Point3>& normals,
                        const std::vector<Point3>& beneath, std::vector<std::uint32_t>& indices);
