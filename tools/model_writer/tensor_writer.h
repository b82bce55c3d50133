// Writing tensors into model documents: typed strings ("*F32", "*F16",
// "*S32" with base64 data) or plain arrays of numbers, dense matrices in
// column-major order and per-tap layer weights in the order the tap loader
// reads them.
#pragma once

#include "core/json.h"
#include "core/types.h"

#include <vector>

namespace kestrane::writer {

enum class TensorEncoding { numbers, f32, f16 };

// binary16 of value, rounded to nearest, ties to even (as the processor's
// conversion). Throws std::invalid_argument for a value that is not finite
// or that rounds beyond the largest binary16 value (65504).
u16 halfFromFloat(float value);

picojson::value tensorNumbers(const std::vector<float>& values);
picojson::value tensorF32(const std::vector<float>& values);
// Each value through halfFromFloat.
picojson::value tensorF16(const std::vector<float>& values);
// binary16 patterns as they stand; throws std::invalid_argument for a pattern
// with exponent 31 (infinity or NaN), which the engine's kernel sets decode
// differently.
picojson::value tensorF16Patterns(const std::vector<u16>& patterns);
picojson::value tensorS32(const std::vector<i32>& values);
picojson::value encodeTensor(const std::vector<float>& values, TensorEncoding encoding);
// A tensor for the readers that take any typed string as binary32 data (value
// ranges): numbers for `numbers`, else "*F32"; with f16 the values are first
// rounded through halfFromFloat, so the file holds the values an f16 tensor
// would carry.
picojson::value encodeBinary32Tensor(const std::vector<float>& values, TensorEncoding encoding);

// A rows x cols matrix, entry (r, c) at values[r * cols + c].
struct Matrix {
    u32 rows = 0;
    u32 cols = 0;
    std::vector<float> values;

    float at(u32 r, u32 c) const { return values[std::size_t(r) * cols + c]; }
};

// Entries in the file order of a dense tensor: column by column.
std::vector<float> denseTensorElements(const Matrix& matrix);
picojson::value denseTensor(const Matrix& matrix, TensorEncoding encoding);

// Entries of the taps (all of one shape) in the file order of layer weights:
// element (r * cols + c) * T + k is entry (r, c) of tap T - 1 - k. Throws
// std::invalid_argument for taps of different shapes.
std::vector<float> blockMatrixTapElements(const std::vector<Matrix>& taps);

// A weight object: the taps under the weights key and, when bias is not
// empty, the bias (one value per row) under the bias key.
picojson::object weightObject(const std::vector<Matrix>& taps, TensorEncoding encoding, const std::vector<float>& bias = {});

} // namespace kestrane::writer
