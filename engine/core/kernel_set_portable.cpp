// The portable kernel set: plain per-element code, every product and sum
// rounded separately (the engine is built without contraction).

#include "core/kernel_sets.h"

#include <cmath>
#include <cstring>

namespace kestrane {
namespace {

float fromBits(u32 bits) noexcept
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

u32 toBits(float value) noexcept
{
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Truncation toward zero to 64 bits, keeping the low 32 bits. Values the
// 64-bit conversion cannot hold give the processor's indefinite integer.
u32 truncatedFixedPoint(float v) noexcept
{
    // NaN and magnitudes of 2^63 or more fail this test and give 0.
    if (!(std::fabs(v) < 9.2233720368547758e18f))
        return 0u;
    // Going through i64 and then u64 keeps the low 32 bits, so negative values wrap modulo 2^32.
    // For phase 0.25, P = 0.25 * 2^24 = 0x400000.
    return u32(u64(i64(v)));
}

struct PortableSet {
    template <int R, bool accumulate>
    static KESTRANE_REALTIME void product(const float* W, const float* x, float* y, i32 n, i32 stride) noexcept
    {
        // When accumulating, the sums start from y; otherwise they start from zero, so a multiply
        // with n <= 0 writes R zeros.
        float acc[R];
        for (int i = 0; i < R; ++i)
            acc[i] = accumulate ? y[i] : 0.0f;
        for (i32 k = 0; k < n; ++k) {
            const float* column = W + std::ptrdiff_t(k) * stride;
            const float xk = x[k];
            for (int i = 0; i < R; ++i) {
                // The product is rounded on its own before the add, and columns are taken in
                // order, so results match the SSE2 set bit for bit.
                const float term = column[i] * xk;
                acc[i] = acc[i] + term;
            }
        }
        for (int i = 0; i < R; ++i)
            y[i] = acc[i];
    }

    static KESTRANE_REALTIME void dotLanes8(const float* a, const float* b, float* out, i32 groups) noexcept
    {
        // There are eight separate sums, one per lane, as the vector sets keep them.
        float acc[8] = {};
        for (i32 g = 0; g < groups; ++g)
            for (int j = 0; j < 8; ++j) {
                const float term = a[8 * g + j] * b[8 * g + j];
                acc[j] = acc[j] + term;
            }
        for (int j = 0; j < 8; ++j)
            out[j] = acc[j];
    }

    static KESTRANE_REALTIME void harmonicCosines(float* out, i32 groups, float phase) noexcept
    {
        const float c3 = fromBits(cosineC3Bits), c2 = fromBits(cosineC2Bits);
        const float c1 = fromBits(cosineC1Bits), c0 = fromBits(cosineC0Bits);
        const u32 P = truncatedFixedPoint(phase * 16777216.0f);
        // The count is in 64 bits so that 8 * groups cannot overflow. When groups <= 0 the loop
        // never runs.
        const i64 count = i64(groups) * 8;
        u32 p = 0;
        for (i64 h = 0; h < count; ++h) {
            // p is advanced before use, so out[0] is harmonic 1. With P = 0x400000, h = 1 gives p
            // = 0x400000, xv = 0 and no flip; h = 2 gives p = 0x800000, xv = -1, and bit 23 set.
            p += P; // p = (h + 1) * P modulo 2^32
            const float xv = float(p & 0x7FFFFFu) * 0x1p-22f - 1.0f;
            const float s = xv * xv;
            float q = c3 * s;
            q = q + c2;
            q = q * s;
            q = q + c1;
            q = q * s;
            q = q + c0;
            const float yv = xv * q;
            // Bit 23 of p marks the second half of the period; moved to bit 31, it flips the sign
            // of yv.
            out[h] = fromBits(toBits(yv) ^ ((p & 0x800000u) << 8));
        }
    }
};

} // namespace

float halfToFloat(u32 pattern) noexcept
{
    const u32 sign = (pattern & 0x8000u) << 16;
    const u32 e = (pattern >> 10) & 0x1Fu;
    const u32 f = pattern & 0x3FFu;
    // Exponent 0 is zero or subnormal: f * 2^-24 is exact, and the sign is OR-ed on afterwards.
    if (e == 0)
        return fromBits(toBits(float(f) * 0x1p-24f) | sign);
    // Adding 112 rebiases the exponent from 15 to 127. For example, 0x3C00 has e = 15 and f = 0,
    // giving bits 127 << 23, which is 1.0f.
    return fromBits(sign + ((e + 112u) << 23) + (f << 13));
}

void installPortableKernels(KernelTable& table) noexcept { installCommonKernels<PortableSet>(table); }

} // namespace kestrane
