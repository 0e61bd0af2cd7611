#include "formats/gltf/glb_file.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
// triangles in the order the GPU's vertex cache likes: the codecs then find
// small deltas between neighbours. `remap[old]` is the new number.
std::vector<std::uint32_t> CodecOrder(std::vector<std::uint32_t>& indices, std::size_t vertices)
{
    meshopt_optimizeVertexCache(indices.data(), indices.data(), indices.size(), vertices);
    std::vector<std::uint32_t> remap(vertices);
    meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(), vertices);
    for (std::uint32_t& i : indices) i = remap[i];
    return remap;
}

}  // namespace

GlbQuantum GlbPositionQuantum(const double lo[3], const double hi[3])
{
    GlbQuantum q;
    for (int c = 0; c < 3; ++c) {
        const double extent = hi[c] - lo[c];
        q.step[c] = extent > 0 ? extent / GlbPositionSteps : 1;
    }
    return q;
}

double GlbPositionError(const Box3& box)
{
    if (box.IsEmpty()) return 0;
    const double extent[3] = {double(box.max.x) - box.min.x, double(box.max.y) - box.min.y, double(box.max.z) - box.min.z};
    // Half a step on every axis, and as much again for the float rounding
    // of the positions around the tile's centre and of the step itself.
    double squares = 0;
    for (const double e : extent) squares += e * e;
    return std::sqrt(squares) / GlbPositionSteps;
}

std::vector<std::uint8_t> MakeGlb(const TileMesh& mesh, const double centre[3], const GlbOptions& options)
{
    std::vector<std::uint32_t> order = mesh.indices;
    const std::vector<std::uint32_t> remap = CodecOrder(order, mesh.Vertices());
    std::uint32_t n = 0;  // vertices that a triangle uses
    for (const std::uint32_t r : remap)
        if (r != ~0u) n = std::max(n, r + 1);
    const std::uint32_t indexCount = static_cast<std::uint32_t>(order.size());

    // Positions around the centre in glTF axes, then as steps of their box.
    std::vector<std::array<float, 3>> around(n);
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::size_t v = 0; v < remap.size(); ++v) {
        if (remap[v] == ~0u) continue;
        const Point3& p = mesh.positions[v];
        around[remap[v]] = ModelToGltf(static_cast<float>(p.x - centre[0]), static_cast<float>(p.y - centre[1]),
                                       static_cast<float>(p.z - centre[2]));
    }
    for (std::uint32_t v = 0; v < n; ++v)
        for (int c = 0; c < 3; ++c) {
            if (v == 0 || around[v][c] < lo[c]) lo[c] = around[v][c];
            if (v == 0 || around[v][c] > hi[c]) hi[c] = around[v][c];
        }
    const GlbQuantum quantum = GlbPositionQuantum(lo, hi);
    std::vector<std::uint16_t> positions(4 * std::size_t{n}, 0);
    double qlo[3] = {0, 0, 0}, qhi[3] = {0, 0, 0};
    for (std::uint32_t v = 0; v < n; ++v)
        for (int c = 0; c < 3; ++c) {
            const double q = std::clamp(std::round((around[v][c] - lo[c]) / quantum.step[c]), 0.0, double(GlbPositionSteps));
            positions[4 * std::size_t{v} + c] = static_cast<std::uint16_t>(q);
            if (v == 0 || q < qlo[c]) qlo[c] = q;
            if (v == 0 || q > qhi[c]) qhi[c] = q;
        }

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
    streams.push_back(MakeStream(positions, 8, n, false));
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
    json["nodes"] = Json::array({{{"mesh", 0}, {"scale", Numbers(quantum.step, 3)}, {"translation", Numbers(lo, 3)}}});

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
    const std::size_t position = accessor(view++, GlbUnsignedShort, "VEC3", n);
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
