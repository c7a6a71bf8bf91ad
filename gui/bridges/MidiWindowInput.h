// Incoming MIDI for a listener on the GUI thread. RtMidi's input thread only
// queues a message and wakes this thread through the MIDI layer's descriptor,
// so it waits on nothing and emits nothing; one wake-up, shared by every
// link and there only while one exists, takes the messages here and hands
// them to the linked listeners in order.
#pragma once

#include "kv_midi.h"

class MidiWindowInput {
public:
    // Registers the listener until this link is destroyed (GUI thread).
    explicit MidiWindowInput(MidiInListener* listener);
    ~MidiWindowInput();
    MidiWindowInput(const MidiWindowInput&) = delete;
    MidiWindowInput& operator=(const MidiWindowInput&) = delete;

private:
    MidiInListener* listener;
};
