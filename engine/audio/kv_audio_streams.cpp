// The engine state, the device queries and the streams.
//
// On this platform PortAudio runs its ALSA and JACK host APIs. It lists the
// devices of both; the directions whose device is a JACK client open as one
// set on the engine's own JACK stream layer, the others as one set on
// PortAudio's streams (kv_audio_stream_set.h). Each set's backend is chosen
// when it opens; from then on the layer calls the sets alike.
//
// PortAudio's JACK host API keeps a client of its own in the server's graph
// from Pa_Initialize to Pa_Terminate, woken every period though nothing of it
// plays. So PortAudio runs only while it lists the devices and while a set of
// its own is open; in between the engine answers from the list it made.
//
// The streams' owner (the window's thread, or the server's recovery while it
// runs) writes the stream parameters and the open sets under g_stateMutex;
// the other threads read them through the functions that take it. The
// callbacks read the parameters without it: they run only between a start and
// a stop, and the parameters change only while every set is stopped.
#include "kv_audio_stream_set.h"
#include "kv_plugin.h"
#include "kv_util.h"

#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

static KVaudioengine g_audioEngine;
// The stream layer's clients are named after PortAudio's JACK client, read
// once the server is known to run.
static std::string g_jackBaseName = "kestrelvane";
// Guards the stream parameters and the list of open sets against readers on
// other threads than the streams' owner.
static std::mutex g_stateMutex;

bool operator==(const KVaudioparams& a, const KVaudioparams& b)
{
    return a.deviceIndex == b.deviceIndex && a.leftChannel == b.leftChannel &&
           a.rightChannel == b.rightChannel && a.sampleRate == b.sampleRate &&
           a.bitsPerSample == b.bitsPerSample && a.numberOfChannels == b.numberOfChannels &&
           a.latency == b.latency;
}

void KVaudio_resetSegment(KVaudiosegment* segment)
{
    if (!segment)
        return;
    std::free(segment->data);
    segment->data = nullptr;
    segment->bytes = 0;
    segment->frames = 0;
    segment->position = 0;
    segment->repeat = false;
    segment->frameIndexScale = 1.0f;
}

KVaudioengine* KVaudio_getRecorder()
{
    return &g_audioEngine;
}

KVaudioparams KVaudio_streamInputParams()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_audioEngine.inputParams;
}

KVaudioparams KVaudio_streamOutputParams()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_audioEngine.outputParams;
}

KVmonitor* KVaudio_getMonitor()
{
    return &g_audioEngine.monitor;
}

void KVaudio_waveformatFromParams(KVwaveformat* format, const KVaudioparams& params)
{
    format->wFormatTag = 1;
    format->nChannels = static_cast<uint16_t>(params.numberOfChannels);
    format->nSamplesPerSec = static_cast<uint32_t>(params.sampleRate);
    format->wBitsPerSample = static_cast<uint16_t>(params.bitsPerSample);
    format->nBlockAlign = static_cast<uint16_t>(params.bitsPerSample * params.numberOfChannels / 8);
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    format->cbSize = 0;
}

// ---------------------------------------------------------------------------
// Devices

static void copyError(char* error, const char* text)
{
    if (error)
        KVutil_copyText(error, KV_MSG_SIZE, text);
}

namespace {

// PortAudio's one owner at a time: a recursive lock with a wait limit, kept
// by hand under a plain mutex. std::recursive_timed_mutex's timed wait goes
// through pthread_mutex_clocklock, which this compiler's ThreadSanitizer does
// not see, so every unlock after it would be reported as one of a free lock.
std::mutex g_portAudioState;
std::condition_variable g_portAudioFree;
std::thread::id g_portAudioOwner;
int g_portAudioLockDepth = 0;

bool holdPortAudio(int limitMs)
{
    std::unique_lock<std::mutex> lock(g_portAudioState);
    const std::thread::id self = std::this_thread::get_id();
    if (g_portAudioLockDepth > 0 && g_portAudioOwner == self) {
        g_portAudioLockDepth++;
        return true;
    }
    const auto free = [] { return g_portAudioLockDepth == 0; };
    if (limitMs < 0)
        g_portAudioFree.wait(lock, free);
    else if (!g_portAudioFree.wait_for(lock, std::chrono::milliseconds(limitMs), free))
        return false;
    g_portAudioOwner = self;
    g_portAudioLockDepth = 1;
    return true;
}

void releasePortAudio()
{
    {
        std::lock_guard<std::mutex> lock(g_portAudioState);
        if (--g_portAudioLockDepth > 0)
            return;
        g_portAudioOwner = std::thread::id();
    }
    g_portAudioFree.notify_one();
}

// How deep this thread holds the lock: the hook sees only the outermost hold.
thread_local int t_portAudioDepth = 0;
// Tests: told of each outermost hold as it begins and ends; set while no
// PortAudio call runs.
std::function<void(const char*, bool)> g_portAudioHook;

} // namespace

