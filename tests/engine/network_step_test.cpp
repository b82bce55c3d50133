/*
 * Checks that stepping a network frame by frame, through stepNetwork and then stepNetworkOutput,
 * matches a double-precision whole-sequence reference computed straight from the writer's weights.
 * This holds across several shapes and tensor encodings and in every kernel mode the processor
 * runs. Further tests trace an impulse through a centred network to its lookahead, check that a
 * constant-row network outputs its row without allocating, and check that an out-of-range
 * embedding row reads the last row. Others cover the slot counts, strides and alignment of
 * NetworkState's ring buffers, including a ring whose counter wraps. The streaming helper steps
 * one loaded network's state across frames in order from the first.
 */
#include "core/network_stream.h"

#include "kernel_test_support.h"
#include "network_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kestrane {
namespace {

using writer::Matrix;
using writer::NetworkShape;
using writer::NetworkWeights;
using writer::TensorEncoding;
using Sequence = std::vector<std::vector<double>>; // [frame][element]

// Double-precision forms of the activations for the reference. leakyClip passes positive values
// capped at 4 and scales negative ones by 0.01, so 5 gives 4 and -2 gives -0.02.
double activate(ActivationKind kind, double x)
{
    switch (kind) {
    case ActivationKind::none: return x;
    case ActivationKind::tanh: return std::tanh(x);
    case ActivationKind::leakyClip: return std::min(4.0, x >= 0 ? x : 0.01 * x);
    }
    return x;
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// y += m * x over the matrix's columns.
void addProduct(const Matrix& m, const double* x, std::vector<double>& y)
{
    // x must hold at least cols values and y at least rows.
    for (u32 r = 0; r < m.rows; ++r)
        for (u32 c = 0; c < m.cols; ++c)
            y[r] += double(m.at(r, c)) * x[c];
}

// Adds b into the first b.size() elements of y.
void addVector(std::vector<double>& y, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < b.size(); ++i)
        y[i] += b[i];
}

// The whole output sequence of head 0 of a network, computed layer by layer
// over all frames in double precision, straight from the weights.
Sequence referenceOutputs(const NetworkWeights& w, const Sequence& inputs, const Sequence& conds, u32 row)
{
    const NetworkShape& s = w.shape;
    const i64 frames = i64(inputs.size()), C = s.channels, S = s.skipWidth, L = i64(s.dilations.size());
    // The reference treats every frame before the first as all zeros.
    auto at = [](const Sequence& seq, i64 n, std::size_t width) { return n >= 0 ? seq[std::size_t(n)] : std::vector<double>(width, 0.0); };

    // Each frame's conditioning is its cond values followed by element e of embedding entry row,
    // for each embedding element.
    Sequence condInputs(static_cast<std::size_t>(frames));
    for (i64 n = 0; n < frames; ++n) {
        std::vector<double>& v = condInputs[std::size_t(n)];
        v.assign(conds[std::size_t(n)].begin(), conds[std::size_t(n)].end());
        for (i32 e = 0; e < s.embeddingWidth; ++e)
            v.push_back(w.embedding.at(u32(e), row));
    }

    // Input stage: tap t multiplies the input from t frames back, and the input bias is added.
    Sequence layerInput(static_cast<std::size_t>(frames));
    for (i64 n = 0; n < frames; ++n) {
        std::vector<double> h(std::size_t(C), 0.0);
        for (i32 t = 0; t < s.inputTaps; ++t)
            addProduct(w.inputLayer[std::size_t(t)], at(inputs, n - t, std::size_t(s.inputWidthTotal())).data(), h);
        addVector(h, w.inputBias);
        layerInput[std::size_t(n)] = h;
    }

    // For a centred network, stageDelay records the lookahead reached after each layer: (taps-1)/2
    // for the input stage, then d*(kernel-1)/2 per layer. With 3 taps, kernel 3 and dilations 1,
    // 2, 4 this gives 2, 4, 8, and delay ends at 8.
    i64 delay = 0;
    std::vector<i64> stageDelay(std::size_t(L), 0);
    if (s.centred) {
        delay = (s.inputTaps - 1) / 2;
        for (i64 l = 0; l < L; ++l) {
            delay += i64(s.dilations[std::size_t(l)]) * (s.kernelSize - 1) / 2;
            stageDelay[std::size_t(l)] = delay;
        }
    }

    Sequence skip(std::size_t(frames), std::vector<double>(std::size_t(S), 0.0));
    for (i64 l = 0; l < L; ++l) {
        const auto& layer = w.layers[std::size_t(l)];
        Sequence output(static_cast<std::size_t>(frames));
        for (i64 n = 0; n < frames; ++n) {
            // Gated unit: the convolution fills 2C pre-activations. The first C go through tanh
            // and the second C through a sigmoid gate, and the two are multiplied.
            std::vector<double> a(std::size_t(2 * C), 0.0);
            for (i32 k = 0; k < s.kernelSize; ++k)
                addProduct(layer.conv[std::size_t(k)], at(layerInput, n - i64(k) * s.dilations[std::size_t(l)], std::size_t(C)).data(), a);
            addVector(a, layer.convBias);
            // Conditioning is added only when the shape has a conditioning width.
            if (s.conditioningWidth() > 0)
                addProduct(layer.cond, condInputs[std::size_t(n)].data(), a);
            std::vector<double> g(static_cast<std::size_t>(C));
            for (i64 i = 0; i < C; ++i)
                g[std::size_t(i)] = std::tanh(a[std::size_t(i)]) * sigmoid(a[std::size_t(C + i)]);
            output[std::size_t(n)] = g;
        }
        // Each layer's skip contribution is moved later by the lookahead that remains after it, so
        // every layer lines up at the final delay; the example above gives shifts of 6, 4 and 0.
        // Causal networks use no shift. Frames before the shift get nothing from this layer.
        const i64 shift = s.centred ? delay - stageDelay[std::size_t(l)] : 0;
        for (i64 n = shift; n < frames; ++n)
            addProduct(layer.out, output[std::size_t(n - shift)].data(), skip[std::size_t(n)]);
        // The gated output becomes the next layer's input; this reference has no residual path.
        layerInput = output;
    }

    // The output path runs for head 0 only: the skip sum plus the optional conditioning
    // projection, the skip activation, each head layer with its bias and activation, then head 0's
    // final projection, bias and output activation.
    Sequence outputs(static_cast<std::size_t>(frames));
    for (i64 n = 0; n < frames; ++n) {
        std::vector<double> x = skip[std::size_t(n)];
        if (s.hasCondProjection)
            addProduct(w.condProjection, condInputs[std::size_t(n)].data(), x);
        for (double& v : x)
            v = activate(s.skipActivation, v);
        for (const auto& layer : w.heads[0]) {
            std::vector<double> y(layer.weights.rows, 0.0);
            addProduct(layer.weights, x.data(), y);
            addVector(y, layer.bias);
            for (double& v : y)
                v = activate(s.headActivation, v);
            x = y;
        }
        std::vector<double> y(w.finalProjections[0].rows, 0.0);
        addProduct(w.finalProjections[0], x.data(), y);
        addVector(y, w.finalBiases[0]);
        for (double& v : y)
            v = activate(s.outputActivation, v);
        outputs[std::size_t(n)] = y;
    }
    return outputs;
}

Sequence randomSequence(std::size_t frames, std::size_t width, u32 seed)
{
    // The fixed seed makes the sequence the same on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Sequence seq(frames, std::vector<double>(width));
    for (auto& frame : seq)
        for (double& v : frame)
            v = double(value(rng)); // values a float holds exactly
    return seq;
}

// Steps the network over the inputs; returns head 0's output per frame (the
// output frame is pre-filled with a marker to see that nothing else is written).
Sequence streamOutputs(test::LoadedNetwork& loaded, const Sequence& inputs, const Sequence& conds, u32 row)
{
    const Network& net = loaded.net;
    // Scratch vectors are sized from the loaded network, and the skip buffer is passed from one
    // step call to the next.
    std::vector<float> input(net.inputWidthTotal), cond(net.condWidth), skip(net.skipWidth);
    u32 outputTotal = 0;
    for (i32 i = 0; i < net.inputCount; ++i)
        outputTotal += u32(net.outputWidths[i]);
    Sequence outputs;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        std::copy(inputs[n].begin(), inputs[n].end(), input.begin());
        std::copy(conds[n].begin(), conds[n].end(), cond.begin());
        // The buffer is one element longer than all heads' outputs. Every element from head 0's
        // width through that extra one must keep the marker, which confirms that only head 0 is
        // written.
        std::vector<float> out(outputTotal + 1, -77.0f);
        // The state advances once per frame, so the frames must come in order.
        stepNetwork(net, loaded.state, input.data(), cond.data(), skip.data(), row);
        stepNetworkOutput(net, loaded.state, skip.data(), out.data());
        for (u32 i = u32(net.outputWidths[0]); i <= outputTotal; ++i)
            EXPECT_EQ(out[i], -77.0f) << "element " << i << " of frame " << n;
        outputs.emplace_back(out.begin(), out.begin() + net.outputWidths[0]);
    }
    return outputs;
}

