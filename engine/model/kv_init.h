// Engine start-up data: the start-up log and the four device tables every
// device choice in the interface is made from (the folders every file path is
// built from are in kv_folders.h).
//
// The start-up itself (kv_init_engine.h in the audio engine) asks the MIDI and
// audio engines for their devices and hands the lists to the fill functions
// here, so the model and the interface read the tables without depending on
// the devices. Built once at start-up on the GUI thread, never rebuilt.
#pragma once

#include "kv_folders.h"
#include "kv_records.h"

#include <string>
#include <vector>

// Product words of the start-up log's header and of the application object.
inline constexpr char KV_VERSION_TEXT[] = "6.6.0.0";

// Table entries that stand for no device, for the hosted plug-in, and for a
// device's default channels; the rest of the program compares them as texts.
inline constexpr char KV_NO_MIDI_IN[] = "-No MIDI In-";
inline constexpr char KV_NO_MIDI_OUT[] = "-No MIDI Out-";
inline constexpr char KV_NO_AUDIO_IN[] = "-No Audio In-";
inline constexpr char KV_NO_AUDIO_OUT[] = "-No Audio Out-";
inline constexpr char KV_VST_PLUGIN[] = "-Vst Plugin-";
inline constexpr char KV_DEFAULT_CHANNEL[] = "Default";

struct KVaudioInDevice {
    char name[KV_AUDIO_DEVICE_NAME_SIZE];
    // The device's own channel names, then "Default".
    std::vector<std::string> channelNames;
};

struct KVaudioOutDevice {
    char name[KV_AUDIO_OUT_NAME_SIZE];
};

// MIDI port names in the MIDI layer's order (cut to the slot), then
// "-No MIDI In-"; for outputs then "-Vst Plugin-" and "-No MIDI Out-".
extern char (*g_midiInNames)[KV_MIDI_PORT_NAME_SIZE];
extern int g_midiInCount;
extern char (*g_midiOutNames)[KV_MIDI_PORT_NAME_SIZE];
extern int g_midiOutCount;

// Audio devices with input channels in the audio engine's order, then
// "-Vst Plugin-" and "-No Audio In-" (each with the channel list ["Default"]).
// A new multisample gets one channel choice per entry. 0 until start-up.
extern KVaudioInDevice* g_audioInDevices;
extern int g_audioInCount;
// Audio devices with output channels, then "-No Audio Out-". The first
// record's name doubles as the current audio-out device.
extern KVaudioOutDevice* g_audioOutDevices;
extern int g_audioOutCount;

// Appends the build tag " (Release)" to the text in a buffer of `capacity`
// bytes and returns the text.
char* KVinit_versionText(char* text, int capacity);

// The start-up log. Every write opens and closes the file, so the log holds
// every step up to a crash; a log that cannot be written is silently skipped.
// createLog discards an older log and writes the first line.
void KVinit_createLog();
void KVinit_appendLog(const char* text);
// Appends "\r\n\r\nERROR: " and the message.
void KVinit_logError(const char* message);

// One audio input device as the audio engine lists it.
struct KVaudioInListing {
    std::string name;
    std::vector<std::string> channelNames;
};

// Replace the tables with the given devices and their sentinel entries; names
// longer than their slot are cut at a character boundary. The MIDI one logs
// the device counts first. 0 when a table cannot be allocated: the reason is in
// message (KV_MSG_SIZE bytes) and in the log, and the tables are left empty.
int KVinit_fillMidiDeviceTables(const std::vector<std::string>& inputs,
                                const std::vector<std::string>& outputs, char* message);
int KVinit_fillAudioDeviceTables(const std::vector<KVaudioInListing>& inputs,
                                 const std::vector<std::string>& outputs, char* message);
// The MIDI tables made again of the ports there now, without a line in the
// log; a failure keeps the tables as they were.
KVresult KVinit_replaceMidiDeviceTables(const std::vector<std::string>& inputs,
                                        const std::vector<std::string>& outputs);

// Frees the four tables and sets every count to 0 (tests; the start-up's
// reset).
void KVinit_clearDeviceTables();
