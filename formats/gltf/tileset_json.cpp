#include "formats/gltf/tileset_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shared/bounded_file.h"
#include "shared/json_input.h"

namespace {

using Json = nlohmann::ordered_json;  // what is written keeps its order

Json TileJson(const TilesetTile& tile, bool root)
{
    Json j;
    j["boundingVolume"]["box"] = tile.box;
    j["geometricError"] = tile.error;
    if (root) j["refine"] = "REPLACE";
    j["transform"] = tile.transform;
    if (!tile.uri.empty()) j["content"]["uri"] = tile.uri;
    if (tile.openSeams) j["extras"]["openSeams"] = true;
    if (!tile.children.empty()) {
        Json children = Json::array();
        for (const TilesetTile& child : tile.children) children.push_back(TileJson(child, false));
        j["children"] = children;
    }
    return j;
}

TilesetTile FromRecord(const TileRecord& tile, const double parentFrame[3])
{
    double c[3], f[3];
    tile.Centre(c);
    tile.Frame(f);
    const double centre[3] = {c[0] - f[0], c[1] - f[1], c[2] - f[2]};
    const double half[3] = {(tile.max[0] - tile.min[0]) / 2, (tile.max[1] - tile.min[1]) / 2, (tile.max[2] - tile.min[2]) / 2};
    TilesetTile t;
    t.box = AlignedBox(centre, half);
    t.error = tile.error;
    t.transform = Translation(f[0] - parentFrame[0], f[1] - parentFrame[1], f[2] - parentFrame[2]);
    t.uri = tile.uri;
    t.openSeams = tile.openSeams;
    for (const TileRecord& child : tile.children) t.children.push_back(FromRecord(child, f));
    return t;
}

}  // namespace

TileVector ApplyMatrix(const TileMatrix& m, const TileVector& p, double w)
{
    TileVector out;
    for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r] * w;
    return out;
}

TileBox AlignedBox(const double centre[3], const double half[3])
{
    return {centre[0], centre[1], centre[2], half[0], 0.0, 0.0, 0.0, half[1], 0.0, 0.0, 0.0, half[2]};
}

TileMatrix Translation(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

TileMatrix MultiplyMatrix(const TileMatrix& a, const TileMatrix& b)
{
    TileMatrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return m;
}

TileMatrix InverseRigid(const TileMatrix& m)
{
    TileMatrix r = IdentityMatrix;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) r[4 * c + k] = m[4 * k + c];
    for (int k = 0; k < 3; ++k) r[12 + k] = -(r[k] * m[12] + r[4 + k] * m[13] + r[8 + k] * m[14]);
    return r;
}

std::string WriteTilesetJson(const TilesetTile& root, double geometricError, const Json& extras)
{
    Json tileset;
    tileset["asset"] = {{"version", "1.1"}};
    if (extras.is_object() && !extras.empty()) tileset["asset"]["extras"] = extras;
    tileset["geometricError"] = geometricError;
    tileset["root"] = TileJson(root, true);
    return tileset.dump() + "\n";
}

std::string MakeTilesetJson(const TileRecord& root, const TileMatrix& place, const Json& extras)
{
    const double origin[3] = {0, 0, 0};
    TilesetTile top = FromRecord(root, origin);
    top.transform = MultiplyMatrix(place, top.transform);
    // Not drawing the tileset at all loses the whole model: its diagonal.
    double diagonal = 0;
    for (int k = 0; k < 3; ++k) diagonal += (root.max[k] - root.min[k]) * (root.max[k] - root.min[k]);
    return WriteTilesetJson(top, std::max(std::sqrt(diagonal), root.error), extras);
}

TilesetRead ReadTilesetJson(const std::string& folder, const std::string& path, nlohmann::json& j, std::string& why)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadFileWithin(folder, path, MaxTilesetJsonBytes, bytes, why)) return TilesetRead::Unreadable;
    if (!ParseJsonInput(reinterpret_cast<const char*>(bytes.data()), bytes.size(), j, why)) return TilesetRead::Unparsable;
    if (!j.is_object()) return why = "is not a JSON object", TilesetRead::NotObject;
    return TilesetRead::Ok;
}
