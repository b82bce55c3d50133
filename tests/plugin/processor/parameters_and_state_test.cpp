// The processor as a host describes it: parameters and their texts,
// layouts, the small virtual operations, and the saved state, including
// state chunks no writer made.

#include "processor_test_support.h"

#include "plugin/processor/parameter_table.h"
#include "plugin/processor/state_stream_check.h"

#include <chrono>
#include <cmath>
#include <map>

namespace {

struct ParameterRow {
    const char* id;
    const char* name;
    float low, high, step, defaultValue;
    const char* label;
};

TEST(ProcessorParameters, TableRangesTextsAndLayouts)
{
    ::setenv("KESTRANE_LIBRARY_FOLDER", "/nonexistent-kestrane-library", 1);
    auto processor = std::make_unique<KestraneAudioProcessor>();
    const ParameterRow rows[] = {
        {"pitchShift", "Pitch Shift", -24.0f, 24.0f, 0.1f, 0.0f, ""},
        {"expression", "Expression", 0.0f, 100.0f, 1.0f, 50.0f, ""},
        {"inputGain", "Input Gain", -12.0f, 12.0f, 0.1f, 0.0f, "dB"},
        {"outputGain", "Output Gain", -12.0f, 12.0f, 0.1f, 0.0f, "dB"},
        {"dryWet", "Dry/Wet", 0.0f, 100.0f, 1.0f, 100.0f, "%"},
        {"dirty", "", -1.0f, 1.0f, 2.0f, 1.0f, ""},
    };
    const auto& all = processor->getParameters();
    ASSERT_EQ(all.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const ParameterRow& row = rows[i];
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(all[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(p->range.start, row.low);
        EXPECT_EQ(p->range.end, row.high);
        EXPECT_EQ(p->range.interval, row.step);
        EXPECT_EQ(p->range.skew, 1.0f);
        EXPECT_EQ(p->get(), row.defaultValue) << row.id;
        EXPECT_EQ(p->getLabel(), row.label);
    }
    struct TextCase {
        const char* id;
        float value;
        const char* text;
    };
    const TextCase texts[] = {
        {"pitchShift", 0.0f, "0.0"},   {"pitchShift", -24.0f, "-24.0"}, {"inputGain", 12.0f, "12.0"},
        {"outputGain", -3.5f, "-3.5"}, {"expression", 50.0f, "50"},     {"dryWet", 100.0f, "100"},
    };
    for (const TextCase& t : texts) {
        juce::RangedAudioParameter* p = processor->parameters.getParameter(t.id);
        EXPECT_EQ(p->getText(p->convertTo0to1(t.value), 100), t.text) << t.id << " " << t.value;
    }
    // Half away from zero, where JUCE's roundToInt would go to even.
    EXPECT_EQ(valueToTextInteger(99.5f, 0), "100");
    EXPECT_EQ(valueToTextInteger(2.5f, 0), "3");
    EXPECT_EQ(valueToTextInteger(-2.5f, 0), "-3");
    EXPECT_EQ(valueToTextOneDecimal(0.25f, 0), "0.3");
    EXPECT_EQ(valueToTextOneDecimal(-0.25f, 0), "-0.3");
    EXPECT_EQ(valueToTextInteger(std::nanf(""), 0), "0");

    EXPECT_EQ(processor->getName(), "KESTRANE");
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getProgramName(0), "");
    EXPECT_FALSE(processor->acceptsMidi() || processor->producesMidi() || processor->isMidiEffect());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getLatencySamples(), 0);

    using Set = juce::AudioChannelSet;
    struct LayoutCase {
        Set in, out;
        bool accepted;
    };
    const LayoutCase layouts[] = {
        {Set::mono(), Set::mono(), true},         {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},      {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::stereo(), false},  {Set::create5point1(), Set::create5point1(), false},
    };
    for (const LayoutCase& c : layouts) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.accepted) << c.in.getDescription() << " -> "
                                                                           << c.out.getDescription();
    }
    processor.reset();
    juce::DeletedAtShutdown::deleteAll();
}

