#include "tiles/octree_source.h"

#include <algorithm>
#include <cstring>

#include "formats/octree/indexed_octree_file.h"
#include "formats/octree/leaf_runs.h"
#include "formats/octree/record_layouts.h"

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

bool OctreeSource::OpenFiles(const OctreeFiles& files, std::string& why)
{
    if (!storage_.OpenForReading(0, files.vertices.c_str()) || !storage_.OpenForReading(1, files.triangles.c_str())) {
        why = "its vertex or triangle file cannot be opened";
        return false;
    }
    return true;
}

bool OctreeSource::OpenSharing(const OctreeSource& checked, const OctreeFiles& files, std::string& why)
{
    variant_ = checked.variant_;
    records_ = checked.records_;
    return OpenFiles(files, why);
}

bool OctreeSource::Open(const OctreeFiles& files, std::string& why)
{
    variant_ = files.variant;
    auto records = std::make_shared<Records>();
    IndexedOctree& octree = records->octree;
    const IndexedOctreeRead read = ReadIndexedOctree(files.octree.c_str(), octree, why);
    if (read == IndexedOctreeRead::CannotOpen) why = "it cannot be opened";
    if (read != IndexedOctreeRead::Ok) return false;
    if (!OpenFiles(files, why)) return false;
    const std::int64_t bytes[2] = {FileBytes(files.vertices.c_str()), FileBytes(files.triangles.c_str())};
    const std::int32_t n = static_cast<std::int32_t>(octree.links.size());
    auto& ranges = records->ranges;
    for (std::int32_t l = 0; l < n; ++l) {
        if (!octree.IsLeaf(l)) continue;
        const IndexedNode& d = octree.nodes[l];
        if (!RecordsInFile(d.vertices.block, d.vertices.count, VertexSize(variant_), bytes[0]) ||
            !RecordsInFile(d.triangles.block, d.triangles.count, sizeof(IndexedTriangle), bytes[1])) {
            why = "the runs of leaf " + std::to_string(l) + " lie outside their files";
            return false;
        }
        if (d.vertices.count > 0) ranges.push_back({d.rangeBegin, l});
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t k = 1; k < ranges.size(); ++k) {
        const IndexedNode& before = octree.nodes[ranges[k - 1].second];
        if (static_cast<std::int64_t>(before.rangeBegin) + before.vertices.count > ranges[k].first) {
            why = "the vertex numbers of leaves " + std::to_string(ranges[k - 1].second) + " and " +
                  std::to_string(ranges[k].second) + " overlap";
            return false;
        }
    }
    records_ = std::move(records);
    return true;
}

std::int32_t OctreeSource::OwnerOf(std::int32_t x) const
{
    // Numbers of one triangle, and of one leaf, mostly fall in the same range.
    const auto& ranges = records_->ranges;
    const IndexedOctree& octree = records_->octree;
    if (last_ < ranges.size() && x >= ranges[last_].first &&
        static_cast<std::int64_t>(x) - ranges[last_].first < octree.nodes[ranges[last_].second].vertices.count)
        return ranges[last_].second;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::pair<std::int32_t, std::int32_t>{x, INT32_MAX});
    if (it == ranges.begin()) return -1;
    --it;
    const std::int32_t leaf = it->second;
    if (static_cast<std::int64_t>(x) - it->first >= octree.nodes[leaf].vertices.count) return -1;
    last_ = static_cast<std::size_t>(it - ranges.begin());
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
    const BlockRef& ref = records_->octree.nodes[leaf].vertices;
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
    const BlockRef& ref = records_->octree.nodes[leaf].triangles;
    return LoadRecords(storage_, 1, ref.block, ref.count, out);
}
