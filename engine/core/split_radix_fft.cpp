/*
 * Complex and real split-radix FFTs on interleaved float pairs, with the per-length tables they
 * read. initSplitRadixFft builds, for each power-of-two length n, a work area (ip[0] = nw = n/4,
 * ip[1] = nc = n/4) and a table of n/2 floats: nw twiddles, in sets for successively halved block
 * lengths, then nc half-cosines and half-sines for the real passes. A complex transform runs a
 * first pass over the whole buffer, then transformStages' middle passes and leaves, then a bit
 * reversal; the conjugating first pass and bit reversal turn the plus-sign transform into the
 * minus-sign one. The real transforms wrap this with a post or pre pass and a DC/Nyquist packing,
 * and the two layout functions convert between that packing and the layout real_fft.h describes.
 */
#include "core/split_radix_fft.h"

#include "core/aligned_memory.h"
#include "core/dft_length.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

namespace kestrane {
namespace {

struct Cf {
    float re, im;
};

// Indices here count complex values: value p occupies floats 2p and 2p + 1.
inline Cf load(const float* a, u32 p) { return {a[2 * p], a[2 * p + 1]}; }
inline void store(float* a, u32 p, Cf z)
{
    a[2 * p] = z.re;
    a[2 * p + 1] = z.im;
}
inline Cf add(Cf x, Cf y) { return {x.re + y.re, x.im + y.im}; }
inline Cf sub(Cf x, Cf y) { return {x.re - y.re, x.im - y.im}; }
inline Cf mul(Cf x, Cf w) { return {x.re * w.re - x.im * w.im, x.re * w.im + x.im * w.re}; }
// x + i y and x - i y.
inline Cf addI(Cf x, Cf y) { return {x.re - y.im, x.im + y.re}; }
inline Cf subI(Cf x, Cf y) { return {x.re + y.im, x.im - y.re}; }
// i conj(w) and -i conj(w): the twiddles of Q - p from those of p.
inline Cf iConj(Cf w) { return {w.im, w.re}; }
inline Cf minusIConj(Cf w) { return {-w.im, -w.re}; }

constexpr Cf one{1.0f, 0.0f};

// The radix-4 butterfly of a T1 block at p, quarters of Q complex values.
template <bool conjugateInput>
inline void butterflyT1(float* a, u32 Q, u32 p, Cf w1, Cf w3, bool twiddle)
{
    // The four inputs are the values p, p + Q, p + 2Q and p + 3Q of one block. The two outputs
    // taken from sums are never twiddled; the other two are multiplied by w1 and w3 unless twiddle
    // is false (p = 0, where both would be 1). conjugateInput negates each loaded imaginary part,
    // which is how the first pass conjugates the whole input.
    Cf z0 = load(a, p), z1 = load(a, p + Q), z2 = load(a, p + 2 * Q), z3 = load(a, p + 3 * Q);
    if (conjugateInput) {
        z0.im = -z0.im;
        z1.im = -z1.im;
        z2.im = -z2.im;
        z3.im = -z3.im;
    }
    const Cf u = add(z0, z2), v = sub(z0, z2), s = add(z1, z3), d = sub(z1, z3);
    store(a, p, add(u, s));
    store(a, p + Q, sub(u, s));
    if (twiddle) {
        store(a, p + 2 * Q, mul(addI(v, d), w1));
        store(a, p + 3 * Q, mul(subI(v, d), w3));
    } else {
        store(a, p + 2 * Q, addI(v, d));
        store(a, p + 3 * Q, subI(v, d));
    }
}

// The radix-4 butterfly of a T2 block at p.
inline void butterflyT2(float* a, u32 Q, u32 p, Cf e1, Cf e3, Cf f1, Cf f3)
{
    const Cf z0 = load(a, p), z1 = load(a, p + Q), z2 = load(a, p + 2 * Q), z3 = load(a, p + 3 * Q);
    // Unlike T1, T2 first forms z0 ± i z2 and z1 ± i z3, twiddles all four intermediates (e for
    // the first pair, f for the second), and only then takes sums and differences.
    const Cf x0 = addI(z0, z2), x1 = subI(z0, z2), x2 = addI(z1, z3), x3 = subI(z1, z3);
    const Cf y0 = mul(x0, e1), y2 = mul(x2, f1), y1 = mul(x1, e3), y3 = mul(x3, f3);
    store(a, p, add(y0, y2));
    store(a, p + Q, sub(y0, y2));
    store(a, p + 2 * Q, add(y1, y3));
    store(a, p + 3 * Q, sub(y1, y3));
}

// T1_2 and T2_2 of 2 complex values.
inline void t1Of2(float* a)
{
    // Length-2 blocks need no twiddle: a plain sum and difference for T1, z0 ± i z1 for T2.
    const Cf z0 = load(a, 0), z1 = load(a, 1);
    store(a, 0, add(z0, z1));
    store(a, 1, sub(z0, z1));
}
inline void t2Of2(float* a)
{
    const Cf z0 = load(a, 0), z1 = load(a, 1);
    store(a, 0, addI(z0, z1));
    store(a, 1, subI(z0, z1));
}

// T1_4 and T2_4 of 4 complex values (c4 = cos(pi/4)).
inline void t1Of4(float* a) { butterflyT1<false>(a, 1, 0, one, one, false); }
inline void t2Of4(float* a, float c4) { butterflyT2(a, 1, 0, one, one, {c4, c4}, {-c4, c4}); }

template <bool conjugateInput>
void firstPass(u32 n, float* a, const float* t)
{
    // n counts floats, so Q = n/8 complex values per quarter and the four quarters cover all n/2
    // values. Each p from 0 to Q - 1 is butterflied exactly once: 0 first, then p and Q - p in
    // pairs, then half.
    const u32 Q = n / 8;
    const u32 half = Q / 2;
    // t[1] is cos(pi/4): at p = half the w1 angle is pi/4 and the w3 angle 3pi/4.
    const float c4 = t[1];
    const Cf w1Half{c4, c4}, w3Half{-c4, c4};
    butterflyT1<conjugateInput>(a, Q, 0, one, one, false);
    // Even p from the table, odd p interpolated from their neighbours.
    Cf w1Prev = one, w3Prev = one;
    for (u32 p = 1; p < half; p += 2) {
        Cf w1Next = w1Half, w3Next = w3Half;
        // When p + 1 reaches half there is no table entry, so the pi/4 pair is the right
        // neighbour.
        if (p + 1 < half) {
            const u32 q = (p + 1) / 2;
            w1Next = {t[4 * q], t[4 * q + 1]};
            w3Next = {t[4 * q + 2], -t[4 * q + 3]};
        }
        // Only even p have table entries. An odd p's twiddle is the midpoint of its neighbours' on
        // the unit circle: their sum times 0.5/cos of half the angle gap, stored by fillTables in
        // t[2] for w1 and t[3] for w3, whose gap is three times larger. Example, n = 64: Q = 8,
        // half = 4; p = 1 lies between p = 0 and p = 2, p = 3 between p = 2 and the pi/4 twiddle
        // of p = half.
        const Cf w1 = {t[2] * (w1Prev.re + w1Next.re), t[2] * (w1Prev.im + w1Next.im)};
        const Cf w3 = {t[3] * (w3Prev.re + w3Next.re), t[3] * (w3Prev.im + w3Next.im)};
        butterflyT1<conjugateInput>(a, Q, p, w1, w3, true);
        butterflyT1<conjugateInput>(a, Q, Q - p, iConj(w1), minusIConj(w3), true);
        if (p + 1 < half) {
            butterflyT1<conjugateInput>(a, Q, p + 1, w1Next, w3Next, true);
            butterflyT1<conjugateInput>(a, Q, Q - p - 1, iConj(w1Next), minusIConj(w3Next), true);
        }
        w1Prev = w1Next;
        w3Prev = w3Next;
    }
    butterflyT1<conjugateInput>(a, Q, half, w1Half, w3Half, true);
}

// Bytes with their bits reversed.
constexpr struct ReversedBytes {
    // Built at compile time: value[i] is i with its 8 bits mirrored, so 0x01 gives 0x80.
    u8 value[256];
    constexpr ReversedBytes() : value()
    {
        for (u32 i = 0; i < 256; ++i) {
            u32 r = 0;
            for (u32 bit = 0; bit < 8; ++bit)
                r |= ((i >> bit) & 1u) << (7 - bit);
            value[i] = u8(r);
        }
    }
} reversedBytes;

inline u32 reverse32(u32 x)
{
    // Mirrors each byte and swaps the byte order, reversing all 32 bits; bitReverse shifts the
    // result right to keep h bits.
    return u32(reversedBytes.value[x & 0xff]) << 24 | u32(reversedBytes.value[(x >> 8) & 0xff]) << 16
        | u32(reversedBytes.value[(x >> 16) & 0xff]) << 8 | u32(reversedBytes.value[x >> 24]);
}

inline void swapValues(float* a, u32 i, u32 j, bool conjugate)
{
    // A conjugating swap conjugates both values, so every moved element is conjugated exactly
    // once.
    Cf x = load(a, i), y = load(a, j);
    if (conjugate) {
        x.im = -x.im;
        y.im = -y.im;
    }
    store(a, i, y);
    store(a, j, x);
}

// With the index bits split as (x, c, y), x and y of h bits each and c the
// middle bit when there is one, the reversal of (x, c, y) is (rev y, c, rev x).
// Every pair that moves is enumerated once, as x < rev y: no test per index.
template <bool conjugate>
void bitReverse(u32 n, float* a)
{
    // bits counts the index bits of the n/2 complex values. Example, n = 16: 8 values, bits = 3, h
    // = 1, H = 2, middle = 2 and index = 4x + 2c + y; x = 0 swaps 1 with 4 (c = 0) and 3 with 6 (c
    // = 1), and 0, 2, 5, 7 stay put.
    const u32 bits = log2OfPowerOfTwo(n / 2);
    const u32 h = bits / 2;
    const u32 H = 1u << h;
    const u32 middle = bits % 2 == 0 ? 1 : 2;
    // With h == 0 a shift by 32 would be undefined for u32, so rev returns 0 instead.
    const auto rev = [h](u32 v) { return h == 0 ? 0u : reverse32(v) >> (32 - h); };
    for (u32 x = 0; x < H; ++x) {
        const u32 rx = rev(x);
        for (u32 c = 0; c < middle; ++c) {
            const u32 centre = c * H;
            if (conjugate) {
                // The fixed point (x, c, rev x) only changes sign.
                const u32 fixed = x * middle * H + centre + rx;
                a[2 * fixed + 1] = -a[2 * fixed + 1];
            }
            for (u32 yr = x + 1; yr < H; ++yr)
                swapValues(a, x * middle * H + centre + rev(yr), yr * middle * H + centre + rx, conjugate);
        }
    }
}

// The post-pass of the real forward transform, or the pre-pass of the
// inverse (which turns the rotation the other way).
template <bool inverse>
void realPass(u32 n, float* a, i32 nc, const float* c)
{
    const u32 m = n / 2;
    // With tables from fillTables nc = n/4, so ks = 1 and kk is j/2.
    const u32 ks = 2 * u32(nc) / m;
    // Pairs the complex value at float j with the one at float n - j; floats 0, 1 and the value at
    // float m are left alone. Example, n = 16: j = 2, 4, 6 meet k = 14, 12, 10.
    for (u32 j = 2; j < m; j += 2) {
        const u32 k = n - j;
        const u32 kk = (j / 2) * ks;
        const float wkr = 0.5f - c[u32(nc) - kk];
        const float wki = c[kk];
        const float xr = a[j] - a[k];
        const float xi = a[j + 1] + a[k + 1];
        // The inverse turns the rotation the other way by flipping the signs of the wki terms; the
        // four updates then apply one correction symmetrically to both members of the pair.
        const float yr = inverse ? wkr * xr + wki * xi : wkr * xr - wki * xi;
        const float yi = inverse ? wkr * xi - wki * xr : wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// The first stage done, the passes and leaves of the whole length.
void transformStages(u32 n, float* a, i32 nw, const float* table)
{
    // S(x) points x floats before the end of the twiddle part, where a set of x/2 floats starts: a
    // middle pass of B floats reads S(B/2), a type-2 pass S(B).
    const auto S = [&](u32 x) { return table + nw - i32(x); };
    const auto pass = [&](u32 isplt, u32 size, float* block) {
        if (isplt != 0)
            splitRadixMiddlePass(size, block, S(size / 2));
        else
            splitRadixMiddlePass2(size, block, S(size));
    };
    if (n <= 512) {
        splitRadixLeaf(n, 1, a, nw, table);
        return;
    }
    u32 m = n;
    // Descends along the last block: each quarter-length tail gets its middle pass until a tail of
    // at most 512 floats remains, which becomes the first leaf, at the end of the buffer.
    while (m > 512) {
        m /= 4;
        splitRadixMiddlePass(m, a + n - m, S(m / 2));
    }
    splitRadixLeaf(m, 1, a + n - m, nw, table);
    u32 k = 0;
    // The other leaves are visited from the end toward the start, numbered by k. When k is not a
    // multiple of 4 only the leaf's own block is passed; otherwise each trailing base-4 zero of k
    // adds an enclosing block four times larger, passed largest first. isplt, the parity of k's
    // lowest nonzero base-4 digit, selects type-1 or type-2 passes and the leaf's last quarter.
    // Example: k = 8 gives i = 2, isplt = 0, and type-2 passes on 4m and then m floats.
    for (u32 j = n - m; j > 0; j -= m) {
        ++k;
        u32 isplt;
        if (k % 4 != 0) {
            isplt = k % 2;
            pass(isplt, m, a + j - m);
        } else {
            u32 M = m, i = k;
            while (i % 4 == 0) {
                M *= 4;
                i /= 4;
            }
            isplt = i % 2;
            while (M > 128) {
                pass(isplt, M, a + j - M);
                M /= 4;
            }
        }
        splitRadixLeaf(m, isplt, a + j - m, nw, table);
    }
}

bool usable(const SplitRadixTables& tables)
{
    // An entry without a length or pointers fails this, and every entry point that takes tables
    // then returns without touching the buffer.
    return tables.length >= minSplitRadixLength && tables.table != nullptr && tables.workArea != nullptr;
}

// The complex transform: plus sign, or minus sign through the conjugating
// first pass and bit reversal.
template <bool inverse>
void complexTransform(const SplitRadixTables& tables, float* a)
{
    if (!usable(tables))
        return;
    const u32 n = tables.length;
    // workArea[0] is nw = n/4, so the first pass's set, at table + nw - n/4, is the start of the
    // table.
    const i32 nw = tables.workArea[0];
    const float* first = tables.table + nw - i32(n / 4);
    if (inverse)
        splitRadixFirstPassConj(n, a, first);
    else
        splitRadixFirstPass(n, a, first);
    transformStages(n, a, nw, tables.table);
    if (inverse)
        splitRadixBitReverseConj(n, tables.workArea, a);
    else
        splitRadixBitReverse(n, tables.workArea, a);
}

void dropTables(SplitRadixFft* fft) noexcept
{
    // Only an owned set is destroyed; a borrowed pointer is just forgotten.
    if (fft->ownsTables && fft->tables != nullptr) {
        destroySplitRadixTables(fft->tables);
        delete fft->tables;
    }
    fft->tables = nullptr;
    fft->ownsTables = false;
}

// Fills the work area and table of length n (both zeroed, sized by the caller).
void fillTables(u32 n, i32* ip, u32 ipCount, float* w)
{
    const u32 nw = n / 4;
    ip[0] = i32(nw);
    ip[1] = 1;
    // delta = (pi/4)/(n/8) = 2pi/n. With s = n/8, slots 0 to 3 of the first set hold 1, cos(pi/4)
    // and the interpolation factors 0.5/cos(2 delta) and 0.5/cos(6 delta), and each group of four
    // at j holds cos and sin of j delta and cos and -sin of 3j delta.
    const float delta = std::atan(1.0f) / float(n / 8);
    u32 s = n / 8;
    const float r = std::cos(float(s) * delta);
    w[0] = 1.0f;
    w[1] = r;
    // With s == 4 slots 2 and 3 hold plain cos and sin of 2 delta instead, which kernel8b reads as
    // c8 and s8.
    if (s == 4) {
        w[2] = std::cos(delta * 2.0f);
        w[3] = std::sin(delta * 2.0f);
    } else if (s > 4) {
        // Bit-reversal offsets.
        ip[2] = 0;
        ip[3] = 16;
        u32 m = 2;
        for (u32 l = nw; l > 32; l /= 4) {
            const u32 m2 = 2 * m;
            const i32 q = i32(8 * m2);
            for (u32 j = m; j < m2 && m2 + j < ipCount; ++j) {
                const i32 p = 4 * ip[j];
                ip[m + j] = p;
                ip[m2 + j] = p + q;
            }
            m = m2;
        }
        w[2] = 0.5f / std::cos(delta * 2.0f);
        w[3] = 0.5f / std::cos(delta * 6.0f);
        for (u32 j = 4; j < s; j += 4) {
            const float x = delta * float(j);
            const float x3 = (3.0f * delta) * float(j);
            w[j] = std::cos(x);
            w[j + 1] = std::sin(x);
            w[j + 2] = std::cos(x3);
            w[j + 3] = -std::sin(x3);
        }
    }
    // Each following set, placed right after the previous one, serves half the block length: it
    // halves s, keeps 1 and cos(pi/4), derives its interpolation factors from the previous set,
    // and copies every other group of four, doubling the angle step. The sets start at 0, n/8,
    // 3n/16, and so on, which is why S(x) = table + nw - x finds the set of x/2 floats.
    for (u32 base = 0; s > 2;) {
        const u32 next = base + s;
        s /= 2;
        w[next] = 1.0f;
        w[next + 1] = r;
        if (s == 4) {
            w[next + 2] = w[base + 4];
            w[next + 3] = w[base + 5];
        } else if (s > 4) {
            w[next + 2] = 0.5f / w[base + 4];
            w[next + 3] = 0.5f / w[base + 6];
            for (u32 j = 4; j < s; j += 4)
                for (u32 e = 0; e < 4; ++e)
                    w[next + j + e] = w[base + 2 * j + e];
        }
        base = next;
    }

    // Cosine part of the real transforms.
    const u32 nc = n / 4;
    // The cosine part follows the twiddles at w + nw, and ip[1] now holds nc for realPass. For kk
    // from 1 to nc - 1, c[kk] = 0.5 cos(2 pi kk / n) and c[nc - kk] = 0.5 sin(2 pi kk / n).
    ip[1] = i32(nc);
    float* c = w + nw;
    if (nc > 1) {
        const u32 h = nc / 2;
        const float deltaC = std::atan(1.0f) / float(h);
        c[0] = std::cos(float(h) * deltaC);
        c[h] = 0.5f * c[0];
        for (u32 j = 1; j < h; ++j) {
            c[j] = 0.5f * std::cos(deltaC * float(j));
            c[nc - j] = 0.5f * std::sin(deltaC * float(j));
        }
    }
}

} // namespace

SplitRadixFft::~SplitRadixFft() { releaseSplitRadixFft(this); }

void destroySplitRadixTables(SplitRadixTableSet* set) noexcept
{
    for (std::size_t k = set->tables.size(); k-- > 0;) {
        freeAligned(set->tables[k].workArea);
        freeAligned(set->tables[k].table);
        set->tables[k] = SplitRadixTables{};
    }
    set->tables.clear();
    set->tables.shrink_to_fit();
}

void initSplitRadixFft(SplitRadixFft* fft, u32 minLength, u32 maxLength)
{
    // Lengths are checked before anything changes. The scratch then gets maxLength + 2 floats,
    // room for floats n and n + 1 of the real layout, and the old tables are dropped first, so a
    // failure while building leaves a scratch and no tables.
    checkDftLengths(minLength, maxLength, minSplitRadixLength, maxSplitRadixLength);

    freeAligned(fft->scratch);
    fft->scratch = nullptr;
    fft->scratchLength = maxLength;
    fft->scratch = allocZeroedArray<float>(std::size_t(maxLength) + 2);
    dropTables(fft);

    SplitRadixTableSet* set = new (std::nothrow) SplitRadixTableSet;
    if (set == nullptr)
        throw std::runtime_error("malloc failed.");
    try {
        set->minLog2 = log2OfPowerOfTwo(minLength);
        set->maxLog2 = log2OfPowerOfTwo(maxLength);
        set->tables.resize(set->maxLog2 + 1);
        for (u32 k = set->minLog2; k <= set->maxLog2; ++k) {
            SplitRadixTables& entry = set->tables[k];
            const u32 n = 1u << k;
            // The work area gets floor(sqrt(n/2)) + 2 ints, 47 for n = 4096; the table gets n/2
            // floats, half twiddles and half cosines.
            const u32 ipCount = u32(std::sqrt(double(n / 2)) + 2.0);
            entry.workArea = allocZeroedArray<i32>(ipCount);
            entry.table = allocZeroedArray<float>(n / 2);
            entry.length = n;
            fillTables(n, entry.workArea, ipCount, entry.table);
        }
    } catch (...) {
        // Any failure, resize included, frees the entries built so far and the set before
        // rethrowing.
        destroySplitRadixTables(set);
        delete set;
        throw;
    }
    fft->tables = set;
    fft->ownsTables = true;
}

void releaseSplitRadixFft(SplitRadixFft* fft) noexcept
{
    dropTables(fft);
    freeAligned(fft->scratch);
    fft->scratch = nullptr;
}

const SplitRadixTables* splitRadixTablesFor(const SplitRadixFft* fft, u32 n) noexcept
{
    // Null for any length without usable tables, including entries below the minimum and logs past
    // the vector.
    if (fft == nullptr || fft->tables == nullptr || !isPowerOfTwo(n))
        return nullptr;
    const u32 k = log2OfPowerOfTwo(n);
    if (k >= fft->tables->tables.size())
        return nullptr;
    const SplitRadixTables& entry = fft->tables->tables[k];
    return usable(entry) ? &entry : nullptr;
}

void requireSplitRadixLength(const SplitRadixFft& fft, i64 n)
{
    // By short-circuit u32(n) is formed only when 0 < n <= scratchLength, so a large i64 never
    // truncates into an accepted length.
    const bool fits = n > 0 && n <= i64(fft.scratchLength) && fft.scratch != nullptr;
    if (!fits || splitRadixTablesFor(&fft, u32(n)) == nullptr)
        throw std::runtime_error("Unsupported FFT length " + std::to_string(n) + ".");
}

void splitRadixFirstPass(u32 n, float* a, const float* t) noexcept { firstPass<false>(n, a, t); }
void splitRadixFirstPassConj(u32 n, float* a, const float* t) noexcept { firstPass<true>(n, a, t); }

void splitRadixMiddlePass(u32 B, float* a, const float* t) noexcept
{
    // Q = B/8 complex values per quarter; here every p has its own table entry, p paired with Q -
    // p and half taking the pi/4 pair. For B = 8 (Q = 1, half = 0) only the untwiddled butterfly
    // runs.
    const u32 Q = B / 8;
    const u32 half = Q / 2;
    butterflyT1<false>(a, Q, 0, one, one, false);
    for (u32 p = 1; p < half; ++p) {
        const Cf w1{t[4 * p], t[4 * p + 1]};
        const Cf w3{t[4 * p + 2], -t[4 * p + 3]};
        butterflyT1<false>(a, Q, p, w1, w3, true);
        butterflyT1<false>(a, Q, Q - p, iConj(w1), minusIConj(w3), true);
    }
    if (half > 0)
        butterflyT1<false>(a, Q, half, {t[1], t[1]}, {-t[1], t[1]}, true);
}

void splitRadixMiddlePass2(u32 B, float* a, const float* t) noexcept
{
    const u32 Q = B / 8;
    butterflyT2(a, Q, 0, one, one, {t[1], t[1]}, {-t[1], t[1]});
    // The e twiddles come from entry p, the f twiddles from entry Q - p with components swapped
    // and signs changed, so one table span serves both.
    for (u32 p = 1; p < Q; ++p) {
        const u32 q = Q - p;
        const Cf e1{t[4 * p], t[4 * p + 1]};
        const Cf e3{t[4 * p + 2], -t[4 * p + 3]};
        const Cf f1{t[4 * q + 1], t[4 * q]};
        const Cf f3{t[4 * q + 3], -t[4 * q + 2]};
        butterflyT2(a, Q, p, e1, e3, f1, f3);
    }
}

void splitRadixKernel8a(float* a, const float* t) noexcept
{
    const float c4 = t[1];
    // Sixteen floats: a T1 stage with Q = 2, then four length-2 blocks, the second of type T2.
    butterflyT1<false>(a, 2, 0, one, one, false);
    butterflyT1<false>(a, 2, 1, {c4, c4}, {-c4, c4}, true);
    t1Of2(a);
    t2Of2(a + 4);
    t1Of2(a + 8);
    t1Of2(a + 12);
}

void splitRadixKernel8b(float* a, const float* t) noexcept
{
    // The T2 counterpart: its first stage is T2 with pi/4 and pi/8 twiddles, and its second and
    // fourth length-2 blocks are T2.
    const float c4 = t[1], c8 = t[2], s8 = t[3];
    butterflyT2(a, 2, 0, one, one, {c4, c4}, {-c4, c4});
    butterflyT2(a, 2, 1, {c8, s8}, {s8, c8}, {s8, c8}, {-c8, -s8});
    t1Of2(a);
    t2Of2(a + 4);
    t1Of2(a + 8);
    t2Of2(a + 12);
}

void splitRadixKernel16a(float* a, const float* t) noexcept
{
    const float c4 = t[1], c8 = t[2], s8 = t[3];
    // Thirty-two floats: a T1 stage with Q = 4, then four length-4 blocks, the second of type T2.
    butterflyT1<false>(a, 4, 0, one, one, false);
    butterflyT1<false>(a, 4, 1, {c8, s8}, {s8, c8}, true);
    butterflyT1<false>(a, 4, 2, {c4, c4}, {-c4, c4}, true);
    butterflyT1<false>(a, 4, 3, {s8, c8}, {-c8, -s8}, true);
    t1Of4(a);
    t2Of4(a + 8, c4);
    t1Of4(a + 16);
    t1Of4(a + 24);
}

void splitRadixKernel16b(float* a, const float* t) noexcept
{
    // t[4..7] = cos, sin, cos 3x, -sin 3x of pi/16; t[8..9] = cos, sin of pi/8.
    const float c4 = t[1];
    const float c16 = t[4], s16 = t[5], c316 = t[6], ms316 = t[7], c8 = t[8], s8 = t[9];
    butterflyT2(a, 4, 0, one, one, {c4, c4}, {-c4, c4});
    butterflyT2(a, 4, 1, {c16, s16}, {c316, -ms316}, {-ms316, c316}, {-c16, s16});
    butterflyT2(a, 4, 2, {c8, s8}, {s8, c8}, {s8, c8}, {-c8, -s8});
    butterflyT2(a, 4, 3, {c316, -ms316}, {-s16, c16}, {s16, c16}, {ms316, -c316});
    t1Of4(a);
    t2Of4(a + 8, c4);
    t1Of4(a + 16);
    t2Of4(a + 24, c4);
}

void splitRadixLeaf(u32 B, u32 isplt, float* a, i32 nw, const float* table) noexcept
{
    const auto S = [&](u32 x) { return table + nw - i32(x); };
    // A 512-float leaf is four 128-float blocks, each given its middle pass before its four
    // 32-float kernels; a 16b kernel sits second in each block and fourth in type-2 blocks. isplt
    // fixes the last block's type and so its fourth kernel. Kernels of different sub-blocks touch
    // disjoint floats, so only pass-before-kernel order matters.
    if (B == 512) {
        splitRadixMiddlePass(128, a, S(64));
        splitRadixKernel16a(a, S(8));
        splitRadixKernel16b(a + 32, S(32));
        splitRadixKernel16a(a + 64, S(8));
        splitRadixKernel16a(a + 96, S(8));
        splitRadixMiddlePass2(128, a + 128, S(128));
        splitRadixKernel16a(a + 128, S(8));
        splitRadixKernel16b(a + 160, S(32));
        splitRadixKernel16a(a + 192, S(8));
        splitRadixKernel16b(a + 224, S(32));
        splitRadixMiddlePass(128, a + 256, S(64));
        splitRadixKernel16a(a + 256, S(8));
        splitRadixKernel16b(a + 288, S(32));
        splitRadixKernel16a(a + 320, S(8));
        splitRadixKernel16a(a + 352, S(8));
        if (isplt != 0) {
            splitRadixMiddlePass(128, a + 384, S(64));
            splitRadixKernel16a(a + 480, S(8));
        } else {
            splitRadixMiddlePass2(128, a + 384, S(128));
            splitRadixKernel16b(a + 480, S(32));
        }
        splitRadixKernel16a(a + 384, S(8));
        splitRadixKernel16b(a + 416, S(32));
        splitRadixKernel16a(a + 448, S(8));
        return;
    }
    // Any other B is worked as 256 floats: the same layout with 64-float blocks and 8-value
    // kernels.
    const float* t8 = S(8);
    splitRadixMiddlePass(64, a, S(32));
    splitRadixKernel8a(a, t8);
    splitRadixKernel8b(a + 16, t8);
    splitRadixKernel8a(a + 32, t8);
    splitRadixKernel8a(a + 48, t8);
    splitRadixMiddlePass2(64, a + 64, S(64));
    splitRadixKernel8a(a + 64, t8);
    splitRadixKernel8b(a + 80, t8);
    splitRadixKernel8a(a + 96, t8);
    splitRadixKernel8b(a + 112, t8);
    splitRadixMiddlePass(64, a + 128, S(32));
    splitRadixKernel8a(a + 128, t8);
    splitRadixKernel8b(a + 144, t8);
    splitRadixKernel8a(a + 160, t8);
    splitRadixKernel8a(a + 176, t8);
    if (isplt != 0) {
        splitRadixMiddlePass(64, a + 192, S(32));
        splitRadixKernel8a(a + 240, t8);
    } else {
        splitRadixMiddlePass2(64, a + 192, S(64));
        splitRadixKernel8b(a + 240, t8);
    }
    splitRadixKernel8a(a + 192, t8);
    splitRadixKernel8b(a + 208, t8);
    splitRadixKernel8a(a + 224, t8);
}

// The work area is not read: bitReverse derives its index pairs itself.
void splitRadixBitReverse(u32 n, const i32*, float* a) noexcept { bitReverse<false>(n, a); }
void splitRadixBitReverseConj(u32 n, const i32*, float* a) noexcept { bitReverse<true>(n, a); }

void splitRadixRealPostPass(u32 n, float* a, i32 nc, const float* c) noexcept { realPass<false>(n, a, nc, c); }
void splitRadixRealPrePass(u32 n, float* a, i32 nc, const float* c) noexcept { realPass<true>(n, a, nc, c); }

void splitRadixForward(const SplitRadixTables& tables, float* a) noexcept { complexTransform<false>(tables, a); }
void splitRadixInverse(const SplitRadixTables& tables, float* a) noexcept { complexTransform<true>(tables, a); }

void splitRadixRealForward(const SplitRadixTables& tables, float* a) noexcept
{
    if (!usable(tables))
        return;
    const i32 nw = tables.workArea[0];
    // The n reals are transformed as n/2 complex values; the post pass leaves floats 0 and 1
    // alone, and they are then replaced by their sum (DC) and difference (Nyquist).
    splitRadixForward(tables, a);
    splitRadixRealPostPass(tables.length, a, tables.workArea[1], tables.table + nw);
    const float sum = a[0] + a[1];
    const float difference = a[0] - a[1];
    a[0] = sum;
    a[1] = difference;
}

void splitRadixRealInverse(const SplitRadixTables& tables, float* a) noexcept
{
    if (!usable(tables))
        return;
    const i32 nw = tables.workArea[0];
    // Undoes the sum and difference with a factor 1/2, writing a[1] first because a[0] is derived
    // from it. Example: a[0] = 5, a[1] = 1 give a[1] = 2, a[0] = 3, and the forward step turns 3,
    // 2 back into 5, 1.
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    splitRadixRealPrePass(tables.length, a, tables.workArea[1], tables.table + nw);
    splitRadixInverse(tables, a);
}

void splitRadixToRealFftLayout(float* a, u32 n) noexcept
{
    // Moves the value at float 1 to float n, zeroes floats 1 and n + 1 and negates the imaginary
    // parts of values 1 to n/2 - 1, giving the layout of real_fft.h; the buffer needs n + 2
    // floats.
    a[n] = a[1];
    a[1] = 0.0f;
    a[n + 1] = 0.0f;
    for (u32 k = 3; k < n; k += 2)
        a[k] = -a[k];
}

void realFftLayoutToSplitRadix(float* a, u32 n) noexcept
{
    // Reads float n back into float 1 and negates the same imaginary parts; floats n and n + 1 are
    // left as they were.
    a[1] = a[n];
    for (u32 k = 3; k < n; k += 2)
        a[k] = -a[k];
}

} // namespace kestrane
