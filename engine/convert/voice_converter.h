// The real-time voice converter: a stream of mono samples at the model's rate
// becomes the target voice, one sample per call (convertSample in
// kestrane_converter.h). Per sample it tracks the singer's f0 (neural
// estimator, or the event tracker without an analysis model), derives the
// target f0 and writes a row of harmonic cosines; once per hop it analyses
// the input into band energies, runs the encoder and the synthesis frame
// step, and overlap-adds the periodic and aperiodic frames.
//
// Everything is built by createVoiceConverter; afterwards only the state's
// own streaming values change. The converter borrows its models, which must
// outlive it.
#pragma once

#include "convert/block_interfaces.h"
#include "convert/conversion_voice_model.h"
#include "convert/pitch_event_tracker.h"
#include "convert/shared_analysis_model.h"
#include "convert/synthesis_core.h"
#include "core/filterbank.h"
#include "core/histories.h"
#include "core/model_arena.h"
#include "core/network_stream.h"
#include "core/real_fft.h"
#include "core/types.h"
#include "kestrane_converter.h"

#include <memory>
#include <vector>

namespace kestrane {

inline constexpr i32 converterArenaBytes = 8 << 20;
inline constexpr u32 pitchRingSize = 32768;
inline constexpr u32 outputRingSize = 1u << 20;
inline constexpr u32 levelFftLength = 1024;
inline constexpr u32 outputFeatureFftLength = 1024;

// One sample of the pitch path.
struct PitchRecord {
    f32 f0;     // Hz, 0 when unvoiced
    f32 target; // Hz
    f32 held;   // Hz: the last voiced f0, interpolated across a new estimate's hop
};

struct PitchEventTrackerDeleter {
    void operator()(PitchEventTracker* tracker) const noexcept { destroyPitchEventTracker(tracker); }
};

// The neural pitch and voicing estimator of an analysis model.
struct NeuralPitchEstimator {
    const Network* network = nullptr; // borrowed from the analysis model
    NetworkState state;
    f32 pitchLowCents = 0.0f;
    f32 pitchHighCents = 0.0f;
    std::vector<FeatureConfig> features;
    std::vector<FeatureRange> ranges;
    std::vector<std::vector<f32>> windows; // one per feature configuration
    std::vector<Filterbank> banks;         // one per feature configuration
    FftContext fft;                        // borrows the voice model's setups
    std::vector<f32> magnitudes;
    std::vector<f32> input;  // the network's input width
    std::vector<f32> skip;   // its skip width
    std::vector<f32> output; // its first output width
    std::vector<f32> ring;   // input samples
    u32 ringMask = 0;
    u32 count = 0;
    u32 hop = 0;
    u32 countdown = 0;
    f32 f0 = 0.0f;
    f32 voicing = 0.0f;
    u32 delay = 0; // samples from an input sample to the estimate that describes it
};

// A ring of values with a fixed delay: push one, get the one pushed `delay`
// pushes earlier (the initial fill before that).
template <typename T>
struct DelayRing {
    std::vector<T> values; // a power of two above delay
    u32 mask = 0;
    u32 counter = 0;
    u32 delay = 0;

    void init(u32 d, const T& fill)
    {
        delay = d;
        values.assign(powerOfTwoAbove(d), fill);
        mask = u32(values.size()) - 1u;
        counter = 0;
    }
    KESTRANE_REALTIME T push(const T& value) noexcept
    {
        values[counter & mask] = value;
        const T out = values[(counter - delay) & mask];
        counter += 1u;
        return out;
    }
};

// A-weighted input level, once per hop.
struct LevelAnalyzer {
    f32 sampleRate = 0.0f;
    u32 hop = 0;
    FftContext fft;              // borrows the voice model's setups
    std::vector<f32> window;     // 1024, unit energy
    std::vector<f32> inputRing;
    u32 inputMask = 0;
    u32 inputCount = 0;
    std::vector<f32> gains;      // 513 A-weighting power gains
    DelayRing<f32> lag;          // per-hop levels, lead + context - 1 hops late
};

// The analysis of the converted signal that completes the second and further
// blocks of the next frame's feedback. Every block is measured with the
// second entry's filterbank on one 1024-point spectrum; later entries give
// only their band counts (their offsets).
struct OutputFeatureAnalysis {
    FftContext fft; // owns its 1024-point setup
    std::vector<f32> window; // 1024-point periodic Hann
    f32 windowScale = 1.0f;  // half the window's sum: windowed samples are divided by it
    Filterbank bank;         // the second synthesis feature entry's
    std::vector<f32> magnitudes;
    u32 lookBack = 0; // samples from the newest written output to the window's end
};

struct ConverterState {
    std::unique_ptr<PitchEventTracker, PitchEventTrackerDeleter> eventTracker; // without an analysis model
    NeuralPitchEstimator pitchEstimator; // used when eventTracker is null
    std::vector<PitchRecord> pitchRing;  // pitchRingSize records
    SpectralAnalyzer featureAnalyzer;    // the model's analysis features
    LevelAnalyzer levelAnalyzer;
    std::vector<f32> featureContext;     // contextFrames x bandCount, oldest first
    std::vector<f32> features;           // the encoder's output
    DelayRing<f32> levelDelay;           // aligns the level with the synthesis frame
    DelayRing<ConverterSampleInfo> infoRing;
    ConverterSampleInfo lastInfo{220.0f, 220.0f, -1.0f, -1.0f};

