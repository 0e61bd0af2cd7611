// meshgen: a deterministic test-mesh generator. Writes raw triangle files of any
// size in the plain, colour and confidence layouts, with options for awkward
// geometry. The default shape is a closed torus with shared vertices (a
// realistic scanned surface, not a soup): every edge has two triangles for
// any even triangle count from 36 on; an odd count leaves one triangle out.
//
//   meshgen [options] OUTPUT(.raw|.craw|.qraw|.ply)
//     --triangles N     triangles to write (default 1000)
//     --shape S         torus (default), soup (independent random triangles),
//                       fan (a wavy umbrella: every triangle shares one centre
//                       vertex and continues the one before) or terrain (a
//                       height field over a long thin box, 1250 x 1000 x 25
//                       units, one sample per unit at 2.5M triangles; the
//                       sample spacing grows across the box, so edges
//                       differ in length by a factor of about 12)
//     --flat            every z is 0 (a box of no extent in z)
//     --scale S         multiply every coordinate by S (default 1)
//     --offset O        then add O to every coordinate (default 0)
//     --snap-planes L   move every third vertex onto the nearest level-L centre
//                       planes of the octree built over the file
//     --dense N         add N tiny triangles inside one level-8 cell
//     --outside-v0 I    move vertex 0 of triangle I outside the header box
//     --outside-v1 I    move vertex 1 of triangle I outside the header box
//     --seed S          seed for soup and dense triangles (default 1)
//   PLY output only (the same mesh with shared vertices):
//     --format F        ascii, le (binary little-endian, default) or be
//     --faces F         tri (default), quad (each pair of grid triangles as one
//                       quad), strip (one triangle strip per grid row) or poly
//                       (every run of triangles that continues a fan as one face)
//     --colour          red, green, blue per vertex (as the .craw output has)
//     --confidence      a confidence per vertex (as the .qraw output has)
//   Other PLY dialects (the same values, declared the way other writers do):
//     --sized-types     float32, uint8, int32 ... instead of float, uchar, int
//     --double          x, y, z as double
//     --index-name N    the face or strip list named N (vertex_index ...)
//     --list-types C:I  the face or strip list counted by C with items of type I
//     --colour-names S  r (r/g/b), diffuse (diffuse_red ...) or float (red/green/blue
//                       as float c/255)
//     --confidence-name N  the confidence named N (quality, scalar_confidence)
//     --free-text       header lines of free text without the comment keyword
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "shared/box3.h"
#include "shared/command_line.h"
#include "shared/file_names.h"
#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"

namespace {

enum class PlyFormat { Ascii, LittleEndian, BigEndian };
enum class Faces { Triangles, Quads, Strips, Polygons };
enum class ColourNames { Classic, Short, Diffuse, Float };

struct Options {
    std::int64_t triangles = 1000;
    bool soup = false;
    bool fan = false;
    bool terrain = false;
    bool flat = false;
    double scale = 1.0;
    double offset = 0.0;
    int snapLevel = -1;
    std::int64_t dense = 0;
    std::int64_t outsideV0 = -1;
    std::int64_t outsideV1 = -1;
    std::uint64_t seed = 1;
    const char* output = nullptr;
    PlyFormat format = PlyFormat::LittleEndian;
    Faces faces = Faces::Triangles;
    bool colour = false;
    bool confidence = false;
    bool sizedTypes = false;
    bool doubleCoords = false;
    std::string indexName = "vertex_indices";
    std::string listCount, listItem;  //!< empty: uchar int for faces, int int for strips
    ColourNames colourNames = ColourNames::Classic;
    std::string confidenceName = "confidence";
    bool freeText = false;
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
// The grid holds a few quads more than the triangle count asks for (up to
// nu - 1); rather than leave them out, which opened a hole along the outer
// equator, that many edges along rings are collapsed (vertex i + 1 of the
// ring merged into vertex i), which takes two triangles each and keeps the
// surface closed. Collapsed edges never touch one another, and a ring keeps
// at least three vertices; meshes too small for that stay open.
struct Torus {
    std::int64_t nu, nv;
    std::vector<double> cu, su, cv, sv;
    // For a ring that lost vertices, the column of the vertex that stands for
    // each column; empty for every other ring (and all of them when open).
    std::vector<std::vector<std::int64_t>> standIn;
    bool closed = false;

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
        Close((triangles + 1) / 2);
    }

