// The engine's own FFT: a split-radix, decimation-in-frequency transform in
// single precision, in place on interleaved complex data, followed by a
// bit-reversal permutation. Real transforms add a post-pass (forward) or a
// pre-pass (inverse) with a cosine table. Every twiddle factor is read from
// tables built at set-up; nothing is computed with trigonometric functions
// while transforming, and nothing is allocated.
//
// Notation: a block of B floats holds B/2 complex values z_p = a[2p] + i a[2p+1].
// T1_L (L complex values) leaves at position r the value X_{rev(r)} with
// X_k = sum_j z_j e^{+2 pi i jk/L} (output in bit-reversed order); T2_L is T1_L
// of z_j e^{+i pi j/L}.
//
// Real layout (n floats): a[0] = R_0, a[1] = R_{n/2}, a[2k] = R_k,
// a[2k+1] = I_k for 0 < k < n/2, with R_k = sum_j x_j cos(2 pi jk/n) and
// I_k = sum_j x_j sin(2 pi jk/n): I_k is minus the imaginary part of the usual
// DFT. splitRadixToRealFftLayout turns this into the layout of realFft
// (core/real_fft.h); realFft's inverse of a spectrum is twice
// splitRadixRealInverse of the same spectrum.
#pragma once

#include "core/types.h"

#include <vector>

namespace kestrane {

// Lengths (in floats) a context accepts: powers of two in this range.
inline constexpr u32 minSplitRadixLength = 256;
inline constexpr u32 maxSplitRadixLength = 1u << 20;

struct SplitRadixTables {
    u32 length = 0;            // n floats (n/2 complex values); 0 for an unused entry
    i32* workArea = nullptr;   // floor(sqrt(n/2) + 2) ints: nw, nc, bit-reversal offsets
    float* table = nullptr;    // n/2 floats: twiddle part (nw floats), then the cosine part (nc)
};

struct SplitRadixTableSet {
    u32 minLog2 = 0;
    u32 maxLog2 = 0;
    std::vector<SplitRadixTables> tables; // maxLog2 + 1 entries by log2 length
};

struct SplitRadixFft {
    SplitRadixTableSet* tables = nullptr;
    u32 scratchLength = 0;
    float* scratch = nullptr; // scratchLength + 2 floats, 32-byte aligned
    bool ownsTables = false;

    SplitRadixFft() = default;
    ~SplitRadixFft();
    SplitRadixFft(const SplitRadixFft&) = delete;
    SplitRadixFft& operator=(const SplitRadixFft&) = delete;
};

// Builds tables for every power of two from minLength to maxLength and a
// scratch for maxLength. Throws std::runtime_error "DFT length must be power
// of two." (0 included), "DFT length must be at least 256.", "DFT length
// exceeds the largest supported length." or "Minimum DFT length exceeds the
// maximum." before changing anything, and "malloc failed." when memory runs out.
void initSplitRadixFft(SplitRadixFft* fft, u32 minLength, u32 maxLength);

// Frees owned tables and the scratch. Safe on an empty or released context.
void releaseSplitRadixFft(SplitRadixFft* fft) noexcept;

// Frees every entry's work area and table and empties the set.
void destroySplitRadixTables(SplitRadixTableSet* set) noexcept;

// The tables of length n, or null when the context has none.
const SplitRadixTables* splitRadixTablesFor(const SplitRadixFft* fft, u32 n) noexcept;

// For lengths read from model files: throws std::runtime_error naming the
// length when the context has no tables for it or its scratch is shorter.
void requireSplitRadixLength(const SplitRadixFft& fft, i64 n);

// Passes. None checks its arguments: t points into the transform length's
// table as each line says (nw = workArea[0]).
// First radix-4 stage over all n floats (n >= 64), t = table + nw - n/4.
KESTRANE_REALTIME void splitRadixFirstPass(u32 n, float* a, const float* t) noexcept;
// The same on the complex conjugate of the input.
KESTRANE_REALTIME void splitRadixFirstPassConj(u32 n, float* a, const float* t) noexcept;
// Radix-4 stage of a T1 block of B floats, t = table + nw - B/2; its quarters
// then need T1, T2, T1, T1.
KESTRANE_REALTIME void splitRadixMiddlePass(u32 B, float* a, const float* t) noexcept;
// Radix-4 stage of a T2 block of B floats, t = table + nw - B; its quarters
// then need T1, T2, T1, T2.
KESTRANE_REALTIME void splitRadixMiddlePass2(u32 B, float* a, const float* t) noexcept;
// T1_16 / T2_16 of 32 floats: t = table + nw - 8 / table + nw - 32.
KESTRANE_REALTIME void splitRadixKernel16a(float* a, const float* t) noexcept;
KESTRANE_REALTIME void splitRadixKernel16b(float* a, const float* t) noexcept;
// T1_8 / T2_8 of 16 floats, t = table + nw - 8.
KESTRANE_REALTIME void splitRadixKernel8a(float* a, const float* t) noexcept;
KESTRANE_REALTIME void splitRadixKernel8b(float* a, const float* t) noexcept;
// Finishes a block of 512 floats (B = 512) or of 256 floats (any other B)
// whose first stage is done: quarters T1, T2, T1 and, for isplt != 0, T1,
// else T2.
KESTRANE_REALTIME void splitRadixLeaf(u32 B, u32 isplt, float* a, i32 nw, const float* table) noexcept;
// Bit-reversed to natural order of the n/2 complex values (n >= 64); the Conj
// form also negates every imaginary part.
KESTRANE_REALTIME void splitRadixBitReverse(u32 n, const i32* workArea, float* a) noexcept;
KESTRANE_REALTIME void splitRadixBitReverseConj(u32 n, const i32* workArea, float* a) noexcept;
// The real-transform passes on n floats with the cosine part c = table + nw
// of nc floats.
KESTRANE_REALTIME void splitRadixRealPostPass(u32 n, float* a, i32 nc, const float* c) noexcept;
KESTRANE_REALTIME void splitRadixRealPrePass(u32 n, float* a, i32 nc, const float* c) noexcept;

// Composite transforms on the length of tables (n floats, at least 256).
// They do nothing on an entry without tables.
// Complex, plus sign, natural order: z_k = sum_j z_j e^{+2 pi i jk/(n/2)}.
KESTRANE_REALTIME void splitRadixForward(const SplitRadixTables& tables, float* a) noexcept;
// Complex, minus sign.
KESTRANE_REALTIME void splitRadixInverse(const SplitRadixTables& tables, float* a) noexcept;
// n real samples to the real layout above.
KESTRANE_REALTIME void splitRadixRealForward(const SplitRadixTables& tables, float* a) noexcept;
// The real layout to y_j = (R_0 + (-1)^j R_{n/2})/2 + sum_{0<k<n/2}
// (R_k cos(2 pi jk/n) + I_k sin(2 pi jk/n)); forward then inverse gives n/2
// times the input.
KESTRANE_REALTIME void splitRadixRealInverse(const SplitRadixTables& tables, float* a) noexcept;

// Layout conversions for a buffer of n + 2 floats: the real layout above to
// realFft's (a[n] = a[1], a[1] = a[n+1] = 0, odd floats negated) and back.
KESTRANE_REALTIME void splitRadixToRealFftLayout(float* a, u32 n) noexcept;
KESTRANE_REALTIME void realFftLayoutToSplitRadix(float* a, u32 n) noexcept;

} // namespace kestrane
