#include "builder/split_planes.h"

namespace {

void FillAxis(AxisPlanes& planes, std::uint32_t node, float lo, float hi)
{
    if (node >= 256) return;
    const float c = (lo + hi) * 0.5f;
    planes.centre[node] = c;
    FillAxis(planes, 2 * node, lo, c);
    FillAxis(planes, 2 * node + 1, c, hi);
}

}  // namespace

SplitPlanes MakeSplitPlanes(const Box3& box)
{
    SplitPlanes planes{};
    FillAxis(planes.axis[0], 1, box.min.x, box.max.x);
    FillAxis(planes.axis[1], 1, box.min.y, box.max.y);
    FillAxis(planes.axis[2], 1, box.min.z, box.max.z);
    return planes;
}
