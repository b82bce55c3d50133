#include "plugin/processor/kestrane_audio_processor.h"

#include "gui/editor/editor_window.h"
#include "plugin/shared_state/data_folder.h"
#include "plugin/processor/conversion_latency.h"
#include "plugin/processor/parameter_table.h"
#include "plugin/processor/state_stream_check.h"
#include "plugin/controller/view_controller.h"
#include "resampler/kaiser_design.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

const juce::Identifier componentIdProperty("componentId");

// The crossfade's length in seconds: 256 samples at 44100 Hz, as the
// single-precision value of 256 / 44100.
const double fadeSeconds = double(float(256.0 / 44100.0));

float levelDb(float peak)
{
    if (peak == 0.0f)
        return -100.0f;
    return std::max(-100.0f, 20.0f * std::log10(peak));
}

float peakOf(const float* samples, int count)
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

int roundToEven(double value) { return int(std::nearbyint(value)); }

// The largest magnitude of a sample on the road: far beyond any audio level
// (about +385 dBFS), and so far inside the float range that nothing the road
// does to a sample (an input and an output gain of at most +12 dB each, the
// delay lines' and the mixer's sums and differences of two samples, the
// converters' filters) can reach infinity.
constexpr float sampleLimit = 0x1p64f;

// Samples enter the road here, from the host and from the engine: a
// non-finite one becomes 0 and a larger finite one the limit with its sign,
// before anything keeps them. The delay lines' interpolation multiplies
// their history by 0, and 0 x NaN (or x infinity, which a gained sample or a
// difference of two samples near the float range would give) stays NaN for
// good. All other samples stay as they are.
inline float boundedSample(float x) noexcept { return std::isfinite(x) ? std::clamp(x, -sampleLimit, sampleLimit) : 0.0f; }

void boundSamples(juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        float* samples = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = boundedSample(samples[i]);
    }
}

// A restored state's parameter values that are not finite floats become
// the parameters' defaults (the parameter tree would pass them on as NaN).
void replaceNonFiniteValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idProperty("id");
    static const juce::Identifier valueProperty("value");
    for (int i = 0; i < tree.getNumChildren(); ++i) {
        juce::ValueTree child = tree.getChild(i);
        const juce::var& id = child.getProperty(idProperty);
        if (!id.isString() || !child.hasProperty(valueProperty))
            continue;
        juce::RangedAudioParameter* parameter = parameters.getParameter(id.toString());
        if (parameter == nullptr)
            continue;
        const double value = double(child.getProperty(valueProperty));
        if (std::isfinite(value) && std::abs(value) <= double(std::numeric_limits<float>::max()))
            continue;
        child.setProperty(valueProperty, parameter->convertFrom0to1(parameter->getDefaultValue()), nullptr);
    }
}

// Sets a flag for one scope.
class ScopedFlag {
public:
    explicit ScopedFlag(std::atomic<bool>& f) : flag(f) { flag.store(true, std::memory_order_release); }
    ~ScopedFlag() { flag.store(false, std::memory_order_release); }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    std::atomic<bool>& flag;
};

} // namespace

KestraneAudioProcessor::KestraneAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "Parameters", CreateParameters())
{
    // The parameter state is whole: its timer may run from here on.
    messageThreadExclusion.release();

    pitchShiftValue = parameters.getRawParameterValue(parameterId::pitchShift);
    expressionValue = parameters.getRawParameterValue(parameterId::expression);
    inputGainValue = parameters.getRawParameterValue(parameterId::inputGain);
    outputGainValue = parameters.getRawParameterValue(parameterId::outputGain);
    dryWetValue = parameters.getRawParameterValue(parameterId::dryWet);
    dirtyValue = parameters.getRawParameterValue(parameterId::dirty);

    dryWetMixer = std::make_unique<juce::dsp::DryWetMixer<float>>(10000);
    dryWetMixer->setMixingRule(juce::dsp::DryWetMixingRule::linear);
    dryWetMixer->setWetMixProportion(1.0f);

    controller = std::make_shared<ViewController>(*this);
}

KestraneAudioProcessor::~KestraneAudioProcessor()
{
    // The parameter state's timer may be in its callback on the message
    // thread now, and stopping it does not wait for that: wait for the
    // message thread and keep it out of its callbacks until the members are
    // gone.
    messageThreadExclusion.hold();
    // The controller goes first; the engine objects follow with the members.
    controller.reset();
}

