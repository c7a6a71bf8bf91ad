// The audio engine: devices and streams on ALSA and JACK, the stream callbacks with
// the recording buffer, the playlist of playback segments and the plug-in
// monitor ring, and sample playback with the tuning oscillator.
//
// Samples in every engine buffer are interleaved little-endian signed integers
// as the devices' streams exchange them (8-bit signed, 16-bit, 24-bit packed in three
// bytes). WAV files and the analysis keep 8-bit data unsigned: the sign bit is
// flipped where 8-bit data enters the recording buffer and the playback
// segments, so a saved take and a played key sample are both right.
//
// Threads: the control functions run on the GUI thread; the callbacks (and
// KVaudio_processInput/Output, which they wrap) on the streams' threads.
// Functions return 1 on success and 0 on failure with one English message in
// the caller's buffer (KV_MSG_SIZE bytes).
#pragma once

#include "kv_records.h"
#include "kv_spsc_ring.h"
#include "kv_wav.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class KVwakeup;

// ---------------------------------------------------------------------------
// Records

// The note of a take that the audio side sends itself, timed by the take's
// captured frames: the note-on once the lead-in is captured (when it stayed
// silent), the note-off once the note has been held its frames or the take's
// buffer is full. A device's input callback sends through the MIDI layer's
// output; the hosted plug-in's render thread hands it to the plug-in before
// the block that begins at that frame.
struct KVtakeNotes {
    int32_t noteOnFrame = 0; // frames of lead-in
    int32_t noteFrames = 0;  // frames the note is held
    uint8_t noteOn[3] = {};
    uint8_t noteOff[3] = {};
    float silenceLevel = 0.0f; // the lead-in's peak (0..1) must not lie above it
    bool toPlugin = false;     // sent by the plug-in's render thread, not the input callback
};
// Where a take's input buffers began: its cycle boundaries, the only places
// where a cycle an instrument's client skipped can leave its zeros. Runs of
// buffers of one length, back to back, each from the take frame its first
// buffer began at; a run also stands for the buffers before it (a take may
// begin inside a buffer) and ends where the next run begins, the last at
// the take's end. The runs are bounded (KV_TAKE_CYCLE_RUNS, one a change of
// the server's buffer length or a buffer out of place; a steady take of an
// hour has one): past them, from knownUntil on, no boundary is known.
inline constexpr int32_t KV_TAKE_CYCLE_RUNS = 32;
struct KVtakeCycles {
    struct Run {
        int32_t firstFrame = 0;
        int32_t frames = 0; // of each buffer
    };
    int32_t count = 0; // 0: one buffer of the take's period every period from frame 0
    Run runs[KV_TAKE_CYCLE_RUNS];
    int32_t knownUntil = INT32_MAX;
};

// Sends one note message of a take; 1 sent, 0 dropped, -1 busy (try again
// with the next buffer).
using KVnoteSender = int (*)(const uint8_t* bytes, size_t length, void* context);
enum : int32_t {
    KV_NOTES_NONE = 0,
    KV_NOTES_ON_PENDING = 1,
    KV_NOTES_OFF_PENDING = 2,
    KV_NOTES_DONE = 3,
    KV_NOTES_NOT_SILENT = 4, // the lead-in was not silent: no note was sent
};
// What the input callback did with the notes, read by the window's thread.
struct KVnoteProgress {
    int32_t stage = KV_NOTES_NONE;
    int32_t onFrame = -1;  // captured frames when the note-on went out
    int32_t offFrame = -1; // and the note-off
    float leadInPeak = 0.0f;
};

// One stream direction.
struct KVaudioparams {
    int32_t deviceIndex = 0;      // the engine's device list; negative: none in this direction
    int32_t leftChannel = -1;     // device channel for the left (or only) channel, -1 default
    int32_t rightChannel = -1;    // device channel for the right channel, -1 default
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;    // 8, 16, 24 or 32
    int32_t numberOfChannels = 0; // 1 or 2
    float latency = -1.0f;        // seconds; below 0: the device's default low latency
};
bool operator==(const KVaudioparams& a, const KVaudioparams& b);
inline bool operator!=(const KVaudioparams& a, const KVaudioparams& b) { return !(a == b); }

// One buffer of samples: the recording buffer and the playback segments.
struct KVaudiosegment {
    KVaudioparams params;         // format of the samples, copied when filled
    float frameIndexScale = 1.0f; // source frames per frame of this buffer
    int32_t position = 0;         // frames already played or recorded
    int32_t frames = 0;
    bool repeat = false;          // loops when played
    uint8_t* data = nullptr;      // owned (malloc/calloc)
    int32_t bytes = 0;
};
// frameIndexScale 1, not repeating, empty; releases the data.
void KVaudio_resetSegment(KVaudiosegment* segment);

