#include "formats/gltf/tileset_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json TileJson(const TileRecord& tile, const double parentCentre[3])
{
    double c[3];
    tile.Centre(c);
    Json j;
    j["boundingVolume"]["box"] = {0.0, 0.0, 0.0,
                                  (tile.max[0] - tile.min[0]) / 2, 0.0, 0.0,
                                  0.0, (tile.max[1] - tile.min[1]) / 2, 0.0,
                                  0.0, 0.0, (tile.max[2] - tile.min[2]) / 2};
    j["geometricError"] = tile.error;
    j["transform"] = {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0,
                      c[0] - parentCentre[0], c[1] - parentCentre[1], c[2] - parentCentre[2], 1.0};
    if (!tile.uri.empty()) j["content"]["uri"] = tile.uri;
    if (!tile.children.empty()) {
        Json children = Json::array();
        for (const TileRecord& child : tile.children) children.push_back(TileJson(child, c));
        j["children"] = children;
    }
    return j;
}

}  // namespace

std::string MakeTilesetJson(const TileRecord& root, const double offset[3])
{
    // The root's translation carries the offset: its "parent" sits at -offset.
    const double origin[3] = {-offset[0], -offset[1], -offset[2]};
    Json root_json = TileJson(root, origin);
    Json rooted;
    rooted["boundingVolume"] = root_json["boundingVolume"];
    rooted["geometricError"] = root_json["geometricError"];
    rooted["refine"] = "REPLACE";
    for (auto it = root_json.begin(); it != root_json.end(); ++it)
        if (it.key() != "boundingVolume" && it.key() != "geometricError") rooted[it.key()] = it.value();

    // Not drawing the tileset at all loses the whole model: its diagonal.
    double diagonal = 0;
    for (int k = 0; k < 3; ++k) diagonal += (root.max[k] - root.min[k]) * (root.max[k] - root.min[k]);
    Json tileset;
    tileset["asset"] = {{"version", "1.1"}};
    tileset["geometricError"] = std::max(std::sqrt(diagonal), root.error);
    tileset["root"] = rooted;
    return tileset.dump() + "\n";
}
