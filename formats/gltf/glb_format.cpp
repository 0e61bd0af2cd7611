#include "formats/gltf/glb_format.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "shared/json_input.h"

namespace {

using Json = nlohmann::json;

std::uint32_t U32(const std::uint8_t* b)
{
    std::uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

int ComponentBytes(int type)
{
    switch (type) {
    case GlbByte:
    case GlbUnsignedByte: return 1;
    case GlbShort:
    case GlbUnsignedShort: return 2;
    case GlbUnsignedInt:
    case GlbFloat: return 4;
    default: return 0;
    }
}

int Components(const std::string& type)
{
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    return 0;
}

// The bytes of buffer `index` that a view may address; false for a buffer
// that is not the BIN chunk. A fallback buffer of EXT_meshopt_compression
// holds no bytes: only its views' compressed form is read.
bool BufferBytes(const GlbFile& glb, std::uint64_t index, const std::uint8_t*& data, std::size_t& size, std::string& why)
{
    const Json* buffers = JsonMember(glb.json, "buffers");
    if (!buffers || !buffers->is_array() || index >= buffers->size()) return why = "a view names no buffer", false;
    const Json& buffer = (*buffers)[index];
    std::uint64_t length = 0;
    if (!JsonIndexAt(buffer, "byteLength", MaxGlbBytes, length)) return why = "a buffer has no byteLength", false;
    if (index != 0 || JsonMember(buffer, "uri") || !glb.bin) return why = "a view reads a buffer that is not the BIN chunk", false;
    data = glb.bin;
    size = static_cast<std::size_t>(length);
    return true;
}

// The most bytes one byte of a meshopt stream decodes to. The vertex codec
// (version 0, the one the linked decoder reads) spends at least 2 bits on 16
// values of a byte column (64 to a byte); the index codecs at least a byte
// per triangle or per index (12 and 4 to a byte).
constexpr std::uint64_t MeshoptMostPerByte = 64;

// Decodes an EXT_meshopt_compression view into `out`: count x byteStride
// bytes, no more than the view holds and no more than its compressed bytes
// can decode to, so that a view claiming much from little allocates little.
bool DecodeView(const GlbFile& glb, const Json& x, std::size_t viewLength, std::vector<std::uint8_t>& out, std::string& why)
{
    std::uint64_t buffer = 0, offset = 0, length = 0, stride = 0, count = 0;
    const Json* mode = JsonMember(x, "mode");
    if (!JsonIndexAt(x, "buffer", UINT32_MAX, buffer) || !JsonIndexAt(x, "byteLength", MaxGlbBytes, length) ||
        !JsonIndexAt(x, "byteStride", 256, stride) || !JsonIndexAt(x, "count", MaxGlbBytes, count) || !mode ||
        !mode->is_string())
        return why = "a compressed view lacks buffer, byteLength, byteStride, count or mode", false;
    if (const Json* o = JsonMember(x, "byteOffset"); o && !JsonIndex(*o, MaxGlbBytes, offset))
        return why = "a compressed view has a bad byteOffset", false;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!BufferBytes(glb, buffer, data, size, why)) return false;
    if (offset > size || length > size - offset)
        return why = "a compressed view reaches outside its buffer", false;
    if (stride == 0 || count * stride > viewLength) return why = "a compressed view decodes to more than its view holds", false;
    if (count * stride > MeshoptMostPerByte * length)
        return why = "a compressed view claims more than its " + std::to_string(length) + " bytes can decode to", false;
    out.assign(static_cast<std::size_t>(count * stride), 0);
    const std::uint8_t* src = data + offset;
    const std::string m = mode->get<std::string>();
    int rc = -1;
    if (m == "ATTRIBUTES") {
        if (stride % 4 != 0) return why = "a compressed view's stride is not a multiple of 4", false;
        rc = meshopt_decodeVertexBuffer(out.data(), count, stride, src, length);
    } else if (m == "TRIANGLES" || m == "INDICES") {
        if (stride != 2 && stride != 4) return why = "a compressed index view's stride is neither 2 nor 4", false;
        rc = m == "TRIANGLES" ? (count % 3 ? -1 : meshopt_decodeIndexBuffer(out.data(), count, stride, src, length))
                              : meshopt_decodeIndexSequence(out.data(), count, stride, src, length);
    } else {
        return why = "a compressed view has an unknown mode", false;
    }
    if (rc != 0) return why = "a compressed view does not decode", false;
    const Json* filter = JsonMember(x, "filter");
    const std::string f = filter && filter->is_string() ? filter->get<std::string>() : "NONE";
    if (f == "OCTAHEDRAL" && (stride == 4 || stride == 8)) {
        meshopt_decodeFilterOct(out.data(), count, stride);
    } else if (f == "QUATERNION" && stride == 8) {
        meshopt_decodeFilterQuat(out.data(), count, stride);
    } else if (f == "EXPONENTIAL" && stride % 4 == 0) {
        meshopt_decodeFilterExp(out.data(), count, stride);
    } else if (f != "NONE") {
        return why = "a compressed view has an unknown filter or one its stride does not allow", false;
    }
    return true;
}

}  // namespace

