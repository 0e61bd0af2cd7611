#include "probe/tileset_info.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "formats/gltf/tileset_json.h"
#include "shared/bounded_file.h"

namespace {

struct Count {
    long tiles = 0, contents = 0, external = 0;
    int levels = 0;
};

void Walk(const nlohmann::json& tile, int depth, Count& count)
{
    if (!tile.is_object() || depth > 64) return;
    ++count.tiles;
    count.levels = std::max(count.levels, depth + 1);
    if (tile.contains("content") && tile["content"].is_object() && tile["content"].contains("uri") &&
        tile["content"]["uri"].is_string()) {
        const std::string uri = tile["content"]["uri"];
        (uri.size() >= 5 && uri.compare(uri.size() - 5, 5, ".json") == 0 ? count.external : count.contents)++;
    }
    if (tile.contains("children") && tile["children"].is_array())
        for (const nlohmann::json& child : tile["children"]) Walk(child, depth + 1, count);
}

std::string Line(const char* name, const std::string& value)
{
    char head[32];
    std::snprintf(head, sizeof head, "  %-16s  ", name);
    return head + value + "\n";
}

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

bool TilesetInfo(const char* path, bool json, std::string& text, std::string& why)
{
    std::string dir = path;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    nlohmann::json j;
    if (ReadTilesetJson(RealFolder(dir), path, j, why) != TilesetRead::Ok) return false;
    if (!j.contains("root") || !j["root"].is_object()) return why = "it has no root tile", false;
    Count count;
    Walk(j["root"], 0, count);
    const nlohmann::json& root = j["root"];
    const double error = root.contains("geometricError") && root["geometricError"].is_number() ? root["geometricError"].get<double>() : 0;
    const nlohmann::json asset = j.contains("asset") && j["asset"].is_object() ? j["asset"] : nlohmann::json::object();
    const nlohmann::json extras = asset.contains("extras") && asset["extras"].is_object() ? asset["extras"] : nlohmann::json::object();
    const std::string up = extras.contains("up") && extras["up"].is_string() ? extras["up"].get<std::string>() : "z";
    const nlohmann::json crs = extras.contains("crs") && extras["crs"].is_object() ? extras["crs"] : nlohmann::json();
    const std::string version = asset.contains("version") && asset["version"].is_string() ? asset["version"].get<std::string>() : "?";
    if (json) {
        nlohmann::ordered_json o;
        o["version"] = version;
        o["tiles"] = count.tiles;
        o["contents"] = count.contents;
        o["externalTilesets"] = count.external;
        o["levels"] = count.levels;
        o["rootGeometricError"] = error;
        o["up"] = up;
        if (!crs.is_null()) o["crs"] = crs;
        text = o.dump(2) + "\n";
        return true;
    }
    text = std::string("Tileset, 3D Tiles ") + version + "\n";
    text += Line("tiles", std::to_string(count.tiles) + " (" + std::to_string(count.contents) + " with content" +
                               (count.external ? ", " + std::to_string(count.external) + " external tilesets" : "") + ")");
    text += Line("levels", std::to_string(count.levels));
    text += Line("root error", Number(error));
    text += Line("up axis", up == "z" ? "z" : up + " (turned onto +z by the root transform)");
    if (crs.is_null()) {
        text += Line("placed", "no (a frame of its own)");
        return true;
    }
    const auto field = [&crs](const char* name) {
        return crs.contains(name) && crs[name].is_string() ? crs[name].get<std::string>() : std::string("?");
    };
    const auto number = [&crs](const char* name) { return crs.contains(name) && crs[name].is_number() ? crs[name].get<double>() : 0.0; };
    text += Line("placed from", field("source") + " (" + field("name") + ")");
    text += Line("frame origin", "longitude " + Number(number("longitude")) + ", latitude " + Number(number("latitude")) +
                                     ", height " + Number(number("height")) + " m");
    if (crs.contains("sourceOrigin") && crs["sourceOrigin"].is_array() && crs["sourceOrigin"].size() == 3) {
        std::string at;
        for (const nlohmann::json& v : crs["sourceOrigin"]) at += (at.empty() ? "" : " ") + (v.is_number() ? Number(v.get<double>()) : "?");
        text += Line("", at + " in " + field("source"));
    }
    return true;
}
