// Vertex colours between the PLY files' sRGB bytes and glTF's COLOR_0,
// which holds linear values: as normalised unsigned shorts, since bytes
// would merge the dark shades (sRGB 1 to 12 all become linear 0 or 1 of 255).
#pragma once

#include <cstdint>

// The linear value of an sRGB byte, scaled to 0..65535 and rounded.
std::uint16_t SrgbToLinear16(std::uint8_t srgb);
// The sRGB byte nearest to a linear value of 0..65535; for every byte b,
// LinearToSrgb8(SrgbToLinear16(b)) == b.
std::uint8_t LinearToSrgb8(std::uint16_t linear);
