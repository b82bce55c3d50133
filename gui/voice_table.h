// The table of installed voice banks in the side panel: one sortable column
// with each bank's picture and name; a click on a row hands that bank on.
#pragma once

#include "plugin/voice_banks/voice_bank.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui {

class VoiceTableListBoxModel : public juce::Component, public juce::TableListBoxModel {
public:
    VoiceTableListBoxModel();
    ~VoiceTableListBoxModel() override;

    // Called on a click on a row with that row's bank, valid during the call.
    std::function<void(component::Voice&)> onVoiceSelected;

    // Shows a deep copy of the list, in the given order until the header's
    // sort, asked for here, runs on the message thread.
    void setVoices(const component::VoiceList& list);
    // Selects (alone) and scrolls to the first row whose bank has exactly
    // this component ID; no change when none has.
    void selectVoiceById(const juce::String& componentId);

    // The banks in display order, and the table (for the editor and tests).
    const component::VoiceList& getVoices() const { return voices; }
    juce::TableListBox& getTable() { return table; }

    void resized() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;
    void cellClicked(int rowNumber, int columnId, const juce::MouseEvent&) override;
    void listWasScrolled() override;

private:
    component::Voice* voiceAt(int row) const;

    component::VoiceList voices;
    juce::TableListBox table;
    juce::Font font;
};

} // namespace gui