const juce::String KestraneAudioProcessor::getName() const { return "KESTRANE"; }
void KestraneAudioProcessor::releaseResources() {}
double KestraneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KestraneAudioProcessor::acceptsMidi() const { return false; }
bool KestraneAudioProcessor::producesMidi() const { return false; }
bool KestraneAudioProcessor::isMidiEffect() const { return false; }
bool KestraneAudioProcessor::hasEditor() const { return true; }
int KestraneAudioProcessor::getNumPrograms() { return 1; }
int KestraneAudioProcessor::getCurrentProgram() { return 0; }
void KestraneAudioProcessor::setCurrentProgram(int) {}
const juce::String KestraneAudioProcessor::getProgramName(int) { return {}; }
void KestraneAudioProcessor::changeProgramName(int, const juce::String&) {}

juce::AudioProcessorEditor* KestraneAudioProcessor::createEditor()
{
    return new KestraneAudioProcessorEditor(*this, getEditorController());
}

std::weak_ptr<KestraneAudioProcessorEditorController> KestraneAudioProcessor::getEditorController() const
{
    return controller;
}

bool KestraneAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const juce::AudioChannelSet& output = layouts.getMainOutputChannelSet();
    const juce::AudioChannelSet& input = layouts.getMainInputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    if (input.isDisabled() || output.isDisabled())
        return false;
    return input == output;
}

// ---- Saved state ----

void KestraneAudioProcessor::setSavedComponentId(const juce::var& id)
{
    const std::lock_guard<std::mutex> guard(componentIdMutex);
    savedComponentId = id;
}

void KestraneAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // A consistent copy with the parameters' current values in it.
    juce::ValueTree state = parameters.copyState();
    {
        const std::lock_guard<std::mutex> guard(componentIdMutex);
        if (savedComponentId.isVoid())
            state.removeProperty(componentIdProperty, nullptr);
        else
            state.setProperty(componentIdProperty, savedComponentId, nullptr);
    }
    juce::MemoryOutputStream out(destData, false);
    state.writeToStream(out);
}

void KestraneAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || !isReadableStateStream(data, std::size_t(sizeInBytes)))
        return;
    juce::ValueTree tree = juce::ValueTree::readFromData(data, std::size_t(sizeInBytes));
    if (!tree.isValid())
        return;
    replaceNonFiniteValues(tree, parameters);
    parameters.replaceState(tree);
    const juce::var id = tree.getProperty(componentIdProperty);
    setSavedComponentId(id);
    if (controller != nullptr && id.isString() && !controller->restoreVoice(id.toString()))
        nudgeDirtyParameter();
    reportParameterValuesToLv2Host();
}

