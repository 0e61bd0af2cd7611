#include "tiles/hausdorff_bound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

namespace {

struct V {
    double x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Norm(V a) { return std::sqrt(Dot(a, a)); }
V Unit(V a)
{
    const double n = Norm(a);
    return n > 0 ? a * (1 / n) : V{0, 0, 0};
}

double SegmentDistance(V p, V a, V b)
{
    const V ab = b - a;
    const double l = Dot(ab, ab);
    const double s = l > 0 ? std::clamp(Dot(p - a, ab) / l, 0.0, 1.0) : 0.0;
    return Norm(p - (a + ab * s));
}

// Distance from p to the triangle abc (closest point by Voronoi regions of
// the corners and edges); degenerate triangles as their edges.
double TriangleDistance(V p, V a, V b, V c)
{
    const V ab = b - a, ac = c - a, ap = p - a;
    const V n = Cross(ab, ac);
    if (Dot(n, n) <= 1e-30 * Dot(ab, ab) * Dot(ac, ac) || Dot(n, n) == 0)
        return std::min({SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return Norm(ap);
    const V bp = p - b;
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return Norm(bp);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return Norm(p - (a + ab * (d1 / (d1 - d3))));
    const V cp = p - c;
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return Norm(cp);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return Norm(p - (a + ac * (d2 / (d2 - d6))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return Norm(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    const double s = 1 / (va + vb + vc);
    return Norm(p - (a + ab * (vb * s) + ac * (vc * s)));
}

// The faces of a mesh in a uniform grid of their boxes.
class FaceGrid {
public:
    FaceGrid(const std::vector<V>& positions, const std::vector<std::uint32_t>& indices, double edgesPerCell)
        : p_(positions), i_(indices)
    {
        const std::size_t faces = indices.size() / 3;
        V lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        double edges = 0;
        boxes_.resize(6 * faces);
        for (std::size_t f = 0; f < faces; ++f) {
            const V a = Corner(f, 0), b = Corner(f, 1), c = Corner(f, 2);
            // Corners are floats, so their boxes are exact in floats.
            const float box[6] = {float(std::min({a.x, b.x, c.x})), float(std::min({a.y, b.y, c.y})),
                                  float(std::min({a.z, b.z, c.z})), float(std::max({a.x, b.x, c.x})),
                                  float(std::max({a.y, b.y, c.y})), float(std::max({a.z, b.z, c.z}))};
            std::copy(box, box + 6, &boxes_[6 * f]);
            lo = {std::min(lo.x, double(box[0])), std::min(lo.y, double(box[1])), std::min(lo.z, double(box[2]))};
            hi = {std::max(hi.x, double(box[3])), std::max(hi.y, double(box[4])), std::max(hi.z, double(box[5]))};
            edges += Norm(b - a);  // one edge a face: enough for a mean
        }
        origin_ = lo;
        // Cells of a few mean edges: a face meets a few cells, a cell holds
        // a few faces. At most a few cells per face, whatever the shape.
        const V size = hi - lo;
        const double span = std::max({size.x, size.y, size.z, 1e-30});
        cell_ = std::max(edgesPerCell * edges / std::max<std::size_t>(1, faces), span * 1e-6);
        for (;;) {
            for (int k = 0; k < 3; ++k) dims_[k] = static_cast<std::int64_t>((&size.x)[k] / cell_) + 1;
            if (dims_[0] * dims_[1] * dims_[2] <= static_cast<std::int64_t>(4 * faces + 64)) break;
            cell_ *= 1.5;
        }
        start_.assign(static_cast<std::size_t>(dims_[0] * dims_[1] * dims_[2]) + 1, 0);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t f = 0; f < faces; ++f) {
                const float* box = &boxes_[6 * f];
                std::int64_t a[3], b[3];
                Range({box[0], box[1], box[2]}, {box[3], box[4], box[5]}, 0, a, b);
                for (std::int64_t x = a[0]; x <= b[0]; ++x)
                    for (std::int64_t y = a[1]; y <= b[1]; ++y)
                        for (std::int64_t z = a[2]; z <= b[2]; ++z) {
                            const std::size_t c = Cell(x, y, z);
                            if (pass == 0)
                                ++start_[c + 1];
                            else
                                faces_[fill_[c]++] = static_cast<std::uint32_t>(f);
                        }
            }
            if (pass == 0) {
                for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
                faces_.resize(start_.back());
                fill_.assign(start_.begin(), start_.end() - 1);
            }
        }
        stamp_.assign(faces, 0);
    }

    double CellSize() const { return cell_; }
    V Corner(std::size_t f, int k) const { return p_[i_[3 * f + static_cast<std::size_t>(k)]]; }

    // The faces whose boxes meet the box lo..hi widened by r, each once.
    void Near(V lo, V hi, double r, std::vector<std::uint32_t>& out)
    {
        out.clear();
        if (++now_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            now_ = 1;
        }
        std::int64_t a[3], b[3];
        Range(lo, hi, r, a, b);
        const V wlo = lo - V{r, r, r}, whi = hi + V{r, r, r};
        for (std::int64_t x = a[0]; x <= b[0]; ++x)
            for (std::int64_t y = a[1]; y <= b[1]; ++y)
                for (std::int64_t z = a[2]; z <= b[2]; ++z) {
                    const std::size_t c = Cell(x, y, z);
                    for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
                        const std::uint32_t f = faces_[k];
                        if (stamp_[f] == now_) continue;
                        stamp_[f] = now_;
                        const float* box = &boxes_[6 * static_cast<std::size_t>(f)];
                        if (box[0] <= whi.x && box[3] >= wlo.x && box[1] <= whi.y && box[4] >= wlo.y && box[2] <= whi.z &&
                            box[5] >= wlo.z)
                            out.push_back(f);
                    }
                }
    }

private:
    void Range(V lo, V hi, double r, std::int64_t a[3], std::int64_t b[3]) const
    {
        for (int k = 0; k < 3; ++k) {
            const double l = ((&lo.x)[k] - r - (&origin_.x)[k]) / cell_, h = ((&hi.x)[k] + r - (&origin_.x)[k]) / cell_;
            // Not below 0, so truncation rounds down; not past the grid.
            const double top = static_cast<double>(dims_[k] - 1);
            a[k] = static_cast<std::int64_t>(std::min(std::max(l, 0.0), top));
            b[k] = static_cast<std::int64_t>(std::min(std::max(h, 0.0), top));
        }
    }
    std::size_t Cell(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        return static_cast<std::size_t>((x * dims_[1] + y) * dims_[2] + z);
    }

    const std::vector<V>& p_;
    const std::vector<std::uint32_t>& i_;
    V origin_{};
    double cell_ = 1;
    std::int64_t dims_[3] = {1, 1, 1};
    std::vector<std::uint32_t> start_, faces_, fill_, stamp_;
    std::vector<float> boxes_;  //!< per face: lowest x, y, z, highest x, y, z
    std::uint32_t now_ = 0;
};

// A triangle's corners turned to start with the smallest, so that the same
// triangle in two meshes has the same key: the first two corners, then the
// third above a number that goes with it.
struct Key {
    std::uint64_t first, rest;
    bool operator<(const Key& o) const { return first < o.first || (first == o.first && rest < o.rest); }
};
Key KeyOf(const std::uint32_t* t, std::uint32_t number)
{
    int s = 0;
    if (t[1] < t[0] && t[1] < t[2]) s = 1;
    if (t[2] < t[0] && t[2] < t[1]) s = 2;
    const std::uint64_t a = t[s], b = t[(s + 1) % 3], c = t[(s + 2) % 3];
    return {a << 32 | b, c << 32 | number};
}

// The triangles of each mesh that the other does not have: one sort of the
// smaller mesh's.
void OwnTriangles(const std::vector<std::uint32_t>& fine, const std::vector<std::uint32_t>& coarse,
                  std::vector<std::uint32_t>& fineOwn, std::vector<std::uint32_t>& coarseOwn)
{
    std::vector<Key> keys;
    keys.reserve(coarse.size() / 3);
    for (std::size_t k = 0; k < coarse.size(); k += 3) keys.push_back(KeyOf(&coarse[k], static_cast<std::uint32_t>(k / 3)));
    std::sort(keys.begin(), keys.end());
    std::vector<std::uint8_t> shared(keys.size(), 0);  // by position in keys
    const auto same = [](const Key& x, const Key& y) { return x.first == y.first && x.rest >> 32 == y.rest >> 32; };
    for (std::size_t k = 0; k < fine.size(); k += 3) {
        const Key key = KeyOf(&fine[k], 0);
        auto it = std::lower_bound(keys.begin(), keys.end(), key);
        if (it == keys.end() || !same(*it, key)) {
            fineOwn.push_back(static_cast<std::uint32_t>(k / 3));
            continue;
        }
        for (; it != keys.end() && same(*it, key); ++it) shared[static_cast<std::size_t>(it - keys.begin())] = 1;
    }
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (!shared[k]) coarseOwn.push_back(static_cast<std::uint32_t>(keys[k].rest));
    std::sort(coarseOwn.begin(), coarseOwn.end());
}

// The face across each edge of every face (edge k from corner k to k + 1;
// one of them where more than two meet), PrismCover::None on an open border.
std::vector<std::array<std::uint32_t, 3>> Beside(const std::vector<std::uint32_t>& mesh)
{
    constexpr std::uint32_t None = UINT32_MAX;
    // Per edge: its lower and higher vertex in one key, then 3 * face + edge.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
    edges.reserve(mesh.size());
    for (std::uint32_t f = 0; f < mesh.size() / 3; ++f)
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint64_t a = mesh[3 * f + k], b = mesh[3 * f + (k + 1) % 3];
            edges.push_back({std::min(a, b) << 32 | std::max(a, b), 3 * f + k});
        }
    std::sort(edges.begin(), edges.end());
    std::vector<std::array<std::uint32_t, 3>> beside(mesh.size() / 3, {None, None, None});
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const auto &x = edges[e], &y = edges[e + 1];
        if (x.first != y.first) continue;
        const std::uint32_t xf = x.second / 3, yf = y.second / 3;
        if (beside[xf][x.second % 3] == None) beside[xf][x.second % 3] = yf;
        if (beside[yf][y.second % 3] == None) beside[yf][y.second % 3] = xf;
    }
    return beside;
}

// A face as planes: its own (unit normal n, n.q = d) and the three through
// its edges along n, facing inwards (m[k].q >= c[k] inside its prism).
struct FacePlanes {
    V n, m[3];
    double d, c[3], area;
    bool thin;  //!< narrow for its length: its plane may lean off the surface
};

FacePlanes Planes(V a, V b, V c)
{
    FacePlanes f;
    const V normal = Cross(b - a, c - a);
    f.area = Norm(normal) / 2;
    f.n = Unit(normal);
    f.d = Dot(f.n, a);
    const double longest = std::max({Dot(b - a, b - a), Dot(c - b, c - b), Dot(a - c, a - c)});
    f.thin = 2 * f.area < 0.2 * longest;  // narrower than a fifth of its length
    const V corners[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        f.m[k] = Unit(Cross(f.n, corners[(k + 1) % 3] - corners[k]));
        f.c[k] = Dot(f.m[k], corners[k]);
    }
    return f;
}

// A convex polygon of a few corners.
struct Poly {
    int n = 0;
    V v[16];

