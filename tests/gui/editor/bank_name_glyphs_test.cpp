// Bank names in a script the window's face lacks: a Japanese name in the
// English window draws its glyphs, not the face's missing-glyph boxes, on
// the name button, in the voice table and in the information window.
#include "editor_test_support.h"

namespace kestrane::test {
namespace {

class BankNameGlyphsTest : public EditorTest {
protected:
    struct Pictures {
        juce::Image nameButton;
        juce::Image tableRow;
        juce::Image informationText;
    };

    // The three places that show the current bank's name, in the English
    // window, with one bank of that name installed.
    Pictures picturesFor(const std::wstring& name)
    {
        controller->voices = {};
        controller->addVoice(L"ID1", name);
        controller->currentId = L"ID1";
        controller->voiceStatus = {{"ID1", {false, {1, 1, 0}}}};
        auto& e = openEditor();
        pumpMessages(30);

        Pictures pictures;
        pictures.nameButton = guitest::snapshot(EditorAccess::voiceNameButton(e));

        auto& table = EditorAccess::voiceTable(e);
        pictures.tableRow = juce::Image(juce::Image::ARGB, 350, 70, true);
        {
            juce::Graphics g(pictures.tableRow);
            table.paintRowBackground(g, 0, 350, 70, false);
            table.paintCell(g, 0, 1, 350, 70, false);
        }

        EditorAccess::infoButton(e).triggerClick();
        pumpMessages(30);
        const auto& window = EditorAccess::informationWindow(e);
        if (window != nullptr && window->voiceBankText != nullptr) {
            // One size for every name (the box is as wide as its widest line).
            window->voiceBankText->setSize(300, window->voiceBankText->getHeight());
            pictures.informationText = guitest::snapshot(*window->voiceBankText);
        }
        return pictures;
    }

    // Pixels that differ clearly between two pictures of the same size.
    static int differentPixels(const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return -1;
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x) {
                const auto p = a.getPixelAt(x, y);
                const auto q = b.getPixelAt(x, y);
                if (std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue())})
                    > 48)
                    ++count;
            }
        return count;
    }
};

TEST_F(BankNameGlyphsTest, JapaneseNamesInTheEnglishWindowDrawTheirGlyphs)
{
    // The same name with its Japanese characters replaced by one that no
    // face has: the missing-glyph boxes that a face without fallback draws.
    const auto japanese = picturesFor(L"\u30dc\u30a4\u30b9\u30d0\u30f3\u30af 2");
    const auto boxes = picturesFor(L"\uffff\uffff\uffff\uffff\uffff\uffff 2");
    const auto blank = picturesFor(L" ");
    ASSERT_TRUE(japanese.informationText.isValid());
    ASSERT_TRUE(boxes.informationText.isValid());
    ASSERT_TRUE(blank.informationText.isValid());

    const struct {
        const char* place;
        const juce::Image& japanese;
        const juce::Image& boxes;
        const juce::Image& blank;
    } places[] = {
        {"name button", japanese.nameButton, boxes.nameButton, blank.nameButton},
        {"voice table row", japanese.tableRow, boxes.tableRow, blank.tableRow},
        {"information window", japanese.informationText, boxes.informationText, blank.informationText},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.place);
        EXPECT_GT(differentPixels(place.japanese, place.blank), 100) << "the name draws ink";
        EXPECT_GT(differentPixels(place.japanese, place.boxes), 100) << "the name draws glyphs, not boxes";
    }
}

} // namespace
} // namespace kestrane::test
