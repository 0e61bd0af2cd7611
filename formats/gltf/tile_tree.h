// The tileset's tree as the walk builds it: one small record per tile, kept
// for the whole run (one per octree node at most).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct TileRecord {
    std::int32_t node = -1;         //!< octree node the tile stands for
    double min[3] = {0, 0, 0};      //!< box around the content and every child's box, model units
    double max[3] = {0, 0, 0};
    double error = 0;               //!< geometric error, model units; 0 for full resolution
    double step = 0;                //!< measured distance of the content to the children's contents
    std::int64_t flipped = 0;       //!< content triangles facing away from the children's
    std::int64_t triangles = 0;     //!< triangles of the content
    double lattice = 0;             //!< step of the lattice its positions lie on (a power of two); 0 for none
    bool openSeams = false;         //!< a stand-in that gave up its border to fit the budget: seams may open at it
    bool framed = false;            //!< its content is written around `origin`
    double origin[3] = {0, 0, 0};   //!< the frame's origin its content was written around
    std::string uri;                //!< content file, relative to the tileset
    std::vector<TileRecord> children;

    void Centre(double c[3]) const
    {
        for (int k = 0; k < 3; ++k) c[k] = (min[k] + max[k]) / 2;
    }
    // The origin of the tile's frame: where its content was written around,
    // or else its centre moved to the nearest point of its lattice (rounded
    // half up), so that a position on the lattice is a whole number of
    // steps from it.
    void Frame(double c[3]) const
    {
        if (framed) {
            for (int k = 0; k < 3; ++k) c[k] = origin[k];
            return;
        }
        Centre(c);
        if (lattice > 0)
            for (int k = 0; k < 3; ++k) c[k] = std::floor(c[k] / lattice + 0.5) * lattice;
    }
};
