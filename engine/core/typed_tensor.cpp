/*
 * Turns JSON tensor values into numbers: either an array of numbers, or a string whose first four
 * characters are a type tag followed by base64 bytes. TensorElements holds the decoded form, and
 * its elements are read one at a time as floats or integers. The loaders copy those elements into
 * plain vectors, into column-padded DenseTensor storage from the arena, or into one block matrix
 * per tap in the precision the kernel set uses. Weights are checked before they are accepted: all
 * must be finite, and block weights must also fit half precision. The file ends with small getters
 * for members of a JSON object.
 */
#include "core/typed_tensor.h"

#include "core/base64.h"
#include "core/json_access.h"
#include "core/kernel_sets.h"
#include "core/model_format.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace kestrane {
namespace {

// number means the values sit in a JSON array; the other three kinds come only from a string's
// type tag.
enum class ElementKind { number, binary32, binary16, int32 };

// The elements of one tensor value, decoded once.
struct TensorElements {
    ElementKind kind = ElementKind::number;
    // Points into the JSON value, so that value must outlive these elements; it is null for tagged
    // strings.
    const picojson::array* numbers = nullptr;
    std::vector<u8> bytes;
    u64 count = 0;

    // No bounds check is made: i must be below count. binary32 copies four raw bytes in the
    // machine's byte order.
    float asFloat(u64 i) const
    {
        switch (kind) {
        case ElementKind::number:
            return toFloat32(asNumber((*numbers)[i]));
        case ElementKind::binary32: {
            float value;
            std::memcpy(&value, bytes.data() + 4 * i, 4);
            return value;
        }
        case ElementKind::binary16:
            return halfToFloat(half(i));
        case ElementKind::int32:
            break;
        }
        // int32 is the only kind that reaches this throw; decodeFloatTensor rejects integer
        // tensors before any float is read.
        throw std::logic_error("Integer tensor read as float.");
    }

    // Low byte first: bytes {0x00, 0x3C} give 0x3C00.
    u16 half(u64 i) const { return u16(bytes[2 * i] | (bytes[2 * i + 1] << 8)); }

    i32 asInt32(u64 i) const
    {
        // Built byte by byte as little-endian, so the result does not depend on the host's byte
        // order.
        const u32 word = u32(bytes[4 * i]) | (u32(bytes[4 * i + 1]) << 8) | (u32(bytes[4 * i + 2]) << 16) | (u32(bytes[4 * i + 3]) << 24);
        return i32(word);
    }
};

ElementKind tagKind(std::string_view tag)
{
    if (tag == tensorTagF32)
        return ElementKind::binary32;
    if (tag == tensorTagF16)
        return ElementKind::binary16;
    if (tag == tensorTagS32)
        return ElementKind::int32;
    throw std::runtime_error("Tensor has an unknown type tag.");
}

// count rounds down and ignores trailing bytes: 10 decoded bytes give 5 binary16 elements, or 2
// binary32 or int32 elements.
TensorElements decodeTypedString(const std::string& text)
{
    if (text.size() < 4)
        throw std::length_error("Tensor text is shorter than its type tag.");
    TensorElements elements;
    elements.kind = tagKind(std::string_view(text).substr(0, 4));
    elements.bytes = decodeBase64(std::string_view(text).substr(4));
    elements.count = elements.bytes.size() / (elements.kind == ElementKind::binary16 ? 2 : 4);
    return elements;
}

// A float tensor: an array of numbers or a "*F32" / "*F16" string.
TensorElements decodeFloatTensor(const picojson::value& value)
{
    // Arrays are not converted here; each number is converted when asFloat reads it.
    if (value.is<picojson::array>()) {
        TensorElements elements;
        elements.numbers = &value.get<picojson::array>();
        elements.count = elements.numbers->size();
        return elements;
    }
    if (!value.is<std::string>())
        throw std::runtime_error("Tensor must be an array of numbers or a typed string.");
    TensorElements elements = decodeTypedString(value.get<std::string>());
    if (elements.kind == ElementKind::int32)
        throw std::runtime_error("Tensor of integers where floats are needed.");
    return elements;
}

// Extra elements beyond the shape are accepted and never read.
void requireElements(const TensorElements& elements, u64 needed)
{
    if (elements.count < needed)
        throw std::runtime_error("Tensor holds fewer elements than its shape needs.");
}

// Rounds up to a multiple of 8: 13 rows give 16, 16 give 16, 0 gives 0. At 4294967295 rows the
// stride would be 4294967296, so it throws instead of wrapping.
u32 paddedStride(u32 rows)
{
    const u64 stride = (u64(rows) + 7) & ~u64(7);
    if (stride > UINT32_MAX)
        throw std::runtime_error("Failed to alloc memory.");
    return u32(stride);
}

const picojson::value& member(const picojson::object& object, const std::string& keyText) { return requireMember(object, keyText); }

} // namespace

