/*
 * Merges a grid of PLY tiles into one raw triangle output. MergeTileGrid creates the output, then
 * walks every index of the range. For each index it names the tile with TileName, takes its box
 * from TileBox and loads it with ReadFaceMesh into the shared run, whose running box and counters
 * grow tile by tile. FinishOutput must come last, since it writes the running box gathered over
 * all the tiles.
 */
#include "merger/tile_grid.h"

#include <cstdio>

#include "merger/mesh_list.h"
#include "merger/mesh_loader.h"

std::string TileName(const std::string& basename, std::int64_t x, std::int64_t y, std::int64_t z)
{
    // Room for three 64-bit numbers of up to 20 characters each, the underscores and ".ply"; x=2,
    // y=-1, z=0 gives "_2_-1_0.ply".
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, "_%lld_%lld_%lld.ply", static_cast<long long>(x), static_cast<long long>(y),
                  static_cast<long long>(z));
    return basename + suffix;
}

Box3 TileBox(std::int64_t x, std::int64_t y, std::int64_t z)
{
    Box3 b;
    // Multiplied in double, so a large index cannot overflow an integer product; index 3 gives 300
    // to 400.
    b.min = {static_cast<float>(100.0 * static_cast<double>(x)), static_cast<float>(100.0 * static_cast<double>(y)),
             static_cast<float>(100.0 * static_cast<double>(z))};
    b.max = {static_cast<float>(100.0 * static_cast<double>(x + 1)), static_cast<float>(100.0 * static_cast<double>(y + 1)),
             static_cast<float>(100.0 * static_cast<double>(z + 1))};
    return b;
}

bool MergeTileGrid(const TileRange& range, const std::string& basename, MergeRun& run)
{
    if (!CreateOutput(run)) return false;
    std::printf("Reading from basename %s\n", basename.c_str());
    // 64-bit counters, so that a range ending at the largest index ends.
    for (std::int64_t x = range.min[0]; x <= range.max[0]; ++x)
        for (std::int64_t y = range.min[1]; y <= range.max[1]; ++y)
            for (std::int64_t z = range.min[2]; z <= range.max[2]; ++z) {
                const std::string name = TileName(basename, x, y, z);
                const Box3 tile = TileBox(x, y, z);
                std::printf("Reading Mesh %s\n", name.c_str());
                // Its result is not checked: a tile that cannot be read is passed over after its
                // message, and only RunStillSound ends the run early.
                ReadFaceMesh(name.c_str(), run, tile);
                if (!RunStillSound(run)) return false;
                PrintBox(" BB (%3.2f %3.2f %3.2f)-(%3.2f %3.2f %3.2f)\n", run.runningBox);
                PrintBox("MBB (%3.2f %3.2f %3.2f)-(%3.2f %3.2f %3.2f)\n", tile);
            }
    if (!FinishOutput(run, run.runningBox)) return false;
    std::printf("\nEnded\n Wrote %i triangles\n", static_cast<std::int32_t>(run.triangleCounter));
    return true;
}
