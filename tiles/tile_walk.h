// The walk that makes every tile: one post-order pass over the octree. A leaf
// becomes a tile of its full-resolution triangles; an interior node a tile of
// the proxy made from its children's meshes. Memory holds the node records,
// the meshes of the children of each node on the current path, and per
// thread one leaf with the leaves it borrows vertices from and one node's work.
//
// Positions lie on lattices whose steps are powers of two: the full
// resolution on one of step s, the largest not above 1/16 of its mean edge
// (or the precision asked for); the stand-ins of each level on one of step
// s * 2^k, chosen by the same rule from their own mean edge. A level's step
// is known only once the level is made, so stand-ins wait in a scratch file
// and are written after the walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/gltf/glb_file.h"
#include "formats/gltf/tile_tree.h"
#include "tiles/mesh_placement.h"
#include "tiles/octree_source.h"
#include "tiles/vertex_normals.h"

struct TilingOptions {
    std::size_t budget = 32768;  //!< most triangles of a proxy
    int threads = 1;             //!< tiles made at the same time
    double precision = 0;        //!< largest lattice step wanted, tileset units; 0 leaves it to the mesh
    const MeshPlacement* placement = nullptr;  //!< the full resolution carried onto the globe first; null: kept as it is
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
    double lattice = 0;         //!< step of the stand-ins' lattice; 0 for a level without one
};

struct TilingFigures {
    std::vector<LevelFigures> levels;  //!< by depth in the tileset
    std::int64_t files = 0;
    std::int64_t bytes = 0;            //!< of the .glb files
    std::int64_t borderless = 0;       //!< stand-ins whose border could not be kept: seams may open there
    double lattice = 0;                //!< step of the full resolution's lattice
    double meanEdge = 0;               //!< of the full resolution's triangles, tileset units
};

// The full resolution's lattice step: the largest power of two not above
// 1/16 of the mean edge nor above `precision` (when above 0). Never below
// 2^-40 of the largest coordinate `largest`, so lattice counts stay far
// inside 64 bits, nor below 2^-23 of the model's widest side `extent`, so
// that a tile as wide as the model still holds its positions exactly as
// float counts of steps (whole numbers up to 2^24); a mesh without edges
// takes the float step there.
double FullLattice(double meanEdge, double precision, double largest, double extent);

// Writes a .glb per tile into `dir` and fills the tree. A node whose proxy
// holds every triangle below it (its children's meshes joined, none
// simplified away, and none of them a stand-in) becomes a tile without
// children: there is nothing finer to show. Every other stand-in keeps its
// children. A tile's error bounds the distance between what a viewer draws
// of it and what it draws of the full resolution, rounding to the lattices
// included; so a tile without children declares its own rounding. False,
// with `why`, on a read or write failure.
// `source` and `normals` (built) are the octree's; every thread opens the
// files again for reading of its own.
bool MakeTiles(const OctreeFiles& files, const OctreeSource& source, const VertexNormals& normals, const std::string& dir,
               const TilingOptions& options, TileRecord& root, TilingFigures& figures, std::string& why);
