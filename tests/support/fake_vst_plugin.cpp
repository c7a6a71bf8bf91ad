// A tiny VST 2 instrument for the host's tests, built in several variants
// (see CMakeLists.txt): which entry points it exports, its magic, its output
// count and flags. While a note is held, output 1 plays 1.0 and output 2 -0.5;
// otherwise silence. Every dispatcher call is appended to the file named by
// KV_FAKE_VST_LOG, one line each: "<opcode> <index> <value> <option>", MIDI
// events as "25 midi <b0> <b1> <b2>" in hex, and what the host answered at
// opening as "host version <v>" and "host time <rate> <tempo> <num> <den> <flags>";
// a block asked for once it was switched off again, "process while switched off" (once);
// with KV_FAKE_VST_LOG_BLOCKS set, a block asked for while the log file is
// missing (a test removed it), "block".
#include "kv_vst2.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#ifndef KV_FAKE_MAGIC
#define KV_FAKE_MAGIC kEffectMagic
#endif
#ifndef KV_FAKE_OUTPUTS
#define KV_FAKE_OUTPUTS 1
#endif
#ifndef KV_FAKE_FLAGS
#define KV_FAKE_FLAGS (effFlagsCanReplacing | effFlagsHasEditor)
#endif
#ifndef KV_FAKE_ENTRY
#define KV_FAKE_ENTRY 1
#endif

namespace {
audioMasterCallback g_host = nullptr;
AEffect g_effect;
bool g_noteOn = false;
// Switched on by effMainsChanged 1; a block after the switch-off is a host's fault.
enum class Mains { NeverOn, On, OffAgain };
std::atomic<Mains> g_mains{Mains::NeverOn};
std::atomic<bool> g_offBlockLogged{false};
bool g_logBlocks = false;
ERect g_rect = {0, 0, 30, 50};

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
    const char* path = std::getenv("KV_FAKE_VST_LOG");
    if (!path || !*path)
        return;
    FILE* file = std::fopen(path, "a");
    if (!file)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

VstIntPtr dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == effEditIdle)
        return 0; // 50 times a second: not worth a line
    if (opcode == effProcessEvents) {
        const VstEvents* events = static_cast<const VstEvents*>(ptr);
        for (VstInt32 i = 0; i < events->numEvents; i++) {
            const VstMidiEvent* event = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
            const unsigned char* data = reinterpret_cast<const unsigned char*>(event->midiData);
            logLine("25 midi %02x %02x %02x size %d", data[0], data[1], data[2], event->byteSize);
            const int status = data[0] & 0xf0;
            if (status == 0x90 && data[2] > 0)
                g_noteOn = true;
            else if (status == 0x80 || status == 0x90)
                g_noteOn = false;
        }
        return 1;
    }
    logLine("%d %d %ld %g", opcode, index, static_cast<long>(value), static_cast<double>(opt));
    switch (opcode) {
    case effMainsChanged:
        g_mains = value ? Mains::On : g_mains == Mains::On ? Mains::OffAgain : g_mains.load();
        return 0;
    case effOpen: {
        logLine("host version %ld", static_cast<long>(g_host(effect, audioMasterVersion, 0, 0, nullptr, 0.0f)));
        const VstTimeInfo* time =
            reinterpret_cast<const VstTimeInfo*>(g_host(effect, audioMasterGetTime, 0, 0xffff, nullptr, 0.0f));
        if (time)
            logLine("host time %g %g %d %d %d", time->sampleRate, time->tempo, time->timeSigNumerator,
                    time->timeSigDenominator, time->flags);
        g_host(effect, audioMasterIdle, 0, 0, nullptr, 0.0f);
        g_host(effect, audioMasterIdle, 0, 0, nullptr, 0.0f);
        g_noteOn = false;
        g_mains = Mains::NeverOn;
        g_offBlockLogged = false;
        return 0;
    }
    case effEditGetRect:
        *static_cast<ERect**>(ptr) = &g_rect;
        return 1;
    case effEditOpen:
        logLine("editopen %s", ptr ? "window" : "null");
        return 1;
    default:
        return 0;
    }
}

bool logMissing()
{
    const char* path = std::getenv("KV_FAKE_VST_LOG");
    return path && *path && access(path, F_OK) != 0;
}

void processReplacing(AEffect*, float**, float** outputs, VstInt32 frames)
{
    if (g_logBlocks && logMissing())
        logLine("block");
    if (g_mains == Mains::OffAgain && !g_offBlockLogged.exchange(true))
        logLine("process while switched off");
    for (VstInt32 f = 0; f < frames; f++) {
        outputs[0][f] = g_noteOn ? 1.0f : 0.0f;
        if (KV_FAKE_OUTPUTS > 1)
            outputs[1][f] = g_noteOn ? -0.5f : 0.0f;
    }
}

// Unused by the variant whose entry point hands back no effect record.
[[maybe_unused]] AEffect* makeEffect(audioMasterCallback host)
{
    g_host = host;
    g_logBlocks = std::getenv("KV_FAKE_VST_LOG_BLOCKS") != nullptr;
    std::memset(&g_effect, 0, sizeof g_effect);
    g_effect.magic = KV_FAKE_MAGIC;
    g_effect.dispatcher = dispatcher;
    g_effect.numInputs = 0;
    g_effect.numOutputs = KV_FAKE_OUTPUTS;
    g_effect.flags = KV_FAKE_FLAGS;
    g_effect.processReplacing = processReplacing;
    return &g_effect;
}
} // namespace

#if KV_FAKE_ENTRY == 1
// The preferred entry point; "main" answers nothing, so a host that takes
// "main" first fails to load this variant.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    return makeEffect(host);
}
extern "C" __attribute__((visibility("default"))) AEffect* kvFakeMain(audioMasterCallback) __asm__("main");
extern "C" AEffect* kvFakeMain(audioMasterCallback)
{
    return nullptr;
}
#elif KV_FAKE_ENTRY == 2
// An entry point that hands back no effect record.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback)
{
    return nullptr;
}
#else
// No entry point at all.
extern "C" __attribute__((visibility("default"))) AEffect* kvFakeSomethingElse(audioMasterCallback host)
{
    return makeEffect(host);
}
#endif