    // Collapses nu * nv - quads ring edges, spread evenly along each ring,
    // on every other ring from the one along the bottom of the tube (never
    // two neighbouring rings, so collapses stay apart). The bottom lies away
    // from the octree's middle planes, where a stand-in's border runs: its
    // longer triangles there would loosen the stand-ins' error bounds.
    void Close(std::int64_t quads)
    {
        standIn.assign(static_cast<std::size_t>(nv), {});
        std::int64_t left = nu * nv - quads;
        const std::int64_t perRing = std::min(nu / 2, nu - 3);
        if (left > 0 && perRing * (nv / 2) < left) return;  // too small to close
        for (std::int64_t k = 0; left > 0; ++k) {
            const std::int64_t j = (3 * nv / 4 + 2 * k) % nv;
            const std::int64_t c = std::min(left, perRing);
            std::vector<std::int64_t>& map = standIn[static_cast<std::size_t>(j)];
            for (std::int64_t i = 0; i < nu; ++i) map.push_back(i);
            for (std::int64_t k = 0; k < c; ++k) {
                const std::int64_t i = k * nu / c;
                map[static_cast<std::size_t>(i + 1)] = i;
            }
            left -= c;
        }
        closed = true;
    }

    // Whether the grid point is a vertex of the mesh (not merged into another).
    bool Kept(std::int64_t i, std::int64_t j) const
    {
        const std::vector<std::int64_t>& map = standIn[static_cast<std::size_t>(j % nv)];
        return map.empty() || map[static_cast<std::size_t>(i % nu)] == i % nu;
    }

    // The column of the vertex that stands for grid point (i, j).
    std::int64_t Column(std::int64_t i, std::int64_t j) const
    {
        const std::vector<std::int64_t>& map = standIn[static_cast<std::size_t>(j % nv)];
        return map.empty() ? i % nu : map[static_cast<std::size_t>(i % nu)];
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
    explicit Generator(const Options& o) : torus(o.soup || o.terrain ? 3 : o.triangles), o_(o), rng_{o.seed * 0x9E3779B97F4A7C15ull + 1} {}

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
        for (std::int64_t j = 0; j < torus.nv; ++j)
            for (std::int64_t i = 0; i < torus.nu; ++i)
                if (torus.Kept(i, j)) box.Extend(Transform(torus.At(i, j)));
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
        const Point3 p = Transform(torus.At(i, j));
        return ((i + j) % 3 == 0) ? Snap(p) : p;
    }

    // Triangle t of the soup.
    void Soup(Point3 v[3])
    {
        Point3 a{static_cast<float>(rng_.Unit()), static_cast<float>(rng_.Unit()), static_cast<float>(rng_.Unit())};
        v[0] = Snap(Transform(a));
        for (int k = 1; k < 3; ++k) {
            Point3 b{a.x + static_cast<float>(rng_.Unit() * 0.01), a.y + static_cast<float>(rng_.Unit() * 0.01),
                     a.z + static_cast<float>(rng_.Unit() * 0.01)};
            b = {std::fmin(b.x, 1.0f), std::fmin(b.y, 1.0f), std::fmin(b.z, 1.0f)};
            v[k] = Snap(Transform(b));
        }
    }

