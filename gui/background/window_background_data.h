// The window's background picture: a 1540 x 660 RGB PNG file, generated at
// build time by make_window_background and compiled into the plug-in.
#pragma once

namespace gui {

extern const unsigned char windowBackgroundPng[];
extern const int windowBackgroundPngSize;

} // namespace gui
