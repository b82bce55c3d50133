/*
 * Tests loading a network section into a Network through test::LoadedNetwork. It covers the delay
 * and span tables derived from the shape, the two forms a dilation list may take, per-head final
 * biases, lenient reads of out-of-range values, and the errors raised for malformed sections.
 * Sections come from the writer's random weights for a shape and are then edited, in their dims
 * object or in their layer, head and final-layer lists, before loading. A failed load throws, and
 * loadError turns that into the exception's message so each case can search it for the fault it
 * names.
 */
#include "core/network.h"

#include "core/hashed_keys.h"
#include "core/model_format.h"
#include "kernel_test_support.h"
#include "model_writer/document_writer.h"
#include "network_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane {
namespace {

using writer::NetworkShape;

// A three-layer shape with kernel 3, dilations 1, 2 and 4, three input taps, and two inputs and
// heads of widths 3 and 5. The flag picks centred or causal.
NetworkShape workedExample(bool centred)
{
    NetworkShape s;
    s.centred = centred;
    s.inputWidths = {3, 5};
    s.outputWidths = {3, 5};
    s.inputTaps = 3;
    s.kernelSize = 3;
    s.dilations = {1, 2, 4};
    s.headDepth = 2;
    return s;
}

// Builds a loadable section from random weights with seed 7 for the shape.
picojson::object sectionOf(const NetworkShape& s) { return writer::networkSection(writer::randomNetworkWeights(s, 7)); }

// Returns the section's dims object by reference, so edits made through it change the section.
picojson::object& dimsOf(picojson::object& section) { return section[keyText(format::keyNetworkDims)].get<picojson::object>(); }

// Loads with portable kernels and returns the load's exception message, or an empty string if the
// section loads.
std::string loadError(const picojson::object& section)
{
    try {
        test::LoadedNetwork loaded(section, KernelMode::portable);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(NetworkLoad, DelayTablesOfTheWorkedExample)
{
    test::LoadedNetwork centred(sectionOf(workedExample(true)), KernelMode::portable);
    const Network& net = centred.net;
    // Entry 0 is the input stage and entries 1 to 3 are the layers. Stage lookahead is half of
    // each stage's reach: (3-1)/2 = 1 for three taps, then d*(3-1)/2 = 1, 2, 4. Lookahead sums
    // these to 1, 2, 4, 8. Stage span is 3 for the taps, then d*(3-1)+1 = 3, 5, 9.
    ASSERT_EQ(net.layerCount, 3u);
    EXPECT_EQ(std::vector<i32>(net.stageLookahead, net.stageLookahead + 4), (std::vector<i32>{1, 1, 2, 4}));
    EXPECT_EQ(std::vector<i32>(net.lookahead, net.lookahead + 4), (std::vector<i32>{1, 2, 4, 8}));
    EXPECT_EQ(std::vector<i32>(net.stageSpan, net.stageSpan + 4), (std::vector<i32>{3, 3, 5, 9}));
    // spanToEnd adds spans from the last stage backwards, sharing one frame at each join: 9, then
    // 5+9-1 = 13, 3+13-1 = 15 and 3+15-1 = 17.
    EXPECT_EQ(std::vector<i32>(net.spanToEnd, net.spanToEnd + 4), (std::vector<i32>{17, 15, 13, 9}));
    // The delay is the total lookahead, 8. Inputs of widths 3 and 5 give a total width of 8, and
    // head outputs start at offsets 0 and 3.
    EXPECT_EQ(net.delay(), 8u);
    EXPECT_EQ(net.inputWidthTotal, 8u);
    EXPECT_EQ(std::vector<i32>(net.outputOffsets, net.outputOffsets + 2), (std::vector<i32>{0, 3}));

    test::LoadedNetwork causal(sectionOf(workedExample(false)), KernelMode::portable);
    // A causal network has no lookahead, so its delay is 0, but its spans, and so spanToEnd, match
    // the centred network's.
    EXPECT_EQ(causal.net.delay(), 0u);
    EXPECT_EQ(std::vector<i32>(causal.net.spanToEnd, causal.net.spanToEnd + 4), (std::vector<i32>{17, 15, 13, 9}));
}

TEST(NetworkLoad, DilationListForms)
{
    NetworkShape s = workedExample(false);
    picojson::object section = sectionOf(s);
    const std::string dilationKey = keyText(format::keyDilations);
    // In the array form each number is read with its fraction dropped, so 4.9 becomes dilation 4.
    dimsOf(section)[dilationKey] = picojson::value(picojson::array{picojson::value(1.0), picojson::value(2.0), picojson::value(4.9)});
    test::LoadedNetwork fromArray(section, KernelMode::portable);
    EXPECT_EQ(std::vector<i32>(fromArray.net.dilations, fromArray.net.dilations + 3), (std::vector<i32>{1, 2, 4}));

    // 10 bytes of "*S32": two whole values, so two layers.
    dimsOf(section)[dilationKey] = picojson::value(std::string("*S32AQAAAAIAAAADAA=="));
    // The section still loads although its layer list was written for three layers.
    test::LoadedNetwork fromTensor(section, KernelMode::portable);
    EXPECT_EQ(fromTensor.net.layerCount, 2u);
    EXPECT_EQ(fromTensor.net.dilations[1], 2);
}

TEST(NetworkLoad, EachHeadKeepsItsOwnFinalBias)
{
    // The writer's weights are kept so each loaded bias can be compared with the value the writer
    // drew.
    writer::NetworkWeights w = writer::randomNetworkWeights(workedExample(false), 3);
    test::LoadedNetwork loaded(writer::networkSection(w), KernelMode::portable);
    for (int head = 0; head < 2; ++head)
        for (u32 i = 0; i < u32(w.shape.outputWidths[head]); ++i)
            EXPECT_EQ(loaded.net.finalBiases[head].data[i], w.finalBiases[head][i]) << head;
    // finalBias points at head 0's bias data rather than holding separate storage.
    EXPECT_EQ(loaded.net.finalBias.data, loaded.net.finalBiases[0].data);
    EXPECT_EQ(loaded.net.inputBias.data[0], w.inputBias[0]);
}

TEST(NetworkLoad, LenientReadsTheFormatAllows)
{
    NetworkShape s = workedExample(false);
    picojson::object section = sectionOf(s);
    // A negative conditioning width reads as 0, and in this shape an embedding count on its own
    // leaves the table null. Neither is an error.
    dimsOf(section)[keyText(format::keyCondWidth)] = picojson::value(-4.0);
    dimsOf(section)[keyText(format::keyEmbeddingCount)] = picojson::value(5.0);
    test::LoadedNetwork loaded(section, KernelMode::portable);
    EXPECT_EQ(loaded.net.condWidth, 0u);
    EXPECT_EQ(loaded.net.embedding.data, nullptr);
    // With no conditioning width, the layers get no conditioning weights.
    EXPECT_EQ(loaded.net.layers[0].cond, nullptr);
}

// Every malformed section fails its load with a message naming the fault.
TEST(NetworkLoad, RejectsMalformedSections)
{
    using Edit = std::function<void(picojson::object& section, picojson::object& dims)>;
    // Each edit receives the copied section and its dims. setDim builds an edit that overwrites
    // one dims member, capturing the key and value by copy so the lambda can outlive this call.
    auto setDim = [](const KeyDigest& key, picojson::value value) {
        return Edit([key, value](picojson::object&, picojson::object& dims) { dims[keyText(key)] = value; });
    };
    auto num = [](double v) { return picojson::value(v); };
    // Returns a reference to the first layer's object inside the section's layer list.
    const auto firstLayer = [](picojson::object& section) -> picojson::object& {
        return section[keyText(format::keyLayers)].get<picojson::array>()[0].get<picojson::object>();
    };
    // Each case holds its label, the edit applied to a copy of a valid section, and a substring
    // that the load's message must contain.
    const struct {
        const char* name;
        Edit edit;
        const char* message;
    } cases[] = {
        {"unknown kind", setDim(format::keyNetKind, picojson::value(std::string("sideways"))), "unknown network kind"},
        {"kind in other case", setDim(format::keyNetKind, picojson::value(test::upperCase(keyText(format::kindNameCausal)))), "unknown network kind"},
        {"unknown skip activation", setDim(format::keySkipActivation, writer::keyValue(format::actNameNone)), "unknown skip activation"},
        {"unknown head activation", setDim(format::keyHeadActivation, picojson::value(std::string())), "unknown head activation"},
        {"unknown output activation", setDim(format::keyOutputActivation, writer::keyValue(format::actNameLeaky)), "unknown output activation"},
        {"no dilations", setDim(format::keyDilations, picojson::value(picojson::array{})), "layer count"},
        {"dilations as number", setDim(format::keyDilations, num(2)), "layer count"},
        {"dilations as F32", setDim(format::keyDilations, picojson::value(std::string("*F32AAAAAA=="))), "layer count"},
        {"negative dilation", setDim(format::keyDilations, picojson::value(picojson::array{num(1), num(-2), num(1)})), "dilation"},
        {"zero taps", setDim(format::keyInputTaps, num(0)), "input tap count"},
        {"zero kernel", setDim(format::keyKernelSize, num(0)), "kernel size"},
        {"zero channels", setDim(format::keyChannels, num(0)), "channel count"},
        {"negative skip width", setDim(format::keySkipWidth, num(-8)), "skip width"},
        {"zero head width", setDim(format::keyHeadWidth, num(0)), "head width"},
        {"zero head depth", setDim(format::keyHeadDepth, num(0)), "head depth"},
        {"zero input count", setDim(format::keyInputCount, num(0)), "input count"},
        {"negative input width", setDim(format::keyInputSize, picojson::value(picojson::array{num(3), num(-1)})), "input width"},
        {"no input at all", setDim(format::keyInputSize, picojson::value(picojson::array{num(0), num(0)})), "total input width"},
        {"zero output width", setDim(format::keyOutputSize, picojson::value(picojson::array{num(3), num(0)})), "output width"},
        {"huge channels", setDim(format::keyChannels, num(1e9)), "channel count"},
        {"huge span", setDim(format::keyDilations, picojson::value(picojson::array{num(1 << 24), num(1 << 24)})), "span"},
        {"embedding without conditioning",
         [](picojson::object&, picojson::object& dims) {
             // Embedding width 2 with three rows, while the worked example sets no conditioning
             // width.
             dims[keyText(format::keyEmbeddingWidth)] = picojson::value(2.0);
             dims[keyText(format::keyEmbeddingCount)] = picojson::value(3.0);
         },
         "conditioning width"},
        {"empty embedding table",
         [](picojson::object&, picojson::object& dims) {
             // A nonzero embedding width with zero rows.
             dims[keyText(format::keyEmbeddingWidth)] = picojson::value(2.0);
             dims[keyText(format::keyEmbeddingCount)] = picojson::value(0.0);
         },
         "embedding count"},
        {"projection without conditioning", setDim(format::keyCondProjectionFlag, picojson::value(true)), "conditioning projection"},
        {"projection flag as number", setDim(format::keyCondProjectionFlag, num(1)), "is<bool>"},
        {"too few layers",
         [](picojson::object& section, picojson::object&) { section[keyText(format::keyLayers)].get<picojson::array>().pop_back(); },
         "layer list"},
        {"too few heads", [](picojson::object& section, picojson::object&) { section[keyText(format::keyHeads)].get<picojson::array>().pop_back(); },
         "head list"},
        {"short head",
         [](picojson::object& section, picojson::object&) {
             // Drops the last layer of head 1, leaving it with fewer layers than the head depth of
             // 2.
             section[keyText(format::keyHeads)].get<picojson::array>()[1].get<picojson::array>().pop_back();
         },
         "head holds"},
        {"too few final layers",
         [](picojson::object& section, picojson::object&) { section[keyText(format::keyFinalLayers)].get<picojson::array>().pop_back(); },
         "final layer list"},
        {"skip projection bias",
         [&](picojson::object& section, picojson::object&) {
             // Puts a bias of eight ones on the first layer's skip projection, a place the loader
             // refuses a bias.
             writer::setMember(firstLayer(section)[keyText(format::keyLayerOut)].get<picojson::object>(), format::keyLayerBias,
                               writer::tensorF32(std::vector<float>(8, 1.0f)));
         },
         "bias on its skip projection"},
        {"short convolution",
         [&](picojson::object& section, picojson::object&) {
             // Replaces the first layer's convolution weights with 10 elements, fewer than the
             // shape needs.
             writer::setMember(firstLayer(section)[keyText(format::keyLayerConv)].get<picojson::object>(), format::keyLayerWeights,
                               writer::tensorF32(std::vector<float>(10, 1.0f)));
         },
         "fewer elements"},
        {"missing layers", [](picojson::object& section, picojson::object&) { section.erase(keyText(format::keyLayers)); }, "Missing member"},
        {"missing head layout", [](picojson::object&, picojson::object& dims) { dims.erase(keyText(format::keyHeadLayout)); }, "Missing member"},
    };
    // The centred worked example must load without error first, so each failure below comes from
    // its one edit.
    const picojson::object valid = sectionOf(workedExample(true));
    ASSERT_EQ(loadError(valid), "");
    for (const auto& c : cases) {
        // Each case edits its own copy, and dimsOf is taken from that copy.
        picojson::object section = valid;
        c.edit(section, dimsOf(section));
        // The load runs a second time only to print its message when the substring is missing.
        EXPECT_NE(loadError(section).find(c.message), std::string::npos) << c.name << ": " << loadError(section);
    }
}

TEST(NetworkLoad, RejectsShortOrMistypedConditioningWeights)
{
    // A conditioning width of 2 plus a one-wide embedding gives 3 columns of conditioning weights.
    // With 2*8 rows that makes 48 elements per layer, the count the bad forms below are measured
    // against.
    NetworkShape s = workedExample(false);
    s.condWidth = 2;
    s.embeddingWidth = 1;
    s.embeddingCount = 2;
    const picojson::object valid = sectionOf(s);
    ASSERT_EQ(loadError(valid), "");
    // Four bad forms: one element short as F32, a bare number, the right count but as S32, and one
    // element short as F16 patterns.
    const picojson::value bad[] = {writer::tensorF32(std::vector<float>(2 * 8 * 3 - 1, 0.5f)), picojson::value(3.0),
                                   writer::tensorS32(std::vector<i32>(48, 1)), writer::tensorF16Patterns(std::vector<u16>(47, 0x3C00))};
    for (const picojson::value& weights : bad) {
        picojson::object section = valid;
        // Edits the conditioning weights of layer 1.
        auto& layer = section[keyText(format::keyLayers)].get<picojson::array>()[1].get<picojson::object>();
        writer::setMember(layer[keyText(format::keyLayerCond)].get<picojson::object>(), format::keyLayerWeights, weights);
        EXPECT_NE(loadError(section), "") << weights.serialize();
    }

    // Conditioning weights follow the one rule of every block matrix, in
    // every kernel set.
    for (const KernelMode mode : test::allKernelModes()) {
        // Kernel modes that the processor cannot run are skipped.
        if (!processorRuns(mode))
            continue;
        // Infinity, NaN and 70000, which is past the largest finite binary16 value, placed at one
        // position of an otherwise valid matrix. The load must fail in every mode with a message
        // naming the weight.
        for (const float weight : {float(INFINITY), float(NAN), 70000.0f}) {
            std::vector<float> weights(48, 0.5f);
            weights[5] = weight;
            picojson::object section = valid;
            auto& layer = section[keyText(format::keyLayers)].get<picojson::array>()[1].get<picojson::object>();
            writer::setMember(layer[keyText(format::keyLayerCond)].get<picojson::object>(), format::keyLayerWeights,
                              writer::tensorF32(weights));
            std::string error;
            try {
                test::LoadedNetwork loaded(section, mode);
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_NE(error.find("Weight "), std::string::npos) << int(mode) << " " << weight << ": " << error;
        }
    }
}

} // namespace
} // namespace kestrane
