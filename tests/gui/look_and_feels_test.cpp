// The window's looks: knobs, clip lights, table header, scroll bar thumb and
// the side panel's dismiss cross.
#include "gui_test_support.h"

#include "gui/language_setup.h"
#include "gui/look_and_feels.h"

#include <cmath>

namespace {

const juce::Colour outline(0xff3a3a44);
const juce::Colour fill(0xff73b2d9);
const juce::Colour thumb(0xffeeeeee);
const juce::Colour face(0xff2a2a30);

void configureKnob(juce::Slider& knob, juce::LookAndFeel& look, double value)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    knob.setRange(0.0, 1.0);
    knob.setValue(value, juce::dontSendNotification);
    knob.setColour(juce::Slider::rotarySliderOutlineColourId, outline);
    knob.setColour(juce::Slider::rotarySliderFillColourId, fill);
    knob.setColour(juce::Slider::thumbColourId, thumb);
    knob.setColour(juce::Slider::backgroundColourId, face);
    knob.setLookAndFeel(&look);
}

// Two rows of knobs at 0, 0.5 and 1: the top row in the look whose value arc
// starts at the top, the bottom row in the one that fills from the start.
struct KnobBoard : juce::Component {
    static constexpr int size = 72;
    gui::CustomLookAndFeel fromTop;
    gui::CustomLookAndFeelForRotarySliderForAllFillDrawing allFill;
    juce::Slider knobs[6];

    KnobBoard()
    {
        setSize(3 * size, 2 * size);
        for (int i = 0; i < 6; ++i) {
            configureKnob(knobs[i], i < 3 ? static_cast<juce::LookAndFeel&>(fromTop) : allFill, 0.5 * (i % 3));
            knobs[i].setBounds((i % 3) * size, (i / 3) * size, size, size);
            addAndMakeVisible(knobs[i]);
        }
    }
    ~KnobBoard() override
    {
        for (auto& knob : knobs)
            knob.setLookAndFeel(nullptr);
    }
};

// The colour on the value arc of the knob in cell (column, row) at the given
// angle (0 up, clockwise).
juce::Colour arcColour(const juce::Image& board, int column, int row, float angle)
{
    const float centre = KnobBoard::size / 2.0f;
    const float radius = (KnobBoard::size - 8) / 2.0f - 2.0f;  // arcRadius: R - valueWidth / 2
    const int x = juce::roundToInt(column * KnobBoard::size + centre + radius * std::sin(angle));
    const int y = juce::roundToInt(row * KnobBoard::size + centre - radius * std::cos(angle));
    return board.getPixelAt(x, y);
}

TEST(LookAndFeels, KnobsAtZeroHalfAndFull)
{
    gui::installLanguage(gui::Language::English);
    KnobBoard board;
    const auto picture = guitest::snapshot(board);
    EXPECT_TRUE(guitest::matchesGolden(picture, "knobs"));

    const float pi = juce::MathConstants<float>::pi;
    // Half way: the look that starts at the top shows no value arc (the track
    // beside the top is outline-coloured), the other one half the track.
    EXPECT_EQ(arcColour(picture, 1, 0, 2.0f * pi + 0.4f), outline);
    EXPECT_EQ(arcColour(picture, 1, 0, 2.0f * pi - 0.4f), outline);
    EXPECT_EQ(arcColour(picture, 1, 1, 1.5f * pi), fill);
    EXPECT_EQ(arcColour(picture, 1, 1, 2.4f * pi), outline);
    // Full: from the top to the end against from the start to the end.
    EXPECT_EQ(arcColour(picture, 2, 0, 2.4f * pi), fill);
    EXPECT_EQ(arcColour(picture, 2, 0, 1.5f * pi), outline);
    EXPECT_EQ(arcColour(picture, 2, 1, 1.5f * pi), fill);
    // Zero: the top look fills from the start up to the top.
    EXPECT_EQ(arcColour(picture, 0, 0, 1.5f * pi), fill);
    EXPECT_EQ(arcColour(picture, 0, 0, 2.4f * pi), outline);
    EXPECT_EQ(arcColour(picture, 0, 1, 1.5f * pi), outline);
}