    // The middle half of the level-8 cell that holds a vertex well inside the
    // mesh; dense triangles stay in it.
    Box3 DenseCell() const
    {
        Point3 c = o_.soup ? Transform({0.37f, 0.61f, 0.43f}) : Transform(torus.At(torus.nu / 16, torus.nv / 8));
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

    Torus torus;

private:
    const Options& o_;
    Rng rng_;
    Box3 header_, octree_;
};

struct Colour {
    std::uint8_t r, g, b;
};

Colour ColourOf(const Point3& p)
{
    return {static_cast<std::uint8_t>(static_cast<int>(std::fabs(p.x) * 997.0f) & 255),
            static_cast<std::uint8_t>(static_cast<int>(std::fabs(p.y) * 991.0f) & 255),
            static_cast<std::uint8_t>(static_cast<int>(std::fabs(p.z) * 983.0f) & 255)};
}

float ConfidenceOf(const Point3& p) { return 0.5f + 0.5f * std::sin(p.x * 3.0f + p.y); }

template <typename Vertex>
Vertex MakeVertex(const Point3& p)
{
    Vertex v{};
    v.position = p;
    if constexpr (std::is_same_v<Vertex, ColorRawVertex>) {
        const Colour c = ColourOf(p);
        v.red = c.r;
        v.green = c.g;
        v.blue = c.b;
        v.alpha = 255;
    } else if constexpr (std::is_same_v<Vertex, ConfRawVertex>) {
        v.confidence = ConfidenceOf(p);
    }
    return v;
}

// The whole mesh as shared vertices and triangles of vertex indices. The torus
// keeps one vertex per grid point (but those merged by a collapsed edge);
// soup, dense and moved vertices get their own.
struct IndexedMesh {
    std::vector<Point3> vertices;
    std::vector<std::int32_t> triangles;  //!< three indices per triangle
    Box3 header;
    std::int64_t nu = 0, nv = 0;          //!< the torus grid, when there is one
    std::vector<std::int32_t> gridVertex; //!< the vertex standing for each grid point, row by row

    std::int32_t GridVertex(std::int64_t i, std::int64_t j) const
    {
        return gridVertex[static_cast<std::size_t>((j % nv) * nu + i % nu)];
    }
};

// A wavy umbrella of `triangles` triangles (0, l + 1, l + 2) around a centre.
IndexedMesh BuildFan(const Options& o, const Generator& gen)
{
    IndexedMesh m;
    m.vertices.push_back(gen.Transform({0.0f, 0.0f, 0.3f}));
    const std::int64_t rim = o.triangles + 1;
    for (std::int64_t l = 0; l < rim; ++l) {
        const double a = 2.0 * M_PI * static_cast<double>(l) / static_cast<double>(rim + 1);
        m.vertices.push_back(gen.Transform({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)),
                                            static_cast<float>(0.05 * std::sin(7.0 * a))}));
    }
    for (std::int64_t l = 0; l < o.triangles; ++l) {
        const std::int32_t t[3] = {0, static_cast<std::int32_t>(l + 1), static_cast<std::int32_t>(l + 2)};
        m.triangles.insert(m.triangles.end(), t, t + 3);
    }
    if (o.triangles > 0)
        for (const Point3& p : m.vertices) m.header.Extend(p);
    return m;
}

