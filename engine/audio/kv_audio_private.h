// Shared between the audio engine's own files; callers include kv_audio.h.
#pragma once

#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_listeners.h"

#include <jack/types.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Walked by the stream callbacks; registrations come and go on the GUI thread.
extern KVlistenerList<AudioListener> g_audioListeners;

// Bytes of one sample for a bit depth (8 → 1, 16 → 2, 24 → 3, 32 → 4).
inline int KVaudio_sampleBytes(int32_t bitsPerSample) { return bitsPerSample / 8; }

// Monitor switch-off and the stop of playback state shared by opening,
// closing and starting playback.
void KVaudio_clearPlayback(KVaudioengine* engine);
// Resets the recording buffer and the bounce fields and clears `recording`.
void KVaudio_clearRecording(KVaudioengine* engine);
// Releases the data of the sample playback's segments (engine state
// teardown; nothing may be playing them).
void KVaudio_destroyPlaybackSegments();
// Whether a stream with an input direction is open; its callback reads its
// buffers in the recorder's input parameters (GUI thread).
bool KVaudio_inputStreamOpen();
// The rate and bits of what the plug-in renders into the recorder's input
// parameters, while no device's input stream reads them.
void KVaudio_setRenderedInputFormat(int32_t sampleRate, int32_t bitsPerSample);

// The device watch (kv_audio_devices.cpp): started with the streams, stopped
// before they stop; a stream that finishes while the engine is not stopping
// it has failed (an ALSA set's loop that ended on a device error).
void KVaudio_watchDevices(const KVaudioparams& in, const KVaudioparams& out);
void KVaudio_unwatchDevices();
// Opens the device watch's client unless it is open (it has no process
// callback, so the server never wakes it per period); false without a server
// and while a lost server is recovered. While it is open, the server's losses
// are counted.
bool KVaudio_watchServer();
// The full names of the server's ports of a type and flags, in the server's
// order (as jack_get_ports lists them), read through the device watch; empty
// without a server, and while a lost server is recovered. `each` is called
// with the watch's client and each name, in order, while the listing lasts:
// on PipeWire a port's name depends on the client that lists it.
std::vector<std::string> KVaudio_jackPortNames(const char* type, unsigned long flags,
                                               const std::function<void(jack_client_t*, const char*)>& each = nullptr);
// The server's period and rate as the device watch's client has them (read
// from the client, not asked of the server); false without a watch.
bool KVaudio_serverPeriod(uint32_t* frames, uint32_t* rate);
void KVaudio_setStreamsStopping(bool stopping);
void KVaudio_streamFinished(void* userData);
// Whether the server the streams ran on went away and its recovery has not
// ended: the streams are then left to the recovery (calls into libjack or a
// server's ALSA plug-in on a dead server can block for good). False on the recovery's own
// threads, which do that work.
bool KVaudio_streamsLeftToRecovery();
// Whether this thread is one of the server's recovery's.
bool KVaudio_onRecoveryThread();
// Whether the server's recovery is running on its own threads: until it ends
// only they open or close the streams.
bool KVaudio_recoveryOwnsStreams();

// The lost-input check of the input side's buffers, on what the backend
// tells of each (the JACK layer's frame count, an xrun of either backend).
void KVaudio_checkInput(KVaudioengine* engine, unsigned long frames, const KVinputStatus& status);

// ---------------------------------------------------------------------------
// Streams on JACK (kv_audio_jack.cpp): one client of the engine's own per
// open stream set, for the directions whose device is a JACK client.

// One direction of a set: the device's JACK client, the device channels the
// stream carries (0..deviceChannels-1, each its own port connected to the
// device's port of that number) and which of them carry the engine's
// channels, in order.
struct KVjackDirection {
    std::string device;
    int32_t deviceChannels = 0;
    std::vector<int32_t> selectors;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
};
struct KVjackStreams;
// A client named after baseName (the server makes it unique) with the ports
// of the given directions (either may be null), not started; null with
// the engine's text for the refusal, or a text naming the server when it
// did not answer in time. Like the calls below, it waits for the server at
// most the limit of KVjack_callWithin; a set whose call did not end in time
// is never called again and is closed once that call has ended.
KVjackStreams* KVjack_open(KVaudioengine* engine, const std::string& baseName, const KVjackDirection* in,
                           const KVjackDirection* out, char* error);
// Activates the client and connects its ports to the devices'; false when
// the server refused or a device lacks the ports.
bool KVjack_start(KVjackStreams* streams);
// Deactivates the client (its callback ends); the set stays open.
void KVjack_stop(KVjackStreams* streams);
// Closes the client and frees the set (its ports are gone on return unless
// the close took longer than the limit); a set whose server went away is let
// go of instead, as by KVjack_abandon.
void KVjack_close(KVjackStreams* streams);
// Never calls libjack on the set again and keeps it for the rest of the run:
// its server is gone, and libjack may block or crash on a dead client.
void KVjack_abandon(KVjackStreams* streams);
// Runs `body` with the asynchronous cancellation blocked by which libjack
// ends a client's threads when the client closes (notifications, process
// cycles, RtMidi's callbacks on them): a callback whose body holds what
// another thread needs (a try-lock, a count of users) runs it here, and a
// cancel that came meanwhile acts on the way out, once nothing is held. Not
// a guard object: a cancel acting inside a destructor would end the program,
// and no destructor runs on such a cancel anyway. No system call: safe in a
// real-time callback.
template <typename Body>
void KVaudio_withoutCancel(Body&& body)
{
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    body();
    pthread_setcancelstate(state, nullptr);
}

