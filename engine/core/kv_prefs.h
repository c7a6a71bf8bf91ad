// The settings block: every engine preference and the defaults of a new
// multisample, saved and loaded as one raw block. Its byte layout is the format
// of the settings file "Kestrelvane.prefs", so every offset is pinned below.
#pragma once

#include "kv_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int { KV_PREFS_SIZE = 5872 };

struct KVprefs {
    uint8_t reserved0[8];
    int32_t reserved1;
    uint8_t reserved2[4];
    char datapath[KV_PATH_SIZE];
    char MIDIoutDevice[KV_DEVICE_NAME_SIZE];
    int16_t MIDIoutChannel;
    int16_t AutoSendReset;
    int16_t MIDIoutProgram_active;
    int16_t MIDIoutProgram;
    int16_t MIDIoutAttackVelocity;
    int16_t MIDIoutReleaseVelocity;
    int16_t MIDIoutAfterTouch;
    char AudioInDevice[KV_AUDIO_DEVICE_NAME_SIZE];
    char AudioInFormat[KV_DEVICE_NAME_SIZE];
    uint8_t reserved3[2];
    KVrecordsettings recordsettings;
    int16_t reserved4;
    char MIDIinDevice[36];
    int16_t MIDIinChannel; // 0..15, 16 = all; read by the MIDI input thread
    int16_t MIDIthru;      // read by the MIDI input thread
    char AudioOutDevice[72];
    int16_t enableOscillator;
    int32_t oscillatorType;
    double oscillatorVolume;
    int16_t enableKeySamplePlayback;
    int16_t enableBeepPlayback;
    int16_t enableMidiPlayback;
    char SampleEditor[516];
    int16_t stepSelectInterval;
    int16_t reserved5;
    uint8_t reserved6[4];
    int16_t reserved7;
    char TempDir[516];
    int16_t promptWhenDeleting;
    int16_t showPrjWizardAtStartup;
    uint8_t reserved8[3612];
    int16_t reserved9;
    int16_t ClickPopRedFade_in;
    int16_t ClickPopRedFade_out;
    int16_t loadPrjAtStartup;
    int32_t reserved10[4];
    int16_t reserved11[7];
    int16_t reserved12;
    double noteInSensitivity;
    double noteOutSensitivity;
    int32_t reserved13;
    uint8_t reserved14[4];
    char reservedInstrumentName[48];
    char reservedDatapath[KV_PATH_SIZE];
    int32_t reserved15[4];
    int32_t reserved16[4];
    int32_t reserved17;
    double reserved18;
    double reserved19;
    int32_t reserved20;
    int32_t reserved21;
    int32_t reserved22;
    uint8_t reserved23[4];
    int16_t reserved24[2];
    uint8_t reserved25[44];
};

