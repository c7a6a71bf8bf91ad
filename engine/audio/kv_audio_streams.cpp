// The engine state, the device queries and the streams.
//
// On this platform PortAudio runs its ALSA and JACK host APIs. It lists the
// devices of both; a direction whose device is a JACK client runs on the
// engine's own JACK stream layer (kv_audio_jack.cpp), the others on
// PortAudio's streams. Where the user
// chose device channels other than the first ones, the stream opens with as
// many channels as the choice needs and the callbacks pick the chosen ones out
// (into and out of a scratch block allocated when the stream opens).
#include "kv_audio_private.h"
#include "kv_plugin.h"
#include "kv_util.h"

#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

static KVaudioengine g_audioEngine;
static PaStream* g_inputStream = nullptr;  // also the duplex stream
static PaStream* g_outputStream = nullptr;
static bool g_inputStreamHasOutput = false; // the duplex stream plays
static bool g_inputStreamHasInput = false;  // false for an output-only stream opened as duplex
// The directions on JACK devices; null when none.
static KVjackStreams* g_jackStreams = nullptr;
// The stream layer's clients are named after PortAudio's JACK client, read
// once the server is known to run.
static std::string g_jackBaseName = "kestrelvane";

// The channel mapping of one direction of the open stream.
struct ChannelMap {
    std::vector<int32_t> selectors; // empty: the stream carries the format's channels
    int32_t deviceChannels = 0;     // channels of the stream when mapped
    std::vector<uint8_t> scratch;   // frames in the engine's format
};
static ChannelMap g_inputSelection;
static ChannelMap g_outputSelection;

// Frames one pass through the scratch block holds.
static const unsigned long kScratchFrames = 4096;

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

KVaudioparams* KVaudio_getOutputParams()
{
    return &g_audioEngine.outputParams;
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

static void describeError(char* error, const char* headline, PaError code)
{
    if (error)
        KVutil_formatText(error, KV_MSG_SIZE, "%sError number: %d\nError message: %s\n", headline, code,
                          Pa_GetErrorText(code));
}

int KVaudio_init(char* error)
{
    const PaError code = Pa_Initialize();
    if (code != paNoError) {
        copyError(error, Pa_GetErrorText(code));
        return 0;
    }
    const char* name = nullptr;
    if (PaJack_GetClientName(&name) == paNoError && name && *name)
        g_jackBaseName = name;
    return 1;
}

static const char kDeviceListError[] = "An error occured while requesting port audio device list.\n";

// Every device with at least one channel in the direction, in PortAudio's order.
static std::vector<KVaudiodevice> listDevices(bool input, char* error)
{
    std::vector<KVaudiodevice> devices;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        describeError(error, kDeviceListError, count);
        return devices;
    }
    for (PaDeviceIndex i = 0; i < count; i++) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0)
            devices.push_back({i, info->name ? info->name : ""});
    }
    return devices;
}

std::vector<KVaudiodevice> KVaudio_getInputDevices(char* error)
{
    return listDevices(true, error);
}

std::vector<KVaudiodevice> KVaudio_getOutputDevices(char* error)
{
    return listDevices(false, error);
}

std::vector<std::string> KVaudio_getAsioInputChannelNames(int32_t deviceIndex, char* error)
{
    std::vector<std::string> names;
    const PaDeviceInfo* info =
        deviceIndex >= 0 && deviceIndex < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(deviceIndex) : nullptr;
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
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        describeError(error, kDeviceListError, count);
        return -1;
    }
    const std::vector<KVaudiodevice> devices = listDevices(input, nullptr);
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

static PaSampleFormat sampleFormat(int32_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 8:
        return paInt8;
    case 24:
        return paInt24;
    case 32:
        return paInt32;
    default:
        return paInt16;
    }
}