struct LightsAndHeaders : juce::Component {
    gui::CustomLookAndFeel look;
    juce::ToggleButton lit, unlit;
    juce::TableHeaderComponent forwards, backwards;

    LightsAndHeaders()
    {
        setSize(232, 72);
        for (auto* light : {&lit, &unlit}) {
            light->setLookAndFeel(&look);
            addAndMakeVisible(light);
        }
        lit.setToggleState(true, juce::dontSendNotification);
        lit.setBounds(4, 4, 16, 16);
        unlit.setBounds(28, 4, 16, 16);
        for (auto* header : {&forwards, &backwards}) {
            header->setLookAndFeel(&look);
            header->setColour(juce::TableHeaderComponent::backgroundColourId, juce::Colour(0xff000000));
            header->setColour(juce::TableHeaderComponent::textColourId, juce::Colour(0xffeeeeee));
            header->addColumn("Name", 1, 232, 232, -1,
                              juce::TableHeaderComponent::visible | juce::TableHeaderComponent::sortable);
            addAndMakeVisible(header);
        }
        forwards.setSortColumnId(1, true);
        backwards.setSortColumnId(1, false);
        forwards.setBounds(0, 24, 232, 24);
        backwards.setBounds(0, 48, 232, 24);
    }
    ~LightsAndHeaders() override
    {
        for (juce::Component* c : std::initializer_list<juce::Component*>{&lit, &unlit, &forwards, &backwards})
            c->setLookAndFeel(nullptr);
    }
};

// Arrow pixels in one row of a header: the arrow is 10 wide and 8 high,
// centred on (104, 12).
int arrowInk(const juce::Image& picture, int headerTop, int row)
{
    int count = 0;
    for (int x = 96; x <= 112; ++x)
        if (picture.getPixelAt(x, headerTop + row).getBrightness() > 0.5f)
            ++count;
    return count;
}

TEST(LookAndFeels, ClipLightsAndHeaderArrows)
{
    gui::installLanguage(gui::Language::English);
    LightsAndHeaders board;
    const auto picture = guitest::snapshot(board, juce::Colour(0xff202020));
    EXPECT_TRUE(guitest::matchesGolden(picture, "lights_and_headers"));

    EXPECT_EQ(picture.getPixelAt(12, 12), juce::Colour(0xffc60050));
    EXPECT_EQ(picture.getPixelAt(36, 12), juce::Colour(0xff202020));  // unlit: a ring only
    // Forwards points up (narrow at the top), backwards down.
    EXPECT_LT(arrowInk(picture, 24, 9), arrowInk(picture, 24, 15));
    EXPECT_GT(arrowInk(picture, 48, 9), arrowInk(picture, 48, 15));
    EXPECT_GT(guitest::inkPixels(picture.getClippedImage({13, 24, 60, 24}), juce::Colour(0xff000000)), 30)
        << "column name drawn";

    // A header column that is not sorted shows no arrow.
    board.forwards.setSortColumnId(0, true);
    const auto unsorted = guitest::snapshot(board, juce::Colour(0xff202020));
    EXPECT_EQ(arrowInk(unsorted, 24, 9) + arrowInk(unsorted, 24, 12) + arrowInk(unsorted, 24, 15), 0);
}

// Ink that one drawing call leaves on a small black picture.
template <typename Draw>
int inkOfDrawing(Draw draw)
{
    juce::Image picture(juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colours::black);
        draw(g);
    }
    return guitest::inkPixels(picture, juce::Colours::black, 8);
}