    // Only the corners in use are copied, and none set up.
    Poly() {}
    Poly(const Poly& o) : n(o.n) { std::copy(o.v, o.v + o.n, v); }
    Poly& operator=(const Poly& o)
    {
        n = o.n;
        std::copy(o.v, o.v + o.n, v);
        return *this;
    }
};

// Cuts `in` by the plane Dot(m, q) = c into the part above (>= c) and the
// part below (<= c); either may be null. False when a part would not fit.
bool Split(const Poly& in, V m, double c, Poly* above, Poly* below)
{
    double d[16];
    bool up = true, down = true;  // wholly above, wholly below
    for (int k = 0; k < in.n; ++k) {
        d[k] = Dot(m, in.v[k]) - c;
        up = up && d[k] >= 0;
        down = down && d[k] <= 0;
    }
    if (up || down) {  // the usual case: the plane misses the polygon
        if (above) {
            above->n = 0;
            if (up) *above = in;
        }
        if (below) {
            below->n = 0;
            if (down) *below = in;
        }
        return true;
    }
    if (above) above->n = 0;
    if (below) below->n = 0;
    for (int k = 0; k < in.n; ++k) {
        const int next = k + 1 == in.n ? 0 : k + 1;
        const V a = in.v[k];
        const double da = d[k], db = d[next];
        if (above) {
            if (above->n + 2 > 16) return false;
            if (da >= 0) above->v[above->n++] = a;
            if ((da >= 0) != (db >= 0)) above->v[above->n++] = a + (in.v[next] - a) * (da / (da - db));
        }
        if (below) {
            if (below->n + 2 > 16) return false;
            if (da <= 0) below->v[below->n++] = a;
            if ((da <= 0) != (db <= 0)) below->v[below->n++] = a + (in.v[next] - a) * (da / (da - db));
        }
    }
    return true;
}

// Bounds the distance from a triangle to a mesh by the mesh's face prisms:
// the part of the triangle over a face is no farther from the mesh than
// its corners are from the face's plane (the distance to a plane is convex).
// What no prism holds (beside a ridge, past an open border) is bounded by
// the distance to one face, convex too: its largest value is at a corner.
class PrismCover {
public:
    PrismCover(const std::vector<V>& positions, const std::vector<std::uint32_t>& mesh, double edgesPerCell, double tolerance)
        : p_(positions), i_(mesh), edgesPerCell_(edgesPerCell), tol_(tolerance)
    {
        // Left unset until needed: most faces of a fine mesh never are.
        planes_.reset(new FacePlanes[mesh.size() / 3]);
        ready_.assign(mesh.size() / 3, 0);
    }

