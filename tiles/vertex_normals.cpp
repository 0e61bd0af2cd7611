#include "tiles/vertex_normals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "shared/file_io.h"

VertexNormals::~VertexNormals()
{
    for (int h = 0; h < 2; ++h) {
        if (halves_[h].fd >= 0) ::close(halves_[h].fd);
        if (ownsFiles_) ::unlink((path_ + "." + std::to_string(h)).c_str());
    }
}

bool VertexNormals::OpenReader(const VertexNormals& built, std::string& why)
{
    path_ = built.path_;
    first_ = built.first_;
    counts_ = built.counts_;
    for (int h = 0; h < 2; ++h) {
        halves_[h].touched = built.halves_[h].touched;
        const std::string name = path_ + "." + std::to_string(h);
        halves_[h].fd = ::open(name.c_str(), O_RDONLY);
        if (halves_[h].fd < 0) {
            why = "the scratch file " + name + " cannot be opened";
            return false;
        }
    }
    return true;
}

bool VertexNormals::ReadSums(int fd, std::int32_t leaf, std::vector<Sum>& out) const
{
    out.resize(static_cast<std::size_t>(counts_[leaf]));
    const std::size_t bytes = out.size() * sizeof(Sum);
    return PReadFull(fd, out.data(), bytes, static_cast<off_t>(first_[leaf] * sizeof(Sum))) == bytes;
}

bool VertexNormals::WriteSums(int fd, std::int32_t leaf, const std::vector<Sum>& sums) const
{
    return PWriteFull(fd, sums.data(), sums.size() * sizeof(Sum), static_cast<off_t>(first_[leaf] * sizeof(Sum)));
}

std::vector<VertexNormals::Sum>* VertexNormals::Sums(Half& half, std::int32_t leaf)
{
    if (auto* e = half.sums.Find(leaf)) return &e->data;
    auto* e = half.sums.Add(leaf, [&](auto& old) {
        if (old.dirty && !WriteSums(half.fd, old.leaf, old.data)) half.writeFailed = true;
        old.dirty = false;
        return !half.writeFailed;
    });
    if (!e) return nullptr;
    // Sums this half never added to are the file's zeros: no need to read them.
    if (!half.touched[static_cast<std::size_t>(leaf)]) {
        e->data.assign(static_cast<std::size_t>(counts_[leaf]), Sum{0, 0, 0});
    } else if (!ReadSums(half.fd, leaf, e->data)) {
        e->leaf = -1;
        return nullptr;
    }
    return &e->data;
}

bool VertexNormals::Build(const OctreeFiles& files, OctreeSource& source, const std::string& path, int threads,
                          std::string& why)
{
    const IndexedOctree& o = source.Octree();
    const std::int32_t n = static_cast<std::int32_t>(o.links.size());
    path_ = path;
    ownsFiles_ = true;
    first_.assign(static_cast<std::size_t>(n), 0);
    counts_.assign(static_cast<std::size_t>(n), 0);
    std::int64_t total = 0, triangles = 0;
    for (std::int32_t l = 0; l < n; ++l) {
        first_[l] = total;
        if (o.IsLeaf(l)) {
            counts_[l] = o.nodes[l].vertices.count;
            triangles += o.nodes[l].triangles.count;
        }
        total += counts_[l];
    }
    for (int h = 0; h < 2; ++h) {
        const std::string name = path + "." + std::to_string(h);
        halves_[h].touched.assign(static_cast<std::size_t>(n), 0);
        halves_[h].fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // Zeros everywhere: every sum starts empty (and a half's file holds
        // only the leaves it touches).
        if (halves_[h].fd < 0 || ::ftruncate(halves_[h].fd, static_cast<off_t>(total * static_cast<std::int64_t>(sizeof(Sum)))) != 0) {
            why = "the scratch file " + name + " cannot be written";
            return false;
        }
    }
    // The halves are cut by the data alone, so every run sums the same way.
    std::int32_t cut = 0;
    for (std::int64_t seen = 0; cut < n && 2 * seen < triangles; ++cut)
        if (o.IsLeaf(cut)) seen += o.nodes[cut].triangles.count;

    std::string secondWhy;
    bool second = false;
    auto sumSecond = [&] {
        OctreeSource own;
        second = own.OpenSharing(source, files, secondWhy) && SumLeaves(own, halves_[1], cut, n, secondWhy);
    };
    std::thread helper;
    if (threads > 1) helper = std::thread(sumSecond);
    const bool first = SumLeaves(source, halves_[0], 0, cut, why);
    if (threads > 1) helper.join();
    else if (first) sumSecond();
    // The walk reads finished normals through readers of its own.
    for (Half& half : halves_) half.sums = LeafCache<Sum>{CachedLeaves, CachedRecords};
    if (!first) return false;
    if (!second) why = secondWhy;
    return second;
}

double VertexNormals::MeanEdge() const
{
    const std::int64_t triangles = halves_[0].triangles + halves_[1].triangles;
    return triangles > 0 ? (halves_[0].edges + halves_[1].edges) / (3.0 * static_cast<double>(triangles)) : 0.0;
}

