// The grid that cuts a mesh's box into shards: S cells as close to cubes as
// a whole-number split of S allows. A triangle belongs to the cell that holds
// its centroid; centroids outside the box go to the nearest cell, so every
// triangle has exactly one shard whatever box is given.
#pragma once

#include <cstdint>

struct ShardGrid {
    double min[3] = {0, 0, 0};  //!< the box the grid covers
    double max[3] = {0, 0, 0};
    std::int32_t cells[3] = {1, 1, 1};  //!< cells along x, y, z; their product is the shard count

    std::int32_t Shards() const { return cells[0] * cells[1] * cells[2]; }
    // The shard of a point: x fastest, then y, then z.
    std::int32_t ShardOf(const double p[3]) const;
};

// The grid of `shards` cells (>= 1) over the box: of all splits
// nx * ny * nz == shards, the one whose cells have the smallest ratio of
// longest to shortest side (a flat axis of the box counts as a tiny one);
// of equal ones the one with the most cells along x, then y, so the choice
// is the same every run.
ShardGrid ChooseGrid(const double min[3], const double max[3], std::int32_t shards);
