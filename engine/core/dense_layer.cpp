/*
 * Computes tanh(W x + b) for a column-major dense tensor. When the row count is a nonzero multiple
 * of 64 it uses the table's unaligned 64-row kernel; otherwise it adds each input's column into y.
 */
#include "core/dense_layer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kestrane {

void denseTanhLayer(const KernelTable& kernels, const DenseTensor& W, const DenseTensor& bias, const float* x, float* y) noexcept
{
    const u32 rows = W.rows, inputs = W.cols;
    if (rows > 0 && rows % 64 == 0) {
        // One kernel call per 64 rows of the stride, with columns W.stride apart. A stride of 128
        // takes two calls, for rows 0 to 63 and 64 to 127.
        for (u32 block = 0; block < W.stride / 64; ++block)
            kernels.multiplyF32Unaligned(W.data + 64 * block, x, y + 64 * block, i32(inputs), i32(W.stride));
    } else {
        // y is cleared first because each input's contribution is added onto it. With 0 rows,
        // nothing is touched.
        std::fill(y, y + rows, 0.0f);
        for (u32 k = 0; k < inputs; ++k) {
            const float* column = W.data + std::size_t(k) * W.stride;
            for (u32 r = 0; r < rows; ++r)
                y[r] += x[k] * column[r];
        }
    }
    for (u32 r = 0; r < rows; ++r)
        y[r] = std::tanh(y[r] + bias.data[r]);
}

} // namespace kestrane
