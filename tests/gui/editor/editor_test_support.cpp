/*
 * Implements the editor-test fixtures. RecordingController answers the editor from its public
 * fields and appends one line per call to calls, which takeCalls hands over and clears.
 * selectVoice changes currentId and queues SelectedVoiceChanged, so the editor sees the change
 * only on its next notification tick. EditorTest gives each test a fresh temporary Library folder
 * and sets the environment variables before the processor is built, because the processor is
 * constructed after them. openEditor replaces any open window, and TearDown closes the editor
 * before it drops the processor and deletes the folder.
 */
#include "editor_test_support.h"

#include "gui/voice_picture.h"
#include "plugin/shared_state/data_folder.h"

#include <algorithm>
#include <functional>
#include <random>

#include <unistd.h>

namespace kestrane::test {

std::vector<int> RecordingController::takeNotifications()
{
    calls.push_back("takeNotifications");
    std::vector<int> codes;
    // Swapping empties queued. Codes queued while these are handled, as selectVoice does, wait for
    // the next take.
    codes.swap(queued);
    // With std::greater the codes form a min-heap, so the smallest code comes first; the rest are
    // in heap order, not sorted. For {5, 2, 9}, 2 is returned first.
    std::make_heap(codes.begin(), codes.end(), std::greater<int>());
    return codes;
}

component::VoiceList RecordingController::getVoiceList()
{
    calls.push_back("getVoiceList");
    return voices;
}

std::unique_ptr<component::Voice> RecordingController::getCurrentVoice()
{
    calls.push_back("getCurrentVoice");
    // The caller gets its own copy. The result is null when currentId is empty or names no listed
    // bank.
    if (const auto* voice = voices.findVoice(currentId.c_str()))
        return std::make_unique<component::Voice>(*voice);
    return nullptr;
}

bool RecordingController::selectVoice(const juce::String& componentId)
{
    calls.push_back("selectVoice " + componentId.toStdString());
    // An unknown ID returns false and changes nothing, though the call is still logged.
    if (voices.findVoice(componentId.toWideCharPointer()) == nullptr)
        return false;
    currentId = componentId.toWideCharPointer();
    queued.push_back(SelectedVoiceChanged);
    return true;
}

bool RecordingController::selectDefaultVoice()
{
    calls.push_back("selectDefaultVoice");
    return false;
}

UpdateStatus RecordingController::getPluginUpdateStatus()
{
    calls.push_back("getPluginUpdateStatus");
    return pluginStatus;
}

std::unordered_map<juce::String, UpdateStatus> RecordingController::getVoiceUpdateStatus()
{
    calls.push_back("getVoiceUpdateStatus");
    return voiceStatus;
}

void RecordingController::addVoice(const std::wstring& id, const std::wstring& bankName, VersionTriple version)
{
    // makeVoice takes std::string, so the wide text is converted to UTF-8 through juce::String.
    const auto utf8 = [](const std::wstring& text) { return juce::String(text.c_str()).toStdString(); };
    voices.append(guitest::makeVoice(utf8(id), utf8(bankName), version));
}

std::vector<std::string> RecordingController::takeCalls()
{
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
}

std::vector<juce::TextButton*> alertButtons(juce::AlertWindow& alert)
{
    std::vector<juce::TextButton*> buttons;
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            buttons.push_back(button);
    return buttons;
}

void EditorTest::SetUp()
{
    std::random_device seed;
    // The process ID plus a random number keeps parallel runs, and repeated tests in one process,
    // from sharing a folder.
    library = std::filesystem::temp_directory_path()
              / ("kestrane-editor-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(library);
    ::setenv("KESTRANE_LIBRARY_FOLDER", library.c_str(), 1);
    ::setenv("KESTRANE_VERSION_CHECK", "off", 1);
    ::setenv("LANGUAGE", "en", 1);
    processor = std::make_unique<KestraneAudioProcessor>();
}

void EditorTest::TearDown()
{
    // The editor goes first, because closeEditor tells the processor through editorBeingDeleted.
    // Errors while removing the folder are ignored.
    closeEditor();
    processor.reset();
    std::error_code ignored;
    std::filesystem::remove_all(library, ignored);
}

KestraneAudioProcessorEditor& EditorTest::openEditor(bool keepTimers)
{
    // Any open editor is closed first, so the fixture never holds two.
    closeEditor();
    editor = std::make_unique<KestraneAudioProcessorEditor>(*processor, controller);
    if (!keepTimers) {
        editor->stopTimer(KestraneAudioProcessorEditor::meterTimer);
        editor->stopTimer(KestraneAudioProcessorEditor::notificationTimer);
    }
    return *editor;
}

void EditorTest::closeEditor()
{
    if (editor != nullptr) {
        // The processor is told before the editor is destroyed, the order a host uses.
        processor->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

void EditorTest::writeVoicePicture(const std::wstring& id, juce::Colour colour)
{
    juce::Image picture(juce::Image::RGB, 300, 162, true);
    {
        juce::Graphics g(picture);
        g.fillAll(colour);
        g.setColour(juce::Colours::white);
        // The 80-wide circle at (110, 41) is centred at (150, 81), the middle of the 300 by 162
        // picture.
        g.fillEllipse(110.0f, 41.0f, 80.0f, 80.0f);
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(picture, png);
    const auto file = voiceFolder().getChildFile(juce::String(id.c_str())).getChildFile(gui::pictureFileName());
    // The bank's folder may not exist yet, so it is created before the write.
    file.getParentDirectory().createDirectory();
    file.replaceWithData(png.getData(), png.getDataSize());
}

float EditorTest::dirtyValue() const
{
    // Reads the raw "dirty" parameter's atomic value, the one a bank choice negates.
    return processor->parameters.getRawParameterValue("dirty")->load();
}

} // namespace kestrane::test
