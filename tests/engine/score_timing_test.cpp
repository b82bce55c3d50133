// The timing pass: note labels and their features, the placement and split
// of phonemes on fixture models whose network outputs are fixed, breaths,
// the exported functions' output rules, and scores they must refuse.

#include "synth/phoneme_tables.h"
#include "synth/phoneme_timing.h"
#include "synth/score_labels.h"
#include "synth/timing_model.h"
#include "timing_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace kestrane {
namespace {

using test::ScoreBuilder;

NoteLabel label(const char* phonemes, i32 midi = 60, f64 start = 0.0, f64 end = 0.5)
{
    NoteLabel l;
    l.phonemes = phonemes;
    l.midi = midi;
    l.noteName = midiToNoteName(midi);
    l.start = start;
    l.end = end;
    l.barPosition = 0.5;
    return l;
}

// Features of the middle label of three (with padding around them).
std::vector<f32> middleRow(const NoteLabel& prev, const NoteLabel& self, const NoteLabel& next)
{
    const std::vector<NoteLabel> labels = padLabels({prev, self, next});
    std::vector<LabelAnalysis> analyses;
    for (const NoteLabel& l : labels)
        analyses.push_back(analyseLabel(l));
    const std::vector<f32> all = labelFeatures(labels, analyses);
    return std::vector<f32>(all.begin() + 4 * labelFeatureWidth, all.begin() + 5 * labelFeatureWidth);
}

std::vector<i32> slotsSet(const std::vector<f32>& row, i32 from, i32 to)
{
    std::vector<i32> slots;
    for (i32 s = from; s < to; ++s)
        if (row[std::size_t(s)] != 0.0f)
            slots.push_back(s);
    return slots;
}

TEST(ScoreLabels, StringsAndNoteNames)
{
    EXPECT_EQ(splitString("", "-"), std::vector<std::string>{""});
    EXPECT_EQ(splitString("a--b-", "-"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(splitString("s+++t", "++"), (std::vector<std::string>{"s", "+t"}));
    EXPECT_EQ(joinStrings("++", {}), "");
    EXPECT_EQ(joinStrings("-", {"k", "a", "n"}), "k-a-n");
    EXPECT_EQ(countSubstring("aaaa", "aa"), 2);
    EXPECT_EQ(lastListedPhoneme({"k", "a", "n"}), 1);
    EXPECT_EQ(lastListedPhoneme({"s", "n", "t"}), 1); // no vowel: the last voiced consonant
    EXPECT_EQ(lastListedPhoneme({"k", "s", "t"}), 1); // then the last unvoiced fricative
    EXPECT_EQ(lastListedPhoneme({"k", "t"}), 1);      // else the last piece
    EXPECT_EQ(lastListedPhoneme({"a", "N"}), 1);      // "N" is listed as a vowel

    struct Case {
        float cents;
        i32 midi;
        const char* name;
    };
    const Case cases[] = {{0, 69, "A3"}, {-900, 60, "C3"}, {-1000, 59, "B2"}, {50, 70, "A#3"}, {-50, 68, "G#3"}, {6000, 129, "xx"}};
    for (const Case& c : cases) {
        ScoreNote note{};
        note.pitchCents = c.cents;
        note.end = 1.0;
        ScoreBuilder builder;
        builder.notes.push_back(note);
        std::vector<NoteLabel> labels;
        ASSERT_TRUE(makeNoteLabels(builder.score(), false, labels));
        EXPECT_EQ(labels[0].midi, c.midi) << c.cents;
        EXPECT_EQ(labels[0].noteName, c.name) << c.cents;
        EXPECT_EQ(noteNameToMidi(c.name), c.midi) << c.name;
    }
    EXPECT_EQ(noteNameToMidi("XX"), 129);
    EXPECT_EQ(noteNameToMidi("Db4"), 73);
    // Names below MIDI 24 carry a negative octave whose sign the reading
    // skips: they do not read back to their number (trained models know this).
    EXPECT_EQ(midiToNoteName(12), "C-1");
    EXPECT_EQ(noteNameToMidi("C-1"), 36);
    EXPECT_THROW(noteNameToMidi("C"), std::invalid_argument);
    EXPECT_THROW(noteNameToMidi(""), std::invalid_argument);
    EXPECT_THROW(noteNameToMidi("C99999999999"), std::out_of_range);
}

TEST(ScoreLabels, FeatureRows)
{
    const NoteLabel rest = [] {
        NoteLabel l;
        l.start = 0.0;
        l.end = 1.0;
        return l;
    }();
    // "k", "a", "n": onset 1, coda 1, groups 9 ("k") and 3 ("n").
    std::vector<f32> row = middleRow(rest, label("k-a-n"), rest);
    EXPECT_EQ(slotsSet(row, 0, 66), (std::vector<i32>{1, 4, 15, 30, 39, 54}));
    // "a" alone and a rest "sil": no onset or coda.
    EXPECT_EQ(slotsSet(middleRow(rest, label("a"), rest), 0, 66), (std::vector<i32>{0, 3, 20, 35, 50, 65}));
    EXPECT_EQ(slotsSet(middleRow(rest, rest, rest), 0, 66), (std::vector<i32>{0, 3, 20, 35, 50, 65}));
    // Four onset consonants set slot 4, which also stands for one coda
    // consonant (the long-syllable overlap, kept: trained models know it).
    EXPECT_EQ(slotsSet(middleRow(rest, label("s-t-r-k-a"), rest), 0, 6), (std::vector<i32>{3, 4}));
    EXPECT_EQ(slotsSet(middleRow(rest, label("a-n"), rest), 0, 6), (std::vector<i32>{0, 4}));

    // Intervals: a rise of 5 from the previous note, and to the next one.
    row = middleRow(label("a", 55), label("a", 60), label("a", 72));
    EXPECT_FLOAT_EQ(row[72], 0.29166669f);
    EXPECT_FLOAT_EQ(row[73], 0.70833331f);
    EXPECT_EQ(row[74], 0.0f);
    EXPECT_EQ(row[75], 1.0f);
    EXPECT_EQ(slotsSet(row, 66, 72), std::vector<i32>{});
    row = middleRow(rest, label("a", 60), label("a", 40));
    EXPECT_EQ(row[70], 1.0f);
    EXPECT_EQ(row[72], 0.5f); // from a rest: interval 0
    EXPECT_EQ(row[74], 1.0f); // a fall of 20
    // Durations.
    EXPECT_FLOAT_EQ(middleRow(rest, label("a", 60, 0.0, 0.5), rest)[76], 0.37580365f);
    EXPECT_FLOAT_EQ(middleRow(rest, label("a", 60, 0.0, 0.5), rest)[77], 0.62419635f);
    EXPECT_EQ(slotsSet(middleRow(rest, label("a", 60, 1.0, 3.0), rest), 76, 78), std::vector<i32>{77});
    EXPECT_EQ(slotsSet(middleRow(rest, label("a", 60, 1.0, 1.04), rest), 76, 78), std::vector<i32>{76});
    EXPECT_EQ(slotsSet(middleRow(rest, label("a", 60, 1.0, 1.0), rest), 76, 78), std::vector<i32>{76});
    EXPECT_EQ(slotsSet(middleRow(rest, label("a", 60, 0.0, 1e300), rest), 76, 78), std::vector<i32>{77});
    // Meter: on the second beat of a four-beat bar, off the beats, on the bar
    // line, and a bar of no beats.
    NoteLabel beat = label("a");
    beat.barPosition = 0.25;
    EXPECT_EQ(slotsSet(middleRow(rest, beat, rest), 78, 82), (std::vector<i32>{79, 80, 81}));
    beat.barPosition = 0.3;
    EXPECT_EQ(slotsSet(middleRow(rest, beat, rest), 78, 82), std::vector<i32>{});
    beat.barPosition = 0.0;
    beat.beatsPerBar = 0;
    EXPECT_EQ(slotsSet(middleRow(rest, beat, rest), 78, 82), (std::vector<i32>{78, 79, 80, 81}));
    // Melisma flags of the label and its neighbours.
    NoteLabel held = label("a");
    held.continuesSyllable = 1;
    EXPECT_EQ(slotsSet(middleRow(held, label("a"), held), 66, 69), (std::vector<i32>{67, 68}));

    // A padding label: a rest on the bar line, 2 s long, intervals 0.
    const std::vector<NoteLabel> padded = padLabels({});
    std::vector<LabelAnalysis> analyses;
    for (const NoteLabel& l : padded)
        analyses.push_back(analyseLabel(l));
    const std::vector<f32> features = labelFeatures(padded, analyses);
    const std::vector<f32> first(features.begin(), features.begin() + labelFeatureWidth);
    EXPECT_EQ(slotsSet(first, 66, 82), (std::vector<i32>{69, 70, 71, 72, 73, 74, 75, 77, 78, 79, 80, 81}));
    EXPECT_EQ(first[72], 0.5f);
}

// Onset and coda durations for network outputs of 0.
const f64 shortSpan = f64((0.0f + 1.0f) * 0.5f * 0.31f + 0.01f);

struct Expected {
    const char* name;
    f64 start;
    f64 end;
    u8 noteStart;
    u8 noteOn;
    u32 tag;
};

void expectPhonemes(const std::vector<TimedPhoneme>& got, const std::vector<Expected>& want, float cents)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(test::nameOf(got[k]), want[k].name) << k;
        EXPECT_DOUBLE_EQ(got[k].start, want[k].start) << k;
        EXPECT_DOUBLE_EQ(got[k].end, want[k].end) << k;
        EXPECT_EQ(got[k].noteStart, want[k].noteStart) << k;
        EXPECT_EQ(got[k].noteOn, want[k].noteOn) << k;
        EXPECT_EQ(got[k].tag, want[k].tag) << k;
        EXPECT_EQ(got[k].pitchCents, cents) << k;
    }
}

bool samePhoneme(const TimedPhoneme& a, const TimedPhoneme& b)
{
    return a.start == b.start && a.end == b.end && a.pitchCents == b.pitchCents && a.noteStart == b.noteStart && a.noteOn == b.noteOn &&
           std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.tag == b.tag;
}

TEST(ScoreTiming, GoldenScore)
{
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(test::constantTimingParts(0, 0, 0)));
    ScoreBuilder builder;
    builder.rest(0.0, 1.0).note(1.0, 2.0, -900.0f, {"s", "a", "n"}).rest(2.0, 3.0);
    const ::Score score = builder.score();
    EXPECT_EQ(Func_9cbce37f(model.get(), &score), 5);
    const f64 d = shortSpan;
    expectPhonemes(test::timedPhonemes(model.get(), score),
                   {{"sil", 0.0, 1.0 - d, 1, 1, emptyTag},
                    {"s", 1.0 - d, 1.0, 1, 0, 200},
                    {"a", 1.0, 2.0 - d, 0, 1, 201},
                    {"n", 2.0 - d, 2.0, 0, 0, 202},
                    {"sil", 2.0, 3.0, 1, 1, emptyTag}},
                   -900.0f);