// One tested configuration: the shape, how its weights are encoded in the section, and the
// embedding row fed at every step.
struct NetworkCase {
    const char* name;
    NetworkShape shape;
    TensorEncoding encoding;
    u32 embeddingRow;
};

// Builds a shape from positional arguments in field order, the same order the case table below
// uses.
NetworkShape shapeOf(bool centred, std::vector<i32> inputs, i32 taps, i32 channels, i32 kernel, std::vector<i32> dilations, i32 condWidth,
                     i32 embeddingWidth, i32 embeddingCount, bool projection, i32 skip, i32 head, i32 depth, std::vector<i32> outputs,
                     ActivationKind skipAct, ActivationKind headAct, ActivationKind outAct)
{
    NetworkShape s;
    s.centred = centred;
    s.inputWidths = inputs;
    s.inputTaps = taps;
    s.channels = channels;
    s.kernelSize = kernel;
    s.dilations = dilations;
    s.condWidth = condWidth;
    s.embeddingWidth = embeddingWidth;
    s.embeddingCount = embeddingCount;
    s.hasCondProjection = projection;
    s.skipWidth = skip;
    s.headWidth = head;
    s.headDepth = depth;
    s.outputWidths = outputs;
    s.skipActivation = skipAct;
    s.headActivation = headAct;
    s.outputActivation = outAct;
    return s;
}