    // Encoder.
    const Network* encoder = nullptr;
    NetworkState encoderState;
    std::vector<f32> rangeMinimum;
    std::vector<f32> rangeMaximum;
    std::vector<f32> encoderInput;
    std::vector<f32> encoderSkip;
    i32 contextFrames = 0;
    i32 bandCount = 0;

    SynthesisCore core;
    u32 singerLimit = 0; // singers the frame network can tell apart (at least 1)

    FrameHistory harmonics; // row of sample s at slot s
    std::vector<f32> conditioning;    // feedback of the next frame
    std::vector<f32> conditioningOut; // measured features of this frame
    std::vector<f32> frameA;          // periodic frame
    std::vector<f32> frameB;          // aperiodic frame
    std::vector<f32> frameWindow;     // Hann over 2 hop
    FilterState overlapA;
    FilterState overlapB;
    FilterState overlapW;

    u32 hop = 0;
    u32 hopPhase = 0;           // samples since the last hop
    i32 harmonicWidth = 0;
    u32 gapFillLength = 0;
    u32 pitchPathDelay = 0;     // E1: from a target to the latest harmonic row the vocoder reads
    u32 pitchAnalysisDelay = 0; // E2: from an input sample to its f0 estimate
    u32 featurePathDelay = 0;   // from an input sample to the analysis frame the encoder centres on
    u32 encoderDelay = 0;       // samples
    u32 alignedDelay = 0;       // Dp = max(E1 + E2, featurePathDelay + encoderDelay)
    u32 synthesisDelay = 0;     // frames: frame network plus context network
    u32 latency = 0;            // samples
    u32 sampleCounter = 0;
    u32 frameCounter = 0;
    f32 lastVoicedF0 = 220.0f;
    f32 sampleRate = 0.0f;

    std::vector<FeatureConfig> synthesisFeatures;
    OutputFeatureAnalysis outputFeatures; // when there is more than one synthesis feature entry
    std::vector<f32> outRing1;
    std::vector<f32> outRing2;
    DelayRing<f32> equalisingDelay; // delays the feature path's input to meet the pitch path

    ConverterState();
    ~ConverterState();
    ConverterState(const ConverterState&) = delete;
    ConverterState& operator=(const ConverterState&) = delete;
};

struct VoiceConverter {
    ModelArena arena;
    const ConversionVoiceModel* model = nullptr;
    ConverterState state;
    ConverterBlock storedBlock = initialConverterBlock(); // the block interface's previous block
};

// Checks the model with checkConverterModel (a model loads without what only
// a renderer needs), then builds the whole chain (see buildConverterChain).
// Throws std::runtime_error naming the fault when the models cannot be
// served, the arena's "Failed to
// alloc memory.", "DFT length must be power of two.", the event tracker's
// set-up errors; nothing leaks.
std::unique_ptr<VoiceConverter> createVoiceConverter(const ConversionVoiceModel& model, const ConverterConfig& config);

// Fills a freshly constructed state from the models: windows, transforms,
// filterbanks, rings, delays, the synthesis core; primes the encoder and the
// core. analysisModel may be null (the event tracker is built from the two
// frequencies then).
void buildConverterChain(ConverterState* state, const ConversionVoiceModel& model, f32 pitchFloor, f32 pitchCeiling,
                         const SharedAnalysisModel* analysisModel, ModelArena* arena);

// Analysis window of N samples, scaled so that its samples sum to 2. Split
// rule (shapeRule false): K < 0 a periodic Hann; else a rising half-Hann of
// N - K samples then a falling one of K. Shape rule: K < 0 or K == N / 2 the
// windowShapeTable row, else the split halves. Throws std::runtime_error for
// N <= 0, K > N or a shape outside the table.
std::vector<f32> makeAnalysisWindow(i32 N, i32 K, i32 windowShape, bool shapeRule);

// A-weighting in dB at i x 31.25 Hz, i = 0 .. 512.
const f32* aWeightingTable() noexcept;

// Normalises the feature context into the encoder's input and steps the
// encoder into state->features.
KESTRANE_REALTIME void runEncoder(ConverterState* state) noexcept;

// The converter's latency from its delays: max(E1 + E2, featurePathDelay +
// encoderDelay) + (synthesisDelay + 1) x hop, exactly.
u32 converterLatency(const ConverterState& state) noexcept;

} // namespace kestrane
