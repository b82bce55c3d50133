// What the processor and the operating system allow the engine's vector code
// to use. Read with CPUID (and XGETBV) when an owner is created, never on the
// audio path.
#pragma once

#include "core/types.h"

namespace kestrane {

namespace cpuid {
inline constexpr u32 leaf1EcxFma = 1u << 12;
inline constexpr u32 leaf1EcxOsxsave = 1u << 27;
inline constexpr u32 leaf1EcxAvx = 1u << 28;
inline constexpr u32 leaf1EcxF16c = 1u << 29;
inline constexpr u32 leaf1EdxSse2 = 1u << 26;
inline constexpr u32 leaf7EbxAvx2 = 1u << 5;
} // namespace cpuid

// CPUID leaves 0, 1 and 7 (leaf 7 only when the highest leaf reaches it) and
// whether the operating system saves the 256-bit registers (OSXSAVE set and
// XCR0 bits 1 and 2).
struct ProcessorFeatures {
    i32 highestLeaf = 0;
    u32 leaf1Ecx = 0;
    u32 leaf1Edx = 0;
    u32 leaf7Ebx = 0;
    bool osSavesYmm = false;
};

ProcessorFeatures readProcessorFeatures() noexcept;

// AVX2 can be used: reported by the processor and saved by the OS.
bool hasAvx2(const ProcessorFeatures& features) noexcept;
// The whole AVX2 kernel set can be used: AVX2, FMA and F16C, saved by the OS.
bool hasAvx2FmaF16c(const ProcessorFeatures& features) noexcept;

// The same questions asked of this processor.
bool cpuSupportsAvx2() noexcept;
bool cpuSupportsAvx2Fma() noexcept;

} // namespace kestrane
