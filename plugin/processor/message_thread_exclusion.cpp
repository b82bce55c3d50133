/*
 * Takes JUCE's message-manager lock at most once per hold and drops it on release; the held flag
 * turns repeated or unmatched calls into no-ops.
 */
#include "plugin/processor/message_thread_exclusion.h"

void MessageThreadExclusion::hold()
{
    if (held || juce::MessageManager::getInstanceWithoutCreating() == nullptr
        || juce::MessageManager::existsAndIsLockedByCurrentThread())
        return;
    lock.enter();
    held = true;
}

void MessageThreadExclusion::release()
{
    if (!held)
        return;
    held = false;
    lock.exit();
}
