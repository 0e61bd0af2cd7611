// meshgen: a deterministic test-mesh generator. Writes raw triangle files of any
// size in the plain, colour and confidence layouts, with options for awkward
// geometry. The default shape is a closed torus with shared vertices (a
// realistic scanned surface, not a soup).
//
//   meshgen [options] OUTPUT(.raw|.craw|.qraw)
//     --triangles N     triangles to write (default 1000)
//     --shape S         torus (default) or soup (independent random triangles)
//     --flat            every z is 0 (a box of no extent in z)
//     --scale S         multiply every coordinate by S (default 1)
//     --offset O        then add O to every coordinate (default 0)
//     --snap-planes L   move every third vertex onto the nearest level-L centre
//                       planes of the octree built over the file
//     --dense N         add N tiny triangles inside one level-8 cell
//     --outside-v0 I    move vertex 0 of triangle I outside the header box
//     --outside-v1 I    move vertex 1 of triangle I outside the header box
//     --seed S          seed for soup and dense triangles (default 1)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/box3.h"
#include "shared/file_names.h"
#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"

namespace {

enum class Variant { Plain, Color, Conf };

struct Options {
    std::int64_t triangles = 1000;
    bool soup = false;
    bool flat = false;
    double scale = 1.0;
    double offset = 0.0;
    int snapLevel = -1;
    std::int64_t dense = 0;
    std::int64_t outsideV0 = -1;
    std::int64_t outsideV1 = -1;
    std::uint64_t seed = 1;
    const char* output = nullptr;
    Variant variant = Variant::Plain;
};

struct Rng {
    std::uint64_t s;
    std::uint64_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// The torus grid: nu around the ring, nv around the tube, wrapping both ways.
struct Torus {
    std::int64_t nu, nv;
    std::vector<double> cu, su, cv, sv;

    explicit Torus(std::int64_t triangles)
    {
        const double quads = static_cast<double>(triangles) / 2.0;
        nu = std::max<std::int64_t>(3, static_cast<std::int64_t>(std::sqrt(quads * 3.0)));
        nv = std::max<std::int64_t>(3, static_cast<std::int64_t>(std::ceil(quads / static_cast<double>(nu))));
        for (std::int64_t i = 0; i < nu; ++i) {
            const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(nu);
            cu.push_back(std::cos(a));
            su.push_back(std::sin(a));
        }
        for (std::int64_t j = 0; j < nv; ++j) {
            const double a = 2.0 * M_PI * static_cast<double>(j) / static_cast<double>(nv);
            cv.push_back(std::cos(a));
            sv.push_back(std::sin(a));
        }
    }

    // Unit-sized torus (ring radius 1, tube 0.4) with a gentle ripple.
    Point3 At(std::int64_t i, std::int64_t j) const
    {
        i %= nu;
        j %= nv;
        const double ripple = 0.02 * cu[(i * 7) % nu] * sv[(j * 5) % nv];
        const double r = 0.4 + ripple;
        return {static_cast<float>((1.0 + r * cv[j]) * cu[i]), static_cast<float>((1.0 + r * cv[j]) * su[i]),
                static_cast<float>(r * sv[j])};
    }
};

class Generator {
public:
    explicit Generator(const Options& o) : o_(o), torus_(o.soup ? 3 : o.triangles), rng_{o.seed * 0x9E3779B97F4A7C15ull + 1} {}

    Point3 Transform(Point3 p) const
    {
        p = {static_cast<float>(p.x * o_.scale + o_.offset), static_cast<float>(p.y * o_.scale + o_.offset),
             o_.flat ? static_cast<float>(o_.offset) : static_cast<float>(p.z * o_.scale + o_.offset)};
        return p;
    }

    // Box of every regular vertex, before snapping (snapping stays inside it).
    Box3 RegularBox()
    {
        Box3 box;
        if (o_.soup) {
            box.Extend(Transform({0, 0, 0}));
            box.Extend(Transform({1, 1, 1}));
            return box;
        }
        for (std::int64_t j = 0; j < torus_.nv; ++j)
            for (std::int64_t i = 0; i < torus_.nu; ++i) box.Extend(Transform(torus_.At(i, j)));
        return box;
    }

