// What kestrane-host reports of a render: the largest magnitude among the
// output's finite samples, and how many output samples are not finite (NaN
// or infinite). A render with any such sample is broken, whatever its peak.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

struct RenderSummary {
    float peak = 0.0f;
    std::uint64_t nonFinite = 0;

    // Takes count samples of one output channel into the summary.
    void add(const float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i) {
            if (std::isfinite(samples[i]))
                peak = std::max(peak, std::abs(samples[i]));
            else
                ++nonFinite;
        }
    }

    bool sound() const noexcept { return nonFinite == 0; }
};
