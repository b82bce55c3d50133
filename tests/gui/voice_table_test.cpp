// The voice table: natural sorting both ways, the selection across sorts,
// clicks, and the rows it paints.
#include "gui_test_support.h"

#include "gui/language_setup.h"
#include "gui/look_and_feels.h"
#include "gui/voice_table.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> namesInOrder(const gui::VoiceTableListBoxModel& table)
{
    std::vector<std::string> names;
    for (const auto& voice : table.getVoices())
        names.push_back(juce::String(voice->getBankName()).toStdString());
    return names;
}

juce::String selectedId(gui::VoiceTableListBoxModel& table)
{
    const int row = table.getTable().getSelectedRow(0);
    if (row < 0 || row >= table.getNumRows())
        return "(none)";
    return table.getVoices().getVoice(std::size_t(row))->getComponentId();
}

using Names = std::vector<std::string>;

struct VoiceTableTest : ::testing::Test {
    gui::VoiceTableListBoxModel table;

    void SetUp() override { table.setSize(380, 306); }

    void sortBy(bool forwards)
    {
        table.getTable().getHeader().setSortColumnId(1, forwards);
        guitest::pumpMessages(30);
    }
};

TEST_F(VoiceTableTest, SortsNaturallyBothWaysAndKeepsTheSelection)
{
    table.setVoices(guitest::makeVoiceList({{"ID10", "b10"}, {"ID2", "B2"}, {"IDA", "a"}}));
    table.selectVoiceById("ID2");
    EXPECT_EQ(selectedId(table), "ID2") << "selected at once, before the sort runs";
    EXPECT_EQ(namesInOrder(table), (Names{"b10", "B2", "a"})) << "the given order until the sort runs";

    ASSERT_TRUE(guitest::pumpUntil([&] { return namesInOrder(table) == Names{"a", "B2", "b10"}; }));
    EXPECT_EQ(selectedId(table), "ID2");

    table.selectVoiceById("ID10");
    sortBy(false);
    EXPECT_EQ(namesInOrder(table), (Names{"b10", "B2", "a"}));
    EXPECT_EQ(selectedId(table), "ID10");
    EXPECT_EQ(table.getTable().getSelectedRow(), 0);

    sortBy(true);
    EXPECT_EQ(namesInOrder(table), (Names{"a", "B2", "b10"}));
    EXPECT_EQ(table.getTable().getSelectedRow(), 2);

    // Another column, or an unknown ID, changes neither order nor selection.
    table.sortOrderChanged(2, false);
    table.selectVoiceById("NOPE");
    table.selectVoiceById("id10");
    EXPECT_EQ(namesInOrder(table), (Names{"a", "B2", "b10"}));
    EXPECT_EQ(selectedId(table), "ID10");
}

TEST_F(VoiceTableTest, SelectionFollowsItsBankToItsSortedRowAndScrollsIntoView)
{
    std::vector<std::pair<std::string, std::string>> banks;
    for (int i = 12; i >= 1; --i)
        banks.emplace_back("ID" + std::to_string(i), "Bank " + std::to_string(i));
    table.setVoices(guitest::makeVoiceList(banks));
    table.selectVoiceById("ID1");  // row 11 until the sort, row 0 after
    guitest::pumpMessages(30);
    EXPECT_EQ(table.getTable().getSelectedRow(), 0);
    EXPECT_EQ(namesInOrder(table).front(), "Bank 1");
    EXPECT_EQ(namesInOrder(table).back(), "Bank 12");

    sortBy(false);
    EXPECT_EQ(table.getTable().getSelectedRow(), 11);
    const auto visible = table.getTable().getViewport()->getViewArea();
    EXPECT_LE(visible.getY(), 11 * 70);
    EXPECT_GE(visible.getBottom(), 12 * 70)
        << "the selected row is scrolled into view";
}

