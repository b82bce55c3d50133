/*
 * Helpers for the GUI tests that drive JUCE's message loop, feed synthetic mouse and key input
 * through a window's peer, paint components into images, and build voice records. Input only
 * reaches components after the window is on the desktop, because each sender needs its peer. Each
 * one pumps the loop briefly so the resulting messages get handled before the test checks
 * anything. matchesGolden, inkPixels and differentPixels all measure a pixel by channelDistance,
 * the largest difference in any one channel, alpha included. Setting KESTRANE_UPDATE_GOLDENS turns
 * matchesGolden from a comparison into a writer.
 */
#include "gui_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace guitest {

void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMilliseconds)
{
    // The deadline is computed once, and done is tested before the clock, so a condition that
    // already holds returns true without pumping; 5 ms slices keep the overshoot past the timeout
    // small.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMilliseconds);
    while (!done()) {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages(5);
    }
    return true;
}

namespace {

void sendMouse(juce::Component& window, juce::Point<int> position, bool buttonDown)
{
    auto* peer = window.getPeer();
    // Without a peer the event cannot be routed; the failure is recorded and the event dropped, so
    // the test continues instead of crashing.
    if (peer == nullptr) {
        ADD_FAILURE() << "the component is not on the desktop";
        return;
    }
    // The left-button modifier is what makes this a press or a drag; with no modifiers the peer
    // treats the event as a plain move or a release.
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(),
                           buttonDown ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)
                                      : juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}

} // namespace

void click(juce::Component& window, juce::Point<int> position)
{
    // A move first puts the mouse over the point, as a real pointer would be, then press and
    // release at the same spot.
    sendMouse(window, position, false);
    sendMouse(window, position, true);
    sendMouse(window, position, false);
    pumpMessages(10);
}

void drag(juce::Component& window, juce::Point<int> from, juce::Point<int> to)
{
    sendMouse(window, from, false);
    sendMouse(window, from, true);
    for (int step = 1; step <= 8; ++step)
        sendMouse(window, from + (to - from) * step / 8, true);
    sendMouse(window, to, false);
    pumpMessages(10);
}

void pressKey(juce::Component& window, const juce::KeyPress& key)
{
    auto* peer = window.getPeer();
    if (peer == nullptr) {
        ADD_FAILURE() << "the component is not on the desktop";
        return;
    }
    // The down flag, the key press, then the up flag, in the order a typed key arrives.
    peer->handleKeyUpOrDown(true);
    peer->handleKeyPress(key);
    peer->handleKeyUpOrDown(false);
    pumpMessages(10);
}

bool takeKeyboardFocus(juce::Component& component)
{
    return pumpUntil([&] {
        // Focus is asked for again on each pass because another program's window on the shared
        // display can take it; passing true also counts focus held by a child.
        if (!component.hasKeyboardFocus(true))
            component.grabKeyboardFocus();
        return component.hasKeyboardFocus(true);
    });
}

juce::Image snapshot(juce::Component& component, juce::Colour background)
{
    // The width and height are kept at least 1, so a zero-sized component still yields a picture.
    juce::Image picture(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()),
                        true);
    juce::Graphics g(picture);
    g.fillAll(background);
    // Passing true ignores the component's own alpha level, so a faded component is captured fully
    // opaque.
    component.paintEntireComponent(g, true);
    return picture;
}

namespace {

int channelDistance(juce::Colour a, juce::Colour b)
{
    // For example, (10, 20, 30, 255) against (40, 20, 30, 255) gives 30.
    return std::max({std::abs(int(a.getRed()) - int(b.getRed())), std::abs(int(a.getGreen()) - int(b.getGreen())),
                     std::abs(int(a.getBlue()) - int(b.getBlue())), std::abs(int(a.getAlpha()) - int(b.getAlpha()))});
}

juce::File goldenFile(const std::string& name)
{
    return juce::File(KESTRANE_GUI_GOLDENS_DIR).getChildFile(juce::String(name) + ".png");
}

bool writePng(const juce::Image& picture, const juce::File& file)
{
    // JUCE's FileOutputStream appends to an existing file, so the old golden is deleted first.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(picture, stream);
}

} // namespace

