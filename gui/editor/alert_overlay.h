// Alerts shown inside the editor window: a transparent overlay over the whole
// window that holds one alert box and takes every click while it is visible,
// and the editor's queue of them, of which only the head is ever shown.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class KestraneAudioProcessorEditor;

namespace gui {

class PseudoModalAlertWindow : public juce::Component {
public:
    // One queued alert of an editor. Movable, not copyable: moving takes the
    // overlay along and leaves the source without one.
    struct Invoker {
        // Wraps the click function of every button of the window's alert so
        // that it runs first and then closes the alert (hides the overlay,
        // takes it out of the editor and of the editor's queue).
        Invoker(int id, std::shared_ptr<PseudoModalAlertWindow> window, KestraneAudioProcessorEditor* editor);
        Invoker(Invoker&& other) noexcept;
        Invoker& operator=(Invoker&& other) noexcept;
        Invoker(const Invoker&) = delete;
        Invoker& operator=(const Invoker&) = delete;
        // Hides the overlay and, while the editor is open, takes it out of the
        // editor. A moved-from record does nothing.
        ~Invoker();

        // An overlay, added to editor as an invisible child covering it, that
        // holds an alert with one close button (TRANS("CommonClose")).
        static Invoker makeWithSingleCloseButtonAndNoAction(int id, juce::MessageBoxIconType iconType,
                                                            const juce::String& title, const juce::String& message,
                                                            KestraneAudioProcessorEditor* editor);

        int id = 0;
        std::shared_ptr<PseudoModalAlertWindow> window;
        KestraneAudioProcessorEditor* editor = nullptr;
        bool shown = false;

    private:
        void release() noexcept;
    };

    PseudoModalAlertWindow() = default;
    ~PseudoModalAlertWindow() override;
    void visibilityChanged() override;
    void parentSizeChanged() override;

    // The overlay's only child; the alert follows the overlay's visibility.
    std::unique_ptr<juce::AlertWindow> alertWindow;
};

// Appends alert to queue. When it is then the only entry it becomes visible
// at once; otherwise it waits until the entries before it are closed.
void enqueueAlert(std::vector<PseudoModalAlertWindow::Invoker>& queue, PseudoModalAlertWindow::Invoker&& alert);

// Makes the head of queue visible when it has a window and an editor and is
// not shown yet.
void showQueueHead(std::vector<PseudoModalAlertWindow::Invoker>& queue);

} // namespace gui