std::size_t GlbAccessor::ElementBytes() const { return static_cast<std::size_t>(components * ComponentBytes(componentType)); }

std::vector<std::uint8_t> WriteGlb(const std::string& json, const std::vector<std::uint8_t>& bin)
{
    const std::size_t jsonBytes = (json.size() + 3) / 4 * 4, binBytes = (bin.size() + 3) / 4 * 4;
    const std::size_t jsonAt = GlbHeaderBytes + GlbChunkHeaderBytes, binAt = jsonAt + jsonBytes + GlbChunkHeaderBytes;
    std::vector<std::uint8_t> glb(binAt + binBytes, 0);
    const auto put = [&](std::size_t at, std::size_t v) {
        const std::uint32_t u = static_cast<std::uint32_t>(v);
        std::memcpy(glb.data() + at, &u, 4);
    };
    put(0, GlbMagic);
    put(4, GlbVersion);
    put(8, glb.size());
    put(GlbHeaderBytes, jsonBytes);
    put(GlbHeaderBytes + 4, GlbChunkJson);
    std::memcpy(glb.data() + jsonAt, json.data(), json.size());
    std::memset(glb.data() + jsonAt + json.size(), ' ', jsonBytes - json.size());
    put(binAt - GlbChunkHeaderBytes, binBytes);
    put(binAt - 4, GlbChunkBin);
    if (!bin.empty()) std::memcpy(glb.data() + binAt, bin.data(), bin.size());
    return glb;
}

bool ParseGlb(const std::uint8_t* bytes, std::size_t size, GlbFile& out, std::string& why)
{
    out = GlbFile{};
    if (size < GlbHeaderBytes + GlbChunkHeaderBytes || U32(bytes) != GlbMagic) return why = "no glTF header", false;
    if (U32(bytes + 4) != GlbVersion) return why = "not version 2", false;
    if (U32(bytes + 8) != size) return why = "its length field disagrees with the file", false;
    const std::size_t jsonLength = U32(bytes + GlbHeaderBytes);
    const std::size_t jsonAt = GlbHeaderBytes + GlbChunkHeaderBytes;
    if (U32(bytes + GlbHeaderBytes + 4) != GlbChunkJson || jsonLength > size - jsonAt)
        return why = "no JSON chunk within the file", false;
    if (jsonLength % 4 != 0) return why = "its JSON chunk is not 4-byte aligned", false;
    if (!ParseJsonInput(reinterpret_cast<const char*>(bytes + jsonAt), jsonLength, out.json, why)) return false;
    if (!out.json.is_object()) return why = "its JSON chunk is not an object", false;
    std::size_t at = jsonAt + jsonLength;
    if (at < size) {
        if (size - at < GlbChunkHeaderBytes || U32(bytes + at + 4) != GlbChunkBin) return why = "its second chunk is not BIN", false;
        const std::size_t binLength = U32(bytes + at);
        if (binLength != size - at - GlbChunkHeaderBytes)
            return why = "its BIN chunk's length disagrees with the file", false;
        if (binLength % 4 != 0) return why = "its BIN chunk is not 4-byte aligned", false;
        out.bin = bytes + at + GlbChunkHeaderBytes;
        out.binBytes = binLength;
    }
    const Json* asset = JsonMember(out.json, "asset");
    const Json* version = asset ? JsonMember(*asset, "version") : nullptr;
    if (!version || !version->is_string() || version->get<std::string>() != "2.0") return why = "asset.version is not \"2.0\"", false;
    // The BIN chunk holds buffer 0 (with at most 3 bytes of padding).
    if (const Json* buffers = JsonMember(out.json, "buffers"); buffers && buffers->is_array() && !buffers->empty()) {
        const Json& b = (*buffers)[0];
        std::uint64_t length = 0;
        if (!JsonIndexAt(b, "byteLength", MaxGlbBytes, length)) return why = "buffer 0 has no byteLength", false;
        if (!JsonMember(b, "uri") && (!out.bin || length > out.binBytes || out.binBytes - length > 3))
            return why = "buffer 0 does not match the BIN chunk", false;
    }
    return true;
}

