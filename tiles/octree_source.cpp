#include "tiles/octree_source.h"

#include <algorithm>
#include <cstring>

#include "indexer/indexed_octree_file.h"
#include "probe/leaf_runs.h"
#include "probe/record_layouts.h"

namespace {

void Convert(const PlainIndexedVertex& v, SourceVertex& s)
{
    s.position = v.position;
    std::memset(s.colour, 255, 4);
    s.confidence = 0.0f;
}
void Convert(const ColorIndexedVertex& v, SourceVertex& s)
{
    s.position = v.position;
    s.colour[0] = v.red;
    s.colour[1] = v.green;
    s.colour[2] = v.blue;
    s.colour[3] = 255;  // the records always say 255; a tile is never see-through
    s.confidence = 0.0f;
}
void Convert(const ConfIndexedVertex& v, SourceVertex& s)
{
    s.position = v.position;
    std::memset(s.colour, 255, 4);
    s.confidence = v.confidence;
}

std::int32_t VertexSize(RecordVariant variant)
{
    return WithLayout(variant, [](auto layout) { return static_cast<std::int32_t>(sizeof(typename decltype(layout)::Vertex)); });
}

}  // namespace

bool OctreeSource::Open(const OctreeFiles& files, std::string& why)
{
    variant_ = files.variant;
    const IndexedOctreeRead read = ReadIndexedOctree(files.octree.c_str(), octree_, why);
    if (read == IndexedOctreeRead::CannotOpen) why = "it cannot be opened";
    if (read != IndexedOctreeRead::Ok) return false;
    if (!storage_.OpenForReading(0, files.vertices.c_str()) || !storage_.OpenForReading(1, files.triangles.c_str())) {
        why = "its vertex or triangle file cannot be opened";
        return false;
    }
    const std::int64_t bytes[2] = {FileBytes(files.vertices.c_str()), FileBytes(files.triangles.c_str())};
    const std::int32_t n = static_cast<std::int32_t>(octree_.links.size());
    ranges_.clear();
    for (std::int32_t l = 0; l < n; ++l) {
        if (!octree_.IsLeaf(l)) continue;
        const IndexedNode& d = octree_.nodes[l];
        if (!RecordsInFile(d.vertices.block, d.vertices.count, VertexSize(variant_), bytes[0]) ||
            !RecordsInFile(d.triangles.block, d.triangles.count, sizeof(IndexedTriangle), bytes[1])) {
            why = "the runs of leaf " + std::to_string(l) + " lie outside their files";
            return false;
        }
        if (d.vertices.count > 0) ranges_.push_back({d.rangeBegin, l});
    }
    std::sort(ranges_.begin(), ranges_.end());
    for (std::size_t k = 1; k < ranges_.size(); ++k) {
        const IndexedNode& before = octree_.nodes[ranges_[k - 1].second];
        if (static_cast<std::int64_t>(before.rangeBegin) + before.vertices.count > ranges_[k].first) {
            why = "the vertex numbers of leaves " + std::to_string(ranges_[k - 1].second) + " and " +
                  std::to_string(ranges_[k].second) + " overlap";
            return false;
        }
    }
    return true;
}

std::int32_t OctreeSource::OwnerOf(std::int32_t x) const
{
    // Numbers of one triangle, and of one leaf, mostly fall in the same range.
    if (last_ < ranges_.size() && x >= ranges_[last_].first &&
        static_cast<std::int64_t>(x) - ranges_[last_].first < octree_.nodes[ranges_[last_].second].vertices.count)
        return ranges_[last_].second;
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::pair<std::int32_t, std::int32_t>{x, INT32_MAX});
    if (it == ranges_.begin()) return -1;
    --it;
    const std::int32_t leaf = it->second;
    if (static_cast<std::int64_t>(x) - it->first >= octree_.nodes[leaf].vertices.count) return -1;
    last_ = static_cast<std::size_t>(it - ranges_.begin());
    return leaf;
}

const std::vector<SourceVertex>* OctreeSource::Vertices(std::int32_t leaf)
{
    if (auto* e = vertices_.Find(leaf)) return &e->data;
    auto* e = vertices_.Add(leaf, [](auto&) { return true; });
    if (!LoadVertices(leaf, e->data)) {
        e->leaf = -1;
        return nullptr;
    }
    return &e->data;
}

bool OctreeSource::LoadVertices(std::int32_t leaf, std::vector<SourceVertex>& out)
{
    const BlockRef& ref = octree_.nodes[leaf].vertices;
    out.resize(static_cast<std::size_t>(ref.count));
    if (ref.count == 0) return true;
    return WithLayout(variant_, [&](auto layout) {
        using Vertex = typename decltype(layout)::Vertex;
        bytes_.resize(static_cast<std::size_t>(ref.count) * sizeof(Vertex));
        if (!storage_.ReadBytes(BlockAddr{0, ref.block}, bytes_.data(), bytes_.size())) return false;
        for (std::size_t k = 0; k < out.size(); ++k) {
            Vertex v;
            std::memcpy(&v, bytes_.data() + k * sizeof(Vertex), sizeof v);
            Convert(v, out[k]);
        }
        return true;
    });
}

bool OctreeSource::LoadTriangles(std::int32_t leaf, std::vector<IndexedTriangle>& out)
{
    const BlockRef& ref = octree_.nodes[leaf].triangles;
    return LoadRecords(storage_, 1, ref.block, ref.count, out);
}