KVportAudioLock::KVportAudioLock(const char* what, int limitMs) : what_(what)
{
    owns_ = holdPortAudio(limitMs);
    if (owns_ && t_portAudioDepth++ == 0 && g_portAudioHook)
        g_portAudioHook(what_, true);
}

KVportAudioLock::~KVportAudioLock()
{
    if (!owns_)
        return;
    if (--t_portAudioDepth == 0 && g_portAudioHook)
        g_portAudioHook(what_, false);
    releasePortAudio();
}

const char* KVaudio_portAudioBusyText()
{
    return "The last audio streams are still being stopped; they open once that has ended.";
}

void KVaudio_setPortAudioCallHook(std::function<void(const char* call, bool entering)> hook)
{
    g_portAudioHook = std::move(hook);
}

namespace {

// A device as PortAudio listed it when the engine started, by its index then.
struct ListedDevice {
    PaDeviceInfo info;
    std::string name;
    PaHostApiTypeId api;
};
std::vector<ListedDevice> g_devices;

// PortAudio's runs for the streams' owner. Its JACK client, once its server
// went away, is never closed (libjack crashes closing it): PortAudio then
// stays up for good.
int g_portAudioHolds = 0;
bool g_portAudioKept = false;
bool g_portAudioOnJack = false;
unsigned g_lossesAtStart = 0;
// A run for a stream set, and PortAudio's JACK client's name in it.
bool g_portAudioLasting = false;
std::string g_portAudioClient;

// A run for a stream set lasts: the device watch counts the server's losses
// meanwhile (without a watch a loss goes untold). A listing ends at once.
PaError startPortAudio(bool lasting)
{
    if (g_portAudioHolds > 0 || g_portAudioKept)
        return paNoError;
    const bool watched = !lasting || KVaudio_watchServer();
    const PaError code = KVjack_startPortAudio();
    if (code != paNoError)
        return code;
    g_lossesAtStart = KVaudio_serverLosses();
    g_portAudioOnJack = Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
    if (g_portAudioOnJack && !watched)
        g_portAudioKept = true;
    g_portAudioLasting = lasting;
    const char* name = nullptr;
    g_portAudioClient = g_portAudioOnJack && PaJack_GetClientName(&name) == paNoError && name ? name : "";
    return paNoError;
}

void stopPortAudio()
{
    if (g_portAudioHolds > 0 || g_portAudioKept)
        return;
    // PortAudio's JACK host API asserts (and ends the program) when closing
    // its client fails: a client of a server that went away, noticed or not
    // (a run for a set is long; its client is looked for on the server while
    // the device watch is there to ask).
    if (g_portAudioOnJack
        && (KVaudio_serverLosses() != g_lossesAtStart || KVaudio_isServerLost()
            || (g_portAudioLasting && KVaudio_serverLacksClient(g_portAudioClient)))) {
        g_portAudioKept = true;
        return;
    }
    Pa_Terminate();
}

} // namespace

int KVaudio_init(char* error)
{
    KVportAudioLock lock("listing the devices");
    if (!lock.owns()) {
        copyError(error, KVaudio_portAudioBusyText());
        return 0;
    }
    if (g_portAudioHolds > 0)
        return 1; // a set of PortAudio's is open: its list stays
    const PaError code = startPortAudio(false);
    if (code != paNoError) {
        copyError(error, Pa_GetErrorText(code));
        return 0;
    }
    const char* name = nullptr;
    if (PaJack_GetClientName(&name) == paNoError && name && *name)
        g_jackBaseName = name;
    g_devices.clear();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; i++) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        ListedDevice device{};
        if (info) {
            device.info = *info;
            device.name = info->name ? info->name : "";
        }
        device.api = api ? api->type : paInDevelopment;
        g_devices.push_back(device);
    }
    for (ListedDevice& device : g_devices)
        device.info.name = device.name.c_str();
    stopPortAudio();
    return 1;
}