void restore(KestraneAudioProcessor& processor, const void* data, std::size_t size)
{
    processor.setStateInformation(data, int(size));
}

void restore(KestraneAudioProcessor& processor, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    restore(processor, out.getData(), out.getDataSize());
}

class ProcessorState : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        installTwoBanks();
    }
};

// A value changed just before saving is in the saved state, with the
// chosen bank; restoring it elsewhere brings both back.
TEST_F(ProcessorState, RoundTripKeepsValuesAndVoice)
{
    auto first = std::make_unique<KestraneAudioProcessor>();
    ASSERT_TRUE(first->getEditorController().lock()->selectVoice("BETA"));
    setParameter(*first, parameterId::inputGain, 6.0f);
    juce::MemoryBlock state;
    first->getStateInformation(state);
    const juce::ValueTree tree = juce::ValueTree::readFromData(state.getData(), state.getSize());
    EXPECT_EQ(tree.getType().toString(), "Parameters");
    EXPECT_EQ(tree.getProperty("componentId").toString(), "BETA");
    EXPECT_EQ(double(tree.getChildWithProperty("id", "inputGain").getProperty("value")), 6.0);

    auto second = std::make_unique<KestraneAudioProcessor>();
    EXPECT_EQ(second->getEditorController().lock()->getCurrentVoice()->getComponentId(), std::wstring(L"ALPHA"));
    second->setStateInformation(state.getData(), int(state.getSize()));
    EXPECT_EQ(rawParameter(*second, parameterId::inputGain), 6.0f);
    EXPECT_EQ(second->getEditorController().lock()->getCurrentVoice()->getComponentId(), std::wstring(L"BETA"));
    EXPECT_EQ(rawParameter(*second, parameterId::dirty), 1.0f);
}

// Restores of the saved voice: the ID in either case, an unknown or empty
// ID (default bank, "dirty" flips), no ID (voice stays), another tree type.
TEST_F(ProcessorState, RestoredIdsSelectTheirVoice)
{
    struct Case {
        const char* name;
        juce::var id; // void: no property
        const char* type;
        const wchar_t* voice;
        float dirty;
    };
    const Case cases[] = {
        {"upper case", "BETA", "Parameters", L"BETA", 1.0f},
        {"lower case", "beta", "Parameters", L"BETA", 1.0f},
        {"unknown", "GAMMA", "Parameters", L"ALPHA", -1.0f},
        {"empty", "", "Parameters", L"ALPHA", -1.0f},
        {"absent", juce::var(), "Parameters", L"BETA", 1.0f},
        {"number", 7, "Parameters", L"BETA", 1.0f},
        {"other type", "beta", "Whatever", L"BETA", 1.0f},
    };
    auto processor = std::make_unique<KestraneAudioProcessor>();
    auto controller = processor->getEditorController().lock();
    for (const Case& c : cases) {
        ASSERT_TRUE(controller->selectVoice("BETA"));
        if (rawParameter(*processor, parameterId::dirty) != 1.0f)
            processor->nudgeDirtyParameter();
        juce::ValueTree tree{juce::Identifier(c.type)};
        if (!c.id.isVoid())
            tree.setProperty("componentId", c.id, nullptr);
        restore(*processor, tree);
        EXPECT_EQ(controller->getCurrentVoice()->getComponentId(), std::wstring(c.voice)) << c.name;
        EXPECT_EQ(rawParameter(*processor, parameterId::dirty), c.dirty) << c.name;
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        const juce::ValueTree again = juce::ValueTree::readFromData(saved.getData(), saved.getSize());
        EXPECT_EQ(again.getType().toString(), c.type) << c.name;
    }
    processor->nudgeDirtyParameter();
    EXPECT_EQ(rawParameter(*processor, parameterId::dirty), -1.0f);
    processor->nudgeDirtyParameter();
    EXPECT_EQ(rawParameter(*processor, parameterId::dirty), 1.0f);
}