// The ring through which the plug-in render thread feeds the output. One
// element is one sample of one channel (bytesPerSample bytes). Neither side
// takes a lock: the render thread, the only writer, runs only while the ring
// keeps its size; the output callback, the only reader, is also the only one
// to move the read index, so a discard asked for by the control side is done
// by the reader at its next read; a resize closes the ring to the reader and
// waits, off the audio threads, until the reader is out.
struct KVmonitor {
    // Serializes the control side (resizing, and releasing the ring at
    // engine set-up and shutdown, when no stream runs); the reader and the
    // writer never take it.
    std::mutex mutex;
    KVaudioparams params;
    uint8_t* storage = nullptr;
    KVspscRing<uint8_t> ring;
    int32_t bytesPerSample = 0;
    std::atomic<int32_t> active{0}; // > 0 while the output plays the ring
    // False while the ring is resized: the reader then leaves it alone.
    std::atomic<bool> readable{true};
    // Counted up as the reader comes in and again as it goes out: odd while it
    // is inside, so a resize can wait for it to leave.
    std::atomic<uint32_t> readerPasses{0};
    // Discards asked for (any thread) and done (the reader's own count; a
    // resize sets it too, with the reader out).
    std::atomic<uint32_t> discardsAsked{0};
    std::atomic<uint32_t> discardsDone{0};
    // For tests that hold the reader inside the ring: called by the reader
    // once it is in, before it reads. Set only while no reader runs; null in
    // the program.
    void (*readerInside)(void* context) = nullptr;
    void* readerInsideContext = nullptr;
};
// The one shared engine state, also the user data of every stream callback.
struct KVaudioengine {
    KVaudioparams inputParams;
    KVaudiosegment recordBuffer;
    // A take rendered offline by the hosted plug-in (bounceNoteSeconds 0: none).
    int32_t bounceNote = 0;
    float bouncePreSeconds = 0.0f;
    float bounceNoteSeconds = 0.0f;
    float bounceReleaseSeconds = 0.0f;
    int16_t bounceVelocityOn = 0;
    int16_t bounceVelocityOff = 0;
    int16_t bounceChannel = 0;
    // Guards the bounce fields and every replacement of the recording
    // buffer; the input callback takes it with try-lock and holds it across
    // its copy. `recording` is written under it and read without it.
    std::mutex recordMutex;
    std::atomic<bool> recording{false};
    // The take's captured frames (the buffer position), published after each
    // copy so the window's thread reads progress without the lock.
    std::atomic<int32_t> capturedFrames{0};
    // Frames the current take lost: buffers our input callback never got (a
    // gap in the JACK server's frame count of its cycles, whether or not the
    // server reported an xrun: PipeWire's JACK library reports none for a
    // cycle our node missed), buffers that followed an ALSA xrun (input
    // dropped or made up), and buffers dropped while the window's thread
    // held the record mutex.
    std::atomic<int64_t> lostFrames{0};
    // The take's frame where the first of them belonged (-1: none) and how
    // the loss was seen (KVinputLoss::Seen).
    std::atomic<int32_t> lostAtFrame{-1};
    std::atomic<int32_t> lostSeen{0};
    // The shortest buffer of the current take's input: one period of the
    // server, the least a client that skipped its cycle leaves out.
    std::atomic<int32_t> takePeriodFrames{0};
    // Where the current take's buffers began (KVtakeCycles): noted by the
    // input callback under the record mutex, which it takes with try-lock,
    // and read once the take has ended. The next buffer of the last run is
    // expected at nextCycleFrame (the input callback's own).
    std::atomic<int32_t> cycleRunCount{0};
    std::atomic<int32_t> cycleRunFirst[KV_TAKE_CYCLE_RUNS]{};
    std::atomic<int32_t> cycleRunFrames[KV_TAKE_CYCLE_RUNS]{};
    std::atomic<int32_t> cyclesKnownUntil{INT32_MAX};
    int32_t nextCycleFrame = -1;
    // The xruns the server reported near the current take (KVtakeXruns),
    // written by the input callback and read once the take has ended.
    std::atomic<int32_t> xrunCount{0};
    std::atomic<int32_t> firstXrunFrame{0};
    std::atomic<int32_t> lastXrunFrame{0};
    std::atomic<int32_t> xrunPeriodFrames{0};
    // The input stream runs on JACK: lost input is found by the frame time.
    bool inputOnJack = false;
    // The input callback's own record of the JACK frame time of its buffers:
    // the time of the stream's first buffer (below 0 before it), the frames
    // delivered since, how far the frame time ran ahead of them over the
    // last buffers (the drift) and that drift where the take began.
    double lastInputTime = -1.0;
    int64_t deliveredFrames = 0;
    double recentDrift[8] = {};
    int32_t driftCount = 0;
    double takeDrift = 0.0;
    bool takeDriftSet = false;
    // The take's frame at the buffer whose frame time first ran ahead of the
    // take's drift by half a buffer or more; -1 while it does not.
    int32_t gapAtFrame = -1;
    // Tests: the next input callback sleeps this long, as a callback that
    // misses its cycle on a busy machine.
    std::atomic<int32_t> lateInputMicroseconds{0};
    // The take's notes (under recordMutex) and how far the callback got.
    KVtakeNotes notes;
    std::atomic<int32_t> noteStage{KV_NOTES_NONE};
    std::atomic<int32_t> noteOnAt{-1};
    std::atomic<int32_t> noteOffAt{-1};
    std::atomic<float> leadInPeak{0.0f};
    KVaudioparams outputParams;
    std::atomic<int32_t> currentSegment{0};
    std::atomic<bool> beginPending{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> finished{false};
    // Begin and end of a playback not yet told to the listeners (their list
    // was busy when the output callback tried).
    std::atomic<bool> beginUnreported{false};
    std::atomic<bool> endUnreported{false};
    // Does not own the segments. Changed only under playlistMutex, which the
    // output callback takes with try-lock (silence when it is busy), so a
    // segment is never replaced while the callback reads it.
    std::vector<KVaudiosegment*> playlist;
    std::mutex playlistMutex;
    KVmonitor monitor;
    // Set while a stream with an output direction runs; playback cannot start
    // without one. Tests of the processing on synthetic buffers set it by hand.
    std::atomic<bool> outputRunning{false};
    // Set while a stream with an input direction runs: only then does a
    // device take fill. Tests that feed the input by hand set it too.
    std::atomic<bool> inputRunning{false};
    // Set by the device watch (JACK's notification threads and the ALSA sets' own)
    // when a device of the running streams went away; cleared when the
    // streams start again. Tests set them by hand.
    std::atomic<bool> inputLost{false};
    std::atomic<bool> outputLost{false};
};

// Levels and playback progress, called on the audio threads in registration
// order. A listener leaves with KVaudio_removeListener before it is destroyed.
// The calls come from real-time callbacks: a listener stores what it gets
// (atomics, a lock-free queue) and allocates, locks and emits nothing. A
// buffer's levels or position are left out while the GUI thread changes the
// list; a begin or end is then told with the next buffer.
class AudioListener {
public:
    virtual void onInputLevels(float left, float right) {}
    virtual void onOutputLevels(float left, float right) {}
    virtual void onPlaybackBegin() {}
    virtual void onPlaybackEnd() {}
    virtual void onPlaybackPosition(uint32_t frameIndex) {}

protected:
    ~AudioListener() = default; // never deleted through the interface
};

struct KVaudiodevice {
    int32_t deviceIndex;
    std::string name;
};

// ---------------------------------------------------------------------------
// Devices and streams (GUI thread)

// Lists the devices: ALSA's first, then the JACK server's clients with audio
// ports, in the order and under the names PortAudio gave them before (names
// stored in projects and settings find their devices). While an ALSA set is
// open the list stays as it is (its device would not open to be listed).
int KVaudio_init(char* error);
std::vector<KVaudiodevice> KVaudio_getInputDevices(char* error);
std::vector<KVaudiodevice> KVaudio_getOutputDevices(char* error);
// The device's input channels named by their numbers "1", "2", ...; empty for
// an unknown device. The error text is not written.
std::vector<std::string> KVaudio_getAsioInputChannelNames(int32_t deviceIndex, char* error);
// The first device of the direction whose name is byte-equal, else the first
// whose name, longer than the device table's field, is the given name once cut
// to it (at most 67 characters for inputs, 63 for outputs); -1 otherwise.
int32_t KVaudio_findInputDevice(const char* name, char* error);
int32_t KVaudio_findOutputDevice(const char* name, char* error);
// Whether a listed device is a JACK client (the engine's own JACK layer runs it).
bool KVaudio_isJackDevice(int32_t deviceIndex);
// True when deviceName is longer than `limit` bytes and cut to at most that
// (at a character boundary) gives name.
bool KVaudio_nameMatchesCut(const char* deviceName, const char* name, size_t limit);

// Closes what is open and opens one duplex stream (same device both ways) or
// an input and an output stream, not started.
int KVaudio_openStreams(const KVaudioparams& in, const KVaudioparams& out, char* error);
int KVaudio_startStreams();
int KVaudio_closeStreams(char* error);
// Tests: a call made on the opening's thread once the streams have opened,
// before the plug-in's render loop starts again (empty: none).
void KVaudio_setStreamsOpenedHook(std::function<void()> hook);
// True only while an input stream is open and started (the engine's
// inputRunning flag).
bool KVaudio_isInputRunning();
// The JACK client of the open streams whose devices are on JACK (the engine's
// own stream layer), as the server named it; empty without one.
std::string KVaudio_jackClientName();
// Tests: the JACK client name of the device watch ("kestrelvane watch").
void KVaudio_setWatchClientNameForTests(const std::string& name);
// Tests: the name the streams' JACK clients are made under ("kestrelvane").
void KVaudio_setStreamClientNameForTests(const std::string& name);
// The name those clients are made under ("kestrelvane"; the server adds a
// number to a name taken).
std::string KVaudio_jackBaseName();
// Seconds from a buffer the output callback fills to its sound at the device,
// as the open output stream's backend reports it; 0 without one.
double KVaudio_outputLatency();

// Devices that go away (GUI thread). While the streams run, the engine
// watches their devices: a device's JACK client that quits, its ports
// disconnected from the program's, the server shutting down, or a stream
// that ends by itself mark the device lost until the streams open again. A
// lost device counts as returned once every port the streams used is back
// (for a lost server: once it runs again); the caller then opens the streams
// again, which connects the ports as at the start.
bool KVaudio_isInputLost();
bool KVaudio_isOutputLost();
bool KVaudio_haveLostDevicesReturned();
// Connects the returned JACK devices' ports to the running streams again, as
// their start did, and clears the lost flags; 0 when that is not possible
// (the caller then opens the streams again).
int KVaudio_reconnectPorts();
// Whether the running input stream's device is gone: lost, or a JACK client
// without the ports the stream needs (looked up on the server now; a gone
// device is then marked lost).
bool KVaudio_isInputDeviceGone();
// Stops watching and leaves the server (engine teardown, tests); a recovery
// still running is told to end and waited for (each of its steps is bounded).
void KVaudio_closeDeviceWatch();

// The JACK server that goes away and comes back. Once the watch is told the
// server shut down, the window's thread no longer calls libjack or ALSA
// on its streams: KVaudio_openStreams and KVaudio_startStreams fail, closing
// lets go of them. KVaudio_recoverServer starts, on a thread of its own,
// looking for the server (same name), waiting for the devices' clients and
// opening and starting the streams of the last parameters again on the
// devices of the same names; each step has a time limit, and a step that
// does not return within it is left behind and the recovery fails naming it.
// The window's thread is never held.
enum class KVrecovery : int { None, Running, Done, Failed };
// The server's name as libjack finds it (JACK_DEFAULT_SERVER, else "default").
std::string KVaudio_serverName();
// The server as the messages name it: the JACK server "<name>" ("The" when
// it begins a sentence), or PipeWire where libjack is PipeWire's.
std::string KVaudio_serverTitle(bool sentenceStart = false);
// Whether the server is PipeWire, which a desktop starts again by itself:
// the messages never ask the user to start it.
bool KVaudio_serverRestartsItself();
// The server went away and no recovery has brought it back yet.
bool KVaudio_isServerLost();
// Starts the recovery unless it runs; no-op while the server is not lost.
void KVaudio_recoverServer();
// The recovery's state; Done and Failed are told once and return to None.
// A failure's text names the step that failed.
KVrecovery KVaudio_takeRecoveryResult(std::string* failure);
// How many times a JACK server went away in this run: a client of libjack
// made before the last loss belongs to a dead server and must not be closed
// (libjack crashes when it is, once the server runs again).
unsigned KVaudio_serverLosses();
// Stops a running recovery and waits for its end, at most about one step's
// limit: the window calls it before its views and the plug-in's widget go.
// A step that did not end in time is left behind (counted below) and nothing
// touches the server's streams again. The server stays lost; the next
// KVaudio_recoverServer starts again. Also run by the engine at exit.
void KVaudio_stopServerRecovery();
// What dead or hung servers left behind in this run: clients, stream sets
// and MIDI clients never called or freed again, and calls into libjack still
// running past their limit (each a thread of the engine's). Each loss of a
// server leaves at most the clients made on it.
struct KVleftBehind {
    int clients = 0;
    int streamSets = 0;
    int midiClients = 0;
    int calls = 0;
};
KVleftBehind KVaudio_leftBehind();
// The program's end has come: from now on the calls into the server that
// wait within a limit (closing the streams, the device watch and the MIDI
// clients among them) all end by one deadline, limitMs from now (0: the
// limit of one call), however many there are; what has not answered by then
// is left to end with the process. KVaudio_resetEngineState (tests) lifts it.
void KVaudio_beginProgramEnd(int limitMs = 0);
// The audio libraries' messages and the engine's own lines about its calls
// into the server go to stderr through one gate: at most a few lines a
// second, then a line that says how many were left out. A library thread
// failing in a loop cannot fill the disk. libjack's errors and notices
// (routed here when the engine loads) are passed by a thread of the log's
// own, since libjack's callers may neither lock, allocate nor write; this
// function, for the engine's threads, passes its line at once, in its
// order among the thread's other lines to stderr.
void KVaudio_logLibraryMessage(const char* text);
// alsa-lib and Qt write their messages through stdio's stderr (RtMidi
// through std::cerr): while gated, stdio's stderr, std::cerr and std::clog
// write to a stream whose lines pass through the same gate
// on the writer's thread, in the order written, to descriptor 2, which stays
// the console (a child process inherits it; the sanitizers' reports reach
// it whole). The program gates at its start and stays gated to its end;
// once a second that left lines out is over, the count is told, and at
// exit. Gating also sets SIGABRT's handler and std::terminate's, which
// write a dying program's last words (KVaudio_standardErrorForLastWords).
// Ungating (tests) puts stdio's own stderr and the streams' buffers back.
KVresult KVaudio_gateStandardError();
void KVaudio_ungateStandardError();
// For a dying program's last words: writes what the gate holds (the count
// left out, this thread's last line if it was left out, a line not yet
// ended) and makes stdio's stderr the real one for every thread, so that
// what follows reaches the console whole. Only writes: a signal handler
// may call it. Not gated, it does nothing.
void KVaudio_standardErrorForLastWords();
// Tests: the gate's clock (milliseconds) and where its lines go; empty
// functions set back the steady clock and stderr. A message waits for the
// log's own thread; by hand, it waits for KVaudio_passLibraryMessagesForTests
// on the test's thread instead.
void KVaudio_setLibraryLogForTests(std::function<int64_t()> clockMs, std::function<void(const std::string&)> sink,
                                   bool byHand = true);
void KVaudio_passLibraryMessagesForTests();
// Tests: called on the thread of each call into the server that runs within
// a limit (opening, starting, stopping and closing the streams, the device
// watch's calls, the recovery's steps), as it starts, with the call's name
// as the log names it; it may hold the call past its limit. Empty: none.
void KVaudio_setServerCallHook(std::function<void(const char* call)> hook);
// The pause before the first try to open the streams again after a call
// past its limit returned, in milliseconds; each try in a row waits twice as
// long as the last (tests shorten it).
void KVaudio_setRetryPause(int milliseconds);
// The pause between two tries past the budget of such tries (30 s; tests
// shorten it). A change of the server's ports or clients that the device
// watch is told of cuts it short.
void KVaudio_setSlowRetryPause(int milliseconds);
// Time limit of one recovery step, in milliseconds (tests shorten it).
void KVaudio_setRecoveryStepLimit(int milliseconds);
// Whether a recovery step that outlived its limit is still inside its call
// into the server: until it returns nothing opens streams (on any device) or
// starts a recovery; once it has, the next KVaudio_recoverServer runs the
// recovery again as after a loss.
bool KVaudio_serverCallHangs();
// What a call into an audio library past its limit holds now, and what the
// user can do, for the status line; empty when none is out. Such a call is
// never ended: it is left to return.
std::string KVaudio_heldText();
// Whether a direction asked for does not run because a call into the server
// passed its limit, and the streams open again without the user once it has
// returned (the call is still out, or the try after it is due or running).
bool KVaudio_streamsComingBack();
// What the user is told while it does: that a call into the server did not
// return, and what to do.
std::string KVaudio_hungServerCallText();
// Tests: called on each recovery step's thread as it starts, with the
// step's name (empty: none). Set while no recovery runs.
void KVaudio_setRecoveryStepHook(std::function<void(const char* step)> hook);
// Tests: called on the thread that stops the recovery once it has told it
// to end, before it waits for its end (empty: none).
void KVaudio_setRecoveryStopHook(std::function<void()> hook);
// The wake-up the watch triggers on every change it sees (on the server's
// thread or an ALSA set's). Remove returns once no thread still uses it.
void KVaudio_setDeviceWakeup(const KVwakeup* wakeup);
void KVaudio_removeDeviceWakeup(const KVwakeup* wakeup);
// Whether a port of the server registered or went, or the ALSA sequencer
// announced a port or client that came, went or changed, since the last call
// (the wake-up rings for it too).
bool KVaudio_takePortsChanged();
// Sets what KVaudio_takePortsChanged takes and rings the wake-up; from any
// thread of ours.
void KVaudio_notePortsChanged();
// Tests: called on the server's thread at the start of each notification
// the device watch receives, before it stores anything; null removes it.
void KVaudio_setWatchNotificationHook(void (*inside)(void* context), void* context);
// Whether every running stream's device is one whose loss the watch is told
// of (a JACK client on a server that runs): no need to look again and again.
bool KVaudio_devicesTellTheirLoss();

// GUI thread, also while streams run. Once remove has returned the listener
// is never called again: it waits for a callback that is calling it.
void KVaudio_addListener(AudioListener* listener);
void KVaudio_removeListener(AudioListener* listener);
KVaudioengine* KVaudio_getRecorder();
// The stream parameters for a thread other than the streams' owner (the
// window's thread while the server's recovery reopens the streams): a copy
// taken under the lock the owner writes them under.
KVaudioparams KVaudio_streamInputParams();
KVaudioparams KVaudio_streamOutputParams();
KVmonitor* KVaudio_getMonitor();
void KVaudio_waveformatFromParams(KVwaveformat* format, const KVaudioparams& params);

void KVaudio_initEngineState();
void KVaudio_destroyEngineState();
// Tests: closes the streams, forgets the listeners and returns every field of
// the engine state and the playback segments to its start value.
void KVaudio_resetEngineState();

// Frames per buffer for a rate and a latency: the nearest integer when it is a
// multiple of 64, else 512.
unsigned long KVaudio_framesPerBuffer(int32_t sampleRate, double latency);

// Which device channels a direction uses. The stream opens with
// (largest selector + 1) channels and the chosen ones are picked out. Without
// a selection the stream has numberOfChannels channels. Returns false for none.
bool KVaudio_channelSelection(int32_t deviceChannels, int32_t numberOfChannels,
                              int32_t leftChannel, int32_t rightChannel,
                              std::vector<int32_t>* selectors);

// ---------------------------------------------------------------------------
// Stream processing (audio threads)

// Marks the calling thread as running real-time work (a stream callback, a
// plug-in block) for as long as it lives; tests count the allocations made
// on such a thread.
class KVrealtimeSection {
public:
    KVrealtimeSection();
    ~KVrealtimeSection();
    KVrealtimeSection(const KVrealtimeSection&) = delete;
    KVrealtimeSection& operator=(const KVrealtimeSection&) = delete;
};
bool KVaudio_inRealtimeSection();

// What a backend tells of an input buffer beside its frames.
struct KVinputStatus {
    // Seconds of the server's frame count at the buffer (the JACK layer's):
    // the lost-input check looks for gaps in it. Negative: none.
    double streamTime = -1.0;
    // The device dropped input, or made it up, before this buffer: an ALSA
    // xrun, or on JACK an xrun the server reported.
    bool xrun = false;
};
// One buffer of a stream of the format's channels as a backend's loop hands
// it over (tests and benchmarks call them directly): the lost-input check and
// the input's processing; the output's; both, input first.
void KVaudio_inputBuffer(KVaudioengine* engine, const void* input, unsigned long frames,
                         const KVinputStatus& status = KVinputStatus());
void KVaudio_outputBuffer(KVaudioengine* engine, void* output, unsigned long frames);
void KVaudio_duplexBuffer(KVaudioengine* engine, const void* input, void* output, unsigned long frames,
                          const KVinputStatus& status = KVinputStatus());

// One buffer in the format of inputParams (levels, then capture) and of
// outputParams (playlist, monitor or silence). input may be null. The output
// is false when it wrote silence because nothing plays.
void KVaudio_processInput(KVaudioengine* engine, const void* input, unsigned long frames);
bool KVaudio_processOutput(KVaudioengine* engine, void* output, unsigned long frames);
// How the input callback saw that a take lost input.
struct KVinputLoss {
    enum Seen {
        None,
        FrameCount, // the server's frame count ran ahead of the frames our client got
        DeviceFlag, // the device's stream flagged input dropped or made up
        BufferBusy, // a buffer came while the window's thread held the take
    };
    int64_t frames = 0;   // lost so far
    int32_t atFrame = -1; // the take's frame where the first of them belonged
    Seen seen = None;
};
// A buffer of `frames` came with a flag saying input was lost before it or
// filled with zeros (or was dropped, `seen`): counted against the take when
// one is recording.
void KVaudio_noteLostInput(KVaudioengine* engine, unsigned long frames,
                           KVinputLoss::Seen seen = KVinputLoss::DeviceFlag);
// Input callback on JACK: the server's frame count says the take has lost
// `lostSoFar` frames, the first of them at the take's frame `atFrame` (below
// 0: this buffer's). Counted once, however often it is said.
void KVaudio_noteLostFrames(KVaudioengine* engine, int64_t lostSoFar, int32_t atFrame);
// Input callback: a buffer of `frames` came for the take, whose shortest
// buffer is its period (KVaudio_takePeriodFrames).
void KVaudio_noteInputPeriod(KVaudioengine* engine, unsigned long frames);
// Input callback on JACK: the server reported an xrun `buffersAgo` buffers
// of `frames` before this one (0: flagged in this one). Noted against the
// take when one is recording, once per xrun.
void KVaudio_noteXrun(KVaudioengine* engine, unsigned long frames, int32_t buffersAgo);
// Input callback on JACK: a buffer of `frames` at JACK frame time `seconds`.
// The frame time runs ahead of the frames delivered by the buffers our client
// never got; the frame time of one buffer also jitters within the cycle (by
// up to a cycle when the server runs late), so what counts is the lowest
// drift over the last 8 buffers. Returns the whole buffers the current take
// has lost so far by that measure (0 without a take); gapAtFrame names the
// take's frame where the frame time first ran ahead.
int64_t KVaudio_inputGap(KVaudioengine* engine, double seconds, unsigned long frames, int32_t sampleRate);

// Peak levels (0..1 per channel, right 0 for mono) to every listener:
// onInputLevels when input is set, else onOutputLevels.
void KVaudio_notifyLevels8(const int8_t* samples, unsigned long frames, int channels,
                           int8_t fullScale, bool input);
void KVaudio_notifyLevels16(const int16_t* samples, unsigned long frames, int channels,
                            int16_t fullScale, bool input);
// Packed 24-bit samples, measured as 32-bit values with a zero low byte.
void KVaudio_notifyLevels24(const uint8_t* samples, unsigned long frames, int channels,
                            int32_t fullScale, bool input);

// Recording (GUI thread). startRecording sizes the buffer for `seconds` in the
// input format and sets `recording`; 0 when the buffer cannot be allocated.
// A take started so is no offline bounce.
int KVaudio_startRecording(double seconds);
// The note of a take the hosted plug-in renders offline (the bounce fields of
// KVaudioengine).
struct KVbounce {
    int32_t note = 0;
    float preSeconds = 0.0f;
    float noteSeconds = 0.0f;
    float releaseSeconds = 0.0f;
    int16_t velocityOn = 0;
    int16_t velocityOff = 0;
    int16_t channel = 0;
};
// startRecording for an offline bounce: the render thread finds the bounce's
// note in place from the take's first block on, never the previous key's.
int KVaudio_startBounce(double seconds, const KVbounce& bounce);
bool KVaudio_isRecording();
void KVaudio_stopRecording();
// How far the current take has come, read in one go under the record mutex.
struct KVtakeProgress {
    int32_t frames = 0;     // frames captured so far (the buffer position)
    int32_t sampleRate = 0; // the take's rate
    int32_t bitsPerSample = 0;
    bool recording = false;
};
// The recording dialog times a take's notes by its captured frames rather
// than by the clock: a busy machine delivers the frames late, and only then
// are the lead-in and the note length in the take the same on any machine.
KVtakeProgress KVaudio_takeProgress();
// startRecording for a take whose note the input callback sends (through the
// MIDI layer's output) at the frames `notes` names.
int KVaudio_startRecordingWithNotes(double seconds, const KVtakeNotes& notes);
// The three above with the input parameters the caller read once through
// KVaudio_streamInputParams (a pass times the take's notes by the same
// copy); notes and bounce may be null. The others read their own copy: the
// server's recovery may rewrite the parameters on its thread meanwhile.
int KVaudio_startTake(double seconds, const KVaudioparams& input, const KVtakeNotes* notes, const KVbounce* bounce);
KVnoteProgress KVaudio_noteProgress();
// With the record mutex held, on the thread that fills the take: sends the
// take's note that is due at the frames captured so far (also the note-off
// of a take that has ended), through `send`.
void KVaudio_advanceTakeNotes(KVaudioengine* engine, KVnoteSender send, void* context);
// Ends a take for good: buffer position 0, recording flag and bounce fields
// cleared; the buffer itself is kept for the next take.
void KVaudio_resetTake();
// Frames the current (or last) take lost; 0 again at the next start.
int64_t KVaudio_lostFrames();
// The same with where and how the loss was first seen.
KVinputLoss KVaudio_takeLoss();
// The shortest buffer the current (or last) take's input came in; 0 before
// its first.
int32_t KVaudio_takePeriodFrames();
// The xruns the server reported during the current (or last) take or in the
// buffers just before it, on JACK: a late client's stale period may have
// gone into the take there (see KVtake_checkWhole). Frames count from the
// take's start, below 0 before it.
struct KVtakeXruns {
    int32_t count = 0;
    int32_t firstFrame = 0;   // where the buffer flagged with the first one began
    int32_t lastFrame = 0;    // and the last
    int32_t periodFrames = 0; // frames per buffer then
};
KVtakeXruns KVaudio_takeXruns();
// Where the current (or last) take's input buffers began: its cycle
// boundaries (see KVtakeCycles).
KVtakeCycles KVaudio_takeCycles();
// The loudest sample (0..1 of full scale, every channel) among the current
// take's captured frames first..last-1; 0 when none of them is captured.
float KVaudio_takePeak(int32_t first, int32_t last);
// The peak below which input counts as silent: -40 dBFS, or two steps of the
// sample depth where that is coarser (8 bit). A note left sounding, even a
// soft one, lies above it; the noise of an instrument's output lies below.
float KVaudio_silenceLevel(int32_t bitsPerSample);

// Playback (GUI thread). The start frame counts frames of the queued segments.
// startPlayback is false when no output stream runs or no segment holds the
// start frame; the flags stay clear then.
int KVaudio_queueSegment(KVaudiosegment* segment);
bool KVaudio_startPlayback(int32_t startFrame);
bool KVaudio_isPlaying();
void KVaudio_requestStop();

// Monitor (plug-in host and render thread).
void KVaudio_startMonitor();
bool KVaudio_isMonitorActive();
// Switches the monitor off; the ring's content is dropped by the reader's next
// look at it (any thread).
void KVaudio_stopMonitor();
// The reader's side (the output callback; one thread at a time). Reads
// frames × channels samples from the ring into out, silence for what is
// missing; the number of samples read. A discard asked for since the last
// read is done first. While the ring is being resized it reads nothing,
// leaves out as it is and returns 0.
int32_t KVaudio_readMonitor(KVmonitor* monitor, void* out, unsigned long frames);
// The reader's side: the samples the next read would find, after the discard
// asked for, if any (0 while the ring is being resized).
int32_t KVaudio_monitorHeld(KVmonitor* monitor);
// Sizes and resets the ring for the output format: four plug-in blocks of 512
// frames, or 40 ms when that is longer (none for a rate or channel count of
// 0). Unchanged parameters keep the ring and its
// content. Only while the render thread is stopped; the output callback may
// run and reads nothing meanwhile. False when the ring could not be set up,
// or when the reader did not leave it within readerLimit (the old ring is
// kept then, open to the reader with what it holds, and the next call tries
// again).
bool KVaudio_configureMonitor(KVmonitor* monitor, const KVaudioparams& params,
                              std::chrono::milliseconds readerLimit = std::chrono::seconds(1));

// The render thread waits up to timeoutMs for the output callback to take
// from the ring; wake ends such a wait at once (callbacks and GUI thread).
// The render thread announces its wait before it looks at the room, so that
// a read between the look and the wait still wakes it.
void KVaudio_announceMonitorWait();
void KVaudio_withdrawMonitorWait();
void KVaudio_waitForMonitorRoom(int timeoutMs);
void KVaudio_wakeMonitorWriter();

// ---------------------------------------------------------------------------
// Sample playback and tuning oscillator (GUI thread)

// Plays already-rendered sample data: note data split at the loop (loop start
// and end in frames of the note data; no loop when end - start <= 0), then the
// release data when given. Converted to the output stream's format when it
// differs. 1 when set up (also when there was nothing to queue), 0 on failure.
int KVaudio_playSample(const KVwaveformat& format, const uint8_t* noteData, int32_t noteBytes,
                       int32_t loopStart, int32_t loopEnd, const uint8_t* releaseData,
                       int32_t releaseBytes, char* error, int32_t startFrame);
int KVaudio_stopSample();
bool KVaudio_isSamplePlaying();
// The same for a key sample of the current multisample.
bool KVaudio_isKeySamplePlaying();
// Renders the key's WAV file of the current multisample and plays it from
// `offset` frames after its Note_In, looping as its loop mode says. False when
// nothing is current, the file is missing or rendering or playback fails.
bool KVaudio_playKeySample(int32_t key, int32_t offset);
int KVaudio_stopKeySample();

// Loop points of a key played from `offset` frames after its Note_In, in
// frames of the rendered note (which begins at Note_In). Both 0 for no loop.
// noLoop (may be null) is set when playback starts at or after Loop_Out, so
// the note is rendered without its loop.
void KVaudio_keyLoopPoints(const KVmsl_key& key, int32_t offset, int32_t* loopStart,
                           int32_t* loopEnd, bool* noLoop);

enum : int32_t {
    KV_OSC_SINE = 1,
    KV_OSC_RECTANGLE = 2,
    KV_OSC_SAW = 4,
    KV_OSC_FRAMES = 44100, // one second of mono 16-bit at 44100 Hz
};
// Fills KV_OSC_FRAMES samples of the oscillator's tone. Unknown waveform codes
// give silence.
void KVaudio_makeOscillatorTone(int32_t note, float amplitude, int32_t waveform, int16_t* tone);
void KVaudio_oscillatorFormat(KVwaveformat* format);
// Plays the tone from its start; it then repeats its loop until stopped.
int KVaudio_playOscillator(int32_t note, float amplitude, int32_t waveform);

void KVaudio_destroySegment(KVaudiosegment* segment);