std::vector<NetworkCase> networkCases()
{
    using A = ActivationKind;
    using E = TensorEncoding;
    // The cases cover a zero-width second input, two heads, a zero dilation, kernel size 1, widths
    // such as 33, 65 and 100 that are not multiples of 8, an embedding with a projection, and the
    // f16 and plain-number encodings.
    return {
        {"CausalSmallEmptyStream", shapeOf(false, {4, 0}, 1, 8, 2, {1, 2}, 0, 0, 0, false, 8, 8, 1, {3, 1}, A::tanh, A::tanh, A::none), E::f32, 0},
        {"CentredConditioned", shapeOf(true, {3, 2}, 3, 16, 3, {1, 2, 4}, 3, 2, 3, true, 12, 10, 2, {5, 2}, A::leakyClip, A::tanh, A::tanh), E::f16, 2},
        {"CentredWideBlocks", shapeOf(true, {7}, 2, 40, 2, {3, 1}, 5, 0, 0, false, 33, 65, 3, {4}, A::tanh, A::leakyClip, A::none), E::numbers, 0},
        {"CausalTwoBlocks", shapeOf(false, {6}, 5, 100, 4, {0, 1, 5}, 0, 0, 0, false, 40, 20, 1, {2}, A::leakyClip, A::leakyClip, A::none), E::f32, 0},
        {"CentredKernelOne", shapeOf(true, {5}, 1, 8, 1, {2, 2}, 0, 0, 0, false, 8, 8, 1, {3}, A::tanh, A::tanh, A::none), E::f32, 0},
        {"CausalEmbeddingProjection", shapeOf(false, {2}, 2, 24, 3, {1, 3, 9, 1}, 4, 3, 2, true, 16, 32, 2, {6}, A::tanh, A::tanh, A::tanh), E::f32, 1},
        {"CentredLongDilations", shapeOf(true, {3}, 4, 8, 5, {1, 4, 16}, 2, 0, 0, true, 8, 8, 1, {1}, A::tanh, A::tanh, A::none), E::f16, 0},
    };
}

