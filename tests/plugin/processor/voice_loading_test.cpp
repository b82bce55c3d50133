// Loading voice banks into the engine: bad files and bad singer indices
// leave no voice (the previous one unloaded) and a load-failed notice; good
// ones load, again and again.

#include "processor_test_support.h"

#include "plugin/processor/engine_handles.h"

#include <algorithm>
#include <filesystem>

namespace {

// Keeps the good voice and analysis bytes so that each test can install further banks from them or
// restore the shared model.
class VoiceLoading : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        using namespace kestrane;
        voice = withTrailer(test::voiceModelBytes(writer::voiceModelPreset(writer::ModelSize::tiny, 1)));
        analysis = withTrailer(test::analysisModelBytes(writer::analysisModelPreset(writer::ModelSize::tiny, 1)));
        // The good bank sorts first and loads at start-up.
        installBank("GOOD", voice, analysis, 0, "A good bank");
    }

    // takeNotifications drains the queue, so a notice counts only if it was raised since the
    // previous call.
    static bool queued(KestraneAudioProcessorEditorController& controller, int code)
    {
        const std::vector<int> codes = controller.takeNotifications();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    std::vector<char> voice;
    std::vector<char> analysis;
};

TEST_F(VoiceLoading, BadBanksLeaveNoVoice)
{
    struct Case {
        const char* id;
        std::function<void(const std::filesystem::path& voiceFile)> spoil;
        std::uint32_t npIdx;
    };
    // Each case starts from a good bank. MISSING deletes the voice file, FOLDER replaces it with a
    // directory, TRAILERONLY leaves exactly the trailer, ONEBYTE one model byte beyond it, and
    // GARBAGE 5000 meaningless bytes. The two singer cases keep the file intact and fail through
    // the entry's index alone; 2147483648 is one past the largest int32.
    const Case cases[] = {
        {"MISSING", [](const std::filesystem::path& f) { std::filesystem::remove(f); }, 0},
        {"FOLDER",
         [](const std::filesystem::path& f) {
             std::filesystem::remove(f);
             std::filesystem::create_directories(f);
         },
         0},
        {"TRAILERONLY", [](const std::filesystem::path& f) { writeFile(f, std::vector<char>(modelTrailerBytes, 'x')); }, 0},
        {"ONEBYTE", [](const std::filesystem::path& f) { writeFile(f, std::vector<char>(modelTrailerBytes + 1, '{')); }, 0},
        {"GARBAGE", [](const std::filesystem::path& f) { writeFile(f, std::vector<char>(5000, '\x7f')); }, 0},
        {"SINGERCOUNT", [](const std::filesystem::path&) {}, 1},
        {"NEGATIVESINGER", [](const std::filesystem::path&) {}, 2147483648u},
    };
    for (const Case& c : cases) {
        installBank(c.id, voice, analysis, c.npIdx, std::string("B ") + c.id);
        // Spoiling comes after installBank, because installBank writes the good voice file.
        c.spoil(bankFolder(c.id) / (std::string(c.id) + "-voice" + voiceFileSuffix));
    }
    auto processor = std::make_unique<KestraneAudioProcessor>();
    prepare(*processor, 48000.0, 256);
    auto controller = processor->getEditorController().lock();
    for (const Case& c : cases) {
        // Selecting GOOD again each round starts every failing load from a loaded voice, which
        // shows that a failed load also unloads the previous voice.
        ASSERT_TRUE(controller->selectVoice("GOOD"));
        ASSERT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
        const int latency = processor->getLatencySamples();
        // Clears notices from the GOOD load so that queued sees only those of this case.
        controller->takeNotifications();
        ASSERT_TRUE(controller->selectVoice(c.id)) << c.id;
        EXPECT_FALSE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor)) << c.id;
        // The singer index goes back to 0 even when the index itself caused the failure.
        EXPECT_EQ(KestraneAudioProcessorTestAccess::singerIndex(*processor), 0) << c.id;
        EXPECT_TRUE(queued(*controller, VoiceLoadFailed)) << c.id;
        // The saved state names the chosen bank even so; the latency stays.
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        EXPECT_EQ(juce::ValueTree::readFromData(state.getData(), state.getSize()).getProperty("componentId").toString(),
                  c.id);
        EXPECT_EQ(processor->getLatencySamples(), latency) << c.id;
        // Without a voice the plug-in passes its input through, one latency late.
        const std::vector<std::vector<float>> out = render(*processor, std::vector<float>(std::size_t(latency) + 1024, 0.25f), 256);
        EXPECT_EQ(out[0].back(), 0.25f) << c.id;
    }
}

TEST_F(VoiceLoading, AnalysisModelProblemsFailTheLoad)
{
    auto processor = std::make_unique<KestraneAudioProcessor>();
    auto controller = processor->getEditorController().lock();
    // The processor is not prepared, yet the GOOD bank is already loaded once it is constructed.
    ASSERT_TRUE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
    const std::filesystem::path model = std::filesystem::path(library) / "Application Support" / "KESTRANE" / "Model" / "KESTRANE.qpn2";
    std::filesystem::remove(model);
    // Each load takes its own copy of the current voice.
    EXPECT_EQ(processor->loadVoice(std::make_unique<component::Voice>(*controller->getCurrentVoice())),
              VoiceLoadResult::LoadFailed);
    // A file of exactly the trailer's size leaves no model bytes.
    writeFile(model, std::vector<char>(modelTrailerBytes, '\0'));
    EXPECT_EQ(processor->loadVoice(std::make_unique<component::Voice>(*controller->getCurrentVoice())),
              VoiceLoadResult::LoadFailed);
    writeFile(model, analysis);
    // The model is restored and loaded twice in a row, which shows that reloading over a loaded
    // voice succeeds.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(processor->loadVoice(std::make_unique<component::Voice>(*controller->getCurrentVoice())),
                  VoiceLoadResult::Loaded);
    // A null voice reports NoVoice and unloads what was there.
    EXPECT_EQ(processor->loadVoice(nullptr), VoiceLoadResult::NoVoice);
    EXPECT_FALSE(KestraneAudioProcessorTestAccess::voiceLoaded(*processor));
}

TEST(ModelFileReading, TrailerAndSizeLimits)
{
    // The process ID in the folder name keeps parallel test runs apart.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kestrane-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "model";
    writeFile(file, std::vector<char>(128, 'a'));
    // The trailer is stripped: 128 bytes leave nothing, and 129 leave one byte.
    EXPECT_TRUE(readFileBytes(file.string()).empty());
    writeFile(file, std::vector<char>(129, 'a'));
    EXPECT_EQ(readFileBytes(file.string()).size(), 1u);
    EXPECT_TRUE(readFileBytes(folder.string()).empty());
    EXPECT_TRUE(readFileBytes((folder / "absent").string()).empty());
    // A sparse file far beyond any bank is refused without being read.
    std::filesystem::resize_file(file, maxModelFileBytes + 1);
    EXPECT_TRUE(readFileBytes(file.string()).empty());
    std::filesystem::remove_all(folder);
}

} // namespace