void KestraneAudioProcessor::reportParameterValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (juce::AudioProcessorParameter* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

void KestraneAudioProcessor::nudgeDirtyParameter()
{
    juce::RangedAudioParameter* dirty = parameters.getParameter(parameterId::dirty);
    const float next = -dirtyValue->load();
    dirty->beginChangeGesture();
    dirty->setValueNotifyingHost(dirty->convertTo0to1(next));
    dirty->endChangeGesture();
}

// ---- Voice loading ----

VoiceLoadResult KestraneAudioProcessor::loadVoice(const std::unique_ptr<component::Voice>& voice)
{
    // From here until the new voice is in place, processing outputs silence
    // and leaves the engine alone; a block that began before has ended once
    // the callback lock, under which the wrappers process, is free.
    // Processing is not suspended: a wrapper may send a suspended
    // processor's input on.
    const ScopedFlag loading(voiceLoading);
    {
        const juce::ScopedLock blockInProgress(getCallbackLock());
    }

    setSavedComponentId(voice != nullptr ? juce::String(voice->getComponentId()) : juce::String());

    // The new engine objects are built while processing goes on.
    VoiceLoadResult result = VoiceLoadResult::NoVoice;
    EngineHandles record;
    std::int32_t singer = 0;
    if (voice != nullptr) {
        result = VoiceLoadResult::LoadFailed;
        try {
            const juce::File voiceFile = juce::File(juce::String(voice->getPath()))
                                             .getChildFile(juce::String(voice->getGroupName()) + voiceFileSuffix);
            const juce::File analysisFile = modelFile();
            if (voiceFile.existsAsFile() && analysisFile.existsAsFile())
                record = createEngineHandles(voiceFile.getFullPathName().toStdString(),
                                             analysisFile.getFullPathName().toStdString());
        } catch (const std::exception&) {
            record.release();
        }
        const auto npIdx = std::int32_t(voice->getNPIdx());
        if (record.loaded() && npIdx >= 0 && std::uint32_t(npIdx) < record.modelInfo.singerCount) {
            singer = npIdx;
            result = VoiceLoadResult::Loaded;
        } else {
            record.release();
        }
    }

    // Processing keeps away from the engine and the road until the flag
    // falls, so the swap and the new road's set-up need no callback lock;
    // engineMutex keeps a prepareToPlay on another thread out of both, and
    // the host hears of the latency under it too, so a set-up for another
    // rate cannot come between. The old voice is released afterwards.
    EngineHandles previous;
    {
        const std::lock_guard<std::recursive_mutex> lock(engineMutex);
        previous = std::move(engineHandles);
        engineHandles = std::move(record);
        singerIndex = singer;
        prepareConversion(preparedSampleRate);
    }
    previous.release();
    return result;
}

// ---- Conversion road ----

bool KestraneAudioProcessor::configureConverters(double hostRate)
{
    if (!(hostRate >= 1.0 && hostRate < 4294967296.0))
        return false;
    const auto h = std::uint32_t(hostRate);
    const auto engineRate = std::uint32_t(engineSampleRate);
    // Each instance designs its filters for its own rates.
    const float base = std::min(float(hostRate), float(engineSampleRate));
    const Ferro::KaiserSpec spec{0.5f * base, 40.0f, 0.1f * base};
    try {
        const std::vector<float> prototypeIn = Ferro::designKaiserLowpass(h, spec);
        const std::vector<float> prototypeOut = Ferro::designKaiserLowpass(engineRate, spec);
        if (!inputResampler.init(h, engineRate, prototypeIn.data(), std::uint32_t(prototypeIn.size())))
            return false;
        const bool passThrough = engineRate == h;
        outputResampler.passThrough = passThrough;
        if (!passThrough
            && !outputResampler.configure(engineRate, h, prototypeOut.data(), std::uint32_t(prototypeOut.size()),
                                          &outSupplier))
            return false;
        outputResampler.supplier = &outSupplier;

        // One piece of the engine stage must fit the input FIFO with room
        // for the converters' rounding.
        const double fifoHostSamples = double(SampleFifo::size - 64) * hostRate / double(engineRate);
        engineChunk = int(std::max(1.0, std::min({double(processSpec.maximumBlockSize),
                                                  double(Ferro::PullHybridResampler<float>::maxChunk),
                                                  fifoHostSamples})));
        const std::uint32_t supplyCount = outputResampler.maxSupplyCount(std::uint32_t(engineChunk));
        for (std::vector<float>* work : {&workInput, &workOut1, &workOut2})
            work->assign(supplyCount, 0.0f);

        ConversionDelays delays;
        delays.hostRate = hostRate;
        delays.engineRate = engineRate;
        delays.inputTaps = std::uint32_t(prototypeIn.size());
        delays.outputTaps = std::uint32_t(prototypeOut.size());
        delays.engineLatency = engineHandles.latency;
        reportedLatency = conversionLatencySamples(delays);
    } catch (const std::exception&) {
        return false;
    }
    // Both converters start from an empty history: the output side reads
    // from where the input side writes next, so the road's delay is the
    // one reported.
    inputFifo.readIndex = inputFifo.writeIndex;
    return true;
}

void KestraneAudioProcessor::prepareConversion(double hostRate)
{
    const std::lock_guard<std::recursive_mutex> lock(engineMutex);
    bool ready = false;
    if (hostRate > 0.0 && engineHandles.loaded()) {
        engineSampleRate = engineHandles.modelInfo.sampleRate;
        ready = configureConverters(hostRate);
    }
    if (ready) {
        // The road starts over: its output converts no input before one
        // latency has passed, and the converted sound then fades in.
        roadWarmUp = reportedLatency;
        fadePosition = 1.0f;
    }
    rebuildMixerAndDelays();
    conversionActive.store(ready);
    // Told under engineMutex, with the set-up: no set-up for another rate
    // can come between, so the host is never told a stale latency. A host
    // that prepares again from within this call, on this thread (as a VST3
    // host may), re-enters the recursive mutex.
    if (ready && reportedLatency != getLatencySamples())
        setLatencySamples(reportedLatency);
}

void KestraneAudioProcessor::rebuildMixerAndDelays()
{
    dryWetMixer = std::make_unique<juce::dsp::DryWetMixer<float>>(reportedLatency);
    dryWetMixer->setMixingRule(juce::dsp::DryWetMixingRule::linear);
    dryWetMixer->setWetMixProportion(1.0f);
    dryWetMixer->prepare(processSpec);
    dryWetMixer->reset();
    crossfadeDelay.reset();
    crossfadeDelay.setMaximumDelayInSamples(reportedLatency);
    crossfadeDelay.prepare(processSpec);
    meterDelay.reset();
    meterDelay.setMaximumDelayInSamples(reportedLatency);
    meterDelay.prepare(monoSpec);
    freshMixer = true;
}

void KestraneAudioProcessor::OutResamplerSupplier::supply(Ferro::PullHybridResampler<float>&, std::uint32_t count,
                                                          float* dest) noexcept
{
    KestraneAudioProcessor& p = *processor;
    const float pitch = p.pitchShiftValue->load() * 100.0f;
    const float expression = (p.expressionValue->load() - 50.0f) * 0.01f;
    const std::int32_t singer = p.singerIndex;
    SampleFifo& in = p.inputFifo;
    // Too few queued samples, or a request beyond the work buffers: silence,
    // and the FIFO does not move.
    if (in.writeIndex - in.readIndex + fifoLookBack < count || count > p.workInput.size()
        || p.engineHandles.converterState == nullptr) {
        std::fill(dest, dest + count, 0.0f);
        return;
    }
    if (count == 0)
        return;
    float* input = p.workInput.data();
    float* out1 = p.workOut1.data();
    float* out2 = p.workOut2.data();
    for (std::uint32_t i = 0; i < count; ++i)
        input[i] = in.buffer[(in.readIndex - fifoLookBack + i) & SampleFifo::mask];
    in.readIndex += count;
    ConverterSampleInfo info{};
    kestrane::ConverterState* state = p.engineHandles.converterState;
    for (std::uint32_t i = 0; i < count; ++i)
        kestrane::convertSample(state, singer, 1, -1, 1, &info, input[i], pitch, 0.0f, 1.0f, expression, 0.0f, -3400.0f,
                                1800.0f, &out1[i], &out2[i]);
    for (std::uint32_t i = 0; i < count; ++i)
        dest[i] = boundedSample(out1[i] + out2[i]);
}

// ---- Audio blocks ----

void KestraneAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // A voice load on another thread sets the road up from these too.
    const std::lock_guard<std::recursive_mutex> lock(engineMutex);
    const int capacity = std::max(1, samplesPerBlock);
    const int inputChannels = getMainBusNumInputChannels();
    processSpec = {sampleRate, juce::uint32(capacity), juce::uint32(std::max(0, inputChannels))};
    monoSpec = {sampleRate, juce::uint32(capacity), 1};
    blockCopy.setSize(std::max({getTotalNumInputChannels(), getTotalNumOutputChannels(), 1}), capacity);
    meterCopy.setSize(1, capacity);
    inputGainStage.prepare(processSpec);
    outputGainStage.prepare(processSpec);
    inputClipped.store(false);
    outputClipped.store(false);
    fadeLength = roundToEven(sampleRate * fadeSeconds);
    preparedSampleRate = sampleRate;
    prepareConversion(sampleRate);
}

