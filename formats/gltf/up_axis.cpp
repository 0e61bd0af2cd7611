#include "formats/gltf/up_axis.h"

namespace {

struct Named {
    const char* name;
    UpAxis up;
};
constexpr Named Names[] = {{"x", UpAxis::X},       {"y", UpAxis::Y},       {"z", UpAxis::Z},
                           {"-x", UpAxis::MinusX}, {"-y", UpAxis::MinusY}, {"-z", UpAxis::MinusZ}};

}  // namespace

bool ParseUpAxis(const std::string& word, UpAxis& up)
{
    for (const Named& n : Names)
        if (word == n.name) return up = n.up, true;
    return false;
}

const char* UpAxisName(UpAxis up)
{
    for (const Named& n : Names)
        if (n.up == up) return n.name;
    return "z";
}

TileMatrix UpRotation(UpAxis up)
{
    // Column-major: the first three numbers are where the model's x goes.
    switch (up) {
    case UpAxis::X: return {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};       // (x,y,z) -> (-z, y, x)
    case UpAxis::MinusX: return {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};  // (x,y,z) -> (z, y, -x)
    case UpAxis::Y: return {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};       // (x,y,z) -> (x, -z, y)
    case UpAxis::MinusY: return {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};  // (x,y,z) -> (x, z, -y)
    case UpAxis::MinusZ: return {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}; // (x,y,z) -> (x, -y, -z)
    case UpAxis::Z: break;
    }
    return IdentityMatrix;
}