// What an LV2 host's copies of the parameters learn: the LV2 wrapper tells
// the host only the values the processor reports to its listeners.
class ReportedValues final : public juce::AudioProcessorListener {
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override { values[index] = value; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::map<int, float> values;
};

// An LV2 host knows no value the plug-in has not reported: a restore
// reports every parameter with the value the processor holds, those it
// leaves unchanged too. Other formats read the values themselves and are
// told only of changes, as before.
TEST_F(ProcessorState, LV2HostsAreToldEveryRestoredValue)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_LV2);
    auto lv2 = std::make_unique<KestraneAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto vst3 = std::make_unique<KestraneAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ(lv2->wrapperType, juce::AudioProcessor::wrapperType_LV2);

    for (KestraneAudioProcessor* processor : {lv2.get(), vst3.get()}) {
        const bool isLv2 = processor == lv2.get();
        ReportedValues reported;
        processor->addListener(&reported);
        setParameter(*processor, parameterId::pitchShift, 7.0f);
        setParameter(*processor, parameterId::dryWet, 30.0f);
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        setParameter(*processor, parameterId::dryWet, 60.0f);
        reported.values.clear();
        processor->setStateInformation(state.getData(), int(state.getSize()));
        if (isLv2) {
            ASSERT_EQ(reported.values.size(), 6u);
            for (auto [index, value] : reported.values)
                EXPECT_EQ(value, processor->getParameters()[index]->getValue()) << index;
        } else {
            // Only the value the restore changed.
            ASSERT_EQ(reported.values.size(), 1u);
        }
        EXPECT_EQ(rawParameter(*processor, parameterId::pitchShift), 7.0f);
        EXPECT_EQ(rawParameter(*processor, parameterId::dryWet), 30.0f);
        processor->removeListener(&reported);
    }
}

// A stream of one tree of type "P" with count distinct properties, each a
// boolean, and no children.
std::string manyPropertiesChunk(int count)
{
    std::string chunk("P\0\x04", 3);
    for (int i = 0; i < 4; ++i)
        chunk += char((count >> (8 * i)) & 0xff);
    for (int i = 0; i < count; ++i)
        chunk += "p" + std::to_string(i) + std::string("\0\x01\x01\x02", 4);
    return chunk + std::string(1, '\0');
}

