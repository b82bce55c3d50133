/*
 * Tests the bidirectional GRU loader and runner on weights built by the model writer. loadStack
 * runs them through writer::gruSections into loadGruStack, and runGru's per-frame output is
 * compared with a double-precision reference of each direction. Further tests check the padded
 * column-major layout of the output layer, binary16 decoding, zero weights, zero-frame calls and
 * parameter key names. A last test checks that malformed size or parameter sections make the
 * loader throw std::runtime_error.
 */
#include "core/recurrent_layers.h"

#include "core/hashed_keys.h"
#include "core/model_format.h"
#include "model_writer/document_writer.h"
#include "model_writer/network_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrane {
namespace {

using writer::GruWeights;
using writer::TensorEncoding;

std::unique_ptr<GruStack> loadStack(const GruWeights& w, TensorEncoding encoding = TensorEncoding::f32)
{
    auto stack = std::make_unique<GruStack>();
    // Each stack gets a fresh 1 MiB arena before loading, the same setup RejectsMalformedSections
    // repeats by hand.
    stack->arena = ModelArena(1 << 20);
    const writer::GruSections sections = writer::gruSections(w, encoding);
    loadGruStack(stack.get(), sections.sizes, sections.params);
    return stack;
}

// One direction over the whole sequence in double precision; returns the
// state after each frame in visiting order.
std::vector<std::vector<double>> referenceDirection(const GruWeights& w, int d, const std::vector<float>& in, u32 frames)
{
    const u32 H = u32(w.hiddenSize), I = u32(w.inputSize);
    std::vector<double> h(H, 0.0);
    std::vector<std::vector<double>> states(frames);
    for (u32 step = 0; step < frames; ++step) {
        // Direction 1 walks the frames backwards, but each state is stored at its frame index t.
        // This lets the caller compare it with runGru's output for the same frame.
        const u32 t = d == 0 ? step : frames - 1 - step;
        const float* x = in.data() + std::size_t(t) * I;
        auto gate = [&](u32 row) {
            double sum = w.biasIh[d][row];
            for (u32 i = 0; i < I; ++i)
                sum += double(w.weightIh[d].at(row, i)) * x[i];
            return sum;
        };
        auto hidden = [&](u32 row) {
            double sum = w.biasHh[d][row];
            for (u32 i = 0; i < H; ++i)
                sum += double(w.weightHh[d].at(row, i)) * h[i];
            return sum;
        };
        std::vector<double> next(H);
        for (u32 g = 0; g < H; ++g) {
            // Rows of each weight matrix come in three blocks of H: reset gate r, then update gate
            // z at H + g, then candidate n at 2H + g.
            const double r = 1.0 / (1.0 + std::exp(-(gate(g) + hidden(g))));
            const double z = 1.0 / (1.0 + std::exp(-(gate(H + g) + hidden(H + g))));
            // The reset gate scales the whole hidden term of the candidate, including its bias
            // biasHh.
            const double n = std::tanh(gate(2 * H + g) + r * hidden(2 * H + g));
            next[g] = (1.0 - z) * n + z * h[g];
        }
        h = next;
        states[t] = h;
    }
    return states;
}

TEST(RecurrentLayers, BothDirectionsMatchADoubleReference)
{
    const GruWeights w = writer::randomGruWeights(5, 7, 3, 21);
    const u32 frames = 9, H = 7;
    std::vector<float> in(frames * 5);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.7f * float(i));
    for (TensorEncoding encoding : {TensorEncoding::f32, TensorEncoding::numbers}) {
        auto stack = loadStack(w, encoding);
        // Each output frame holds 2H values: the forward state, then the backward state. With H =
        // 7, frame t starts at 14t.
        std::vector<float> out(frames * 2 * H), finalState(2 * H);
        runGru(&stack->gru, in.data(), out.data(), finalState.data(), frames, 0);
        const auto forward = referenceDirection(w, 0, in, frames), backward = referenceDirection(w, 1, in, frames);
        for (u32 t = 0; t < frames; ++t)
            for (u32 g = 0; g < H; ++g) {
                EXPECT_NEAR(out[t * 2 * H + g], forward[t][g], 2e-4) << t << " " << g;
                EXPECT_NEAR(out[t * 2 * H + H + g], backward[t][g], 2e-4) << t << " " << g;
            }
        // The final state pairs the forward state after the last frame with the backward state
        // after frame 0, its last visited frame.
        for (u32 g = 0; g < H; ++g) {
            EXPECT_EQ(finalState[g], out[(frames - 1) * 2 * H + g]);
            EXPECT_EQ(finalState[H + g], out[H + g]);
        }
        // From a zero state, this direction-0 call must reproduce frame 0's forward output
        // exactly, not just within tolerance.
        std::vector<float> h(H, 0.0f);
        runGruDirection(&stack->gru, in.data(), h.data(), 0, 0);
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + H), h);
    }
}