bool VertexNormals::SumLeaves(OctreeSource& source, Half& half, std::int32_t begin, std::int32_t end, std::string& why)
{
    const IndexedOctree& o = source.Octree();
    const std::string scratch = path_ + "." + std::to_string(&half - halves_);
    std::vector<IndexedTriangle> triangles;
    std::vector<std::int32_t> owners;                        // per vertex of each triangle
    std::vector<std::int32_t> leaves;                        // leaves whose vertices this leaf's triangles use
    std::vector<const std::vector<SourceVertex>*> vertices;  // per entry of `leaves`
    std::vector<std::vector<Sum>*> sums;                     // per entry of `leaves`
    for (std::int32_t c = begin; c < end; ++c) {
        if (!o.IsLeaf(c) || o.nodes[c].triangles.count == 0) continue;
        if (!source.LoadTriangles(c, triangles)) {
            why = "the triangles of leaf " + std::to_string(c) + " cannot be read";
            return false;
        }
        leaves.clear();
        owners.resize(3 * triangles.size());
        std::int32_t last = -1;
        for (std::size_t t = 0; t < triangles.size(); ++t)
            for (int i = 0; i < 3; ++i) {
                const std::int32_t w = source.OwnerOf(triangles[t].v[i]);
                if (w < 0) {
                    why = "triangle " + std::to_string(t) + " of leaf " + std::to_string(c) + " names no stored vertex";
                    return false;
                }
                owners[3 * t + static_cast<std::size_t>(i)] = w;
                // Most corners belong to the leaf itself, or to the owner before.
                if (w != last && std::find(leaves.begin(), leaves.end(), w) == leaves.end()) leaves.push_back(w);
                last = w;
            }
        std::sort(leaves.begin(), leaves.end());
        vertices.resize(leaves.size());
        sums.resize(leaves.size());
        source.NextStep();
        half.sums.NextStep();
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            vertices[k] = source.Vertices(leaves[k]);
            sums[k] = Sums(half, leaves[k]);
            if (half.writeFailed) {
                why = "the scratch file " + scratch + " cannot be written";
                return false;
            }
            if (!vertices[k] || !sums[k]) {
                why = "the vertices of leaf " + std::to_string(leaves[k]) + " cannot be read";
                return false;
            }
        }
        std::int32_t lastOwner = -1;
        std::size_t lastSlot = 0;
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            std::size_t k[3], j[3];
            for (int i = 0; i < 3; ++i) {
                const std::int32_t w = owners[3 * t + static_cast<std::size_t>(i)];
                if (w != lastOwner) {
                    lastOwner = w;
                    lastSlot = static_cast<std::size_t>(std::lower_bound(leaves.begin(), leaves.end(), w) - leaves.begin());
                }
                k[i] = lastSlot;
                j[i] = static_cast<std::size_t>(triangles[t].v[i] - o.nodes[w].rangeBegin);
            }
            const Point3& a = (*vertices[k[0]])[j[0]].position;
            const Point3& b = (*vertices[k[1]])[j[1]].position;
            const Point3& p = (*vertices[k[2]])[j[2]].position;
            // Differences in double: far from the origin a float product loses the small edges.
            const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double v[3] = {double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z};
            const double nx = u[1] * v[2] - u[2] * v[1];
            const double ny = u[2] * v[0] - u[0] * v[2];
            const double nz = u[0] * v[1] - u[1] * v[0];
            const double w[3] = {v[0] - u[0], v[1] - u[1], v[2] - u[2]};
            half.edges += std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) + std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
                          std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            ++half.triangles;
            for (int i = 0; i < 3; ++i) {
                Sum& s = (*sums[k[i]])[j[i]];
                s.x += nx;
                s.y += ny;
                s.z += nz;
            }
        }
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            half.sums.Find(leaves[k])->dirty = true;
            half.touched[static_cast<std::size_t>(leaves[k])] = 1;
        }
    }
    for (auto& e : half.sums.Entries())
        if (e->leaf >= 0 && e->dirty && !WriteSums(half.fd, e->leaf, e->data)) {
            why = "the scratch file " + scratch + " cannot be written";
            return false;
        }
    return true;
}

const std::vector<Point3>* VertexNormals::LeafNormals(std::int32_t leaf)
{
    if (auto* e = units_.Find(leaf)) return &e->data;
    auto* e = units_.Add(leaf, [](auto&) { return true; });
    std::vector<Point3>& out = e->data;
    // A half that never added to this leaf holds zeros for it: not read.
    auto load = [&](const Half& half, std::vector<Sum>& to) {
        if (half.touched[static_cast<std::size_t>(leaf)]) return ReadSums(half.fd, leaf, to);
        to.assign(static_cast<std::size_t>(counts_[leaf]), Sum{0, 0, 0});
        return true;
    };
    std::vector<Sum> sums;
    if (!load(halves_[0], sums) || !load(halves_[1], second_)) {
        e->leaf = -1;
        return nullptr;
    }
    out.resize(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
        const Sum s{sums[k].x + second_[k].x, sums[k].y + second_[k].y, sums[k].z + second_[k].z};
        const double length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        if (!(length > 0) || !std::isfinite(length)) out[k] = {0.0f, 0.0f, 1.0f};
        else out[k] = {static_cast<float>(s.x / length), static_cast<float>(s.y / length), static_cast<float>(s.z / length)};
    }
    return &out;
}
