// libFuzzer target for the binary glTF reader: the container, every
// accessor (compressed ones decoded) and the mesh checks, then octjoin's
// reading of a tile's mesh.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/gltf/glb_format.h"
#include "formats/gltf/glb_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GlbFile glb;
    std::vector<GlbPositionBounds> bounds;
    std::string why;
    if (ParseGlb(data, size, glb, why)) CheckGlbMeshes(glb, bounds, why);
    GlbMesh mesh;
    ReadGlbMesh(std::vector<std::uint8_t>(data, data + size), mesh, why);
    return 0;
}