// Terrain: a grid of nu x nv cells, two triangles each, the first `triangles`
// of them written row by row. Sample positions follow t^2 along x and y, so
// cells near the origin are small and those at the far corner large; the
// heights are a few crossed waves, all within 0 .. 25.
IndexedMesh BuildTerrain(const Options& o, const Generator& gen)
{
    IndexedMesh m;
    if (o.triangles == 0) return m;
    const double cells = std::ceil(static_cast<double>(o.triangles) / 2.0);
    const std::int64_t nv = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(cells / 1.25)));
    const std::int64_t nu = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(cells / static_cast<double>(nv))));
    auto graded = [](std::int64_t k, std::int64_t n) {
        const double t = static_cast<double>(k) / static_cast<double>(n);
        return 0.15 * t + 0.85 * t * t;  // spacing from 0.15 to 1.85 of the mean
    };
    for (std::int64_t j = 0; j <= nv; ++j) {
        const double y = 1000.0 * graded(j, nv);
        for (std::int64_t i = 0; i <= nu; ++i) {
            const double x = 1250.0 * graded(i, nu);
            const double h = 12.5 + 6.0 * std::sin(x * 0.011) * std::cos(y * 0.013) + 4.0 * std::sin((x + y) * 0.047) +
                             2.0 * std::cos(x * 0.19 - y * 0.23) + 0.5 * std::sin(x * 1.7) * std::sin(y * 1.3);
            m.vertices.push_back(gen.Transform({static_cast<float>(x), static_cast<float>(y), static_cast<float>(h)}));
        }
    }
    auto at = [&](std::int64_t i, std::int64_t j) { return static_cast<std::int32_t>(j * (nu + 1) + i); };
    m.triangles.reserve(static_cast<std::size_t>(3 * o.triangles));
    for (std::int64_t t = 0; t < o.triangles; ++t) {
        const std::int64_t q = t / 2, i = q % nu, j = q / nu;
        const std::int32_t tri[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
        m.triangles.insert(m.triangles.end(), tri[t % 2], tri[t % 2] + 3);
    }
    // The header box holds the vertices that triangles use (the last row may be unused).
    for (const std::int32_t v : m.triangles) m.header.Extend(m.vertices[static_cast<std::size_t>(v)]);
    return m;
}