// Every case against the whole-sequence reference in every kernel mode; half
// modes see the same weights, since the writer's are exact in binary16.
TEST(NetworkStep, MatchesWholeSequenceReferenceInEveryMode)
{
    constexpr std::size_t frames = 48;
    for (const NetworkCase& c : networkCases()) {
        // Fixed seeds for the weights, inputs and conditioning mean every mode of a case sees the
        // same data.
        const NetworkWeights weights = writer::randomNetworkWeights(c.shape, 11);
        const Sequence inputs = randomSequence(frames, std::size_t(c.shape.inputWidthTotal()), 3);
        const Sequence conds = randomSequence(frames, std::size_t(c.shape.condWidth), 4);
        const Sequence expected = referenceOutputs(weights, inputs, conds, c.embeddingRow);
        for (KernelMode mode : test::allKernelModes()) {
            if (!processorRuns(mode))
                continue;
            SCOPED_TRACE(std::string(c.name) + " " + test::modeName(mode));
            // The same weights are loaded in each mode, using the case's encoding.
            auto loaded = test::loadWeights(weights, mode, c.encoding);
            const Sequence actual = streamOutputs(*loaded, inputs, conds, c.embeddingRow);
            double worst = 0.0;
            for (std::size_t n = 0; n < frames; ++n)
                for (std::size_t i = 0; i < expected[n].size(); ++i)
                    worst = std::max(worst, std::fabs(actual[n][i] - expected[n][i]));
            // The largest absolute difference over all frames and elements must stay under 5e-4.
            EXPECT_LT(worst, 5e-4);
        }
    }
}

