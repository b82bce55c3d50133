#include "score_render/score_renderer.h"

#include "core/json.h"
#include "core/model_container.h"
#include "kestrane_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kestrane::score {
namespace {

template <typename T, void (*Destroy)(T*)>
struct Deleter {
    void operator()(T* p) const { Destroy(p); }
};
using TimingHandle = std::unique_ptr<TimingModel, Deleter<TimingModel, Func_7b0b2f07>>;
using PitchModelHandle = std::unique_ptr<PitchVoiceModel, Deleter<PitchVoiceModel, Func_68617beb>>;
using PitchStreamHandle = std::unique_ptr<PitchStream, Deleter<PitchStream, Func_95031259>>;
using VoiceHandle = std::unique_ptr<ConversionVoiceModel, Deleter<ConversionVoiceModel, Func_2c6cd280>>;
using StreamHandle = std::unique_ptr<SynthesisStream, Deleter<SynthesisStream, Func_0425ac3f>>;

void require(bool ok, const std::string& what)
{
    if (!ok)
        throw RenderError(what);
}

ScoreNote scoreNote(double start, double end, float cents, bool rest, bool continues, const std::vector<std::string>& phonemes)
{
    ScoreNote n;
    std::memset(&n, 0, sizeof n);
    n.start = start;
    n.end = end;
    n.pitchCents = cents;
    n.beatsPerBar = 4;
    n.beatUnit = 4;
    n.isRest = rest ? 1 : 0;
    n.continuesSyllable = continues ? 1 : 0;
    require(phonemes.size() <= KESTRANE_NOTE_PHONEMES, "a note carries more than 8 phonemes");
    n.phonemeCount = std::int32_t(phonemes.size());
    for (std::size_t k = 0; k < phonemes.size(); ++k) {
        require(!phonemes[k].empty() && phonemes[k].size() < KESTRANE_NOTE_PHONEME_BYTES,
                "phoneme \"" + phonemes[k] + "\" is empty or longer than 7 characters");
        std::memcpy(n.phonemes[k], phonemes[k].data(), phonemes[k].size());
        n.phonemeTags[k] = KESTRANE_EMPTY_TAG;
    }
    return n;
}

// The score the timing model reads: a leading rest, the notes shifted behind
// it with rests in their gaps, a trailing rest.
std::vector<ScoreNote> scoreNotes(const std::vector<NoteInput>& notes, const RenderSettings& s)
{
    require(!notes.empty(), "the score has no notes");
    const std::vector<std::string> sil{"sil"};
    std::vector<ScoreNote> out;
    double at = 0.0;
    for (const NoteInput& n : notes) {
        const double start = n.start + s.leadingRest, end = n.end + s.leadingRest;
        require(std::isfinite(start) && std::isfinite(end) && end > start && start >= at - 1e-9,
                "notes must be in time order, each ending after it starts");
        if (start > at + 1e-9)
            out.push_back(scoreNote(at, start, 0.0f, true, false, sil));
        out.push_back(scoreNote(start, end, n.pitchCents, n.rest, n.continuesSyllable, n.rest ? sil : n.phonemes));
        at = end;
    }
    out.push_back(scoreNote(at, at + std::max(s.trailingRest, 0.05), 0.0f, true, false, sil));
    return out;
}

// A table of rows of width floats that a render fills: one the engine would
// refuse (kestrane_score.h) is refused before it is sized, so that a score
// too long to render costs no memory beyond its own.
void requireRenderableRows(std::int64_t rows, std::int64_t width, const char* what)
{
    require(rows <= KESTRANE_MAX_RENDER_FRAMES, "the score lasts " + std::to_string(rows) + " " + what +
                                                    " frames; the engine renders at most " +
                                                    std::to_string(KESTRANE_MAX_RENDER_FRAMES));
    require(width >= 1 && rows <= KESTRANE_MAX_RENDER_MATRIX_FLOATS / width,
            std::string("the ") + what + " rows of " + std::to_string(rows) + " frames by " + std::to_string(width) +
                " values exceed the engine's " + std::to_string(KESTRANE_MAX_RENDER_MATRIX_FLOATS) + " floats");
}

// The pitch curve is read frame by frame beside the voice's feature rows, so
// both models must cut time into frames of one length: hop / rate, compared
// exactly on the hops and rates their information reports.
void requireSameFramePeriod(std::uint32_t pitchHop, std::uint32_t pitchRate, std::uint32_t voiceHop, std::int32_t voiceRate)
{
    const bool same = pitchRate > 0 && voiceRate > 0 &&
                      std::uint64_t(pitchHop) * std::uint64_t(voiceRate) == std::uint64_t(voiceHop) * std::uint64_t(pitchRate);
    require(same, "the pitch model's frame period (" + std::to_string(pitchHop) + " samples at " + std::to_string(pitchRate) +
                      " Hz) differs from the voice model's (" + std::to_string(voiceHop) + " samples at " +
                      std::to_string(voiceRate) + " Hz): its pitch curve would not keep time with the voice");
}

} // namespace

