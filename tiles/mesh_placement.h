// Where the full resolution's vertices go before they become tiles when the
// model lies in a map's coordinate system: from the model's coordinates
// (plus its offset, turned so that its up axis is +z) to the source
// system's, and from there into the frame on the globe.
#pragma once

#include <string>

#include "formats/geo/geo_frame.h"
#include "formats/gltf/mesh.h"
#include "formats/gltf/tileset_json.h"

struct MeshPlacement {
    TileMatrix toSource = IdentityMatrix;  //!< model coordinates to the source system's
    GeoFrame frame;
};

// Carries the mesh's positions and normals into the frame. Each vertex is
// carried on its own, so a vertex shared by two tiles lands on the same
// point in both. False, with `why`, when PROJ cannot carry one.
bool PlaceMesh(TileMesh& mesh, const MeshPlacement& place, const GeoPlacer& placer, std::string& why);