// Stream parameters of one direction and its channel mapping; false when the
// direction has no device.
static bool buildParameters(const KVaudioparams& params, bool input, PaStreamParameters* stream,
                            double* latency, ChannelMap* map)
{
    map->selectors.clear();
    map->deviceChannels = 0;
    if (params.deviceIndex < 0)
        return false;
    const PaDeviceInfo* info =
        params.deviceIndex < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(params.deviceIndex) : nullptr;
    std::memset(stream, 0, sizeof *stream);
    stream->device = params.deviceIndex;
    stream->channelCount = params.numberOfChannels;
    stream->sampleFormat = sampleFormat(params.bitsPerSample);
    if (params.latency >= 0.0f)
        stream->suggestedLatency = params.latency;
    else if (info)
        stream->suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    *latency = stream->suggestedLatency;

    std::vector<int32_t> selectors;
    const int deviceChannels = info ? (input ? info->maxInputChannels : info->maxOutputChannels) : 0;
    if (KVaudio_channelSelection(deviceChannels, params.numberOfChannels, params.leftChannel,
                                 params.rightChannel, &selectors)) {
        bool identity = true;
        int32_t highest = 0;
        for (size_t i = 0; i < selectors.size(); i++) {
            identity = identity && selectors[i] == static_cast<int32_t>(i);
            highest = selectors[i] > highest ? selectors[i] : highest;
        }
        if (!identity) {
            map->selectors = selectors;
            map->deviceChannels = highest + 1;
            stream->channelCount = map->deviceChannels;
            const size_t frameBytes = static_cast<size_t>(params.numberOfChannels) *
                                      static_cast<size_t>(KVaudio_sampleBytes(params.bitsPerSample));
            map->scratch.assign(kScratchFrames * (frameBytes > 0 ? frameBytes : 4), 0);
        }
    }
    return true;
}

// Picks the chosen device channels out of `frames` device frames.
static void gather(const ChannelMap& map, int bytes, const uint8_t* device, unsigned long frames, uint8_t* out)
{
    const size_t channels = map.selectors.size();
    for (unsigned long f = 0; f < frames; f++) {
        for (size_t c = 0; c < channels; c++)
            std::memcpy(out + (f * channels + c) * bytes,
                        device + (f * map.deviceChannels + map.selectors[c]) * bytes, bytes);
    }
}

// Spreads frames of the engine's format onto the chosen device channels.
static void scatter(const ChannelMap& map, int bytes, const uint8_t* in, unsigned long frames, uint8_t* device)
{
    const size_t channels = map.selectors.size();
    std::memset(device, 0, frames * map.deviceChannels * bytes);
    for (unsigned long f = 0; f < frames; f++) {
        for (size_t c = 0; c < channels; c++)
            std::memcpy(device + (f * map.deviceChannels + map.selectors[c]) * bytes,
                        in + (f * channels + c) * bytes, bytes);
    }
}

static void runInput(KVaudioengine* engine, const void* input, unsigned long frames)
{
    if (g_inputSelection.selectors.empty() || !input) {
        KVaudio_processInput(engine, input, frames);
        return;
    }
    const int bytes = KVaudio_sampleBytes(engine->inputParams.bitsPerSample);
    const uint8_t* device = static_cast<const uint8_t*>(input);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        gather(g_inputSelection, bytes, device + done * g_inputSelection.deviceChannels * bytes, n,
               g_inputSelection.scratch.data());
        KVaudio_processInput(engine, g_inputSelection.scratch.data(), n);
        done += n;
    }
}

static void runOutput(KVaudioengine* engine, void* output, unsigned long frames)
{
    if (g_outputSelection.selectors.empty() || !output) {
        KVaudio_processOutput(engine, output, frames);
        return;
    }
    const int bytes = KVaudio_sampleBytes(engine->outputParams.bitsPerSample);
    uint8_t* device = static_cast<uint8_t*>(output);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        KVaudio_processOutput(engine, g_outputSelection.scratch.data(), n);
        scatter(g_outputSelection, bytes, g_outputSelection.scratch.data(), n,
                device + done * g_outputSelection.deviceChannels * bytes);
        done += n;
    }
}

// Buffers since PortAudio last flagged an xrun of the JACK server (the input
// callback's own); a drift counts as lost input only this close to one.
static const int32_t kXrunWindow = 16;
static int32_t g_buffersSinceXrun = kXrunWindow;

