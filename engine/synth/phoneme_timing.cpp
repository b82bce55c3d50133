/*
 * Turns the timing network's per-note outputs into timed phoneme records for a score.
 * buildScoreLabels pads the note labels, analyses each one and runs the timing network. It hands
 * labels, analyses and outputs to assemblePhonemes, which converts each note's outputs into a
 * NoteTiming, lays out coda, onset and nucleus records between neighbouring nuclei, splits joined
 * names and fills in pitches. timeScore adds the model and score checks, the optional breath pass
 * and a finiteness check on every time; writeTimedPhoneme and readTimedPhoneme convert between
 * records and the exported TimedPhoneme.
 */
#include "synth/phoneme_timing.h"

#include "synth/score_records.h"
#include "synth/timing_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrane {
namespace {

// Timing values of one note.
struct NoteTiming {
    f64 nucleus = 0.0; // T
    f64 onset = 0.0;   // Don
    f64 coda = 0.0;    // Dco
    f64 pitch = 0.0;   // P
};

// Each output is mapped linearly from -1..1. y[0] becomes a nucleus offset of -0.16 to +0.16 s
// from the note's start (y[0] = 0 gives 0). y[1] and y[2] become onset and coda lengths of 0.01 to
// 0.32 s. The onset length stays 0 when the note has no onset consonants (v is 0).
NoteTiming noteTiming(const NoteLabel& label, const LabelAnalysis& analysis, const f32* y)
{
    NoteTiming timing;
    const f32 offset = (y[0] + 1.0f) * 0.5f * 0.32f - 0.16f;
    timing.nucleus = label.start + f64(offset);
    timing.onset = analysis.v > 0 ? f64((y[1] + 1.0f) * 0.5f * 0.31f + 0.01f) : 0.0;
    timing.coda = f64((y[2] + 1.0f) * 0.5f * 0.31f + 0.01f);
    // A rest ("xx") takes pitchOfRest; otherwise the note number becomes cents with 69 at 0, so 60
    // gives 6000 - 7200 + 300 = -900.
    timing.pitch = label.noteName == "xx" ? pitchOfRest : f64(noteNameToMidi(label.noteName)) * 100.0 - 7200.0 + 300.0;
    return timing;
}

// tags[index]; the fallback position's tag beyond them; the empty tag when
// there are none.
u32 tagAt(const std::vector<u32>& tags, std::size_t index, std::size_t fallback)
{
    if (tags.empty())
        return emptyTag;
    // The fallback is clamped to the last index, so passing tags.size() as the fallback picks the
    // last tag.
    return index < tags.size() ? tags[index] : tags[std::min(fallback, tags.size() - 1)];
}

std::vector<std::string> pieceRange(const std::vector<std::string>& parts, std::size_t from, std::size_t to)
{
    return std::vector<std::string>(parts.begin() + std::ptrdiff_t(from), parts.begin() + std::ptrdiff_t(to));
}

// Turns a record whose name joins phonemes with "++" into one record per piece, sharing the time
// up to the next record's start. A piece's weight is its duration-table entry, or an equal share
// of the span when the table lacks it; the weights are then scaled to fill the span. Example: a
// span of 0.3 s with entries 0.05 and 0.1 gives scale 2 and starts at +0 and +0.1 s. Ends are set
// later by assemblePhonemes.
void appendSplit(const TimingModel& model, const PhonemeRecord& record, f64 nextStart, std::vector<PhonemeRecord>& out)
{
    const std::vector<std::string> pieces = splitString(record.name, "++");
    const std::size_t k = pieces.size();
    if (k == 1) {
        out.push_back(record);
        return;
    }
    const f64 span = nextStart - record.start;
    std::vector<f64> weights(k);
    f64 sum = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        const auto entry = model.durationTable.find(pieces[i]);
        weights[i] = entry != model.durationTable.end() ? f64(entry->second) : span / f64(k);
        sum += weights[i];
    }
    if (sum == 0.0) {
        // No defined split: equal shares.
        std::fill(weights.begin(), weights.end(), 1.0);
        sum = f64(k);
    }
    const f64 scale = span / sum;
    f64 before = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        PhonemeRecord piece;
        piece.start = record.start + before * scale;
        piece.name = pieces[i];
        // Piece i takes the record's i-th tag, so a cluster's tags line up with its pieces.
        piece.tags = {i < record.tags.size() ? record.tags[i] : emptyTag};
        piece.noteStart = i == 0 ? record.noteStart : 0;
        piece.noteOn = i + 1 == k ? record.noteOn : 0;
        piece.pitch = record.pitch;
        out.push_back(std::move(piece));
        before += weights[i];
    }
}

} // namespace

