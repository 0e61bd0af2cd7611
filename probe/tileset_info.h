// `info` of a tileset.json: how many tiles and levels it holds, its root's
// error, the up axis it was turned by and where on the globe it was placed
// (from asset.extras, as octtiles and octjoin record them). Reads the one
// file; external tilesets are counted, not followed. Nothing here prints.
#pragma once

#include <string>

// The text octprobe prints (or a JSON object with --json). False, with
// `why`, for a file that is not a tileset.json.
bool TilesetInfo(const char* path, bool json, std::string& text, std::string& why);
