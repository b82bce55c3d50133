// The editor window: layout, background, the voice shown at opening, knob
// texts, meters and clip lights.
#include "editor_test_support.h"

#include "gui/editor/live_editors.h"
#include "gui/voice_picture.h"
#include "plugin/shared_state/data_folder.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::test {
namespace {

// Checks a fixed table of child bounds at the natural size 770×330, at a larger 1000×500 and at a
// smaller 100×40. Each child keeps its table position at every size, so the layout neither scales
// nor reflows with the window.
TEST_F(EditorTest, ChildrenKeepTheLayoutTableAtAnySize)
{
    // openEditor comes from the test fixture. The window opens at 770 by 330, and the user cannot
    // resize it.
    auto& e = openEditor();
    EXPECT_EQ(e.getWidth(), 770);
    EXPECT_EQ(e.getHeight(), 330);
    EXPECT_FALSE(e.isResizable());

    // Each row pairs a child with its exact expected bounds (x, y, width, height) in the editor's
    // coordinates.
    const struct {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    } table[] = {
        {&EditorAccess::voiceNameButton(e), {40, 88, 300, 31}},
        {&EditorAccess::voicePictureButton(e), {40, 130, 300, 162}},
        {&EditorAccess::manualButton(e), {715, 20, 21, 21}},
        {&EditorAccess::infoButton(e), {679, 20, 21, 21}},
        {&EditorAccess::pitchShiftSlider(e), {431, 81, 72, 88}},
        {&EditorAccess::expressionSlider(e), {528, 81, 72, 88}},
        {&EditorAccess::inputGainSlider(e), {383, 213, 72, 88}},
        {&EditorAccess::outputGainSlider(e), {480, 213, 72, 88}},
        {&EditorAccess::dryWetSlider(e), {577, 213, 72, 88}},
        {&EditorAccess::inputMeter(e), {686, 115, 6, 180}},
        {&EditorAccess::outputMeter(e), {723, 115, 6, 180}},
        {&EditorAccess::inputClipIndicator(e), {684, 95, 10, 10}},
        {&EditorAccess::outputClipIndicator(e), {721, 95, 10, 10}},
    };
    // The third size is smaller than several children's right edges (the manual button ends at x
    // 736, for example), so any clipping or shrinking of children would show up here.
    for (const auto size : {juce::Point<int>(770, 330), juce::Point<int>(1000, 500), juce::Point<int>(100, 40)}) {
        e.setSize(size.x, size.y);
        // resized() is called directly because setSize with unchanged bounds, as for the first
        // entry 770×330, runs no layout pass of its own.
        e.resized();
        for (const auto& row : table) {
            // The message names the child and the width, so a failure points at both the row and
            // the size.
            EXPECT_EQ(row.component->getBounds(), row.bounds) << row.component->getName() << " at " << size.x;
            EXPECT_TRUE(row.component->isVisible());
            // Each child in the table sits directly in the editor, so its bounds are in the
            // editor's coordinates.
            EXPECT_EQ(row.component->getParentComponent(), &e);
        }
    }
    EXPECT_EQ(EditorAccess::manualButton(e).getButtonText(), "?");
    EXPECT_EQ(EditorAccess::infoButton(e).getButtonText(), "i");
    // Opening the editor registers it in the live set that gui::isLiveEditor consults.
    EXPECT_TRUE(gui::isLiveEditor(&e));
}

// The embedded picture is 1540×660, exactly twice the window's 770×330, and opaque. paint scales
// it down by half to fill the window.
TEST_F(EditorTest, BackgroundIsTheEmbeddedPictureDrawnAtHalfSize)
{
    auto& e = openEditor();
    const auto& background = EditorAccess::backgroundImage(e);
    // This is an ASSERT because the size checks that follow mean nothing on an invalid image.
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(background.getWidth(), 1540);
    EXPECT_EQ(background.getHeight(), 660);
    EXPECT_FALSE(background.hasAlphaChannel());

    // paint alone covers every pixel of the window (the last column drawn
    // with JUCE's resampling at alpha 253).
    juce::Image canvas(juce::Image::ARGB, 770, 330, true);
    {
        // The Graphics object is scoped so that it is destroyed, and its drawing finished, before
        // the pixels are read.
        juce::Graphics g(canvas);
        e.paint(g);
    }
    // Counts pixels with alpha under 250. That threshold tolerates the resampled edge column at
    // 253, so a count of 0 means paint left no uncovered area.
    int clear = 0;
    for (int y = 0; y < canvas.getHeight(); ++y)
        for (int x = 0; x < canvas.getWidth(); ++x)
            clear += canvas.getPixelAt(x, y).getAlpha() < 250 ? 1 : 0;
    EXPECT_EQ(clear, 0);
}

// Two voices are added and the second is made current, which tells the current voice apart from
// merely the first one in the list.
TEST_F(EditorTest, OpensOnTheCurrentVoiceWithItsRowSelected)
{
    controller->addVoice(L"BANKA", L"Bank A");
    controller->addVoice(L"BANKB", L"Bank B");
    controller->currentId = L"BANKB";
    // writeVoicePicture stores a picture file for BANKB in the fixture's voice folder, where the
    // window finds it for the picture button.
    writeVoicePicture(L"BANKB", juce::Colours::darkred);
    auto& e = openEditor();

    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "Bank B");
    const auto picture = EditorAccess::voicePictureButton(e).getNormalImage();
    ASSERT_TRUE(picture.isValid());
    // The picture is shown at the button's width of 300 pixels.
    EXPECT_EQ(picture.getWidth(), 300);
    auto& table = EditorAccess::voiceTable(e);
    EXPECT_EQ(table.getNumRows(), 2);
    // takeCalls returns and clears the recorded controller calls. Opening asks for the current
    // voice first and then for the list, once each.
    EXPECT_EQ(controller->takeCalls(), (std::vector<std::string>{"getCurrentVoice", "getVoiceList"}));
    // The table's selected row must be the current voice. The row is checked as non-negative first
    // because getVoice takes a size_t.
    const int row = table.getTable().getSelectedRow();
    ASSERT_GE(row, 0);
    EXPECT_EQ(juce::String(table.getVoices().getVoice(static_cast<std::size_t>(row))->getComponentId()), "BANKB");
}