    // A face's planes, worked out the first time they are needed: most
    // faces of a fine mesh never are.
    const FacePlanes& Face(std::uint32_t f)
    {
        if (!ready_[f]) {
            planes_[f] = Planes(Corner(f, 0), Corner(f, 1), Corner(f, 2));
            ready_[f] = 1;
        }
        return planes_[f];
    }

    // The grid of the faces, made the first time it is needed: where the
    // faces to try are given, it never is.
    FaceGrid& Grid()
    {
        if (!grid_) grid_.emplace(p_, i_, edgesPerCell_);
        return *grid_;
    }
    double CellSize() { return Grid().CellSize(); }
    // About a grid cell, without making the grid: a few mean edges.
    double Scale()
    {
        if (scale_ == 0) {
            double edges = 0;
            const std::size_t faces = ready_.size();
            for (std::size_t f = 0; f < faces; ++f) edges += Norm(Corner(f, 1) - Corner(f, 0));
            scale_ = std::max(edgesPerCell_ * edges / static_cast<double>(std::max<std::size_t>(1, faces)), 1e-300);
        }
        return scale_;
    }

    // The face over whose prism a point near the surface lies: first among
    // the faces very near it, then a quarter cell around; None for none.
    std::uint32_t HomeNear(V w)
    {
        const std::uint32_t home = Home(w, CellSize() / 256);
        return home != None ? home : Home(w, HUGE_VAL);
    }

