// meshgen's torus is a closed surface: every edge is shared by exactly two
// triangles that run it in opposite directions, whatever the triangle count
// (the grid's spare quads are collapsed away, not left out as a hole).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "raw_file_reader.h"
#include "test_util.h"

namespace {

using Key = std::tuple<float, float, float>;

Key KeyOf(const Point3& p) { return {p.x, p.y, p.z}; }

struct EdgeFigures {
    std::int64_t triangles = 0;
    std::int64_t degenerate = 0;  //!< triangles with two equal corners
    std::int64_t unmatched = 0;   //!< directed edges without the reverse edge
    std::int64_t repeated = 0;    //!< directed edges used twice or more
};

EdgeFigures Edges(const std::string& path)
{
    EdgeFigures f;
    std::map<std::pair<Key, Key>, int> directed;
    for (const RawTriangle& t : ReadRawTriangles(path)) {
        ++f.triangles;
        const Key k[3] = {KeyOf(t.v[0].position), KeyOf(t.v[1].position), KeyOf(t.v[2].position)};
        if (k[0] == k[1] || k[1] == k[2] || k[2] == k[0]) ++f.degenerate;
        for (int e = 0; e < 3; ++e) ++directed[{k[e], k[(e + 1) % 3]}];
    }
    for (const auto& [edge, uses] : directed) {
        f.repeated += uses > 1;
        f.unmatched += directed.count({edge.second, edge.first}) == 0;
    }
    return f;
}

TEST(MeshgenTorus, IsClosedForEveryEvenCount)
{
    // Counts whose grid has spare quads (200000: 101 of them, once a hole of
    // 204 open edges along the outer equator; 1000 and 5000: more than one
    // ring can give, so two rings; 36: the smallest that closes) and one
    // that fills its grid exactly (5046 = 2 x 87 x 29).
    for (const std::int64_t n : {36, 1000, 5000, 5046, 200000}) {
        SCOPED_TRACE(n);
        const std::string dir = testutil::ScratchDir();
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles " + std::to_string(n) + " m.raw").status, 0);
        const EdgeFigures f = Edges(dir + "/m.raw");
        EXPECT_EQ(f.triangles, n);
        EXPECT_EQ(f.degenerate, 0);
        EXPECT_EQ(f.unmatched, 0);
        EXPECT_EQ(f.repeated, 0);
    }
}

TEST(MeshgenTorus, OddCountsLeaveOneTriangleOut)
{
    // A closed triangle mesh has an even count; an odd count is the closed
    // mesh of one triangle more, less its last: three open edges.
    for (const std::int64_t n : {1001, 20001}) {
        SCOPED_TRACE(n);
        const std::string dir = testutil::ScratchDir();
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles " + std::to_string(n) + " m.raw").status, 0);
        const EdgeFigures f = Edges(dir + "/m.raw");
        EXPECT_EQ(f.triangles, n);
        EXPECT_EQ(f.unmatched, 3);
        EXPECT_EQ(f.repeated, 0);
    }
}

}  // namespace
