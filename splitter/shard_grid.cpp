#include "splitter/shard_grid.h"

#include <algorithm>
#include <cmath>

std::int32_t ShardGrid::ShardOf(const double p[3]) const
{
    std::int32_t at[3];
    for (int k = 0; k < 3; ++k) {
        // In halves: a box (or a point's distance) across most of the
        // double range still has a finite size.
        const double size = max[k] / 2 - min[k] / 2;
        const double t = size > 0 ? (p[k] / 2 - min[k] / 2) / size * cells[k] : 0.0;
        // A centroid outside the box goes to the nearest cell. The clamp comes
        // before the cast: far outside a tiny box, t is beyond any integer
        // (or infinite, or NaN from a file changed since it was planned).
        at[k] = t >= cells[k] ? cells[k] - 1 : t >= 1 ? static_cast<std::int32_t>(t) : 0;
    }
    return at[0] + cells[0] * (at[1] + cells[1] * at[2]);
}

ShardGrid ChooseGrid(const double min[3], const double max[3], std::int32_t shards)
{
    ShardGrid grid;
    double size[3];
    for (int k = 0; k < 3; ++k) {
        grid.min[k] = min[k];
        grid.max[k] = max[k];
        size[k] = max[k] / 2 - min[k] / 2;  // as ShardOf measures it; only ratios count
    }
    // A flat axis still gets a size, so that cutting it is worst, not free.
    const double largest = std::max({size[0], size[1], size[2], 1e-30});
    for (double& s : size) s = std::max(s, largest * 1e-9);
    double best = INFINITY;
    // Most cuts along x first: of equal shapes, the one cut along x, then y.
    for (std::int32_t nx = shards; nx >= 1; --nx) {
        if (shards % nx) continue;
        for (std::int32_t ny = shards / nx; ny >= 1; --ny) {
            if ((shards / nx) % ny) continue;
            const std::int32_t nz = shards / nx / ny;
            const double side[3] = {size[0] / nx, size[1] / ny, size[2] / nz};
            const double ratio = std::max({side[0], side[1], side[2]}) / std::min({side[0], side[1], side[2]});
            if (ratio < best * (1 - 1e-12)) {
                best = ratio;
                grid.cells[0] = nx;
                grid.cells[1] = ny;
                grid.cells[2] = nz;
            }
        }
    }
    return grid;
}
