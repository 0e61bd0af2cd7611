#include "tiles/flip_repair.h"

#include <cmath>
#include <utility>
#include <unordered_map>

namespace {

struct Vec {
    double x, y, z;
};
Vec Sub(const Point3& a, const Point3& b) { return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

std::uint64_t Key(std::uint32_t from, std::uint32_t to) { return std::uint64_t(from) << 32 | to; }

class Repair {
public:
    Repair(const std::vector<Point3>& positions, const std::vector<Point3>& normals, const std::vector<Point3>& beneath,
           std::vector<std::uint32_t>& indices)
        : p_(positions), n_(normals), t_(indices)
    {
        // What each face should face: the surface beneath it, or where
        // that is unknown, its corners' normals.
        ref_.resize(t_.size() / 3);
        known_.resize(t_.size() / 3);
        for (std::size_t f = 0; f < ref_.size(); ++f) {
            const Point3 b = f < beneath.size() ? beneath[f] : Point3{0, 0, 0};
            known_[f] = b.x != 0 || b.y != 0 || b.z != 0;
            if (known_[f]) {
                ref_[f] = {b.x, b.y, b.z};
            } else {
                const std::uint32_t a = t_[3 * f], c = t_[3 * f + 1], d = t_[3 * f + 2];
                ref_[f] = {double(n_[a].x) + n_[c].x + n_[d].x, double(n_[a].y) + n_[c].y + n_[d].y,
                           double(n_[a].z) + n_[c].z + n_[d].z};
            }
        }
    }

    // Facing: the cosine between the triangle's normal and the sum of its
    // corners' surface normals; 1 for a triangle without area.
    double Facing(std::uint32_t a, std::uint32_t b, std::uint32_t c) const
    {
        const Vec n = Cross(Sub(p_[b], p_[a]), Sub(p_[c], p_[a]));
        const Vec s{double(n_[a].x) + n_[b].x + n_[c].x, double(n_[a].y) + n_[b].y + n_[c].y,
                    double(n_[a].z) + n_[b].z + n_[c].z};
        const double l = std::sqrt(Dot(n, n) * Dot(s, s));
        return l > 0 ? Dot(n, s) / l : 1;
    }
    // The cosine between the triangle's normal and a direction; 1 for a
    // triangle without area or no direction.
    double Toward(std::uint32_t a, std::uint32_t b, std::uint32_t c, Vec s) const
    {
        const Vec n = Cross(Sub(p_[b], p_[a]), Sub(p_[c], p_[a]));
        const double l = std::sqrt(Dot(n, n) * Dot(s, s));
        return l > 0 ? Dot(n, s) / l : 1;
    }
    bool Flipped(std::size_t f) const { return Toward(t_[3 * f], t_[3 * f + 1], t_[3 * f + 2], ref_[f]) < -0.5; }

    FlipRepairs Run()
    {
        std::vector<std::size_t> flipped;
        for (std::size_t f = 0; f < t_.size() / 3; ++f)
            if (Flipped(f)) flipped.push_back(f);
        if (!flipped.empty())  // the edges are only needed to turn them
            for (std::size_t f = 0; f < t_.size() / 3; ++f)
                for (int k = 0; k < 3; ++k) owner_[Key(Corner(f, k), Corner(f, k + 1))] = static_cast<std::uint32_t>(f);
        FlipRepairs done;
        for (const std::size_t f : flipped)
            for (int k = 0; k < 3 && Flipped(f); ++k) done.turned += Turn(f, k);
        // A fold that no turn mends (a vertex moved past its neighbours, a
        // sliver on the border) keeps its place, which the measured error
        // allows for, but is wound the other way: turned away it would be
        // culled as a hole or shaded as a dark speck.
        for (std::size_t f = 0; f < t_.size() / 3; ++f)
            if (Toward(t_[3 * f], t_[3 * f + 1], t_[3 * f + 2], ref_[f]) < (known_[f] ? -0.5 : 0)) {
                std::swap(t_[3 * f + 1], t_[3 * f + 2]);
                ++done.reversed;
            }
        return done;
    }

private:
    std::uint32_t Corner(std::size_t f, int k) const { return t_[3 * f + static_cast<std::size_t>(k % 3)]; }

    // Turns the edge from corner k to k + 1 of face f when that leaves
    // fewer of the two triangles facing away and both with area.
    bool Turn(std::size_t f, int k)
    {
        const std::uint32_t a = Corner(f, k), b = Corner(f, k + 1), c = Corner(f, k + 2);
        const auto across = owner_.find(Key(b, a));
        if (across == owner_.end()) return false;  // an open border stays as it is
        const std::size_t g = across->second;
        int j = 0;
        while (j < 3 && Corner(g, j) != b) ++j;
        if (j == 3 || Corner(g, j + 1) != a) return false;
        const std::uint32_t d = Corner(g, j + 2);
        if (c == d || owner_.count(Key(c, d)) || owner_.count(Key(d, c))) return false;  // the diagonal is an edge already
        // Both new triangles cover the two old ones' ground: they should
        // face what both did, and not away from their own corners.
        const auto unit = [](Vec v) {
            const double l = std::sqrt(Dot(v, v));
            return l > 0 ? Vec{v.x / l, v.y / l, v.z / l} : v;
        };
        const Vec fu = unit(ref_[f]), gu = unit(ref_[g]);
        const Vec both{fu.x + gu.x, fu.y + gu.y, fu.z + gu.z};
        const Vec nx = Cross(Sub(p_[d], p_[a]), Sub(p_[c], p_[a])), ny = Cross(Sub(p_[b], p_[d]), Sub(p_[c], p_[d]));
        if (Dot(nx, nx) == 0 || Dot(ny, ny) == 0 || Toward(a, d, c, both) < 0 || Toward(d, b, c, both) < 0 ||
            Facing(a, d, c) < -0.5 || Facing(d, b, c) < -0.5)
            return false;
        for (const std::size_t h : {f, g})
            for (int e = 0; e < 3; ++e) owner_.erase(Key(Corner(h, e), Corner(h, e + 1)));
        const std::uint32_t one[3] = {a, d, c}, two[3] = {d, b, c};
        for (int e = 0; e < 3; ++e) t_[3 * f + static_cast<std::size_t>(e)] = one[e], t_[3 * g + static_cast<std::size_t>(e)] = two[e];
        for (const std::size_t h : {f, g})
            for (int e = 0; e < 3; ++e) owner_[Key(Corner(h, e), Corner(h, e + 1))] = static_cast<std::uint32_t>(h);
        ref_[f] = ref_[g] = both;
        return true;
    }

    const std::vector<Point3>& p_;
    const std::vector<Point3>& n_;
    std::vector<std::uint32_t>& t_;
    std::unordered_map<std::uint64_t, std::uint32_t> owner_;  //!< directed edge -> its face
    std::vector<Vec> ref_;                                    //!< per face: the direction it should face
    std::vector<std::uint8_t> known_;                         //!< per face: the surface beneath it is known
};

}  // namespace

FlipRepairs RepairFlips(const std::vector<Point3>& positions, const std::vector<Point3>& normals,
                        const std::vector<Point3>& beneath, std::vector<std::uint32_t>& indices)
{
    return Repair(positions, normals, beneath, indices).Run();
}