    // The exported records read back into the working form; a name that
    // fills all 10 bytes is read within them.
    for (const TimedPhoneme& p : test::timedPhonemes(model.get(), score)) {
        TimedPhoneme again{};
        writeTimedPhoneme(readTimedPhoneme(p), again);
        EXPECT_TRUE(samePhoneme(again, p)) << test::nameOf(p);
    }
    TimedPhoneme full{};
    std::memcpy(full.name, "abcdefghij", 10);
    EXPECT_EQ(readTimedPhoneme(full).name, "abcdefghij");

    // The count pass reads no tags: every record carries the empty tag.
    std::vector<PhonemeRecord> untagged;
    ASSERT_TRUE(timeScore(*reinterpret_cast<const kestrane::TimingModel*>(model.get()), score, false, untagged));
    ASSERT_EQ(untagged.size(), 5u);
    for (const PhonemeRecord& record : untagged)
        EXPECT_EQ(record.tags, std::vector<u32>{emptyTag}) << record.name;

    // Every condition row the model has runs; the next one is refused.
    for (u32 condition = 0; condition < 4; ++condition) {
        const ::Score other = builder.score(condition);
        EXPECT_EQ(Func_9cbce37f(model.get(), &other), 5);
    }
    const ::Score beyond = builder.score(4);
    EXPECT_EQ(Func_9cbce37f(model.get(), &beyond), -1);

