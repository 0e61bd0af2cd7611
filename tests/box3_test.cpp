/*
 * Checks the behaviour these tests require of Box3. A default box is empty. Containment is
 * half-open: lower faces are inside and upper faces outside. Octant numbering puts the centre
 * plane in the upper half, and OctantBox must agree with OctantIndex on every point. Enlarge grows
 * each side by a fraction of that axis's extent, computed in single precision. The last test fixes
 * the byte sizes of the three triangle record kinds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shared/box3.h"
#include "shared/raw_triangle.h"

namespace {

// Sets the corners directly, without ordering or checking them, so tests can build flat, tiny or
// far-off boxes that Extend would not produce.
Box3 MakeBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    Box3 b;
    b.min = {x0, y0, z0};
    b.max = {x1, y1, z1};
    return b;
}

TEST(Box3, EmptyAndDegenerate)
{
    Box3 b;
    EXPECT_TRUE(b.IsEmpty());
    // The default box is expected to be inverted, with min.x 1 above max.z -1, so the first Extend
    // makes both corners equal to that point.
    EXPECT_EQ(b.min.x, 1.0f);
    EXPECT_EQ(b.max.z, -1.0f);
    const Point3 p{2, 3, 4};
    b.Extend(p);
    EXPECT_FALSE(b.IsEmpty());
    EXPECT_EQ(b.min.x, 2.0f);
    EXPECT_EQ(b.max.z, 4.0f);
    EXPECT_FALSE(b.Contains(p)) << "a point box holds nothing: its upper faces are outside";
    b.Extend({-1, 5, 4});
    EXPECT_EQ(b.min.x, -1.0f);
    EXPECT_EQ(b.max.y, 5.0f);
    b.MakeEmpty();
    EXPECT_TRUE(b.IsEmpty());
}

TEST(Box3, ContainsIsHalfOpen)
{
    const Box3 b = MakeBox(0, 0, 0, 2, 2, 2);
    // NaN compares false with everything, so it must be outside. -0.0f equals 0 and counts as on
    // the lower face. 1.9999999f is the float just below 2 and stays inside.
    struct Case {
        Point3 p;
        bool inside;
    } cases[] = {
        {{0, 0, 0}, true},  {{1, 1, 1}, true},   {{2, 1, 1}, false},     {{1, 2, 1}, false},
        {{1, 1, 2}, false}, {{-0.0f, 0, 0}, true}, {{1.9999999f, 1, 1}, true}, {{NAN, 1, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(b.Contains(c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST(Box3, CentrePlaneBelongsToUpperOctant)
{
    const Box3 b = MakeBox(0, 0, 0, 2, 4, 8);
    // For the box (0,0,0)-(2,4,8) the centre is (1,2,4). These three expectations fix the index as
    // 4 for an upper x, 2 for an upper y and 1 for an upper z. For example, (0.999,2,3.999) has
    // only y upper, so its index is 2.
    EXPECT_EQ(b.OctantIndex({1, 2, 4}), 7);
    EXPECT_EQ(b.OctantIndex({0.999f, 2, 3.999f}), 2);
    EXPECT_EQ(b.OctantIndex({1, 0, 0}), 4);
    EXPECT_TRUE(b.OctantBox(7).Contains({1, 2, 4}));
    EXPECT_FALSE(b.OctantBox(0).Contains({1, 2, 4}));
}

TEST(Box3, OctantBoxAgreesWithOctantIndex)
{
    // Awkward boxes: offset far from 0 so that centres round.
    const Box3 boxes[] = {MakeBox(0, 0, 0, 1, 1, 1), MakeBox(-3.3f, 1e5f, -7, 0.1f, 1e5f + 0.37f, 1e-30f),
                          MakeBox(1, 1, 1, 1.0000002f, 1.0000004f, 1.0000001f)};
    for (const Box3& b : boxes) {
        // Grid points include the max faces, which Contains drops. Each point that remains must
        // lie in exactly one OctantBox, the one OctantIndex names, even when the centre rounds.
        const int steps = 17;
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; j <= steps; ++j)
                for (int k = 0; k <= steps; ++k) {
                    const Point3 p{b.min.x + (b.max.x - b.min.x) * i / steps, b.min.y + (b.max.y - b.min.y) * j / steps,
                                   b.min.z + (b.max.z - b.min.z) * k / steps};
                    if (!b.Contains(p)) continue;
                    const int octant = b.OctantIndex(p);
                    for (int o = 0; o < 8; ++o) EXPECT_EQ(b.OctantBox(o).Contains(p), o == octant);
                }
    }
}

TEST(Box3, EnlargeInSinglePrecision)
{
    Box3 b = MakeBox(0, -1, 10, 100, 1, 10);
    // Each side moves by 1% of that axis's extent. For x, 1% of 100 gives -1 and 101. For y, 1% of
    // 2 gives -1.02 and 1.02. A zero z extent adds nothing.
    b.Enlarge(0.01f);
    EXPECT_EQ(b.min.x, -1.0f);
    EXPECT_EQ(b.max.x, 101.0f);
    EXPECT_EQ(b.min.y, -1.02f);
    EXPECT_EQ(b.max.y, 1.02f);
    EXPECT_EQ(b.min.z, 10.0f) << "no extent stays no extent";
    EXPECT_EQ(b.max.z, 10.0f);
    Box3 far = MakeBox(1e5f, 0, 0, 1e5f + 0.001f, 1, 1);
    // Near 1e5 the float spacing exceeds 1% of this extent, so adding it leaves max.x unchanged.
    far.Enlarge(0.01f);
    EXPECT_EQ(far.max.x, 1e5f + 0.001f) << "1% of a tiny extent rounds away";
}

TEST(RawTriangle, RecordSizes)
{
    // 36 bytes is three 12-byte float positions. The colour and confidence builds add 4 bytes per
    // vertex (four uint8 channels, or one float), giving 48.
    EXPECT_EQ(sizeof(RawTriangleOf<PlainRawVertex>), 36u);
    EXPECT_EQ(sizeof(RawTriangleOf<ColorRawVertex>), 48u);
    EXPECT_EQ(sizeof(RawTriangleOf<ConfRawVertex>), 48u);
}

}  // namespace
