// How far a stand-in lies from the meshes it was made from: an upper bound
// on the two-sided Hausdorff distance between two triangle meshes over the
// same vertices, found without sampling.
//
// Every point q of one surface has a nearest point x on the other, inside a
// face, an edge or at a vertex, and q then lies in that feature's region: the
// prism over a face, the wedge around an edge, the cone at a vertex. Within a
// region the distance to its feature is convex, so over a triangle clipped to
// the region it is largest at a corner of the clipped polygon. The largest of
// these corners over every triangle and every feature near it bounds the
// distance everywhere, to rounding. Triangles the two meshes share add
// nothing and are passed over.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/box3.h"

struct SurfaceGap {
    double distance = 0;       //!< upper bound on the two-sided Hausdorff distance, model units
    std::size_t flipped = 0;   //!< triangles of `coarse` facing away from the nearest triangle of `fine`
};

// `fine` and `coarse` index `positions`, 3 per triangle. A mesh without
// triangles is infinitely far from one with triangles.
SurfaceGap MeasureSurfaceGap(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& fine,
                             const std::vector<std::uint32_t>& coarse);

// For each triangle of `coarse`, the unit normal of the `fine` triangle
// beneath its centre (whose prism holds the centre nearest to its plane);
// zero where no fine triangle lies beneath.
std::vector<Point3> NormalsBeneath(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& fine,
                                   const std::vector<std::uint32_t>& coarse);