    // The face over whose prism the point lies nearest to its plane, among
    // the faces within a few times `enough` of it; None for none.
    static constexpr std::uint32_t None = UINT32_MAX;
    std::uint32_t Home(V w, double enough)
    {
        Grid().Near(w, w, std::min(CellSize() / 4, 4 * enough + tol_), near_);
        std::uint32_t home = None;
        double best = HUGE_VAL;
        for (const std::uint32_t f : near_) {
            const FacePlanes& face = Face(f);
            const double h = std::fabs(Dot(face.n, w) - face.d);
            if (face.area == 0 || h >= best) continue;
            bool inside = true;
            for (int k = 0; k < 3 && inside; ++k) inside = Dot(face.m[k], w) >= face.c[k] - tol_;
            if (inside) best = h, home = f;
        }
        return home;
    }

    // The bound for the triangle q, tightened only where it exceeds
    // `enough`, over the faces `faces` or, without them, every face near
    // it. `whole(f, piece)` receives, for every face, the part of the
    // triangle over it. `nearest` is the face whose plane is nearest to the
    // triangle's centre.
    template <typename Whole>
    double Bound(const V q[3], double enough, Whole&& whole, std::uint32_t* nearest = nullptr,
                 const std::vector<std::uint32_t>* faces = nullptr)
    {
        const V centre = (q[0] + q[1] + q[2]) * (1.0 / 3);
        const V lo{std::min({q[0].x, q[1].x, q[2].x}), std::min({q[0].y, q[1].y, q[2].y}), std::min({q[0].z, q[1].z, q[2].z})};
        const V hi{std::max({q[0].x, q[1].x, q[2].x}), std::max({q[0].y, q[1].y, q[2].y}), std::max({q[0].z, q[1].z, q[2].z})};
        if (faces)
            near_ = *faces;
        else
            for (double r = CellSize() / 4;; r *= 4) {
                Grid().Near(lo, hi, r, near_);
                if (!near_.empty()) break;
            }
        // Nearest planes first: the part of the triangle over a face of
        // the surface it lies on is claimed before a farther sheet's.
        order_.clear();
        for (const std::uint32_t f : near_)
            if (Face(f).area > 0) order_.push_back({std::fabs(Dot(planes_[f].n, centre) - planes_[f].d), f});
        std::sort(order_.begin(), order_.end());
        if (nearest && !order_.empty()) *nearest = order_[0].second;

        Poly t;
        t.n = 3;
        std::copy(q, q + 3, t.v);
        left_.assign(1, t);
        double bound = 0;
        for (const auto& [key, f] : order_) {
            const FacePlanes& face = Face(f);
            int cuts = 0;
            const Side side = Classify(face, t, cuts);
            if (side == Side::Out) continue;
            Poly piece = t;
            if (side == Side::In || Clip(face, piece, cuts)) whole(f, piece);
            if (left_.empty() || left_.size() > 64) continue;
            // The part still unclaimed: over this face, and beside it.
            next_.clear();
            for (const Poly& r : left_) {
                int rcuts = cuts;
                const Side s = &r == &left_[0] && left_.size() == 1 && r.n == 3 ? side : Classify(face, r, rcuts);
                if (s == Side::Out) {
                    next_.push_back(r);
                    continue;
                }
                const Poly* in = &r;
                if (s == Side::Partial) {
                    bool fits = true;
                    for (int k = 0; k < 3 && fits && in->n >= 3; ++k) {
                        if (!(rcuts >> k & 1)) continue;
                        next_.emplace_back();
                        Poly& rest = in == &cut_[0] ? cut_[1] : cut_[0];
                        fits = Split(*in, face.m[k], face.c[k] - tol_, &rest, &next_.back());
                        if (next_.back().n < 3) next_.pop_back();
                        in = &rest;
                    }
                    if (!fits) {  // no room to cut: it stays unclaimed whole
                        next_.push_back(r);
                        continue;
                    }
                }
                double height = 0;
                for (int k = 0; k < in->n; ++k) height = std::max(height, std::fabs(Dot(face.n, in->v[k]) - face.d));
                // Over a thin face the plane may lean off the surface and
                // the height say little: the distance to another face may
                // bound the piece closer. Only worth it where it would
                // raise what is known.
                if (height > enough) height = std::min(height, Convex(*in, enough));
                bound = std::max(bound, height);
            }
            left_.swap(next_);
        }
        for (const Poly& r : left_) bound = std::max(bound, Convex(r, enough));
        return bound;
    }

private:
    // The distance to one face is convex: over a polygon it is largest at a
    // corner. The least such bound over the faces near the triangle, or
    // any one at most `enough`.
    double Convex(const Poly& r, double enough) const
    {
        double best = HUGE_VAL;
        for (const auto& [key, f] : order_) {
            const V a = Corner(f, 0), b = Corner(f, 1), c = Corner(f, 2);
            double worst = 0;
            for (int k = 0; k < r.n && worst < best; ++k) worst = std::max(worst, TriangleDistance(r.v[k], a, b, c));
            best = std::min(best, worst);
            if (best <= enough) break;
        }
        return best;
    }

