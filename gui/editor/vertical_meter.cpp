#include "gui/editor/vertical_meter.h"

#include <algorithm>

namespace gui {
namespace {

// The bar's height for a level in dB in a meter height high: at most height,
// zero or negative (nothing drawn) at -60 dB and below.
float meterBarHeight(float levelDb, float height)
{
    return std::min((levelDb + 60.0f) * height / 60.0f, height);
}

} // namespace

void VerticalMeter::paint(juce::Graphics& g)
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    g.setColour(juce::Colour(0xff101012));
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, width, height));
    const float bar = meterBarHeight(level, height);
    if (bar > 0.0f) {
        g.setColour(juce::Colour(0xff5a9ec6));
        g.fillRect(juce::Rectangle<float>(0.0f, height - bar, width, bar));
    }
}

} // namespace gui