    void SetBoxes(const Box3& header)
    {
        header_ = header;
        octree_ = header;
        octree_.Enlarge(0.01f);
    }

    Point3 Snap(Point3 p) const
    {
        if (o_.snapLevel < 0) return p;
        float* c[3] = {&p.x, &p.y, &p.z};
        const float lo[3] = {octree_.min.x, octree_.min.y, octree_.min.z};
        const float hi[3] = {octree_.max.x, octree_.max.y, octree_.max.z};
        const float hlo[3] = {header_.min.x, header_.min.y, header_.min.z};
        const float hhi[3] = {header_.max.x, header_.max.y, header_.max.z};
        for (int a = 0; a < 3; ++a) {
            // Walk down to the level-L interval holding the coordinate; its
            // nearer end (a centre plane of some level) is the target.
            float l = lo[a], h = hi[a];
            for (int level = 0; level < o_.snapLevel; ++level) {
                const float m = (l + h) * 0.5f;
                if (*c[a] >= m) l = m; else h = m;
            }
            const float target = (*c[a] - l) < (h - *c[a]) ? l : h;
            if (target >= hlo[a] && target <= hhi[a]) *c[a] = target;
        }
        return p;
    }

    Point3 TorusVertex(std::int64_t i, std::int64_t j) const
    {
        const Point3 p = Transform(torus_.At(i, j));
        return ((i + j) % 3 == 0) ? Snap(p) : p;
    }

    // Triangle t of the regular mesh.
    void Regular(std::int64_t t, Point3 v[3])
    {
        if (o_.soup) {
            Point3 a{static_cast<float>(rng_.Unit()), static_cast<float>(rng_.Unit()), static_cast<float>(rng_.Unit())};
            v[0] = Snap(Transform(a));
            for (int k = 1; k < 3; ++k) {
                Point3 b{a.x + static_cast<float>(rng_.Unit() * 0.01), a.y + static_cast<float>(rng_.Unit() * 0.01),
                         a.z + static_cast<float>(rng_.Unit() * 0.01)};
                b = {std::fmin(b.x, 1.0f), std::fmin(b.y, 1.0f), std::fmin(b.z, 1.0f)};
                v[k] = Snap(Transform(b));
            }
            return;
        }
        const std::int64_t q = t / 2, i = q % torus_.nu, j = q / torus_.nu;
        if (t % 2 == 0) {
            v[0] = TorusVertex(i, j);
            v[1] = TorusVertex(i + 1, j);
            v[2] = TorusVertex(i + 1, j + 1);
        } else {
            v[0] = TorusVertex(i, j);
            v[1] = TorusVertex(i + 1, j + 1);
            v[2] = TorusVertex(i, j + 1);
        }
    }

    // The middle half of the level-8 cell that holds a vertex well inside the
    // mesh; dense triangles stay in it.
    Box3 DenseCell() const
    {
        Point3 c = o_.soup ? Transform({0.37f, 0.61f, 0.43f}) : Transform(torus_.At(torus_.nu / 16, torus_.nv / 8));
        Box3 cell = octree_;
        for (int level = 0; level < 8; ++level) cell = cell.OctantBox(cell.OctantIndex(c));
        Box3 inner;
        inner.min = {cell.min.x + (cell.max.x - cell.min.x) * 0.25f, cell.min.y + (cell.max.y - cell.min.y) * 0.25f,
                     cell.min.z + (cell.max.z - cell.min.z) * 0.25f};
        inner.max = {cell.min.x + (cell.max.x - cell.min.x) * 0.75f, cell.min.y + (cell.max.y - cell.min.y) * 0.75f,
                     cell.min.z + (cell.max.z - cell.min.z) * 0.75f};
        return inner;
    }

    Point3 Dense(const Box3& inner)
    {
        return {inner.min.x + static_cast<float>(rng_.Unit()) * (inner.max.x - inner.min.x),
                inner.min.y + static_cast<float>(rng_.Unit()) * (inner.max.y - inner.min.y),
                inner.min.z + static_cast<float>(rng_.Unit()) * (inner.max.z - inner.min.z)};
    }

