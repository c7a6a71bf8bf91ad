// Engine start-up: brings the engine up once, before the main window exists.
//
// It lives beside the audio engine because it asks the MIDI layer and the audio
// engine for their devices; the tables it builds, the folders and the start-up
// log are the model's (kv_init.h), so model code reads them without depending
// on the devices. GUI thread only.
#pragma once

#include "kv_init.h"

// Shows one step's name while the start-up runs (the splash screen).
typedef void (*KVinitStepCallback)(const char* step);

// Records the folders, writes the start-up log, allocates the project array,
// builds the four device tables, loads the settings over their defaults and
// measures the loop-search speed. 1 when the engine is ready; 0 with the reason
// in message (KV_MSG_SIZE bytes). A data folder too long for the paths built
// from it is refused before anything is written. callback may be null.
// Runs once per process: a later call changes nothing and returns 1.
int KVinit_initialize(const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                      char* message);

// Creates the MIDI clients and builds the two MIDI name tables. 0 only when a
// table cannot be allocated; clients that cannot be created leave their
// reason in message and the tables with their sentinel entries only.
int KVinit_buildMidiDeviceTables(char* message);
// Lists the MIDI ports again through the clients made at the start and makes
// the two MIDI name tables of them: ports that came since are offered, gone
// ones no more. The failure's text when a table cannot be allocated;
// `changed` tells whether the tables hold other ports now.
KVresult KVinit_refreshMidiDeviceTables(bool* changed = nullptr);
// Starts the audio library and builds the two audio tables; 0 with the reason
// in message.
int KVinit_buildAudioDeviceTables(char* message);

// Stops the engine's threads that use what the window shows, before any of
// its views goes: the server's recovery (joined within its step limit; the
// streams it opened stay) and the plug-in's render loop. GUI thread.
void KVinit_stopEngineThreads();

// Forgets that the start-up ran: the folders, the log's path and the device
// tables are cleared, so the next KVinit_initialize runs again (tests).
void KVinit_reset();