TEST_F(VoiceTableTest, CallsBackOnValidClicksOnly)
{
    table.setVoices(guitest::makeVoiceList({{"B", "Bank B"}, {"A", "Bank A"}}));
    guitest::pumpMessages(30);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &table, &table, now, {}, now, 1, false);
    const auto clickAt = [&](int row, int column) { table.cellClicked(row, column, event); };

    clickAt(0, 1);  // nobody listens yet: nothing happens

    std::vector<juce::String> chosen;
    table.onVoiceSelected = [&](component::Voice& voice) {
        chosen.emplace_back(voice.getComponentId());
        table.setVoices({});  // the callback may replace the table's banks
    };
    for (const auto& [row, column] : {std::pair{-1, 1}, {2, 1}, {0, 2}, {0, 0}, {1000, 1}})
        clickAt(row, column);
    EXPECT_TRUE(chosen.empty());
    clickAt(1, 1);
    EXPECT_EQ(chosen, std::vector<juce::String>{"B"});
    EXPECT_EQ(table.getNumRows(), 0);
}

// In the side panel the table is 365 x 306 (the panel's 380 less its 15-px
// shadow, the window's 330 less the 24-px title bar): four rows fit, and
// from the fifth on the 18-px scroll bar narrows the rows' visible part to
// 347. The name column follows that width both ways, so the ellipsis of a
// name too long for its cell, and the cell's right edge, stay in view: the
// rows on screen are painted exactly as cells of the visible width.
TEST_F(VoiceTableTest, NameColumnFitsBesideTheScrollBar)
{
    gui::installLanguage(gui::Language::English);
    gui::CustomLookAndFeel look;
    table.setLookAndFeel(&look);
    table.setSize(365, 306);
    auto& list = table.getTable();
    const auto banksOf = [](int count) {
        std::vector<std::pair<std::string, std::string>> banks;
        for (int i = 0; i < count; ++i)
            banks.emplace_back("ID" + std::to_string(i),
                               "Bank " + std::to_string(i) + " whose long name runs far past its cell");
        return guitest::makeVoiceList(banks);
    };
    // The rows on screen, each against a row of the visible width painted
    // alone.
    const auto differentRows = [&](int rows, int width) {
        const auto shown = guitest::snapshot(table);
        int count = 0;
        for (int row = 0; row < rows; ++row)
            count += guitest::differentPixels(shown.getClippedImage({0, 24 + row * 70, width, 70}),
                                              guitest::paintedTableRow(table, row, width, 70, false))
                != 0;
        return count;
    };

    const struct {
        int banks;
        int visibleWidth;
    } cases[] = {{3, 365}, {5, 347}, {12, 347}, {4, 365}, {0, 365}, {6, 347}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.banks << " banks");
        table.setVoices(banksOf(c.banks));
        guitest::pumpMessages(30);
        EXPECT_EQ(list.getVerticalScrollBar().isVisible(), c.banks >= 5);
        EXPECT_EQ(list.getViewport()->getMaximumVisibleWidth(), c.visibleWidth);
        EXPECT_EQ(list.getHeader().getColumnWidth(1), c.visibleWidth);
        EXPECT_EQ(list.getViewport()->getViewedComponent()->getWidth(), c.visibleWidth) << "the rows' width";
        EXPECT_EQ(differentRows(std::min(c.banks, 4), c.visibleWidth), 0);
    }
    table.setLookAndFeel(nullptr);
}

TEST_F(VoiceTableTest, EmptyListHasNoRows)
{
    table.setVoices({});
    guitest::pumpMessages(30);
    EXPECT_EQ(table.getNumRows(), 0);
    table.sortOrderChanged(1, false);
    table.selectVoiceById("A");
    EXPECT_EQ(table.getTable().getSelectedRow(), -1);
    // A row that does not exist paints only the cell's right edge.
    juce::Image picture(juce::Image::ARGB, 40, 70, true);
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colours::white);
        table.paintCell(g, 3, 1, 40, 70, false);
    }
    EXPECT_EQ(guitest::inkPixels(picture, juce::Colours::white, 0), 70);
    EXPECT_NE(picture.getPixelAt(39, 0), juce::Colours::white);
}

} // namespace