bool ReadGlbAccessor(const GlbFile& glb, const Json& index, GlbAccessor& out, std::string& why)
{
    out = GlbAccessor{};
    const Json* accessors = JsonMember(glb.json, "accessors");
    std::uint64_t a = 0;
    if (!accessors || !accessors->is_array() || accessors->empty() || !JsonIndex(index, accessors->size() - 1, a))
        return why = "an accessor index names no accessor", false;
    const Json& accessor = (*accessors)[a];
    std::uint64_t type = 0, count = 0, viewIndex = 0, offset = 0;
    const Json* shape = JsonMember(accessor, "type");
    if (!JsonIndexAt(accessor, "componentType", 6000, type) || !JsonIndexAt(accessor, "count", MaxGlbBytes, count) ||
        !shape || !shape->is_string())
        return why = "accessor " + std::to_string(a) + " lacks componentType, count or type", false;
    out.componentType = static_cast<int>(type);
    out.components = Components(shape->get<std::string>());
    out.count = static_cast<std::size_t>(count);
    if (const Json* n = JsonMember(accessor, "normalized")) out.normalized = n->is_boolean() && n->get<bool>();
    if (ComponentBytes(out.componentType) == 0 || out.components == 0)
        return why = "accessor " + std::to_string(a) + " has an unknown componentType or type", false;
    if (JsonMember(accessor, "sparse")) return why = "accessor " + std::to_string(a) + " is sparse", false;
    const Json* views = JsonMember(glb.json, "bufferViews");
    if (!views || !views->is_array() || views->empty() || !JsonIndexAt(accessor, "bufferView", views->size() - 1, viewIndex))
        return why = "accessor " + std::to_string(a) + " names no buffer view", false;
    if (const Json* o = JsonMember(accessor, "byteOffset"); o && !JsonIndex(*o, MaxGlbBytes, offset))
        return why = "accessor " + std::to_string(a) + " has a bad byteOffset", false;
    const Json& view = (*views)[viewIndex];
    std::uint64_t buffer = 0, viewOffset = 0, viewLength = 0, stride = 0;
    if (!JsonIndexAt(view, "buffer", UINT32_MAX, buffer) || !JsonIndexAt(view, "byteLength", MaxGlbBytes, viewLength))
        return why = "buffer view " + std::to_string(viewIndex) + " lacks buffer or byteLength", false;
    if (const Json* o = JsonMember(view, "byteOffset"); o && !JsonIndex(*o, MaxGlbBytes, viewOffset))
        return why = "buffer view " + std::to_string(viewIndex) + " has a bad byteOffset", false;
    if (const Json* s = JsonMember(view, "byteStride"); s && (!JsonIndex(*s, 252, stride) || stride < 4))
        return why = "buffer view " + std::to_string(viewIndex) + " has a bad byteStride", false;

    std::vector<std::uint8_t> decoded;
    const std::uint8_t* viewData = nullptr;
    const Json* extensions = JsonMember(view, "extensions");
    const Json* compressed = extensions ? JsonMember(*extensions, "EXT_meshopt_compression") : nullptr;
    if (compressed) {
        if (!DecodeView(glb, *compressed, static_cast<std::size_t>(viewLength), decoded, why)) return false;
        viewData = decoded.data();
        // Only the decoded bytes exist: the accessor must lie inside them.
        viewLength = decoded.size();
        out.readBytes = decoded.size();
    } else {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!BufferBytes(glb, buffer, data, size, why)) return false;
        if (viewOffset > size || viewLength > size - viewOffset)
            return why = "buffer view " + std::to_string(viewIndex) + " reaches outside its buffer", false;
        viewData = data + viewOffset;
    }
    const std::size_t element = out.ElementBytes();
    const std::size_t step = stride ? static_cast<std::size_t>(stride) : element;
    if (out.count == 0) return true;
    // The last element ends inside the view; no product here can overflow,
    // as every factor is below 2^30.
    if (step < element || offset > viewLength ||
        (out.count - 1) * static_cast<std::uint64_t>(step) + element > viewLength - offset)
        return why = "accessor " + std::to_string(a) + " reaches outside its buffer view", false;
    out.data.resize(out.count * element);
    out.readBytes += out.data.size();
    for (std::size_t k = 0; k < out.count; ++k)
        std::memcpy(out.data.data() + k * element, viewData + offset + k * step, element);
    return true;
}

