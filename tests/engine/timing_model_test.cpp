// The timing model: creation from model files, refusal of broken ones, the
// exported queries, and the timing network against an independent
// double-precision reference in every kernel set.

#include "core/model_format.h"
#include "kernel_test_support.h"
#include "model_writer/document_writer.h"
#include "synth/score_labels.h"
#include "synth/timing_model.h"
#include "synth/timing_network.h"
#include "timing_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace kestrane {
namespace {

using writer::TimingModelParts;

std::vector<u8> documentBytes(const picojson::object& document) { return writer::modelFile(document); }
std::vector<u8> bytesOf(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }

TEST(TimingModel, CreateQueryDestroy)
{
    const TimingModelParts parts = writer::randomTimingModel(82, 16, 4, 7);
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(parts));
    ASSERT_NE(model, nullptr);
    u32 count = 0;
    EXPECT_EQ(Func_ab21a6d2(model.get(), &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Func_ab21a6d2(nullptr, &count), -1);
    Func_7b0b2f07(nullptr);

    // Plain arrays of numbers, "*F32" and "*F16" (the weights are exact in
    // half precision) load the same values; so does a scrambled container.
    const auto layerBytes = [](const kestrane::TimingModel& m) {
        std::vector<float> all;
        for (const TimingLayer& layer : m.layers) {
            for (u32 t = 0; t < layer.tapCount; ++t)
                all.insert(all.end(), layer.taps[t].data, layer.taps[t].data + std::size_t(layer.taps[t].cols) * layer.taps[t].stride);
            all.insert(all.end(), layer.bias->data, layer.bias->data + layer.bias->rows);
        }
        return all;
    };
    const std::vector<u8> f32Bytes = test::timingModelBytes(parts);
    const std::unique_ptr<kestrane::TimingModel> reference = createTimingModel(f32Bytes.data(), i32(f32Bytes.size()));
    EXPECT_EQ(reference->durationTable.at("s"), 1.0f);
    EXPECT_EQ(reference->durationTable.size(), writer::presetDurations().size());
    for (writer::TensorEncoding encoding : {writer::TensorEncoding::numbers, writer::TensorEncoding::f16}) {
        TimingModelParts other = parts;
        other.encoding = encoding;
        const std::vector<u8> bytes = test::timingModelBytes(other);
        EXPECT_EQ(layerBytes(*createTimingModel(bytes.data(), i32(bytes.size()))), layerBytes(*reference));
    }
    const std::vector<u8> scrambled = writer::modelFile(writer::timingModelDocument(parts), "QTMG", 1234);
    EXPECT_EQ(layerBytes(*createTimingModel(scrambled.data(), i32(scrambled.size()))), layerBytes(*reference));
}

TEST(TimingModel, RefusesBrokenFiles)
{
    const TimingModelParts good = writer::randomTimingModel(82, 8, 2, 3);
    const picojson::object document = writer::timingModelDocument(good);
    const std::string layersKey = keyText(format::keyLayers);
    const auto edited = [&](const std::function<void(picojson::object&)>& edit) {
        picojson::object copy = document;
        edit(copy);
        return documentBytes(copy);
    };
    const auto editedLayers = [&](const std::function<void(picojson::object&)>& edit) {
        return edited([&](picojson::object& root) { edit(root[layersKey].get<picojson::object>()); });
    };
    const auto editedDims = [&](const KeyDigest& key, double value) {
        return edited([&](picojson::object& root) {
            root[keyText(format::keyNetworkDims)].get<picojson::object>()[keyText(key)] = picojson::value(value);
        });
    };
    TimingModelParts wide = writer::randomTimingModel(82, 64, 2, 3);
    TimingModelParts shortWeights = good;
    TimingModelParts notFinite = good;
    shortWeights.weights[pre2].pop_back();
    notFinite.biases[conv2][5] = std::numeric_limits<float>::infinity();

    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* message; // expected error text, or null for any
    };
    const std::string text = writer::serialize(picojson::value(document));
    const std::vector<Case> cases = {
        {"linear bias missing", editedLayers([](picojson::object& l) { l.erase(computedKeyText("linear.bias")); }), nullptr},
        {"duration given as a string", edited([](picojson::object& root) {
             root[keyText(format::keyDurationTable)].get<picojson::object>()["s"] = picojson::value("long");
         }), nullptr},
        {"duration table missing", edited([](picojson::object& root) { root.erase(keyText(format::keyDurationTable)); }), nullptr},
        {"dimensions missing", edited([](picojson::object& root) { root.erase(keyText(format::keyNetworkDims)); }), nullptr},
        {"layers not an object", edited([&](picojson::object& root) { root[layersKey] = picojson::value(1.0); }), nullptr},
        {"64 channels do not fit the arena", test::timingModelBytes(wide), "Failed to alloc memory."},
        {"negative channels", editedDims(format::keyChannels, -1), "Negative timing model dimension."},
        {"condition count beyond i32", editedDims(format::keyCondWidth, 3e9), "Number out of range."},
        {"huge input width", editedDims(format::keyInputSize, 2e9), "Failed to alloc memory."},
        {"one weight short", test::timingModelBytes(shortWeights), "Too few values in pre2.weight."},
        {"bias not finite", test::timingModelBytes(notFinite), "Weight is not finite."},
        {"empty object", documentBytes(picojson::object{}), nullptr},
        {"root an array", bytesOf("[1, 2, 3, 4, 5, 6, 7, 8, 9]"), nullptr},
        {"not JSON", std::vector<u8>(40, 'x'), nullptr},
        {"15 bytes", std::vector<u8>(text.begin(), text.begin() + 15), nullptr},
        {"truncated", std::vector<u8>(text.begin(), text.begin() + std::ptrdiff_t(text.size() / 2)), nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Func_4cd84bb7(c.bytes.data(), i32(c.bytes.size())), nullptr) << c.what;
        try {
            createTimingModel(c.bytes.data(), i32(c.bytes.size()));
            ADD_FAILURE() << c.what << " loaded";
        } catch (const std::exception& e) {
            if (c.message != nullptr) {
                EXPECT_STREQ(e.what(), c.message) << c.what;
            }
        }
    }
    const std::vector<u8> bytes = test::timingModelBytes(good);
    EXPECT_EQ(Func_4cd84bb7(bytes.data(), -1), nullptr);
    EXPECT_EQ(Func_4cd84bb7(nullptr, 100), nullptr);
    test::TimingModelHandle model = test::createTimingModel(bytes);
    EXPECT_NE(model, nullptr);
}

