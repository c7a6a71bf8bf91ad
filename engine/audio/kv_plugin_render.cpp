// The render loop of the hosted plug-in: blocks of 512 frames into the monitor
// ring, the level meters and the recording buffer, with the notes of a take
// placed by frame count (a real-time take's as the input callback places a
// device's, an offline bounce's by its lead-in); and the thread it runs on.
//
// Nothing here allocates. Of the two locks (hostMutex and the record mutex)
// at most one is held at any moment; the monitor ring takes none. The thread
// runs at real-time priority where the system grants it, below JACK's own.

#include "kv_plugin.h"

#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

static const int32_t kBlock = KV_PLUGIN_BLOCK_FRAMES;

// ---------------------------------------------------------------------------
// Conversion

static inline int32_t toInteger(float sample, double scale)
{
    if (std::isnan(sample))
        return 0;
    if (sample > 1.0f)
        sample = 1.0f;
    else if (sample < -1.0f)
        sample = -1.0f;
    return static_cast<int32_t>(static_cast<double>(sample) * scale);
}

static inline void storeSample(uint8_t* p, int32_t value, int bytes)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void KVplugin_convertBlock(float* const* outputs, int32_t numOutputs, int32_t bits, uint8_t* stereoBlock,
                           uint8_t* monoBlock)
{
    double scale;
    switch (bits) {
    case 8:
        scale = 127.5;
        break;
    case 16:
        scale = 32767.5;
        break;
    case 24:
        scale = 8388607.5;
        break;
    default:
        return;
    }
    if (!outputs || numOutputs <= 0)
        return;
    const int bytes = bits / 8;
    const float* left = outputs[0];
    const float* right = numOutputs >= 2 ? outputs[1] : nullptr;
    for (int32_t f = 0; f < kBlock; f++) {
        const int32_t l = toInteger(left[f], scale);
        const int32_t r = right ? toInteger(right[f], scale) : l;
        storeSample(stereoBlock + (2 * f) * bytes, l, bytes);
        storeSample(stereoBlock + (2 * f + 1) * bytes, r, bytes);
        if (monoBlock)
            storeSample(monoBlock + f * bytes, right ? (l + r) / 2 : l, bytes);
    }
}

// ---------------------------------------------------------------------------
// The loop's dealings with the engine state, each under one lock

namespace {
// What the loop needs of the take, read under the record mutex.
struct TakeState {
    bool recording = false;
    float preSeconds = 0.0f;
    float noteSeconds = 0.0f; // > 0: offline-bounced take
    int32_t note = 0;
    int16_t velocityOn = 0;
    int16_t velocityOff = 0;
    int16_t channel = 0;
    int64_t position = 0;
    int64_t frames = 0;
    // Notes of a real-time take due before the block at `position`.
    uint8_t due[2][3] = {};
    int dueCount = 0;
};

int collectNote(const uint8_t* bytes, size_t length, void* context)
{
    auto* take = static_cast<TakeState*>(context);
    if (take->dueCount >= 2 || length != 3)
        return 0;
    std::memcpy(take->due[take->dueCount++], bytes, 3);
    return 1;
}
} // namespace

static TakeState readTake(KVaudioengine* engine)
{
    TakeState take;
    std::lock_guard<std::mutex> lock(engine->recordMutex);
    take.recording = engine->recording;
    take.preSeconds = engine->bouncePreSeconds;
    take.noteSeconds = engine->bounceNoteSeconds;
    take.note = engine->bounceNote;
    take.velocityOn = engine->bounceVelocityOn;
    take.velocityOff = engine->bounceVelocityOff;
    take.channel = engine->bounceChannel;
    take.position = engine->recordBuffer.position;
    take.frames = engine->recordBuffer.frames;
    if (engine->notes.toPlugin)
        KVaudio_advanceTakeNotes(engine, collectNote, &take);
    return take;
}

// Free room of the monitor ring in frames of the output stream.
static int32_t ringRoom(KVmonitor* monitor)
{
    const int32_t channels = monitor->params.numberOfChannels;
    if (!monitor->storage || channels <= 0)
        return 0;
    return static_cast<int32_t>(monitor->ring.writeAvailable()) / channels;
}

// The block in the output stream's layout: both channels for stereo, the mix
// for mono. A ring of another sample size gets nothing.
static void feedMonitor(KVmonitor* monitor, const uint8_t* stereo, const uint8_t* mono, int bytes)
{
    if (!monitor->storage || monitor->bytesPerSample != bytes)
        return;
    if (monitor->params.numberOfChannels == 2)
        monitor->ring.write(stereo, 2 * kBlock);
    else if (monitor->params.numberOfChannels == 1)
        monitor->ring.write(mono, kBlock);
}

