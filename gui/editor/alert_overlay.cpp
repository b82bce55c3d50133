/*
 * Implements the editor's in-window alerts. The factory adds a hidden, full-size overlay to the
 * editor, puts a juce::AlertWindow with one close button inside it, and wraps the overlay in an
 * Invoker. The Invoker's constructor rewires every button so a click runs the old action and then
 * closes the alert. The editor keeps Invokers in a vector: enqueueAlert and showQueueHead make
 * only the front one visible. Closing erases the entry, so the next showQueueHead call shows the
 * one behind it. Invokers hold the overlay by shared_ptr; the button callbacks hold only a
 * weak_ptr.
 */
#include "gui/editor/alert_overlay.h"

#include "gui/editor/editor_window.h"
#include "gui/editor/live_editors.h"

#include <algorithm>

namespace gui {
namespace {

// The click function of an alert's button: runs the button's previous
// function, then closes the alert. The strong reference to the overlay is
// released as the very last step: when the queue held the only other one,
// the overlay, its alert, the button and this function end there.
std::function<void()> makeCallback(std::weak_ptr<PseudoModalAlertWindow> weakWindow,
                                   KestraneAudioProcessorEditor* editor, const std::function<void()>& previous)
{
    // A weak pointer is captured because the overlay owns the alert, which owns the button holding
    // this function; a strong one would keep the overlay alive forever.
    return [weakWindow, editor, previous] {
        if (previous)
            previous();
        auto window = weakWindow.lock();
        // The overlay is already gone when its Invoker was destroyed, so there is nothing left to
        // close.
        if (window == nullptr)
            return;
        window->setVisible(false);
        // The editor may have been destroyed while the alert was open, so it is looked up in the
        // live-editor registry before use.
        if (isLiveEditor(editor)) {
            editor->removeChildComponent(window.get());
            auto& queue = editor->getAlertQueue();
            // Entries are matched by overlay rather than by id, so two alerts with the same id
            // stay distinct.
            const auto entry = std::find_if(queue.begin(), queue.end(),
                                            [&](const PseudoModalAlertWindow::Invoker& e) { return e.window == window; });
            if (entry != queue.end())
                queue.erase(entry);
        }
        window.reset();
    };
}

} // namespace

PseudoModalAlertWindow::Invoker::Invoker(int id_, std::shared_ptr<PseudoModalAlertWindow> window_,
                                         KestraneAudioProcessorEditor* editor_)
    : id(id_), window(std::move(window_)), editor(editor_)
{
    if (window == nullptr || window->alertWindow == nullptr)
        return;
    // Only direct children that are buttons are rewired.
    for (auto* child : window->alertWindow->getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            button->onClick = makeCallback(window, editor, button->onClick);
}

PseudoModalAlertWindow::Invoker::Invoker(Invoker&& other) noexcept
    : id(other.id), window(std::move(other.window)), editor(other.editor), shown(other.shown)
{
}

PseudoModalAlertWindow::Invoker& PseudoModalAlertWindow::Invoker::operator=(Invoker&& other) noexcept
{
    if (this != &other) {
        // The overlay held so far is hidden and detached before being replaced.
        release();
        id = other.id;
        window = std::move(other.window);
        editor = other.editor;
        shown = other.shown;
    }
    return *this;
}

PseudoModalAlertWindow::Invoker::~Invoker()
{
    release();
}

void PseudoModalAlertWindow::Invoker::release() noexcept
{
    if (window == nullptr)
        return;
    window->setVisible(false);
    // The editor pointer is only used while the registry still lists it.
    if (isLiveEditor(editor))
        editor->removeChildComponent(window.get());
    window.reset();
}

PseudoModalAlertWindow::Invoker PseudoModalAlertWindow::Invoker::makeWithSingleCloseButtonAndNoAction(
    int id, juce::MessageBoxIconType iconType, const juce::String& title, const juce::String& message,
    KestraneAudioProcessorEditor* editor)
{
    class TemporaryClass : public PseudoModalAlertWindow {};

    std::shared_ptr<PseudoModalAlertWindow> overlay = std::make_shared<TemporaryClass>();
    // Added hidden; it becomes visible only when it reaches the head of the queue.
    editor->addChildComponent(overlay.get());
    // Zero inset fills the editor; parentSizeChanged keeps it so when the editor resizes.
    overlay->setBoundsInset(juce::BorderSize<int>(0));

    auto alert = std::make_unique<juce::AlertWindow>(title, message, iconType, overlay.get());
    overlay->alertWindow = std::move(alert);
    overlay->addChildComponent(overlay->alertWindow.get());
    overlay->alertWindow->addButton(TRANS("CommonClose"), 1);

    // The close button's previous click function is empty, so a click only closes the alert.
    return Invoker(id, std::move(overlay), editor);
}

PseudoModalAlertWindow::~PseudoModalAlertWindow()
{
    // The alert is detached from the overlay before it is destroyed.
    if (alertWindow != nullptr)
        removeChildComponent(alertWindow.get());
    alertWindow.reset();
}

void PseudoModalAlertWindow::visibilityChanged()
{
    if (alertWindow != nullptr)
        alertWindow->setVisible(isVisible());
}

void PseudoModalAlertWindow::parentSizeChanged()
{
    setBoundsInset(juce::BorderSize<int>(0));
}

void enqueueAlert(std::vector<PseudoModalAlertWindow::Invoker>& queue, PseudoModalAlertWindow::Invoker&& alert)
{
    queue.push_back(std::move(alert));
    // A size of 1 means nothing was showing before; otherwise the current head stays in front.
    if (queue.size() == 1)
        showQueueHead(queue);
}

void showQueueHead(std::vector<PseudoModalAlertWindow::Invoker>& queue)
{
    if (queue.empty())
        return;
    auto& head = queue.front();
    // The shown flag keeps each tick of the editor's timer from showing the same head again.
    if (head.window != nullptr && head.editor != nullptr && !head.shown) {
        head.window->setVisible(true);
        head.shown = true;
    }
}

} // namespace gui
