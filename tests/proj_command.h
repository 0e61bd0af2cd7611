// PROJ's own command line (Debian's cs2cs), which the tests turn placed
// positions back with: PROJ's conversions without the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "tileset_reader.h"

namespace proj {

// `points` from system `from` to system `to`, run in `dir`.
inline std::vector<tiles::Vec3> Cs2cs(const std::string& dir, const char* from, const char* to,
                                      const std::vector<tiles::Vec3>& points)
{
    std::string text;
    char line[128];
    for (const tiles::Vec3& p : points) {
        std::snprintf(line, sizeof line, "%.10f %.10f %.10f\n", p[0], p[1], p[2]);
        text += line;
    }
    testutil::WriteFile(dir + "/cs2cs.in", text.data(), text.size());
    const auto run = testutil::Run(dir, std::string("cs2cs -f %.9f ") + from + " " + to + " cs2cs.in");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<tiles::Vec3> out;
    std::istringstream in(run.out);
    tiles::Vec3 q;
    while (in >> q[0] >> q[1] >> q[2]) out.push_back(q);
    EXPECT_EQ(out.size(), points.size()) << run.out.substr(0, 200);
    return out;
}

}  // namespace proj
