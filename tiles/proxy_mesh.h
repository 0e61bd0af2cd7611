// An interior node's stand-in: its children's meshes joined on shared vertex
// numbers and simplified to a triangle budget with meshoptimizer.
//
// Cracks: the simplifier first runs with the mesh's open border locked. The
// joined mesh's border is where the node's triangles meet triangles of other
// nodes (and the surface's own holes), so a proxy keeps exactly the
// full-resolution edges along its node's boundary, and whatever level a
// neighbouring tile shows, both sides of the seam have the same edges. Only
// when the locked border alone leaves more triangles than the budget (a
// triangle soup, where every edge is border) does it fall back to simplifying
// the border too, and then to vertex clustering.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tiles/tile_mesh.h"

enum class ProxyMethod { Whole, LockedBorder, FreeBorder, Clustered };

struct Proxy {
    TileMesh mesh;
    double error = 0;         //!< bound on the two-sided Hausdorff distance to the joined meshes, model units
    std::size_t flipped = 0;  //!< triangles facing away from the joined meshes where they lie
    std::vector<Point3> beneath;  //!< per triangle, the normal of the joined meshes under it (zero where none is)
    ProxyMethod method = ProxyMethod::Whole;
};

// Joins the meshes and simplifies the result to about `wanted` triangles,
// never more than `budget` (budget >= 1); meshes of `wanted` triangles or
// fewer are joined whole. Deterministic: the same meshes give the same proxy.
Proxy MakeProxy(const std::vector<const TileMesh*>& children, std::size_t budget, std::size_t wanted);

// The triangles a stand-in is made of: a quarter of what its children show,
// at most the budget. A node's cell is eight of its children's, and a
// surface crosses about four of them, so each level up keeps about the
// triangle density on screen of the level below at twice the distance,
// which is when its error lets a viewer show it. A stand-in barely coarser
// than its children would cost its bytes and give a viewer nothing.
inline std::size_t StandInTriangles(std::size_t childTriangles, std::size_t budget)
{
    return std::min(budget, std::max<std::size_t>(1, childTriangles / 4));
}

// The float step of a place whose largest coordinate is `largest`: the
// error a stand-in that dropped triangles reports at least, even where the
// simplifier measures nothing, so that a viewer close enough still refines.
inline double FloatStep(double largest) { return (largest > 1e-30 ? largest : 1e-30) * 0x1p-23; }

// A budget given on a command line: a whole number from 1 to 100,000,000.
inline bool ParseBudget(const char* text, std::size_t& budget)
{
    char* end = nullptr;
    const long n = text ? std::strtol(text, &end, 10) : 0;
    if (!end || end == text || *end != 0 || n < 1 || n > 100000000) return false;
    budget = static_cast<std::size_t>(n);
    return true;
}