    enum class Side { Out, Partial, In };

    // Where a polygon lies against the face's prism.
    Side Classify(const FacePlanes& face, const Poly& r, int& cuts) const
    {
        cuts = 0;
        for (int k = 0; k < 3; ++k) {
            int in = 0;
            for (int j = 0; j < r.n; ++j) in += Dot(face.m[k], r.v[j]) >= face.c[k] - tol_;
            if (in == 0) return Side::Out;
            if (in < r.n) cuts |= 1 << k;
        }
        return cuts ? Side::Partial : Side::In;
    }

    // Cuts the polygon to the face's prism by the planes that cross it;
    // false when nothing is left.
    bool Clip(const FacePlanes& face, Poly& piece, int cuts)
    {
        for (int k = 0; k < 3 && piece.n >= 3; ++k) {
            if (!(cuts >> k & 1)) continue;
            if (!Split(piece, face.m[k], face.c[k] - tol_, &cut_[0], nullptr)) return false;
            piece = cut_[0];
        }
        return piece.n >= 3;
    }

    V Corner(std::size_t f, int k) const { return p_[i_[3 * f + static_cast<std::size_t>(k)]]; }

    const std::vector<V>& p_;
    const std::vector<std::uint32_t>& i_;
    double edgesPerCell_;
    std::optional<FaceGrid> grid_;
    double scale_ = 0;
    double tol_;
    std::unique_ptr<FacePlanes[]> planes_;
    std::vector<std::uint8_t> ready_;
    std::vector<std::uint32_t> near_;
    std::vector<std::pair<double, std::uint32_t>> order_;
    std::vector<Poly> left_, next_;
    Poly cut_[2];
};

// What the fine triangles lying over one coarse face tell of it.
struct Cover {
    double area = 0;       //!< their area projected on the face, signed by facing
    double height = 0;     //!< their largest distance from the face's plane over it
    double largest = 0;    //!< the largest piece's projected area
    double facing = 1;     //!< the cosine between the face's normal and that piece's
    double steepest = 1;   //!< the least such cosine over the pieces
    bool folded = false;   //!< a piece faces away: the surface below folds

