// The engine-rate FIFO between the two sample-rate converters.
#pragma once

#include <cstdint>
#include <vector>

// A ring of 16384 floats with free-running 32-bit indices, masked at every
// access; writeIndex - readIndex samples are queued.
struct SampleFifo {
    static constexpr std::uint32_t size = 16384;
    static constexpr std::uint32_t mask = size - 1;

    std::vector<float> buffer = std::vector<float>(size, 0.0f);
    std::uint32_t writeIndex = 0;
    std::uint32_t readIndex = 0;
};
