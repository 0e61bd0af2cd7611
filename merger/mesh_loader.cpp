#include "merger/mesh_loader.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "formats/ply/ply_file.h"

namespace {

// Where the reader stores one vertex.
struct VertexRecord {
    float x, y, z;
    std::uint8_t red, green, blue, unused;
    float confidence;
};

// A face: its index count, then room for every index a uchar count can give.
constexpr std::int32_t MaxFaceIndices = 255;
struct FaceRecord {
    std::uint8_t count;
    std::int32_t indices[MaxFaceIndices];
};

// A strip: its index count and the array the reader makes for its indices.
struct StripRecord {
    std::int32_t count;
    std::int32_t* indices;
};

// One mesh's vertices, as the records of its triangles need them.
struct MeshVertices {
    std::vector<Point3> positions;
    std::vector<float> confidences;          // only when confidence is stored
    std::vector<std::uint8_t> colours;       // four bytes a vertex, only when colour is stored
    float confidenceMin = FLT_MAX;
    float confidenceMax = FLT_MIN;
    bool read = false;
    bool anyNonFinite = false;  // some position has a NaN or infinite coordinate

    std::int32_t Count() const { return static_cast<std::int32_t>(positions.size()); }
};

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool Inside(const Box3& box, const Point3& p)
{
    return box.min.x <= p.x && p.x <= box.max.x && box.min.y <= p.y && p.y <= box.max.y && box.min.z <= p.z &&
           p.z <= box.max.z;
}

// Asks for 2 MiB pages over the whole 2 MiB pages inside [data, data + bytes):
// a large vertex array filled front to back then costs one page fault per
// 2 MiB instead of one per 4 KiB, and it is filled entirely, so no memory is
// wasted. Only a hint: where the kernel declines, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t Huge = std::uintptr_t{1} << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + Huge - 1) & ~(Huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(Huge - 1);
    if (data && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PrintTruncated(const char* name) { std::printf("Error Ply file %s is truncated or corrupt\n", name); }

class Loader {
public:
    Loader(const char* name, MergeRun& run, const Box3& clipBox) : name_(name), run_(run), clip_(clipBox) {}

    // Opens the file and makes the requests every mesh needs; prints why on failure.
    bool OpenAndRequest(const char* polygonElement, bool strips);
    // Reads the vertex element at `index`; false after a message when it is
    // truncated or corrupt (nothing of this mesh is written then).
    bool ReadVertices(std::int32_t index);
    // Reads and drops every instance of the element at `index`.
    bool SkipElement(std::int32_t index);
    bool ReadFaces(std::int32_t index);
    bool ReadStrips(std::int32_t index);

    PlyFile ply;

private:
    bool IndexOk(std::int32_t i) const { return i >= 0 && i < vertices_.Count(); }
    enum class Emitted { Written, Clipped, NonFinite };
    // Writes one triangle unless a vertex is not finite (no cell could hold
    // it) or the clip box discards it.
    Emitted Emit(std::int32_t a, std::int32_t b, std::int32_t c);
    static void PrintNonFinite(std::int64_t count)
    {
        if (count > 0) std::printf("Discarded %i faces with a coordinate that is not finite\n", static_cast<std::int32_t>(count));
    }
    void PrintConfidenceRange() const
    {
        if (run_.switches.storeConfidence)
            std::printf("Confidence Range %f %f\n", vertices_.confidenceMin, vertices_.confidenceMax);
    }

    const char* name_;
    MergeRun& run_;
    const Box3& clip_;
    MeshVertices vertices_;
};

bool Loader::OpenAndRequest(const char* polygonElement, bool strips)
{
    if (ply.Open(name_) != 0) {
        std::printf("Error Unable to open Ply file %s\n", name_);
        return false;
    }
    const bool polygons =
        strips ? ply.RequestProperty(polygonElement, "vertex_indices", PlyType::Int, PlyType::Int,
                                     offsetof(StripRecord, indices), true, true, PlyType::Int, PlyType::Int,
                                     offsetof(StripRecord, count)) == 0
               : ply.RequestProperty(polygonElement, "vertex_indices", PlyType::Int, PlyType::Int,
                                     offsetof(FaceRecord, indices), true, false, PlyType::UChar, PlyType::UChar,
                                     offsetof(FaceRecord, count), MaxFaceIndices) == 0;
    if (ply.RequestProperty("vertex", "x", PlyType::Float, PlyType::Float, offsetof(VertexRecord, x)) != 0 ||
        ply.RequestProperty("vertex", "y", PlyType::Float, PlyType::Float, offsetof(VertexRecord, y)) != 0 ||
        ply.RequestProperty("vertex", "z", PlyType::Float, PlyType::Float, offsetof(VertexRecord, z)) != 0 ||
        !polygons) {
        std::printf("Error Ply file has not one of the required elements\n");
        return false;
    }
    if (run_.switches.storeConfidence &&
        ply.RequestProperty("vertex", "confidence", PlyType::Float, PlyType::Float, offsetof(VertexRecord, confidence)) != 0) {
        std::printf("Error Ply file has not per vertex Confidence \n");
        return false;
    }
    if (run_.switches.storeColor &&
        (ply.RequestProperty("vertex", "red", PlyType::UChar, PlyType::UChar, offsetof(VertexRecord, red)) != 0 ||
         ply.RequestProperty("vertex", "green", PlyType::UChar, PlyType::UChar, offsetof(VertexRecord, green)) != 0 ||
         ply.RequestProperty("vertex", "blue", PlyType::UChar, PlyType::UChar, offsetof(VertexRecord, blue)) != 0)) {
        std::printf("Error Ply file has not per vertex Color \n");
        return false;
    }
    return true;
}

bool Loader::ReadVertices(std::int32_t index)
{
    const std::int32_t n = ply.ElementInstances(index);
    std::printf("v:%i \n", n);
    // A binary count the data left cannot hold is refused before anything is
    // allocated or read; an ascii element is read until its data ends.
    const std::int64_t room = ply.MaxInstancesLeft(index);
    if (ply.Format() != PlyFormat::Ascii && n > room) {
        PrintTruncated(name_);
        return false;
    }
    // Room for what the file can hold; a stream of unknown size grows as it is read.
    constexpr std::int64_t UnknownSizeStep = 1 << 20;
    const std::size_t reserve = static_cast<std::size_t>(
        std::min<std::int64_t>(n, room == INT64_MAX ? UnknownSizeStep : room));
    MeshVertices& v = vertices_;
    v = MeshVertices{};
    v.positions.reserve(reserve);
    if (run_.switches.storeConfidence) v.confidences.reserve(reserve);
    if (run_.switches.storeColor) v.colours.reserve(4 * reserve);
    AdviseHugePages(v.positions.data(), v.positions.capacity() * sizeof(Point3));
    AdviseHugePages(v.confidences.data(), v.confidences.capacity() * sizeof(float));
    AdviseHugePages(v.colours.data(), v.colours.capacity());
    ply.SelectElement(index);
    VertexRecord r{};
    for (std::int32_t i = 0; i < n; ++i) {
        if (ply.ReadInstance(&r) != PlyReadOk) {
            v.positions.clear();
            PrintTruncated(name_);
            return false;
        }
        const Point3 p{r.x, r.y, r.z};
        v.positions.push_back(p);
        if (run_.switches.storeConfidence) {
            v.confidences.push_back(r.confidence);
            if (r.confidence < v.confidenceMin) v.confidenceMin = r.confidence;
            if (r.confidence > v.confidenceMax) v.confidenceMax = r.confidence;
        }
        if (run_.switches.storeColor) v.colours.insert(v.colours.end(), {r.red, r.green, r.blue, 255});
        if (n > 1000000 && i % 100000 == 0) std::printf("Parsed %10i vertexes      \r", i);
        // A NaN or infinite position would make the header box unusable or
        // wrong; its triangles are dropped when they are built.
        if (Finite(p)) run_.runningBox.Extend(p);
        else v.anyNonFinite = true;
    }
    v.read = true;
    run_.vertexCounter += n;
    if (run_.vertexCounter > INT32_MAX) run_.overflow = true;
    return true;
}

bool Loader::SkipElement(std::int32_t index)
{
    ply.SelectElement(index);
    const std::int32_t n = ply.ElementInstances(index);
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t scratch[1];
        if (ply.ReadInstance(scratch) != PlyReadOk) {
            PrintTruncated(name_);
            return false;
        }
    }
    return true;
}

Loader::Emitted Loader::Emit(std::int32_t a, std::int32_t b, std::int32_t c)
{
    const Point3& pa = vertices_.positions[static_cast<std::size_t>(a)];
    const Point3& pb = vertices_.positions[static_cast<std::size_t>(b)];
    const Point3& pc = vertices_.positions[static_cast<std::size_t>(c)];
    if (vertices_.anyNonFinite && !(Finite(pa) && Finite(pb) && Finite(pc))) return Emitted::NonFinite;
    if (run_.switches.clipToBox && !(Inside(clip_, pa) && Inside(clip_, pb) && Inside(clip_, pc))) return Emitted::Clipped;

    unsigned char* record = run_.output.Reserve(run_.RecordSize());
    if (!record) return Emitted::Written;  // the run reports the failed write
    if (!run_.switches.storeConfidence && !run_.switches.storeColor) {
        std::memcpy(record, &pa, 12);
        std::memcpy(record + 12, &pb, 12);
        std::memcpy(record + 24, &pc, 12);
    } else {
        const std::int32_t idx[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            unsigned char* e = record + 16 * k;
            const std::size_t i = static_cast<std::size_t>(idx[k]);
            std::memcpy(e, &vertices_.positions[i], 12);
            if (run_.switches.storeConfidence) std::memcpy(e + 12, &vertices_.confidences[i], 4);
            else std::memcpy(e + 12, &vertices_.colours[4 * i], 4);
        }
    }
    if (++run_.recordsWritten > INT32_MAX) run_.overflow = true;
    return Emitted::Written;
}

bool Loader::ReadFaces(std::int32_t index)
{
    const std::int32_t m = ply.ElementInstances(index);
    std::int64_t discarded = 0, nonFinite = 0, nonTriangular = 0, written = 0;
    std::printf("f:%i \n", m);
    ply.SelectElement(index);
    FaceRecord f{};
    for (std::int32_t j = 0; j < m; ++j) {
        if (!ply.ReadTriangle(&f) && ply.ReadInstance(&f) != PlyReadOk) {
            PrintTruncated(name_);
            run_.triangleCounter -= discarded + nonFinite;
            return false;
        }
        if (m > 100000 && j % 100000 == 0) std::printf("Parsed %10i triangles\r", j);
        const std::int32_t k = f.count;
        if (k != 3) ++nonTriangular;
        for (std::int32_t i = 0; i < k; ++i) {
            if (IndexOk(f.indices[i])) continue;
            std::printf("Warning out of range indexes %i(%i %i %i) in %s", static_cast<std::int32_t>(written),
                        k > 0 ? f.indices[0] : -1, k > 1 ? f.indices[1] : -1, k > 2 ? f.indices[2] : -1, name_);
            run_.triangleCounter -= discarded + nonFinite;
            return false;
        }
        if (k >= 3) run_.triangleCounter += k - 2;
        for (std::int32_t l = 0; l + 2 < k; ++l) {
            switch (Emit(f.indices[0], f.indices[l + 1], f.indices[l + 2])) {
            case Emitted::Written: ++written; break;
            case Emitted::Clipped: ++discarded; break;
            case Emitted::NonFinite: ++nonFinite; break;
            }
        }
        if (run_.overflow) return false;
    }
    if (run_.switches.clipToBox) {
        std::printf("Discarded %i faces on %i\n", static_cast<std::int32_t>(discarded), static_cast<std::int32_t>(run_.triangleCounter));
        PrintBox("resulting BBox (%3.2f %3.2f %3.2f)-(%3.2f %3.2f %3.2f)\n", IntersectWithClip(run_.runningBox, clip_));
    }
    if (nonTriangular > 0)
        std::printf("%i non triangular faces on %i\n", static_cast<std::int32_t>(nonTriangular), static_cast<std::int32_t>(run_.triangleCounter));
    PrintNonFinite(nonFinite);
    run_.triangleCounter -= discarded + nonFinite;
    PrintConfidenceRange();
    return true;
}

bool Loader::ReadStrips(std::int32_t index)
{
    const std::int32_t s = ply.ElementInstances(index);
    std::int64_t written = 0, nonFinite = 0;
    std::printf("tristrip:%i \n", s);
    ply.SelectElement(index);
    for (std::int32_t k = 0; k < s; ++k) {
        StripRecord strip{0, nullptr};
        const std::int32_t read = ply.ReadInstance(&strip);
        // The reader's array is ours, whatever happens to the strip.
        struct Release {
            std::int32_t* p;
            ~Release() { std::free(p); }
        } release{strip.indices};
        if (read != PlyReadOk) {
            PrintTruncated(name_);
            return false;
        }
        const std::int32_t n = strip.count;
        const std::int32_t* a = strip.indices;
        std::printf("Read %i indexes \n", n);
        bool odd = false;
        for (std::int32_t i = 2; i < n;) {
            if (a[i] < 0) {
                odd = false;
                i += 3;
                continue;
            }
            const std::int32_t t0 = odd ? a[i - 1] : a[i - 2], t1 = odd ? a[i - 2] : a[i - 1], t2 = a[i];
            if (!IndexOk(t0) || !IndexOk(t1) || !IndexOk(t2)) {
                std::printf("Warning out of range indexes %i(%i %i %i) in %s", static_cast<std::int32_t>(written), t0, t1, t2, name_);
                return false;
            }
            switch (Emit(t0, t1, t2)) {
            case Emitted::Written:
                ++written;
                ++run_.triangleCounter;
                break;
            case Emitted::Clipped: break;
            case Emitted::NonFinite: ++nonFinite; break;
            }
            if (run_.overflow) return false;
            odd = !odd;
            ++i;
        }
        if (written > 0) std::printf("Converted tristrip into %i triangles\n", static_cast<std::int32_t>(run_.triangleCounter));
        PrintConfidenceRange();
    }
    PrintNonFinite(nonFinite);
    return true;
}

// Reads the elements in header order until the vertex and the polygon
// elements are both done; other elements before them are read and dropped.
// The requests went to the first element of each name, so a repeated one is
// only passed over.
bool LoadMesh(const char* name, MergeRun& run, const Box3& clipBox, const char* polygonElement, bool strips)
{
    Loader loader(name, run, clipBox);
    if (!loader.OpenAndRequest(polygonElement, strips)) return false;
    bool verticesDone = false, polygonsDone = false;
    for (std::int32_t e = 0; e < loader.ply.ElementCount() && !(verticesDone && polygonsDone); ++e) {
        const char* element = loader.ply.ElementName(e);
        bool ok;
        if (!verticesDone && std::strcmp(element, "vertex") == 0) {
            ok = loader.ReadVertices(e);
            verticesDone = true;
        } else if (!polygonsDone && std::strcmp(element, polygonElement) == 0) {
            ok = strips ? loader.ReadStrips(e) : loader.ReadFaces(e);
            polygonsDone = true;
        } else {
            ok = loader.SkipElement(e);
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool ReadFaceMesh(const char* name, MergeRun& run, const Box3& clipBox)
{
    return LoadMesh(name, run, clipBox, "face", false);
}

bool ReadStripMesh(const char* name, MergeRun& run, const Box3& clipBox)
{
    return LoadMesh(name, run, clipBox, "tristrips", true);
}
