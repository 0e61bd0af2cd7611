// The walk that makes every tile: one post-order pass over the octree. A leaf
// becomes a tile of its full-resolution triangles; an interior node a tile of
// the proxy made from its children's meshes. Memory holds the node records,
// the meshes of the children of each node on the current path, and per
// thread one leaf with the leaves it borrows vertices from and one node's work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/gltf/glb_file.h"
#include "formats/gltf/tile_tree.h"
#include "tiles/octree_source.h"
#include "tiles/vertex_normals.h"

struct TilingOptions {
    std::size_t budget = 32768;  //!< most triangles of a proxy
    int threads = 1;             //!< tiles made at the same time
    GlbOptions glb;
    std::function<void()> nodeDone;  //!< called (from any worker) after each node; may be empty
};

struct LevelFigures {
    std::int64_t tiles = 0;
    std::int64_t triangles = 0;
    double maxError = 0;
    double maxStep = 0;         //!< largest measured distance of a stand-in to its children
    std::int64_t standIns = 0;  //!< tiles with children
    std::int64_t flipped = 0;   //!< stand-in triangles facing away from their children's
    std::int64_t standInTriangles = 0;
};

struct TilingFigures {
    std::vector<LevelFigures> levels;  //!< by depth in the tileset
    std::int64_t files = 0;
    std::int64_t bytes = 0;            //!< of the .glb files
    std::int64_t borderless = 0;       //!< stand-ins whose border could not be kept: seams may open there
};

// Writes a .glb per tile into `dir` and fills the tree. A node whose proxy
// holds every triangle below it (its children's meshes joined, none
// simplified away, and none of them a stand-in) becomes a tile without
// children: there is nothing finer to show. Every other stand-in keeps its
// children and an error above 0, whatever error the simplifier reports. False, with `why`, on a read
// or write failure.
// `source` and `normals` (built) are the octree's; every thread opens the
// files again for reading of its own.
bool MakeTiles(const OctreeFiles& files, const OctreeSource& source, const VertexNormals& normals, const std::string& dir,
               const TilingOptions& options, TileRecord& root, TilingFigures& figures, std::string& why);
