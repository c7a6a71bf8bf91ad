// The type in which an incoming MIDI message crosses from RtMidi's input
// thread to the GUI thread in a queued signal.
#pragma once

#include <QMetaType>

#include <vector>

// Registers the message type with the meta-type system under the name the
// signals carry and under its short name; idempotent, so every object that
// emits it calls this before connecting.
inline void KVbridge_registerMidiMessageType()
{
    qRegisterMetaType<std::vector<unsigned char>>("std::vector<unsigned char>");
    qRegisterMetaType<std::vector<unsigned char>>("vectorOfUchar");
}
