// Binary glTF 2.0 (.glb): the container's constants, writing one, and
// reading one whole and bounded: chunk lengths against the file, every
// accessor against its buffer view and buffer, meshoptimizer-compressed views
// decoded with the library's decoder. Nothing here prints or throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

constexpr std::uint32_t GlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t GlbVersion = 2;
constexpr std::uint32_t GlbChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t GlbChunkBin = 0x004E4942;   // "BIN\0"
constexpr std::size_t GlbHeaderBytes = 12;          // magic, version, length
constexpr std::size_t GlbChunkHeaderBytes = 8;      // length, type

constexpr int GlbByte = 5120, GlbUnsignedByte = 5121, GlbShort = 5122, GlbUnsignedShort = 5123, GlbUnsignedInt = 5125,
              GlbFloat = 5126;
constexpr int GlbTriangles = 4;  // primitive mode

// A tile of a billion-triangle tileset holds tens of megabytes; no reader
// takes a .glb larger than this, nor decodes a view to more.
constexpr std::size_t MaxGlbBytes = std::size_t{1} << 30;

// glTF is y-up and 3D Tiles z-up: a viewer turns glTF content by the fixed
// y-up to z-up rotation, so model (x, y, z) is stored as glTF (x, z, -y) and
// shows up at (x, y, z) again. Every reader and writer turns axes here.
template <typename T>
std::array<T, 3> ModelToGltf(T x, T y, T z)
{
    return {x, z, -y};
}
template <typename T>
std::array<T, 3> GltfToModel(T x, T y, T z)
{
    return {x, -z, y};
}

// The whole .glb file around a JSON text and the bytes of the BIN chunk:
// the header, then the two chunks, each padded to 4 bytes (JSON with spaces,
// BIN with zeros).
std::vector<std::uint8_t> WriteGlb(const std::string& json, const std::vector<std::uint8_t>& bin);

struct GlbFile {
    nlohmann::json json;
    const std::uint8_t* bin = nullptr;  //!< the BIN chunk, inside the bytes given to ParseGlb; null when none
    std::size_t binBytes = 0;
};

// Splits the bytes of a .glb into its JSON (parsed, nesting bounded) and BIN
// chunks: the header's magic, version and length match the file, the JSON
// chunk comes first, the chunks are 4-byte aligned and end exactly where the
// file ends, and buffer 0 fits the BIN chunk. `out.bin` points into `bytes`.
// False, with `why`, otherwise.
bool ParseGlb(const std::uint8_t* bytes, std::size_t size, GlbFile& out, std::string& why);

// One accessor's elements, tightly packed, decoded when compressed.
struct GlbAccessor {
    int componentType = 0;
    int components = 0;  //!< 1 SCALAR, 2 VEC2, 3 VEC3, 4 VEC4
    bool normalized = false;
    std::size_t count = 0;
    std::vector<std::uint8_t> data;  //!< count x components x the component's bytes
    std::size_t readBytes = 0;       //!< bytes decoded and copied to read it

    std::size_t ElementBytes() const;
};

// Reads accessor `index` whole: its buffer view inside its buffer, its
// elements inside its view (EXT_meshopt_compression views decoded, with their
// filters, to no more bytes than their compressed data can hold and the
// elements inside what decodes). False, with `why`, for anything out of
// bounds or not understood (sparse accessors, external buffers). Allocates
// what the file holds, never what it merely claims.
bool ReadGlbAccessor(const GlbFile& glb, const nlohmann::json& index, GlbAccessor& out, std::string& why);

// The accessor's values as floats (float components as they are; integer
// ones as their integer values, or scaled to 0..1 / -1..1 when normalized).
std::vector<float> GlbFloats(const GlbAccessor& a);
// The accessor's values as unsigned integers; false when its components are
// not unsigned integers.
bool GlbIndices(const GlbAccessor& a, std::vector<std::uint32_t>& out);

// Where a node tree puts a mesh: x' = m * (x, y, z, 1), the 4 x 4 matrix
// column by column, as glTF writes matrices.
struct GlbPlacement {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    std::array<double, 3> Apply(double x, double y, double z) const;
};

// The placement of every mesh in the default scene, in one walk of its
// node tree (each node visited once): the nodes' transforms (matrix, or
// translation, rotation and scale) multiplied from the scene's root down to
// the first node that draws the mesh, depth first; the identity where no
// node draws it. Quantised positions (KHR_mesh_quantization) come back to
// positions through it. False, with `why`, for a transform that is not
// finite numbers, a node met twice or a node tree deeper than 32.
bool GlbMeshPlacements(const GlbFile& glb, std::vector<GlbPlacement>& out, std::string& why);
// The placement of mesh `mesh` alone, as GlbMeshPlacements gives it.
bool GlbMeshPlacement(const GlbFile& glb, std::size_t mesh, GlbPlacement& out, std::string& why);

// One triangle primitive's positions and what a viewer relies on of them.
struct GlbPositionBounds {
    double min[3], max[3];  //!< of the positions themselves, placed in the scene
};

// Checks every primitive of every mesh as a viewer would draw it: triangles,
// POSITION a float VEC3 (or, in a file that uses KHR_mesh_quantization, an
// integer one) with finite values inside its declared min and max (which
// must be the positions' own bounds), every other attribute readable with as
// many elements, every float attribute finite, indices naming positions.
// Each accessor is read once however many primitives use it, and all reads
// together decode and copy no more than the file could hold. Fills `bounds`
// with one entry per primitive, placed where the scene's nodes put its mesh.
// False, with `why`, at the first fault.
bool CheckGlbMeshes(const GlbFile& glb, std::vector<GlbPositionBounds>& bounds, std::string& why);
