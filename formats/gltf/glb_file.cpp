#include "formats/gltf/glb_file.h"

#include <meshoptimizer.h>

#include <array>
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
};

template <typename T>
Stream MakeStream(const std::vector<T>& values, std::uint32_t stride, std::uint32_t count, bool indices)
{
    Stream s{std::vector<std::uint8_t>(values.size() * sizeof(T)), stride, count, indices};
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

Json Numbers(const float* v, int n)
{
    Json a = Json::array();
    // A float widened to double prints as its exact value, so a reader's
    // float comparison of min and max against the data holds.
    for (int k = 0; k < n; ++k) a.push_back(static_cast<double>(v[k]));
    return a;
}

}  // namespace

std::vector<std::uint8_t> MakeGlb(const TileMesh& mesh, const double centre[3], const GlbOptions& options)
{
    const std::uint32_t n = static_cast<std::uint32_t>(mesh.Vertices());
    const std::uint32_t indexCount = static_cast<std::uint32_t>(mesh.indices.size());

    std::vector<float> positions(3 * n), normals(3 * n);
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::uint32_t v = 0; v < n; ++v) {
        const Point3& p = mesh.positions[v];
        const float x = static_cast<float>(p.x - centre[0]), y = static_cast<float>(p.y - centre[1]),
                    z = static_cast<float>(p.z - centre[2]);
        const std::array<float, 3> up = ModelToGltf(x, y, z);
        const Point3& m = mesh.normals[v];
        const std::array<float, 3> nu = ModelToGltf(m.x, m.y, m.z);
        for (int c = 0; c < 3; ++c) {
            positions[3 * v + c] = up[c];
            normals[3 * v + c] = nu[c] + 0.0f;  // no -0 in the files
            if (v == 0 || up[c] < lo[c]) lo[c] = up[c];
            if (v == 0 || up[c] > hi[c]) hi[c] = up[c];
        }
    }
    std::vector<Stream> streams;
    streams.push_back(MakeStream(positions, 12, n, false));
    streams.push_back(MakeStream(normals, 12, n, false));
    if (options.colour) {
        std::vector<std::uint16_t> linear(4 * std::size_t{n});
        for (std::size_t k = 0; k < linear.size(); ++k)
            linear[k] = k % 4 == 3 ? 65535 : SrgbToLinear16(mesh.colours[k]);  // a tile is never see-through
        streams.push_back(MakeStream(linear, 8, n, false));
    }
    if (options.confidence) streams.push_back(MakeStream(mesh.confidences, 4, n, false));
    const bool shortIndices = n < 65535;
    if (shortIndices) {
        std::vector<std::uint16_t> narrow(mesh.indices.begin(), mesh.indices.end());
        streams.push_back(MakeStream(narrow, 2, indexCount, true));
    } else {
        streams.push_back(MakeStream(mesh.indices, 4, indexCount, true));
    }

    Json json;
    json["asset"] = {{"version", "2.0"}, {"generator", "octtiles"}};
    if (options.compress) {
        json["extensionsUsed"] = {"EXT_meshopt_compression"};
        json["extensionsRequired"] = {"EXT_meshopt_compression"};
    }
    json["scene"] = 0;
    json["scenes"] = Json::array({{{"nodes", {0}}}});
    json["nodes"] = Json::array({{{"mesh", 0}}});

    std::vector<std::uint8_t> bin;       // the GLB's binary chunk
    std::uint32_t plainBytes = 0;        // the uncompressed layout's length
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
            view["extensions"]["EXT_meshopt_compression"] = {
                {"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", packed.size()}, {"byteStride", s.stride},
                {"count", s.count}, {"mode", s.indices ? "TRIANGLES" : "ATTRIBUTES"}};
            bin.insert(bin.end(), packed.begin(), packed.end());
            Pad4(bin, 0);
            plainBytes += static_cast<std::uint32_t>((s.bytes.size() + 3) / 4 * 4);
        } else {
            view["buffer"] = 0;
            view["byteOffset"] = bin.size();
            view["byteLength"] = s.bytes.size();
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
    const std::size_t position = accessor(view++, GlbFloat, "VEC3", n);
    accessors[position]["min"] = Numbers(lo, 3);
    accessors[position]["max"] = Numbers(hi, 3);
    attributes["POSITION"] = position;
    attributes["NORMAL"] = accessor(view++, GlbFloat, "VEC3", n);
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
