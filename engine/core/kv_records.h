// Project, multisample and key-sample records.
//
// A project holds its multisamples by value and a multisample its 128 keys by
// value, so a whole project is one contiguous block that can be copied, swapped
// and shifted with memcpy/memmove. Every record is therefore trivially copyable:
// fixed arrays only, no owning members, flags as uint8_t (files may hold any byte
// there, and a C++ bool holding 2 is undefined).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// Limits shared by the whole engine.
enum : int {
    KV_MAX_PROJECTS = 128,
    KV_MAX_MULTISAMPLES = 128,
    KV_KEYS = 128,
    KV_NAME_SIZE = 48,        // 47 characters and the terminator
    KV_PATH_SIZE = 260,       // 259 characters and the terminator
    KV_CONTROLLERS = 121,     // controller numbers 0..120
    KV_LOOP_CANDIDATES = 5,
    KV_MSG_SIZE = 1024,       // caller-owned message buffers of the engine
    KV_DEVICE_NAME_SIZE = 36, // MIDI device names and format names in records
    KV_AUDIO_DEVICE_NAME_SIZE = 68, // also the audio-input device table's names
    KV_AUDIO_OUT_NAME_SIZE = 64,    // names of the audio-output device table
    // Slot of a MIDI port name in the device tables, and the longest name the
    // MIDI device fields take: 31 characters and the terminator.
    KV_MIDI_PORT_NAME_SIZE = 32,
    KV_CURVE_NAME_SIZE = 16,
    // Room for one channel choice per audio input device of the device table
    // (devices and their two sentinel entries). Larger tables are cut to this.
    KV_MAX_AUDIO_IN_DEVICES = 128,
};

enum : uint8_t {
    KV_LOOP_NONE = 0,
    KV_LOOP_FORWARD = 1,
    KV_LOOP_FORWARD_BACKWARD = 2,
    KV_CURVE_NONE = 255,
    KV_DEFAULT_CURVE = 2, // "Exponential^2"
};

// Recording, loop-search and crossfade settings. The same 160 bytes stand in the
// settings block, so a new multisample copies them as one piece.
struct KVrecordsettings {
    double notelength1;
    uint8_t notelength2_active;
    uint8_t reserved0[7];
    double notelength2;
    double releaselength1;
    uint8_t releaselength2_active;
    uint8_t reserved1[7];
    double releaselength2;
    uint8_t clickpopred;
    uint8_t zerocrossing;
    uint8_t reserved2[2];
    int32_t latency;
    double thresPrecisionIn;
    double thresPrecisionOut;
    double recpause;
    uint8_t autoloop;
    uint8_t autogain;
    uint8_t reserved3[6];
    double loopsearchlength;
    double loopstart;
    double loopoutsearchstart;
    double xfadelength;
    char xfadetype[KV_CURVE_NAME_SIZE];
    double bfxfadelength;
    char bfxfadetype[KV_CURVE_NAME_SIZE];
};
static_assert(sizeof(KVrecordsettings) == 160, "record settings are 160 bytes");
static_assert(offsetof(KVrecordsettings, notelength2) == 16, "layout");
static_assert(offsetof(KVrecordsettings, latency) == 52, "layout");
static_assert(offsetof(KVrecordsettings, autoloop) == 80, "layout");
static_assert(offsetof(KVrecordsettings, xfadetype) == 120, "layout");
static_assert(offsetof(KVrecordsettings, bfxfadetype) == 144, "layout");

struct KVcontroller {
    int16_t active;
    int16_t value;
};

struct KVmappingsettings {
    int32_t range_start;
    int32_t range_end;
    int32_t mapTo; // 0 attack velocity, 2 after-touch
};

struct KVmsl_key {
    uint8_t selected;
    uint8_t hasSample; // derived from the files on disk, never stored
    uint8_t locked;
    uint8_t autogain;
    uint8_t extendDown;
    uint8_t lowKey;
    uint8_t extendUp;
    uint8_t highKey;
    char name[KV_NAME_SIZE];
    // Markers, in frames of the key's WAV file.
    int32_t Silence_In;
    int32_t Silence_Out;
    int32_t Note_In;
    int32_t Note_Out;
    int32_t Release_In;
    int32_t Release_Out;
    uint8_t releaseEnabled;
    uint8_t loopMode;
    uint8_t clickPop;
    uint8_t zeroCrossing;
    int32_t Loop_In;
    int32_t Loop_Out;
    int32_t LoopSearch_In;
    int32_t LoopSearch_Out;
    int32_t LoopSearch_Len;
    int32_t loopOutCandidates[KV_LOOP_CANDIDATES];
    int32_t xfadeLength;
    int32_t bfXfadeLength;
    uint8_t xfadeCurve;
    uint8_t bfXfadeCurve;
    int32_t Cursor;
    // Stored state of the waveform view.
    int32_t viewScroll;
    int32_t viewScroll2;
    float viewScaleX;
    float viewScaleY;
    float waveScaleY;
    float waveOffsetY;
    int32_t reserved[5];
    float viewStateTag; // 0 none stored; the view writes 3.0
};