    // Notes the piece of a fine triangle (unit normal `normal`) over the
    // face; with `up`, a piece facing away is left out.
    void Add(const FacePlanes& face, const Poly& piece, V normal, double tol, bool up = false)
    {
        double h = 0;
        V sum{0, 0, 0};
        for (int k = 0; k < piece.n; ++k) {
            h = std::max(h, std::fabs(Dot(face.n, piece.v[k]) - face.d));
            if (k >= 1 && k + 1 < piece.n) sum = sum + Cross(piece.v[k] - piece.v[0], piece.v[k + 1] - piece.v[0]);
        }
        const double a = Dot(sum, face.n) / 2;
        if (up && a <= 0) return;
        area += a;
        height = std::max(height, h);
        folded = folded || a < -tol * tol;
        const double cosine = Dot(normal, face.n);
        steepest = std::min(steepest, cosine);
        if (std::fabs(a) > largest) {
            largest = std::fabs(a);
            facing = cosine;
        }
    }
    bool Once(double faceArea) const { return faceArea > 0 && !folded && std::fabs(area - faceArea) <= 1e-6 * faceArea; }
};

}  // namespace

// The fine mesh in double precision with its faces' prisms, shared by the
// normals beneath a stand-in and its measurement.
struct FineSurface::Index {
    std::vector<V> p;
    const std::vector<std::uint32_t>& fine;
    double tol = 0;
    PrismCover cover;

    Index(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& mesh)
        : p(Widened(positions, tol)), fine(mesh), cover(p, fine, 2, tol)
    {
    }

    // Positions as doubles; `tol` set from their largest coordinate:
    // regions are widened by far less than a float step, so that rounding
    // in the clipping never leaves a sliver of a triangle out.
    static std::vector<V> Widened(const std::vector<Point3>& positions, double& tol)
    {
        std::vector<V> p(positions.size());
        double largest = 0;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            p[k] = {positions[k].x, positions[k].y, positions[k].z};
            largest = std::max({largest, std::fabs(p[k].x), std::fabs(p[k].y), std::fabs(p[k].z)});
        }
        tol = largest * 1e-12;
        return p;
    }
};

FineSurface::FineSurface(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& fine)
    : index_(std::make_unique<Index>(positions, fine))
{
}

FineSurface::~FineSurface() = default;

