// Helpers of the GUI tests: the message loop, snapshots compared with
// goldens and voice-bank records.
//
// Every GUI test program links gui_test_main.cpp: it points DISPLAY at the
// shared virtual display (KESTRANE_GUI_DISPLAY_FILE), interns the window
// manager's atoms before any window exists and keeps JUCE's GUI initialised
// for the whole process. CTest runs each test in a process of its own, so
// process-wide state (texts, default look-and-feel, image cache) starts
// fresh in every test.
#pragma once

#include "plugin/voice_banks/voice_bank.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace guitest {

// Runs the message loop for about `milliseconds`.
void pumpMessages(int milliseconds = 20);

// Runs the message loop until `done` holds or `timeoutMilliseconds` pass;
// returns whether it holds.
bool pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds = 10000);

// Mouse events sent through the window of a component on the desktop (its
// peer), so they are routed to whatever component lies under the point as
// a real click would be. Positions are in the window's coordinates. Each
// pumps the message loop briefly afterwards.
void click(juce::Component& window, juce::Point<int> position);
void drag(juce::Component& window, juce::Point<int> from, juce::Point<int> to);

// A key pressed and let go in the window of a component on the desktop (its
// peer), so it goes where a typed key goes: to the component with the
// keyboard focus, then up its parents, through their key listeners. Pumps
// the message loop briefly afterwards.
void pressKey(juce::Component& window, const juce::KeyPress& key);

// Gives the keyboard focus to `component` (or, when it takes none itself, to
// the child it passes the focus to) and waits until it holds it. The focus
// of the shared display's windows follows the display's input focus, which
// the windows of other test programs may take at any moment; this asks again
// until it stays. Returns whether the component holds the focus.
bool takeKeyboardFocus(juce::Component& component);

// The component and its children painted over `background`, at scale 1.
juce::Image snapshot(juce::Component& component, juce::Colour background = juce::Colours::black);

// How far two pictures may differ: pixels whose channels differ by more
// than channelTolerance count as different; at most differentFraction of
// all pixels may.
struct Tolerance {
    int channelTolerance = 24;
    double differentFraction = 0.002;
};

// Compares the picture with the golden tests/gui/goldens/NAME.png. With
// KESTRANE_UPDATE_GOLDENS=1 in the environment the golden is written
// instead (and the check passes). On a mismatch the picture is saved beside
// the test program as NAME.actual.png for inspection.
::testing::AssertionResult matchesGolden(const juce::Image& picture, const std::string& name,
                                         Tolerance tolerance = {});

// The number of pixels that differ from `background` by more than
// channelTolerance in any channel: ink drawn over a plain fill.
int inkPixels(const juce::Image& picture, juce::Colour background, int channelTolerance = 48);

// The number of pixels of two pictures of one size that differ by more than
// channelTolerance in any channel; -1 when their sizes differ.
int differentPixels(const juce::Image& a, const juce::Image& b, int channelTolerance = 0);

// One row of a table painted as its row component paints it, alone: the
// row's background, then its cell of column 1, both `width` wide.
juce::Image paintedTableRow(juce::TableListBoxModel& model, int row, int width, int height, bool selected);

// A voice-bank record with the given ID, bank name (also its name) and
// version, all text in UTF-8; the other fields are plain.
std::unique_ptr<component::Voice> makeVoice(const std::string& componentId, const std::string& bankName,
                                            VersionTriple version = {1, 1, 0});

// A list of records, one per (ID, bank name) pair, in the given order.
component::VoiceList makeVoiceList(const std::vector<std::pair<std::string, std::string>>& idsAndNames);

} // namespace guitest