const PaDeviceInfo* KVaudio_deviceInfo(int32_t deviceIndex)
{
    return deviceIndex >= 0 && static_cast<size_t>(deviceIndex) < g_devices.size() ? &g_devices[deviceIndex].info
                                                                                     : nullptr;
}

bool KVaudio_isJackDevice(int32_t deviceIndex)
{
    return KVaudio_deviceInfo(deviceIndex) && g_devices[deviceIndex].api == paJACK;
}

KVresult KVaudio_holdPortAudio()
{
    const PaError code = startPortAudio(true);
    if (code != paNoError)
        return KVresult::fail(Pa_GetErrorText(code));
    g_portAudioHolds++;
    return KVresult::ok();
}

void KVaudio_releasePortAudio()
{
    if (g_portAudioHolds > 0 && --g_portAudioHolds == 0)
        stopPortAudio();
}

PaDeviceIndex KVaudio_portAudioDevice(int32_t deviceIndex)
{
    if (!KVaudio_deviceInfo(deviceIndex))
        return paNoDevice;
    // The same device in PortAudio's list of this run: its host API, its name
    // and how many of that name came before it.
    const ListedDevice& listed = g_devices[deviceIndex];
    int before = 0;
    for (int32_t i = 0; i < deviceIndex; i++)
        before += g_devices[i].api == listed.api && g_devices[i].name == listed.name;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; i++) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (api && api->type == listed.api && info->name && listed.name == info->name && before-- == 0)
            return i;
    }
    return paNoDevice;
}

// Every listed device with at least one channel in the direction, in PortAudio's order.
static std::vector<KVaudiodevice> listDevices(bool input)
{
    std::vector<KVaudiodevice> devices;
    for (size_t i = 0; i < g_devices.size(); i++) {
        const PaDeviceInfo& info = g_devices[i].info;
        if ((input ? info.maxInputChannels : info.maxOutputChannels) > 0)
            devices.push_back({static_cast<int32_t>(i), g_devices[i].name});
    }
    return devices;
}

std::vector<KVaudiodevice> KVaudio_getInputDevices(char*)
{
    return listDevices(true);
}

std::vector<KVaudiodevice> KVaudio_getOutputDevices(char*)
{
    return listDevices(false);
}

std::vector<std::string> KVaudio_getAsioInputChannelNames(int32_t deviceIndex, char* error)
{
    std::vector<std::string> names;
    const PaDeviceInfo* info = KVaudio_deviceInfo(deviceIndex);
    if (!info)
        return names;
    // Neither ALSA nor JACK name their channels: the device's own numbers.
    for (int i = 0; i < info->maxInputChannels; i++)
        names.push_back(std::to_string(i + 1));
    return names;
}

// Device tables keep names cut to their fields (67 characters for inputs, 63
// for outputs); a name stored from such a table finds its device by that cut.
static const size_t kInputNameLimit = KV_AUDIO_DEVICE_NAME_SIZE - 1;
static const size_t kOutputNameLimit = KV_AUDIO_OUT_NAME_SIZE - 1;

static int32_t findDevice(const char* name, bool input, char* error)
{
    const std::vector<KVaudiodevice> devices = listDevices(input);
    for (const KVaudiodevice& device : devices) {
        if (name && device.name == name)
            return device.deviceIndex;
    }
    const size_t limit = input ? kInputNameLimit : kOutputNameLimit;
    for (const KVaudiodevice& device : devices) {
        if (name && KVaudio_nameMatchesCut(device.name.c_str(), name, limit))
            return device.deviceIndex;
    }
    copyError(error, "Could not find an audio device with this name.\n");
    return -1;
}

bool KVaudio_nameMatchesCut(const char* deviceName, const char* name, size_t limit)
{
    if (std::strlen(deviceName) <= limit)
        return false;
    std::vector<char> cut(limit + 1);
    KVutil_copyText(cut.data(), cut.size(), deviceName);
    return std::strcmp(cut.data(), name) == 0;
}

int32_t KVaudio_findInputDevice(const char* name, char* error)
{
    return findDevice(name, true, error);
}

