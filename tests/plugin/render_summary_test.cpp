// The offline host's summary of a render: a NaN or an infinity anywhere in
// the output is counted and makes the render broken; the peak is that of
// the finite samples.

#include "tools/offline_host/render_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(RenderSummary, CountsNonFiniteSamplesAndPeaksTheFiniteOnes)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> first, second;
        float peak;
        std::uint64_t nonFinite;
    };
    const Case cases[] = {
        {"finite", {0.1f, -0.5f, 0.25f}, {0.0f, 0.4f}, 0.5f, 0},
        // A render that turns to NaN half-way still has a finite peak.
        {"NaN after sound", {0.1f, -0.2f, std::nanf("")}, {std::nanf(""), std::nanf("")}, 0.2f, 3},
        {"NaN first", {std::nanf(""), 0.3f}, {}, 0.3f, 1},
        {"infinities", {inf, 0.05f}, {-inf}, 0.05f, 2},
        {"largest finite", {std::numeric_limits<float>::max(), -1.0f}, {}, std::numeric_limits<float>::max(), 0},
    };
    for (const Case& c : cases) {
        RenderSummary summary;
        summary.add(c.first.data(), int(c.first.size()));
        summary.add(c.second.data(), int(c.second.size()));
        EXPECT_EQ(summary.peak, c.peak) << c.name;
        EXPECT_EQ(summary.nonFinite, c.nonFinite) << c.name;
        EXPECT_EQ(summary.sound(), c.nonFinite == 0) << c.name;
    }
}

} // namespace
