/*
 * Reads the first primitive of a binary glTF's first mesh back into a TileMesh. It checks the
 * header and both chunks, then parses the JSON chunk. Through AccessorData it copies POSITION,
 * NORMAL, optional COLOR_0 and _CONFIDENCE, and the indices out of the binary chunk. Positions and
 * normals are turned from glTF's axes back to the model's. Any failure returns false with a reason
 * in `why`.
 */
#include "tiles/glb_reader.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::uint32_t v;
    // memcpy avoids an unaligned read; the caller must keep at + 4 within the buffer.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The bytes of an accessor of `count` elements of `size` bytes, tightly packed.
const std::uint8_t* AccessorData(const Json& j, const std::uint8_t* bin, std::size_t binSize, std::size_t accessor,
                                 int componentType, std::size_t size, std::size_t& count)
{
    const Json& a = j.at("accessors").at(accessor);
    // A component type other than the one asked for fails here, so callers can take the layout as
    // fixed.
    if (a.at("componentType").get<int>() != componentType) return nullptr;
    const Json& view = j.at("bufferViews").at(a.at("bufferView").get<std::size_t>());
    // Only buffer 0 (the binary chunk) is read, and a stride is accepted only when it equals the
    // element size, so the data is tightly packed.
    if (view.value("buffer", 0) != 0 || (view.contains("byteStride") && view["byteStride"].get<std::size_t>() != size))
        return nullptr;
    count = a.at("count").get<std::size_t>();
    const std::size_t offset = view.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0});
    const std::size_t length = view.at("byteLength").get<std::size_t>();
    // Dividing the length by the element size keeps count * size from overflowing, and testing
    // offset first keeps binSize - offset from wrapping. For example, a 24-byte view of 12-byte
    // elements allows at most 2.
    if (count > length / size || offset > binSize || length > binSize - offset) return nullptr;
    return bin + offset;
}

}  // namespace

bool ReadGlbMesh(const std::vector<std::uint8_t>& bytes, GlbMesh& out, std::string& why)
{
    out = GlbMesh{};
    // 28 bytes is the 12-byte header plus two 8-byte chunk headers; the declared total length must
    // match the file exactly.
    if (bytes.size() < 28 || U32(bytes, 0) != 0x46546C67 || U32(bytes, 8) != bytes.size())
        return why = "not a binary glTF file", false;
    const std::uint32_t jsonLength = U32(bytes, 12);
    if (U32(bytes, 16) != 0x4E4F534A || jsonLength > bytes.size() - 20) return why = "no JSON chunk", false;
    const Json j = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength, nullptr, false);
    if (j.is_discarded()) return why = "its JSON chunk does not parse", false;
    if (j.contains("extensionsRequired")) return why = "compressed buffers (octtiles --compress) cannot be joined", false;
    const std::size_t binAt = 20 + jsonLength;
    // Neither subtraction can wrap, because jsonLength was already bounded by the file size less
    // 20.
    if (bytes.size() - binAt < 8 || U32(bytes, binAt + 4) != 0x004E4942 || U32(bytes, binAt) > bytes.size() - binAt - 8)
        return why = "no binary chunk", false;
    const std::uint8_t* bin = bytes.data() + binAt + 8;
    const std::size_t binSize = U32(bytes, binAt);
    try {
        const Json& primitive = j.at("meshes").at(0).at("primitives").at(0);
        const Json& attributes = primitive.at("attributes");
        std::size_t n = 0, count = 0;
        const std::uint8_t* p = AccessorData(j, bin, binSize, attributes.at("POSITION"), 5126, 12, n);
        const std::uint8_t* nm = AccessorData(j, bin, binSize, attributes.at("NORMAL"), 5126, 12, count);
        if (!p || !nm || count != n) return why = "POSITION or NORMAL is not float VEC3 inside the buffer", false;
        TileMesh& m = out.mesh;
        m.positions.resize(n);
        m.normals.resize(n);
        for (std::size_t v = 0; v < n; ++v) {
            float g[3], h[3];
            std::memcpy(g, p + 12 * v, 12);
            std::memcpy(h, nm + 12 * v, 12);
            // glTF (x, z, -y) back to model (x, y, z).
            m.positions[v] = {g[0], -g[2], g[1]};
            m.normals[v] = {h[0], -h[2], h[1]};
            // Each vertex is numbered by its own index here.
            m.numbers.push_back(static_cast<std::int32_t>(v));
        }
        // Without COLOR_0 every vertex is opaque white, and without _CONFIDENCE its confidence is
        // zero.
        m.colours.assign(4 * n, 255);
        m.confidences.assign(n, 0.0f);
        if (attributes.contains("COLOR_0")) {
            const std::uint8_t* c = AccessorData(j, bin, binSize, attributes["COLOR_0"], 5121, 4, count);
            if (!c || count != n) return why = "COLOR_0 is not unsigned byte VEC4 inside the buffer", false;
            std::memcpy(m.colours.data(), c, 4 * n);
            out.colour = true;
        }
        if (attributes.contains("_CONFIDENCE")) {
            const std::uint8_t* c = AccessorData(j, bin, binSize, attributes["_CONFIDENCE"], 5126, 4, count);
            if (!c || count != n) return why = "_CONFIDENCE is not float inside the buffer", false;
            std::memcpy(m.confidences.data(), c, 4 * n);
            out.confidence = true;
        }
        const std::size_t ia = primitive.at("indices").get<std::size_t>();
        const int type = j.at("accessors").at(ia).at("componentType").get<int>();
        const std::size_t size = type == 5123 ? 2 : 4;
        // Any index type other than the two-byte one is requested as the four-byte one, so
        // AccessorData rejects every other type.
        const std::uint8_t* idx = AccessorData(j, bin, binSize, ia, type == 5123 ? 5123 : 5125, size, count);
        if (!idx || count % 3) return why = "indices are not unsigned short or int triangles inside the buffer", false;
        m.indices.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            std::uint32_t i = 0;
            std::memcpy(&i, idx + size * k, size);
            // Bounding each index by the vertex count lets later code index positions without
            // further checks.
            if (i >= n) return why = "an index outside the vertices", false;
            m.indices[k] = i;
        }
    } catch (const Json::exception&) {
        // A missing key, an out-of-range array index or a value of the wrong JSON type throws, and
        // every such case ends here.
        return why = "no mesh of one primitive with POSITION, NORMAL and indices", false;
    }
    return true;
}