namespace {

std::vector<float> allFloats(const TensorElements& elements)
{
    std::vector<float> result(elements.count);
    for (u64 i = 0; i < elements.count; ++i)
        result[i] = elements.asFloat(i);
    return result;
}

} // namespace

std::vector<float> jsonToFloats(const picojson::value& value)
{
    // For JSON values that are neither arrays nor strings, this returns an empty vector instead of
    // throwing.
    if (value.is<picojson::array>())
        return allFloats(decodeFloatTensor(value));
    if (!value.is<std::string>())
        return {};
    const std::string& text = value.get<std::string>();
    if (text.size() < 4)
        throw std::length_error("Tensor text is shorter than its type tag.");
    TensorElements elements;
    elements.kind = ElementKind::binary32; // the tag is not looked at
    elements.bytes = decodeBase64(std::string_view(text).substr(4));
    elements.count = elements.bytes.size() / 4;
    return allFloats(elements);
}

// Unlike jsonToFloats, this reads the tag, so an unknown tag or an integer tag throws.
std::vector<float> floatTensorElements(const picojson::value& value)
{
    if (!value.is<picojson::array>() && !value.is<std::string>())
        return {};
    return allFloats(decodeFloatTensor(value));
}

std::vector<i32> typedTensorInt32(const std::string& text)
{
    const TensorElements elements = decodeTypedString(text);
    if (elements.kind != ElementKind::int32)
        throw std::runtime_error("Tensor of floats where integers are needed.");
    std::vector<i32> result(elements.count);
    for (u64 i = 0; i < elements.count; ++i)
        result[i] = elements.asInt32(i);
    return result;
}

// Source elements are column by column, at index c * rows + r. Each column begins at c * stride in
// the result. With 13 rows and 2 columns, stride is 16 and total is 32, and element 13 (c = 1, r =
// 0) lands in data[16].
void loadDenseTensor(const TensorLoadContext& context, const picojson::value& value, u32 cols, u32 rows, DenseTensor& out)
{
    const TensorElements elements = decodeFloatTensor(value);
    requireElements(elements, u64(rows) * cols);
    const u32 stride = paddedStride(rows);
    const u64 total = u64(stride) * cols;
    float* data = context.arena->allocateArray<float>(total);
    // The padding rows are zeroed before the check, so requireFiniteParameters can scan all total
    // floats.
    std::memset(data, 0, total * sizeof(float));
    for (u32 c = 0; c < cols; ++c)
        for (u32 r = 0; r < rows; ++r)
            data[u64(c) * stride + r] = elements.asFloat(u64(c) * rows + r);
    requireFiniteParameters(data, total);
    // out is assigned only after every check passes; a throw leaves it unchanged.
    out = DenseTensor{rows, cols, stride, data};
}

namespace {

// The test of requireBlockWeight without its messages (false for NaN too).
inline bool fitsBlockWeight(float value) noexcept { return std::fabs(value) < 65520.0f; }

[[noreturn]] void refuseNonFiniteParameter() { throw std::runtime_error("Weight is not finite."); }

} // namespace

