// The hosted VST 2 instrument: loading, opening and unloading its library, the
// host callback, MIDI delivery, and the render loop that plays it into the
// monitor ring, the level meters and the recording buffer.
//
// Threads: loading, opening, unloading and the editor calls run on the GUI
// thread while no render loop runs. The render loop runs on a thread of its own.
// Two locks meet here and are never held both at once: hostMutex (around
// block processing and every MIDI delivery) and the record mutex of the
// audio engine; the monitor ring takes none.
#pragma once

#include "kv_audio.h"
#include "kv_vst2.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

enum : int32_t {
    KV_PLUGIN_BLOCK_FRAMES = 512,
    // Inputs or outputs beyond this are taken as a broken effect record.
    KV_PLUGIN_MAX_PINS = 64,
};

struct KVpluginhost {
    void* module = nullptr;
    AEffect* effect = nullptr; // a plug-in counts as loaded exactly while set
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    float** inputBuffers = nullptr;  // 512 floats each, always silent
    float** outputBuffers = nullptr; // 512 floats each
    // One rendered block in the recording format's signed samples: two
    // interleaved channels (output 1 doubled for a one-output plug-in), and
    // the same block mixed to one channel for mono takes and monitors.
    uint8_t* pcmBlock = nullptr;
    uint8_t* monoBlock = nullptr;
    float initRate = 0.0f; // format of the last opening; 0 after a load
    int32_t initBits = 0;
    std::atomic<bool> rendering{false};
    std::mutex hostMutex;
    // The event block handed to the plug-in: one MIDI event delivered at a
    // time, the first of the two the block has room for.
    VstMidiEvent midiEvent[2] = {};
    VstEvents eventBlock = {};
    VstEvents* midiEvents = nullptr;
};

// Fills the event block; call once before the host is used.
void KVplugin_initHost(KVpluginhost* host);

// The recording format a plug-in is opened with: the rate and bits of the
// audio format name, 44100 Hz and 16 bits without a name.
void KVplugin_formatFor(const char* audioInFormat, float* rate, int32_t* bits);

// Loads the library at path into a host that holds none and gets its effect
// record. An empty path, or one that names no existing file, is refused before
// any library is loaded. On success the rate and bits are written into the
// recorder's input parameters (unless a device's input stream is open) and the
// buffers are allocated. message receives
// the status text for the host window (success or the reason). 1 on success,
// 0 otherwise, with nothing left loaded.
int KVplugin_load(KVpluginhost* host, const char* path, float rate, int32_t bits, char* message);
// Open, sample rate, block size 512 and processing on, in this order.
void KVplugin_open(KVpluginhost* host, float rate, int32_t bits);
// Stops the host's render loop (joined), switches the monitor off, turns
// processing off, closes the plug-in and frees its library and buffers;
// nothing without a plug-in. message receives the status text (empty when nothing loaded).
void KVplugin_unload(KVpluginhost* host, char* message);
bool KVplugin_isLoaded(const KVpluginhost* host);

// A dispatcher call on the loaded plug-in; 0 without one.
VstIntPtr KVplugin_dispatch(KVpluginhost* host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                            float opt);

// Delivers one MIDI message (its first three bytes, missing ones as 0) under
// hostMutex, switching the monitor on first. False without a plug-in.
bool KVplugin_sendMidi(KVpluginhost* host, const unsigned char* bytes, size_t length);

// The callback every plug-in gets: 2400 for the version, the shared time
// information for the time query, 0 for everything else.
VstIntPtr KVplugin_hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt);
// The time information shared by every plug-in: 120 beats per minute, 4/4,
// standing still, at the rate of the last opening (44100 before any).
const VstTimeInfo* KVplugin_timeInfo();

// Converts 512 frames of the outputs into two interleaved channels of signed
// samples (8, 16 or 24 bits; other depths leave the blocks alone), limited to
// +-1.0 with not-a-number as 0, and the same frames mixed to one channel (the
// mean of outputs 1 and 2).
void KVplugin_convertBlock(float* const* outputs, int32_t numOutputs, int32_t bits, uint8_t* stereoBlock,
                           uint8_t* monoBlock);

// The render loop: runs while host->rendering is set and a plug-in is loaded,
// then clears rendering. Renders one block whenever the monitor ring has room
// for it (woken by the output callback, which drains the ring), or back to
// back while an offline-bounced take records. It keeps its own copy of the
// stream parameters from its start.
void KVplugin_renderLoop(KVpluginhost* host);

// The render loop on a thread of its own (GUI thread): start stops a running
// loop first, sizes the monitor ring for the output and switches the monitor
// on; false without a loaded plug-in. stop ends the loop and joins its thread.
// Opening or closing the streams suspends the loop (stopped and joined before
// the stream parameters change) and opening restarts it with the new ones.
bool KVplugin_startRendering(KVpluginhost* host);
void KVplugin_stopRendering(KVpluginhost* host);
// Stops and joins the running loop; the host it rendered (null for none).
// The host is remembered until resume or until its rendering is stopped.
KVpluginhost* KVplugin_suspendRendering();
// Starts the loop of the host the last suspend stopped, unless that host's
// rendering was stopped since (it may be unloaded by now); false when none.
bool KVplugin_resumeRendering();

// The engine's plug-in host, alive for the program's run: the render thread
// uses it, and the window that shows the plug-in holds a handle to it. Its
// end at exit stops rendering, then unloads the plug-in.
std::shared_ptr<KVpluginhost> KVplugin_engineHost();

// The platform's library loader (dlopen on this platform). loadLibrary gives
// null on failure and the loader's reason in error.
void* KVplugin_loadLibrary(const char* path, char* error, size_t errorSize);
void* KVplugin_findSymbol(void* library, const char* name);
void KVplugin_freeLibrary(void* library);