std::vector<float> GlbFloats(const GlbAccessor& a)
{
    const std::size_t n = a.count * static_cast<std::size_t>(a.components);
    std::vector<float> out(n);
    const std::uint8_t* d = a.data.data();
    for (std::size_t k = 0; k < n; ++k) {
        switch (a.componentType) {
        case GlbFloat: std::memcpy(&out[k], d + 4 * k, 4); break;
        case GlbUnsignedByte: out[k] = a.normalized ? d[k] / 255.0f : d[k]; break;
        case GlbByte: {
            const float v = static_cast<std::int8_t>(d[k]);
            out[k] = a.normalized ? std::fmax(v / 127.0f, -1.0f) : v;
            break;
        }
        case GlbUnsignedShort: {
            std::uint16_t v;
            std::memcpy(&v, d + 2 * k, 2);
            out[k] = a.normalized ? v / 65535.0f : v;
            break;
        }
        case GlbShort: {
            std::int16_t v;
            std::memcpy(&v, d + 2 * k, 2);
            out[k] = a.normalized ? std::fmax(v / 32767.0f, -1.0f) : v;
            break;
        }
        case GlbUnsignedInt: {
            std::uint32_t v;
            std::memcpy(&v, d + 4 * k, 4);
            out[k] = static_cast<float>(v);
            break;
        }
        }
    }
    return out;
}

bool GlbIndices(const GlbAccessor& a, std::vector<std::uint32_t>& out)
{
    const std::size_t n = a.count * static_cast<std::size_t>(a.components);
    out.resize(n);
    const std::uint8_t* d = a.data.data();
    for (std::size_t k = 0; k < n; ++k) {
        switch (a.componentType) {
        case GlbUnsignedByte: out[k] = d[k]; break;
        case GlbUnsignedShort: {
            std::uint16_t v;
            std::memcpy(&v, d + 2 * k, 2);
            out[k] = v;
            break;
        }
        case GlbUnsignedInt: std::memcpy(&out[k], d + 4 * k, 4); break;
        default: return false;
        }
    }
    return true;
}

std::array<double, 3> GlbPlacement::Apply(double x, double y, double z) const
{
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14]};
}

namespace {

// a * b, both column by column.
GlbPlacement Times(const GlbPlacement& a, const GlbPlacement& b)
{
    GlbPlacement out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[4 * k + r] * b.m[4 * c + k];
            out.m[4 * c + r] = sum;
        }
    return out;
}

// A node's own transform.
bool NodeTransform(const Json& node, GlbPlacement& out, std::string& why)
{
    out = GlbPlacement{};
    if (const Json* m = JsonMember(node, "matrix")) {
        if (!JsonFiniteArray(*m, 16, out.m)) return why = "a node's matrix is not 16 finite numbers", false;
        return true;
    }
    double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
    if (const Json* v = JsonMember(node, "translation"); v && !JsonFiniteArray(*v, 3, t))
        return why = "a node's translation is not 3 finite numbers", false;
    if (const Json* v = JsonMember(node, "rotation"); v && !JsonFiniteArray(*v, 4, q))
        return why = "a node's rotation is not 4 finite numbers", false;
    if (const Json* v = JsonMember(node, "scale"); v && !JsonFiniteArray(*v, 3, s))
        return why = "a node's scale is not 3 finite numbers", false;
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) out.m[4 * c + k] = r[3 * c + k] * s[c];
    for (int k = 0; k < 3; ++k) out.m[12 + k] = t[k];
    return true;
}