SurfaceGap FineSurface::Measure(const std::vector<std::uint32_t>& coarse)
{
    const std::vector<V>& p = index_->p;
    const std::vector<std::uint32_t>& fine = index_->fine;
    const double tol = index_->tol;
    SurfaceGap gap;
    if (fine.empty() || coarse.empty()) {
        gap.distance = fine.empty() == coarse.empty() ? 0 : HUGE_VAL;
        return gap;
    }
    const auto corners = [&](const std::vector<std::uint32_t>& mesh, std::uint32_t t, V q[3]) {
        for (int k = 0; k < 3; ++k) q[k] = p[mesh[3 * t + static_cast<std::size_t>(k)]];
    };

    // Fine to coarse. Every piece of a fine triangle over a coarse face is
    // noted for that face: when the pieces cover the face once, the face
    // lies no farther from the fine surface than their corners lie from its
    // plane, which settles the other direction for most faces at no cost.
    const std::size_t faces = coarse.size() / 3;
    std::vector<Cover> cover(faces);
    PrismCover toCoarseCover(p, coarse, 1, tol);
    // Most fine triangles lie over the faces their corners lie over, so
    // those faces are tried first; only where that leaves the bound above
    // the largest known are all faces near the triangle taken.
    constexpr std::uint32_t Unset = PrismCover::None - 1;
    const std::vector<std::array<std::uint32_t, 3>> beside = Beside(coarse);
    std::vector<std::uint32_t> home(p.size(), Unset), tried;
    double toCoarse = 0;
    std::vector<std::uint32_t> fineOwn, coarseOwn;
    OwnTriangles(fine, coarse, fineOwn, coarseOwn);
    for (const std::uint32_t t : fineOwn) {
        V q[3];
        corners(fine, t, q);
        const V normal = Unit(Cross(q[1] - q[0], q[2] - q[0]));
        bool first = true;
        const auto note = [&](std::uint32_t f, const Poly& piece) {
            if (!first && std::find(tried.begin(), tried.end(), f) != tried.end()) return;  // noted already
            cover[f].Add(toCoarseCover.Face(f), piece, normal, tol);
        };
        tried.clear();
        for (int k = 0; k < 3; ++k) {
            std::uint32_t& h = home[fine[3 * t + static_cast<std::size_t>(k)]];
            if (h == Unset) h = toCoarseCover.Home(q[k], toCoarse);
            if (h != PrismCover::None && std::find(tried.begin(), tried.end(), h) == tried.end()) tried.push_back(h);
        }
        // A triangle over several faces may cross the faces beside them.
        // One over a single face may still lie over a neighbour too, where
        // the surface bends inwards and the two prisms overlap: near an
        // edge by no more than its height.
        if (tried.size() == 1) {
            const FacePlanes& face = toCoarseCover.Face(tried[0]);
            double height = 0;
            for (int k = 0; k < 3; ++k) height = std::max(height, std::fabs(Dot(face.n, q[k]) - face.d));
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t n = beside[tried[0]][e];
                double inside = HUGE_VAL;
                for (int k = 0; k < 3; ++k) inside = std::min(inside, Dot(face.m[e], q[k]) - face.c[e]);
                if (n != PrismCover::None && inside <= height + tol) tried.push_back(n);
            }
        } else if (tried.size() > 1) {
            // Faces that meet edge to edge hold the triangle between them
            // but for the thin gap beside a ridge; others may leave a face
            // between them.
            bool joined = true;
            for (std::size_t a = 0; a < tried.size(); ++a)
                for (std::size_t b = a + 1; b < tried.size(); ++b) {
                    const auto& n = beside[tried[a]];
                    joined = joined && (n[0] == tried[b] || n[1] == tried[b] || n[2] == tried[b]);
                }
            for (std::size_t k = 0, homes = tried.size(); !joined && k < homes; ++k)
                for (const std::uint32_t n : beside[tried[k]])
                    if (n != PrismCover::None && std::find(tried.begin(), tried.end(), n) == tried.end()) tried.push_back(n);
        }
        double bound = tried.empty() ? HUGE_VAL : toCoarseCover.Bound(q, toCoarse, note, nullptr, &tried);
        if (bound > toCoarse) {
            first = false;
            bound = std::min(bound, toCoarseCover.Bound(q, toCoarse, note));
        }
        toCoarse = std::max(toCoarse, bound);
    }

    // Coarse to fine: a face covered once by the pieces over it lies no
    // farther from the fine surface than their heights. That bound is loose
    // over a thin face whose plane leans off the surface, so the faces are
    // taken highest first, and one is measured again by the fine mesh's
    // prisms (in pieces about as large as the fine triangles) while its
    // heights would raise the largest distance known.
    // Starts from the other direction's bound: only what exceeds it changes
    // the distance, so nothing below it is worth tightening.
    double toFine = toCoarse;
    std::vector<std::pair<double, std::uint32_t>> covered;
    std::vector<std::uint32_t> uncovered;
    std::vector<std::uint8_t> settled(faces, 0);  //!< covered: its height is a bound
    PrismCover* toFineCover = &index_->cover;
    std::vector<std::uint32_t> nearFine;
    for (const std::uint32_t f : coarseOwn) {
        const Cover& c = cover[f];
        const FacePlanes& face = toCoarseCover.Face(f);
        if (c.Once(face.area)) {
            covered.push_back({c.height, f});
            settled[f] = 1;
            gap.flipped += c.facing < -0.5;  // more than 120 degrees apart
            continue;
        }
        // The pieces noted came only from the faces tried for each fine
        // triangle, and may miss some over this face. Cutting every fine
        // triangle near the face to its prism counts them all, and far
        // cheaper than measuring the face piece by piece: when they cover
        // it once, its height bounds it as for the faces above. (Any set of
        // fine triangles covering the face once will do: each point of the
        // face then has a point of the fine surface along its normal within
        // the largest height.) Pieces facing away are left out: a real fold
        // beneath then has its area counted twice and fails the count,
        // while a sliver seen edge on, whose sign is rounding, no longer
        // spoils it. The flips are counted as measuring would.
        V q[3];
        corners(coarse, f, q);
        const std::uint32_t home = face.area > 0 ? toFineCover->HomeNear((q[0] + q[1] + q[2]) * (1.0 / 3)) : PrismCover::None;
        if (home != PrismCover::None) {
            Cover all;
            const V lo{std::min({q[0].x, q[1].x, q[2].x}), std::min({q[0].y, q[1].y, q[2].y}), std::min({q[0].z, q[1].z, q[2].z})};
            const V hi{std::max({q[0].x, q[1].x, q[2].x}), std::max({q[0].y, q[1].y, q[2].y}), std::max({q[0].z, q[1].z, q[2].z})};
            toFineCover->Grid().Near(lo, hi, toFineCover->CellSize() / 4 + c.height, nearFine);
            for (const std::uint32_t t : nearFine) {
                Poly piece;
                piece.n = 3;
                corners(fine, t, piece.v);
                const V normal = Unit(Cross(piece.v[1] - piece.v[0], piece.v[2] - piece.v[0]));
                for (int k = 0; k < 3 && piece.n >= 3; ++k) {
                    Poly cut;
                    if (!Split(piece, face.m[k], face.c[k] - tol, &cut, nullptr)) piece.n = 0;
                    else piece = cut;
                }
                if (piece.n < 3) continue;
                all.Add(face, piece, normal, tol, true);
            }
            if (all.Once(face.area)) {
                cover[f] = all;
                covered.push_back({all.height, f});
                settled[f] = 1;
                gap.flipped += Dot(face.n, toFineCover->Face(home).n) < -0.5;
                continue;
            }
        }
        uncovered.push_back(f);
    }
    std::sort(covered.begin(), covered.end(), std::greater<>());
    {
        const auto ignore = [](std::uint32_t, const Poly&) {};
        std::vector<std::array<V, 3>> pieces;
        // The face's bound, from the fine mesh's side.
        const auto measure = [&](std::uint32_t f, bool flips) {
            V q[3];
            corners(coarse, f, q);
            const V normal = Unit(Cross(q[1] - q[0], q[2] - q[0]));
            pieces.assign(1, {q[0], q[1], q[2]});
            double bound = 0;
            // At most a few thousand pieces a face, however small the fine
            // triangles: a bound from larger pieces is still a bound.
            for (int splits = 0; !pieces.empty();) {
                const std::array<V, 3> t = pieces.back();
                pieces.pop_back();
                int longest = 0;
                double length = 0;
                for (int k = 0; k < 3; ++k) {
                    const double l = Norm(t[(k + 1) % 3] - t[k]);
                    if (l > length) length = l, longest = k;
                }
                if (length > toFineCover->Scale() && splits < 4096) {
                    ++splits;
                    const V a = t[longest], b = t[(longest + 1) % 3], c = t[(longest + 2) % 3], m = (a + b) * 0.5;
                    pieces.push_back({a, m, c});
                    pieces.push_back({m, b, c});
                    continue;
                }
                std::uint32_t nearest = UINT32_MAX;
                bound = std::max(bound, toFineCover->Bound(t.data(), toFine, ignore, &nearest));
                if (flips) {
                    // Against the fine triangle under the face's centre; the
                    // piece's nearest plane only where none lies under it.
                    const std::uint32_t home = toFineCover->HomeNear((q[0] + q[1] + q[2]) * (1.0 / 3));
                    if (home != PrismCover::None) nearest = home;
                    if (nearest != UINT32_MAX) gap.flipped += Dot(normal, toFineCover->Face(nearest).n) < -0.5;
                }
                flips = false;
            }
            return bound;
        };
        for (const std::uint32_t f : uncovered) toFine = std::max(toFine, measure(f, true));
        for (const auto& [height, f] : covered) {
            if (height <= toFine) break;
            if (!toCoarseCover.Face(f).thin && cover[f].steepest >= 0.8) {
                // Over fine triangles within 37 degrees of the face, the gap
                // along its normal is at most 1.25 times the distance.
                toFine = height;
                continue;
            }
            // Every point of a thin face lies close to its long edges, and
            // so no farther from the fine surface than that plus the bound
            // of the face across the edge, when that one is settled. The
            // distance to the edge ab is convex, so over the face it is
            // largest at a corner: at c, as a and b lie on the edge. From a
            // point x of the face to its nearest point e of the edge is then
            // at most |c - ab|, and e, a point of the settled face, lies
            // within that face's height of the fine surface. The distance
            // to the edge's line would not do: past an obtuse corner the
            // opposite corner lies near that line and far from the edge.
            V q[3];
            corners(coarse, f, q);
            double bound = height;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t n = beside[f][k];
                if (n == PrismCover::None || !settled[n]) continue;
                const V a = q[k], b = q[(k + 1) % 3], c = q[(k + 2) % 3];
                bound = std::min(bound, SegmentDistance(c, a, b) + cover[n].height);
            }
            if (bound > toFine) bound = std::min(bound, measure(f, false));
            toFine = std::max(toFine, bound);
        }
    }
    gap.distance = std::max(toCoarse, toFine);
    return gap;
}

std::vector<Point3> FineSurface::NormalsBeneath(const std::vector<std::uint32_t>& coarse)
{
    std::vector<Point3> normals(coarse.size() / 3, Point3{0, 0, 0});
    if (index_->fine.empty()) return normals;
    const std::vector<V>& p = index_->p;
    for (std::size_t f = 0; f < normals.size(); ++f) {
        const V centre = (p[coarse[3 * f]] + p[coarse[3 * f + 1]] + p[coarse[3 * f + 2]]) * (1.0 / 3);
        const std::uint32_t home = index_->cover.HomeNear(centre);
        if (home == PrismCover::None) continue;
        const V n = index_->cover.Face(home).n;
        normals[f] = {float(n.x), float(n.y), float(n.z)};
    }
    return normals;
}

SurfaceGap MeasureSurfaceGap(const std::vector<Point3>& positions, const std::vector<std::uint32_t>& fine,
                             const std::vector<std::uint32_t>& coarse)
{
    return FineSurface(positions, fine).Measure(coarse);
}
