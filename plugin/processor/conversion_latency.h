// The delay of the conversion road, from a host sample entering the
// processor to the converted output that carries it.
#pragma once

#include <cstdint>

// Engine samples the supplier reads behind the input FIFO's read index.
inline constexpr std::uint32_t fifoLookBack = 4;

// The converters run at the host rate truncated to an integer; they pass
// straight through when that equals the engine rate.
struct ConversionDelays {
    double hostRate = 0.0;           // Hz, as the host gave it, in [1, 2^32)
    std::uint32_t engineRate = 0;    // Hz
    std::uint32_t inputTaps = 0;     // taps of the host-to-engine prototype
    std::uint32_t outputTaps = 0;    // taps of the engine-to-host prototype; unused in pass-through
    std::uint32_t engineLatency = 0; // the converter's own delay, engine samples
};

// The whole road's delay in host samples, rounded half away from zero: the
// converter, both converters' filters and interpolators, and the FIFO
// look-back (fifoLookBack engine samples). At a host running at the engine
// rate the look-back is exactly fifoLookBack host samples.
int conversionLatencySamples(const ConversionDelays& d);
