// Joins independent tilesets (the shards of one mesh, each made by octtiles)
// under one root: the root's children reference the shards' tileset.json as
// external tilesets, and the root's content is a stand-in made from the
// shards' root stand-ins, so the whole mesh shows before any shard is
// loaded.
//
// Geometric error: the root stand-in is simplified from the shards' root
// contents, which already deviate from the full surface by up to their own
// error; so the root's error is the largest shard root error plus the
// measured deviation of the root stand-in from them. It never grows from
// the root to a shard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JoinOptions {
    std::size_t budget = 32768;  //!< at most this many triangles in the root stand-in
    bool force = false;          //!< replace a tileset.json or root.glb in OUTDIR that another program wrote
    bool compress = true;        //!< root.glb with EXT_meshopt_compression buffers
    double offset[3] = {0, 0, 0};  //!< added to the root's translation: where the shards' origin lies
};

struct JoinFigures {
    std::int32_t shards = 0;          //!< tilesets joined
    std::int32_t empty = 0;           //!< shard directories marked EMPTY (no triangles), left out
    std::int64_t shardTriangles = 0;  //!< triangles of the shards' root contents
    std::int64_t rootTriangles = 0;   //!< triangles of the root stand-in
    double shardError = 0;            //!< largest geometric error of a shard root
    double rootError = 0;             //!< the root's geometric error
};

// Checks DIR/tileset.json of every directory as octprobe check does, reads
// its root content (a directory holding a file EMPTY instead stands for a
// shard without triangles) and writes OUTDIR/root.glb and
// OUTDIR/tileset.json, each under a temporary name renamed when complete.
// Content URIs are relative to OUTDIR, an existing directory that every
// shard lies inside. False, with `why` naming the shard, when a shard lies
// outside OUTDIR, its tileset is unsound or cannot be read, the shards
// disagree on their attributes, or OUTDIR holds a tileset.json or root.glb
// that octjoin did not write (unless forced); nothing is written then, and
// nothing that is written holds a number that is not finite.
bool JoinTilesets(const std::vector<std::string>& dirs, const std::string& outDir, const JoinOptions& options,
                  JoinFigures& figures, std::string& why);