struct KVmsl {
    char name[KV_NAME_SIZE];
    char MIDIoutDevice[KV_DEVICE_NAME_SIZE];
    int16_t MIDIoutChannel;
    int16_t AutoSendReset;
    KVcontroller controllers[KV_CONTROLLERS];
    int16_t MIDIoutProgram_active;
    int16_t MIDIoutProgram;
    int16_t MIDIoutAttackVelocity;
    int16_t MIDIoutReleaseVelocity;
    int16_t MIDIoutAfterTouch;
    char AudioInDevice[KV_AUDIO_DEVICE_NAME_SIZE];
    char AudioInFormat[KV_DEVICE_NAME_SIZE];
    KVrecordsettings recordsettings;
    KVmappingsettings mappingsettings;
    KVmsl_key keys[KV_KEYS];
    int16_t KBrangeIn;
    int16_t KBrangeOut;
    // Chosen input channels per audio input device, indexed like the device
    // table; -1 is the device's default. Not stored in the project file.
    int32_t AudioInChannelCount;
    int32_t AudioInChannelL[KV_MAX_AUDIO_IN_DEVICES];
    int32_t AudioInChannelR[KV_MAX_AUDIO_IN_DEVICES];
};

struct KVprj {
    KVmsl multisamples[KV_MAX_MULTISAMPLES];
    char name[KV_NAME_SIZE];
    char folder[KV_PATH_SIZE];
    char datapath[KV_PATH_SIZE];
    int32_t multisampleCount;
    int32_t currentMultisample;
    int32_t listTopRow;
    int32_t reserved;
    int16_t currentKey;
    uint8_t modified;
};

static_assert(std::is_trivially_copyable<KVmsl_key>::value, "records are copied as bytes");
static_assert(std::is_trivially_copyable<KVmsl>::value, "records are copied as bytes");
static_assert(std::is_trivially_copyable<KVprj>::value, "records are copied as bytes");

// Result of a refusable edit: failed with the refusal text, or success with an
// empty message.
struct KVresult {
    bool failed = false;
    std::string message;

    static KVresult ok() { return KVresult(); }
    static KVresult fail(std::string text) { return KVresult{true, std::move(text)}; }
};

// Index of a controller's entry in the controller table: each of 0..31 is
// followed by its least-significant partner 32..63, then 64..120 in order.
// -1 for controllers without an entry.
int KVmsl_controllerIndex(int controller);
// The controller number stored at a table index, -1 when out of range.
int KVmsl_controllerAtIndex(int index);

// Ranges of the recording settings as files may hold them. Lengths and
// pauses are seconds, the latency milliseconds; the loop and crossfade
// settings are percentages.
enum : int {
    KV_MAX_NOTE_SECONDS = 3600,
    KV_MAX_RELEASE_SECONDS = 1800,
    KV_MAX_PAUSE_SECONDS = 3600,
    KV_MAX_LATENCY_MS = 1000,
};

// Brings recording settings read from a file into range: lengths, pause,
// latency and sensitivities clamped, percentages to 0..100, the loop mode to
// 0..2. A floating-point value that is not a finite number makes the result
// false; with a fallback it takes the fallback's value first, without one it
// becomes 0.
bool KVrecordsettings_sanitize(KVrecordsettings* settings, const KVrecordsettings* fallback);

// MIDI values as files may hold them, brought to what a message can carry, so
// every sender can send them as stored: a channel 0..15, any other value
// (program, velocity, aftertouch, controller value, velocity range) 0..127.
inline int16_t KVmidi_clampChannel(int value)
{
    return static_cast<int16_t>(value < 0 ? 0 : value > 15 ? 15 : value);
}
inline int16_t KVmidi_clampValue(int value)
{
    return static_cast<int16_t>(value < 0 ? 0 : value > 127 ? 127 : value);
}
// The multisample's channel, program, velocities, aftertouch, controller
// values and velocity range.
void KVmsl_clampMidiValues(KVmsl* multisample);

// Initial values of a new project; `current` is the project current before the
// creation (its reserved value is taken over), null for none.
void KVprj_initNew(KVprj* project, const KVprj* current);

// Initial values of a new multisample from the settings block. channelEntries is
// the number of audio input devices of the device table (cut to the record's room).
void KVmsl_initNew(KVmsl* multisample, int channelEntries);

// Initial values of one key record.
void KVkey_initNew(KVmsl_key* key, int keyNumber);

// The project array: 128 zero-filled projects allocated once and never given
// back. Allocation is lazy in pages, so unused projects cost no memory.
KVprj* KVprj_allocateArray();
KVprj* KVprj_array(); // null before allocation

// A project copied for a job's worker, which then reads and changes only its
// copy: its multisamples in use and every other field; the slots past the
// count are zero. Null for no project or when memory runs out.
std::shared_ptr<KVprj> KVprj_copyOf(const KVprj* project);