std::vector<PhonemeRecord> assemblePhonemes(const TimingModel& model, const std::vector<NoteLabel>& labels,
                                            const std::vector<LabelAnalysis>& analyses, const std::vector<f32>& outputs)
{
    // n counts the real notes, excluding the padding labels on each side; outputs are indexed by
    // padded position.
    const std::size_t n = labels.size() - 2 * paddingLabels;
    if (n == 0)
        return {};
    std::vector<NoteTiming> timings(n);
    for (std::size_t j = 0; j < n; ++j)
        timings[j] = noteTiming(labels[paddingLabels + j], analyses[paddingLabels + j], &outputs[(paddingLabels + j) * timingOutputWidth]);

    std::vector<PhonemeRecord> coarse;
    // The first note is never emitted itself: this silence from 0 stands for it, which is why the
    // loop starts at j = 1.
    coarse.push_back(PhonemeRecord{0.0, 0.0, "sil", {emptyTag}, 1, 1, pitchNotSet});
    for (std::size_t j = 1; j < n; ++j) {
        const NoteLabel& prevLabel = labels[paddingLabels + j - 1];
        const NoteLabel& label = labels[paddingLabels + j];
        const LabelAnalysis& prev = analyses[paddingLabels + j - 1];
        const LabelAnalysis& note = analyses[paddingLabels + j];
        const NoteTiming& P = timings[j - 1];
        const NoteTiming& N = timings[j];
        // M bounds the previous note's share: halfway between the two nuclei, but at most 0.06 s
        // after the previous nucleus. The onset starts onset seconds before this nucleus, yet not
        // before M. Example: nuclei at 1.0 and 1.5 with onset 0.1 give M = min(1.25, 1.06) = 1.06
        // and onsetStart = 1.4.
        const f64 M = std::min((N.nucleus + P.nucleus) / 2, P.nucleus + 0.06);
        const f64 onsetStart = std::max(M, N.nucleus - N.onset);
        if (prev.a > 0) {
            PhonemeRecord coda;
            // The coda starts halfway from the previous nucleus to M, capped at 0.05 s after it,
            // but is pushed later so that it lasts at most P.coda before the onset. With the
            // numbers above and P.coda 0.1 this is max(1.03, 1.3) = 1.3.
            coda.start = std::max(std::min((P.nucleus + M) / 2, P.nucleus + 0.05), onsetStart - P.coda);
            coda.name = joinStrings("++", pieceRange(prev.parts, prev.parts.size() - std::size_t(prev.a), prev.parts.size()));
            // The coda's tag is the one after the previous note's onset and nucleus tags, or the
            // last tag when there are too few; every coda piece shares it.
            const u32 tag = tagAt(prevLabel.tags, std::size_t(prev.v) + 1, prevLabel.tags.size());
            coda.tags.assign(std::size_t(prev.a), tag);
            // A coda of the note that stands for the leading silence gets no pitch here; the pitch
            // fill supplies one.
            coda.pitch = j == 1 ? pitchNotSet : P.pitch;
            coarse.push_back(std::move(coda));
        }
        if (note.v > 0) {
            PhonemeRecord onset;
            onset.start = onsetStart;
            onset.name = joinStrings("++", pieceRange(note.parts, 0, std::size_t(note.v)));
            for (std::size_t i = 0; i < std::size_t(note.v); ++i)
                onset.tags.push_back(tagAt(label.tags, i, 0));
            onset.noteStart = 1;
            onset.pitch = N.pitch;
            coarse.push_back(std::move(onset));
        }
        PhonemeRecord nucleus;
        nucleus.start = N.nucleus;
        const bool held = label.continuesSyllable != 0;
        // A label that continues the previous syllable sings "-" instead of its own nucleus
        // phoneme.
        nucleus.name = held ? "-" : note.parts[std::size_t(note.v)];
        nucleus.tags = {tagAt(label.tags, std::size_t(note.v), 0)};
        // The note's start is marked on the onset when there is one, otherwise on the nucleus.
        nucleus.noteStart = held || note.v == 0 ? 1 : 0;
        nucleus.noteOn = 1;
        nucleus.pitch = N.pitch;
        coarse.push_back(std::move(nucleus));
    }

    std::vector<PhonemeRecord> records;
    // The last coarse record, the final note's nucleus, is not copied; its start becomes the
    // trailing silence's start below.
    for (std::size_t c = 0; c + 1 < coarse.size(); ++c)
        appendSplit(model, coarse[c], coarse[c + 1].start, records);

    // Pitch fill. Without a record 1 (one note, or two whose first has no
    // coda and whose second no onset) the last note's pitch stands in.
    f64 r = records.size() >= 2 ? records[1].pitch : timings[n - 1].pitch;
    if (!records.empty())
        records[0].pitch = r;
    // Forward fill: a pitch below -9999 counts as unset and takes the last set pitch before it.
    for (PhonemeRecord& record : records) {
        if (record.pitch < -9999.0)
            record.pitch = r;
        else
            r = record.pitch;
    }
    records.push_back(PhonemeRecord{coarse.back().start, 0.0, "sil", {emptyTag}, 1, 1, r});
    // Each record ends where the next one starts, and the trailing silence ends at the last real
    // note's end, so the records leave no gaps.
    for (std::size_t i = 0; i + 1 < records.size(); ++i)
        records[i].end = records[i + 1].start;
    records.back().end = labels[paddingLabels + n - 1].end;
    return records;
}

