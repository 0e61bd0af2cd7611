#include "formats/gltf/vertex_colour.h"

#include <cmath>

namespace {

double Linear(double srgb) { return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4); }

struct Table {
    std::uint16_t linear[256];
    Table()
    {
        for (int b = 0; b < 256; ++b) linear[b] = static_cast<std::uint16_t>(std::lround(Linear(b / 255.0) * 65535.0));
    }
};

const Table& Colours()
{
    static const Table table;
    return table;
}

}  // namespace

std::uint16_t SrgbToLinear16(std::uint8_t srgb) { return Colours().linear[srgb]; }

std::uint8_t LinearToSrgb8(std::uint16_t linear)
{
    // The byte whose linear value lies nearest: the table ascends, so the
    // answer is next to where the value would go in it.
    const std::uint16_t* t = Colours().linear;
    int lo = 0, hi = 255;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (t[mid] < linear) lo = mid + 1;
        else hi = mid;
    }
    if (lo > 0 && linear - t[lo - 1] <= t[lo] - linear) --lo;
    return static_cast<std::uint8_t>(lo);
}
