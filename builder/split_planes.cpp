#include "builder/split_planes.h"

namespace {

// Halves [lo, hi) eight times exactly as OctantBox does; leaf i gets its lower bound.
void FillAxis(AxisPlanes& planes, std::uint32_t first, std::uint32_t count, float lo, float hi)
{
    if (count == 1) {
        planes.lower[first] = lo;
        return;
    }
    const float c = (lo + hi) * 0.5f;
    FillAxis(planes, first, count / 2, lo, c);
    FillAxis(planes, first + count / 2, count / 2, c, hi);
}

AxisPlanes MakeAxis(float lo, float hi)
{
    AxisPlanes planes{};
    FillAxis(planes, 0, 256, lo, hi);
    planes.lower[256] = hi;
    planes.origin = lo;
    const float extent = hi - lo;
    planes.scale = extent > 0.0f ? 256.0f / extent : 0.0f;
    return planes;
}

}  // namespace

SplitPlanes MakeSplitPlanes(const Box3& box)
{
    return {{MakeAxis(box.min.x, box.max.x), MakeAxis(box.min.y, box.max.y), MakeAxis(box.min.z, box.max.z)}};
}
