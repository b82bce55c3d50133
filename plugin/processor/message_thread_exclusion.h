// Keeping the plug-in's message thread out of its callbacks while another
// thread builds or tears down what those callbacks read. In an LV2 or VST3
// host on Linux, JUCE runs a message thread of its own inside the plug-in
// while the host creates and frees the processor from its threads; the
// parameter state's timer then runs beside the host's calls, and JUCE stops
// a timer without waiting for a callback already running.
#pragma once

#include <juce_events/juce_events.h>

class MessageThreadExclusion {
public:
    // Held from construction.
    MessageThreadExclusion() { hold(); }
    ~MessageThreadExclusion() { release(); }
    MessageThreadExclusion(const MessageThreadExclusion&) = delete;
    MessageThreadExclusion& operator=(const MessageThreadExclusion&) = delete;

    // Waits until the message thread is between callbacks and keeps it
    // there (JUCE's message-manager lock) until release. Does nothing on
    // the message thread itself, without a message manager, or while held.
    // The message thread must be dispatching, or about to stop: never call
    // this from a thread the message thread waits for.
    void hold();
    // Lets the message thread go on; nothing when not held.
    void release();

private:
    juce::MessageManager::Lock lock;
    bool held = false;
};
