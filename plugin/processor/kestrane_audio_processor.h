// The plug-in's audio processor: parameters and saved state, the road from
// the host's rate through the conversion engine and back, gains, dry/wet
// mix, meters, latency, and the loading of the chosen voice bank.
#pragma once

#include "plugin/controller/editor_controller.h"
#include "plugin/processor/engine_handles.h"
#include "plugin/processor/message_thread_exclusion.h"
#include "plugin/processor/sample_fifo.h"
#include "plugin/controller/voice_loader.h"
#include "resampler/hybrid_resampler.h"
#include "resampler/pull_hybrid_resampler.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class ViewController;

class KestraneAudioProcessor : public juce::AudioProcessor, public VoiceLoader {
    // Declared first: built before the parameter state and destroyed after
    // every other member. Held while the parameter state is built and from
    // the start of the destructor on, so that its timer, which runs on the
    // message thread, never runs beside the thread that builds or frees the
    // state.
    MessageThreadExclusion messageThreadExclusion;

public:
    KestraneAudioProcessor();
    ~KestraneAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    KESTRANE_REALTIME void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    KESTRANE_REALTIME void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Puts the bank into the engine, or empties it when voice is null. Any
    // failure leaves no voice loaded. Processing goes on meanwhile and
    // outputs silence; the load takes the callback lock only to wait for a
    // block in progress when it begins. One load at a time, as the
    // controller calls it: voiceLoading is a flag, not a count, so a second
    // load would let processing back in while the first still swaps.
    VoiceLoadResult loadVoice(const std::unique_ptr<component::Voice>& voice) override;

    // Flips "dirty" between 1 and -1 in one change gesture, so that the host
    // sees the session change.
    void nudgeDirtyParameter();

    // Sets both sample-rate converters up for hostRate and the loaded
    // model's rate, reports the road's delay as the latency, and rebuilds
    // the dry/wet mixer and the delay lines for it; the converted sound then
    // fades in once one latency has passed. Without a voice or a host rate
    // only the mixer and the delay lines are rebuilt. Takes engineMutex.
    void prepareConversion(double hostRate);

    // The controller the editor talks to; empty once the processor is gone.
    std::weak_ptr<KestraneAudioProcessorEditorController> getEditorController() const;

    juce::AudioProcessorValueTreeState parameters;

    // Levels in dB of the last processed block (-100 for silence) and clip
    // flags, set by processing and cleared by prepareToPlay or the editor
    // (with an exchange).
    std::atomic<float> inputLevelDb{-60.0f};
    std::atomic<float> outputLevelDb{-60.0f};
    std::atomic<bool> inputClipped{false};
    std::atomic<bool> outputClipped{false};

private:
    friend struct KestraneAudioProcessorTestAccess;

    // Feeds the output converter with converted engine-rate samples.
    class OutResamplerSupplier final : public Ferro::PullHybridResampler<float>::ISupplier {
    public:
        explicit OutResamplerSupplier(KestraneAudioProcessor& owner) : processor(&owner) {}
        ~OutResamplerSupplier() override = default;
        KESTRANE_REALTIME void supply(Ferro::PullHybridResampler<float>& caller, std::uint32_t count,
                                      float* dest) noexcept override;

    private:
        KestraneAudioProcessor* processor;
    };

    struct BlockSettings {
        float inputGain = 1.0f;
        float outputGain = 1.0f;
        float wet = 1.0f;
    };

