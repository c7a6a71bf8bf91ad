// Loading, opening and unloading the hosted plug-in, the host callback and
// MIDI delivery. GUI thread, except the callback (any thread) and MIDI
// delivery (GUI or render thread, always under hostMutex).
#include "kv_plugin.h"

#include "kv_audio_private.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <QDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The plug-in's block size, also the frames of every buffer handed to it.
static const int32_t kBlock = KV_PLUGIN_BLOCK_FRAMES;

static const char* const kNoPath = "No plug-in chosen: enter the path of a VST 2 plug-in file (.so), then Load.";
static const char* const kNoEffect = "Error loading plug-in. Only VST2 plug-ins are supported!";

// Shared by every plug-in; only the rate ever changes.
static VstTimeInfo g_timeInfo = {0.0, 44100.0, 0.0, 0.0, 120.0, 0.0, 0.0, 0.0, 4, 4, 0, 1, 0, 0};
static std::atomic<bool> g_idleLogged{false};

const VstTimeInfo* KVplugin_timeInfo()
{
    return &g_timeInfo;
}

VstIntPtr KVplugin_hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterIdle:
        if (!g_idleLogged.exchange(true))
            std::fputs("Future idle calls will not be displayed!\n", stderr);
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&g_timeInfo);
    default:
        return 0;
    }
}

void KVplugin_initHost(KVpluginhost* host)
{
    for (VstMidiEvent& event : host->midiEvent) {
        event = VstMidiEvent();
        event.type = kVstMidiType;
        event.byteSize = 24;
        event.flags = kVstMidiEventIsRealtime;
    }
    host->eventBlock.numEvents = 1;
    host->eventBlock.reserved = 0;
    host->eventBlock.events[0] = reinterpret_cast<VstEvent*>(&host->midiEvent[0]);
    host->eventBlock.events[1] = reinterpret_cast<VstEvent*>(&host->midiEvent[1]);
    host->midiEvents = &host->eventBlock;
}

void KVplugin_formatFor(const char* audioInFormat, float* rate, int32_t* bits)
{
    *rate = 44100.0f;
    *bits = 16;
    if (!audioInFormat)
        return;
    KVwaveformat format;
    KVwav_formatFromName(audioInFormat, &format);
    *rate = static_cast<float>(format.nSamplesPerSec);
    *bits = format.wBitsPerSample;
}

bool KVplugin_isLoaded(const KVpluginhost* host)
{
    return host->effect != nullptr;
}