// Depth first from `index`: every mesh a node draws that no node met before
// drew gets that node's placement in `out` (`placed` marks them). Nodes form
// a tree: one met twice (a child of two parents, or of itself) is a fault,
// which also keeps each node to one visit, however many nodes and meshes.
bool PlaceMeshes(const Json& nodes, std::uint64_t index, const GlbPlacement& parent, int depth, std::vector<std::uint8_t>& seen,
                 std::vector<GlbPlacement>& out, std::vector<std::uint8_t>& placed, std::string& why)
{
    if (depth > 32) return why = "the node tree is deeper than 32", false;
    if (seen[static_cast<std::size_t>(index)]++) return why = "a node is the child of two nodes, or of itself", false;
    const Json& node = nodes[static_cast<std::size_t>(index)];
    GlbPlacement own;
    if (!NodeTransform(node, own, why)) return false;
    const GlbPlacement here = Times(parent, own);
    std::uint64_t drawn = 0;
    if (JsonIndexAt(node, "mesh", UINT32_MAX, drawn) && drawn < out.size() && !placed[static_cast<std::size_t>(drawn)]) {
        placed[static_cast<std::size_t>(drawn)] = 1;
        out[static_cast<std::size_t>(drawn)] = here;
    }
    if (const Json* children = JsonMember(node, "children"); children && children->is_array())
        for (const Json& child : *children) {
            std::uint64_t c = 0;
            if (!JsonIndex(child, nodes.size() - 1, c)) return why = "a node names no node as its child", false;
            if (!PlaceMeshes(nodes, c, here, depth + 1, seen, out, placed, why)) return false;
        }
    return true;
}

}  // namespace

bool GlbMeshPlacements(const GlbFile& glb, std::vector<GlbPlacement>& out, std::string& why)
{
    const Json* meshes = JsonMember(glb.json, "meshes");
    out.assign(meshes && meshes->is_array() ? meshes->size() : 0, GlbPlacement{});
    const Json* nodes = JsonMember(glb.json, "nodes");
    const Json* scenes = JsonMember(glb.json, "scenes");
    if (!nodes || !nodes->is_array() || nodes->empty() || !scenes || !scenes->is_array() || scenes->empty()) return true;
    std::uint64_t scene = 0;
    if (const Json* s = JsonMember(glb.json, "scene"); s && !JsonIndex(*s, scenes->size() - 1, scene))
        return why = "the scene names no scene", false;
    const Json* roots = JsonMember((*scenes)[static_cast<std::size_t>(scene)], "nodes");
    if (!roots || !roots->is_array()) return true;
    std::vector<std::uint8_t> seen(nodes->size(), 0), placed(out.size(), 0);
    for (const Json& root : *roots) {
        std::uint64_t r = 0;
        if (!JsonIndex(root, nodes->size() - 1, r)) return why = "the scene names no node", false;
        if (!PlaceMeshes(*nodes, r, GlbPlacement{}, 0, seen, out, placed, why)) return false;
    }
    return true;
}

bool GlbMeshPlacement(const GlbFile& glb, std::size_t mesh, GlbPlacement& out, std::string& why)
{
    out = GlbPlacement{};
    std::vector<GlbPlacement> all;
    if (!GlbMeshPlacements(glb, all, why)) return false;
    if (mesh < all.size()) out = all[mesh];
    return true;
}

namespace {

// What the checks of a primitive need of an accessor in each of its roles,
// worked out once however many primitives use it (glTF lets a mesh's
// primitives share their positions), so that a check costs the accessors'
// bytes, not their bytes times their uses. Accessors at distinct indices may
// still name the same bytes: what their reads decode and copy in all is
// bounded by what the file holds.
class AccessorFacts {
public:
    struct Positions {
        std::size_t count = 0;
        float min[3], max[3];  //!< of the positions themselves (count > 0)
    };
    struct Values {
        std::size_t count = 0;
    };
    struct Indices {
        std::size_t count = 0;
        std::uint32_t largest = 0;  //!< the largest index (count > 0)
        std::size_t largestAt = 0;  //!< where it stands first
    };