TEST(TimingModel, InputWidthOtherThanTheFeaturesLoadsButTimesNothing)
{
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(writer::randomTimingModel(81, 8, 2, 3)));
    ASSERT_NE(model, nullptr);
    u32 count = 0;
    EXPECT_EQ(Func_ab21a6d2(model.get(), &count), 0);
    EXPECT_EQ(count, 2u);
    test::ScoreBuilder builder;
    builder.rest(0, 1).note(1, 2, 0, {"a"}).rest(2, 3);
    const ::Score score = builder.score();
    EXPECT_EQ(Func_9cbce37f(model.get(), &score), -1);
    bool ok = true;
    test::timedPhonemes(model.get(), score, &ok);
    EXPECT_FALSE(ok);
}

// The network straight from the file-order weights, in double precision.
std::vector<double> referenceNetwork(const TimingModelParts& p, const std::vector<f32>& x, i32 rows, u32 condition)
{
    const i32 C = p.channels, A = p.inputWidth, B = p.conditionCount;
    const auto dense = [&](u32 slot, i32 in, i32 out, u32 taps, u32 tap, const double* input, double* y) {
        for (i32 o = 0; o < out; ++o)
            for (i32 i = 0; i < in; ++i)
                y[o] += double(p.weights[slot][(std::size_t(o) * std::size_t(in) + std::size_t(i)) * taps + tap]) * input[i];
    };
    std::vector<double> h1(std::size_t(rows * C)), h2(std::size_t(rows * C));
    for (i32 r = 0; r < rows; ++r) {
        std::vector<double> in(x.begin() + r * A, x.begin() + (r + 1) * A), y(std::size_t(C), 0.0);
        dense(pre1, A, C, 1, 0, in.data(), y.data());
        for (i32 o = 0; o < C; ++o)
            h1[std::size_t(r * C + o)] = std::tanh(y[std::size_t(o)] + p.biases[pre1][std::size_t(o)]);
    }
    for (i32 r = 0; r < rows; ++r) {
        std::vector<double> y(std::size_t(C), 0.0);
        dense(pre2, C, C, 1, 0, &h1[std::size_t(r * C)], y.data());
        for (i32 o = 0; o < C; ++o)
            h2[std::size_t(r * C + o)] = std::tanh(y[std::size_t(o)] + p.biases[pre2][std::size_t(o)]);
    }
    const auto block = [&](const std::vector<double>& in, std::vector<double>& out, i32 margin, u32 conv, u32 cond) {
        for (i32 r = margin; r < rows - margin; ++r) {
            std::vector<double> a(std::size_t(2 * C), 0.0);
            for (u32 t = 0; t < 3; ++t)
                dense(conv, C, 2 * C, 3, t, &in[std::size_t((r - 1 + i32(t)) * C)], a.data());
            for (i32 j = 0; j < 2 * C; ++j)
                a[std::size_t(j)] += p.biases[conv][std::size_t(j)] + p.weights[cond][std::size_t(j) * std::size_t(B) + condition] +
                                     p.biases[cond][std::size_t(j)];
            for (i32 j = 0; j < C; ++j)
                out[std::size_t(r * C + j)] = 1.0 / (1.0 + std::exp(-a[std::size_t(j)])) * std::tanh(a[std::size_t(C + j)]);
        }
    };
    block(h2, h1, 1, conv1, cond1);
    block(h1, h2, 2, conv2, cond2);
    block(h2, h1, 3, conv3, cond3);
    std::vector<double> out(std::size_t(rows * 3), 0.0);
    for (i32 r = 3; r < rows - 3; ++r) {
        dense(linear, C, 3, 1, 0, &h1[std::size_t(r * C)], &out[std::size_t(r * 3)]);
        for (i32 o = 0; o < 3; ++o)
            out[std::size_t(r * 3 + o)] += p.biases[linear][std::size_t(o)];
    }
    return out;
}

