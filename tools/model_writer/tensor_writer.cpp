/*
 * Turns float vectors, binary16 patterns, integer vectors and matrices into tensor values for a
 * model document, either as a JSON array of doubles or as a tag string followed by base64 of
 * little-endian words. encodeTensor picks the form from a TensorEncoding. encodeBinary32Tensor
 * keeps binary32 storage but first rounds each value through binary16 when f16 is asked for.
 * Matrices are flattened column by column, and tap lists are interleaved by
 * blockMatrixTapElements, before they are encoded; weightObject puts the taps and an optional bias
 * into one object.
 */
#include "model_writer/tensor_writer.h"

#include "core/base64.h"
#include "core/kernel_sets.h"
#include "core/model_format.h"
#include "core/typed_tensor.h"
#include "model_writer/document_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrane::writer {
namespace {

// Each word is written least significant byte first, sizeof(Word) bytes per word, so the u16
// 0x3C00 becomes the bytes 00 3C before base64.
template <typename Word>
picojson::value typedString(const char* tag, const std::vector<Word>& words)
{
    std::vector<u8> bytes;
    bytes.reserve(words.size() * sizeof(Word));
    for (Word word : words)
        for (std::size_t b = 0; b < sizeof(Word); ++b)
            bytes.push_back(u8(u64(word) >> (8 * b)));
    return picojson::value(std::string(tag) + encodeBase64(bytes.data(), bytes.size()));
}

} // namespace

u16 halfFromFloat(float value)
{
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The sign moves from bit 31 to bit 15 and is kept for zero too, so -0.0f gives 0x8000.
    const u16 sign = u16((bits >> 16) & 0x8000u);
    const float magnitude = std::fabs(value);
    if (!std::isfinite(value))
        throw std::invalid_argument("Value is not finite and has no binary16 form.");
    // 65520 lies halfway between 65504 and 65536; a tie there would round to even and become
    // infinity, so the check starts at the halfway point.
    if (magnitude >= 65520.0f)
        throw std::invalid_argument("Value " + std::to_string(value) + " is beyond the binary16 range.");
    // nearbyint follows the current rounding mode, ties to even by default: 3 * 2^-25 scales to
    // 1.5 and becomes 2. A result of 1024 becomes 0x0400, which is the smallest normal pattern.
    if (magnitude < 0x1p-14f) // subnormal or zero: multiples of 2^-24
        return u16(sign | u16(std::nearbyint(magnitude * 0x1p24f)));
    const u32 absBits = bits & 0x7FFFFFFFu;
    // Re-biases from 127 to 15: 1.0f has exponent field 127, which gives 15.
    const u32 exponent = (absBits >> 23) - 112u;
    const u32 fraction = absBits & 0x7FFFFFu;
    u32 half = (exponent << 10) | (fraction >> 13);
    const u32 rest = fraction & 0x1FFFu;
    // rest holds the 13 dropped bits, and 0x1000 is exactly half a step. A tie rounds up only when
    // the kept pattern is odd, so exactly one of the two neighbours is chosen.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half; // a carry moves into the exponent, as it should
    return u16(sign | half);
}

picojson::value tensorNumbers(const std::vector<float>& values)
{
    picojson::array array;
    array.reserve(values.size());
    for (float v : values)
        array.emplace_back(double(v));
    return picojson::value(std::move(array));
}

// memcpy copies the bit pattern unchanged, so -0.0f and NaN payloads keep their bits.
picojson::value tensorF32(const std::vector<float>& values)
{
    std::vector<u32> words;
    words.reserve(values.size());
    for (float v : values) {
        u32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        words.push_back(bits);
    }
    return typedString(tensorTagF32, words);
}

picojson::value tensorF16(const std::vector<float>& values)
{
    std::vector<u16> patterns;
    patterns.reserve(values.size());
    for (float v : values)
        patterns.push_back(halfFromFloat(v));
    return typedString(tensorTagF16, patterns);
}

picojson::value tensorF16Patterns(const std::vector<u16>& patterns)
{
    for (u16 p : patterns)
        if ((p & 0x7C00u) == 0x7C00u)
            throw std::invalid_argument("binary16 infinity or NaN cannot be stored.");
    return typedString(tensorTagF16, patterns);
}

// Converting i32 to u32 wraps modulo 2^32, so -1 is stored as FF FF FF FF, its two's-complement
// bytes.
picojson::value tensorS32(const std::vector<i32>& values)
{
    std::vector<u32> words(values.begin(), values.end());
    return typedString(tensorTagS32, words);
}

picojson::value encodeTensor(const std::vector<float>& values, TensorEncoding encoding)
{
    switch (encoding) {
    case TensorEncoding::f32: return tensorF32(values);
    case TensorEncoding::f16: return tensorF16(values);
    // A TensorEncoding value outside the listed cases also falls through to plain numbers.
    case TensorEncoding::numbers: break;
    }
    return tensorNumbers(values);
}

picojson::value encodeBinary32Tensor(const std::vector<float>& values, TensorEncoding encoding)
{
    if (encoding != TensorEncoding::f16)
        return encodeTensor(values, encoding);
    std::vector<float> rounded;
    rounded.reserve(values.size());
    for (float v : values)
        rounded.push_back(halfToFloat(halfFromFloat(v)));
    return tensorF32(rounded);
}

// For a 2 x 3 matrix the order is (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). The size of values is
// not checked here.
std::vector<float> denseTensorElements(const Matrix& matrix)
{
    std::vector<float> elements;
    elements.reserve(matrix.values.size());
    for (u32 c = 0; c < matrix.cols; ++c)
        for (u32 r = 0; r < matrix.rows; ++r)
            elements.push_back(matrix.at(r, c));
    return elements;
}

picojson::value denseTensor(const Matrix& matrix, TensorEncoding encoding) { return encodeTensor(denseTensorElements(matrix), encoding); }

std::vector<float> blockMatrixTapElements(const std::vector<Matrix>& taps)
{
    // An empty tap list gives no elements and does not throw.
    if (taps.empty())
        return {};
    const u32 rows = taps[0].rows, cols = taps[0].cols;
    for (const Matrix& tap : taps)
        if (tap.rows != rows || tap.cols != cols || tap.values.size() != std::size_t(rows) * cols)
            throw std::invalid_argument("Taps of one layer must share one shape.");
    const std::size_t T = taps.size();
    std::vector<float> elements;
    elements.reserve(T * rows * cols);
    for (u32 r = 0; r < rows; ++r)
        for (u32 c = 0; c < cols; ++c)
            for (std::size_t k = 0; k < T; ++k)
                elements.push_back(taps[T - 1 - k].at(r, c));
    return elements;
}

picojson::object weightObject(const std::vector<Matrix>& taps, TensorEncoding encoding, const std::vector<float>& bias)
{
    picojson::object object;
    setMember(object, format::keyLayerWeights, encodeTensor(blockMatrixTapElements(taps), encoding));
    // The bias uses the same encoding as the weights; an empty bias leaves its key out.
    if (!bias.empty())
        setMember(object, format::keyLayerBias, encodeTensor(bias, encoding));
    return object;
}

} // namespace kestrane::writer