    AccessorFacts(const GlbFile& glb, bool quantised)
        : glb_(glb), quantised_(quantised), budget_(2 * MeshoptMostPerByte * glb.binBytes + (std::uint64_t{1} << 20))
    {
    }

    // POSITION: float VEC3 (or integer in a quantised file), finite, inside
    // its declared min and max, which are its own bounds. Null with `why`.
    const Positions* PositionsOf(const Json& index, std::string& why)
    {
        if (const auto it = positions_.find(Key(index)); it != positions_.end()) return &it->second;
        GlbAccessor a;
        if (!Read(index, a, why)) return nullptr;
        if (a.components != 3 || (a.componentType != GlbFloat && !(quantised_ && a.componentType != GlbUnsignedInt)))
            return why = "POSITION is not float VEC3", nullptr;
        const Json& accessor = glb_.json["accessors"][static_cast<std::size_t>(Key(index))];
        double declaredLo[3], declaredHi[3];
        if (!JsonFiniteArray(accessor.value("min", Json()), 3, declaredLo) ||
            !JsonFiniteArray(accessor.value("max", Json()), 3, declaredHi))
            return why = "POSITION has no min and max of 3 finite numbers", nullptr;
        // Positions are floats: so are the bounds a viewer compares them with.
        float lo[3], hi[3];
        // (beyond the float range, as far as a float reaches)
        const auto asFloat = [](double d) { return static_cast<float>(std::clamp(d, -double(FLT_MAX), double(FLT_MAX))); };
        for (int c = 0; c < 3; ++c) lo[c] = asFloat(declaredLo[c]), hi[c] = asFloat(declaredHi[c]);
        Positions out;
        out.count = a.count;
        for (int c = 0; c < 3; ++c) out.min[c] = INFINITY, out.max[c] = -INFINITY;
        const std::vector<float> xyz = GlbFloats(a);
        for (std::size_t k = 0; k < xyz.size(); ++k) {
            const float v = xyz[k];
            const int c = static_cast<int>(k % 3);
            if (!std::isfinite(v)) return why = "position " + std::to_string(k / 3) + " is not finite", nullptr;
            if (v < lo[c] || v > hi[c])
                return why = "position " + std::to_string(k / 3) + " lies outside POSITION's min and max", nullptr;
            out.min[c] = std::fmin(out.min[c], v);
            out.max[c] = std::fmax(out.max[c], v);
        }
        for (int c = 0; c < 3; ++c)
            if (a.count > 0 && (lo[c] != out.min[c] || hi[c] != out.max[c]))
                return why = "POSITION's min and max are not the positions' own bounds", nullptr;
        return &(positions_[Key(index)] = out);
    }

    // Another attribute `name`: readable, and finite where it is float (a
    // viewer shades with NORMAL, octjoin writes _CONFIDENCE on).
    const Values* ValuesOf(const Json& index, const std::string& name, std::string& why)
    {
        if (const auto it = values_.find(Key(index)); it != values_.end()) return &it->second;
        GlbAccessor a;
        if (!Read(index, a, why)) return why = name + ": " + why, nullptr;
        if (a.componentType == GlbFloat)
            for (const float v : GlbFloats(a))
                if (!std::isfinite(v)) return why = "a " + name + " value is not finite", nullptr;
        return &(values_[Key(index)] = Values{a.count});
    }

    // Indices: unsigned integer scalars, three to a triangle.
    const Indices* IndicesOf(const Json& index, std::string& why)
    {
        if (const auto it = indices_.find(Key(index)); it != indices_.end()) return &it->second;
        GlbAccessor a;
        std::vector<std::uint32_t> values;
        if (!Read(index, a, why)) return why = "indices: " + why, nullptr;
        if (a.components != 1 || !GlbIndices(a, values)) return why = "indices are not unsigned integer scalars", nullptr;
        if (values.size() % 3 != 0) return why = "the index count is not a multiple of 3", nullptr;
        Indices out;
        out.count = values.size();
        for (std::size_t k = 0; k < values.size(); ++k)
            if (k == 0 || values[k] > out.largest) out.largest = values[k], out.largestAt = k;
        return &(indices_[Key(index)] = out);
    }

private:
    // The accessor's number, as ReadGlbAccessor takes it (every index it
    // read has one); a key no accessor has otherwise.
    static std::uint64_t Key(const Json& index)
    {
        std::uint64_t n = 0;
        return JsonIndex(index, UINT32_MAX, n) ? n : UINT64_MAX;
    }

