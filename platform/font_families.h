// Which installed font family draws a family that the plug-in's looks name.
// The looks name the families of the desktop platforms the plug-in was drawn
// for ("Arial", "Arial Unicode MS"); where those are not installed, a face
// of the same kind that is installed stands in for each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrane::platform {

// The family to draw `requested` with, given the installed families: the
// requested one itself when it is installed (names compare without regard
// to ASCII case), else the first installed stand-in for it (Latin faces for
// "Arial", faces with Japanese glyphs for "Arial Unicode MS"), else the
// first installed general face. Empty when none of these is installed.
std::string installedFamilyFor(std::string_view requested, const std::vector<std::string>& installed);

} // namespace kestrane::platform