void applyBreathPass(std::vector<PhonemeRecord>& records)
{
    if (records.empty())
        return;
    std::vector<PhonemeRecord> out;
    out.reserve(records.size() + records.size() / 2);
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        PhonemeRecord& record = records[i];
        if (record.name != "sil") {
            out.push_back(std::move(record));
            continue;
        }
        // Every silence before the last, split or not, is marked as both a note start and note on.
        record.noteStart = 1;
        record.noteOn = 1;
        if (record.end - record.start < 1.0) {
            record.name = "br";
            out.push_back(std::move(record));
            continue;
        }
        PhonemeRecord breath = record;
        breath.name = "br";
        // The breath takes the final 0.6 s and the silence keeps the rest.
        breath.start = record.end - 0.6;
        record.end = breath.start;
        out.push_back(std::move(record));
        out.push_back(std::move(breath));
    }
    // The last record, the trailing silence, is never changed.
    out.push_back(std::move(records.back()));
    records = std::move(out);
}

std::vector<PhonemeRecord> buildScoreLabels(std::vector<NoteLabel> notes, const TimingModel& model, u32 conditionIndex)
{
    // The analyses must stay parallel to the padded labels, because labelFeatures, the network's
    // label count and assemblePhonemes all index both by the same position.
    const std::vector<NoteLabel> labels = padLabels(std::move(notes));
    std::vector<LabelAnalysis> analyses;
    analyses.reserve(labels.size());
    for (const NoteLabel& label : labels)
        analyses.push_back(analyseLabel(label));
    const std::vector<f32> features = labelFeatures(labels, analyses);
    const std::vector<f32> outputs = runTimingNetwork(model, features.data(), i32(labels.size()), conditionIndex);
    return assemblePhonemes(model, labels, analyses, outputs);
}

bool timeScore(const TimingModel& model, const Score& score, bool withTags, std::vector<PhonemeRecord>& records)
{
    if (!timingModelRuns(model) || score.conditionIndex >= u32(model.conditionCount))
        return false;
    std::vector<NoteLabel> notes;
    // The padded label count is passed to the network as an i32, so the notes plus both paddings
    // must fit in INT32_MAX.
    if (!makeNoteLabels(score, withTags, notes) || notes.size() > std::size_t(INT32_MAX) - 2 * paddingLabels)
        return false;
    records = buildScoreLabels(std::move(notes), model, score.conditionIndex);
    if (score.insertBreaths != 0)
        applyBreathPass(records);
    if (records.size() > std::size_t(INT32_MAX))
        return false;
    // When false is returned from here on, records still holds the rejected result.
    for (const PhonemeRecord& record : records)
        if (!std::isfinite(record.start) || !std::isfinite(record.end))
            return false;
    return true;
}

void writeTimedPhoneme(const PhonemeRecord& record, TimedPhoneme& out)
{
    out.start = record.start;
    out.end = record.end;
    out.pitchCents = f32(record.pitch);
    out.noteStart = record.noteStart;
    out.noteOn = record.noteOn;
    std::memset(out.name, 0, sizeof out.name);
    // Names longer than 8 bytes are cut; shorter ones stay NUL-padded from the memset.
    std::memcpy(out.name, record.name.data(), std::min<std::size_t>(record.name.size(), 8));
    out.tag = record.tags.empty() ? emptyTag : record.tags[0];
}

PhonemeRecord readTimedPhoneme(const TimedPhoneme& phoneme)
{
    return PhonemeRecord{phoneme.start, phoneme.end, timedPhonemeName(phoneme), {phoneme.tag}, phoneme.noteStart, phoneme.noteOn,
                         f64(phoneme.pitchCents)};
}

} // namespace kestrane