// Hands what belongs to a dead or hung server to the one owner of such
// things: it is never called again by its old owner. `release` closes and
// frees it (waiting first for a call of its that did not end); the owner runs
// it at once, off the caller's thread, unless the server is dead and its
// library crashes closing a dead client (jackd's): then, as without a
// release, it is kept for the rest of the run (see KVaudio_leftBehind). Null
// is ignored.
enum class KVleftover { Client, StreamSet, MidiClient };
void KVjack_leave(KVleftover kind, void* object, std::function<void()> release = {}, bool deadServer = true);
// Whether libjack is PipeWire's: its dead clients are closed (it ends their
// threads and descriptors only then), and the server is PipeWire.
bool KVjack_onPipeWire();
// Runs `work`, libjack calls that wait for the server's answer, on a thread
// of its own and waits for it within the limit of such calls (a few hundred
// ms): a server that stopped answering holds them for good. False when it did
// not end in time: it ends alone (it must hold only what it owns), and the
// log says so once. limitMs > 0 replaces the limit. A `retried` call leaves
// the streams short of what was asked when it fails: its late return calls
// KVaudio_lateCallReturned.
bool KVjack_callWithin(std::function<void()> work, const char* what, int limitMs = 0, bool retried = false);
// A call into the server that passed its limit and left the streams short
// has returned (on its thread; `what` is its name, a literal): the streams
// are opened again, off the window's thread, once the window's thread looks
// (KVaudio_recoverServer), after a pause that grows with each such try in a
// row within a budget of tries, and past it once every slow pause or as soon
// as the device watch hears from the server (see KVaudio_retryFromScratch).
void KVaudio_lateCallReturned(const char* what);
// How many calls past their limit whose return opens the streams again are
// still out.
int KVjack_retriedCallsOut();
// Tests: calls wait within their own limits again after
// KVaudio_beginProgramEnd.
void KVjack_forgetProgramEnd();
// The streams' owner asked for streams anew (the user's choice, or the
// window's own reopening): the budget of tries after calls past their limit
// starts again, and a slow try waiting is dropped.
void KVaudio_retryFromScratch();
const std::string& KVjack_clientName(const KVjackStreams* streams);
// Whether the server's client of that name is a stream set of the engine's
// own that is open (a client the device list leaves out).
bool KVjack_isOwnClient(const std::string& name);
bool KVjack_hasInput(const KVjackStreams* streams);
bool KVjack_hasOutput(const KVjackStreams* streams);
double KVjack_outputLatency(const KVjackStreams* streams);
// The audio ports of one kind (JackPortIsInput/Output) of the device's JACK
// client, in the server's order (as the device list counts a device's
// channels).
typedef struct _jack_client jack_client_t;
std::vector<std::string> KVjack_devicePorts(jack_client_t* client, const std::string& device, unsigned long flags);
// Opens a client (without starting a server) that has no process callback and
// needs only the server's notifications: on PipeWire it is then no node that
// each period wakes (kv_jack_quiet_client.cpp). Null as jack_client_open's.
jack_client_t* KVjack_openOutOfCycles(const char* name);

// ---------------------------------------------------------------------------
// Prepared playback (GUI thread)

// Sample data in an output stream's format, split at the loop into its note,
// loop and release parts: what a playback copies into its segments.
struct KVpreparedSample {
    KVaudioparams params;
    float frameIndexScale = 1.0f; // source frames per frame of the parts
    std::vector<uint8_t> parts[3];
    size_t bytes() const;
};
// Converts the parts into the running output's format (no loop when
// loopEnd - loopStart <= 0); 0 with a message when memory runs out.
int KVaudio_prepareSample(const KVwaveformat& format, const uint8_t* noteData, int32_t noteBytes,
                          int32_t loopStart, int32_t loopEnd, const uint8_t* releaseData, int32_t releaseBytes,
                          KVpreparedSample* prepared, char* error);
// Stops what plays and plays a copy of the prepared parts from startFrame
// (frames of the source). 0 with a message when no output in the prepared
// format runs or memory runs out.
int KVaudio_playPrepared(const KVpreparedSample& prepared, int32_t startFrame, char* error);

// What an audition was prepared from: a key sample's file version and the
// record fields and settings its rendering reads, or one tone of the
// oscillator; and the output format it was converted to. Equal identities
// give equal prepared samples.
struct KVaudition {
    std::string path; // empty for a tone
    KVfileStamp stamp;
    int32_t markers[6] = {};   // Note_In, Note_Out, Loop_In, Loop_Out, both crossfade lengths
    uint8_t switches[5] = {};  // loop mode, both crossfade curves, auto-gain, click/pop reduction
    int16_t clickPopFades[2] = {};
    bool noLoop = false;
    int32_t toneNote = 0;
    float toneLevel = 0.0f;
    int32_t toneWaveform = 0;
    KVaudioparams output;
    bool operator==(const KVaudition& o) const;
};
KVaudition KVaudio_keyAudition(const std::string& path, const KVfileStamp& stamp, const KVmsl_key& key,
                               bool noLoop);
KVaudition KVaudio_toneAudition(int32_t note, float level, int32_t waveform);
// The prepared sample of an identity auditioned before; null when none is kept.
const KVpreparedSample* KVaudio_findAudition(const KVaudition& audition);
// Keeps a prepared sample for its identity, dropping the least recently
// played ones beyond the memory budget and those of another output format.
const KVpreparedSample& KVaudio_storeAudition(const KVaudition& audition, KVpreparedSample&& prepared);
void KVaudio_clearAuditions();
