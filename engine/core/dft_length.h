// Power-of-two transform lengths and the set-up check both FFTs share.
#pragma once

#include "core/types.h"

namespace kestrane {

inline bool isPowerOfTwo(u32 n) noexcept { return n != 0 && (n & (n - 1)) == 0; }

// log2 of a power of two.
inline u32 log2OfPowerOfTwo(u32 n) noexcept { return u32(__builtin_ctz(n)); }

// Throws std::runtime_error "DFT length must be power of two." (0 included),
// "DFT length must be at least <lowest>.", "DFT length exceeds the largest
// supported length." or "Minimum DFT length exceeds the maximum." unless
// minLength and maxLength are powers of two with
// lowest <= minLength <= maxLength <= highest.
void checkDftLengths(u32 minLength, u32 maxLength, u32 lowest, u32 highest);

} // namespace kestrane