// Chunks no writer made change nothing, or restore only what is sound:
// none hangs, crashes or exhausts memory, and the plug-in keeps running.
TEST_F(ProcessorState, HostileChunksAreRefusedOrMended)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    struct Saved {
        const char* id;
        float saved, other;
    };
    const Saved values[] = {
        {parameterId::pitchShift, 3.0f, -5.0f}, {parameterId::expression, 70.0f, 20.0f},
        {parameterId::inputGain, 2.0f, -4.0f},  {parameterId::outputGain, -1.0f, 5.0f},
        {parameterId::dryWet, 40.0f, 80.0f},
    };
    for (const Saved& v : values)
        setParameter(*processor, v.id, v.saved);
    juce::MemoryBlock good;
    processor->getStateInformation(good);

    // A cut stream is refused when a count it declares runs past its end,
    // and changes nothing; otherwise it reads as the part of the tree before
    // the cut: each parameter gets its saved value, or its default (its
    // "PARAM" child or its value is cut off) or 0 (its value is cut short).
    // The more of the stream, the more saved values; the whole stream
    // restores them all; the saved bank stays chosen throughout.
    int restoredBefore = 0;
    for (std::size_t cut = 1; cut <= good.getSize(); cut = cut == good.getSize() ? cut + 1 : std::min(cut + 5, good.getSize())) {
        for (const Saved& v : values)
            setParameter(*processor, v.id, v.other);
        const bool readable = isReadableStateStream(good.getData(), cut);
        processor->setStateInformation(good.getData(), int(cut));
        int restored = 0;
        for (const Saved& v : values) {
            juce::RangedAudioParameter* p = processor->parameters.getParameter(v.id);
            const float value = rawParameter(*processor, v.id);
            const float defaultValue = p->convertFrom0to1(p->getDefaultValue());
            const float zero = p->convertFrom0to1(p->convertTo0to1(0.0f));
            if (readable)
                EXPECT_TRUE(value == v.saved || value == defaultValue || value == zero)
                    << v.id << " after a cut at " << cut << ": " << value;
            else
                EXPECT_EQ(value, v.other) << v.id << " after a refused cut at " << cut;
            restored += value == v.saved ? 1 : 0;
        }
        if (readable) {
            EXPECT_GE(restored, restoredBefore) << "cut at " << cut;
            restoredBefore = restored;
        }
        EXPECT_EQ(processor->getEditorController().lock()->getCurrentVoice()->getComponentId(), std::wstring(L"ALPHA"));
    }
    EXPECT_EQ(restoredBefore, 5);
    setParameter(*processor, parameterId::pitchShift, 3.0f);

    struct Chunk {
        const char* name;
        std::string bytes;
        bool refused; // by the check, before the reader sees it
    };
    std::vector<Chunk> chunks;
    chunks.push_back({"empty", std::string(), false});
    // A type, then 2e9 properties declared in 7 bytes.
    chunks.push_back({"huge property count", std::string("P\0\x04\x00\x94\x35\x77", 7), true});
    // A type, no properties, then 1.3e9 children declared.
    chunks.push_back({"huge child count", std::string("P\0\0\x04\x00\x52\x7d\x4d", 8) + std::string(4, '\0'), true});
    std::string nested;
    for (int i = 0; i < 10000; ++i)
        nested += std::string("P\0\0\x01\x01", 5);
    chunks.push_back({"deeply nested", nested, true});
    // A binary value declaring 2 GB.
    chunks.push_back({"huge value", std::string("P\0\x01\x01" "a\0\x04\xff\xff\xff\x7f\x08", 11), true});
    // Each distinct property name is searched for among the tree's names
    // before it is added: 200 000 of them read in time N squared.
    chunks.push_back({"200 000 properties", manyPropertiesChunk(200000), true});
    // More properties than a state holds, in a small chunk.
    chunks.push_back({"4 000 properties", manyPropertiesChunk(4000), true});
    // A well-formed tree padded far beyond any state's size.
    {
        juce::ValueTree padded("Parameters");
        padded.setProperty("padding", juce::String::repeatedString("x", 100000), nullptr);
        juce::MemoryOutputStream out;
        padded.writeToStream(out);
        chunks.push_back({"oversized", std::string(static_cast<const char*>(out.getData()), out.getDataSize()), true});
    }
    for (const auto& [name, bytes, refused] : chunks) {
        EXPECT_EQ(isReadableStateStream(bytes.data(), bytes.size()), !refused) << name;
        const auto start = std::chrono::steady_clock::now();
        processor->setStateInformation(bytes.data(), int(bytes.size()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
        EXPECT_EQ(rawParameter(*processor, parameterId::pitchShift), 3.0f) << name;
    }
    EXPECT_FALSE(isReadableStateStream(nested.data(), nested.size()));
    EXPECT_TRUE(isReadableStateStream(good.getData(), good.getSize()));

    // Non-finite and out-of-float values restore as the defaults.
    juce::ValueTree tree = juce::ValueTree::readFromData(good.getData(), good.getSize());
    tree.getChildWithProperty("id", "pitchShift").setProperty("value", std::nan(""), nullptr);
    tree.getChildWithProperty("id", "inputGain").setProperty("value", 1.0e300, nullptr);
    tree.getChildWithProperty("id", "outputGain").setProperty("value", "inf", nullptr);
    tree.getChildWithProperty("id", "dryWet").setProperty("value", 40.0, nullptr);
    restore(*processor, tree);
    EXPECT_EQ(rawParameter(*processor, parameterId::pitchShift), 0.0f);
    EXPECT_EQ(rawParameter(*processor, parameterId::inputGain), 0.0f);
    EXPECT_EQ(rawParameter(*processor, parameterId::outputGain), 0.0f);
    EXPECT_EQ(rawParameter(*processor, parameterId::dryWet), 40.0f);
}

} // namespace