// What our take lost before this buffer. PortAudio flags input it dropped (an
// overflow) and input it made up of zeros (an underflow). On JACK it sets both
// flags on every xrun the server reports, also one of another client whose
// lateness cost us nothing: there the buffers our callback missed show as a
// gap in the frame time the server gives our client.
void KVaudio_checkInput(KVaudioengine* engine, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        unsigned long flags)
{
    if (const int32_t late = engine->lateInputMicroseconds.exchange(0))
        std::this_thread::sleep_for(std::chrono::microseconds(late)); // tests only
    if (engine->inputOnJack) {
        // What the take has lost so far, counted once. A cycle our client
        // missed also makes the server report an xrun (PortAudio's flag); a
        // drift without one is our thread running late within cycles the
        // server waited for, which loses nothing.
        if (flags & paInputOverflow)
            g_buffersSinceXrun = 0;
        else if (g_buffersSinceXrun < kXrunWindow)
            g_buffersSinceXrun++;
        if (g_buffersSinceXrun < kXrunWindow)
            KVaudio_noteXrun(engine, frames, g_buffersSinceXrun);
        const int64_t lost = time ? KVaudio_inputGap(engine, time->currentTime, frames,
                                                     engine->inputParams.sampleRate)
                                  : 0;
        if (engine->recording && lost > engine->lostFrames && g_buffersSinceXrun < kXrunWindow)
            engine->lostFrames = lost;
    } else if (flags & (paInputOverflow | paInputUnderflow)) {
        KVaudio_noteLostInput(engine, frames);
    }
}

int KVaudio_inputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                          unsigned long flags, void* userData)
{
    KVrealtimeSection realtime;
    KVaudioengine* engine = static_cast<KVaudioengine*>(userData);
    KVaudio_checkInput(engine, frames, time, flags);
    runInput(engine, input, frames);
    return paContinue;
}

int KVaudio_outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                           unsigned long, void* userData)
{
    KVrealtimeSection realtime;
    runOutput(static_cast<KVaudioengine*>(userData), output, frames);
    return paContinue;
}

int KVaudio_duplexCallback(const void* input, void* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* time, unsigned long flags, void* userData)
{
    KVrealtimeSection realtime;
    KVaudioengine* engine = static_cast<KVaudioengine*>(userData);
    KVaudio_checkInput(engine, frames, time, flags);
    runInput(engine, input, frames);
    runOutput(engine, output, frames);
    return paContinue;
}

// Forgets the open streams, which the caller closes.
static void detachStreams(PaStream** input, PaStream** output, KVjackStreams** jack)
{
    *input = g_inputStream;
    *output = g_outputStream;
    *jack = g_jackStreams;
    g_inputStream = nullptr;
    g_outputStream = nullptr;
    g_jackStreams = nullptr;
    g_inputStreamHasOutput = false;
    g_inputStreamHasInput = false;
    g_inputSelection.selectors.clear();
    g_outputSelection.selectors.clear();
}

// Stops every stream and returns the engine to idle; the streams stay open
// (the JACK streams of a server that went away are let go of).
static void stopAll()
{
    KVaudioengine* engine = &g_audioEngine;
    KVaudio_unwatchDevices();
    KVaudio_stopMonitor();
    engine->outputRunning = false;
    engine->inputRunning = false;
    if (g_jackStreams && KVaudio_streamsLeftToRecovery()) {
        // Their server is gone: a call on its client could wait for good.
        KVjack_abandon(g_jackStreams);
        g_jackStreams = nullptr;
    }
    KVaudio_setStreamsStopping(true);
    PaError stopped = paNoError;
    if (g_inputStream)
        stopped = Pa_IsStreamStopped(g_inputStream) == 1 ? paNoError : Pa_StopStream(g_inputStream);
    if (g_outputStream && (!g_inputStream || stopped == paNoError) && Pa_IsStreamStopped(g_outputStream) != 1)
        Pa_StopStream(g_outputStream);
    KVjack_stop(g_jackStreams);
    KVaudio_setStreamsStopping(false);

    KVaudio_clearRecording(engine);
    KVaudio_clearPlayback(engine);
}

