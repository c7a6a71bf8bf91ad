// The engine state, the device queries and the streams.
//
// The engine lists ALSA's devices (its own ALSA layer) and then the JACK
// server's clients with audio ports, in the order and under the names
// PortAudio gave them when it ran the streams, so that the device names
// stored in projects and settings find their devices. The directions whose
// device is a JACK client open as one set on the engine's JACK layer, the
// others as one set on its ALSA layer (kv_audio_stream_set.h). Each set's
// backend is chosen when it opens; from then on the layer calls the sets
// alike.
//
// The streams' owner (the window's thread, or the server's recovery while it
// runs) writes the stream parameters and the open sets under g_stateMutex;
// the other threads read them through the functions that take it. The
// callbacks read the parameters without it: they run only between a start and
// a stop, and the parameters change only while every set is stopped.
#include "kv_audio_alsa.h"
#include "kv_audio_stream_set.h"
#include "kv_plugin.h"
#include "kv_util.h"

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
// The name the stream layer's JACK clients are made under.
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

// The devices as KVaudio_init listed them, by their index then.
static std::vector<KVdeviceInfo> g_devices;

// The open sets, at most one per backend, each chosen when it opened.
typedef std::vector<std::unique_ptr<KVstreamSet>> StreamSets;
static StreamSets g_sets;

int KVaudio_init(char*)
{
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        for (const std::unique_ptr<KVstreamSet>& set : g_sets) {
            if (set->closesBeforeNextOpens())
                return 1; // an ALSA set is open: its device would not be listed
        }
    }
    std::vector<KVdeviceInfo> devices = KValsa_listDevices();
    if (KVaudio_isServerLost()) {
        // The server's devices as they were: its recovery opens the streams
        // again on the devices of the same names.
        for (const KVdeviceInfo& jack : g_devices) {
            if (jack.onJack)
                devices.push_back(jack);
        }
    } else {
        for (KVdeviceInfo& jack : KVaudio_listJackDevices())
            devices.push_back(std::move(jack));
    }
    g_devices = std::move(devices);
    return 1;
}

const KVdeviceInfo* KVaudio_deviceInfo(int32_t deviceIndex)
{
    return deviceIndex >= 0 && static_cast<size_t>(deviceIndex) < g_devices.size() ? &g_devices[deviceIndex]
                                                                                     : nullptr;
}

bool KVaudio_isJackDevice(int32_t deviceIndex)
{
    const KVdeviceInfo* info = KVaudio_deviceInfo(deviceIndex);
    return info && info->onJack;
}

// Every listed device with at least one channel in the direction, in the list's order.
static std::vector<KVaudiodevice> listDevices(bool input)
{
    std::vector<KVaudiodevice> devices;
    for (size_t i = 0; i < g_devices.size(); i++) {
        const KVdeviceInfo& info = g_devices[i];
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
    const KVdeviceInfo* info = KVaudio_deviceInfo(deviceIndex);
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

// What our take lost before this buffer. An ALSA set reports an xrun (input
// the device dropped, or a capture it restarted). On JACK the layer
// gives the server's own frame count of each cycle: a cycle our client missed
// shows as frames the count ran ahead of what we got, whether or not the
// server reported an xrun for it (jackd does; PipeWire's JACK library does not
// for a cycle its node of ours missed). Another client's lateness costs us no
// cycle, so the count stays whole then.
void KVaudio_checkInput(KVaudioengine* engine, unsigned long frames, const KVinputStatus& status)
{
    if (const int32_t late = engine->lateInputMicroseconds.exchange(0))
        std::this_thread::sleep_for(std::chrono::microseconds(late)); // tests only
    KVaudio_noteInputPeriod(engine, frames);
    if (engine->inputOnJack) {
        if (status.xrun)
            g_buffersSinceXrun = 0;
        else if (g_buffersSinceXrun < kXrunWindow)
            g_buffersSinceXrun++;
        if (g_buffersSinceXrun < kXrunWindow)
            KVaudio_noteXrun(engine, frames, g_buffersSinceXrun);
        const int64_t lost = status.streamTime >= 0.0
            ? KVaudio_inputGap(engine, status.streamTime, frames, engine->inputParams.sampleRate)
            : 0;
        KVaudio_noteLostFrames(engine, lost, engine->gapAtFrame);
    } else if (status.xrun) {
        KVaudio_noteLostInput(engine, frames);
    }
}

// Tests: runs as the streams have opened, before the plug-in renders again.
static std::function<void()> g_openedHook;

void KVaudio_setStreamsOpenedHook(std::function<void()> hook)
{
    g_openedHook = std::move(hook);
}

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

// Opens the directions of ALSA devices as one set of the ALSA layer.
static KVresult openAlsaSet(KVaudioengine* engine, const KVstreamDirections& directions,
                            std::unique_ptr<KVstreamSet>* set)
{
    KValsaDirection input, output;
    for (const auto& [params, direction] : {std::make_pair(directions.input, &input),
                                            std::make_pair(directions.output, &output)}) {
        if (!params)
            continue;
        const KVdeviceInfo* info = KVaudio_deviceInfo(params->deviceIndex);
        if (!info)
            return KVresult::fail("Invalid device");
        direction->device = *info;
        direction->params = *params;
    }
    return KVaudio_openAlsaSet(engine, directions.input ? &input : nullptr, directions.output ? &output : nullptr,
                               set);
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
    KVstreamDirections onJack, onAlsa;
    (jackIn ? onJack : onAlsa).input = in.deviceIndex >= 0 ? &in : nullptr;
    (jackOut ? onJack : onAlsa).output = out.deviceIndex >= 0 ? &out : nullptr;
    const bool jackSet = onJack.input || onJack.output;
    KVresult opened;
    std::unique_ptr<KVstreamSet> set;
    if (!jackSet && !onAlsa.input && !onAlsa.output)
        opened = KVresult::fail("Invalid device");
    if (jackSet) {
        opened = KVaudio_openJackSet(engine, g_jackBaseName, onJack, &set);
        std::lock_guard<std::mutex> lock(g_stateMutex);
        if (set)
            g_sets.push_back(std::move(set));
    }
    if (!opened.failed && (onAlsa.input || onAlsa.output)) {
        opened = openAlsaSet(engine, onAlsa, &set);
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

std::string KVaudio_heldText()
{
    if (KValsa_setsHeld() > 0)
        return "A call into ALSA did not return within its limit; the audio device it was made on stays held until "
               "it does. Choose another audio device; if it does not return, quit and start the program again.";
    if (KVaudio_leftBehind().calls > 0)
        return "A call into " + KVaudio_serverTitle()
            + " did not return within its limit; the audio devices open again once it does.";
    return std::string();
}

std::string KVaudio_jackBaseName()
{
    return g_jackBaseName;
}

void KVaudio_setStreamClientNameForTests(const std::string& name)
{
    g_jackBaseName = name;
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
    KVjack_forgetProgramEnd();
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