KestraneAudioProcessor::BlockSettings KestraneAudioProcessor::readBlockSettings() const noexcept
{
    BlockSettings s;
    s.inputGain = juce::Decibels::decibelsToGain(inputGainValue->load());
    s.outputGain = juce::Decibels::decibelsToGain(outputGainValue->load());
    s.wet = dryWetValue->load() / 100.0f;
    return s;
}

void KestraneAudioProcessor::runEngineStage(float* channel0, int numSamples, bool hasInput, bool hasOutput) noexcept
{
    for (int start = 0; start < numSamples; start += engineChunk) {
        const int count = std::min(engineChunk, numSamples - start);
        if (hasInput) {
            SampleFifo& fifo = inputFifo;
            float produced[8];
            for (int i = 0; i < count; ++i) {
                const std::uint32_t k = inputResampler.pushSample(channel0[start + i]);
                const std::uint32_t taken = inputResampler.takeOutput(produced, std::min<std::uint32_t>(k, 8));
                for (std::uint32_t j = 0; j < taken; ++j)
                    fifo.buffer[fifo.writeIndex++ & SampleFifo::mask] = produced[j];
            }
        }
        if (hasOutput)
            outputResampler.pull(channel0 + start, std::uint32_t(count));
    }
}

float KestraneAudioProcessor::convertBlock(juce::dsp::AudioBlock<float> block, const BlockSettings& settings) noexcept
{
    const int numSamples = int(block.getNumSamples());
    inputGainStage.setGainLinear(settings.inputGain);
    inputGainStage.process(juce::dsp::ProcessContextReplacing<float>(block));

    dryWetMixer->setWetMixProportion(settings.wet);
    if (freshMixer) {
        // The mixer glides to a new proportion from the one it was reset at:
        // a new one starts at its first block's, so that a dry-only mix
        // carries no wet sound. Its delay line and queue are still empty.
        dryWetMixer->reset();
        freshMixer = false;
    }
    dryWetMixer->setWetLatency(float(reportedLatency));
    dryWetMixer->pushDrySamples(juce::dsp::AudioBlock<const float>(block));

    juce::dsp::AudioBlock<float> meterBlock = juce::dsp::AudioBlock<float>(meterCopy).getSubBlock(0, block.getNumSamples());
    meterBlock.copyFrom(block.getSingleChannelBlock(0));
    meterDelay.setDelay(float(reportedLatency));
    meterDelay.process(juce::dsp::ProcessContextReplacing<float>(meterBlock));
    const float inputPeak = peakOf(meterBlock.getChannelPointer(0), numSamples);

    const int outputs = getTotalNumOutputChannels();
    runEngineStage(block.getChannelPointer(0), numSamples, getTotalNumInputChannels() > 0, outputs > 0);
    if (outputs > 0)
        for (int ch = 1; ch < std::min(outputs, int(block.getNumChannels())); ++ch)
            block.getSingleChannelBlock(size_t(ch)).copyFrom(block.getSingleChannelBlock(0));

    dryWetMixer->mixWetSamples(block);
    return inputPeak;
}

