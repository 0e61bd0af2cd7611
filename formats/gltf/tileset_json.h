// tileset.json of 3D Tiles: written from a tree of tiles, read whole and
// bounded from outside input, and the boxes and transforms of its tiles.
// Every writer of a tileset goes through WriteTilesetJson, so that all
// tilesets share one layout: 3D Tiles 1.1, REPLACE refinement at the root,
// and per tile a box, its geometric error, a transform and its content.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/gltf/tile_tree.h"

// A tileset.json of a billion triangles takes about 15 MB; none larger is read.
constexpr std::size_t MaxTilesetJsonBytes = std::size_t{64} << 20;

// A tile's transform: 16 numbers, column-major, as tileset.json stores them.
using TileMatrix = std::array<double, 16>;
constexpr TileMatrix IdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
using TileVector = std::array<double, 3>;

// m * (p, w): a point for w = 1, a direction for w = 0.
TileVector ApplyMatrix(const TileMatrix& m, const TileVector& p, double w);

// A box bounding volume: its centre, then its three half axes.
using TileBox = std::array<double, 12>;
// The box with the given centre and half extents along x, y and z.
TileBox AlignedBox(const double centre[3], const double half[3]);
// The translation by (x, y, z).
TileMatrix Translation(double x, double y, double z);

// One tile as written.
struct TilesetTile {
    TileBox box{};
    double error = 0;                       //!< geometric error, model units
    TileMatrix transform = IdentityMatrix;  //!< to the parent's frame
    std::string uri;                        //!< content, relative to the tileset; empty for none
    bool openSeams = false;                 //!< written as extras.openSeams: its border does not meet its neighbours' exactly
    std::vector<TilesetTile> children;
};

// The file's text: asset version 1.1 (with `extras` as asset.extras when it
// is an object), the tileset's geometric error, and the root tile with
// REPLACE refinement. The same tree gives the same bytes.
std::string WriteTilesetJson(const TilesetTile& root, double geometricError,
                             const nlohmann::ordered_json& extras = nlohmann::ordered_json());

// The product a * b: b's frame carried by a.
TileMatrix MultiplyMatrix(const TileMatrix& a, const TileMatrix& b);

// The inverse of a rigid transform (a turn and a move), as a placed root's is.
TileMatrix InverseRigid(const TileMatrix& m);

// The tileset of octtiles' tile tree: a box around each tile in the tile's
// own frame, and per tile a translation to its frame origin (its centre on
// its lattice; relative to its parent's). `place` carries the model's frame
// into the tileset's (the offset, the turn that puts its up axis on +z, or
// a frame on the globe) and goes into the root's transform.
std::string MakeTilesetJson(const TileRecord& root, const TileMatrix& place,
                            const nlohmann::ordered_json& extras = nlohmann::ordered_json());

enum class TilesetRead { Ok, Unreadable, Unparsable, NotObject };

// Reads `path` whole and bounded (ReadFileWithin under `folder`, at most
// MaxTilesetJsonBytes, nesting bounded) and parses it; `why` says what went
// wrong when the result is not Ok.
TilesetRead ReadTilesetJson(const std::string& folder, const std::string& path, nlohmann::json& j, std::string& why);