    // Network outputs of 1: the nucleus 0.16 s late, onset and coda at their
    // longest (0.32 s), the coda held 0.06 s behind the nucleus at most.
    test::TimingModelHandle late = test::createTimingModel(test::timingModelBytes(test::constantTimingParts(1, 1, 1)));
    const std::vector<TimedPhoneme> got = test::timedPhonemes(late.get(), score);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NEAR(got[2].start, 1.16, 1e-6);
    EXPECT_NEAR(got[1].start, 1.16 - 0.32, 1e-6);
    EXPECT_NEAR(got[3].start, 2.16 - 0.32, 1e-6);
}

TEST(ScoreTiming, ClustersSplitByTheDurationTable)
{
    struct Case {
        std::map<std::string, double> durations;
        f64 sShare; // of the onset span, before "t" starts
    };
    const Case cases[] = {
        {{{"s", 1.0}, {"t", 3.0}}, 0.25},
        {{{"s", 1.0}, {"t", -1.0}}, 0.5}, // weights summing to zero: equal shares
        {{{"s", -1.0}, {"t", 3.0}}, -0.5}, // negative weights stay as given
        {{}, 0.5},                         // symbols the table lacks: span / k each
    };
    for (const Case& c : cases) {
        test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(test::constantTimingParts(0, 0, 0, c.durations)));
        ScoreBuilder builder;
        builder.rest(0.0, 1.0).note(1.0, 2.0, 0.0f, {"s", "t", "a"}).rest(2.0, 3.0);
        const std::vector<TimedPhoneme> got = test::timedPhonemes(model.get(), builder.score());
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(test::nameOf(got[1]), "s");
        EXPECT_EQ(test::nameOf(got[2]), "t");
        const f64 onset = 1.0 - shortSpan;
        EXPECT_DOUBLE_EQ(got[1].start, onset);
        EXPECT_NEAR(got[2].start, onset + c.sShare * shortSpan, 1e-12);
        EXPECT_EQ(got[1].noteStart, 1);
        EXPECT_EQ(got[2].noteStart, 0);
        EXPECT_EQ(got[1].tag, 200u);
        EXPECT_EQ(got[2].tag, 201u);
        EXPECT_EQ(got[3].tag, 202u);
    }

    // A coda cluster: every piece carries the tag of the first coda phoneme
    // (kept: the models' tag rule), the last coda phoneme closes at the rest.
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(test::constantTimingParts(0, 0, 0, {{"n", 1.0}, {"t", 1.0}})));
    ScoreBuilder builder;
    builder.rest(0.0, 1.0).note(1.0, 2.0, 0.0f, {"a", "n", "t"}).rest(2.0, 3.0);
    const std::vector<TimedPhoneme> got = test::timedPhonemes(model.get(), builder.score());
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(test::nameOf(got[1]), "a");
    EXPECT_EQ(got[1].noteStart, 1); // no onset: the nucleus starts the note
    EXPECT_EQ(test::nameOf(got[2]), "n");
    EXPECT_EQ(test::nameOf(got[3]), "t");
    EXPECT_EQ(got[2].tag, 201u);
    EXPECT_EQ(got[3].tag, 201u);
    EXPECT_DOUBLE_EQ(got[2].start, 2.0 - shortSpan);
    EXPECT_DOUBLE_EQ(got[3].start, 2.0 - shortSpan / 2);
}