TEST(TimingModel, NetworkMatchesReferenceInEveryKernelSet)
{
    for (KernelMode mode : test::allKernelModes()) {
        if (!processorRuns(mode))
            continue;
        ForcedKernelMode forced(mode);
        for (i32 channels : {16, 32, 40}) { // 32: the 64-row kernels in the gated blocks
            const TimingModelParts parts = writer::randomTimingModel(82, channels, 3, u32(channels));
            const std::vector<u8> bytes = test::timingModelBytes(parts);
            const std::unique_ptr<kestrane::TimingModel> model = createTimingModel(bytes.data(), i32(bytes.size()));
            const i32 rows = 11;
            std::mt19937 rng(5);
            std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
            std::vector<f32> x(std::size_t(rows * 82));
            for (f32& v : x)
                v = uniform(rng);
            for (u32 condition : {0u, 2u}) {
                const std::vector<f32> got = runTimingNetwork(*model, x.data(), rows, condition);
                const std::vector<double> want = referenceNetwork(parts, x, rows, condition);
                for (std::size_t k = 0; k < want.size(); ++k)
                    ASSERT_NEAR(got[k], want[k], 1e-4 * (1.0 + std::fabs(want[k])))
                        << test::modeName(mode) << " channels " << channels << " condition " << condition << " value " << k;
            }
            // The condition row changes every note's outputs.
            EXPECT_NE(runTimingNetwork(*model, x.data(), rows, 0)[9], runTimingNetwork(*model, x.data(), rows, 2)[9]);
        }
    }
}

} // namespace
} // namespace kestrane
