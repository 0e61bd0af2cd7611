/*
 * Runs the builder's first pass. CountTriangles opens the raw triangle file, derives the octree
 * box through OctreeBoxFor, and reads the triangles in chunks. It checks every vertex against the
 * box and computes each vertex's level-8 cell. It then increments each distinct cell the triangle
 * touches at every level from 8 down to 0. The non-empty and largest-leaf tallies are kept while
 * counting, so the statistics need no scan afterwards.
 */
#include "builder/counting_pass.h"

#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdio>
#include <vector>

#include "builder/split_planes.h"
#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"

namespace {

constexpr std::int32_t ChunkTriangles = 8192;

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// With every coordinate at most FLT_MAX/2, the sum of any two, such as min+max, cannot overflow to
// infinity.
bool WithinHalfMax(const Point3& p)
{
    constexpr float limit = FLT_MAX / 2;
    return std::fabs(p.x) <= limit && std::fabs(p.y) <= limit && std::fabs(p.z) <= limit;
}

// The negated test also catches a NaN result. For example, on a flat axis where every z is 5, the
// extent is 0, the enlargement adds nothing, and max.z becomes the next float above 5.
void RaiseIfLost(float header, float& enlarged)
{
    if (!(enlarged > header)) enlarged = std::nextafter(header, INFINITY);
}

}  // namespace

bool OctreeBoxFor(const Box3& header, Box3& box)
{
    box = header;
    box.Enlarge(0.01f);
    if (!header.IsEmpty()) {
        RaiseIfLost(header.max.x, box.max.x);
        RaiseIfLost(header.max.y, box.max.y);
        RaiseIfLost(header.max.z, box.max.z);
    }
    // Finiteness is checked on the header box and the size limit on the enlarged box.
    return Finite(header.min) && Finite(header.max) && WithinHalfMax(box.min) && WithinHalfMax(box.max);
}

