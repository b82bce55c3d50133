/*
 * Computes timing values for each row of a sequence of label feature rows. Each row goes through
 * two dense tanh projections, first into h1 and then into h2. Three gated convolution blocks then
 * alternate between the two buffers (h2 to h1, h1 to h2, h2 to h1), each reading a row's
 * neighbours plus one fixed condition column. A final linear head turns the h1 rows inside
 * paddingLabels into timingOutputWidth values each. One scratch buffer of 2 * C floats is reused
 * by every row of every block.
 */
#include "synth/timing_network.h"

#include "core/aligned_memory.h"
#include "core/dense_layer.h"
#include "synth/score_labels.h"

#include <cmath>
#include <memory>
#include <new>

namespace kestrane {
namespace {

// y (outputs) += tap . x, in ascending input order per output; the 64-row
// kernel for whole blocks when useBlocks.
void accumulateTap(const KernelTable& kernels, const DenseTensor& tap, const f32* x, f32* y, bool useBlocks)
{
    // The tap is stored by input: column i starts at i * stride and holds the weights from input i
    // to every output.
    const i32 inputs = i32(tap.cols), outputs = i32(tap.rows), stride = i32(tap.stride);
    if (useBlocks) {
        // Each call adds 64 outputs starting at block, offsetting both the weight rows within each
        // column and y.
        for (i32 block = 0; block < outputs; block += 64)
            kernels.accumulateF32Rows64(tap.data + block, x, y + block, inputs, stride);
        return;
    }
    // Inputs form the outer loop, so each column is read contiguously and every output sums its
    // terms in ascending input order.
    for (i32 i = 0; i < inputs; ++i) {
        const f32 xi = x[i];
        const f32* column = tap.data + std::size_t(i) * tap.stride;
        for (i32 o = 0; o < outputs; ++o)
            y[o] += xi * column[o];
    }
}

// For large negative x, exp(-x) overflows to infinity and the result is 0 rather than NaN.
f32 sigmoid(f32 x) { return 1.0f / (1.0f + std::exp(-x)); }

// One gated block: rows margin .. rowCount - 1 - margin of output from the
// previous, same and next rows of input, with the condition row added.
void gatedConvLayer(const TimingModel& model, const f32* input, i32 rowCount, i32 margin, u32 conditionIndex,
                    const TimingLayer& conv, const TimingLayer& cond, f32* output, f32* scratch)
{
    const i32 C = model.channels;
    // The first C entries of scratch become the sigmoid gate and the next C the tanh value.
    const std::size_t width = std::size_t(2) * std::size_t(C);
    // The outputs number 2 * C, so a multiple of 32 channels fills whole 64-row blocks: C = 96
    // gives 192 outputs in 3 blocks.
    const bool useBlocks = C % 32 == 0;
    // The condition adds one weight column, picked by index, the same for every row.
    const f32* condColumn = cond.taps[0].data + std::size_t(conditionIndex) * cond.taps[0].stride;
    // Rows r - 1 and r + 1 are read, so margin must be at least 1; with margin 1 and rowCount 5,
    // rows 1 to 3 are written.
    for (i32 r = margin; r < rowCount - margin; ++r) {
        // accumulateTap adds into scratch, so it must start at zero for each row.
        for (std::size_t j = 0; j < width; ++j)
            scratch[j] = 0.0f;
        // Tap 0 reads the previous row, tap 1 the same row and tap 2 the next.
        for (i32 t = 0; t < 3; ++t)
            accumulateTap(model.kernels, conv.taps[t], input + std::size_t(r - 1 + t) * std::size_t(C), scratch, useBlocks);
        for (std::size_t j = 0; j < width; ++j)
            scratch[j] = scratch[j] + conv.bias->data[j] + condColumn[j] + cond.bias->data[j];
        f32* out = output + std::size_t(r) * std::size_t(C);
        // Only C values are written per row: the first half gates the second.
        for (i32 j = 0; j < C; ++j)
            out[j] = sigmoid(scratch[j]) * std::tanh(scratch[C + j]);
    }
}

} // namespace

std::vector<f32> runTimingNetwork(const TimingModel& model, const f32* features, i32 rowCount, u32 conditionIndex)
{
    const std::size_t C = std::size_t(model.channels);
    const std::size_t rows = std::size_t(rowCount);
    // Checks that rows * C * sizeof(f32) fits in size_t by dividing rather than multiplying; zero
    // rows skip the division.
    if (rows != 0 && C > ~std::size_t(0) / sizeof(f32) / rows)
        throw std::bad_alloc();
    // h1 and h2 take turns as input and output of the layers below.
    AlignedFloats h1(allocZeroedArray<f32>(rows * C));
    AlignedFloats h2(allocZeroedArray<f32>(rows * C));
    AlignedFloats scratch(allocZeroedArray<f32>(2 * C));

    const TimingLayer& first = model.layers[pre1];
    const TimingLayer& second = model.layers[pre2];
    // Feature rows are inputWidth apart, not C.
    for (std::size_t r = 0; r < rows; ++r)
        denseTanhLayer(model.kernels, first.taps[0], *first.bias, features + r * std::size_t(model.inputWidth), h1.get() + r * C);
    for (std::size_t r = 0; r < rows; ++r)
        denseTanhLayer(model.kernels, second.taps[0], *second.bias, h1.get() + r * C, h2.get() + r * C);
    // Margins 1, 2 and 3 mean each block reads only rows the previous block wrote: block 2 reads
    // rows 1 to n - 2 of h1, exactly those block 1 filled. Rows outside a block's margin keep what
    // the buffer held before.
    gatedConvLayer(model, h2.get(), rowCount, 1, conditionIndex, model.layers[conv1], model.layers[cond1], h1.get(), scratch.get());
    gatedConvLayer(model, h1.get(), rowCount, 2, conditionIndex, model.layers[conv2], model.layers[cond2], h2.get(), scratch.get());
    gatedConvLayer(model, h2.get(), rowCount, 3, conditionIndex, model.layers[conv3], model.layers[cond3], h1.get(), scratch.get());

    // Zero-filled, so the head's sums start from zero and rows outside the head's range stay zero.
    std::vector<f32> outputs(rows * timingOutputWidth, 0.0f);
    const TimingLayer& head = model.layers[linear];
    for (i32 r = paddingLabels; r < rowCount - paddingLabels; ++r) {
        f32* y = &outputs[std::size_t(r) * timingOutputWidth];
        // The scalar path is used because three outputs cannot fill a 64-row block.
        accumulateTap(model.kernels, head.taps[0], h1.get() + std::size_t(r) * C, y, false);
        for (i32 o = 0; o < timingOutputWidth; ++o)
            y[o] += head.bias->data[o];
    }
    return outputs;
}

} // namespace kestrane