static_assert(std::is_trivially_copyable<KVprefs>::value, "saved as raw bytes");
static_assert(sizeof(KVprefs) == KV_PREFS_SIZE, "the settings file is 5,872 bytes");
static_assert(offsetof(KVprefs, reserved1) == 8, "layout");
static_assert(offsetof(KVprefs, datapath) == 16, "layout");
static_assert(offsetof(KVprefs, MIDIoutDevice) == 276, "layout");
static_assert(offsetof(KVprefs, MIDIoutChannel) == 312, "layout");
static_assert(offsetof(KVprefs, AutoSendReset) == 314, "layout");
static_assert(offsetof(KVprefs, MIDIoutProgram_active) == 316, "layout");
static_assert(offsetof(KVprefs, MIDIoutProgram) == 318, "layout");
static_assert(offsetof(KVprefs, MIDIoutAttackVelocity) == 320, "layout");
static_assert(offsetof(KVprefs, MIDIoutReleaseVelocity) == 322, "layout");
static_assert(offsetof(KVprefs, MIDIoutAfterTouch) == 324, "layout");
static_assert(offsetof(KVprefs, AudioInDevice) == 326, "layout");
static_assert(offsetof(KVprefs, AudioInFormat) == 394, "layout");
static_assert(offsetof(KVprefs, recordsettings) == 432, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, notelength2_active) == 440, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, notelength2) == 448, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, releaselength1) == 456, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, releaselength2_active) == 464, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, releaselength2) == 472, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, clickpopred) == 480, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, zerocrossing) == 481, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, latency) == 484, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, thresPrecisionIn) == 488, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, thresPrecisionOut) == 496, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, recpause) == 504, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, autoloop) == 512, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, autogain) == 513, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, loopsearchlength) == 520, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, loopstart) == 528, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, loopoutsearchstart) == 536, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, xfadelength) == 544, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, xfadetype) == 552, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, bfxfadelength) == 568, "layout");
static_assert(offsetof(KVprefs, recordsettings) + offsetof(KVrecordsettings, bfxfadetype) == 576, "layout");
static_assert(offsetof(KVprefs, reserved4) == 592, "layout");
static_assert(offsetof(KVprefs, MIDIinDevice) == 594, "layout");
static_assert(offsetof(KVprefs, MIDIinChannel) == 630, "layout");
static_assert(offsetof(KVprefs, MIDIthru) == 632, "layout");
static_assert(offsetof(KVprefs, AudioOutDevice) == 634, "layout");
static_assert(offsetof(KVprefs, enableOscillator) == 706, "layout");
static_assert(offsetof(KVprefs, oscillatorType) == 708, "layout");
static_assert(offsetof(KVprefs, oscillatorVolume) == 712, "layout");
static_assert(offsetof(KVprefs, enableKeySamplePlayback) == 720, "layout");
static_assert(offsetof(KVprefs, enableBeepPlayback) == 722, "layout");
static_assert(offsetof(KVprefs, enableMidiPlayback) == 724, "layout");
static_assert(offsetof(KVprefs, SampleEditor) == 726, "layout");
static_assert(offsetof(KVprefs, stepSelectInterval) == 1242, "layout");
static_assert(offsetof(KVprefs, reserved5) == 1244, "layout");
static_assert(offsetof(KVprefs, reserved6) == 1246, "layout");
static_assert(offsetof(KVprefs, reserved7) == 1250, "layout");
static_assert(offsetof(KVprefs, TempDir) == 1252, "layout");
static_assert(offsetof(KVprefs, promptWhenDeleting) == 1768, "layout");
static_assert(offsetof(KVprefs, showPrjWizardAtStartup) == 1770, "layout");
static_assert(offsetof(KVprefs, reserved8) == 1772, "layout");
static_assert(offsetof(KVprefs, reserved9) == 5384, "layout");
static_assert(offsetof(KVprefs, ClickPopRedFade_in) == 5386, "layout");
static_assert(offsetof(KVprefs, ClickPopRedFade_out) == 5388, "layout");
static_assert(offsetof(KVprefs, loadPrjAtStartup) == 5390, "layout");
static_assert(offsetof(KVprefs, reserved10) == 5392, "layout");
static_assert(offsetof(KVprefs, reserved11) == 5408, "layout");
static_assert(offsetof(KVprefs, reserved12) == 5422, "layout");
static_assert(offsetof(KVprefs, noteInSensitivity) == 5424, "layout");
static_assert(offsetof(KVprefs, noteOutSensitivity) == 5432, "layout");
static_assert(offsetof(KVprefs, reserved13) == 5440, "layout");
static_assert(offsetof(KVprefs, reserved14) == 5444, "layout");
static_assert(offsetof(KVprefs, reservedInstrumentName) == 5448, "layout");
static_assert(offsetof(KVprefs, reservedDatapath) == 5496, "layout");
static_assert(offsetof(KVprefs, reserved15) == 5756, "layout");
static_assert(offsetof(KVprefs, reserved16) == 5772, "layout");
static_assert(offsetof(KVprefs, reserved17) == 5788, "layout");
static_assert(offsetof(KVprefs, reserved18) == 5792, "layout");
static_assert(offsetof(KVprefs, reserved19) == 5800, "layout");
static_assert(offsetof(KVprefs, reserved20) == 5808, "layout");
static_assert(offsetof(KVprefs, reserved21) == 5812, "layout");
static_assert(offsetof(KVprefs, reserved22) == 5816, "layout");
static_assert(offsetof(KVprefs, reserved23) == 5820, "layout");
static_assert(offsetof(KVprefs, reserved24) == 5824, "layout");
static_assert(offsetof(KVprefs, reserved25) == 5828, "layout");

// The one settings block of the process, zero until the start-up fills it.
// Written on the GUI thread only.
extern KVprefs g_prefs;

// The settings the calling thread reads: inside a job (kv_job.h) the job's own
// copy, taken when it started, so a worker never reads the block while the
// window writes it; the block itself elsewhere.
const KVprefs& KVprefs_current();

// Writes the built-in defaults over the listed fields (the block is not cleared).
void KVprefs_setDefaults();
// Replaces the block with the settings file when the file is exactly the
// block's size (then checked, see KVprefs_sanitize); any other file, or
// none, leaves the block as it is. What was reset, or why the file was not
// taken, waits in KVprefs_takeLoadReport for the window to show.
void KVprefs_load();
// The last load's message for the user (the file's path and what was reset),
// empty when the file was taken as it was or there was none; cleared by taking.
std::string KVprefs_takeLoadReport();
// Whether the data folder (made when missing) and the settings file in it can
// be written; false with a message for the user naming the folder or file
// and the reason.
bool KVprefs_checkWritable(std::string* message);
// Writes the block to the settings file through a temporary file, so a failed
// save leaves the previous file intact. 1 on success, 0 on failure with the
// system's reason in error.
int KVprefs_save(std::string* error = nullptr);
// Path of the settings file: the data folder followed by "\Kestrelvane.prefs".
std::string KVprefs_filePath();
// Zeroes the block (start of the process; tests).
void KVprefs_reset();
// Terminates every text field within its size (after a raw load).
void KVprefs_terminateTexts(KVprefs* prefs);
// A block read from a file checked: texts terminated; a value outside its
// range (or no finite number), a switch other than 0 or 1 and a data path
// that is no folder take their value in `before` (the block before the
// file: the defaults), each named in reset.
void KVprefs_sanitize(KVprefs* prefs, const KVprefs& before, std::vector<std::string>* reset = nullptr);

// The two fields the MIDI input thread reads on every message; single aligned
// 16-bit values, loaded and stored atomically.
int KVprefs_midiInChannel();
int KVprefs_midiThru();
void KVprefs_setMidiInChannel(int channel);
void KVprefs_setMidiThru(int on);
