// Read bandwidth for a working set, with the widest loads of the AVX2 set:
// the memory side of the floor of a weight-streaming product. Called only
// where the processor runs AVX2.

#include "read_bandwidth.h"

#include <immintrin.h>

namespace kestrane::bench {

// OR of every 32-byte row of bytes[0, size); size a multiple of 256.
unsigned readAllAvx2(const unsigned char* bytes, std::size_t size)
{
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a, e = a, f = a, g = a, h = a;
    for (std::size_t i = 0; i < size; i += 256) {
        const __m256i* p = reinterpret_cast<const __m256i*>(bytes + i);
        a = _mm256_or_si256(a, _mm256_load_si256(p + 0));
        b = _mm256_or_si256(b, _mm256_load_si256(p + 1));
        c = _mm256_or_si256(c, _mm256_load_si256(p + 2));
        d = _mm256_or_si256(d, _mm256_load_si256(p + 3));
        e = _mm256_or_si256(e, _mm256_load_si256(p + 4));
        f = _mm256_or_si256(f, _mm256_load_si256(p + 5));
        g = _mm256_or_si256(g, _mm256_load_si256(p + 6));
        h = _mm256_or_si256(h, _mm256_load_si256(p + 7));
    }
    const __m256i all = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)),
                                        _mm256_or_si256(_mm256_or_si256(e, f), _mm256_or_si256(g, h)));
    return unsigned(_mm256_extract_epi32(all, 0) | _mm256_extract_epi32(all, 5));
}

} // namespace kestrane::bench
