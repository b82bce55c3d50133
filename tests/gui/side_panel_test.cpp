// The voice panel over a stand-in editor in a window on the virtual display.
#include "gui_test_support.h"

#include "gui/language_setup.h"
#include "gui/look_and_feels.h"
#include "gui/side_panel.h"
#include "gui/voice_table.h"

namespace {

// The editor's panel wiring, with a button beside the panel to click at.
struct StandInEditor : juce::Component {
    gui::CustomLookAndFeel look;
    gui::SidePanel panel{"", 380, true};
    gui::VoiceTableListBoxModel table;
    juce::TextButton button{"behind"};
    int buttonClicks = 0;
    std::vector<juce::String> chosen;

    StandInEditor()
    {
        addAndMakeVisible(panel);
        setSize(770, 330);
        panel.setTitleBarComponent(new gui::SidePanelHeader(), true, true);
        panel.setTitleBarHeight(24);
        panel.setLookAndFeel(&look);
        table.onVoiceSelected = [this](component::Voice& voice) { chosen.emplace_back(voice.getComponentId()); };
        table.setLookAndFeel(&look);
        panel.setContent(&table, false);
        button.setBounds(500, 100, 120, 40);
        button.onClick = [this] { ++buttonClicks; };
        addAndMakeVisible(button);
    }
    ~StandInEditor() override
    {
        table.setLookAndFeel(nullptr);
        panel.setLookAndFeel(nullptr);
    }
};

// The host's window: the editor goes into it after its construction.
struct HostWindow : juce::Component {
    StandInEditor editor;
    HostWindow()
    {
        setSize(770, 330);
        addAndMakeVisible(editor);
        addToDesktop(0);
        setVisible(true);
    }
    ~HostWindow() override { removeFromDesktop(); }
};

TEST(SidePanel, OpensOverTheEditorSwallowsClicksAndCloses)
{
    gui::installLanguage(gui::Language::English);
    HostWindow window;
    auto& editor = window.editor;
    editor.table.setVoices(guitest::makeVoiceList({{"B2", "Bank 2"}, {"B10", "Bank 10"}}));
    guitest::pumpMessages(50);

    // The overlay covers the editor once the editor is in its window, hidden
    // until the panel shows.
    EXPECT_EQ(editor.panel.getOverlay().getBounds(), editor.getLocalBounds());
    EXPECT_FALSE(editor.panel.getOverlay().isVisible());
    guitest::click(window, {560, 120});
    EXPECT_EQ(editor.buttonClicks, 1);

    editor.panel.showOrHide(true);
    ASSERT_TRUE(guitest::pumpUntil([&] { return editor.panel.getOverlay().isVisible(); }));
    EXPECT_EQ(editor.panel.getBounds(), juce::Rectangle<int>(0, 0, 380, 330));
    guitest::click(window, {560, 120});
    EXPECT_EQ(editor.buttonClicks, 1) << "a click outside the panel reached the button";

    // Drags neither move nor close it: JUCE's panel would follow a drag that
    // enters it from outside and close when let go past its middle.
    guitest::drag(window, {200, 200}, {20, 200});
    guitest::drag(window, {600, 200}, {20, 200});
    guitest::pumpMessages(400);
    EXPECT_TRUE(editor.panel.isPanelShowing());
    EXPECT_EQ(editor.panel.getBounds(), juce::Rectangle<int>(0, 0, 380, 330));

    // Rows take clicks (row 0 is "Bank 2" after the natural sort).
    guitest::click(window, {200, 24 + 35});
    EXPECT_EQ(editor.chosen, std::vector<juce::String>{"B2"});

    editor.panel.showOrHide(false);
    ASSERT_TRUE(guitest::pumpUntil([&] { return !editor.panel.getOverlay().isVisible(); }));
    EXPECT_FALSE(editor.panel.isVisible());
    guitest::click(window, {560, 120});
    EXPECT_EQ(editor.buttonClicks, 2);
}

TEST(SidePanel, HeaderPaintsItsBackgroundAndInsetsItsLabel)
{
    gui::SidePanelHeader header;
    header.setSize(200, 24);
    EXPECT_TRUE(header.isOpaque());
    const auto picture = guitest::snapshot(header, juce::Colours::white);
    EXPECT_EQ(guitest::inkPixels(picture, juce::Colours::black, 0), 0);
    ASSERT_EQ(header.getNumChildComponents(), 1);
    EXPECT_EQ(header.getChildComponent(0)->getBounds(), juce::Rectangle<int>(10, 0, 190, 24));
    header.setSize(6, 24);
    EXPECT_EQ(header.getChildComponent(0)->getBounds(), juce::Rectangle<int>(6, 0, 0, 24));
}

} // namespace