static PaError closeDetached(PaStream* input, PaStream* output, KVjackStreams* jack)
{
    KVjack_close(jack);
    PaError code = paNoError;
    if (input)
        code = Pa_CloseStream(input);
    if (output)
        code = Pa_CloseStream(output);
    return code;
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
    PaStream* input = nullptr;
    PaStream* output = nullptr;
    KVjackStreams* jack = nullptr;
    detachStreams(&input, &output, &jack);
    const PaError code = closeDetached(input, output, jack);
    if (code != paNoError) {
        describeError(error, "An error occured while using the portaudio stream\n", code);
        return 0;
    }
    return 1;
}

static bool isJackDevice(int32_t deviceIndex)
{
    const PaDeviceInfo* device = deviceIndex >= 0 ? Pa_GetDeviceInfo(deviceIndex) : nullptr;
    const PaHostApiInfo* api = device ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
    return api && api->type == paJACK;
}

int KVaudio_closeStreams(char* error)
{
    if (error)
        error[0] = '\0';
    return closeAll(error);
}

// The stream layer's direction for a JACK device: the device channels as
// PortAudio's stream would carry them; false when the device lacks the
// channels.
static bool jackDirection(const KVaudioparams& params, bool input, KVjackDirection* direction)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(params.deviceIndex);
    const int deviceChannels = info ? (input ? info->maxInputChannels : info->maxOutputChannels) : 0;
    if (!info || !KVaudio_channelSelection(deviceChannels, params.numberOfChannels, params.leftChannel,
                                           params.rightChannel, &direction->selectors))
        return false;
    direction->device = info->name ? info->name : "";
    direction->deviceChannels = params.numberOfChannels;
    for (int32_t selector : direction->selectors)
        direction->deviceChannels = std::max(direction->deviceChannels, selector + 1);
    direction->sampleRate = params.sampleRate;
    direction->bitsPerSample = params.bitsPerSample;
    return true;
}

