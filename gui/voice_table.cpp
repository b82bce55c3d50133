/*
 * Serves as both the component holding the voice table and that table's model. setVoices copies
 * the list and asks the header to re-sort. sortOrderChanged rebuilds the list in bank-name order
 * and restores the selection by component ID. paintCell draws each row's picture and name from the
 * list, and cellClicked hands a copy of the clicked bank to onVoiceSelected. Rows index straight
 * into voices, so each method that replaces voices then calls updateContent.
 */
#include "gui/voice_table.h"

#include "gui/voice_picture.h"

#include <memory>
#include <utility>

namespace gui {
namespace {

constexpr int nameColumn = 1;
// The name column never gets narrower than the picture and the start of a
// name: narrow enough to fit beside the scroll bar in the side panel.
constexpr int nameColumnMinimumWidth = 200;

} // namespace

VoiceTableListBoxModel::VoiceTableListBoxModel() : table({}, this), font(16.0f, juce::Font::plain)
{
    auto& header = table.getHeader();
    header.setColour(juce::TableHeaderComponent::backgroundColourId, juce::Colour(0xff000000));
    header.setColour(juce::TableHeaderComponent::textColourId, juce::Colour(0xffeeeeee));
    table.setHeaderHeight(24);
    // The vertical bar shows only when rows overflow and the horizontal bar never shows; the
    // column is fitted to the width instead (listWasScrolled).
    table.getViewport()->setScrollBarsShown(true, false);
    table.getViewport()->setScrollBarThickness(18);
    table.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff32323e));
    // 70 pixels holds the 52-pixel picture drawn 8 pixels from the top, leaving 10 below it.
    table.setRowHeight(70);
    table.setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff141419));
    table.setOutlineThickness(0);
    // Starts 350 wide and never goes below 200; -1 sets no maximum.
    header.addColumn("Name", nameColumn, 350, nameColumnMinimumWidth, -1,
                     juce::TableHeaderComponent::visible | juce::TableHeaderComponent::sortable);
    // Sorting starts ascending by name, so the reSortTable call in setVoices always has a column
    // to sort by.
    header.setSortColumnId(nameColumn, true);
    header.setPopupMenuActive(false);
    header.setStretchToFitActive(true);
    addAndMakeVisible(table);
}

VoiceTableListBoxModel::~VoiceTableListBoxModel() = default;

void VoiceTableListBoxModel::setVoices(const component::VoiceList& list)
{
    voices = list;
    table.updateContent();
    // Until the re-sort runs, rows show the list's own order.
    table.getHeader().reSortTable();
}

void VoiceTableListBoxModel::selectVoiceById(const juce::String& componentId)
{
    for (std::size_t i = 0; i < voices.getCount(); ++i)
        if (juce::String(voices.getVoice(i)->getComponentId()) == componentId) {
            // Scrolls to the row and deselects all others first.
            table.selectRow(static_cast<int>(i), false, true);
            return;
        }
}

void VoiceTableListBoxModel::resized()
{
    table.setBounds(getLocalBounds());
}

int VoiceTableListBoxModel::getNumRows()
{
    return static_cast<int>(voices.getCount());
}

void VoiceTableListBoxModel::paintRowBackground(juce::Graphics& g, int, int width, int height, bool rowIsSelected)
{
    g.fillAll(juce::Colour(rowIsSelected ? 0xff73b2d9 : 0xff32323e));
    g.setColour(juce::Colour(0xff464651));
    // A 1-pixel line along the bottom of each row separates it from the next.
    g.fillRect(0, height - 1, width, 1);
}

void VoiceTableListBoxModel::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                                       bool rowIsSelected)
{
    g.setColour(getLookAndFeel().findColour(juce::ListBox::backgroundColourId));
    // A 1-pixel right edge in the list background colour closes the cell.
    g.fillRect(width - 1, 0, 1, height);

    const auto* voice = voiceAt(rowNumber);
    if (voice == nullptr || columnId != nameColumn)
        return;

    // Called on every paint; the picture cache makes a repeat call cost a file status lookup.
    const auto picture = loadVoicePicture(*voice);
    if (picture.isValid()) {
        // The picture box's proportions at 52 pixels high: 52 * 300 / 162 is about 96.3, so the
        // picture ends near x = 109, before the name at 130.
        const float pictureWidth = 52.0f * float(pictureBoxWidth) / float(pictureBoxHeight);
        g.drawImage(picture, juce::Rectangle<float>(13.0f, 8.0f, pictureWidth, 52.0f),
                    juce::RectanglePlacement::stretchToFit);
    }

    g.setColour(rowIsSelected ? juce::Colours::darkblue : getLookAndFeel().findColour(juce::ListBox::textColourId));
    g.setFont(font);
    g.drawText(getVoiceDisplayName(*voice),
               juce::Rectangle<float>(130.0f, 0.0f, float(width - 130), float(height)),
               juce::Justification::centredLeft, true);
}

void VoiceTableListBoxModel::sortOrderChanged(int newSortColumnId, bool isForwards)
{
    juce::String selectedId;
    // Read before sorting because row numbers change; a negative selected row yields null and
    // leaves the ID empty.
    if (const auto* selected = voiceAt(table.getSelectedRow(0)))
        selectedId = selected->getComponentId();
    if (newSortColumnId != nameColumn)
        return;

    component::VoiceList sorted;
    // Each sorted voice is copied into a new Voice before voices is replaced by the new list.
    for (const auto* voice : component::sortedByBankName(voices, isForwards))
        sorted.append(std::make_unique<component::Voice>(*voice));
    voices = std::move(sorted);

    table.updateContent();
    selectVoiceById(selectedId);
}

void VoiceTableListBoxModel::listWasScrolled()
{
    // Called whenever the rows' visible area changes, also when the
    // vertical scroll bar comes or goes: the name column takes the visible
    // width, so that a name's ellipsis and the cell's right edge are never
    // hidden behind the bar.
    table.getHeader().resizeAllColumnsToFit(table.getVisibleContentWidth());
}

void VoiceTableListBoxModel::cellClicked(int rowNumber, int columnId, const juce::MouseEvent&)
{
    const auto* voice = voiceAt(rowNumber);
    if (voice == nullptr || columnId != nameColumn || !onVoiceSelected)
        return;
    // The callback gets its own copy: it may replace the table's voices.
    component::Voice chosen(*voice);
    onVoiceSelected(chosen);
}

component::Voice* VoiceTableListBoxModel::voiceAt(int row) const
{
    // getSelectedRow gives -1 when nothing is selected, and a negative row returns null.
    return row >= 0 ? voices.getVoice(static_cast<std::size_t>(row)) : nullptr;
}

} // namespace gui
