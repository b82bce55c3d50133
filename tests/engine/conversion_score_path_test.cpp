// The conversion model's score path: the frame-count query and the feature
// rows it renders into the caller's matrix.

#include "converter_test_support.h"
#include "kestrane_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kestrane {
namespace {

using test::loadVoice;

struct Span {
    const char* name;
    double start;
    double end;
    u32 tag = 0xffffffffu;
};

std::vector<TimedPhoneme> timed(const std::vector<Span>& spans)
{
    std::vector<TimedPhoneme> out(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        TimedPhoneme& t = out[i];
        std::memset(&t, 0, sizeof t);
        t.start = spans[i].start;
        t.end = spans[i].end;
        std::memcpy(t.name, spans[i].name, std::min(sizeof t.name - 1, std::strlen(spans[i].name)));
        t.tag = spans[i].tag;
    }
    return out;
}

const ::ConversionVoiceModel* handleOf(const ConversionVoiceModel& m) { return reinterpret_cast<const ::ConversionVoiceModel*>(&m); }

// Renders spans with capacity rows at stride; the matrix is filled with a
// sentinel first. Returns the call's result; rows and data are the matrix's.
struct Rendered {
    i32 result;
    i32 rows;
    std::vector<f32> data;
};
Rendered renderSpans(const ConversionVoiceModel& model, const std::vector<Span>& spans, i32 capacity, i32 stride, i32 storageRows = -1)
{
    std::vector<TimedPhoneme> items = timed(spans);
    TimedPhonemeList list{items.data(), i32(items.size()), {}};
    Rendered r;
    r.data.assign(std::size_t(std::max(storageRows < 0 ? capacity : storageRows, 1)) * std::size_t(std::max(stride, 1)), 7.5f);
    FeatureMatrix m{r.data.data(), capacity, stride};
    r.result = Func_133d38ab(handleOf(model), &list, &m);
    r.rows = m.rows;
    return r;
}

const std::vector<Span> withPlaceholders{{"a", 0.0, 1.0}, {"-", 1.0, 1.5}, {"i", 1.5, 2.0}, {"-", 2.0, 3.0}};
const std::vector<Span> placeholdersMerged{{"a", 0.0, 1.5}, {"i", 1.5, 3.0}};

TEST(ConversionScorePath, FrameCountUsesTheWholeListsLastEnd)
{
    const auto model = loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 3));
    ASSERT_TRUE(model);
    struct Case {
        std::vector<Span> spans;
        u32 frames;
    };
    const Case cases[] = {
        {{}, 0},
        {withPlaceholders, 600},               // 3.0 s at 5 ms, the trailing "-" included
        {{{"a", 0.0, 0.9999}}, 199},           // truncated, not rounded
        {{{"a", 0.0, 0.0049}}, 0},
        {{{"a", 0.0, 1.0}, {"-", 1.0, 2.0}}, 400},
    };
    for (const Case& c : cases) {
        std::vector<TimedPhoneme> items = timed(c.spans);
        const TimedPhonemeList list{items.data(), i32(items.size()), {}};
        EXPECT_EQ(Func_b2d96da8(handleOf(*model), &list), c.frames);
    }
    std::vector<TimedPhoneme> items = timed(withPlaceholders);
    const TimedPhonemeList negative{items.data(), -3, {}};
    EXPECT_EQ(Func_b2d96da8(handleOf(*model), &negative), 0u);
    EXPECT_EQ(Func_b2d96da8(handleOf(*model), nullptr), 0u);
    EXPECT_EQ(Func_b2d96da8(nullptr, &negative), 0u);
}

// "-" records are dropped before rendering: the rows equal those of the list
// with each "-" absorbed by the span before it.
TEST(ConversionScorePath, PlaceholdersAreDroppedBeforeRendering)
{
    const auto model = loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 3));
    const i32 dim = i32(model->featureDim());
    const Rendered a = renderSpans(*model, withPlaceholders, 600, dim);
    const Rendered b = renderSpans(*model, placeholdersMerged, 600, dim);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(a.rows, 600);
    EXPECT_EQ(a.data, b.data);
    for (f32 v : a.data)
        ASSERT_TRUE(std::isfinite(v));
}

// Capacity and stride: min(capacity, frames) rows, floats beyond featureDim
// and rows beyond those written keep their sentinel; the rows do not depend
// on the stride or capacity.
TEST(ConversionScorePath, CapacityAndStrideBoundWhatIsWritten)
{
    const auto model = loadVoice(writer::voiceModelPreset(writer::ModelSize::tiny, 3));
    const i32 dim = i32(model->featureDim());
    const std::vector<Span> spans{{"pau", 0.0, 0.2}, {"a", 0.2, 0.5}, {"u", 0.5, 0.6}};
    const Rendered full = renderSpans(*model, spans, 120, dim);
    ASSERT_EQ(full.result, 0);
    ASSERT_EQ(full.rows, 120);

    const Rendered wide = renderSpans(*model, spans, 50, dim + 3, 60);
    ASSERT_EQ(wide.result, 0);
    EXPECT_EQ(wide.rows, 50);
    for (i32 r = 0; r < 60; ++r)
        for (i32 c = 0; c < dim + 3; ++c) {
            const f32 v = wide.data[std::size_t(r * (dim + 3) + c)];
            if (r < 50 && c < dim)
                ASSERT_EQ(v, full.data[std::size_t(r * dim + c)]) << r << " " << c;
            else
                ASSERT_EQ(v, 7.5f) << r << " " << c;
        }

    const Rendered more = renderSpans(*model, spans, 500, dim);
    EXPECT_EQ(more.rows, 120);
    EXPECT_EQ(more.data[std::size_t(120 * dim)], 7.5f);
}

