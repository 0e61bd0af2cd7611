// The record layouts of the three variants side by side, so that one program
// reads the files of every variant: the code that touches records is written
// once over a layout and chosen at run time from the file's extension.
#pragma once

#include <concepts>
#include <cstdint>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/octree_files.h"
#include "shared/raw_triangle.h"

template <typename RawV, typename IndexedV>
struct RecordLayout {
    using RawVertexType = RawV;
    using Triangle = RawTriangleOf<RawV>;  //!< raw octree block file record
    using Vertex = IndexedV;               //!< vertex file record
};
using PlainLayout = RecordLayout<PlainRawVertex, PlainIndexedVertex>;
using ColorLayout = RecordLayout<ColorRawVertex, ColorIndexedVertex>;
using ConfLayout = RecordLayout<ConfRawVertex, ConfIndexedVertex>;

template <typename V>
concept HasColour = requires(V v) { v.red; };
template <typename V>
concept HasConfidence = requires(V v) { v.confidence; };

// Calls f(Layout{}) with the layout of the variant.
template <typename F>
auto WithLayout(RecordVariant variant, F&& f)
{
    switch (variant) {
    case RecordVariant::Color: return f(ColorLayout{});
    case RecordVariant::Conf: return f(ConfLayout{});
    default: return f(PlainLayout{});
    }
}
