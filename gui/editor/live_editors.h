// The process-wide set of open editor windows. Alert and information-window
// callbacks that may run after their window closed check it before they touch
// the window. Message thread only.
#pragma once

#include <unordered_set>

class KestraneAudioProcessorEditor;

namespace gui {

// Every editor between the end of its construction and the beginning of its
// destruction. Created empty on first use.
std::unordered_set<KestraneAudioProcessorEditor*>& liveEditors();

inline bool isLiveEditor(KestraneAudioProcessorEditor* editor)
{
    return liveEditors().find(editor) != liveEditors().end();
}

} // namespace gui