    bool Read(const Json& index, GlbAccessor& a, std::string& why)
    {
        if (!ReadGlbAccessor(glb_, index, a, why)) return false;
        if ((read_ += a.readBytes) > budget_)
            return why = "its accessors read more than " + std::to_string(budget_) +
                         " bytes in all, far more than the file holds (the same bytes over and over)",
                   false;
        return true;
    }

    const GlbFile& glb_;
    const bool quantised_;
    const std::uint64_t budget_;  //!< every view decoded once and its elements copied once, and a MiB
    std::uint64_t read_ = 0;
    std::unordered_map<std::uint64_t, Positions> positions_;
    std::unordered_map<std::uint64_t, Values> values_;
    std::unordered_map<std::uint64_t, Indices> indices_;
};

}  // namespace

bool CheckGlbMeshes(const GlbFile& glb, std::vector<GlbPositionBounds>& bounds, std::string& why)
{
    bounds.clear();
    const Json* meshes = JsonMember(glb.json, "meshes");
    if (!meshes) return true;
    if (!meshes->is_array()) return why = "meshes is not a list", false;
    bool quantised = false;
    if (const Json* used = JsonMember(glb.json, "extensionsUsed"); used && used->is_array())
        for (const Json& e : *used) quantised = quantised || e == "KHR_mesh_quantization";
    std::vector<GlbPlacement> placements;
    if (!GlbMeshPlacements(glb, placements, why)) return why = "its nodes: " + why, false;
    AccessorFacts facts(glb, quantised);
    for (std::size_t m = 0; m < meshes->size(); ++m) {
        const GlbPlacement& placement = placements[m];
        const Json* primitives = JsonMember((*meshes)[m], "primitives");
        if (!primitives || !primitives->is_array()) return why = "mesh " + std::to_string(m) + " has no primitives", false;
        for (std::size_t p = 0; p < primitives->size(); ++p) {
            const Json& primitive = (*primitives)[p];
            const std::string at = "mesh " + std::to_string(m) + " primitive " + std::to_string(p);
            std::uint64_t mode = GlbTriangles;
            if (const Json* md = JsonMember(primitive, "mode"); md && (!JsonIndex(*md, 6, mode) || mode != GlbTriangles))
                return why = at + " is not triangles", false;
            const Json* attributes = JsonMember(primitive, "attributes");
            const Json* position = attributes ? JsonMember(*attributes, "POSITION") : nullptr;
            if (!position) return why = at + " has no POSITION", false;
            const AccessorFacts::Positions* positions = facts.PositionsOf(*position, why);
            if (!positions) return why = at + ": " + why, false;
            for (auto it = attributes->begin(); it != attributes->end(); ++it) {
                if (it.key() == "POSITION") continue;
                const AccessorFacts::Values* other = facts.ValuesOf(it.value(), it.key(), why);
                if (!other) return why = at + ": " + why, false;
                if (other->count != positions->count) return why = at + ": " + it.key() + " has not as many elements as POSITION", false;
            }
            if (const Json* ix = JsonMember(primitive, "indices")) {
                const AccessorFacts::Indices* indices = facts.IndicesOf(*ix, why);
                if (!indices) return why = at + ": " + why, false;
                if (indices->count > 0 && indices->largest >= positions->count)
                    return why = at + ": index " + std::to_string(indices->largestAt) + " names no position", false;
            } else if (positions->count % 3 != 0) {
                return why = at + ": the position count is not a multiple of 3", false;
            }
            if (positions->count > 0) {
                // The box's corners where the nodes put them.
                const float* lo = positions->min;
                const float* hi = positions->max;
                GlbPositionBounds placed;
                for (int c = 0; c < 3; ++c) placed.min[c] = INFINITY, placed.max[c] = -INFINITY;
                for (int k = 0; k < 8; ++k) {
                    const std::array<double, 3> q = placement.Apply(k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]);
                    for (int c = 0; c < 3; ++c) placed.min[c] = std::fmin(placed.min[c], q[c]), placed.max[c] = std::fmax(placed.max[c], q[c]);
                }
                bounds.push_back(placed);
            }
        }
    }
    return true;
}
