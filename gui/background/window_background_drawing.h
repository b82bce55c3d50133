// The window's background picture, drawn in window coordinates.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gui {

// The window's size in pixels; the embedded picture is twice as large in
// each direction.
inline constexpr int windowWidth = 770;
inline constexpr int windowHeight = 330;

// Draws the whole background into the window-sized area at (0, 0) of g:
// panels, knob and meter captions and meter scales under the controls' places.
// The caller scales g to draw it at a higher resolution.
void drawWindowBackground(juce::Graphics& g);

// The background drawn at twice the window's size, as an opaque RGB image.
juce::Image renderWindowBackground();

} // namespace gui
