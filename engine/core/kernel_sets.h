// The three kernel sets, each filling its slots of a cleared KernelTable.
#pragma once

#include "core/activations.h"
#include "core/kernel_table.h"

namespace kestrane {

void installAvx2Kernels(KernelTable& table) noexcept;
void installSse2Kernels(KernelTable& table) noexcept;
void installPortableKernels(KernelTable& table) noexcept;

// The binary16 decoding every set uses: exponent 31 converts by the same rule
// as the others (finite values 65536 .. 131008 in magnitude). Bits above 15
// are ignored.
float halfToFloat(u32 pattern) noexcept;

// Fills the slots every set has from a set's kernels: the F32 block
// products Set::product<R, accumulate>, Set::dotLanes8, Set::harmonicCosines,
// halfToFloat and the four-lane gate. Slot 12 is the 64-row multiply, which
// needs no alignment.
template <typename Set>
void installCommonKernels(KernelTable& table) noexcept
{
    table.accumulateF32Rows32 = Set::template product<32, true>;
    table.accumulateF32Rows64 = Set::template product<64, true>;
    table.accumulateF32Rows96 = Set::template product<96, true>;
    table.multiplyF32Rows32 = Set::template product<32, false>;
    table.multiplyF32Rows64 = Set::template product<64, false>;
    table.multiplyF32Rows96 = Set::template product<96, false>;
    table.multiplyF32Unaligned = Set::template product<64, false>;
    table.dotLanes8 = Set::dotLanes8;
    table.harmonicCosines = Set::harmonicCosines;
    table.halfToFloat = halfToFloat;
    table.gate = gateActivation;
}

// Harmonic cosine constants shared by the sets (binary32 bit patterns).
inline constexpr u32 cosineC3Bits = 0x3B8DFCA3;
inline constexpr u32 cosineC2Bits = 0xBDA2AE79;
inline constexpr u32 cosineC1Bits = 0x3F25593C;
inline constexpr u32 cosineC0Bits = 0xBFC90FAE;

} // namespace kestrane