int KVaudio_openStreams(const KVaudioparams& in, const KVaudioparams& out, char* error)
{
    if (error)
        error[0] = '\0';
    KVaudioengine* engine = &g_audioEngine;
    if (KVaudio_streamsLeftToRecovery()) {
        // The recovery opens the streams once the server is back.
        closeAll(error);
        if (error)
            KVutil_formatText(error, KV_MSG_SIZE, "The JACK server \"%s\" is not running.\n",
                              KVaudio_serverName().c_str());
        return 0;
    }
    // The plug-in's render loop reads the stream parameters rewritten here:
    // it ends first and starts again with the new ones.
    KVpluginhost* rendering = KVplugin_suspendRendering();
    // The old JACK client closes only once the new one is open. Ports freed
    // and their numbers taken by ports of the other direction within one
    // cycle of the server can loop the driver thread of this JACK version
    // (1.9.21) on the stale connections. An ALSA device must be free before
    // it opens again, so PortAudio's streams close first.
    stopAll();
    PaStream* oldInput = nullptr;
    PaStream* oldOutput = nullptr;
    KVjackStreams* oldJack = nullptr;
    detachStreams(&oldInput, &oldOutput, &oldJack);
    closeDetached(oldInput, oldOutput, nullptr);
    KVaudio_clearRecording(engine);
    engine->inputParams = in;
    engine->inputOnJack = isJackDevice(in.deviceIndex);
    engine->lastInputTime = -1.0;
    KVaudio_clearPlayback(engine);
    engine->outputParams = out;

    const bool jackIn = isJackDevice(in.deviceIndex);
    const bool jackOut = isJackDevice(out.deviceIndex);
    PaStreamParameters inStream, outStream;
    double inLatency = 0.0, outLatency = 0.0;
    const bool hasIn = !jackIn && buildParameters(in, true, &inStream, &inLatency, &g_inputSelection);
    const bool hasOut = !jackOut && buildParameters(out, false, &outStream, &outLatency, &g_outputSelection);
    const unsigned long inFrames = KVaudio_framesPerBuffer(in.sampleRate, inLatency);
    const unsigned long outFrames = KVaudio_framesPerBuffer(out.sampleRate, outLatency);

    PaError code = paNoError;
    bool opened = true;
    if (jackIn || jackOut) {
        KVjackDirection jackInput, jackOutput;
        if ((jackIn && !jackDirection(in, true, &jackInput)) || (jackOut && !jackDirection(out, false, &jackOutput))) {
            copyError(error, Pa_GetErrorText(paInvalidChannelCount));
            opened = false;
        } else {
            g_jackStreams = KVjack_open(engine, g_jackBaseName, jackIn ? &jackInput : nullptr,
                                        jackOut ? &jackOutput : nullptr, error);
            opened = g_jackStreams != nullptr;
        }
    }
    if (opened && !jackIn && !jackOut && in.deviceIndex == out.deviceIndex) {
        code = Pa_OpenStream(&g_inputStream, hasIn ? &inStream : nullptr, hasOut ? &outStream : nullptr,
                             in.sampleRate, inFrames, paClipOff, KVaudio_duplexCallback, engine);
        g_inputStreamHasOutput = hasOut;
        g_inputStreamHasInput = hasIn;
    } else if (opened) {
        if (hasIn)
            code = Pa_OpenStream(&g_inputStream, &inStream, nullptr, in.sampleRate, inFrames, paClipOff,
                                 KVaudio_inputCallback, engine);
        g_inputStreamHasInput = hasIn;
        if (code == paNoError && hasOut)
            code = Pa_OpenStream(&g_outputStream, nullptr, &outStream, out.sampleRate, outFrames, paClipOff,
                                 KVaudio_outputCallback, engine);
    }
    if (code != paNoError || !opened) {
        if (code != paNoError)
            copyError(error, Pa_GetErrorText(code));
        closeAll(error);
        closeDetached(nullptr, nullptr, oldJack);
        return 0;
    }
    KVaudio_setStreamsStopping(true); // closing the old streams ends them
    closeDetached(nullptr, nullptr, oldJack);
    KVaudio_setStreamsStopping(false);
    for (PaStream* stream : {g_inputStream, g_outputStream}) {
        if (stream)
            Pa_SetStreamFinishedCallback(stream, &KVaudio_streamFinished);
    }
    if (rendering)
        KVplugin_startRendering(rendering);
    return 1;
}

bool KVaudio_inputStreamOpen()
{
    return g_inputStream != nullptr || KVjack_hasInput(g_jackStreams);
}

bool KVaudio_isInputRunning()
{
    return g_audioEngine.inputRunning;
}

double KVaudio_outputLatency()
{
    if (KVaudio_streamsLeftToRecovery())
        return 0.0;
    if (KVjack_hasOutput(g_jackStreams))
        return KVjack_outputLatency(g_jackStreams);
    PaStream* stream = g_inputStream && g_inputStreamHasOutput ? g_inputStream : g_outputStream;
    const PaStreamInfo* info = stream ? Pa_GetStreamInfo(stream) : nullptr;
    return info ? info->outputLatency : 0.0;
}

std::string KVaudio_jackClientName()
{
    return g_jackStreams ? KVjack_clientName(g_jackStreams) : std::string();
}

int KVaudio_startStreams()
{
    if (KVaudio_streamsLeftToRecovery())
        return 0;
    g_audioEngine.lastInputTime = -1.0;
    if (g_inputStream) {
        if (Pa_StartStream(g_inputStream) != paNoError)
            return 0;
        if (g_inputStreamHasOutput)
            g_audioEngine.outputRunning = true;
        if (g_inputStreamHasInput)
            g_audioEngine.inputRunning = true;
    }
    if (g_outputStream) {
        if (Pa_StartStream(g_outputStream) != paNoError)
            return 0;
        g_audioEngine.outputRunning = true;
    }
    if (g_jackStreams) {
        if (!KVjack_start(g_jackStreams))
            return 0;
        if (KVjack_hasInput(g_jackStreams))
            g_audioEngine.inputRunning = true;
        if (KVjack_hasOutput(g_jackStreams))
            g_audioEngine.outputRunning = true;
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
    engine->inputParams = KVaudioparams();
    engine->outputParams = KVaudioparams();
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
