/*
 * Computes MD5 digests of byte strings and turns them into the 32-digit lowercase key text that
 * model documents use as member names. md5Digest feeds each whole 64-byte block to md5Block, then
 * pads the remaining bytes and appends the message length in bits. keyText spells the four digest
 * words out nibble by nibble. computedKey appends the format's salt to a parameter name before
 * hashing it, and makeLayerParamName builds the per-layer names that get hashed.
 */
#include "core/hashed_keys.h"

#include "core/model_format.h"

#include <cstring>
#include <ostream>
#include <string>

namespace kestrane {
namespace {

// Left-rotation amount for each of the 64 steps of md5Block, indexed by step; within each 16-step
// round, four amounts repeat.
constexpr u32 md5Shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32), as RFC 1321 tabulates it.
constexpr u32 md5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline u32 rotateLeft(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

void md5Block(u32 state[4], const u8* block)
{
    // Message words are assembled little-endian from bytes, as MD5 requires, so the result does
    // not depend on the host's byte order.
    u32 m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = u32(block[4 * i]) | u32(block[4 * i + 1]) << 8 | u32(block[4 * i + 2]) << 16 | u32(block[4 * i + 3]) << 24;
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    // Each 16-step round has its own mixing function f and its own order g of message words; after
    // every step the four words shift along, and b receives the new value.
    for (u32 i = 0; i < 64; ++i) {
        u32 f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const u32 next = b + rotateLeft(a + f + md5Sine[i] + m[g], md5Shift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding the block's result to the incoming state chains the blocks, so every block affects
    // the final digest.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Reverses the bytes of a word; e.g. 0x01234567 becomes 0x67452301. The state words therefore read
// as the big-endian groups of the usual hex digest.
inline u32 byteSwap(u32 x) { return (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24); }

} // namespace

KeyDigest md5Digest(const void* bytes, std::size_t size)
{
    u32 state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    const u8* p = static_cast<const u8*>(bytes);
    std::size_t left = size;
    while (left >= 64) {
        md5Block(state, p);
        p += 64;
        left -= 64;
    }
    // Padding holds the 0 to 63 leftover bytes, a 0x80 marker, zeros, and then the bit length as 8
    // little-endian bytes. With 56 or more leftover bytes, the marker and length no longer fit in
    // one block, so two blocks are hashed. E.g. left = 60 puts the marker at byte 60 and the
    // length at bytes 120 to 127.
    u8 tail[128] = {};
    std::memcpy(tail, p, left);
    tail[left] = 0x80;
    const std::size_t tailSize = left < 56 ? 64 : 128;
    const u64 bits = u64(size) * 8u;
    for (int i = 0; i < 8; ++i)
        tail[tailSize - 8 + i] = u8(bits >> (8 * i));
    md5Block(state, tail);
    if (tailSize == 128)
        md5Block(state, tail + 64);
    return KeyDigest{byteSwap(state[0]), byteSwap(state[1]), byteSwap(state[2]), byteSwap(state[3])};
}

// Hashes only up to the first zero byte, so a name that contains one is cut short there.
KeyDigest md5Digest(const char* bytes) { return md5Digest(bytes, std::strlen(bytes)); }

std::ostream& writeKeyDigest(std::ostream& out, const KeyDigest& key)
{
    const std::string text = keyText(key);
    return out.write(text.data(), std::streamsize(text.size()));
}

std::string keyText(const KeyDigest& key)
{
    // Spelled out digit by digit: a stream would follow the process's locale
    // (a host's digit grouping would put separators into every key).
    static constexpr char digits[] = "0123456789abcdef";
    // Each word gives 8 digits, most significant nibble first, with leading zeros kept; e.g. a
    // word 0x0000abcd writes "0000abcd".
    std::string text(32, '0');
    std::size_t at = 0;
    for (u32 word : {key.w0, key.w1, key.w2, key.w3})
        for (int shift = 28; shift >= 0; shift -= 4)
            text[at++] = digits[(word >> shift) & 0xFu];
    return text;
}

std::string makeLayerParamName(const std::string& prefix, const std::string& suffix, u32 layer, int reverse)
{
    // E.g. prefix "w", suffix "_ih", layer 2 and a non-zero reverse give "w_ih2_reverse".
    std::string name = prefix + suffix + std::to_string(layer);
    if (reverse != 0)
        name += "_reverse";
    return name;
}

KeyDigest computedKey(const std::string& paramName)
{
    // The salt follows the name, so changing either the name or the salt changes every key the
    // format looks up.
    const std::string salted = paramName + format::keySalt;
    return md5Digest(salted.c_str());
}

std::string computedKeyText(const std::string& paramName) { return keyText(computedKey(paramName)); }

std::string buildFixedKeyString() { return keyText(format::keyOutputSize); }

} // namespace kestrane