TEST(LookAndFeels, DegenerateSizesDrawNothing)
{
    gui::CustomLookAndFeel look;
    juce::ScrollBar bar(true);
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colours::white);
    // A vertical thumb is half the bar wide, less a pixel each side.
    EXPECT_EQ(inkOfDrawing([&](juce::Graphics& g) { look.drawScrollbar(g, bar, 0, 0, 4, 40, true, 5, 20, false, false); }),
              0);
    EXPECT_EQ(inkOfDrawing([&](juce::Graphics& g) { look.drawScrollbar(g, bar, 0, 0, 18, 40, true, 5, 20, false, false); }),
              7 * 18);

    juce::ToggleButton light;
    light.setToggleState(true, juce::dontSendNotification);
    for (const auto& size : {juce::Point<int>(0, 16), juce::Point<int>(16, 0)}) {
        light.setSize(size.x, size.y);
        EXPECT_EQ(inkOfDrawing([&](juce::Graphics& g) { look.drawToggleButton(g, light, false, false); }), 0);
    }
}

TEST(LookAndFeels, DismissCrossFitsTheTitleBar)
{
    gui::CustomLookAndFeel look;
    juce::SidePanel panel("", 380, true);
    panel.setTitleBarHeight(24);
    const auto bounds = look.getSidePanelDismissButtonShape(panel).getBounds();
    EXPECT_NEAR(bounds.getX(), 0.0f, 1e-3f);
    EXPECT_NEAR(bounds.getY(), 0.0f, 1e-3f);
    EXPECT_NEAR(bounds.getWidth(), 12.0f, 1e-3f);
    EXPECT_NEAR(bounds.getHeight(), 24.0f, 1e-3f);

    // A title bar of 12 or less leaves the cross at its stored size.
    panel.setTitleBarHeight(10);
    const auto small = look.getSidePanelDismissButtonShape(panel).getBounds();
    EXPECT_NEAR(small.getWidth(), 141.8f, 1e-3f);
    EXPECT_NEAR(small.getBottom(), 6.0f + 141.8f, 1e-3f);
}

} // namespace

namespace {

// Pixels close to the colour (each channel within 40).
int pixelsNear(const juce::Image& picture, juce::Colour colour)
{
    int count = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x) {
            const auto p = picture.getPixelAt(x, y);
            if (std::abs(p.getRed() - colour.getRed()) <= 40 && std::abs(p.getGreen() - colour.getGreen()) <= 40
                && std::abs(p.getBlue() - colour.getBlue()) <= 40)
                ++count;
        }
    return count;
}

TEST(LookAndFeels, ButtonsDrawTheirTextInBothLanguages)
{
    gui::CustomLookAndFeelForSingerButton singerLook;
    gui::CustomLookAndFeelForInfoAndHelpButton infoLook;
    juce::TextButton singer, help("?");
    singer.setLookAndFeel(&singerLook);
    help.setLookAndFeel(&infoLook);
    singer.setSize(300, 40);
    help.setSize(24, 24);
    const juce::Colour backdrop(0xff404040);

    for (const auto language : {gui::Language::English, gui::Language::Japanese}) {
        gui::installLanguage(language);
        singer.setButtonText(language == gui::Language::Japanese ? juce::String::fromUTF8("ボイスバンク 2")
                                                                 : juce::String("Voice Bank 2"));
        const auto name = guitest::snapshot(singer, backdrop);
        EXPECT_GT(pixelsNear(name, juce::Colour(0xff292930)), 300 * 40 / 2) << "the button's own fill";
        EXPECT_GT(pixelsNear(name, juce::Colour(0xff788ac6)), 60) << "the name in the text colour";
        EXPECT_EQ(name.getPixelAt(299, 39), backdrop) << "the fill leaves the last row and column";

        const auto mark = guitest::snapshot(help, backdrop);
        EXPECT_EQ(mark.getPixelAt(12, 5), backdrop) << "the circle is clear inside";
        EXPECT_GT(pixelsNear(mark, juce::Colour(0xffaaaaaa)), 60) << "ring and question mark";
    }
    singer.setLookAndFeel(nullptr);
    help.setLookAndFeel(nullptr);
}

} // namespace