int32_t KVaudio_findOutputDevice(const char* name, char* error)
{
    return findDevice(name, false, error);
}

// ---------------------------------------------------------------------------
// Streams

unsigned long KVaudio_framesPerBuffer(int32_t sampleRate, double latency)
{
    const long long n = std::llround(static_cast<double>(sampleRate) * latency);
    return n >= 0 && n % 64 == 0 ? static_cast<unsigned long>(n) : 512;
}

bool KVaudio_channelSelection(int32_t deviceChannels, int32_t numberOfChannels, int32_t leftChannel,
                              int32_t rightChannel, std::vector<int32_t>* selectors)
{
    selectors->clear();
    if (deviceChannels > 0 && numberOfChannels == 1) {
        selectors->push_back(leftChannel >= 0 && leftChannel < deviceChannels ? leftChannel : 0);
        return true;
    }
    if (deviceChannels >= 2 && numberOfChannels == 2) {
        selectors->push_back(leftChannel >= 0 && leftChannel < deviceChannels ? leftChannel : 0);
        selectors->push_back(rightChannel >= 0 && rightChannel < deviceChannels ? rightChannel : 1);
        return true;
    }
    return false;
}

// Buffers since the JACK layer last flagged an xrun of the server (the input
// callback's own): a late client's stale period is looked for this close to
// one (KVtake_checkWhole).
static const int32_t kXrunWindow = 16;
static int32_t g_buffersSinceXrun = kXrunWindow;

// What our take lost before this buffer. PortAudio flags input it dropped (an
// overflow) and input it made up of zeros (an underflow). On JACK the layer
// gives the server's own frame count of each cycle: a cycle our client missed
// shows as frames the count ran ahead of what we got, whether or not the
// server reported an xrun for it (jackd does; PipeWire's JACK library does not
// for a cycle its node of ours missed). Another client's lateness costs us no
// cycle, so the count stays whole then.
void KVaudio_checkInput(KVaudioengine* engine, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        unsigned long flags)
{
    if (const int32_t late = engine->lateInputMicroseconds.exchange(0))
        std::this_thread::sleep_for(std::chrono::microseconds(late)); // tests only
    KVaudio_noteInputPeriod(engine, frames);
    if (engine->inputOnJack) {
        if (flags & paInputOverflow)
            g_buffersSinceXrun = 0;
        else if (g_buffersSinceXrun < kXrunWindow)
            g_buffersSinceXrun++;
        if (g_buffersSinceXrun < kXrunWindow)
            KVaudio_noteXrun(engine, frames, g_buffersSinceXrun);
        const int64_t lost = time ? KVaudio_inputGap(engine, time->currentTime, frames,
                                                     engine->inputParams.sampleRate)
                                  : 0;
        KVaudio_noteLostFrames(engine, lost, engine->gapAtFrame);
    } else if (flags & (paInputOverflow | paInputUnderflow)) {
        KVaudio_noteLostInput(engine, frames);
    }
}

// Tests: runs as the streams have opened, before the plug-in renders again.
static std::function<void()> g_openedHook;

void KVaudio_setStreamsOpenedHook(std::function<void()> hook)
{
    g_openedHook = std::move(hook);
}

// The open sets, at most one per backend, each chosen when it opened.
typedef std::vector<std::unique_ptr<KVstreamSet>> StreamSets;
static StreamSets g_sets;

void KVaudio_forgetSet(std::unique_ptr<KVstreamSet>* set)
{
    if (*set && (*set)->leftBehind())
        KVjack_leave(KVleftover::StreamSet, set->release());
    set->reset();
}

// Forgets the sets that a call left behind (or all, on a lost server, those
// its backend lets go of); the caller holds none of them.
static void forgetSets(StreamSets* sets, bool serverLost)
{
    for (std::unique_ptr<KVstreamSet>& set : *sets) {
        if (set->leftBehind() || (serverLost && set->leaveToLostServer()))
            KVaudio_forgetSet(&set);
    }
    sets->erase(std::remove(sets->begin(), sets->end(), nullptr), sets->end());
}

