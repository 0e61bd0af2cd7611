// What octtiles promises of its tiles' positions, checked from the files
// alone: every position is a whole number of steps of a power-of-two lattice
// from its tileset's root frame, a tile without children declares at least
// its rounding, and tiles on one lattice (a level's stand-ins, or all the
// full-resolution tiles) that meet at a border meet on the same points.
// Contents that another program wrote (their glTF asset names another
// generator) are not held to it. Nothing here prints.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/gltf/glb_format.h"
#include "formats/gltf/tileset_json.h"
#include "shared/findings.h"

// Where a tile lies in its tileset, for the lattice: the sum of the
// translations from its tileset's root frame, while every transform below
// the root is a translation.
struct LatticeFrame {
    int tileset = 0;          //!< which tileset.json (external ones count apart)
    int depth = 0;            //!< below its tileset's root
    bool known = true;        //!< every transform on the way is a translation
    TileVector offset{0, 0, 0};  //!< from the root's frame, model axes
};

class LatticeCheck {
public:
    // `borders`: look for cracks too (holding border edges until Finish).
    explicit LatticeCheck(bool borders = true) : borders_on_(borders) {}
    // One tile's content, as CheckGlbMeshes passed it.
    // `openSeams`: a stand-in that gave up its border (octtiles marks it),
    // whose edges are not held to meet.
    void Content(const GlbFile& glb, const LatticeFrame& frame, bool childless, double error, const std::string& where,
                 Findings& findings, bool openSeams = false);
    // Once every content of tileset `tileset` is in (-1: of every
    // tileset): borders that miss each other by a step. Their edges are let
    // go of then; until then each border edge takes 28 bytes.
    void Finish(Findings& findings, int tileset = -1);

private:
    using Point = std::array<std::int64_t, 3>;
    using Near = std::array<std::int32_t, 3>;  //!< steps from the group's origin
    struct Edge {
        Near a, b;
        std::int32_t tile;
    };
    // Tiles of one tileset, on one lattice, at one depth (all the
    // full-resolution tiles together): they must meet exactly.
    using Group = std::tuple<int, double, int>;
    struct Border {
        Point origin{};      //!< the first corner met: edges count from it
        bool wide = false;   //!< an edge lay too far from it to count; the group is not checked
        std::vector<Edge> edges;
    };
    std::map<Group, Border> borders_;
    std::vector<std::string> names_;  //!< by tile
    bool borders_on_;
};