// A voice picture that is a FIFO or a link to a device neither blocks the
// window's opening nor is read: the window and the table show no picture
// for those banks and go on working.
TEST_F(EditorTest, PicturesThatAreNotFilesLeaveTheWindowWorking)
{
    // FIFO is made current so the window meets the pipe while it opens. Only GOOD gets a real
    // picture file.
    controller->addVoice(L"FIFO", L"Bank behind a pipe");
    controller->addVoice(L"ZERO", L"Bank on a device");
    controller->addVoice(L"GOOD", L"Bank with a picture");
    controller->currentId = L"FIFO";
    writeVoicePicture(L"GOOD", juce::Colours::darkred);
    // Returns the path where a bank's picture is looked for. It creates the bank's folder so that
    // mkfifo and symlink have a directory to work in.
    const auto pictureOf = [](const char* id) {
        const auto file = voiceFolder().getChildFile(id).getChildFile(gui::pictureFileName());
        EXPECT_TRUE(file.getParentDirectory().createDirectory());
        return file.getFullPathName();
    };
    // A named pipe with no writer: under POSIX, opening it for reading waits for a writer. If the
    // window opened it that way, the test would hang here.
    ASSERT_EQ(mkfifo(pictureOf("FIFO").toRawUTF8(), 0600), 0);
    // A link to the zero device, which yields zero bytes without end, so reading it as a picture
    // would never reach end of file.
    ASSERT_EQ(symlink("/dev/zero", pictureOf("ZERO").toRawUTF8()), 0);

    auto& e = openEditor();
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "Bank behind a pipe");
    EXPECT_FALSE(EditorAccess::voicePictureButton(e).getNormalImage().isValid());

    // selectVoice changes the controller's current voice, and tickNotifications runs the editor's
    // notification handling so the window follows the change.
    ASSERT_TRUE(controller->selectVoice("ZERO"));
    tickNotifications();
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "Bank on a device");
    EXPECT_FALSE(EditorAccess::voicePictureButton(e).getNormalImage().isValid());

    // The table paints every row; only the bank with a picture shows one.
    EditorAccess::openVoicePanel(e);
    // Lets the panel open and the table paint before the snapshot is taken.
    pumpMessages(20);
    auto& table = EditorAccess::voiceTable(e);
    const auto rows = guitest::snapshot(table);
    for (int row = 0; row < table.getNumRows(); ++row) {
        const bool good = juce::String(table.getVoices().getVoice(std::size_t(row))->getComponentId()) == "GOOD";
        // Rows start below the header and are one row height each.
        const auto rowTop = table.getTable().getHeader().getHeight() + row * table.getTable().getRowHeight();
        // The picture area is 96 by 52, starting at x 13 and 8 pixels below the row top. The
        // sample at x 5, 34 pixels down, lies outside it and gives the row's background colour.
        const auto pictureArea = rows.getClippedImage({13, rowTop + 8, 96, 52});
        // Only the GOOD row may show ink against that background inside its picture area.
        EXPECT_EQ(guitest::inkPixels(pictureArea, rows.getPixelAt(5, rowTop + 34), 8) > 0, good) << "row " << row;
    }
}

