// How far a stand-in lies from the meshes it was made from: an upper bound
// on the two-sided Hausdorff distance between two triangle meshes over the
// same vertices, found without sampling.
//
// Every point of a triangle lies over the prism of some face of the other
// mesh (the points whose foot on the face's plane falls inside it), or in
// the thin gap beside a ridge or past an open border. Over one face the
// distance to its plane is convex, so over the part of a triangle cut to
// that prism it is largest at a corner of the part; in the gaps, the
// distance to one face is convex too. The largest such corner value over
// all parts bounds the distance everywhere, to rounding. Triangles the two
// meshes share add nothing and are passed over.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/box3.h"

struct SurfaceGap {
    double distance = 0;       //!< upper bound on the two-sided Hausdorff distance, model units
    std::size_t flipped = 0;   //!< triangles of `coarse` facing away from the nearest triangle of `fine`
};

// A fine mesh (3 indices of `positions` per triangle) ready to be measured
// against: positions widened to double, faces indexed when first needed.
// Both vectors must outlive it.
class FineSurface {
public:
    FineSurface(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& fine);
    ~FineSurface();

    // For each triangle of `coarse` (same positions), the unit normal of
    // the fine triangle beneath its centre (whose prism holds the centre
    // nearest to its plane); zero where no fine triangle lies beneath.
    std::vector<Point3> NormalsBeneath(const std::vector<std::uint32_t>& coarse);

    // The distance between `coarse` and the fine mesh. A mesh without
    // triangles is infinitely far from one with triangles.
    SurfaceGap Measure(const std::vector<std::uint32_t>& coarse);

private:
    struct Index;
    std::unique_ptr<Index> index_;
};

// The same for one coarse mesh.
SurfaceGap MeasureSurfaceGap(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& fine,
                             const std::vector<std::uint32_t>& coarse);
