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
        pictures.tableRow = guitest::paintedTableRow(table, 0, 350, 70, false);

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
        EXPECT_GT(guitest::differentPixels(place.japanese, place.blank, 48), 100) << "the name draws ink";
        EXPECT_GT(guitest::differentPixels(place.japanese, place.boxes, 48), 100) << "the name draws glyphs, not boxes";
    }
}

} // namespace
} // namespace kestrane::test