TEST(ConversionScorePath, RefusalsLeaveTheMatrixAlone)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
    const auto model = loadVoice(p);
    const i32 dim = i32(model->featureDim());
    const std::vector<Span> spans{{"a", 0.0, 0.3}, {"i", 0.3, 0.6}};

    // A stride below the row width fails only when rows are to be written.
    Rendered r = renderSpans(*model, spans, 10, dim - 1, 20);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.rows, 10);
    for (f32 v : r.data)
        ASSERT_EQ(v, 7.5f);
    r = renderSpans(*model, spans, 10, -5, 20);
    EXPECT_EQ(r.result, -1);
    r = renderSpans(*model, spans, 0, -5, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.rows, 0);
    r = renderSpans(*model, {}, 10, dim);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.rows, 0);

    std::vector<TimedPhoneme> items = timed(spans);
    TimedPhonemeList list{items.data(), 2, {}};
    FeatureMatrix m{nullptr, 10, dim};
    EXPECT_EQ(Func_133d38ab(handleOf(*model), &list, &m), -1);
    EXPECT_EQ(m.rows, 10);
    EXPECT_EQ(Func_133d38ab(handleOf(*model), &list, nullptr), -1);
    EXPECT_EQ(Func_133d38ab(handleOf(*model), nullptr, &m), -1);
    EXPECT_EQ(Func_133d38ab(nullptr, &list, &m), -1);
    TimedPhonemeList missing{nullptr, 2, {}};
    EXPECT_EQ(Func_133d38ab(handleOf(*model), &missing, &m), -1);

    // A phoneme with a negative id in the model's table.
    p.phonemes["x"] = -4;
    const auto negative = loadVoice(p);
    ASSERT_TRUE(negative);
    r = renderSpans(*negative, {{"a", 0.0, 0.3}, {"x", 0.3, 0.6}}, 10, dim);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.rows, 10);
    r = renderSpans(*negative, spans, 10, dim);
    EXPECT_EQ(r.result, 0);

    // A duration scale whose log-durations are no numbers: the voice still
    // loads (it converts), but scores are refused rather than rendered into
    // rows of NaN.
    const struct {
        const char* name;
        f32 low, high;
    } scales[] = {{"shortest 0", 0.0f, 2.0f}, {"longest negative", 0.01f, -1.0f}, {"equal", 0.5f, 0.5f}};
    for (const auto& scale : scales) {
        writer::VoiceModelParts q = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
        q.config.scoreDurationLow = scale.low;
        q.config.scoreDurationHigh = scale.high;
        const auto unusable = loadVoice(q);
        ASSERT_TRUE(unusable) << scale.name;
        r = renderSpans(*unusable, spans, 10, dim);
        EXPECT_EQ(r.result, -1) << scale.name;
        EXPECT_EQ(r.rows, 10) << scale.name;
        for (f32 v : r.data)
            ASSERT_EQ(v, 7.5f) << scale.name;
    }
}

// With a tag block (slot layout, 3 tags) a tag beyond the block fails the
// render; no tag (all bits set) and tags below the count render.
TEST(ConversionScorePath, TagsBeyondTheModelsTagBlockAreRefused)
{
    writer::VoiceModelParts p = writer::voiceModelPreset(writer::ModelSize::tiny, 3);
    p.config.scoreAlternateLayout = true;
    p.config.scoreExtraInputs = 3;
    const i32 encoded = writer::encodedPhonemeWidth(p.config, i32(p.phonemes.size()));
    p.sectionB = writer::randomGruWeights(encoded, 8, 8, 6);
    p.sectionC = writer::randomNetworkWeights(writer::shape({encoded}, {8}, 8, {1, 2}), 7);
    const auto model = loadVoice(p);
    ASSERT_TRUE(model);
    const i32 dim = i32(model->featureDim());
    for (const u32 tag : {0u, 2u, 0xffffffffu})
        EXPECT_EQ(renderSpans(*model, {{"a", 0.0, 0.3, tag}, {"i", 0.3, 0.6, 1}}, 10, dim).result, 0) << tag;
    for (const u32 tag : {3u, 0xfffffffeu}) {
        const Rendered r = renderSpans(*model, {{"a", 0.0, 0.3, tag}, {"i", 0.3, 0.6, 1}}, 10, dim);
        EXPECT_EQ(r.result, -1) << tag;
        EXPECT_EQ(r.rows, 10);
    }
}

} // namespace
} // namespace kestrane
