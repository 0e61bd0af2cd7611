// One triangle as the raw triangle file and the raw octree's block file store
// it: three vertex entries, each a position optionally followed by a colour or
// a confidence. The mesh merger picks the variant per run; the builder and the
// indexer are built for one variant (RawTriangle below).
#pragma once

#include <cstdint>

#include "shared/box3.h"
#include "shared/config.h"

struct PlainRawVertex {
    Point3 position;
};
static_assert(sizeof(PlainRawVertex) == 12);

struct ColorRawVertex {
    Point3 position;
    std::uint8_t red, green, blue;
    std::uint8_t alpha;  //!< always 255
};
static_assert(sizeof(ColorRawVertex) == 16);

struct ConfRawVertex {
    Point3 position;
    float confidence;
};
static_assert(sizeof(ConfRawVertex) == 16);

template <typename Vertex>
struct RawTriangleOf {
    Vertex v[3];  //!< vertex 0, 1, 2 in orientation order
};
static_assert(sizeof(RawTriangleOf<PlainRawVertex>) == 36);
static_assert(sizeof(RawTriangleOf<ColorRawVertex>) == 48);
static_assert(sizeof(RawTriangleOf<ConfRawVertex>) == 48);

#if defined(USE_COLOR)
using RawVertex = ColorRawVertex;
#elif defined(USE_CONF)
using RawVertex = ConfRawVertex;
#else
using RawVertex = PlainRawVertex;
#endif

using RawTriangle = RawTriangleOf<RawVertex>;
constexpr std::int32_t RawTriangleSize = sizeof(RawTriangle);
static_assert(RawTriangleSize == ((UseColor || UseConf) ? 48 : 36));