static void reportLevels(const uint8_t* stereo, const uint8_t* mono, int32_t bits, int32_t channels)
{
    const uint8_t* block = channels == 1 ? mono : stereo;
    const int shown = channels == 1 ? 1 : 2;
    switch (bits) {
    case 8:
        KVaudio_notifyLevels8(reinterpret_cast<const int8_t*>(block), kBlock, shown, 127, true);
        break;
    case 16:
        KVaudio_notifyLevels16(reinterpret_cast<const int16_t*>(block), kBlock, shown, 32767, true);
        break;
    case 24:
        KVaudio_notifyLevels24(block, kBlock, shown, 2147483647, true);
        break;
    default:
        break;
    }
}

// Appends the block to the take, frames before the note-on frame silent. The
// record mutex is held across the copy, so the GUI thread never replaces the
// buffer under it. A full take ends here. False when the take has ended.
static bool storeBlock(KVaudioengine* engine, const uint8_t* stereo, const uint8_t* mono, int32_t bits,
                       int64_t noteOnFrame)
{
    std::lock_guard<std::mutex> lock(engine->recordMutex);
    if (!engine->recording)
        return false;
    KVaudiosegment& take = engine->recordBuffer;
    const int32_t takeBits = take.params.bitsPerSample;
    const int32_t takeChannels = take.params.numberOfChannels;
    const int64_t frameBytes = static_cast<int64_t>(takeBits / 8) * takeChannels;
    const int64_t position = take.position;
    int64_t remaining = static_cast<int64_t>(take.frames) - position;
    if (frameBytes > 0 && remaining > take.bytes / frameBytes - position)
        remaining = take.bytes / frameBytes - position; // never past the block
    if (remaining <= 0 || frameBytes <= 0 || !take.data) {
        engine->recording = false;
        return false;
    }
    const int64_t n = remaining < kBlock ? remaining : kBlock;
    int64_t silent = position < noteOnFrame ? noteOnFrame - position : 0;
    if (silent > n)
        silent = n;
    // A take in another depth than the loop renders (its format changed
    // under a running loop) still fills, with silence.
    if (takeBits != bits || (takeChannels != 1 && takeChannels != 2))
        silent = n;
    uint8_t* dest = take.data + position * frameBytes;
    const uint8_t* source = takeChannels == 1 ? mono : stereo;
    const size_t size = static_cast<size_t>(n * frameBytes);
    const size_t silentSize = static_cast<size_t>(silent * frameBytes);
    std::memset(dest, 0, silentSize);
    std::memcpy(dest + silentSize, source + silentSize, size - silentSize);
    if (takeBits == 8) {
        // Signed stream samples become the unsigned bytes WAV files hold.
        for (size_t i = 0; i < size; i++)
            dest[i] ^= 0x80;
    }
    take.position = static_cast<int32_t>(position + n);
    engine->capturedFrames.store(take.position, std::memory_order_release);
    return true;
}

static void sendNote(KVpluginhost* host, int status, const TakeState& take, int velocity)
{
    // The layer's channel and velocities were clamped when they were read.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status + take.channel),
                                    static_cast<unsigned char>(take.note), static_cast<unsigned char>(velocity)};
    KVplugin_sendMidi(host, bytes, 3);
}

// ---------------------------------------------------------------------------
// The loop

void KVplugin_renderLoop(KVpluginhost* host)
{
    KVaudioengine* engine = KVaudio_getRecorder();
    KVmonitor* monitor = &engine->monitor;
    // The loop's own copy of the stream parameters: the block is built in
    // this format for the whole run. Reopening the streams stops the loop
    // first, and a format change reopens the plug-in and restarts it.
    const KVaudioparams input = KVaudio_streamInputParams();
    const int32_t bits = input.bitsPerSample;
    const int32_t channels = input.numberOfChannels;
    const float rate = static_cast<float>(input.sampleRate);
    bool noteOnSent = false;
    bool noteOffSent = false;
    bool wasRecording = false;

    while (host->rendering) {
        AEffect* effect = host->effect;
        if (!effect)
            break;
        KVrealtimeSection realtime;
        const TakeState take = readTake(engine);
        // Handed over at once: the next block rendered begins at the frame
        // the note was due at, whether or not the ring has room now.
        for (int i = 0; i < take.dueCount; i++)
            KVplugin_sendMidi(host, take.due[i], 3);
        // An offline bounce renders back to back: nothing waits for its output.
        const bool bouncing = take.recording && take.noteSeconds > 0.0f;
        // A real-time take needs the ring drained from its first frame on,
        // also after an audition left the monitor off and the ring full.
        if (take.recording && !wasRecording && !bouncing && !KVaudio_isMonitorActive())
            KVaudio_startMonitor();
        wasRecording = take.recording;
        if (!bouncing) {
            KVaudio_announceMonitorWait();
            if (ringRoom(monitor) < kBlock) {
                // Woken when the output callback has taken from the ring.
                KVaudio_waitForMonitorRoom(10);
                continue;
            }
            KVaudio_withdrawMonitorWait();
        }

        // A note due at or before this block's first frame goes out before
        // the block is rendered, so it sounds from that frame on; at most one
        // note per block.
        const int64_t noteOnFrame = static_cast<int64_t>(take.preSeconds * rate);
        const int64_t noteOffFrame = static_cast<int64_t>((take.preSeconds + take.noteSeconds) * rate);
        if (take.recording && take.noteSeconds > 0.0f) {
            const int64_t remaining = take.frames - take.position;
            if (!noteOnSent && take.position >= noteOnFrame) {
                sendNote(host, 0x90, take, take.velocityOn);
                noteOnSent = true;
            } else if (noteOnSent && !noteOffSent && (remaining <= 0 || take.position >= noteOffFrame)) {
                sendNote(host, 0x80, take, take.velocityOff);
                noteOffSent = true;
            }
        }

        for (int32_t i = 0; i < host->numOutputs; i++)
            std::memset(host->outputBuffers[i], 0, sizeof(float) * kBlock);
        if (host->numOutputs > 0) {
            std::lock_guard<std::mutex> lock(host->hostMutex);
            if ((effect->flags & effFlagsCanReplacing) && effect->processReplacing)
                effect->processReplacing(effect, host->inputBuffers, host->outputBuffers, kBlock);
        }
        KVplugin_convertBlock(host->outputBuffers, host->numOutputs, bits, host->pcmBlock, host->monoBlock);

        // During an offline bounce the output stays silent and the meters still.
        if (take.noteSeconds == 0.0f) {
            feedMonitor(monitor, host->pcmBlock, host->monoBlock, bits / 8);
            reportLevels(host->pcmBlock, host->monoBlock, bits, channels);
        }

        if (!take.recording) {
            noteOnSent = false;
            noteOffSent = false;
            continue;
        }
        if (!storeBlock(engine, host->pcmBlock, host->monoBlock, bits, noteOnFrame)) {
            noteOnSent = false;
            noteOffSent = false;
        }
    }
    host->rendering = false;
}