TEST(RecurrentLayers, OutputLayerIsStoredColumnMajor)
{
    const GruWeights w = writer::randomGruWeights(2, 3, 5, 4);
    auto stack = loadStack(w);
    EXPECT_EQ(stack->outWeight.rows, 5u);
    EXPECT_EQ(stack->outWeight.cols, 6u);
    // The 5 rows are padded to a stride of 8, and each of the 6 = 2 * 3 columns is stored
    // contiguously. Element (4, 5) therefore sits at 5 * 8 + 4 = 44.
    EXPECT_EQ(stack->outWeight.stride, 8u);
    for (u32 r = 0; r < 5; ++r) {
        for (u32 c = 0; c < 6; ++c)
            EXPECT_EQ(stack->outWeight.data[c * 8 + r], w.outWeight.at(r, c));
        EXPECT_EQ(stack->outBias.data[r], w.outBias[r]);
    }
}

// binary16 tensors are decoded as binary16, not read as binary32 words.
TEST(RecurrentLayers, HalfPrecisionTensorsAreDecoded)
{
    GruWeights w = writer::randomGruWeights(3, 4, 2, 8);
    auto stack = loadStack(w, TensorEncoding::f16);
    const std::vector<float>& loaded = stack->gru.layers[0].weightHhReverse;
    // Reverse hidden weights come from weightHh[1]. The 1e-3 tolerance allows for binary16
    // rounding.
    ASSERT_EQ(loaded.size(), w.weightHh[1].values.size());
    for (std::size_t i = 0; i < loaded.size(); ++i)
        EXPECT_NEAR(loaded[i], w.weightHh[1].values[i], 1e-3) << i;
}

TEST(RecurrentLayers, ZeroWeightsKeepTheStateAtZero)
{
    GruWeights w = writer::randomGruWeights(2, 3, 1, 1, 0.0f);
    std::vector<float> in{1.0f, -2.0f, 3.0f, 0.5f}, out(2 * 2 * 3, 9.0f), finalState(6, 9.0f);
    for (float bias : {0.0f, 100.0f}) {
        // With H = 3, rows 3 to 5 are the update gate. A bias of 0 gives z = 0.5 and n = tanh(0) =
        // 0, so h stays 0. A bias of 100 gives z near 1, which keeps the previous zero state.
        for (int d = 0; d < 2; ++d)
            for (int g = 3; g < 6; ++g)
                w.biasIh[d][std::size_t(g)] = bias;
        auto stack = loadStack(w);
        runGru(&stack->gru, in.data(), out.data(), finalState.data(), 2, 0);
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
    }
    auto stack = loadStack(w);
    std::vector<float> untouched(6, 9.0f);
    // With zero frames, the output buffer stays untouched, but the final state is still written as
    // zeros.
    runGru(&stack->gru, in.data(), untouched.data(), finalState.data(), 0, 0);
    EXPECT_EQ(untouched, std::vector<float>(6, 9.0f));
    EXPECT_EQ(finalState, std::vector<float>(6, 0.0f));
    EXPECT_EQ(gruParamKey(".bias_hh_l", 0, true), computedKeyText("rnn.bias_hh_l0_reverse"));
    // The readable form of a key is known only after the GRU parameter names have been registered.
    writer::addGruParamNames();
    EXPECT_EQ(writer::readableText(gruParamKey(".bias_hh_l", 0, true)), "@md5:rnn.bias_hh_l0_reverse");
}

TEST(RecurrentLayers, RejectsMalformedSections)
{
    const writer::GruSections valid = writer::gruSections(writer::randomGruWeights(3, 4, 2, 8));
    const struct {
        const char* name;
        void (*edit)(writer::GruSections&);
    } cases[] = {
        {"zero hidden size", [](writer::GruSections& s) { s.sizes[keyText(format::keyHiddenSize)] = picojson::value(0.0); }},
        {"huge input size", [](writer::GruSections& s) { s.sizes[keyText(format::keyInputSize)] = picojson::value(1e9); }},
        {"size as string", [](writer::GruSections& s) { s.sizes[keyText(format::keyOutputSize)] = picojson::value(std::string("2")); }},
        {"missing weights", [](writer::GruSections& s) { s.params.erase(gruParamKey(".weight_hh_l", 0, true)); }},
        {"short weights", [](writer::GruSections& s) { s.params[gruParamKey(".weight_ih_l", 0, false)] = writer::tensorF32({1.0f}); }},
        {"integer tensor", [](writer::GruSections& s) { s.params[gruParamKey(".bias_ih_l", 0, false)] = writer::tensorS32(std::vector<i32>(12)); }},
        {"short output bias", [](writer::GruSections& s) { writer::setMember(s.params, format::keyOutputBias, writer::tensorF32({1.0f})); }},
    };
    // Each case edits its own copy of the valid sections and loads into a fresh stack, so one
    // case's edit never reaches another.
    for (const auto& c : cases) {
        writer::GruSections sections = valid;
        c.edit(sections);
        GruStack stack;
        stack.arena = ModelArena(1 << 20);
        EXPECT_THROW(loadGruStack(&stack, sections.sizes, sections.params), std::runtime_error) << c.name;
    }
}

} // namespace
} // namespace kestrane
