/*
 * Function-local static, so the set is built on first call and lives for the process.
 */
#include "gui/editor/live_editors.h"

namespace gui {

std::unordered_set<KestraneAudioProcessorEditor*>& liveEditors()
{
    static std::unordered_set<KestraneAudioProcessorEditor*> editors;
    return editors;
}

} // namespace gui