IndexedMesh BuildMesh(const Options& o)
{
    Generator gen(o);
    if (o.fan) return BuildFan(o, gen);
    if (o.terrain) return BuildTerrain(o, gen);
    IndexedMesh m;
    Box3 box = gen.RegularBox();
    if (o.triangles == 0 && o.dense == 0) box.MakeEmpty();
    gen.SetBoxes(box);
    m.header = box;
    const Box3 dense = gen.DenseCell();
    const std::int64_t total = o.triangles + o.dense;
    m.triangles.reserve(static_cast<std::size_t>(3 * total));
    if (!o.soup && o.triangles > 0) {
        const Torus& torus = gen.torus;
        m.nu = torus.nu;
        m.nv = torus.nv;
        m.gridVertex.resize(static_cast<std::size_t>(torus.nu * torus.nv));
        for (std::int64_t j = 0; j < torus.nv; ++j)
            for (std::int64_t i = 0; i < torus.nu; ++i) {
                if (!torus.Kept(i, j)) continue;
                m.gridVertex[static_cast<std::size_t>(j * torus.nu + i)] = static_cast<std::int32_t>(m.vertices.size());
                m.vertices.push_back(gen.TorusVertex(i, j));
            }
        for (std::int64_t j = 0; j < torus.nv; ++j)
            for (std::int64_t i = 0; i < torus.nu; ++i)
                m.gridVertex[static_cast<std::size_t>(j * torus.nu + i)] =
                    m.gridVertex[static_cast<std::size_t>(j * torus.nu + torus.Column(i, j))];
        auto at = [&](std::int64_t i, std::int64_t j) { return m.GridVertex(i, j); };
        // Closed: every quad of the grid but the triangles that collapsed
        // edges flatten (an odd count leaves out the last one). Open: the
        // first triangles, row by row.
        const std::int64_t quads = torus.closed ? torus.nu * torus.nv : (o.triangles + 1) / 2;
        for (std::int64_t q = 0; q < quads; ++q) {
            const std::int64_t i = q % torus.nu, j = q / torus.nu;
            const std::int32_t tri[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
            for (const auto& t : tri) {
                if (static_cast<std::int64_t>(m.triangles.size()) == 3 * o.triangles) break;
                if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
                m.triangles.insert(m.triangles.end(), t, t + 3);
            }
        }
    }
    for (std::int64_t t = 0; t < total; ++t) {
        if (t >= o.triangles || o.soup) {
            Point3 v[3];
            if (t < o.triangles) {
                gen.Soup(v);
            } else {
                for (Point3& p : v) p = gen.Dense(dense);
            }
            for (const Point3& p : v) {
                m.triangles.push_back(static_cast<std::int32_t>(m.vertices.size()));
                m.vertices.push_back(p);
            }
        }
        for (const std::int64_t moved : {o.outsideV0, o.outsideV1}) {
            if (t != moved) continue;
            m.triangles[static_cast<std::size_t>(3 * t + (moved == o.outsideV0 ? 0 : 1))] = static_cast<std::int32_t>(m.vertices.size());
            m.vertices.push_back(gen.Outside());
        }
    }
    return m;
}

template <typename Vertex>
int WriteRaw(const Options& o, const IndexedMesh& m)
{
    RawTriangleWriter writer;
    if (!writer.Create(o.output)) {
        std::fprintf(stderr, "meshgen: cannot create %s\n", o.output);
        return 1;
    }
    const std::size_t n = m.triangles.size() / 3;
    for (std::size_t t = 0; t < n; ++t) {
        const std::int32_t* idx = &m.triangles[3 * t];
        const RawTriangleOf<Vertex> record{{MakeVertex<Vertex>(m.vertices[static_cast<std::size_t>(idx[0])]),
                                            MakeVertex<Vertex>(m.vertices[static_cast<std::size_t>(idx[1])]),
                                            MakeVertex<Vertex>(m.vertices[static_cast<std::size_t>(idx[2])])}};
        writer.Append(&record, sizeof record);
    }
    if (!writer.Finish(static_cast<std::int32_t>(n), m.header)) {
        std::fprintf(stderr, "meshgen: cannot write %s\n", o.output);
        return 1;
    }
    return 0;
}

// PLY output: the same mesh as shared vertices and faces (triangles, quads
// made of each pair of grid triangles, or one triangle strip per grid row).
class PlyWriter {
public:
    PlyWriter(std::FILE* f, PlyFormat format) : f_(f), format_(format) {}

    void Header(const std::string& text) { std::fputs(text.c_str(), f_); }

    template <typename T>
    void Value(T v, const char* asciiFormat)
    {
        if (format_ == PlyFormat::Ascii) {
            std::fprintf(f_, asciiFormat, v);
            return;
        }
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof v);
        if (format_ == PlyFormat::BigEndian)
            for (std::size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(bytes[k], bytes[sizeof(T) - 1 - k]);
        std::fwrite(bytes, sizeof bytes, 1, f_);
    }
    void Float(float v) { Value(v, "%.9g "); }
    void Int(std::int32_t v) { Value(v, "%d "); }
    void UChar(std::uint8_t v) { Value(v, "%u "); }
    void Double(double v) { Value(v, "%.17g "); }
    // An integer as one of the six integer types, by its classic name.
    void Typed(const std::string& type, std::int64_t v)
    {
        if (type == "char") Value(static_cast<std::int8_t>(v), "%d ");
        else if (type == "uchar") Value(static_cast<std::uint8_t>(v), "%u ");
        else if (type == "short") Value(static_cast<std::int16_t>(v), "%d ");
        else if (type == "ushort") Value(static_cast<std::uint16_t>(v), "%u ");
        else if (type == "uint") Value(static_cast<std::uint32_t>(v), "%u ");
        else Value(static_cast<std::int32_t>(v), "%d ");
    }
    void EndRecord()
    {
        if (format_ == PlyFormat::Ascii) std::fputc('\n', f_);
    }

private:
    std::FILE* f_;
    PlyFormat format_;
};

// A classic type name as the header writes it: itself, or its sized alias.
std::string TypeName(const Options& o, const std::string& classic)
{
    if (!o.sizedTypes) return classic;
    const char* pairs[8][2] = {{"char", "int8"},   {"uchar", "uint8"},   {"short", "int16"},   {"ushort", "uint16"},
                               {"int", "int32"},   {"uint", "uint32"},   {"float", "float32"}, {"double", "float64"}};
    for (const auto& pair : pairs)
        if (classic == pair[0]) return pair[1];
    return classic;
}

// The largest count a list count type can hold.
std::int64_t MaxCount(const std::string& type)
{
    if (type == "char") return 127;
    if (type == "uchar") return 255;
    if (type == "short") return 32767;
    if (type == "ushort") return 65535;
    return INT32_MAX;
}

int WritePly(const Options& o, const IndexedMesh& m)
{
    const std::size_t triangles = m.triangles.size() / 3;
    const bool quads = o.faces == Faces::Quads && m.nu > 0;
    const bool strips = o.faces == Faces::Strips && m.nu > 0;
    const std::int64_t rows = strips ? (static_cast<std::int64_t>(triangles) + 2 * m.nu - 1) / (2 * m.nu) : 0;
    // Polygons: each run of triangles (v0, a, b), (v0, b, c) ... that goes on
    // as a fan. Quads: the two triangles (a, b, c), (a, c, d) of a grid quad;
    // where a collapsed edge took one of them, the other stays a triangle.
    std::vector<std::size_t> polygonStart;
    if (o.faces == Faces::Polygons) {
        for (std::size_t t = 0; t < triangles; ++t) {
            const std::int32_t* tri = &m.triangles[3 * t];
            if (t == 0 || tri[0] != tri[-3] || tri[1] != tri[-1]) polygonStart.push_back(t);
        }
    } else if (quads) {
        for (std::size_t t = 0; t < triangles; ++t) {
            polygonStart.push_back(t);
            const std::int32_t* tri = &m.triangles[3 * t];
            if (t + 1 < triangles && tri[3] == tri[0] && tri[4] == tri[2]) ++t;
        }
    }
    polygonStart.push_back(triangles);
    const std::size_t faces = strips ? static_cast<std::size_t>(rows)
                              : quads || o.faces == Faces::Polygons ? polygonStart.size() - 1
                                                                    : triangles;
    const std::string countType = !o.listCount.empty() ? o.listCount : strips ? "int" : "uchar";
    const std::string itemType = !o.listItem.empty() ? o.listItem : "int";
    for (std::size_t face = 0; face + 1 < polygonStart.size(); ++face) {
        if (static_cast<std::int64_t>(polygonStart[face + 1] - polygonStart[face] + 2) > MaxCount(countType)) {
            std::fprintf(stderr, "meshgen: a face is too large for a %s count\n", countType.c_str());
            return 1;
        }
    }

    std::FILE* f = std::fopen(o.output, "wb");
    if (!f) {
        std::fprintf(stderr, "meshgen: cannot create %s\n", o.output);
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());

    const std::string real = TypeName(o, o.doubleCoords ? "double" : "float");
    const std::string colour = TypeName(o, o.colourNames == ColourNames::Float ? "float" : "uchar");
    const char* colourNames[4][3] = {{"red", "green", "blue"}, {"r", "g", "b"},
                                     {"diffuse_red", "diffuse_green", "diffuse_blue"}, {"red", "green", "blue"}};
    const char* formats[] = {"ascii", "binary_little_endian", "binary_big_endian"};
    std::string header = std::string("ply\nformat ") + formats[static_cast<int>(o.format)] + " 1.0\ncomment made by meshgen\n";
    if (o.freeText) header += "Generated by meshgen without the comment keyword\nunits: metres\n";
    header += "element vertex " + std::to_string(m.vertices.size()) + "\nproperty " + real + " x\nproperty " + real +
              " y\nproperty " + real + " z\n";
    if (o.colour)
        for (const char* name : colourNames[static_cast<int>(o.colourNames)]) header += "property " + colour + " " + name + "\n";
    if (o.confidence) header += "property " + TypeName(o, "float") + " " + o.confidenceName + "\n";
    header += strips ? "element tristrips " : "element face ";
    header += std::to_string(faces) + "\nproperty list " + TypeName(o, countType) + " " + TypeName(o, itemType) + " " +
              o.indexName + "\n";
    header += "end_header\n";

    PlyWriter w(f, o.format);
    w.Header(header);
    for (const Point3& p : m.vertices) {
        if (o.doubleCoords) {
            w.Double(p.x);
            w.Double(p.y);
            w.Double(p.z);
        } else {
            w.Float(p.x);
            w.Float(p.y);
            w.Float(p.z);
        }
        if (o.colour) {
            const Colour c = ColourOf(p);
            for (const std::uint8_t v : {c.r, c.g, c.b}) {
                if (o.colourNames == ColourNames::Float)
                    w.Float(static_cast<float>(v) / 255.0f);
                else
                    w.UChar(v);
            }
        }
        if (o.confidence) w.Float(ConfidenceOf(p));
        w.EndRecord();
    }
    auto at = [&](std::int64_t i, std::int64_t j) { return m.GridVertex(i, j); };
    auto count = [&](std::int64_t v) { w.Typed(countType, v); };
    auto index = [&](std::int64_t v) { w.Typed(itemType, v); };
    for (std::size_t face = 0; face < faces; ++face) {
        if (strips) {
            // Row j as one strip: (0, j+1), (0, j), (1, j+1), (1, j), ...
            const std::int64_t j = static_cast<std::int64_t>(face);
            count(2 * m.nu + 2);
            for (std::int64_t i = 0; i <= m.nu; ++i) {
                index(at(i, j + 1));
                index(at(i, j));
            }
        } else if (o.faces == Faces::Polygons) {
            const std::size_t first = polygonStart[face], end = polygonStart[face + 1];
            count(static_cast<std::int64_t>(end - first + 2));
            index(m.triangles[3 * first]);
            index(m.triangles[3 * first + 1]);
            for (std::size_t t = first; t < end; ++t) index(m.triangles[3 * t + 2]);
        } else if (quads && polygonStart[face + 1] - polygonStart[face] == 2) {
            const std::int32_t* t = &m.triangles[3 * polygonStart[face]];
            count(4);
            index(t[0]);
            index(t[1]);
            index(t[2]);
            index(t[5]);
        } else {
            const std::int32_t* t = &m.triangles[3 * (quads ? polygonStart[face] : face)];
            count(3);
            index(t[0]);
            index(t[1]);
            index(t[2]);
        }
        w.EndRecord();
    }
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "meshgen: cannot write %s\n", o.output);
        return 1;
    }
    return 0;
}

