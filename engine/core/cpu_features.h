// What the processor and the operating system allow the engine's vector code
// to use. Read with CPUID (and XGETBV) when an owner is created, never on the
// audio path.
#pragma once

namespace kestrane {

struct CpuFeatures {
    int highestLeaf = 0;   // EAX of CPUID leaf 0
    bool avx2 = false;     // leaf 7 sub-leaf 0 EBX bit 5 (only when highestLeaf >= 7)
    bool fma = false;      // leaf 1 ECX bit 12
    bool f16c = false;     // leaf 1 ECX bit 29
    bool osSavesYmm = false; // leaf 1 ECX bits 27 (OSXSAVE) and 28 (AVX), and XCR0 bits 1 and 2
};

CpuFeatures readCpuFeatures() noexcept;

// AVX2 integer vectors can be used: the processor reports AVX2 and the
// operating system saves the 256-bit registers.
bool cpuSupportsAvx2() noexcept;

// The whole AVX2 kernel set can be used: AVX2, FMA and F16C, with operating
// system support for the 256-bit registers.
bool cpuSupportsAvx2Fma() noexcept;

} // namespace kestrane