    Point3 Outside() const
    {
        // Far beyond the lower x face of the enlarged box, away from the
        // first triangles of the torus (which lie at positive x).
        const float extent = header_.max.x - header_.min.x;
        return {header_.min.x - 2.0f * extent - 1.0f, (header_.min.y + header_.max.y) * 0.5f,
                (header_.min.z + header_.max.z) * 0.5f};
    }

private:
    const Options& o_;
    Torus torus_;
    Rng rng_;
    Box3 header_, octree_;
};

template <typename Vertex>
Vertex MakeVertex(const Point3& p)
{
    Vertex v{};
    v.position = p;
    if constexpr (std::is_same_v<Vertex, ColorRawVertex>) {
        v.red = static_cast<std::uint8_t>(static_cast<int>(std::fabs(p.x) * 997.0f) & 255);
        v.green = static_cast<std::uint8_t>(static_cast<int>(std::fabs(p.y) * 991.0f) & 255);
        v.blue = static_cast<std::uint8_t>(static_cast<int>(std::fabs(p.z) * 983.0f) & 255);
        v.alpha = 255;
    } else if constexpr (std::is_same_v<Vertex, ConfRawVertex>) {
        v.confidence = 0.5f + 0.5f * std::sin(p.x * 3.0f + p.y);
    }
    return v;
}

template <typename Vertex>
int Write(const Options& o)
{
    Generator gen(o);
    Box3 box = gen.RegularBox();
    if (o.triangles == 0 && o.dense == 0) box.MakeEmpty();
    gen.SetBoxes(box);
    const Box3 dense = gen.DenseCell();

    RawTriangleWriter writer;
    if (!writer.Create(o.output)) {
        std::fprintf(stderr, "meshgen: cannot create %s\n", o.output);
        return 1;
    }
    const std::int64_t total = o.triangles + o.dense;
    if (total > INT32_MAX) {
        std::fprintf(stderr, "meshgen: too many triangles\n");
        return 1;
    }
    for (std::int64_t t = 0; t < total; ++t) {
        Point3 v[3];
        if (t < o.triangles) {
            gen.Regular(t, v);
        } else {
            for (Point3& p : v) p = gen.Dense(dense);
        }
        if (t == o.outsideV0) v[0] = gen.Outside();
        if (t == o.outsideV1) v[1] = gen.Outside();
        const RawTriangleOf<Vertex> record{{MakeVertex<Vertex>(v[0]), MakeVertex<Vertex>(v[1]), MakeVertex<Vertex>(v[2])}};
        writer.Append(&record, sizeof record);
    }
    if (!writer.Finish(static_cast<std::int32_t>(total), box)) {
        std::fprintf(stderr, "meshgen: cannot write %s\n", o.output);
        return 1;
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: meshgen [--triangles N] [--shape torus|soup] [--flat] [--scale S] [--offset O]\n"
                 "               [--snap-planes L] [--dense N] [--outside-v0 I] [--outside-v1 I] [--seed S]\n"
                 "               OUTPUT.raw|.craw|.qraw\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--flat") o.flat = true;
        else if (a == "--triangles" && hasValue) o.triangles = std::atoll(argv[++i]);
        else if (a == "--shape" && hasValue) o.soup = std::strcmp(argv[++i], "soup") == 0;
        else if (a == "--scale" && hasValue) o.scale = std::atof(argv[++i]);
        else if (a == "--offset" && hasValue) o.offset = std::atof(argv[++i]);
        else if (a == "--snap-planes" && hasValue) o.snapLevel = std::atoi(argv[++i]);
        else if (a == "--dense" && hasValue) o.dense = std::atoll(argv[++i]);
        else if (a == "--outside-v0" && hasValue) o.outsideV0 = std::atoll(argv[++i]);
        else if (a == "--outside-v1" && hasValue) o.outsideV1 = std::atoll(argv[++i]);
        else if (a == "--seed" && hasValue) o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a[0] != '-' && !o.output) o.output = argv[i];
        else return Usage();
    }
    if (!o.output || o.triangles < 0 || o.dense < 0) return Usage();
    if (EndsWith(o.output, ".craw")) return Write<ColorRawVertex>(o);
    if (EndsWith(o.output, ".qraw")) return Write<ConfRawVertex>(o);
    if (EndsWith(o.output, ".raw")) return Write<PlainRawVertex>(o);
    return Usage();
}
