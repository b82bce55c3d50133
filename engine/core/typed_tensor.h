// Tensors of model documents: a JSON array of numbers, or a typed string (a
// four-character tag "*F32", "*F16" or "*S32" followed by base64 of the
// little-endian elements); and the readers that turn them into float
// vectors, padded column-major matrices and per-tap block matrices.
#pragma once

#include "core/block_matrix.h"
#include "core/hashed_keys.h"
#include "core/json.h"
#include "core/kernel_table.h"
#include "core/model_arena.h"
#include "core/types.h"

#include <string>
#include <vector>

namespace kestrane {

inline constexpr char tensorTagF32[] = "*F32";
inline constexpr char tensorTagF16[] = "*F16";
inline constexpr char tensorTagS32[] = "*S32";

// A column-major float matrix in an arena: entry (r, c) at data[c * stride + r],
// stride = rows rounded up to a multiple of 8; padding rows hold zeros.
struct DenseTensor {
    u32 rows = 0;
    u32 cols = 0;
    u32 stride = 0;
    float* data = nullptr;
};

// What the tensor readers take from the object being loaded (a network): its
// kernel table (binary16 conversions, and the mode that picks the block
// matrices' precision) and its arena.
struct TensorLoadContext {
    const KernelTable* kernels = nullptr;
    ModelArena* arena = nullptr;
};

// A flat float vector, as value ranges are read: numbers rounded to binary32;
// a string's first four characters are skipped unread, whatever tag they
// hold, and the base64 after them is read as binary32 words ("*F16" data
// too). 1 to 3 bytes after the last whole word are ignored. A value that is
// neither string nor array gives an empty vector. Throws std::length_error
// for a string shorter than four characters, std::runtime_error for a
// non-number element or a number beyond binary32, Base64Error for malformed
// base64.
std::vector<float> jsonToFloats(const picojson::value& value);

// Every element of a float tensor by its tag, for the weight readers: numbers
// rounded to binary32, "*F32" bit for bit, "*F16" through halfToFloat. 1 to 3
// bytes after the last whole element are ignored. A value that is neither
// string nor array gives an empty vector. Throws as jsonToFloats, and
// std::runtime_error for a tag other than "*F32" or "*F16".
std::vector<float> floatTensorElements(const picojson::value& value);

// The elements of a "*S32" tensor. Throws for another tag or bad base64.
std::vector<i32> typedTensorInt32(const std::string& text);

// Reads a rows x cols matrix of network parameters stored column by column
// (element c * rows + r is entry (r, c)) into out, with data from the
// context's arena. Throws for a value that is not an array or a "*F32" /
// "*F16" string, for fewer elements than rows * cols, for a value
// requireFiniteParameters refuses, and "Failed to alloc memory."; out is
// written only on success. Elements beyond the shape are ignored.
void loadDenseTensor(const TensorLoadContext& context, const picojson::value& value, u32 cols, u32 rows, DenseTensor& out);

// The one rule for every network parameter the engine loads (block weights,
// biases, embedding tables, dense layers, recurrent stacks): each of the
// count values is finite. Throws "Weight is not finite." at the first that
// is not.
void requireFiniteParameters(const float* values, u64 count);

// The parameter rule for every weight of a block matrix, whatever kernel set
// runs it, and within the binary16 range (|w| < 65520, which rounds to a
// finite half), since the AVX2 set stores weights as halves. A file then
// loads on every processor or on none. Throws "Weight is not finite." or
// "Weight does not fit half precision.".
void requireBlockWeight(float value);

// Reads the weights member of a layer object into taps block matrices of
// rows x cols made with the context's mode: element (r * cols + c) * taps + k
// is entry (r, c) of tap taps - 1 - k. Stores the arena array of tap pointers
// in tapSlot. When bias is given and the layer has a bias member, reads it as
// a rows x 1 dense tensor (loadDenseTensor: its values must be finite).
// Throws as loadDenseTensor, for a missing weights member, for 0 rows or
// columns and for a weight requireBlockWeight refuses (in every kernel mode);
// tapSlot is written only on success.
void loadBlockMatrixTaps(const TensorLoadContext& context, const picojson::object& layer, Lumo::BlockMatrix**& tapSlot,
                         DenseTensor* bias, u32 cols, u32 rows, u32 taps);

// Integer and string members for the network loader. A missing member throws
// "Missing member <key>."; wrong types throw the type-mismatch texts; numbers
// are truncated toward zero and must fit i32.
// jsonGetString: the member must be a string.
std::string jsonGetString(const picojson::object& object, const std::string& keyText);
// jsonGetInt: a number, or the first element of a non-empty array of numbers.
i32 jsonGetInt(const picojson::object& object, const std::string& keyText);
// jsonGetIntAt: a number (whatever the index), or element [index] of an array
// of numbers; an index outside the array throws.
i32 jsonGetIntAt(const picojson::object& object, const std::string& keyText, i32 index);

} // namespace kestrane