::testing::AssertionResult matchesGolden(const juce::Image& picture, const std::string& name, Tolerance tolerance)
{
    const auto golden = goldenFile(name);
    const char* update = std::getenv("KESTRANE_UPDATE_GOLDENS");
    // Only the exact value "1" updates; any other value compares.
    if (update != nullptr && std::string(update) == "1") {
        if (!writePng(picture, golden))
            return ::testing::AssertionFailure() << "could not write " << golden.getFullPathName();
        return ::testing::AssertionSuccess() << "golden written";
    }

    const auto actualFile = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                .getSiblingFile(juce::String(name) + ".actual.png");
    const auto expected = juce::ImageFileFormat::loadFrom(golden);
    if (!expected.isValid())
        return ::testing::AssertionFailure() << "no golden " << golden.getFullPathName()
                                             << " (run with KESTRANE_UPDATE_GOLDENS=1 to make it)";
    // On a size mismatch the picture is still saved, so it can be inspected.
    if (expected.getBounds() != picture.getBounds()) {
        writePng(picture, actualFile);
        return ::testing::AssertionFailure() << name << ": size " << picture.getWidth() << "x" << picture.getHeight()
                                             << ", golden " << expected.getWidth() << "x" << expected.getHeight();
    }

    int different = 0;
    int worst = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x) {
            const int distance = channelDistance(picture.getPixelAt(x, y), expected.getPixelAt(x, y));
            worst = std::max(worst, distance);
            // A distance exactly equal to the tolerance does not count as different.
            if (distance > tolerance.channelTolerance)
                ++different;
        }
    // With the defaults, a 216 x 144 picture has 31104 pixels, so 62.2 are allowed and up to 62
    // may differ.
    const double allowed = tolerance.differentFraction * picture.getWidth() * picture.getHeight();
    if (different > allowed) {
        writePng(picture, actualFile);
        return ::testing::AssertionFailure() << name << ": " << different << " pixels differ (allowed " << allowed
                                             << ", largest channel difference " << worst << "); picture saved as "
                                             << actualFile.getFullPathName();
    }
    return ::testing::AssertionSuccess();
}

int inkPixels(const juce::Image& picture, juce::Colour background, int channelTolerance)
{
    int count = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (channelDistance(picture.getPixelAt(x, y), background) > channelTolerance)
                ++count;
    return count;
}

int differentPixels(const juce::Image& a, const juce::Image& b, int channelTolerance)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (channelDistance(a.getPixelAt(x, y), b.getPixelAt(x, y)) > channelTolerance)
                ++count;
    return count;
}

juce::Image paintedTableRow(juce::TableListBoxModel& model, int row, int width, int height, bool selected)
{
    juce::Image picture(juce::Image::ARGB, width, height, true);
    juce::Graphics g(picture);
    // The background goes first so the cell of column 1 paints over it, as the row component does.
    model.paintRowBackground(g, row, width, height, selected);
    model.paintCell(g, row, 1, width, height, selected);
    return picture;
}

std::unique_ptr<component::Voice> makeVoice(const std::string& componentId, const std::string& bankName,
                                            VersionTriple version)
{
    const auto wide = [](const std::string& text) {
        // The text goes through juce::String so UTF-8 such as Japanese names reaches the wide
        // string intact.
        return std::wstring(juce::String::fromUTF8(text.c_str()).toWideCharPointer());
    };
    // The bank name fills both name fields, and the install path is built from the ID.
    return std::make_unique<component::Voice>(wide(componentId), wide(bankName), L"drp", L"2024-01-01", L"group",
                                              wide(bankName), 0u, L"/opt/voices/" + wide(componentId), version);
}

component::VoiceList makeVoiceList(const std::vector<std::pair<std::string, std::string>>& idsAndNames)
{
    component::VoiceList list;
    for (const auto& [id, name] : idsAndNames)
        list.append(makeVoice(id, name));
    return list;
}

} // namespace guitest