// Stops every stream and returns the engine to idle; the sets stay open
// (those of a server that went away are let go of).
static void stopAll()
{
    KVaudioengine* engine = &g_audioEngine;
    KVaudio_unwatchDevices();
    KVaudio_stopMonitor();
    engine->outputRunning = false;
    engine->inputRunning = false;
    if (KVaudio_streamsLeftToRecovery()) {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        forgetSets(&g_sets, true);
    }
    KVaudio_setStreamsStopping(true);
    for (std::unique_ptr<KVstreamSet>& set : g_sets)
        set->stop();
    KVaudio_setStreamsStopping(false);
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        forgetSets(&g_sets, false);
    }

    KVaudio_clearRecording(engine);
    KVaudio_clearPlayback(engine);
}

// Takes the open sets out of the list; the caller closes them.
static StreamSets takeSets()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    StreamSets sets = std::move(g_sets);
    g_sets.clear();
    return sets;
}

// Closes the sets; the text of the last failure, if any.
static KVresult closeSets(StreamSets sets)
{
    KVresult result;
    for (std::unique_ptr<KVstreamSet>& set : sets) {
        KVresult closed = set->close();
        if (closed.failed)
            result = closed;
        KVaudio_forgetSet(&set);
    }
    return result;
}

// Stops and closes every stream; writes the error text only on failure. The
// plug-in's render loop, which reads the stream parameters, ends first.
static int closeAll(char* error)
{
    // The recovery of a server that went away owns the streams until it ends.
    if (KVaudio_recoveryOwnsStreams())
        return 1;
    KVplugin_suspendRendering();
    stopAll();
    const KVresult closed = closeSets(takeSets());
    if (closed.failed) {
        copyError(error, closed.message.c_str());
        return 0;
    }
    return 1;
}

int KVaudio_closeStreams(char* error)
{
    if (error)
        error[0] = '\0';
    return closeAll(error);
}

int KVaudio_openStreams(const KVaudioparams& in, const KVaudioparams& out, char* error)
{
    if (error)
        error[0] = '\0';
    KVaudio_retryFromScratch();
    KVaudioengine* engine = &g_audioEngine;
    if (KVaudio_streamsLeftToRecovery()) {
        // The recovery opens the streams once the server is back.
        closeAll(error);
        if (error && KVaudio_serverCallHangs())
            KVutil_formatText(error, KV_MSG_SIZE, "%s\n", KVaudio_hungServerCallText().c_str());
        else if (error)
            KVutil_formatText(error, KV_MSG_SIZE, "%s is not running.\n", KVaudio_serverTitle(true).c_str());
        return 0;
    }
    // The plug-in's render loop reads the stream parameters rewritten here:
    // it ends first and starts again with the new ones.
    KVplugin_suspendRendering();
    stopAll();
    // The old sets that must go before new ones open close now, the others
    // once the new ones are open.
    StreamSets old = takeSets();
    StreamSets closeFirst;
    for (std::unique_ptr<KVstreamSet>& set : old) {
        if (set->closesBeforeNextOpens())
            closeFirst.push_back(std::move(set));
    }
    old.erase(std::remove(old.begin(), old.end(), nullptr), old.end());
    closeSets(std::move(closeFirst));
    KVaudio_clearRecording(engine);
    KVaudio_clearPlayback(engine);
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        engine->inputParams = in;
        engine->outputParams = out;
    }
    engine->lastInputTime = -1.0;

    // Each direction's backend, chosen once for the set it opens in.
    const bool jackIn = KVaudio_isJackDevice(in.deviceIndex);
    const bool jackOut = KVaudio_isJackDevice(out.deviceIndex);
    engine->inputOnJack = jackIn;
    KVstreamDirections onJack, onPortAudio;
    (jackIn ? onJack : onPortAudio).input = in.deviceIndex >= 0 ? &in : nullptr;
    (jackOut ? onJack : onPortAudio).output = out.deviceIndex >= 0 ? &out : nullptr;
    const bool jackSet = onJack.input || onJack.output;
    KVresult opened;
    std::unique_ptr<KVstreamSet> set;
    if (jackSet) {
        opened = KVaudio_openJackSet(engine, g_jackBaseName, onJack, &set);
        std::lock_guard<std::mutex> lock(g_stateMutex);
        if (set)
            g_sets.push_back(std::move(set));
    }
    // A set of no direction at all goes to PortAudio, which refuses it.
    if (!opened.failed && (onPortAudio.input || onPortAudio.output || !jackSet)) {
        opened = KVaudio_openPortAudioSet(engine, onPortAudio, &set);
        std::lock_guard<std::mutex> lock(g_stateMutex);
        if (set)
            g_sets.insert(g_sets.begin(), std::move(set));
    }
    if (opened.failed) {
        copyError(error, opened.message.c_str());
        closeAll(nullptr);
        closeSets(std::move(old));
        return 0;
    }
    KVaudio_setStreamsStopping(true); // closing the old streams ends them
    closeSets(std::move(old));
    KVaudio_setStreamsStopping(false);
    if (g_openedHook)
        g_openedHook();
    KVplugin_resumeRendering();
    return 1;
}