bool CountTriangles(const char* path, FlatOctree& flat)
{
    RawTriangleReader reader;
    const RawOpenResult opened = reader.Open(path);
    if (opened == RawOpenResult::CannotOpen) {
        std::printf("Unable to open file %s\n", path);
        return false;
    }
    if (opened == RawOpenResult::BadHeader) {
        std::printf("Failure  reading header of %s\n", path);
        return false;
    }
    const std::int32_t n = reader.Header().count;
    Box3 box;
    if (!OctreeBoxFor(reader.Header().box, box)) {
        std::printf("Error: the bounding box of %s is not finite\n", path);
        return false;
    }
    std::printf("\nFirst Pass -- Counting per-node triangle in the octree\n");
    flat.box = box;
    const SplitPlanes planes = MakeSplitPlanes(box);

    // These are raw pointers to each level's array, used in the hot counting loop; counts[0] has a
    // single entry.
    std::int32_t* levels[9];
    for (int l = 0; l <= 8; ++l) levels[l] = flat.counts[l].get();

    // Progress every n / 1000 triangles (only at the start for small files),
    // counted down rather than divided out for every triangle.
    std::int32_t nonEmpty = 0, maxLeaf = 0;
    // For example, n = 5,000,000 gives a step of 5000, while n = 500 gives INT32_MAX, so only the
    // first triangle prints.
    const std::int32_t progressStep = n / 1000 > 0 ? n / 1000 : INT32_MAX;
    std::int32_t untilProgress = 0;
    // The chunk holds min(n, 8192) triangles, or 8192 when n is zero or negative. For example, n =
    // 100 gives 100 entries.
    std::vector<RawTriangle> chunk(static_cast<std::size_t>(n > 0 && n < ChunkTriangles ? n : ChunkTriangles));
    std::vector<std::uint32_t> cells(3 * chunk.size());  // level-8 cell of each vertex of the chunk
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t want = n - i < ChunkTriangles ? n - i : ChunkTriangles;
        const std::int32_t got = reader.Read(chunk.data(), want, sizeof(RawTriangle));
        for (std::int32_t j = 0; j < got; ++j, ++i) {
            if (--untilProgress < 0) {
                std::fprintf(stderr, "Read %12i triangles (%4.1f%% )\r", i, i * 100.0 / n);
                untilProgress = progressStep - 1;
            }
            const RawTriangle& t = chunk[j];
            // Every vertex must lie in the box (a NaN lies nowhere): a cell
            // index of a vertex outside it would name some unrelated cell.
            for (const auto& vertex : t.v) {
                const Point3& p = vertex.position;
                if (!box.Contains(p)) {
                    std::printf("Failure  reading %i th triangle a vertex (%g %g %g) is not in the global bb\n", i, p.x, p.y, p.z);
                    return false;
                }
            }
            // All cell indices of the chunk are computed before any count changes, so the counting
            // loop can prefetch the cells of the triangle 16 places ahead.
            for (int k = 0; k < 3; ++k) cells[3 * static_cast<std::size_t>(j) + k] = LeafCellIndex(planes, t.v[k].position);
        }
        // The counts (64 MiB at level 8) miss the caches at almost every
        // vertex: the cells of a later triangle are fetched while this one's
        // are counted.
        constexpr std::int32_t Ahead = 16;
        for (std::int32_t j = 0; j < got; ++j) {
            const std::uint32_t* c = &cells[3 * static_cast<std::size_t>(j)];
            if (j + Ahead < got) {
                const std::uint32_t* a = c + 3 * Ahead;
                // The second argument, 1, requests the line for writing. Level 7 is fetched
                // through a[0]>>3 because a parent's index is its child's index shifted right by
                // 3.
                __builtin_prefetch(levels[8] + a[0], 1);
                __builtin_prefetch(levels[8] + a[1], 1);
                __builtin_prefetch(levels[8] + a[2], 1);
                __builtin_prefetch(levels[7] + (a[0] >> 3), 1);
            }
            // A triangle counts once per distinct cell. For example, vertex cells 42, 42 and 43
            // add 1 to cell 42 and 1 to cell 43.
            std::uint32_t c0 = c[0], c1 = c[1], c2 = c[2];
            // A cell counted for the first time is a new non-empty cell.
            std::int32_t* leaves = levels[8];
            // The post-increment compares the old value, so nonEmpty grows only on a 0 to 1 step.
            nonEmpty += leaves[c0]++ == 0;
            if (leaves[c0] > maxLeaf) maxLeaf = leaves[c0];
            if (c1 != c0) {
                nonEmpty += leaves[c1]++ == 0;
                if (leaves[c1] > maxLeaf) maxLeaf = leaves[c1];
            }
            if (c2 != c0 && c2 != c1) {
                nonEmpty += leaves[c2]++ == 0;
                if (leaves[c2] > maxLeaf) maxLeaf = leaves[c2];
            }
            // Vertices that are separate at one level can merge higher up: level-8 cells 100 and
            // 103 both become 12 at level 7 and 1 at level 6, and are counted once there. Level 0
            // is always cell 0, so counts[0][0] ends as the number of triangles.
            for (int level = 7; level >= 0; --level) {
                c0 >>= 3;
                c1 >>= 3;
                c2 >>= 3;
                std::int32_t* counts = levels[level];
                nonEmpty += counts[c0]++ == 0;
                if (c1 != c0) nonEmpty += counts[c1]++ == 0;
                if (c2 != c0 && c2 != c1) nonEmpty += counts[c2]++ == 0;
            }
        }
        // A short read is reported only after the triangles read have been checked and counted; i
        // already points past them.
        if (got < want) {
            std::printf("Failure  reading %i th triangle \n", i);
            return false;
        }
    }
    // The tallies are stored only when the whole file was counted.
    flat.nonEmptyCells = nonEmpty;
    flat.maxLeafCount = maxLeaf;
    return true;
}
