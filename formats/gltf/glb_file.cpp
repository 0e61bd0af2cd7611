#include "formats/gltf/glb_file.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "formats/gltf/glb_format.h"
#include "formats/gltf/vertex_colour.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t ArrayBuffer = 34962, ElementArrayBuffer = 34963;

void Pad4(std::vector<std::uint8_t>& bytes, std::uint8_t with)
{
    while (bytes.size() % 4) bytes.push_back(with);
}

// One attribute or index stream before it goes into the buffer.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::uint32_t stride;  //!< bytes per element
    std::uint32_t count;   //!< elements
    bool indices;
    const char* filter;    //!< the codec's filter that decodes it, or null
};

template <typename T>
Stream MakeStream(const std::vector<T>& values, std::uint32_t stride, std::uint32_t count, bool indices,
                  const char* filter = nullptr)
{
    Stream s{std::vector<std::uint8_t>(values.size() * sizeof(T)), stride, count, indices, filter};
    if (!values.empty()) std::memcpy(s.bytes.data(), values.data(), s.bytes.size());
    return s;
}

// The meshoptimizer codec's form of a stream.
std::vector<std::uint8_t> Encode(const Stream& s)
{
    // The index codec's second version codes strips of triangles more
    // tightly; every decoder of the compression extension reads it.
    static std::once_flag version;
    std::call_once(version, [] { meshopt_encodeIndexVersion(1); });
    std::vector<std::uint8_t> out;
    if (s.indices) {
        std::vector<unsigned int> wide(s.count);
        for (std::uint32_t k = 0; k < s.count; ++k) {
            if (s.stride == 2) {
                std::uint16_t v;
                std::memcpy(&v, s.bytes.data() + 2 * k, 2);
                wide[k] = v;
            } else {
                std::memcpy(&wide[k], s.bytes.data() + 4 * k, 4);
            }
        }
        out.resize(meshopt_encodeIndexBufferBound(s.count, s.count));
        out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), wide.data(), wide.size()));
    } else {
        out.resize(meshopt_encodeVertexBufferBound(s.count, s.stride));
        out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), s.bytes.data(), s.count, s.stride));
    }
    return out;
}

Json Numbers(const double* v, int n)
{
    Json a = Json::array();
    for (int k = 0; k < n; ++k) a.push_back(v[k]);
    return a;
}

// The order in which the vertices are first used by the triangles, the
// triangles in strip-friendly order: the index codec then finds most edges
// in the triangle before, and the vertex codec small deltas between
// neighbours. `remap[old]` is the new number.
std::vector<std::uint32_t> CodecOrder(std::vector<std::uint32_t>& indices, std::size_t vertices)
{
    meshopt_optimizeVertexCacheStrip(indices.data(), indices.data(), indices.size(), vertices);
    std::vector<std::uint32_t> remap(vertices);
    meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(), vertices);
    for (std::uint32_t& i : indices) i = remap[i];
    return remap;
}

// The lattice point nearest to v / step, as a count of steps: half up, so
// that the same coordinate rounds the same way whatever it is measured from.
std::int64_t LatticeIndex(double v, double step) { return static_cast<std::int64_t>(std::floor(v / step + 0.5)); }

}  // namespace

double LatticeStep(double limit)
{
    int exponent = 0;
    const double mantissa = std::frexp(limit, &exponent);  // limit = mantissa * 2^exponent, mantissa in [0.5, 1)
    return std::ldexp(mantissa > 0 ? 0.5 : 0.0, exponent);
}