bool KVaudio_inputStreamOpen()
{
    if (KVaudio_streamsLeftToRecovery())
        return true; // the recovery opens the same input again
    std::lock_guard<std::mutex> lock(g_stateMutex);
    for (const std::unique_ptr<KVstreamSet>& set : g_sets) {
        if (set->hasInput())
            return true;
    }
    return false;
}

void KVaudio_setRenderedInputFormat(int32_t sampleRate, int32_t bitsPerSample)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_audioEngine.inputParams.sampleRate = sampleRate;
    g_audioEngine.inputParams.bitsPerSample = bitsPerSample;
}

bool KVaudio_isInputRunning()
{
    return g_audioEngine.inputRunning;
}

double KVaudio_outputLatency()
{
    if (KVaudio_streamsLeftToRecovery())
        return 0.0;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    for (const std::unique_ptr<KVstreamSet>& set : g_sets) {
        if (set->hasOutput())
            return set->outputLatency();
    }
    return 0.0;
}

std::string KVaudio_jackClientName()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    for (const std::unique_ptr<KVstreamSet>& set : g_sets) {
        const std::string name = set->clientName();
        if (!name.empty())
            return name;
    }
    return std::string();
}

std::string KVaudio_jackBaseName()
{
    return g_jackBaseName;
}

int KVaudio_startStreams()
{
    if (KVaudio_streamsLeftToRecovery())
        return 0;
    g_audioEngine.lastInputTime = -1.0;
    for (std::unique_ptr<KVstreamSet>& set : g_sets) {
        if (!set->start(&g_audioEngine))
            return 0;
    }
    KVaudio_watchDevices(g_audioEngine.inputParams, g_audioEngine.outputParams);
    return 1;
}

// ---------------------------------------------------------------------------
// Lifetime of the engine state

static void clearMonitor(KVmonitor* monitor)
{
    std::lock_guard<std::mutex> lock(monitor->mutex);
    std::free(monitor->storage);
    monitor->storage = nullptr;
    monitor->ring.reset();
    monitor->params = KVaudioparams();
    monitor->bytesPerSample = 0;
    monitor->active = 0;
}

void KVaudio_initEngineState()
{
    KVaudioengine* engine = &g_audioEngine;
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        engine->inputParams = KVaudioparams();
        engine->outputParams = KVaudioparams();
    }
    KVaudio_clearRecording(engine);
    KVaudio_clearPlayback(engine);
    engine->playlist.reserve(8);
    clearMonitor(&engine->monitor);
    engine->outputRunning = false;
    engine->inputRunning = false;
    engine->inputLost = false;
    engine->outputLost = false;
}

void KVaudio_destroyEngineState()
{
    // Streams still running at exit would read what is released here; a
    // recovery that may be opening them ends first.
    KVaudio_closeDeviceWatch();
    closeAll(nullptr);
    KVaudioengine* engine = &g_audioEngine;
    clearMonitor(&engine->monitor);
    KVaudio_clearPlayback(engine);
    std::vector<KVaudiosegment*>().swap(engine->playlist);
    KVaudio_clearRecording(engine);
    KVaudio_destroyPlaybackSegments();
}

void KVaudio_resetEngineState()
{
    KVaudio_destroyEngineState();
    g_audioListeners.clear();
    KVaudio_clearAuditions();
    KVaudio_initEngineState();
}

// Before main and at exit, as the program's lifetime of the engine state.
namespace {
struct EngineLifetime {
    EngineLifetime() { KVaudio_initEngineState(); }
    ~EngineLifetime() { KVaudio_destroyEngineState(); }
} g_engineLifetime;
} // namespace
