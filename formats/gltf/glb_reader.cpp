#include "formats/gltf/glb_reader.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "formats/gltf/glb_format.h"
#include "formats/gltf/vertex_colour.h"
#include "shared/json_input.h"

namespace {

using Json = nlohmann::json;

// The attribute's accessor read whole with `components` components of `type`.
bool Attribute(const GlbFile& glb, const Json& attributes, const char* name, int type, int components, std::size_t count,
               GlbAccessor& out, std::string& why)
{
    const Json* index = JsonMember(attributes, name);
    if (!index || !ReadGlbAccessor(glb, *index, out, why)) return why = std::string(name) + ": " + why, false;
    if (out.componentType != type || out.components != components || out.count != count)
        return why = std::string(name) + " is not of the type and count octtiles writes", false;
    return true;
}

}  // namespace

bool ReadGlbMesh(const std::vector<std::uint8_t>& bytes, GlbMesh& out, std::string& why)
{
    out = GlbMesh{};
    GlbFile glb;
    std::vector<GlbPositionBounds> bounds;
    if (!ParseGlb(bytes.data(), bytes.size(), glb, why) || !CheckGlbMeshes(glb, bounds, why))
        return why = "not a valid binary glTF file (" + why + ")", false;
    const Json* meshes = JsonMember(glb.json, "meshes");
    if (!meshes || meshes->size() != 1 || (*meshes)[0]["primitives"].size() != 1)
        return why = "not a mesh of one primitive", false;
    const Json& primitive = (*meshes)[0]["primitives"][0];
    const Json& attributes = primitive["attributes"];
    const Json* indexAccessor = JsonMember(primitive, "indices");
    GlbAccessor positions, normals, indices;
    if (!indexAccessor) return why = "the primitive has no indices", false;
    if (!ReadGlbAccessor(glb, attributes["POSITION"], positions, why)) return false;
    const std::size_t n = positions.count;
    // Normals as floats, or as 8-bit values in a quantised file.
    const Json* normalIndex = JsonMember(attributes, "NORMAL");
    if (!normalIndex || !ReadGlbAccessor(glb, *normalIndex, normals, why)) return why = "NORMAL: " + why, false;
    if (normals.components != 3 || normals.count != n ||
        !(normals.componentType == GlbFloat || (normals.componentType == GlbByte && normals.normalized)))
        return why = "NORMAL is not of the type and count octtiles writes", false;
    GlbPlacement placement;
    if (!GlbMeshPlacement(glb, 0, placement, why)) return false;
    const double* a = placement.m;
    int exponent = 0;
    if (a[0] > 0 && a[0] == a[5] && a[0] == a[10] && std::frexp(a[0], &exponent) == 0.5 && a[1] == 0 && a[2] == 0 &&
        a[4] == 0 && a[6] == 0 && a[8] == 0 && a[9] == 0)
        out.lattice = a[0];
    TileMesh& m = out.mesh;
    const std::vector<float> p = GlbFloats(positions), h = GlbFloats(normals);
    m.positions.resize(n);
    m.normals.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        const std::array<double, 3> placed = placement.Apply(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
        const std::array<double, 3> position = GltfToModel(placed[0], placed[1], placed[2]);
        std::array<float, 3> normal = GltfToModel(h[3 * v], h[3 * v + 1], h[3 * v + 2]);
        const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (length > 0)
            for (float& c : normal) c /= length;
        // Placed by a file's node: checked as doubles before they become floats.
        for (const double c : position)
            if (!(std::fabs(c) <= FLT_MAX)) return why = "a placed position is not a finite float", false;
        m.positions[v] = {static_cast<float>(position[0]), static_cast<float>(position[1]), static_cast<float>(position[2])};
        m.normals[v] = {normal[0], normal[1], normal[2]};
        m.numbers.push_back(static_cast<std::int32_t>(v));
    }
    m.colours.assign(4 * n, 255);
    m.confidences.assign(n, 0.0f);
    if (JsonMember(attributes, "COLOR_0")) {
        GlbAccessor c;
        if (!Attribute(glb, attributes, "COLOR_0", GlbUnsignedShort, 4, n, c, why)) return false;
        for (std::size_t k = 0; k < 4 * n; ++k) {
            std::uint16_t linear;
            std::memcpy(&linear, c.data.data() + 2 * k, 2);
            m.colours[k] = k % 4 == 3 ? 255 : LinearToSrgb8(linear);
        }
        out.colour = true;
    }
    if (JsonMember(attributes, "_CONFIDENCE")) {
        GlbAccessor c;
        if (!Attribute(glb, attributes, "_CONFIDENCE", GlbFloat, 1, n, c, why)) return false;
        std::memcpy(m.confidences.data(), c.data.data(), 4 * n);
        out.confidence = true;
    }
    if (!ReadGlbAccessor(glb, *indexAccessor, indices, why) || !GlbIndices(indices, m.indices))
        return why = "indices are not unsigned integers inside the buffer", false;
    return true;
}