// With only the middle tap of every convolution set, an impulse travels one
// path; a centred network shows it exactly `delay()` frames later.
TEST(NetworkStep, CentredImpulseArrivesAfterTheLookahead)
{
    for (const auto& dilations : {std::vector<i32>{1, 2, 4}, std::vector<i32>{3, 1}, std::vector<i32>{2}}) {
        // One input, 5 taps, 4 channels, kernel 3 and one head layer; only the dilations vary.
        NetworkShape s = shapeOf(true, {1}, 5, 4, 3, dilations, 0, 0, 0, false, 4, 4, 1, {1}, ActivationKind::tanh,
                                 ActivationKind::tanh, ActivationKind::none);
        // Starts from the constant-row network for a zero row, then sets identity paths along the
        // middle taps.
        NetworkWeights w = writer::constantRowNetwork(s, {0.0f});
        for (u32 c = 0; c < 4; ++c) {
            // Tap 2 of 5 is the input stage's middle tap, so the impulse reaches the layers 2
            // frames late, feeding every channel.
            w.inputLayer[2].values[c] = 0.5f;
            for (auto& layer : w.layers) {
                // values[c*4+c] sets the diagonal of the tanh half. Tap 1 is the middle of three,
                // which reads d frames back. The gate half has no weight, so each gate stays at
                // sigmoid(0) = 0.5.
                layer.conv[1].values[std::size_t(c) * 4 + c] = 1.0f;
                layer.out.values[std::size_t(c) * 4 + c] = 1.0f;
            }
            w.heads[0][0].weights.values[std::size_t(c) * 4 + c] = 1.0f;
            w.finalProjections[0].values[c] = 1.0f;
        }
        test::LoadedNetwork loaded(writer::networkSection(w), KernelMode::portable);
        // The expected delay is (5-1)/2 = 2 plus d*(3-1)/2 = d per layer; dilations 1, 2, 4 give
        // 9.
        i64 expectedDelay = 2;
        for (i32 d : dilations)
            expectedDelay += d;
        ASSERT_EQ(loaded.net.delay(), u32(expectedDelay));
        Sequence inputs(40, std::vector<double>{0.0});
        inputs[0][0] = 1.0;
        // The conditioning frames are empty because the shape has a conditioning width of 0.
        const Sequence outputs = streamOutputs(loaded, inputs, Sequence(40), 0);
        for (std::size_t n = 0; n < outputs.size(); ++n) {
            // Only the frame at the delay may be nonzero, and every other frame must be exactly
            // zero. The 0.05 bound leaves room for the gates' halving.
            if (n == std::size_t(expectedDelay))
                EXPECT_GT(std::fabs(outputs[n][0]), 0.05) << n;
            else
                EXPECT_EQ(outputs[n][0], 0.0) << n;
        }
    }
}

// A constant-row network outputs its row exactly from the first frame, and
// stepping it allocates nothing.
TEST(NetworkStep, ConstantRowNetworkOutputsItsRowWithoutAllocating)
{
    // Two inputs and two heads of widths 3 and 2 give 5 output slots. The row holds five values,
    // but only head 0's first three are written.
    NetworkShape s = shapeOf(true, {3, 2}, 3, 16, 3, {1, 2}, 2, 2, 2, true, 8, 12, 2, {3, 2}, ActivationKind::leakyClip,
                             ActivationKind::tanh, ActivationKind::none);
    const std::vector<float> row{0.25f, -1.5f, 3.0f, 7.0f, -8.0f};
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        auto loaded = test::loadWeights(writer::constantRowNetwork(s, row), mode);
        // out starts at 9 so any element left untouched can be seen.
        std::vector<float> input(5, 0.7f), cond(2, -0.3f), skip(8), out(5, 9.0f);
        // Counts allocations over the ten steps that follow.
        test::AllocationCounter counter;
        for (int n = 0; n < 10; ++n) {
            stepNetwork(loaded->net, loaded->state, input.data(), cond.data(), skip.data(), 1);
            stepNetworkOutput(loaded->net, loaded->state, skip.data(), out.data());
        }
        EXPECT_EQ(counter.count(), 0u);
        // Head 0 must equal the row's first three values exactly, element 3 must keep its 9, and
        // the skip buffer must stay all zero.
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), std::vector<float>(row.begin(), row.begin() + 3)) << test::modeName(mode);
        EXPECT_EQ(out[3], 9.0f);
        for (float v : skip)
            EXPECT_EQ(v, 0.0f);
    }
}

// A row beyond the embedding table reads the last row instead of memory past it.
TEST(NetworkStep, EmbeddingRowBeyondTheTableReadsTheLastRow)
{
    // An embedding of width 3 with 4 rows, so 3 is the last valid row.
    const NetworkShape s = shapeOf(false, {2}, 1, 8, 2, {1}, 1, 3, 4, true, 8, 8, 1, {2}, ActivationKind::tanh, ActivationKind::tanh,
                                   ActivationKind::none);
    const NetworkWeights w = writer::randomNetworkWeights(s, 5);
    const Sequence inputs = randomSequence(6, 2, 1), conds = randomSequence(6, 1, 2);
    // Two separate loads, so each stream starts from its own fresh state.
    test::LoadedNetwork last(writer::networkSection(w), KernelMode::portable);
    test::LoadedNetwork beyond(writer::networkSection(w), KernelMode::portable);
    // Row 0xFFFFFFFF, the largest u32, must give the same outputs as row 3.
    EXPECT_EQ(streamOutputs(beyond, inputs, conds, 0xFFFFFFFFu), streamOutputs(last, inputs, conds, 3));
}

