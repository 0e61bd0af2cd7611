#!/usr/bin/env python3
"""Where a tileset's bytes go: per input triangle, the bytes of each stream
(positions, normals, colours, confidences, indices) and of the glTF and
tileset JSON, for the full-resolution tiles and for the stand-ins apart.
Compressed streams count as stored (the EXT_meshopt_compression view), plain
ones as their buffer views. Input triangles are those of the tiles without
children, which hold the full resolution.
    bench/tile_bytes.py DIR   (DIR/tileset.json and its .glb files)
"""
import json
import os
import struct
import sys

STREAMS = ["POSITION", "NORMAL", "COLOR_0", "_CONFIDENCE", "indices", "glTF JSON"]


def glb_streams(path):
    data = open(path, "rb").read()
    json_length = struct.unpack_from("<I", data, 12)[0]
    gltf = json.loads(data[20:20 + json_length])
    views = gltf["bufferViews"]

    def stored(accessor):
        view = views[gltf["accessors"][accessor]["bufferView"]]
        packed = view.get("extensions", {}).get("EXT_meshopt_compression")
        return packed["byteLength"] if packed else view["byteLength"]

    sizes = {"glTF JSON": json_length}
    triangles = 0
    for primitive in gltf["meshes"][0]["primitives"]:
        for name, accessor in primitive["attributes"].items():
            sizes[name] = sizes.get(name, 0) + stored(accessor)
        sizes["indices"] = sizes.get("indices", 0) + stored(primitive["indices"])
        triangles += gltf["accessors"][primitive["indices"]]["count"] // 3
    return sizes, triangles


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: bench/tile_bytes.py DIR")
    folder = sys.argv[1]
    tileset_path = os.path.join(folder, "tileset.json")
    totals = {"full resolution": {}, "stand-ins": {}}
    triangles = {"full resolution": 0, "stand-ins": 0}

    def walk(tile):
        children = tile.get("children", [])
        if "content" in tile:
            kind = "stand-ins" if children else "full resolution"
            sizes, count = glb_streams(os.path.join(folder, tile["content"]["uri"]))
            for name, size in sizes.items():
                totals[kind][name] = totals[kind].get(name, 0) + size
            triangles[kind] += count
        for child in children:
            walk(child)

    walk(json.load(open(tileset_path))["root"])
    inputs = triangles["full resolution"]
    if inputs == 0:
        sys.exit("bench/tile_bytes.py: no triangles in " + tileset_path)
    everything = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
    print("%-16s %9s %s" % ("bytes/input tri", "triangles", " ".join("%11s" % s for s in STREAMS)))
    for kind in totals:
        print("%-16s %9.2f %s" % (kind, triangles[kind] / inputs,
                                  " ".join("%11.2f" % (totals[kind].get(s, 0) / inputs) for s in STREAMS)))
    print("%-16s %9s %11.2f (and %.2f for tileset.json and the glb headers)" % (
        "whole tileset", "", everything / inputs,
        (everything - sum(sum(t.values()) for t in totals.values())) / inputs))


main()