// The voice panel with more banks than fit shows a scroll bar; the name
// column ends where the bar begins, so each long name ends in an ellipsis
// and the cell's right edge beside the bar. With fewer banks again the
// column takes the panel's whole width.
TEST_F(EditorTest, LongNamesEndInAnEllipsisBesideTheScrollBar)
{
    // Six banks with long names, more than the panel shows at once, so the scroll bar appears.
    for (int bank = 1; bank <= 6; ++bank)
        controller->addVoice(L"ID" + std::to_wstring(bank),
                             L"Bank " + std::to_wstring(bank) + L" with a name far too long for its cell");
    controller->currentId = L"ID1";
    auto& e = openEditor();
    EditorAccess::openVoicePanel(e);
    auto& table = EditorAccess::voiceTable(e);
    // The side panel slides in. Waiting until it reaches x 0 keeps the pixel comparisons from
    // catching it mid-slide.
    ASSERT_TRUE(guitest::pumpUntil([&] { return EditorAccess::sidePanel(e).getX() == 0; }));
    pumpMessages(30);

    auto& list = table.getTable();
    // Compares each of the first rows on screen (70 pixels high, below a 24 pixel header) with the
    // same row painted alone at the given width, the first row with its selected look. Returns the
    // number of rows that differ.
    const auto rowsOnScreen = [&](int rows, int width) {
        const auto shown = guitest::snapshot(table);
        int different = 0;
        for (int row = 0; row < rows; ++row)
            different += guitest::differentPixels(shown.getClippedImage({0, 24 + row * 70, width, 70}),
                                                  guitest::paintedTableRow(table, row, width, 70, row == 0))
                != 0;
        return different;
    };
    ASSERT_EQ(table.getWidth(), 365) << "the panel's 380 less its shadow";
    EXPECT_TRUE(list.getVerticalScrollBar().isVisible());
    // The bar takes 18 pixels, so the viewport shows 347, and the single name column is cut to 347
    // as well.
    EXPECT_EQ(list.getViewport()->getMaximumVisibleWidth(), 365 - 18);
    EXPECT_EQ(list.getHeader().getColumnWidth(1), 365 - 18);
    // A cell painted 347 wide matches what is on screen, so neither the ellipsis nor the cell's
    // edge is hidden under the bar.
    EXPECT_EQ(rowsOnScreen(4, 365 - 18), 0) << "every row on screen shows its whole cell, ellipsis and edge";
    const auto shown = guitest::snapshot(table);
    // Samples x 346, the last column before the bar, in the middle of the second row (24 + 70 + 35
    // = 129).
    EXPECT_EQ(shown.getPixelAt(365 - 18 - 1, 24 + 70 + 35), table.getLookAndFeel().findColour(juce::ListBox::backgroundColourId))
        << "the cell's right edge, just left of the bar";

    // Replaces the list with three banks and queues ControllerReady, so the next notification tick
    // makes the editor reload the list.
    controller->voices = {};
    for (int bank = 1; bank <= 3; ++bank)
        controller->addVoice(L"ID" + std::to_wstring(bank),
                             L"Bank " + std::to_wstring(bank) + L" with a name far too long for its cell");
    controller->queued = {ControllerReady};
    tickNotifications();
    pumpMessages(30);
    EXPECT_FALSE(list.getVerticalScrollBar().isVisible());
    // Without the bar, the column takes the full 365.
    EXPECT_EQ(list.getHeader().getColumnWidth(1), 365);
    EXPECT_EQ(rowsOnScreen(3, 365), 0);
}