TEST(ScoreTiming, BreathsAndMelisma)
{
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(test::constantTimingParts(0, 0, 0)));
    struct Case {
        f64 leading; // length of the leading rest
        std::vector<Expected> want;
    };
    const Case cases[] = {
        {0.4, {{"br", 0.0, 0.4, 1, 1, emptyTag}, {"a", 0.4, 1.4, 1, 1, 200}, {"sil", 1.4, 3.0, 1, 1, emptyTag}}},
        {2.0, {{"sil", 0.0, 1.4, 1, 1, emptyTag}, {"br", 1.4, 2.0, 1, 1, emptyTag}, {"a", 2.0, 3.0, 1, 1, 200},
               {"sil", 3.0, 4.6, 1, 1, emptyTag}}},
    };
    for (const Case& c : cases) {
        ScoreBuilder builder;
        builder.rest(0.0, c.leading).note(c.leading, c.leading + 1.0, 0.0f, {"a"}).rest(c.leading + 1.0, c.leading + 2.6);
        expectPhonemes(test::timedPhonemes(model.get(), builder.score(0, 1)), c.want, 0.0f);
    }

    // A melisma note holds the vowel as "-"; a rest inside the phrase becomes
    // a breath that carries the pitch before it.
    ScoreBuilder builder;
    builder.rest(0.0, 0.5).note(0.5, 1.5, 100.0f, {"a"}).note(1.5, 2.5, 300.0f, {"a"}, 1).rest(2.5, 3.0).note(3.0, 3.5, 0.0f, {"a"}).rest(3.5, 4.5);
    const std::vector<TimedPhoneme> got = test::timedPhonemes(model.get(), builder.score(0, 1));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(test::nameOf(got[2]), "-");
    EXPECT_EQ(got[2].noteStart, 1);
    EXPECT_EQ(got[2].noteOn, 1);
    EXPECT_EQ(got[2].pitchCents, 300.0f);
    EXPECT_EQ(test::nameOf(got[3]), "br");
    EXPECT_EQ(got[3].pitchCents, 300.0f);
    EXPECT_EQ(got[3].tag, 400u); // the rest's own phoneme tag
    EXPECT_EQ(test::nameOf(got[0]), "br");
    EXPECT_EQ(got[0].pitchCents, 100.0f); // the leading silence: the pitch after it
    EXPECT_EQ(test::nameOf(got[5]), "sil");
}

