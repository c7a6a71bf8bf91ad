// The log of the audio libraries' messages.
//
// libjack writes its errors and notices through functions the program may
// set; a library thread that fails in a loop (a client of a server that went
// away, retrying) can write the same line millions of times a second, and
// stderr is often a file. So every line goes through one gate that lets a
// few lines a second through and counts the rest, saying how many it left
// out once the next second begins.
//
// libjack calls these functions on any of its threads, the process thread
// and the notification threads included, which it may cancel at any
// instruction: the gate's lock is held only with cancellation blocked.
#include "kv_audio_private.h"

#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace {

// Lines let through per second: enough for a loss and its recovery to be
// read, far too few to fill a disk.
const int kLinesPerSecond = 5;
const int64_t kSecondMs = 1000;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void toStderr(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Never destroyed: a library thread may still write while statics end.
struct Gate {
    std::mutex mutex;
    std::function<int64_t()> clock = steadyMs;
    std::function<void(const std::string&)> sink = toStderr;
    int64_t windowStart = 0;
    bool started = false;
    int written = 0;
    long dropped = 0;
};
Gate& g_gate = *new Gate;

void pass(const char* prefix, const char* text)
{
    KVaudio_withoutCancel([prefix, text] {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        const int64_t now = g_gate.clock();
        if (!g_gate.started || now - g_gate.windowStart >= kSecondMs) {
            if (g_gate.dropped > 0)
                g_gate.sink("(" + std::to_string(g_gate.dropped)
                            + " more messages of the audio libraries were left out)");
            g_gate.started = true;
            g_gate.windowStart = now;
            g_gate.written = g_gate.dropped > 0 ? 1 : 0;
            g_gate.dropped = 0;
        }
        if (g_gate.written >= kLinesPerSecond) {
            g_gate.dropped++;
            return;
        }
        g_gate.written++;
        g_gate.sink(std::string(prefix) + (text ? text : ""));
    });
}

void jackMessage(const char* text)
{
    pass("JACK: ", text);
}

// libjack's functions are set before any client opens: at load.
struct Route {
    Route()
    {
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
    }
} g_route;

} // namespace

void KVaudio_logLibraryMessage(const char* text)
{
    pass("", text);
}

void KVaudio_setLibraryLogForTests(std::function<int64_t()> clockMs, std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.clock = clockMs ? std::move(clockMs) : std::function<int64_t()>(steadyMs);
    g_gate.sink = sink ? std::move(sink) : std::function<void(const std::string&)>(toStderr);
    g_gate.started = false;
    g_gate.written = 0;
    g_gate.dropped = 0;
}