// ---------------------------------------------------------------------------
// The render thread (GUI thread)

namespace {
std::mutex g_threadMutex; // the thread and the hosts below
std::thread g_renderThread;
KVpluginhost* g_renderHost = nullptr;
// The host whose loop the streams' reopening suspended, resumed once they
// are open; forgotten when its rendering is stopped, so that a host stopped
// (and unloaded) meanwhile never renders again from a resume.
KVpluginhost* g_suspendedHost = nullptr;
} // namespace

static void joinRenderThread()
{
    if (g_renderHost)
        g_renderHost->rendering = false;
    KVaudio_wakeMonitorWriter();
    if (g_renderThread.joinable())
        g_renderThread.join();
    g_renderHost = nullptr;
}

// With g_threadMutex held.
static bool startLocked(KVpluginhost* host)
{
    joinRenderThread();
    g_suspendedHost = nullptr;
    if (!host || !host->effect)
        return false;
    host->rendering = true;
    KVaudio_configureMonitor(KVaudio_getMonitor(), KVaudio_streamOutputParams());
    KVaudio_startMonitor();
    g_renderHost = host;
    g_renderThread = std::thread([host] { KVplugin_renderLoop(host); });
    // Below the audio callbacks' threads (JACK's run at 10 and above); a
    // system that refuses leaves the thread as it is.
    sched_param param{};
    param.sched_priority = 5;
    pthread_setschedparam(g_renderThread.native_handle(), SCHED_FIFO, &param);
    return true;
}

bool KVplugin_startRendering(KVpluginhost* host)
{
    std::lock_guard<std::mutex> lock(g_threadMutex);
    return startLocked(host);
}

void KVplugin_stopRendering(KVpluginhost* host)
{
    std::lock_guard<std::mutex> lock(g_threadMutex);
    if (!host || host == g_suspendedHost)
        g_suspendedHost = nullptr;
    if (host && host != g_renderHost) {
        host->rendering = false;
        return;
    }
    joinRenderThread();
}

KVpluginhost* KVplugin_suspendRendering()
{
    std::lock_guard<std::mutex> lock(g_threadMutex);
    KVpluginhost* host = g_renderThread.joinable() && g_renderHost && g_renderHost->rendering ? g_renderHost : nullptr;
    joinRenderThread();
    if (host)
        g_suspendedHost = host;
    return host;
}

bool KVplugin_resumeRendering()
{
    std::lock_guard<std::mutex> lock(g_threadMutex);
    KVpluginhost* host = g_suspendedHost;
    return host && startLocked(host);
}

// ---------------------------------------------------------------------------
// The engine's host

namespace {
// Owned by the engine for the program's run, so the render thread and the
// streams' reopening never outlive it; the window that shows the plug-in
// holds a handle and may go at any time.
struct EngineHost {
    std::shared_ptr<KVpluginhost> host;
    EngineHost() : host(std::make_shared<KVpluginhost>()) { KVplugin_initHost(host.get()); }
    ~EngineHost()
    {
        // Unloading stops the rendering first.
        char message[KV_MSG_SIZE];
        KVplugin_unload(host.get(), message);
    }
};
} // namespace

std::shared_ptr<KVpluginhost> KVplugin_engineHost()
{
    static EngineHost engineHost;
    return engineHost.host;
}