void KestraneAudioProcessor::crossfade(juce::AudioBuffer<float>& buffer, int start, int offset, int count,
                                       int copyChannels, GainRamp bufferGain, GainRamp copyGain) noexcept
{
    if (count <= 0)
        return;
    const int outputs = std::min(getTotalNumOutputChannels(), copyChannels);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        buffer.applyGainRamp(ch, start + offset, count, bufferGain.from, bufferGain.to);
        if (ch < outputs)
            buffer.addFromWithRamp(ch, start + offset, blockCopy.getReadPointer(ch, offset), count, copyGain.from,
                                   copyGain.to);
    }
}

void KestraneAudioProcessor::fadeTowardsProcessed(juce::AudioBuffer<float>& buffer, int start, int count,
                                                  int copyChannels) noexcept
{
    const int held = std::min(count, roadWarmUp);
    if (held > 0) {
        roadWarmUp -= held;
        const int outputs = std::min(getTotalNumOutputChannels(), copyChannels);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
            if (ch < outputs)
                buffer.copyFrom(ch, start, blockCopy, ch, 0, held);
            else
                buffer.clear(ch, start, held);
        }
    }
    const float f = fadePosition;
    if (f == 0.0f)
        return;
    const int n = roundToEven(double(f * float(fadeLength)));
    const int c = std::min(count - held, n);
    const float next = fadeLength > 0 ? juce::jlimit(0.0f, 1.0f, float(n - c) / float(fadeLength)) : 0.0f;
    fadePosition = next;
    crossfade(buffer, start, held, c, copyChannels, {1.0f - f, 1.0f - next}, {f, next});
}

void KestraneAudioProcessor::fadeTowardsUnprocessed(juce::AudioBuffer<float>& buffer, int start, int count,
                                                    int copyChannels) noexcept
{
    const float f = fadePosition;
    if (f == 1.0f)
        return;
    const int n = roundToEven(double((1.0f - f) * float(fadeLength)));
    const int c = std::min(count, n);
    const float next = fadeLength > 0 ? juce::jlimit(0.0f, 1.0f, float(fadeLength - n + c) / float(fadeLength)) : 1.0f;
    fadePosition = next;
    crossfade(buffer, start, 0, c, copyChannels, {f, next}, {1.0f - f, 1.0f - next});
}