// One voice exists but no current id is set, so the window opens with no name, no picture and an
// empty table.
TEST_F(EditorTest, OpensEmptyWithoutAVoiceOrWithoutAController)
{
    controller->addVoice(L"BANKA", L"Bank A");
    auto& e = openEditor();
    EXPECT_EQ(EditorAccess::voiceNameButton(e).getButtonText(), "");
    EXPECT_FALSE(EditorAccess::voicePictureButton(e).getNormalImage().isValid());
    // The table stays empty even though the controller lists a voice.
    EXPECT_EQ(EditorAccess::voiceTable(e).getNumRows(), 0);

    // An expired controller: the window works, handles no notifications and
    // still shows queued alerts.
    closeEditor();
    // expired is assigned inside the block. When gone leaves scope, its only owner is dropped, so
    // the editor receives a weak pointer that cannot lock, despite the voice, current id and
    // queued failure set on it.
    std::weak_ptr<KestraneAudioProcessorEditorController> expired;
    {
        auto gone = std::make_shared<RecordingController>();
        gone->addVoice(L"BANKA", L"Bank A");
        gone->currentId = L"BANKA";
        gone->queued = {VoiceLoadFailed};
        expired = gone;
    }
    editor = std::make_unique<KestraneAudioProcessorEditor>(*processor, expired);
    EXPECT_EQ(EditorAccess::voiceNameButton(*editor).getButtonText(), "");
    auto& queue = editor->getAlertQueue();
    // An alert pushed straight onto the editor's queue is hidden at first. The next notification
    // tick shows it even without a controller, and it stays in the queue after being shown.
    queue.push_back(gui::PseudoModalAlertWindow::Invoker::makeWithSingleCloseButtonAndNoAction(
        3, juce::MessageBoxIconType::WarningIcon, "t", "m", editor.get()));
    EXPECT_FALSE(queue.front().window->isVisible());
    tickNotifications();
    EXPECT_TRUE(queue.front().window->isVisible());
    EXPECT_TRUE(queue.front().shown);
    // The VoiceLoadFailed queued on the dead controller never arrives, so the queue holds only the
    // one alert.
    EXPECT_EQ(queue.size(), 1u);
}