void requireFiniteParameters(const float* values, u64 count)
{
    for (u64 i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            refuseNonFiniteParameter();
}

void requireBlockWeight(float value)
{
    // The finiteness test runs first, so NaN and infinity report "not finite" rather than the
    // half-precision message.
    requireFiniteParameters(&value, 1);
    if (!fitsBlockWeight(value))
        throw std::runtime_error("Weight does not fit half precision.");
}

namespace {

// Fills the taps from the tensor's elements, stored by row, column, then tap
// (the last tap first). Each element is read once; the taps are written in
// groups of 32 rows, so that every group writes whole cache lines of a
// column. value(i, bad) gives element i as stored and sets bad when the
// element may not be stored.
template <typename Element, typename Value>
bool fillTaps(Lumo::BlockMatrix** tapArray, u32 taps, u32 rows, u32 cols, Value value)
{
    constexpr u32 group = 32; // divides the block height, so a group lies in one block
    if (taps == 0)
        return true;
    bool bad = false;
    // Element (r, c, k) is at r * cols * taps + c * taps + k. With 3 columns and 2 taps, rowStep
    // is 6, and (1, 2, 1) is element 11.
    const u64 rowStep = u64(cols) * taps;
    for (u32 r0 = 0; r0 < rows; r0 += group) {
        const u32 n = rows - r0 < group ? rows - r0 : group;
        // Tap 0's distance serves every tap; loadBlockMatrixTaps sets up each tap's matrix with
        // the same rows and columns.
        const std::size_t distance = tapArray[0]->columnDistance(r0);
        for (u32 k = 0; k < taps; ++k) {
            Element* start = static_cast<Lumo::BlockMatrixOf<Element>*>(tapArray[taps - 1 - k])->rowStart(r0);
            for (u32 c = 0; c < cols; ++c) {
                Element* column = start + c * distance;
                u64 i = u64(r0) * rowStep + u64(c) * taps + k;
                for (u32 j = 0; j < n; ++j, i += rowStep)
                    column[j] = value(i, bad);
            }
        }
    }
    // A bad value is still written, and filling goes on. The caller learns only that some element
    // failed.
    return !bad;
}

// Every kernel set must see the same finite weights: the AVX2 set converts
// half patterns of exponent 31 in hardware (to infinity or NaN), the others
// do not.
bool finite(u16 half) { return (half & 0x7C00) != 0x7C00; }

// Throws the error of the first element, in the tensor's order, that may not
// be stored.
void refuseFirstBadWeight(const TensorElements& elements, u64 count)
{
    // A second pass is needed because fillTaps visits elements in group order, not tensor order.
    // Half sources can only fail the finiteness test.
    for (u64 i = 0; i < count; ++i) {
        if (elements.kind == ElementKind::binary16) {
            if (!finite(elements.half(i)))
                refuseNonFiniteParameter();
            continue;
        }
        requireBlockWeight(elements.asFloat(i));
    }
}

} // namespace

void loadBlockMatrixTaps(const TensorLoadContext& context, const picojson::object& layer, Lumo::BlockMatrix**& tapSlot,
                         DenseTensor* bias, u32 cols, u32 rows, u32 taps)
{
    const KernelTable* kernels = context.kernels;
    const TensorElements elements = decodeFloatTensor(requireMember(layer, format::keyLayerWeights));
    requireElements(elements, u64(rows) * cols * taps);

    // The kernel mode chooses the storage precision. The four branches below cover each pairing of
    // source and storage precision.
    const bool halfStorage = usesHalfWeights(kernels->mode);
    Lumo::BlockMatrix** tapArray = context.arena->allocateArray<Lumo::BlockMatrix*>(taps);
    for (u32 t = 0; t < taps; ++t) {
        tapArray[t] = Lumo::makeBlockMatrix(kernels->mode, context.arena);
        if (halfStorage)
            static_cast<Lumo::BlockMatrix16*>(tapArray[t])->initForRowFill(rows, cols, context.arena);
        else
            static_cast<Lumo::BlockMatrix32*>(tapArray[t])->initForRowFill(rows, cols, context.arena);
    }
    const bool halfSource = elements.kind == ElementKind::binary16;
    bool stored;
    if (halfStorage && halfSource) {
        // Half to half copies the bit patterns unchanged.
        stored = fillTaps<u16>(tapArray, taps, rows, cols, [&](u64 i, bool& bad) {
            const u16 half = elements.half(i);
            bad |= !finite(half);
            return half;
        });
    } else if (halfSource) {
        stored = fillTaps<float>(tapArray, taps, rows, cols, [&](u64 i, bool& bad) {
            const u16 half = elements.half(i);
            bad |= !finite(half);
            // The kernel set's own conversion is used, so the widened floats match what that set
            // computes.
            return kernels->halfToFloat(half);
        });
    } else if (halfStorage) {
        // The range test reads the float before it is narrowed, so values that would overflow half
        // precision are caught.
        stored = fillTaps<u16>(tapArray, taps, rows, cols, [&](u64 i, bool& bad) {
            const float value = elements.asFloat(i);
            bad |= !fitsBlockWeight(value);
            return kernels->floatToHalf(value);
        });
    } else {
        stored = fillTaps<float>(tapArray, taps, rows, cols, [&](u64 i, bool& bad) {
            const float value = elements.asFloat(i);
            bad |= !fitsBlockWeight(value);
            return value;
        });
    }
    // This throws whenever stored is false, so tapSlot stays unchanged and the arena keeps the
    // partly filled matrices.
    if (!stored)
        refuseFirstBadWeight(elements, u64(rows) * cols * taps);
    if (bias != nullptr) {
        // A missing bias member is not an error; bias keeps whatever it held.
        if (const picojson::value* biasValue = findMember(layer, format::keyLayerBias)) {
            // The weights' rule without its half-precision bound: biases stay
            // in single precision on every kernel set.
            loadDenseTensor(context, *biasValue, 1, rows, *bias);
        }
    }
    // Assigned last, so tapSlot only ever receives fully checked taps.
    tapSlot = tapArray;
}

std::string jsonGetString(const picojson::object& object, const std::string& keyText) { return asString(member(object, keyText)); }

// For an array member this gives the first element, and an empty array throws.
i32 jsonGetInt(const picojson::object& object, const std::string& keyText) { return jsonGetIntAt(object, keyText, 0); }

i32 jsonGetIntAt(const picojson::object& object, const std::string& keyText, i32 index)
{
    const picojson::value& value = member(object, keyText);
    if (value.is<picojson::array>()) {
        const picojson::array& array = value.get<picojson::array>();
        if (index < 0 || u64(index) >= array.size())
            throw std::runtime_error("Member " + keyText + " has no element " + std::to_string(index) + ".");
        return toInt32(asNumber(array[std::size_t(index)]));
    }
    // A scalar member is returned whatever the index, even a negative one.
    return toInt32(asNumber(value));
}

} // namespace kestrane