std::pair<juce::dsp::AudioBlock<float>, juce::dsp::AudioBlock<float>>
KestraneAudioProcessor::copySegment(juce::AudioBuffer<float>& buffer, int channels, int start, int count) noexcept
{
    auto block = juce::dsp::AudioBlock<float>(buffer).getSubsetChannelBlock(0, size_t(channels)).getSubBlock(
        size_t(start), size_t(count));
    auto copy = juce::dsp::AudioBlock<float>(blockCopy).getSubsetChannelBlock(0, size_t(channels)).getSubBlock(
        0, size_t(count));
    copy.copyFrom(block);
    return {block, copy};
}

void KestraneAudioProcessor::silenceWhileLoading(juce::AudioBuffer<float>& buffer) noexcept
{
    buffer.clear();
    inputLevelDb.store(-100.0f);
    outputLevelDb.store(-100.0f);
}

void KestraneAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (voiceLoading.load(std::memory_order_acquire)) {
        silenceWhileLoading(buffer);
        return;
    }
    if (!conversionActive.load(std::memory_order_acquire)) {
        processBlockBypassed(buffer, midi);
        return;
    }
    boundSamples(buffer);
    const juce::ScopedNoDenormals noDenormals;
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
    const int channels = std::min({buffer.getNumChannels(), int(processSpec.numChannels), blockCopy.getNumChannels()});
    if (channels == 0) {
        outputLevelDb.store(-100.0f);
        return;
    }
    const int capacity = blockCopy.getNumSamples();
    if (capacity == 0)
        return; // not prepared
    const BlockSettings settings = readBlockSettings();
    float inputPeak = 0.0f, outputPeak = 0.0f;
    // Blocks beyond the announced size run in pieces of that size.
    for (int start = 0; start < buffer.getNumSamples(); start += capacity) {
        const int count = std::min(capacity, buffer.getNumSamples() - start);
        auto [block, copy] = copySegment(buffer, channels, start, count);
        crossfadeDelay.setDelay(float(reportedLatency));
        crossfadeDelay.process(juce::dsp::ProcessContextReplacing<float>(copy));

        inputPeak = std::max(inputPeak, convertBlock(block, settings));

        outputGainStage.setGainLinear(settings.outputGain);
        outputGainStage.process(juce::dsp::ProcessContextReplacing<float>(block));

        fadeTowardsProcessed(buffer, start, count, channels);
        // The meter reads what leaves: not the sound the warm-up holds back.
        for (int ch = 0; ch < channels; ++ch)
            outputPeak = std::max(outputPeak, peakOf(block.getChannelPointer(size_t(ch)), count));
    }
    const float inputLevel = levelDb(inputPeak);
    inputLevelDb.store(inputLevel);
    if (inputLevel > 0.0f)
        inputClipped.store(true);
    const float outputLevel = levelDb(outputPeak);
    outputLevelDb.store(outputLevel);
    if (outputLevel > 0.0f)
        outputClipped.store(true);
}

void KestraneAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (voiceLoading.load(std::memory_order_acquire)) {
        silenceWhileLoading(buffer);
        return;
    }
    boundSamples(buffer);
    const juce::ScopedNoDenormals noDenormals;
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
    const bool active = conversionActive.load(std::memory_order_acquire);
    const int channels = std::min({buffer.getNumChannels(), int(processSpec.numChannels), blockCopy.getNumChannels()});
    const int capacity = blockCopy.getNumSamples();
    if (channels == 0 || capacity == 0)
        return;
    const BlockSettings settings = readBlockSettings();
    for (int start = 0; start < buffer.getNumSamples(); start += capacity) {
        const int count = std::min(capacity, buffer.getNumSamples() - start);
        auto [block, copy] = copySegment(buffer, channels, start, count);
        // The engine keeps running on the copy; the meters hold their values.
        if (active) {
            convertBlock(copy, settings);
            roadWarmUp -= std::min(count, roadWarmUp);
        }
        crossfadeDelay.setDelay(float(reportedLatency));
        crossfadeDelay.process(juce::dsp::ProcessContextReplacing<float>(block));
        if (active)
            fadeTowardsUnprocessed(buffer, start, count, channels);
    }
}
