// Measured read bandwidth of this machine for a given working set.
#pragma once

#include <cstddef>

namespace kestrane::bench {

// OR of all bytes, read with 32-byte loads; bytes at 32 bytes, size a
// multiple of 256. Only where the processor runs AVX2.
unsigned readAllAvx2(const unsigned char* bytes, std::size_t size);

// Bytes per second of repeated full passes over a working set of the given
// size (rounded up to 256 bytes), the best of several timed passes after a
// warm-up pass.
double readBandwidth(std::size_t workingSet);

} // namespace kestrane::bench
