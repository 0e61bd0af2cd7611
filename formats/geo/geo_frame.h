// A model in a map's coordinate system (a projection such as UTM, with
// heights) placed on the WGS 84 globe. Its tiles are written in the
// east-north-up frame at the model's centre, in metres: each vertex is
// carried from the source system to the earth-centred one (EPSG:4978) by
// PROJ, one by one, and from there into the frame; the tileset's root
// transform carries the frame back to earth-centred coordinates. A single
// rigid turn for the whole model would miss the projection's changing scale
// and grid convergence across a site, by decimetres over a few kilometres.
#pragma once

#include <cstddef>
#include <string>

#include "formats/gltf/tileset_json.h"

struct GeoFrame {
    std::string source;         //!< the system as given: "EPSG:32632", or any text PROJ takes
    std::string name;           //!< PROJ's name of it
    std::string proj;           //!< as a PROJ string, for clients that read them; "" when it has none
    double earth[3] = {0, 0, 0};            //!< the frame's origin, earth-centred (EPSG:4978), metres
    double sourceOrigin[3] = {0, 0, 0};     //!< the same point in the source system
    double longitude = 0, latitude = 0, height = 0;  //!< of the origin: degrees, ellipsoidal metres
    double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  //!< east, north, up: unit vectors, earth-centred
    double normals[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  //!< row-major: source directions of normals to the frame's
    double scale = 1;           //!< frame metres per source unit near the origin

    // The root transform: the frame's coordinates to earth-centred ones.
    TileMatrix ToEarth() const;
};

// What the tileset records of the frame (asset.extras.crs): the source
// system, as given, by name and as a PROJ string, and the origin on the
// globe and in the source system. A client turns a point of the frame back
// into the source system with these alone.
nlohmann::ordered_json GeoFrameJson(const GeoFrame& frame);

// Whether PROJ knows `code` as a system whose coordinates are lengths (a
// projected, geocentric or engineering system, alone or with heights);
// false with PROJ's own reason, or with the system's angular unit.
bool CheckSourceSystem(const std::string& code, std::string& why);

// The frame for a model whose centre lies at `centre` in the source system
// `code`: its origin is that point. False, with `why`, when PROJ cannot
// place it.
bool SettleGeoFrame(const std::string& code, const double centre[3], GeoFrame& frame, std::string& why);

// Carries source coordinates into a frame. PROJ's objects may not be shared
// between threads: each thread opens a placer of its own.
class GeoPlacer {
public:
    GeoPlacer() = default;
    GeoPlacer(const GeoPlacer&) = delete;
    GeoPlacer& operator=(const GeoPlacer&) = delete;
    ~GeoPlacer();

    bool Open(const GeoFrame& frame, std::string& why);
    // `xyz` (n points, x y z each) from the source system into the frame,
    // in place. False, with `why`, when a point lies where the system is
    // not defined (PROJ cannot carry it).
    bool Place(double* xyz, std::size_t n, std::string& why) const;

private:
    void* context_ = nullptr;  //!< PJ_CONTEXT
    void* toEarth_ = nullptr;  //!< PJ: source system to EPSG:4978
    GeoFrame frame_;
};
