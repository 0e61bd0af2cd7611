// Reads a whole (small) raw triangle file of this build's record variant,
// failing the running test when it is short.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"

inline std::vector<RawTriangle> ReadRawTriangles(const std::string& path, RawFileHeader* header = nullptr)
{
    RawTriangleReader r;
    EXPECT_EQ(r.Open(path.c_str()), RawOpenResult::Ok) << path;
    if (header) *header = r.Header();
    const std::int32_t n = r.Header().count > 0 ? r.Header().count : 0;
    std::vector<RawTriangle> ts(static_cast<std::size_t>(n));
    EXPECT_EQ(r.Read(ts.data(), n, sizeof(RawTriangle)), n) << path;
    return ts;
}