VstIntPtr KVplugin_dispatch(KVpluginhost* host, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                            float opt)
{
    AEffect* effect = host->effect;
    if (!effect || !effect->dispatcher)
        return 0;
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// 512 zeroed floats per pin, or null for none.
static float** allocatePins(int32_t count)
{
    if (count <= 0)
        return nullptr;
    float** pins = static_cast<float**>(std::calloc(static_cast<size_t>(count), sizeof(float*)));
    if (!pins)
        return nullptr;
    for (int32_t i = 0; i < count; i++) {
        pins[i] = static_cast<float*>(std::calloc(kBlock, sizeof(float)));
        if (!pins[i]) {
            for (int32_t j = 0; j < i; j++)
                std::free(pins[j]);
            std::free(pins);
            return nullptr;
        }
    }
    return pins;
}

static void freePins(float** pins, int32_t count)
{
    if (!pins)
        return;
    for (int32_t i = 0; i < count; i++)
        std::free(pins[i]);
    std::free(pins);
}

static void freeBuffers(KVpluginhost* host)
{
    freePins(host->inputBuffers, host->numInputs);
    freePins(host->outputBuffers, host->numOutputs);
    host->inputBuffers = nullptr;
    host->outputBuffers = nullptr;
    host->numInputs = 0;
    host->numOutputs = 0;
    std::free(host->pcmBlock);
    std::free(host->monoBlock);
    host->pcmBlock = nullptr;
    host->monoBlock = nullptr;
}

static int refuse(KVpluginhost* host, const char* text, char* message)
{
    if (host->module)
        KVplugin_freeLibrary(host->module);
    host->module = nullptr;
    host->effect = nullptr;
    KVutil_copyText(message, KV_MSG_SIZE, text);
    return 0;
}

// "Error loading plug-in <file>: <reason>".
static int refuseFile(KVpluginhost* host, const std::string& file, const char* reason, char* message)
{
    char text[KV_MSG_SIZE];
    KVutil_formatText(text, sizeof text, "Error loading plug-in %s: %s", file.c_str(), reason);
    return refuse(host, text, message);
}

int KVplugin_load(KVpluginhost* host, const char* path, float rate, int32_t bits, char* message)
{
    message[0] = '\0';
    // dlopen("") hands back the program itself and a bare name is searched on
    // the library path, so only an existing file, made absolute, is loaded.
    const std::string local = KVutil_localPath(path ? path : "");
    if (local.empty())
        return refuse(host, kNoPath, message);
    if (!KVutil_exists(local.c_str())) {
        std::printf("Failed trying to load VST from '%s', error %s\n", local.c_str(), "no such file");
        return refuseFile(host, local, "the file does not exist.", message);
    }
    if (KVutil_isDirectory(local.c_str()))
        return refuseFile(host, local, "this is a folder; choose the plug-in's file.", message);
    const std::string absolute =
        QDir::current().absoluteFilePath(QString::fromStdString(local)).toStdString();

    char error[KV_MSG_SIZE];
    host->module = KVplugin_loadLibrary(absolute.c_str(), error, sizeof error);
    if (!host->module) {
        std::printf("Failed trying to load VST from '%s', error %s\n", absolute.c_str(), error);
        // The loader's own words say why (not a library, a 32-bit one, a
        // missing dependency).
        const std::string prefix = absolute + ": ";
        const char* reason = std::strncmp(error, prefix.c_str(), prefix.size()) == 0 ? error + prefix.size() : error;
        return refuseFile(host, absolute, reason, message);
    }
    void* entry = KVplugin_findSymbol(host->module, "VSTPluginMain");
    if (!entry)
        entry = KVplugin_findSymbol(host->module, "main");
    if (entry)
        host->effect = reinterpret_cast<VstEntryProc>(entry)(KVplugin_hostCallback);
    if (!host->effect)
        return refuse(host, kNoEffect, message);

    std::printf("*** This is a 64 Bit Build! ***\n");
    std::printf("VstIntPtr = %d Bytes, VstInt32 = %d Bytes, Pointer = %d Bytes, AEffect = %d Bytes\n\n",
                static_cast<int>(sizeof(VstIntPtr)), static_cast<int>(sizeof(VstInt32)),
                static_cast<int>(sizeof(void*)), static_cast<int>(sizeof(AEffect)));
    if (host->effect->magic != kEffectMagic) {
        std::printf("Plugin's magic number is bad\n");
        return refuseFile(host, absolute, "the library is not a VST 2 plug-in (its magic number is wrong).", message);
    }
    // Pin counts come from the library: a record claiming more than any
    // instrument has is refused rather than trusted for the allocations.
    const int32_t inputs = host->effect->numInputs;
    const int32_t outputs = host->effect->numOutputs;
    if (inputs < 0 || inputs > KV_PLUGIN_MAX_PINS || outputs < 0 || outputs > KV_PLUGIN_MAX_PINS)
        return refuse(host, kNoEffect, message);

    // While a device's input stream runs, its callback reads every buffer in
    // the recorder's parameters, so they stay as the stream was opened; the
    // plug-in is not what records then.
    if (!KVaudio_inputStreamOpen())
        KVaudio_setRenderedInputFormat(static_cast<int32_t>(rate), bits);

    // Two channels of the widest samples, so any recording format fits.
    host->pcmBlock = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(kBlock) * 2, 3));
    host->monoBlock = static_cast<uint8_t*>(std::calloc(kBlock, 3));
    host->inputBuffers = allocatePins(inputs);
    host->outputBuffers = allocatePins(outputs);
    host->numInputs = host->inputBuffers ? inputs : 0;
    host->numOutputs = host->outputBuffers ? outputs : 0;
    if (!host->pcmBlock || !host->monoBlock || (inputs > 0 && !host->inputBuffers) ||
        (outputs > 0 && !host->outputBuffers)) {
        freeBuffers(host);
        return refuse(host, "Out of memory loading the plug-in.", message);
    }

    KVutil_copyText(message, KV_MSG_SIZE, "Loading plug-in successful!");
    host->initRate = 0.0f;
    host->initBits = 0;
    return 1;
}

void KVplugin_open(KVpluginhost* host, float rate, int32_t bits)
{
    host->initRate = rate;
    host->initBits = bits;
    g_timeInfo.sampleRate = rate;
    KVplugin_dispatch(host, effOpen, 0, 0, nullptr, 0.0f);
    KVplugin_dispatch(host, effSetSampleRate, 0, 0, nullptr, rate);
    KVplugin_dispatch(host, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    KVplugin_dispatch(host, effMainsChanged, 0, 1, nullptr, 0.0f);
}

void KVplugin_unload(KVpluginhost* host, char* message)
{
    message[0] = '\0';
    if (!host->effect)
        return;
    // Whoever asks, no block is rendered from here on, nor after a resume
    // of the streams' reopening.
    KVplugin_stopRendering(host);
    KVaudio_stopMonitor();
    KVplugin_dispatch(host, effMainsChanged, 0, 0, nullptr, 0.0f);
    freePins(host->inputBuffers, host->numInputs);
    freePins(host->outputBuffers, host->numOutputs);
    host->inputBuffers = nullptr;
    host->outputBuffers = nullptr;
    KVplugin_dispatch(host, effClose, 0, 0, nullptr, 0.0f);
    KVplugin_freeLibrary(host->module);
    host->module = nullptr;
    host->effect = nullptr;
    host->initRate = 0.0f;
    host->initBits = 0;
    freeBuffers(host);
    KVutil_copyText(message, KV_MSG_SIZE, "Unloading plug-in successful!");
}

bool KVplugin_sendMidi(KVpluginhost* host, const unsigned char* bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(host->hostMutex);
    if (!host->effect)
        return false;
    if (!KVaudio_isMonitorActive())
        KVaudio_startMonitor();
    VstMidiEvent& event = host->midiEvent[0];
    for (size_t i = 0; i < 3; i++)
        event.midiData[i] = static_cast<char>(i < length && bytes ? bytes[i] : 0);
    KVplugin_dispatch(host, effProcessEvents, 0, 0, host->midiEvents, 0.0f);
    return true;
}
