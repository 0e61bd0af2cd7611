#include "formats/gltf/lattice_check.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "shared/json_input.h"

namespace {

using Json = nlohmann::json;

// v / step as a whole number; false when it is not one (or too large).
bool Steps(double v, double step, std::int64_t& out)
{
    const double q = v / step;
    if (!(std::fabs(q) < 0x1p52) || q != std::floor(q)) return false;
    out = static_cast<std::int64_t>(q);
    return true;
}

bool PowerOfTwo(double s)
{
    int exponent = 0;
    return s > 0 && std::isfinite(s) && std::frexp(s, &exponent) == 0.5;
}

}  // namespace

void LatticeCheck::Content(const GlbFile& glb, const LatticeFrame& frame, bool childless, double error,
                           const std::string& where, Findings& findings, bool openSeams)
{
    const Json* asset = JsonMember(glb.json, "asset");
    const Json* generator = asset ? JsonMember(*asset, "generator") : nullptr;
    if (!generator || *generator != "octtiles") return;
    const Json* meshes = JsonMember(glb.json, "meshes");
    if (!meshes || !meshes->is_array() || meshes->size() != 1) return;
    GlbPlacement placement;
    std::string why;
    if (!GlbMeshPlacement(glb, 0, placement, why)) return;
    const double* m = placement.m;
    const double step = m[0];
    if (!PowerOfTwo(step) || m[5] != step || m[10] != step || m[1] != 0 || m[2] != 0 || m[4] != 0 || m[6] != 0 || m[8] != 0 ||
        m[9] != 0) {
        findings.Add(-1, -1, "%s: its positions are not scaled by one power of two, the step of a lattice", where.c_str());
        return;
    }
    // A tile without children is off the octree by its rounding alone, and
    // a viewer must know it.
    if (childless && error < 0.8660254037844386 * step * (1 - 1e-12))
        findings.Add(-1, -1, "%s declares geometricError %g, less than its rounding to a lattice of step %g", where.c_str(), error,
                     step);
    // The corner the positions count from, then the tile's frame, in whole
    // steps from the tileset's root frame (glTF axes).
    Point corner{};
    bool on = true;
    for (int c = 0; c < 3; ++c) on = on && Steps(m[12 + c], step, corner[c]);
    if (frame.known) {
        const std::array<double, 3> offset = ModelToGltf(frame.offset[0], frame.offset[1], frame.offset[2]);
        for (int c = 0; c < 3; ++c) {
            std::int64_t k = 0;
            on = on && Steps(offset[c], step, k);
            corner[c] += k;
        }
    }
    const Json& primitive = (*meshes)[0]["primitives"][0];
    const Json* attributes = JsonMember(primitive, "attributes");
    const Json* position = attributes ? JsonMember(*attributes, "POSITION") : nullptr;
    const Json* indexAccessor = JsonMember(primitive, "indices");
    GlbAccessor positions, indices;
    std::vector<std::uint32_t> triangles;
    if (!position || !indexAccessor || !ReadGlbAccessor(glb, *position, positions, why) ||
        !ReadGlbAccessor(glb, *indexAccessor, indices, why) || !GlbIndices(indices, triangles))
        return;
    const std::vector<float> q = GlbFloats(positions);
    std::vector<Point> points(positions.count);
    for (std::size_t v = 0; v < positions.count && on; ++v)
        for (int c = 0; c < 3 && on; ++c) {
            const double x = q[3 * v + static_cast<std::size_t>(c)];
            on = x == std::floor(x) && std::fabs(x) < 0x1p24;
            points[v][c] = corner[c] + static_cast<std::int64_t>(x);
        }
    if (!on) {
        findings.Add(-1, -1, "%s: its positions are not whole steps of its lattice (step %g) from its tileset's root", where.c_str(),
                     step);
        return;
    }
    if (!frame.known || openSeams || !borders_on_) return;
    // Its border: the edges that one triangle of its own uses.
    std::vector<std::uint64_t> keys;
    keys.reserve(triangles.size());
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = triangles[t + k], b = triangles[t + (k + 1) % 3];
            keys.push_back(std::uint64_t{std::min(a, b)} << 32 | std::max(a, b));
        }
    std::sort(keys.begin(), keys.end());
    const std::int32_t tile = static_cast<std::int32_t>(names_.size());
    names_.push_back(where);
    const Group group{frame.tileset, step, childless ? -1 : frame.depth};
    auto found = borders_.find(group);
    if (found == borders_.end()) found = borders_.emplace(group, Border{corner, false, {}}).first;
    Border& border = found->second;
    const auto near = [&border](const Point& p, Near& out) {
        for (int c = 0; c < 3; ++c) {
            const std::int64_t d = p[c] - border.origin[c];
            if (d < -0x3fffffff || d > 0x3fffffff) return false;
            out[c] = static_cast<std::int32_t>(d);
        }
        return true;
    };
    for (std::size_t k = 0; k < keys.size() && !border.wide;) {
        std::size_t run = k + 1;
        while (run < keys.size() && keys[run] == keys[k]) ++run;
        const std::uint32_t a = static_cast<std::uint32_t>(keys[k] >> 32), b = static_cast<std::uint32_t>(keys[k]);
        Edge e{{}, {}, tile};
        if (run == k + 1 && a < points.size() && b < points.size() && points[a] != points[b]) {
            if (near(points[a], e.a) && near(points[b], e.b))
                border.edges.push_back(e);
            else
                border.wide = true;
        }
        k = run;
    }
    if (border.wide) border.edges = {};
}