TEST(ScoreTiming, OutputRulesOnARandomModel)
{
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(writer::randomTimingModel(82, 16, 4, 11)));
    const char* const syllables[][3] = {{"k", "a", ""}, {"s", "a", "n"}, {"t", "o", ""}, {"i", "", ""}, {"ts\\", "uo", "N"}};
    std::mt19937 rng(3);
    ScoreBuilder builder;
    builder.rest(0.0, 0.5);
    f64 t = 0.5;
    for (int k = 0; k < 60; ++k) {
        const auto& s = syllables[rng() % 5];
        ScoreNote n{};
        n.start = t;
        n.end = t + 0.1 + f64(rng() % 7) * 0.1;
        n.pitchCents = f32(i32(rng() % 25) - 12) * 100.0f;
        n.beatsPerBar = 4;
        n.barPosition = f32(rng() % 8) / 8.0f;
        n.continuesSyllable = u8(rng() % 6 == 0);
        for (const char* p : s)
            if (*p != '\0') {
                std::strcpy(n.phonemes[n.phonemeCount], p);
                n.phonemeTags[n.phonemeCount] = u32(k * 10 + n.phonemeCount);
                ++n.phonemeCount;
            }
        builder.notes.push_back(n);
        t = n.end;
        if (rng() % 9 == 0) {
            builder.rest(t, t + 1.5);
            t += 1.5;
        }
    }
    builder.rest(t, t + 1.0);
    for (u8 breaths : {0, 1}) {
        const ::Score score = builder.score(3, breaths);
        const i32 count = Func_9cbce37f(model.get(), &score);
        const std::vector<TimedPhoneme> all = test::timedPhonemes(model.get(), score);
        ASSERT_EQ(i32(all.size()), count);
        ASSERT_GT(count, 60);
        EXPECT_EQ(all.front().start, 0.0);
        EXPECT_EQ(all.back().end, t + 1.0);
        for (i32 k = 1; k < count; ++k)
            EXPECT_EQ(all[std::size_t(k)].start, all[std::size_t(k - 1)].end) << k;

        // Smaller and larger capacities: the first records, the rest of the
        // caller's array untouched.
        for (i32 capacity : {0, 3, count, count + 5}) {
            std::vector<TimedPhoneme> items(std::size_t(count + 8));
            std::memset(items.data(), 0x5a, items.size() * sizeof(TimedPhoneme));
            TimedPhonemeList list{items.data(), capacity, {}};
            ASSERT_EQ(Func_cfc85a30(model.get(), &score, &list), 0);
            const i32 written = std::min(capacity, count);
            ASSERT_EQ(list.count, written);
            for (std::size_t k = 0; k < std::size_t(written); ++k)
                EXPECT_TRUE(samePhoneme(items[k], all[k])) << k;
            for (std::size_t k = std::size_t(written); k < items.size(); ++k)
                EXPECT_EQ(items[k].tag, 0x5a5a5a5au);
        }
    }
}