std::vector<std::uint8_t> MakeGlb(const TileMesh& mesh, const double centre[3], double step, const GlbOptions& options,
                                  const std::vector<Point3>* facing)
{
    // Lattice points in model axes. Rounding moves a vertex by up to half a
    // step per axis, which can turn a thin triangle away from the surface:
    // such a triangle is wound the other way, so that it still faces the
    // surface (turned away, a viewer would cull it or shade it dark). Its
    // shape stays what rounding made it.
    std::vector<std::array<std::int64_t, 3>> lattice(mesh.Vertices());
    for (std::size_t v = 0; v < lattice.size(); ++v) {
        const Point3& p = mesh.positions[v];
        lattice[v] = {LatticeIndex(p.x, step), LatticeIndex(p.y, step), LatticeIndex(p.z, step)};
    }
    std::vector<std::uint32_t> order = mesh.indices;
    for (std::size_t t = 0; t + 2 < order.size(); t += 3) {
        double was[3][3], now[3][3], surface[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const Point3& p = mesh.positions[order[t + k]];
            const Point3& m = mesh.normals[order[t + k]];
            const auto& q = lattice[order[t + k]];
            const double w[3] = {p.x, p.y, p.z}, u[3] = {m.x, m.y, m.z};
            for (int c = 0; c < 3; ++c) was[k][c] = w[c], now[k][c] = static_cast<double>(q[c]) * step, surface[c] += u[c];
        }
        const Point3 given = facing && t / 3 < facing->size() ? (*facing)[t / 3] : Point3{0, 0, 0};
        // The cosine between the triangle's normal and a direction; 1 for a
        // triangle without area or no direction.
        const auto cosine = [](const double (&v)[3][3], const double (&d)[3]) {
            const double a[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
            const double b[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
            const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            const double l = std::sqrt((n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
            return l > 0 ? (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / l : 1.0;
        };
        const double beneath[3] = {given.x, given.y, given.z};
        if ((cosine(now, surface) < 0 && cosine(was, surface) >= 0) || cosine(now, beneath) < -0.5)
            std::swap(order[t + 1], order[t + 2]);
    }
    const std::vector<std::uint32_t> remap = CodecOrder(order, mesh.Vertices());
    std::uint32_t n = 0;  // vertices that a triangle uses
    for (const std::uint32_t r : remap)
        if (r != ~0u) n = std::max(n, r + 1);
    const std::uint32_t indexCount = static_cast<std::uint32_t>(order.size());

    // The lattice points in glTF axes, counted from the lowest one of the
    // tile: the node's translation carries that corner, relative to the
    // centre.
    std::vector<std::array<std::int64_t, 3>> points(n);
    std::int64_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::size_t v = 0; v < remap.size(); ++v)
        if (remap[v] != ~0u) points[remap[v]] = ModelToGltf(lattice[v][0], lattice[v][1], lattice[v][2]);
    for (std::uint32_t v = 0; v < n; ++v)
        for (int c = 0; c < 3; ++c) {
            if (v == 0 || points[v][c] < lo[c]) lo[c] = points[v][c];
            if (v == 0 || points[v][c] > hi[c]) hi[c] = points[v][c];
        }
    const bool narrow = hi[0] - lo[0] <= GlbPositionSteps && hi[1] - lo[1] <= GlbPositionSteps && hi[2] - lo[2] <= GlbPositionSteps;
    std::vector<std::uint16_t> positions(narrow ? 4 * std::size_t{n} : 0, 0);
    std::vector<float> wide(narrow ? 0 : 3 * std::size_t{n});
    for (std::uint32_t v = 0; v < n; ++v)
        for (int c = 0; c < 3; ++c) {
            const std::int64_t q = points[v][c] - lo[c];
            if (narrow)
                positions[4 * std::size_t{v} + c] = static_cast<std::uint16_t>(q);
            else
                wide[3 * std::size_t{v} + c] = static_cast<float>(q);
        }
    const std::array<double, 3> frame = ModelToGltf(centre[0], centre[1], centre[2]);
    double corner[3], qlo[3], qhi[3];
    for (int c = 0; c < 3; ++c) {
        corner[c] = static_cast<double>(lo[c]) * step - frame[c];
        qlo[c] = 0;
        qhi[c] = static_cast<double>(hi[c] - lo[c]);
        if (n == 0) corner[c] = qhi[c] = 0;
    }
    const double scale[3] = {step, step, step};

    // Normals as two 8-bit octahedral coordinates for the codec's filter,
    // or three 8-bit signed values where the file is not compressed.
    std::vector<std::int8_t> normals(4 * std::size_t{n}, 0);
    if (options.compress) {
        std::vector<float> unit(4 * std::size_t{n}, 0.0f);
        for (std::size_t v = 0; v < remap.size(); ++v) {
            if (remap[v] == ~0u) continue;
            const Point3& m = mesh.normals[v];
            const std::array<float, 3> u = ModelToGltf(m.x, m.y, m.z);
            std::copy(u.begin(), u.end(), &unit[4 * std::size_t{remap[v]}]);
        }
        meshopt_encodeFilterOct(normals.data(), n, 4, 8, unit.data());
    } else {
        for (std::size_t v = 0; v < remap.size(); ++v) {
            if (remap[v] == ~0u) continue;
            const Point3& m = mesh.normals[v];
            const std::array<float, 3> u = ModelToGltf(m.x, m.y, m.z);
            for (int c = 0; c < 3; ++c) normals[4 * std::size_t{remap[v]} + c] = static_cast<std::int8_t>(meshopt_quantizeSnorm(u[c], 8));
        }
    }

    std::vector<Stream> streams;
    if (narrow)
        streams.push_back(MakeStream(positions, 8, n, false));
    else
        streams.push_back(MakeStream(wide, 12, n, false));
    streams.push_back(MakeStream(normals, 4, n, false, options.compress ? "OCTAHEDRAL" : nullptr));
    if (options.colour) {
        std::vector<std::uint16_t> linear(4 * std::size_t{n});
        for (std::size_t v = 0; v < remap.size(); ++v) {
            if (remap[v] == ~0u) continue;
            for (int c = 0; c < 4; ++c)  // a tile is never see-through
                linear[4 * std::size_t{remap[v]} + c] = c == 3 ? 65535 : SrgbToLinear16(mesh.colours[4 * v + c]);
        }
        streams.push_back(MakeStream(linear, 8, n, false));
    }
    if (options.confidence) {
        std::vector<float> confidences(n);
        for (std::size_t v = 0; v < remap.size(); ++v)
            if (remap[v] != ~0u) confidences[remap[v]] = mesh.confidences[v];
        streams.push_back(MakeStream(confidences, 4, n, false));
    }
    const bool shortIndices = n < 65535;
    if (shortIndices) {
        std::vector<std::uint16_t> narrow(order.begin(), order.end());
        streams.push_back(MakeStream(narrow, 2, indexCount, true));
    } else {
        streams.push_back(MakeStream(order, 4, indexCount, true));
    }

    Json json;
    json["asset"] = {{"version", "2.0"}, {"generator", "octtiles"}};
    json["extensionsUsed"] = {"KHR_mesh_quantization"};
    json["extensionsRequired"] = {"KHR_mesh_quantization"};
    if (options.compress) {
        json["extensionsUsed"].push_back("EXT_meshopt_compression");
        json["extensionsRequired"].push_back("EXT_meshopt_compression");
    }
    json["scene"] = 0;
    json["scenes"] = Json::array({{{"nodes", {0}}}});
    // The node turns the steps back into positions around the centre.
    json["nodes"] = Json::array({{{"mesh", 0}, {"scale", Numbers(scale, 3)}, {"translation", Numbers(corner, 3)}}});

    std::vector<std::uint8_t> bin;  // the GLB's binary chunk
    std::uint32_t plainBytes = 0;   // the uncompressed layout's length
    Json views = Json::array(), accessors = Json::array();
    for (const Stream& s : streams) {
        Json view;
        if (options.compress) {
            const std::vector<std::uint8_t> packed = Encode(s);
            view["buffer"] = 1;
            view["byteOffset"] = plainBytes;
            view["byteLength"] = s.bytes.size();
            if (!s.indices) view["byteStride"] = s.stride;
            view["target"] = s.indices ? ElementArrayBuffer : ArrayBuffer;
            Json codec = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", packed.size()}, {"byteStride", s.stride},
                          {"count", s.count}, {"mode", s.indices ? "TRIANGLES" : "ATTRIBUTES"}};
            if (s.filter) codec["filter"] = s.filter;
            view["extensions"]["EXT_meshopt_compression"] = codec;
            bin.insert(bin.end(), packed.begin(), packed.end());
            Pad4(bin, 0);
            plainBytes += static_cast<std::uint32_t>((s.bytes.size() + 3) / 4 * 4);
        } else {
            view["buffer"] = 0;
            view["byteOffset"] = bin.size();
            view["byteLength"] = s.bytes.size();
            if (!s.indices) view["byteStride"] = s.stride;
            view["target"] = s.indices ? ElementArrayBuffer : ArrayBuffer;
            bin.insert(bin.end(), s.bytes.begin(), s.bytes.end());
            Pad4(bin, 0);
        }
        views.push_back(view);
    }
    auto accessor = [&](std::size_t view, int type, const char* shape, std::uint32_t count) {
        Json a = {{"bufferView", view}, {"componentType", type}, {"count", count}, {"type", shape}};
        accessors.push_back(a);
        return accessors.size() - 1;
    };
    Json attributes;
    std::size_t view = 0;
    const std::size_t position = accessor(view++, narrow ? GlbUnsignedShort : GlbFloat, "VEC3", n);
    accessors[position]["min"] = Numbers(qlo, 3);
    accessors[position]["max"] = Numbers(qhi, 3);
    attributes["POSITION"] = position;
    const std::size_t normal = accessor(view++, GlbByte, "VEC3", n);
    accessors[normal]["normalized"] = true;
    attributes["NORMAL"] = normal;
    if (options.colour) {
        const std::size_t colour = accessor(view++, GlbUnsignedShort, "VEC4", n);
        accessors[colour]["normalized"] = true;
        attributes["COLOR_0"] = colour;
    }
    if (options.confidence) attributes["_CONFIDENCE"] = accessor(view++, GlbFloat, "SCALAR", n);
    const std::size_t indices = accessor(view++, shortIndices ? GlbUnsignedShort : GlbUnsignedInt, "SCALAR", indexCount);
    json["meshes"] = Json::array({{{"primitives", Json::array({{{"attributes", attributes}, {"indices", indices}, {"mode", 4}}})}}});
    json["accessors"] = accessors;
    json["bufferViews"] = views;
    json["buffers"] = Json::array({{{"byteLength", bin.size()}}});
    if (options.compress)
        json["buffers"].push_back({{"byteLength", plainBytes}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});

    return WriteGlb(json.dump(), bin);
}
