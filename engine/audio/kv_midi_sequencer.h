// The ALSA sequencer's side of the MIDI lists (kv_midi_sequencer.cpp): which
// of its clients are this process's, and the watch of its announcements.
//
// The watch is a sequencer client of its own whose port the system client's
// announce port feeds; a thread the engine owns reads it (poll with a
// timeout) and sets the flag the MIDI lists follow (KVaudio_notePortsChanged),
// as JACK's port registrations do. RtMidi's clients run on the sequencer
// wherever one exists, with no JACK server at all or beside one without a
// MIDI bridge: without the watch a keyboard plugged in again would not be
// chosen again until the user opened a list.
#pragma once

#include "kv_records.h"

#include <alsa/asoundlib.h>

// Opens the watch's client, subscribes it to the announcements and starts
// its thread; a failure (the system's words), with nothing started, where no
// sequencer can be opened. A watch that runs is kept.
KVresult KVmidi_startSequencerWatch();
// Tells the thread to end, joins it and closes the watch's client; nothing
// when none runs. Also at the program's exit.
void KVmidi_stopSequencerWatch();
bool KVmidi_sequencerWatchRunning();
// One event the watch read. A port or client that started, ended or changed,
// announced by the system client, sets the flag and rings the window's
// thread: true. Anything else (subscriptions, events another client sends to
// the watch's port) is left alone.
bool KVmidi_takeSequencerEvent(const snd_seq_event_t& event);
// Whether the sequencer client of that number belongs to this process, by
// the process the sequencer names for it; false without the watch, whose
// client asks.
bool KVmidi_sequencerClientIsOurs(int client);