void LatticeCheck::Finish(Findings& findings, int tileset)
{
    // Two tiles that meet at a border on one lattice hold its edges at the
    // same points. Two edges of two tiles, neither held by any other tile at
    // the same points, whose ends each lie a step or less from the other's
    // but none on it, are the two sides of a crack. (Edges a step apart that
    // share a point, or that meet a partner exactly, are the mesh's own,
    // where its vertices lie closer than the lattice's step.)
    for (auto it = borders_.begin(); it != borders_.end();) {
        if (tileset >= 0 && std::get<0>(it->first) != tileset) {
            ++it;
            continue;
        }
        std::vector<Edge>& edges = it->second.edges;
        // Edges sorted by the cell of two steps that holds their midpoint,
        // found by search: no memory beyond the edges themselves.
        const auto cell = [](const Edge& e) {
            return Near{(e.a[0] + e.b[0]) >> 2, (e.a[1] + e.b[1]) >> 2, (e.a[2] + e.b[2]) >> 2};
        };
        std::sort(edges.begin(), edges.end(), [&](const Edge& x, const Edge& y) { return cell(x) < cell(y); });
        const auto near = [](const Near& p, const Near& q) {
            return std::abs(p[0] - q[0]) <= 1 && std::abs(p[1] - q[1]) <= 1 && std::abs(p[2] - q[2]) <= 1;
        };
        const auto same = [](const Edge& x, const Edge& y) {
            return (x.a == y.a && x.b == y.b) || (x.a == y.b && x.b == y.a);
        };
        // Calls `f` with every edge of another tile whose midpoint's cell
        // is next to edge e's: the nine rows of three cells, each a run.
        const auto around = [&](std::size_t e, auto&& f) {
            const Near c = cell(edges[e]);
            for (std::int32_t dx = -1; dx <= 1; ++dx)
                for (std::int32_t dy = -1; dy <= 1; ++dy) {
                    const Near from{c[0] + dx, c[1] + dy, c[2] - 1}, to{c[0] + dx, c[1] + dy, c[2] + 1};
                    auto g = std::lower_bound(edges.begin(), edges.end(), from,
                                              [&](const Edge& x, const Near& p) { return cell(x) < p; });
                    for (; g != edges.end() && !(to < cell(*g)); ++g)
                        if (g->tile != edges[e].tile) f(static_cast<std::size_t>(g - edges.begin()));
                }
        };
        std::vector<std::uint8_t> matched(edges.size(), 0);
        for (std::size_t e = 0; e < edges.size(); ++e)
            around(e, [&](std::size_t g) {
                if (same(edges[e], edges[g])) matched[e] = 1;
            });
        std::size_t cracks = 0;
        std::int32_t first = -1, other = -1;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            if (matched[e]) continue;
            const Edge& x = edges[e];
            around(e, [&](std::size_t g) {
                const Edge& y = edges[g];
                if (g <= e || matched[g] || x.a == y.a || x.a == y.b || x.b == y.a || x.b == y.b) return;
                if (((near(x.a, y.a) && near(x.b, y.b)) || (near(x.a, y.b) && near(x.b, y.a))) && cracks++ == 0)
                    first = x.tile, other = y.tile;
            });
        }
        if (cracks > 0)
            findings.Add(-1, -1, "%s and %s: %zu border edges of tiles on one lattice (step %g) meet a step apart, not on the same points",
                         names_[static_cast<std::size_t>(first)].c_str(), names_[static_cast<std::size_t>(other)].c_str(), cracks,
                         std::get<1>(it->first));
        it = borders_.erase(it);
    }
}
