#include "core/base64.h"

#include <array>

namespace kestrane {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr u8 padding = 64;
constexpr u8 invalid = 255;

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
    std::vector<u8> out;
    out.reserve(text.size() / 4 * 3);
    std::size_t i = 0;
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
        if (count == 1)
            throw Base64Error("invalid number of symbols in last base64 block: found 1, expected 2 or 3");
        if (j < 4 || (pads != 0 && i + 4 != text.size()) || pads > 2)
            badPadding();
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
        const u32 v = u32(bytes[i]) << 16 | (rest == 2 ? u32(bytes[i + 1]) << 8 : 0u);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace kestrane