// Each knob's parameter is set through the host path. The knob follows the value, and its text is
// the parameter's own text plus a unit suffix; pitch shift and expression have no suffix.
TEST_F(EditorTest, KnobTextsAreTheParameterTextsWithTheirSuffixes)
{
    auto& e = openEditor();
    const struct {
        juce::Slider* slider;
        const char* parameterId;
        float value;
        const char* suffix;
    } table[] = {
        {&EditorAccess::pitchShiftSlider(e), "pitchShift", -7.5f, ""},
        {&EditorAccess::expressionSlider(e), "expression", 25.0f, ""},
        {&EditorAccess::inputGainSlider(e), "inputGain", 6.0f, "dB"},
        {&EditorAccess::outputGainSlider(e), "outputGain", -12.0f, "dB"},
        {&EditorAccess::dryWetSlider(e), "dryWet", 40.0f, "%"},
    };
    for (const auto& row : table) {
        auto* parameter = processor->parameters.getParameter(row.parameterId);
        ASSERT_NE(parameter, nullptr) << row.parameterId;
        // convertTo0to1 maps the plain value into the normalised range that setValueNotifyingHost
        // expects.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(row.value));
        // The slider is updated through the message loop, so messages are pumped before it is
        // read.
        pumpMessages(20);
        // The tolerance of 1e-4 covers float rounding in the normalised round trip.
        EXPECT_NEAR(row.slider->getValue(), row.value, 1e-4) << row.parameterId;
        const juce::String expected = parameter->getCurrentValueAsText() + row.suffix;
        // For example, inputGain at 6 must read as the parameter's text for 6 followed by "dB".
        EXPECT_EQ(row.slider->getTextFromValue(row.slider->getValue()), expected) << row.parameterId;
        EXPECT_EQ(row.slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(row.slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE(row.slider->isTextBoxEditable());
        EXPECT_EQ(row.slider->getTextBoxWidth(), 53);
        EXPECT_EQ(row.slider->getTextBoxHeight(), 18);
    }
}

// The table fits a 180-row meter lighting one row per dB between -60 and 0. So -30 lights 90 rows
// and -45 lights 45, levels at or below -60 light none, and levels at or above 0 light all 180.
TEST_F(EditorTest, MeterBarsFollowTheLevels)
{
    const struct {
        float level;
        int litRows;
    } table[] = {{-60.0f, 0}, {-100.0f, 0}, {-30.0f, 90}, {0.0f, 180}, {6.0f, 180}, {-45.0f, 45}};
    for (const auto& row : table) {
        gui::VerticalMeter meter;
        meter.setSize(6, 180);
        meter.level = row.level;
        const auto image = meter.createComponentSnapshot(meter.getLocalBounds(), false, 1.0f);
        int lit = 0;
        for (int y = 0; y < 180; ++y)
            lit += image.getPixelAt(3, y) == juce::Colour(0xff5a9ec6) ? 1 : 0;
        EXPECT_EQ(lit, row.litRows) << row.level;
        // The top row is lit only when the bar is full, which shows that the bar fills from the
        // bottom up.
        EXPECT_EQ(image.getPixelAt(3, 0), juce::Colour(row.litRows == 180 ? 0xff5a9ec6 : 0xff101012));
    }

    // Timer 0 copies the processor's levels.
    auto& e = openEditor();
    processor->inputLevelDb = -30.0f;
    processor->outputLevelDb = -12.0f;
    // tickMeters runs the meter timer's callback once.
    tickMeters();
    EXPECT_EQ(EditorAccess::inputMeter(e).level, -30.0f);
    EXPECT_EQ(EditorAccess::outputMeter(e).level, -12.0f);
}

TEST_F(EditorTest, ClipLightsLightOnAFlagAndGoDarkOnAClick)
{
    processor->inputClipped = true;
    processor->outputClipped = true;
    auto& e = openEditor();
    auto& light = EditorAccess::inputClipIndicator(e);
    auto& other = EditorAccess::outputClipIndicator(e);
    // Before any tick, the light is dark and disabled even though inputClipped is already true.
    EXPECT_FALSE(light.isEnabled());
    EXPECT_FALSE(light.getToggleState());

    tickMeters();
    // The first meter tick lights and enables each light whose flag is set.
    EXPECT_TRUE(light.isEnabled());
    EXPECT_TRUE(light.getToggleState());
    EXPECT_TRUE(other.getToggleState());

    // A click turns it off, clears the flag, disables it; the other light stays.
    light.triggerClick();
    // Pumping lets the click's handling reach the processor before the flags are checked.
    pumpMessages(20);
    EXPECT_FALSE(light.getToggleState());
    EXPECT_FALSE(light.isEnabled());
    // Only the input flag is cleared; the output flag stays set, and its light stays on.
    EXPECT_FALSE(processor->inputClipped.load());
    EXPECT_TRUE(processor->outputClipped.load());
    EXPECT_TRUE(other.getToggleState());

    // With the flag clear, a tick leaves the light off. Once the processor sets the flag again,
    // the next tick relights and re-enables it.
    tickMeters();
    EXPECT_FALSE(light.getToggleState());
    processor->inputClipped = true;
    tickMeters();
    EXPECT_TRUE(light.getToggleState());
    EXPECT_TRUE(light.isEnabled());
    EXPECT_TRUE(processor->inputClipped.load());
}

TEST_F(EditorTest, TimersRunFromOpeningAndClosingLeavesTheLiveSet)
{
    auto& e = openEditor(true);
    // Both the meter timer and the notification timer run every 33 ms from the moment the editor
    // opens.
    for (const int timer : {KestraneAudioProcessorEditor::meterTimer, KestraneAudioProcessorEditor::notificationTimer}) {
        EXPECT_TRUE(e.isTimerRunning(timer));
        EXPECT_EQ(e.getTimerInterval(timer), 33);
    }
    // The first tick handles what the controller queued before the window.
    controller->queued = {VoiceLoadFailed};
    // pumpUntil keeps the message loop running until an alert is queued, so the running
    // notification timer, not a direct tick, picks up the queued failure.
    EXPECT_TRUE(guitest::pumpUntil([&] { return !e.getAlertQueue().empty(); }));
    // The address is kept only to query the live set after the editor is destroyed; it is never
    // dereferenced.
    auto* address = &e;
    EXPECT_TRUE(gui::isLiveEditor(address));
    closeEditor();
    // Closing removes the editor from the live set, which leaves the set empty.
    EXPECT_FALSE(gui::isLiveEditor(address));
    EXPECT_TRUE(gui::liveEditors().empty());
}

} // namespace
} // namespace kestrane::test