const CommandLine Line = {
    "meshgen",
    "usage: meshgen [--triangles N] [--shape torus|soup|fan|terrain] [--flat] [--scale S] [--offset O]\n"
    "               [--snap-planes L] [--dense N] [--outside-v0 I] [--outside-v1 I] [--seed S]\n"
    "               [--format ascii|le|be] [--faces tri|quad|strip|poly] [--colour] [--confidence]\n"
    "               [--sized-types] [--double] [--index-name N] [--list-types C:I]\n"
    "               [--colour-names r|diffuse|float] [--confidence-name N] [--free-text]\n"
    "               OUTPUT.raw|.craw|.qraw|.ply\n"};

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (AsksForHelp(argv[i])) return PrintUsage(Line);
        else if (a == "--flat") o.flat = true;
        else if (a == "--triangles" && hasValue) o.triangles = std::atoll(argv[++i]);
        else if (a == "--shape" && hasValue) {
            const std::string shape = argv[++i];
            o.soup = shape == "soup";
            o.fan = shape == "fan";
            o.terrain = shape == "terrain";
        }
        else if (a == "--scale" && hasValue) o.scale = std::atof(argv[++i]);
        else if (a == "--offset" && hasValue) o.offset = std::atof(argv[++i]);
        else if (a == "--snap-planes" && hasValue) o.snapLevel = std::atoi(argv[++i]);
        else if (a == "--dense" && hasValue) o.dense = std::atoll(argv[++i]);
        else if (a == "--outside-v0" && hasValue) o.outsideV0 = std::atoll(argv[++i]);
        else if (a == "--outside-v1" && hasValue) o.outsideV1 = std::atoll(argv[++i]);
        else if (a == "--seed" && hasValue) o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--colour") o.colour = true;
        else if (a == "--confidence") o.confidence = true;
        else if (a == "--format" && hasValue) {
            const std::string f = argv[++i];
            if (f == "ascii") o.format = PlyFormat::Ascii;
            else if (f == "le") o.format = PlyFormat::LittleEndian;
            else if (f == "be") o.format = PlyFormat::BigEndian;
            else return UsageError(Line, "--format needs ascii, le or be");
        } else if (a == "--faces" && hasValue) {
            const std::string f = argv[++i];
            if (f == "tri") o.faces = Faces::Triangles;
            else if (f == "quad") o.faces = Faces::Quads;
            else if (f == "strip") o.faces = Faces::Strips;
            else if (f == "poly") o.faces = Faces::Polygons;
            else return UsageError(Line, "--faces needs tri, quad, strip or poly");
        }
        else if (a == "--sized-types") o.sizedTypes = true;
        else if (a == "--double") o.doubleCoords = true;
        else if (a == "--free-text") o.freeText = true;
        else if (a == "--index-name" && hasValue) o.indexName = argv[++i];
        else if (a == "--confidence-name" && hasValue) o.confidenceName = argv[++i];
        else if (a == "--list-types" && hasValue) {
            const std::string t = argv[++i];
            const std::size_t colon = t.find(':');
            const std::string integers[6] = {"char", "uchar", "short", "ushort", "int", "uint"};
            o.listCount = t.substr(0, colon);
            o.listItem = colon == std::string::npos ? "" : t.substr(colon + 1);
            const auto known = [&](const std::string& n) { return std::find(integers, integers + 6, n) != integers + 6; };
            if (!known(o.listCount) || !known(o.listItem))
                return UsageError(Line, "--list-types needs two of char, uchar, short, ushort, int, uint as C:I");
        } else if (a == "--colour-names" && hasValue) {
            const std::string c = argv[++i];
            if (c == "r") o.colourNames = ColourNames::Short;
            else if (c == "diffuse") o.colourNames = ColourNames::Diffuse;
            else if (c == "float") o.colourNames = ColourNames::Float;
            else return UsageError(Line, "--colour-names needs r, diffuse or float");
        }
        else if (a[0] != '-' && !o.output) o.output = argv[i];
        else if (a[0] != '-') return UsageError(Line, "one output file is needed");
        else return UsageError(Line, "unknown option or one without its value: " + a);
    }
    if (!o.output) return UsageError(Line, "an output file is needed");
    if (o.triangles < 0 || o.dense < 0 || o.triangles + o.dense > INT32_MAX / 3)
        return UsageError(Line, "--triangles and --dense need counts of at most " + std::to_string(INT32_MAX / 3) +
                                    " together");
    const IndexedMesh mesh = BuildMesh(o);
    if (EndsWith(o.output, ".craw")) return WriteRaw<ColorRawVertex>(o, mesh);
    if (EndsWith(o.output, ".qraw")) return WriteRaw<ConfRawVertex>(o, mesh);
    if (EndsWith(o.output, ".raw")) return WriteRaw<PlainRawVertex>(o, mesh);
    if (EndsWith(o.output, ".ply")) return WritePly(o, mesh);
    return UsageError(Line, "the output needs the extension .raw, .craw, .qraw or .ply");
}