    KESTRANE_REALTIME BlockSettings readBlockSettings() const noexcept;
    // Input gain, dry path, delayed input meter, engine and wet mix over
    // block in place; returns the delayed input peak.
    KESTRANE_REALTIME float convertBlock(juce::dsp::AudioBlock<float> block, const BlockSettings& settings) noexcept;
    // Channel 0 through the input converter into the input FIFO, then the
    // output converter's pull into channel 0, in pieces the FIFO holds.
    KESTRANE_REALTIME void runEngineStage(float* channel0, int numSamples, bool hasInput, bool hasOutput) noexcept;
    struct GainRamp {
        float from;
        float to;
    };
    // Ramps every channel of buffer[start + offset, start + offset + count)
    // by bufferGain and adds the first copyChannels channels of
    // blockCopy[offset, offset + count) (the copy of the piece that begins
    // at start) ramped by copyGain.
    KESTRANE_REALTIME void crossfade(juce::AudioBuffer<float>& buffer, int start, int offset, int count, int copyChannels,
                                     GainRamp bufferGain, GainRamp copyGain) noexcept;
    // The crossfade over buffer[start, start + count) against the first
    // copyChannels channels of blockCopy. While the road is warming up its
    // samples are the unprocessed input alone and the fade waits.
    KESTRANE_REALTIME void fadeTowardsProcessed(juce::AudioBuffer<float>& buffer, int start, int count,
                                                int copyChannels) noexcept;
    KESTRANE_REALTIME void fadeTowardsUnprocessed(juce::AudioBuffer<float>& buffer, int start, int count,
                                                  int copyChannels) noexcept;
    // The piece [start, start + count) of buffer's first channels, and the
    // same piece copied into blockCopy.
    KESTRANE_REALTIME std::pair<juce::dsp::AudioBlock<float>, juce::dsp::AudioBlock<float>>
    copySegment(juce::AudioBuffer<float>& buffer, int channels, int start, int count) noexcept;
    void rebuildMixerAndDelays();
    // A block's output and meters while a voice loads.
    KESTRANE_REALTIME void silenceWhileLoading(juce::AudioBuffer<float>& buffer) noexcept;
    // Reports every parameter's value to the processor's listeners, changed
    // or not, when JUCE's LV2 wrapper hosts this processor: that wrapper
    // tells the host only the values reported to it, in its next processing
    // call, and an LV2 host knows no other way to learn them.
    void reportParameterValuesToLv2Host();
    bool configureConverters(double hostRate);
    void setSavedComponentId(const juce::var& id);

    juce::dsp::Gain<float> inputGainStage;
    juce::dsp::Gain<float> outputGainStage;
    juce::dsp::ProcessSpec processSpec{44100.0, 8192, 2};
    SampleFifo inputFifo;
    std::int32_t engineSampleRate = 32000;
    Ferro::HybridResampler<float> inputResampler;
    Ferro::PullHybridResampler<float> outputResampler;
    OutResamplerSupplier outSupplier{*this};
    std::recursive_mutex engineMutex;
    EngineHandles engineHandles;
    std::int32_t singerIndex = 0;
    std::int32_t reportedLatency = 0;
    std::vector<float> workInput, workOut1, workOut2;
    std::unique_ptr<juce::dsp::DryWetMixer<float>> dryWetMixer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> meterDelay{10000};
    juce::dsp::ProcessSpec monoSpec{44100.0, 8192, 1};
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> crossfadeDelay{10000};
    float fadePosition = 1.0f;
    std::int32_t fadeLength = 0;
    // Host samples the road still has to run after it was set up before its
    // output carries converted input: until then it holds the converter's
    // start-up, or the conversion of what the road held before, and the
    // unprocessed input plays instead. Set to the latency by every set-up.
    std::int32_t roadWarmUp = 0;
    // Set when the mixer is rebuilt: it has mixed no block yet.
    bool freshMixer = false;

    // Set while loadVoice runs (one load at a time): processing then outputs
    // silence and touches neither the engine objects nor the road's state.
    std::atomic<bool> voiceLoading{false};
    // Set with a voice loaded and both converters set up: the audio road
    // reads this instead of taking engineMutex.
    std::atomic<bool> conversionActive{false};
    // Host samples the engine stage converts at a time (the input FIFO and
    // the work buffers hold one piece).
    int engineChunk = 8192;
    // The host rate of the last prepareToPlay (0 before it).
    double preparedSampleRate = 0.0;
    // Preallocated copies of a block: the whole block, and channel 0 for the
    // input meter.
    juce::AudioBuffer<float> blockCopy;
    juce::AudioBuffer<float> meterCopy;
    // The parameters' raw values, looked up once.
    std::atomic<float>* pitchShiftValue = nullptr;
    std::atomic<float>* expressionValue = nullptr;
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* dryWetValue = nullptr;
    std::atomic<float>* dirtyValue = nullptr;
    // The saved state's "componentId": the chosen bank's ID, "" without
    // one, or void (no such property) until a voice is chosen or a state
    // without it is restored. Kept here rather than in the state tree, which
    // the loading thread must not write.
    std::mutex componentIdMutex;
    juce::var savedComponentId;

    std::shared_ptr<ViewController> controller;
};
