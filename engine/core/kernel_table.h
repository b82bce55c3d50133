// The table of compute kernels each engine object fills once, at creation,
// from the processor's features. Three complete sets exist (AVX2 with FMA and
// F16C, SSE2, portable); every slot is a plain function pointer, called with
// no test of the mode.
#pragma once

#include "core/cpu_features.h"
#include "core/types.h"

namespace kestrane {

enum class KernelMode : u32 {
    avx2 = 0,
    sse2 = 1,
    reserved = 2, // never produced; read like avx2 when choosing weight precision
    portable = 3,
};

// Block product kernels. W holds n columns of R rows (R = 32, 64 or 96 by the
// name); column k starts at W + k * stride (stride in elements). x holds n
// inputs, y holds R outputs. Multiply kernels overwrite y, accumulate kernels
// add to it; n <= 0 reads no weight (multiply writes R zeros). Callers provide
// y at 32 bytes (multiplyF32Unaligned: 4 bytes), every F32 column start at
// 16 bytes, x at 4 bytes; W, x and y do not overlap.
using BlockKernelF32 = void (*)(const float* W, const float* x, float* y, i32 n, i32 stride);
// As BlockKernelF32 with W holding IEEE binary16 patterns.
using BlockKernelF16 = void (*)(const u16* W, const float* x, float* y, i32 n, i32 stride);
// out[j] = sum over g < groups of a[8g + j] * b[8g + j], eight lanes kept apart.
// a and out at 32 bytes, b at 16 bytes.
using DotLanes8Kernel = void (*)(const float* a, const float* b, float* out, i32 groups);
// out[h - 1] = cos(2 pi h phase) for h = 1 .. 8 * groups, to within 1e-6, from a
// 24-bit fixed-point phase; out at 32 bytes. Writes nothing for groups <= 0.
using HarmonicCosinesKernel = void (*)(float* out, i32 groups, float phase);
using FloatToHalfKernel = u16 (*)(float value);
using HalfToFloatKernel = float (*)(u32 pattern);
// gate[i] = fastTanh(gate[i]) * fastSigmoid(gate[channels + i]) for i <
// channels: the same values in every set (see gateActivation).
using GateKernel = void (*)(float* gate, u32 channels);

struct KernelTable {
    BlockKernelF32 accumulateF32Rows32;
    BlockKernelF32 accumulateF32Rows64;
    BlockKernelF32 accumulateF32Rows96;
    BlockKernelF16 accumulateF16Rows32;
    BlockKernelF16 accumulateF16Rows64;
    BlockKernelF16 accumulateF16Rows96;
    BlockKernelF32 multiplyF32Rows32;
    BlockKernelF32 multiplyF32Rows64;
    BlockKernelF32 multiplyF32Rows96;
    BlockKernelF16 multiplyF16Rows32;
    BlockKernelF16 multiplyF16Rows64;
    BlockKernelF16 multiplyF16Rows96;
    BlockKernelF32 multiplyF32Unaligned; // 64 rows, y at any 4-byte boundary
    DotLanes8Kernel dotLanes8;
    HarmonicCosinesKernel harmonicCosines;
    FloatToHalfKernel floatToHalf; // null outside the AVX2 set
    HalfToFloatKernel halfToFloat; // the same conversion in every set
    KernelMode mode;
    GateKernel gate; // eight lanes at a time in the AVX2 set, four elsewhere
};

// AVX2 when AVX2, FMA and F16C are reported and the OS saves the 256-bit
// registers; else SSE2 when reported; else portable.
KernelMode chooseKernelMode(const ProcessorFeatures& features) noexcept;

// Clears the table, then writes the mode word and the slots of that set.
// Slots a set lacks stay null.
void fillKernelTableForMode(KernelTable& table, KernelMode mode) noexcept;

// Fills the table with the set this processor runs (or the forced mode, see
// below). Each owner calls it once during its construction.
void fillKernelTable(KernelTable& table) noexcept;

// Test hook: makes every later fillKernelTable use the given mode when this
// processor can run it (a mode it cannot run is ignored). The previous forced
// mode is restored when the guard ends. Not for concurrent use.
class ForcedKernelMode {
public:
    explicit ForcedKernelMode(KernelMode mode) noexcept;
    ~ForcedKernelMode();
    ForcedKernelMode(const ForcedKernelMode&) = delete;
    ForcedKernelMode& operator=(const ForcedKernelMode&) = delete;

private:
    i32 previous_;
};

// Whether this processor can run the set.
bool processorRuns(KernelMode mode) noexcept;

// True for the modes whose block matrices store binary16 weights (0 and 2).
inline bool usesHalfWeights(KernelMode mode) noexcept { return (u32(mode) & ~u32(2)) == 0; }

} // namespace kestrane