TEST(ScoreTiming, ConcurrentCallsOnOneModel)
{
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(writer::randomTimingModel(82, 16, 4, 2)));
    ScoreBuilder builder;
    builder.rest(0.0, 1.0);
    for (int k = 0; k < 40; ++k)
        builder.note(1.0 + 0.25 * k, 1.25 + 0.25 * k, f32(k % 12) * 100.0f, {"k", "a", "n"});
    builder.rest(11.0, 12.0);
    const ::Score score = builder.score(2, 1);
    const std::vector<TimedPhoneme> alone = test::timedPhonemes(model.get(), score);
    std::vector<std::vector<TimedPhoneme>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            for (int run = 0; run < 20; ++run)
                result = test::timedPhonemes(model.get(), score);
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), alone.size());
        for (std::size_t k = 0; k < alone.size(); ++k)
            EXPECT_TRUE(samePhoneme(result[k], alone[k])) << k;
    }
}

TEST(ScoreTiming, DegenerateAndHostileScores)
{
    test::TimingModelHandle model = test::createTimingModel(test::timingModelBytes(test::constantTimingParts(0, 0, 0)));
    // No notes: nothing to time.
    ScoreBuilder none;
    ::Score score = none.score();
    EXPECT_EQ(Func_9cbce37f(model.get(), &score), 0);
    // One rest: one silence over it; two rests: two silences.
    ScoreBuilder one;
    one.rest(0.0, 1.5);
    expectPhonemes(test::timedPhonemes(model.get(), one.score()), {{"sil", 0.0, 1.5, 1, 1, emptyTag}}, -10000.0f);
    ScoreBuilder two;
    two.rest(0.0, 1.0).rest(1.0, 2.0);
    expectPhonemes(test::timedPhonemes(model.get(), two.score()),
                   {{"sil", 0.0, 1.0, 1, 1, emptyTag}, {"sil", 1.0, 2.0, 1, 1, emptyTag}}, -10000.0f);
    // Two notes whose first has no coda and second no onset: the sounding
    // note's pitch fills in.
    ScoreBuilder pair;
    pair.rest(0.0, 1.0).note(1.0, 2.0, -900.0f, {"a"});
    const std::vector<TimedPhoneme> paired = test::timedPhonemes(model.get(), pair.score());
    ASSERT_EQ(paired.size(), 2u);
    EXPECT_EQ(paired[0].pitchCents, -900.0f);
    EXPECT_EQ(paired[1].pitchCents, -900.0f);
    // Phoneme entries without a terminator are read within their 8 bytes;
    // 7 characters fill name bytes 22 to 28.
    ScoreBuilder full;
    full.rest(0.0, 1.0).note(1.0, 2.0, 0.0f, {"abcdefg", "a"}).rest(2.0, 3.0);
    std::memcpy(full.notes[1].phonemes[0], "abcdefgh", 8);
    std::memcpy(full.notes[1].phonemes[1], "aaaaaaaa", 8);
    const std::vector<TimedPhoneme> named = test::timedPhonemes(model.get(), full.score());
    ASSERT_EQ(named.size(), 4u);
    EXPECT_EQ(std::memcmp(named[1].name, "abcdefgh\0", 10), 0);
    full.notes[1].phonemes[0][7] = '\0';
    const std::vector<TimedPhoneme> seven = test::timedPhonemes(model.get(), full.score());
    EXPECT_EQ(std::memcmp(seven[1].name, "abcdefg\0\0", 10), 0);
    EXPECT_EQ(Func_9cbce37f(model.get(), &score), 0);

    // Rests carrying low or sentinel pitches still run.
    for (float cents : {-7000.0f, -1e9f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        ScoreBuilder rests;
        rests.rest(0.0, 1.0, cents).note(1.0, 2.0, 0.0f, {"a"}).add(2.0, 3.0, cents, 1, {"a"});
        const ::Score s = rests.score();
        EXPECT_EQ(Func_9cbce37f(model.get(), &s), 3) << cents;
    }

    // Refused: -1 from both functions.
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(ScoreBuilder&, ::Score&)> edit;
    };
    const Case refused[] = {
        {"negative note count", [](ScoreBuilder&, ::Score& s) { s.noteCount = -1; }},
        {"null notes", [](ScoreBuilder&, ::Score& s) { s.notes = nullptr; }},
        {"phoneme count 9", [](ScoreBuilder& b, ::Score&) { b.notes[1].phonemeCount = 9; }},
        {"phoneme count -1", [](ScoreBuilder& b, ::Score&) { b.notes[1].phonemeCount = -1; }},
        {"condition index beyond the model", [](ScoreBuilder&, ::Score& s) { s.conditionIndex = 4; }},
        {"MIDI below 0", [](ScoreBuilder& b, ::Score&) { b.notes[1].pitchCents = -7000.0f; }},
        {"NaN pitch", [](ScoreBuilder& b, ::Score&) { b.notes[1].pitchCents = std::numeric_limits<float>::quiet_NaN(); }},
        {"infinite pitch", [](ScoreBuilder& b, ::Score&) { b.notes[1].pitchCents = std::numeric_limits<float>::infinity(); }},
        {"huge pitch", [](ScoreBuilder& b, ::Score&) { b.notes[1].pitchCents = 3e37f; }},
        {"NaN start", [=](ScoreBuilder& b, ::Score&) { b.notes[1].start = nan; }},
        {"infinite end", [](ScoreBuilder& b, ::Score&) { b.notes[2].end = std::numeric_limits<f64>::infinity(); }},
        {"end before start", [](ScoreBuilder& b, ::Score&) { b.notes[1].end = 0.5; }},
        {"times whose spans overflow", [](ScoreBuilder& b, ::Score& s) {
             ScoreBuilder far;
             far.rest(0.0, 1.0).note(1.7e308, 1.7e308, 0.0f, {"a", "s", "t"}).note(-1.7e308, -1.7e308, 0.0f, {"a"}).rest(2.0, 3.0);
             b.notes = far.notes;
             s = b.score();
         }},
    };
    for (const Case& c : refused) {
        ScoreBuilder builder;
        builder.rest(0.0, 1.0).note(1.0, 2.0, 0.0f, {"s", "a"}).rest(2.0, 3.0);
        ::Score s = builder.score();
        c.edit(builder, s);
        EXPECT_EQ(Func_9cbce37f(model.get(), &s), -1) << c.what;
        bool ok = true;
        test::timedPhonemes(model.get(), s, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    EXPECT_EQ(Func_9cbce37f(nullptr, &score), -1);
    EXPECT_EQ(Func_9cbce37f(model.get(), nullptr), -1);
    EXPECT_EQ(Func_cfc85a30(model.get(), &score, nullptr), -1);
}

} // namespace
} // namespace kestrane