TEST(NetworkState, RingSlotsCoverEveryRead)
{
    // A centred shape 13 inputs wide, with 3 taps, kernel 3, dilations 1, 2, 4 and a skip width of
    // 40.
    const NetworkShape s = shapeOf(true, {13}, 3, 8, 3, {1, 2, 4}, 0, 0, 0, false, 40, 8, 1, {1}, ActivationKind::tanh,
                                   ActivationKind::tanh, ActivationKind::none);
    test::LoadedNetwork loaded(writer::networkSection(writer::randomNetworkWeights(s, 1)), KernelMode::portable);
    const NetworkState& state = loaded.state;
    // The input ring has 4 slots for 3 taps and a stride of 16 for 13 values.
    EXPECT_EQ(state.inputRing.slots, 4u);
    EXPECT_EQ(state.inputRing.stride, 16u);
    // Layer rings of 4, 8 and 16 slots hold spans of 3, 5 and 9 frames. Every skip ring has 16
    // slots, each 40 values wide.
    const u32 layerSlots[] = {4, 8, 16};
    for (u32 l = 0; l < 3; ++l) {
        EXPECT_EQ(state.layerRings[l].slots, layerSlots[l]);
        EXPECT_EQ(state.skipRings[l].slots, 16u);
        EXPECT_EQ(state.skipRings[l].stride, 40u);
    }
    // skipSum and gateBuffer must start on 32-byte boundaries.
    EXPECT_EQ(std::uintptr_t(state.skipSum) % 32, 0u);
    EXPECT_EQ(std::uintptr_t(state.gateBuffer) % 32, 0u);

    // A causal shape with 5 taps, kernel 1 and dilation 3.
    const NetworkShape causal = shapeOf(false, {4}, 5, 8, 1, {3}, 0, 0, 0, false, 8, 8, 1, {1}, ActivationKind::tanh,
                                        ActivationKind::tanh, ActivationKind::none);
    test::LoadedNetwork plain(writer::networkSection(writer::randomNetworkWeights(causal, 1)), KernelMode::portable);
    // Five taps get 8 input slots and kernel 1 gets a single layer slot. The causal network keeps
    // no skip rings, since the reference shifts no causal skip contribution.
    EXPECT_EQ(plain.state.inputRing.slots, 8u);
    EXPECT_EQ(plain.state.layerRings[0].slots, 1u);
    EXPECT_EQ(plain.state.skipRings, nullptr);
}

TEST(NetworkState, RingSurvivesCounterWrap)
{
    // A 4096-byte arena supplies the ring's memory.
    ModelArena arena(4096);
    RingBuffer ring;
    initRingBuffer(ring, 3, 3, arena);
    // The counter starts two short of wrapping, and three pushes carry it through 0xFFFFFFFF and 0
    // to 1.
    ring.counter = 0xFFFFFFFEu;
    for (float v : {1.0f, 2.0f, 3.0f}) {
        const float frame[3] = {v, v, v};
        ring.push(frame);
    }
    EXPECT_EQ(ring.counter, 1u);
    // frame(k) reads the k-th newest frame, so after pushes of 1, 2 and 3 it gives 3, 2 and 1
    // across the wrap.
    EXPECT_EQ(ring.frame(0)[0], 3.0f);
    EXPECT_EQ(ring.frame(1)[1], 2.0f);
    EXPECT_EQ(ring.frame(2)[2], 1.0f);
}

} // namespace
} // namespace kestrane
