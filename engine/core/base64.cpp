/*
 * Decodes base64 in two passes. A fast loop writes three bytes per quad while all four symbols are
 * in the alphabet. A checking loop then takes the first quad that holds padding or a bad
 * character, plus the last quad, and throws Base64Error on faults. Encoding packs three bytes into
 * 24 bits and emits four symbols, padding a final one or two bytes with "=".
 */
#include "core/base64.h"

#include <array>

namespace kestrane {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr u8 padding = 64;
constexpr u8 invalid = 255;

// Maps each byte to its 6-bit value, maps '=' to 64 and maps every other byte to 255. This lets
// one >= 64 test catch both padding and invalid characters.
constexpr std::array<u8, 256> makeDecodeTable()
{
    std::array<u8, 256> table{};
    for (auto& entry : table)
        entry = invalid;
    for (int i = 0; i < 64; ++i)
        table[u8(alphabet[i])] = u8(i);
    table[u8('=')] = padding;
    return table;
}

constexpr std::array<u8, 256> decodeTable = makeDecodeTable();

[[noreturn]] void badCharacter(char c)
{
    std::string message = "parse error: character [" + std::to_string(int(u8(c))) + " '";
    message += c;
    message += "'] out of bounds";
    throw Base64Error(message);
}

[[noreturn]] void badPadding()
{
    throw Base64Error("parse error: codec expects padded input string but padding was invalid");
}

} // namespace

std::vector<u8> decodeBase64(std::string_view text)
{
    // Every quad but the last holds four symbols and no padding: those are
    // decoded straight into place while they are all valid; the first quad
    // that is not, and the last, take the careful road below with its errors.
    const std::size_t fullQuads = text.size() < 4 ? 0 : (text.size() - 1) / 4;
    // fullQuads leaves the last quad out. Eight characters give 1 and three give 0, so the final
    // quad always goes through the checked loop.
    std::vector<u8> out;
    out.reserve(fullQuads * 3 + 3); // the last quad too, so its bytes never move the rest
    out.resize(fullQuads * 3);
    const u8* in = reinterpret_cast<const u8*>(text.data());
    std::size_t q = 0;
    for (; q < fullQuads; ++q) {
        const u8* p = in + 4 * q;
        const u32 a = decodeTable[p[0]], b = decodeTable[p[1]], c = decodeTable[p[2]], d = decodeTable[p[3]];
        // Valid values are below 64, so the OR reaches 64 only if some symbol is padding or
        // invalid.
        if ((a | b | c | d) >= padding)
            break;
        u8* o = out.data() + 3 * q;
        o[0] = u8(a << 2 | b >> 4);
        o[1] = u8(b << 4 | c >> 2);
        o[2] = u8(c << 6 | d);
    }
    // Drops the space reserved for quads not decoded. The quad that stopped the loop is decoded
    // again below, with its errors.
    out.resize(3 * q);
    std::size_t i = 4 * q;
    while (i < text.size()) {
        u8 symbols[4];
        std::size_t count = 0; // symbols of this block before any padding
        std::size_t pads = 0;
        std::size_t j = 0;
        for (; j < 4 && i + j < text.size(); ++j) {
            const char c = text[i + j];
            const u8 v = decodeTable[u8(c)];
            if (v == invalid)
                badCharacter(c);
            if (v == padding) {
                ++pads;
            } else {
                if (pads != 0)
                    badPadding(); // a symbol after "="
                symbols[count++] = v;
            }
        }
        // A single symbol carries only 6 bits, too few for a byte.
        if (count == 1)
            throw Base64Error("invalid number of symbols in last base64 block: found 1, expected 2 or 3");
        // This rejects a trailing block under four characters (unpadded input), padding anywhere
        // but the final quad, and more than two "=". For example, "QQ=" fails on j < 4 and "===="
        // fails on pads > 2.
        if (j < 4 || (pads != 0 && i + 4 != text.size()) || pads > 2)
            badPadding();
        // Here count is 2, 3 or 4: a count of 1 has thrown, and a count of 0 means four pads,
        // which failed above.
        out.push_back(u8(symbols[0] << 2 | symbols[1] >> 4));
        if (count > 2)
            out.push_back(u8(symbols[1] << 4 | symbols[2] >> 2));
        if (count > 3)
            out.push_back(u8(symbols[2] << 6 | symbols[3]));
        i += 4;
    }
    return out;
}

std::string encodeBase64(const u8* bytes, std::size_t size)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const u32 v = u32(bytes[i]) << 16 | u32(bytes[i + 1]) << 8 | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest != 0) {
        // rest is 1 or 2, and a missing second byte counts as zero bits.
        const u32 v = u32(bytes[i]) << 16 | (rest == 2 ? u32(bytes[i + 1]) << 8 : 0u);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        // One leftover byte gives two symbols and "==", while two give three symbols and "=".
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace kestrane
