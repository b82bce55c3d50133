// Dense layers over the column-major float tensors of the models.
#pragma once

#include "core/kernel_table.h"
#include "core/typed_tensor.h"
#include "core/types.h"

namespace kestrane {

// tanh(W x + b) for a dense layer of W.rows outputs over W.cols inputs: the
// 64-row kernel of the table when the rows are a multiple of 64, else a plain
// sum input by input. y holds W.rows floats and does not overlap x.
KESTRANE_REALTIME void denseTanhLayer(const KernelTable& kernels, const DenseTensor& W, const DenseTensor& bias, const float* x,
                                      float* y) noexcept;

} // namespace kestrane
