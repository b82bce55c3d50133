// Any bytes through the tensor readers: four bytes choose a shape and a
// kernel mode, the rest is a JSON text read as a tensor value or as a layer
// object. Each read ends in tensors and matrices that products can use, or in
// an exception; never a crash or a read outside a buffer.

#include "core/block_matrix.h"
#include "core/model_container.h"
#include "core/model_format.h"
#include "core/typed_tensor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

namespace {

using namespace kestrane;

template <typename F>
void attempt(F&& read)
{
    try {
        read();
    } catch (const std::exception&) {
    }
}

void multiplyAll(Lumo::BlockMatrix** taps, u32 count, const KernelTable& kernels)
{
    for (u32 t = 0; t < count; ++t) {
        const Lumo::BlockMatrix* m = taps[t];
        std::vector<float> x(m->colCount(), 1.0f);
        float* y = static_cast<float*>(std::aligned_alloc(32, (std::size_t(m->paddedRows()) * 4 + 31) / 32 * 32));
        m->multiply(&kernels, x.data(), m->rowCount(), m->colCount(), y);
        m->multiplyAccumulate(&kernels, x.data(), m->rowCount(), m->colCount(), y);
        std::free(y);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const u32 rows = data[0], cols = data[1] % 64, taps = data[2] % 4;
    KernelMode mode = KernelMode(data[3] % 4);
    if (!processorRuns(mode))
        mode = KernelMode::portable;
    KernelTable kernels;
    fillKernelTableForMode(kernels, mode);
    ModelArena arena(1 << 20);
    const TensorLoadContext context{&kernels, &arena};

    picojson::value value;
    const char* text = reinterpret_cast<const char*>(data + 4);
    try {
        if (!parseJsonText(value, text, text + (size - 4)).empty())
            return 0;
    } catch (const std::exception&) {
        return 0;
    }

    picojson::object layer;
    if (value.is<picojson::object>()) {
        layer = value.get<picojson::object>();
    } else {
        layer[keyText(format::keyLayerWeights)] = value;
        layer[keyText(format::keyLayerBias)] = value;
    }
    attempt([&] { jsonToFloats(value); });
    attempt([&] { floatTensorElements(value); });
    if (value.is<std::string>())
        attempt([&] { typedTensorInt32(value.get<std::string>()); });
    attempt([&] {
        DenseTensor tensor;
        loadDenseTensor(context, value, cols, rows, tensor);
        volatile float sink = 0.0f;
        for (u32 c = 0; c < tensor.cols; ++c)
            for (u32 r = 0; r < tensor.stride; ++r)
                sink = sink + tensor.data[std::size_t(c) * tensor.stride + r];
    });
    attempt([&] {
        Lumo::BlockMatrix** tapArray = nullptr;
        DenseTensor bias;
        loadBlockMatrixTaps(context, layer, tapArray, &bias, cols, rows, taps);
        multiplyAll(tapArray, taps, kernels);
    });
    for (const auto& member : layer) {
        attempt([&] { jsonGetString(layer, member.first); });
        attempt([&] { jsonGetIntAt(layer, member.first, i32(rows) - 8); });
    }
    return 0;
}
