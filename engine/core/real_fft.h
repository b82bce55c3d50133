// In-place real FFTs of power-of-two length in the packed layout the engine's
// spectral code works in. After a forward transform of n real samples the
// buffer holds the n/2 + 1 bins of the plain, unnormalised DFT
// X_k = sum_j x_j e^{-2 pi i jk/n}, interleaved: d[2k] = Re X_k,
// d[2k+1] = Im X_k, with d[1] = d[n+1] = 0 exactly and d[n] the Nyquist value.
// The inverse reads that layout (ignoring d[1] and d[n+1]) and returns the
// unnormalised sum over the conjugate-symmetric spectrum: forward then inverse
// multiplies the signal by n.
//
// A context holds one prepared transform per power-of-two length between a
// minimum and a maximum (owned, or borrowed from the context that made them)
// and a scratch buffer in which transforms run. Everything is prepared at
// set-up; the transforms allocate nothing and take no lock.
#pragma once

#include "core/types.h"

#include <vector>

namespace kestrane {

// Lengths a context accepts: powers of two from 2 up to this.
inline constexpr u32 maxRealFftLength = 1u << 20;

// The prepared transforms of one length (opaque).
struct FftSetup;

struct FftSetups {
    u32 minLog2 = 0;
    u32 maxLog2 = 0;
    std::vector<FftSetup*> setups; // maxLog2 + 1 entries by log2 length; null below minLog2
};

struct FftScratch {
    u32 scratchLength = 0; // transform length the buffers were sized for
    float* scratch = nullptr; // 2 * scratchLength + 2 floats, 32-byte aligned
    float* spectrum = nullptr; // scratchLength + 2 floats, 32-byte aligned: the inverse's input
};

struct FftContext {
    FftSetups* setups = nullptr;
    FftScratch scratch;
    bool ownsSetups = false;

    FftContext() = default;
    ~FftContext();
    FftContext(const FftContext&) = delete;
    FftContext& operator=(const FftContext&) = delete;
};

// Makes the context own one setup per power of two from minLength to
// maxLength and sizes its scratch for maxLength. Throws std::runtime_error
// "DFT length must be power of two." (0 included), "DFT length must be at
// least 2.", "DFT length exceeds the largest supported length." or "Minimum
// DFT length exceeds the maximum." before changing anything, and
// "malloc failed." when memory runs out. Plans are made under a process-wide
// lock, so contexts may be set up from several threads.
void initFftContext(FftContext* context, u32 minLength, u32 maxLength);

// Destroys owned setups, drops borrowed ones, frees the scratch. Safe on an
// empty or released context.
void releaseFftContext(FftContext* context) noexcept;

// Borrows other (which must outlive the context) and sizes the scratch for its
// largest length. Throws std::invalid_argument when other is null or is the
// context's own set, std::runtime_error "malloc failed." when memory runs out.
void shareFftSetups(FftContext* context, FftSetups* other);

// Replaces the scratch by zeroed buffers for transforms up to length. Throws
// "malloc failed." (the buffers are then null).
void allocFftScratch(FftScratch* scratch, u32 length);

// Frees the scratch's buffers. Safe on an empty scratch.
void freeFftScratch(FftScratch* scratch) noexcept;

// Destroys every setup of the set and empties it.
void destroyFftSetups(FftSetups* setups) noexcept;

// True when setups holds a transform of length n.
bool fftSetupsSupport(const FftSetups* setups, u32 n) noexcept;

// For lengths read from model files: throws std::runtime_error naming the
// length when the context cannot transform it in its scratch.
void requireFftLength(const FftContext& context, i64 n);

// Transforms the first n + 2 floats of the scratch in place (inverse = 0:
// forward, else inverse). Returns false and leaves the buffer untouched when
// n is not a length of setups or exceeds the scratch.
KESTRANE_REALTIME bool realFft(const FftSetups* setups, FftScratch* scratch, u32 n, int inverse) noexcept;

// The same transform on a caller's buffer of n + 2 floats, which must be
// 32-byte aligned (false, untouched, otherwise). The inverse reads its input
// from a copy in the scratch's spectrum buffer (false, untouched, when n
// exceeds the scratch).
KESTRANE_REALTIME bool realFftInPlace(const FftSetups* setups, FftScratch* scratch, float* data, u32 n, int inverse) noexcept;

// The magnitudes of `count` bins of the packed layout: out[k] = |pairs[2k] +
// i pairs[2k + 1]|, computed as the binary32 rounding of the double-precision
// square root of re^2 + im^2 (exact squares, one rounded sum). For finite
// values that is bit for bit what std::hypot gives here, without the call.
KESTRANE_REALTIME void binMagnitudes(const float* pairs, float* out, u32 count) noexcept;

// out[i] = in[i] * scale for i < count; in and out may be the same buffer.
KESTRANE_REALTIME void scaleVector(const float* in, float scale, float* out, u32 count) noexcept;

} // namespace kestrane
