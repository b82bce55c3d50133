// A level meter: a bar from the bottom, linear in dB from -60 dB (empty) to
// 0 dB (full).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gui {

class VerticalMeter : public juce::Component {
public:
    ~VerticalMeter() override = default;
    void paint(juce::Graphics& g) override;

    // The level in dB. The editor writes it; painting reads it.
    float level = -60.0f;
};

} // namespace gui