std::vector<TimedPhoneme> timeScore(const std::vector<std::uint8_t>& timingBytes, const std::vector<NoteInput>& notes,
                                    const RenderSettings& settings)
{
    const TimingHandle timing(Func_4cd84bb7(timingBytes.data(), std::int32_t(timingBytes.size())));
    require(timing != nullptr, "the timing model does not load");
    const std::vector<ScoreNote> scoreNotesList = scoreNotes(notes, settings);
    Score score;
    std::memset(&score, 0, sizeof score);
    score.notes = scoreNotesList.data();
    score.noteCount = std::int32_t(scoreNotesList.size());
    const std::int32_t phonemeCount = Func_9cbce37f(timing.get(), &score);
    require(phonemeCount > 0, "the timing model refuses the score");
    std::vector<TimedPhoneme> items(static_cast<std::size_t>(phonemeCount));
    TimedPhonemeList list{items.data(), phonemeCount, {}};
    require(Func_cfc85a30(timing.get(), &score, &list) == 0, "the timing pass failed");
    items.resize(std::size_t(list.count));
    return items;
}

RenderedScore renderScore(const std::vector<std::uint8_t>& timingBytes, const std::vector<std::uint8_t>& pitchBytes,
                          const std::vector<std::uint8_t>& voiceBytes, const std::vector<NoteInput>& notes,
                          const RenderSettings& settings)
{
    RenderedScore result;

    // Score to timed phonemes.
    std::vector<TimedPhoneme> items = timeScore(timingBytes, notes, settings);
    TimedPhonemeList list{items.data(), std::int32_t(items.size()), {}};
    result.phonemes = std::uint32_t(list.count);

    // Both models, and what would make the render fail once it has begun,
    // refused before anything is rendered: a voice whose synthesis stream is
    // not built (a stream's creation does not depend on its first frame's
    // values, so one on a silent row answers for the real one), a hop the
    // stream's output cannot hold, models of different frame periods.
    const PitchModelHandle pitchModel(Func_5fd62874(pitchBytes.data(), std::int32_t(pitchBytes.size())));
    require(pitchModel != nullptr, "the pitch model does not load");
    std::uint32_t pitchInfo[4] = {};
    require(Func_95d13855(pitchModel.get(), pitchInfo) == 0, "the pitch model gives no information");
    const std::int32_t pitchWidth = std::int32_t(pitchInfo[2]);
    const VoiceHandle voice(Func_47a12a73(voiceBytes.data(), std::int32_t(voiceBytes.size())));
    require(voice != nullptr, "the voice model does not load");
    ConversionModelInfo info;
    Func_34c88d60(voice.get(), &info);
    const std::int32_t dim = std::int32_t(info.featureDim);
    // A stream writes the hop the model reports (it is not built on a model
    // whose synthesis runs at another); each signal of a call has room for
    // KESTRANE_STREAM_SIGNAL_STRIDE samples, and no more are read. The stream
    // refuses any other hop too, without saying why: asked first, this names
    // the reason.
    const std::uint32_t hop = info.hopSize;
    require(hop >= 1 && hop <= KESTRANE_STREAM_SIGNAL_STRIDE, "the voice model's hop of " + std::to_string(hop) +
                                                                   " samples is outside 1 .. " +
                                                                   std::to_string(KESTRANE_STREAM_SIGNAL_STRIDE));
    {
        const std::vector<float> silentRow(std::size_t(std::max(dim, 1)), 0.0f);
        SynthesisStreamFrame probe{silentRow.data(), 0.0f, settings.expression, settings.singer, settings.formantWarp};
        if (StreamHandle(Func_6b47c126(voice.get(), &probe)) == nullptr) {
            // A stream built for singer 0 tells a singer the voice has no row
            // for from a model the stream refuses.
            probe.singerIndex = 0;
            const bool singerOnly = settings.singer != 0 && StreamHandle(Func_6b47c126(voice.get(), &probe)) != nullptr;
            throw RenderError(singerOnly ? "the voice model has no singer " + std::to_string(settings.singer)
                                         : std::string("the synthesis stream refuses the voice model ('kestrane-model "
                                                       "check' on the model file says why)"));
        }
    }
    requireSameFramePeriod(pitchInfo[1], pitchInfo[0], hop, info.sampleRate);

    // The frames both models make of the phonemes, counted before any table
    // is sized from them.
    const std::int32_t pitchFrames = Func_efe389ac(pitchModel.get(), &list);
    require(pitchFrames > 0, "the phonemes make no pitch frame");
    const std::uint32_t voiceFrames = Func_b2d96da8(voice.get(), &list);
    require(voiceFrames > 0, "the phonemes make no feature frame");
    requireRenderableRows(pitchFrames, pitchWidth, "pitch");
    requireRenderableRows(voiceFrames, dim, "feature");

    // Timed phonemes to pitch rows and to feature rows of the voice.
    std::vector<float> pitchRows(std::size_t(pitchFrames) * std::size_t(pitchWidth));
    FeatureMatrix pitchMatrix{pitchRows.data(), pitchFrames, pitchWidth};
    require(Func_417eec3e(pitchModel.get(), &list, &pitchMatrix) == 0, "the pitch render failed");
    std::vector<float> featureRows(std::size_t(voiceFrames) * std::size_t(dim));
    FeatureMatrix features{featureRows.data(), std::int32_t(voiceFrames), dim};
    require(Func_133d38ab(voice.get(), &list, &features) == 0, "the score path failed");

    const std::uint32_t frames = std::min(std::uint32_t(pitchMatrix.rows), std::uint32_t(features.rows));
    require(frames > 0, "nothing to render");
    result.frames = frames;

    // The pitch curve from its stream, by the pitch model's singer of the
    // settings' index, or by its singer 0 when it has no such singer.
    result.pitchSinger = settings.singer < std::max(pitchInfo[3], 1u) ? settings.singer : 0u;
    PitchStreamFrame pitchFrame{pitchRows.data(), 0.0f, 0.0f, result.pitchSinger};
    const PitchStreamHandle pitchStream(Func_236a1ecf(pitchModel.get(), &pitchFrame));
    require(pitchStream != nullptr, "the pitch stream refuses the model");
    std::vector<float> pitch(frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        float out[2];
        pitchFrame.row = pitchRows.data() + std::size_t(f) * std::size_t(pitchWidth);
        require(Func_2db29822(pitchStream.get(), &pitchFrame, out) == 0, "the pitch stream failed");
        pitch[f] = out[0];
    }

    // Feature rows and pitch to audio, trimmed by the stream's latency so that
    // the voice lines up with the score.
    auto frameAt = [&](std::uint32_t f) {
        const std::uint32_t g = std::min(f, frames - 1);
        return SynthesisStreamFrame{featureRows.data() + std::size_t(g) * std::size_t(dim), pitch[g], settings.expression,
                                    settings.singer, settings.formantWarp};
    };
    const SynthesisStreamFrame first = frameAt(0);
    const StreamHandle stream(Func_6b47c126(voice.get(), &first));
    require(stream != nullptr, "the synthesis stream refuses the model or the singer");
    result.latency = Func_a5e8ddbb(stream.get());
    result.sampleRate = info.sampleRate;
    const std::uint64_t wanted = std::uint64_t(result.latency) + std::uint64_t(frames) * hop;
    std::vector<float> out(2 * KESTRANE_STREAM_SIGNAL_STRIDE);
    std::vector<float> signal;
    signal.reserve(std::size_t(wanted + hop));
    for (std::uint32_t f = 1; signal.size() < wanted; ++f) {
        const SynthesisStreamFrame frame = frameAt(f);
        require(Func_92864e29(stream.get(), &frame, out.data()) == 0, "a hop of the synthesis stream failed");
        for (std::uint32_t i = 0; i < hop; ++i)
            signal.push_back(out[i] + out[KESTRANE_STREAM_SIGNAL_STRIDE + i]);
    }
    result.samples.assign(signal.begin() + result.latency, signal.begin() + std::ptrdiff_t(wanted));
    return result;
}

