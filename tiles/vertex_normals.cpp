#include "tiles/vertex_normals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "shared/file_io.h"

VertexNormals::~VertexNormals()
{
    if (fd_ >= 0) ::close(fd_);
    if (ownsFile_) ::unlink(path_.c_str());
}

bool VertexNormals::OpenReader(const VertexNormals& built, std::string& why)
{
    path_ = built.path_;
    first_ = built.first_;
    counts_ = built.counts_;
    fd_ = ::open(path_.c_str(), O_RDONLY);
    if (fd_ < 0) why = "the scratch file " + path_ + " cannot be opened";
    return fd_ >= 0;
}

bool VertexNormals::ReadSums(std::int32_t leaf, std::vector<Sum>& out) const
{
    out.resize(static_cast<std::size_t>(counts_[leaf]));
    const std::size_t bytes = out.size() * sizeof(Sum);
    return PReadFull(fd_, out.data(), bytes, static_cast<off_t>(first_[leaf] * sizeof(Sum))) == bytes;
}

bool VertexNormals::WriteSums(std::int32_t leaf, const std::vector<Sum>& sums) const
{
    return PWriteFull(fd_, sums.data(), sums.size() * sizeof(Sum), static_cast<off_t>(first_[leaf] * sizeof(Sum)));
}

bool VertexNormals::WriteBack(typename LeafCache<Sum>::Entry& e) const
{
    if (!e.dirty) return true;
    e.dirty = false;
    return WriteSums(e.leaf, e.data);
}

std::vector<VertexNormals::Sum>* VertexNormals::Sums(std::int32_t leaf)
{
    if (auto* e = sums_.Find(leaf)) return &e->data;
    auto* e = sums_.Add(leaf, [&](auto& old) {
        if (!WriteBack(old)) writeFailed_ = true;
        return !writeFailed_;
    });
    if (!e || !ReadSums(leaf, e->data)) {
        if (e) e->leaf = -1;
        return nullptr;
    }
    return &e->data;
}

bool VertexNormals::Build(OctreeSource& source, const std::string& path, std::string& why)
{
    const IndexedOctree& o = source.Octree();
    const std::int32_t n = static_cast<std::int32_t>(o.links.size());
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ownsFile_ = fd_ >= 0;
    if (fd_ < 0) {
        why = "the scratch file " + path + " cannot be created";
        return false;
    }
    first_.assign(static_cast<std::size_t>(n), 0);
    counts_.assign(static_cast<std::size_t>(n), 0);
    std::int64_t total = 0;
    for (std::int32_t l = 0; l < n; ++l) {
        first_[l] = total;
        if (o.IsLeaf(l)) counts_[l] = o.nodes[l].vertices.count;
        total += counts_[l];
    }
    // Zeros everywhere: every sum starts empty.
    if (::ftruncate(fd_, static_cast<off_t>(total * static_cast<std::int64_t>(sizeof(Sum)))) != 0) {
        why = "the scratch file " + path + " cannot be written";
        return false;
    }

    std::vector<IndexedTriangle> triangles;
    std::vector<std::int32_t> leaves;                   // leaves whose vertices this leaf's triangles use
    std::vector<const std::vector<SourceVertex>*> vertices;  // per entry of `leaves`
    std::vector<std::vector<Sum>*> sums;                     // per entry of `leaves`
    for (std::int32_t c = 0; c < n; ++c) {
        if (!o.IsLeaf(c) || o.nodes[c].triangles.count == 0) continue;
        if (!source.LoadTriangles(c, triangles)) {
            why = "the triangles of leaf " + std::to_string(c) + " cannot be read";
            return false;
        }
        leaves.clear();
        for (std::size_t t = 0; t < triangles.size(); ++t)
            for (const std::int32_t x : triangles[t].v) {
                const std::int32_t w = source.OwnerOf(x);
                if (w < 0) {
                    why = "triangle " + std::to_string(t) + " of leaf " + std::to_string(c) + " names no stored vertex";
                    return false;
                }
                if (std::find(leaves.begin(), leaves.end(), w) == leaves.end()) leaves.push_back(w);
            }
        std::sort(leaves.begin(), leaves.end());
        vertices.resize(leaves.size());
        sums.resize(leaves.size());
        source.NextStep();
        sums_.NextStep();
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            vertices[k] = source.Vertices(leaves[k]);
            sums[k] = Sums(leaves[k]);
            if (writeFailed_) {
                why = "the scratch file " + path + " cannot be written";
                return false;
            }
            if (!vertices[k] || !sums[k]) {
                why = "the vertices of leaf " + std::to_string(leaves[k]) + " cannot be read";
                return false;
            }
        }
        auto slot = [&](std::int32_t x, std::size_t& k, std::size_t& j) {
            const std::int32_t w = source.OwnerOf(x);
            k = static_cast<std::size_t>(std::lower_bound(leaves.begin(), leaves.end(), w) - leaves.begin());
            j = static_cast<std::size_t>(x - o.nodes[w].rangeBegin);
        };
        for (const IndexedTriangle& t : triangles) {
            std::size_t k[3], j[3];
            for (int i = 0; i < 3; ++i) slot(t.v[i], k[i], j[i]);
            const Point3& a = (*vertices[k[0]])[j[0]].position;
            const Point3& b = (*vertices[k[1]])[j[1]].position;
            const Point3& p = (*vertices[k[2]])[j[2]].position;
            // Differences in double: far from the origin a float product loses the small edges.
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double v[3] = {double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z};
            const double nx = u[1] * v[2] - u[2] * v[1];
            const double ny = u[2] * v[0] - u[0] * v[2];
            const double nz = u[0] * v[1] - u[1] * v[0];
            for (int i = 0; i < 3; ++i) {
                Sum& s = (*sums[k[i]])[j[i]];
                s.x += nx;
                s.y += ny;
                s.z += nz;
            }
        }
        for (std::size_t k = 0; k < leaves.size(); ++k) sums_.Find(leaves[k])->dirty = true;
    }
    for (auto& e : sums_.Entries())
        if (e->leaf >= 0 && !WriteBack(*e)) {
            why = "the scratch file " + path + " cannot be written";
            return false;
        }
    return true;
}

const std::vector<Point3>* VertexNormals::LeafNormals(std::int32_t leaf)
{
    if (auto* e = units_.Find(leaf)) return &e->data;
    auto* e = units_.Add(leaf, [](auto&) { return true; });
    std::vector<Sum> sums;
    if (!ReadSums(leaf, sums)) {
        e->leaf = -1;
        return nullptr;
    }
    std::vector<Point3>& out = e->data;
    out.resize(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
        const Sum& s = sums[k];
        const double length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        if (!(length > 0) || !std::isfinite(length)) out[k] = {0.0f, 0.0f, 1.0f};
        else out[k] = {static_cast<float>(s.x / length), static_cast<float>(s.y / length), static_cast<float>(s.z / length)};
    }
    return &out;
}
