#include "tiles/proxy_mesh.h"

#include <meshoptimizer.h>

#include <algorithm>

#include "tiles/flip_repair.h"
#include "tiles/hausdorff_bound.h"

Proxy MakeProxy(const std::vector<const TileMesh*>& children, std::size_t budget, std::size_t wanted)
{
    Proxy proxy;
    const MeshJoin join = JoinIndices(children);
    const std::size_t vertices = join.from.size();
    wanted = std::clamp<std::size_t>(wanted, 1, budget);
    if (join.indices.size() / 3 <= wanted) {
        proxy.mesh = JoinedMesh(children, join);
        return proxy;
    }

    // The simplifier works in float: positions near the mesh's centre keep
    // their precision when the model lies far from the origin.
    Box3 box;
    for (const Point3& p : join.positions) box.Extend(p);
    const double centre[3] = {(double(box.min.x) + box.max.x) / 2, (double(box.min.y) + box.max.y) / 2,
                              (double(box.min.z) + box.max.z) / 2};
    std::vector<float> local(3 * vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
        local[3 * v] = static_cast<float>(join.positions[v].x - centre[0]);
        local[3 * v + 1] = static_cast<float>(join.positions[v].y - centre[1]);
        local[3 * v + 2] = static_cast<float>(join.positions[v].z - centre[2]);
    }
    const double scale = meshopt_simplifyScale(local.data(), vertices, 12);
    const std::size_t target = 3 * wanted, limit = 3 * budget;
    const std::vector<std::uint32_t>& in = join.indices;
    // No error bound: the triangle count decides, and the error is measured after.
    const float anyError = 1.0f;
    std::vector<std::uint32_t> out(in.size());
    // A locked border may keep more than wanted (its edges alone need
    // triangles); that is taken while it fits the budget, seams being worth
    // more than the triangles.
    std::size_t count = meshopt_simplify(out.data(), in.data(), in.size(), local.data(), vertices, 12, target, anyError,
                                         meshopt_SimplifyLockBorder, nullptr);
    proxy.method = ProxyMethod::LockedBorder;
    if (count > limit) {
        count = meshopt_simplify(out.data(), in.data(), in.size(), local.data(), vertices, 12, target, anyError, 0, nullptr);
        proxy.method = ProxyMethod::FreeBorder;
    }
    // Clustering may stop above its target; ask for less until it fits.
    for (std::size_t ask = target; count > limit && ask >= 3; ask /= 2) {
        count = meshopt_simplifySloppy(out.data(), in.data(), in.size(), local.data(), vertices, 12, ask, anyError, nullptr);
        proxy.method = ProxyMethod::Clustered;
    }
    out.resize(count > limit ? 0 : count);
    if (out.empty()) {
        // Nothing fits: an empty stand-in rather than one over budget, as
        // far from the children as the node is wide.
        proxy.error = scale;
    } else {
        std::vector<Point3> normals(join.from.size());
        for (std::size_t v = 0; v < normals.size(); ++v) normals[v] = children[join.from[v].mesh]->normals[join.from[v].vertex];
        FineSurface joined(join.positions, in);
        RepairFlips(join.positions, normals, joined.NormalsBeneath(out), out);
        // Measured, not the simplifier's estimate: that one follows its own
        // metric and can be several times below the real distance.
        const SurfaceGap gap = joined.Measure(out);
        proxy.error = gap.distance;
        proxy.flipped = gap.flipped;
        proxy.beneath = joined.NormalsBeneath(out);
    }
    proxy.mesh = TakeUsedVertices(children, join, out);
    return proxy;
}