std::vector<NoteInput> parseScoreJson(const std::string& text)
{
    picojson::value root;
    const std::string error = parseJsonText(root, text.data(), text.data() + text.size());
    require(error.empty(), "the score is no JSON: " + error);
    const picojson::value* list = &root;
    if (root.is<picojson::object>()) {
        const auto& o = root.get<picojson::object>();
        const auto it = o.find("notes");
        require(it != o.end(), "the score object has no \"notes\"");
        list = &it->second;
    }
    require(list->is<picojson::array>(), "the notes are not an array");
    std::vector<NoteInput> notes;
    for (const picojson::value& v : list->get<picojson::array>()) {
        require(v.is<picojson::object>(), "a note is not an object");
        const auto& o = v.get<picojson::object>();
        auto number = [&](const char* key, bool required, double fallback) {
            const auto it = o.find(key);
            if (it == o.end()) {
                require(!required, std::string("a note has no \"") + key + "\"");
                return fallback;
            }
            require(it->second.is<double>(), std::string("\"") + key + "\" of a note is not a number");
            return it->second.get<double>();
        };
        auto flag = [&](const char* key) {
            const auto it = o.find(key);
            if (it == o.end())
                return false;
            require(it->second.is<bool>(), std::string("\"") + key + "\" of a note is not true or false");
            return it->second.get<bool>();
        };
        NoteInput n;
        n.start = number("start", true, 0.0);
        n.end = number("end", true, 0.0);
        n.rest = flag("rest");
        n.continuesSyllable = flag("continues");
        n.pitchCents = float(number("pitch", !n.rest, 0.0));
        const auto lyric = o.find("lyric");
        if (lyric != o.end()) {
            require(lyric->second.is<picojson::array>(), "\"lyric\" of a note is not an array");
            for (const picojson::value& p : lyric->second.get<picojson::array>()) {
                require(p.is<std::string>(), "a phoneme is not a string");
                n.phonemes.push_back(p.get<std::string>());
            }
        }
        require(n.rest || !n.phonemes.empty(), "a sung note has no lyric");
        notes.push_back(std::move(n));
    }
    return notes;
}

std::vector<std::uint8_t> wavBytes(const std::vector<float>& samples, std::int32_t sampleRate, bool normalise, float peak)
{
    float scale = 1.0f;
    if (normalise) {
        float largest = 0.0f;
        for (float v : samples)
            if (std::isfinite(v))
                largest = std::max(largest, std::fabs(v));
        if (largest > 0.0f)
            scale = peak / largest;
    }
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(std::uint32_t(sampleRate), 4);
    put(std::uint32_t(sampleRate) * 2, 4);
    put(2, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    for (float v : samples) {
        const float x = std::isfinite(v) ? std::clamp(v * scale, -1.0f, 1.0f) : 0.0f;
        put(std::uint32_t(std::uint16_t(std::int16_t(std::lround(x * 32767.0f)))), 2);
    }
    return out;
}

} // namespace kestrane::score
