// Gaps of the plug-in monitor: output callbacks that found the monitor ring
// holding less than the buffer they had to fill, while a hosted VST 2
// instrument plays notes through the render thread for a while. Not a
// benchmark of Google Benchmark: it runs against a live JACK server
// (bench/realtime/run_monitor_gaps.sh starts one beside a busy loop per core).
//
//   monitor_gaps <plug-in> <seconds>
//
// The output stream is the engine's own callback, wrapped to look at the ring
// first; the render thread is started as the program starts it.
//
// Besides the gaps it counts what the machine delivered, so that a gap can be
// told from a late server: the server's cycles (a client of its own) against
// the cycles the elapsed time asks for, the server's xruns, the time the
// render thread stood runnable without a processor (schedstat), the steal time
// of the virtual machine, and the longest MIDI delivery of this program's
// thread (it holds the plug-in's lock meanwhile, which the render thread needs).
// Each gap is listed with the time the eight callbacks before it took.
#include "bench_jack_stream.h"
#include "kv_audio.h"
#include "kv_plugin.h"

#include <dirent.h>
#include <jack/jack.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_callbacks{0};
std::atomic<int64_t> g_gaps{0};
std::atomic<int64_t> g_cycles{0};
std::atomic<int64_t> g_xruns{0};

// The output callback's own history: when the last callbacks came, and the
// first gaps with the time their eight callbacks before took.
const int kHistory = 8;
int64_t g_callbackTimes[kHistory] = {};
struct Gap {
    int64_t at;     // ns since the count started
    int64_t span;   // ns the eight callbacks before it took
    uint32_t ready; // samples the ring held
};
const int kGapsKept = 64;
Gap g_gapList[kGapsKept];
int64_t g_countStart = 0;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int countCycle(jack_nframes_t, void*)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int countXrun(void*)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Nanoseconds a thread of this process ran, and stood runnable without a processor.
std::pair<int64_t, int64_t> runQueueWait(int tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t running = 0, waiting = 0;
    file >> running >> waiting;
    return {running, waiting};
}

// A thread's times on a processor so far, its state letter and its major page faults.
struct TaskState {
    int64_t slices = 0;
    char state = '?';
    int64_t majorFaults = 0;
    int processor = -1; // the one it last ran on
};
TaskState taskState(int tid)
{
    TaskState task;
    const std::string folder = "/proc/self/task/" + std::to_string(tid);
    std::ifstream schedstat(folder + "/schedstat");
    int64_t running = 0, waiting = 0;
    schedstat >> running >> waiting >> task.slices;
    std::ifstream stat(folder + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) {
        task.state = line[close + 2];
        // After the state: ppid pgrp session tty tpgid flags minflt cminflt
        // majflt (9th) ... processor (36th).
        std::istringstream rest(line.substr(close + 3));
        std::string field;
        for (int i = 1; i <= 36 && rest >> field; i++) {
            if (i == 9)
                task.majorFaults = std::atoll(field.c_str());
            else if (i == 36)
                task.processor = std::atoi(field.c_str());
        }
    }
    return task;
}

// The threads of this process at a real-time policy: (tid, priority).
std::vector<std::pair<int, int>> realtimeThreads()
{
    std::vector<std::pair<int, int>> found;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return found;
    while (dirent* entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        sched_param param{};
        if (tid <= 0 || sched_getscheduler(tid) != SCHED_FIFO || sched_getparam(tid, &param) != 0)
            continue;
        found.emplace_back(tid, param.sched_priority);
    }
    closedir(tasks);
    return found;
}

// Steal time of all processors so far, in ms (USER_HZ ticks of 10 ms).
int64_t stealMs()
{
    std::ifstream file("/proc/stat");
    std::string cpu;
    int64_t field[8] = {};
    file >> cpu;
    for (int64_t& f : field)
        file >> f;
    return field[7] * 10;
}

uint32_t ready(KVmonitor* monitor)
{
#ifdef KV_BENCH_HANDWRITTEN_RING
    return static_cast<uint32_t>(KVring_readAvailable(&monitor->ring));
#else
    return static_cast<uint32_t>(KVaudio_monitorHeld(monitor));
#endif
}

void countingOutput(KVaudioengine* engine, int16_t* output, unsigned long frames, const KVinputStatus&)
{
    KVmonitor* monitor = &engine->monitor;
    if (g_counting.load(std::memory_order_relaxed)) {
        // The render thread only adds to the ring, so what is there now the
        // read below gets; less than a buffer is a gap in what is heard.
        const uint64_t wanted = static_cast<uint64_t>(frames) * monitor->params.numberOfChannels;
        const int64_t n = g_callbacks.fetch_add(1, std::memory_order_relaxed);
        const int64_t now = nowNs();
        const int64_t eightBefore = g_callbackTimes[n % kHistory];
        g_callbackTimes[n % kHistory] = now;
        const uint32_t held = ready(monitor);
        if (held < wanted) {
            const int64_t gap = g_gaps.fetch_add(1, std::memory_order_relaxed);
            if (gap < kGapsKept)
                g_gapList[gap] = {now - g_countStart, n >= kHistory ? now - eightBefore : -1, held};
        }
    }
    KVaudio_outputBuffer(engine, output, frames);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <plug-in> <seconds>\n", argv[0]);
        return 2;
    }
    const char* plugin = argv[1];
    const double seconds = std::atof(argv[2]);
    char error[KV_MSG_SIZE] = "";
    if (!KVaudio_init(error)) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    jack_client_t* probe = jack_client_open("kvmonitorgaps probe", JackNoStartServer, nullptr);
    if (!probe) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    const int rate = static_cast<int>(jack_get_sample_rate(probe));
    const unsigned period = jack_get_buffer_size(probe);
    // The probe stays, counting the server's cycles and xruns.
    jack_set_process_callback(probe, countCycle, nullptr);
    jack_set_xrun_callback(probe, countXrun, nullptr);
    jack_activate(probe);

    KVaudioparams out;
    out.deviceIndex = 0;
    out.sampleRate = rate;
    out.bitsPerSample = 16;
    out.numberOfChannels = 2;
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->outputParams = out;
    // The output stream plays to the server's playback ports.
    KVbenchJackStream stream;
    if (!stream.open("kvmonitorgaps", 2, false, engine, &countingOutput)) {
        std::fprintf(stderr, "the output stream did not open\n");
        return 1;
    }
    const unsigned long callbackFrames = period;
    if (const char** playback = jack_get_ports(probe, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput | JackPortIsPhysical)) {
        for (int c = 0; c < 2 && playback[c]; ++c)
            jack_connect(probe, stream.portName(c).c_str(), playback[c]);
        jack_free(playback);
    }
    engine->outputRunning = true;

    KVpluginhost host;
    KVplugin_initHost(&host);
    char message[KV_MSG_SIZE] = "";
    if (KVplugin_load(&host, plugin, static_cast<float>(rate), 16, message) != 1) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    KVplugin_open(&host, static_cast<float>(rate), 16);
    KVplugin_startRendering(&host);
    // The first read after the ring filled starts the count.
    const auto fillLimit = Clock::now() + std::chrono::seconds(5);
    while (ready(&engine->monitor) == 0 && Clock::now() < fillLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The render thread is the one at FIFO 5, where the system granted it.
    int renderThread = 0;
    for (const auto& thread : realtimeThreads())
        if (thread.second == 5)
            renderThread = thread.first;
    const int64_t waitBefore = renderThread ? runQueueWait(renderThread).second : 0;
    // The render thread's running and runnable time, sampled every 2 ms, so
    // that each gap can say what the thread did in the ring's time before it.
    struct Sample {
        int64_t at, running, waiting;
        TaskState task;
    };
    std::vector<Sample> samples;
    samples.reserve(200000);
    std::atomic<bool> sampling{renderThread != 0};
    std::thread sampler([&] {
        while (sampling) {
            const auto times = runQueueWait(renderThread);
            samples.push_back({nowNs() - g_countStart, times.first, times.second, taskState(renderThread)});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int64_t stealBefore = stealMs();
    g_countStart = nowNs();
    g_counting = true;

    // A chord struck again every half second, as a user tries the instrument.
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    int strike = 0;
    int64_t longestMidi = 0;
    const auto deliver = [&](const unsigned char* bytes) {
        const auto before = Clock::now();
        KVplugin_sendMidi(&host, bytes, 3);
        longestMidi = std::max<int64_t>(
            longestMidi, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count());
    };
    while (Clock::now() < end) {
        const unsigned char note = static_cast<unsigned char>(48 + (strike++ % 4) * 5);
        const unsigned char on[] = {0x90, note, 100}, off[] = {0x80, note, 0};
        deliver(on);
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        deliver(off);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_counting = false;
    sampling = false;
    sampler.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double expected = elapsed * rate / period;
    const long long gaps = g_gaps.load(), callbacks = g_callbacks.load(), cycles = g_cycles.load();
    std::printf("period %u frames at %d Hz, %.0f s: %lld gap(s) in %lld output callbacks\n", period, rate,
                seconds, gaps, callbacks);
    std::printf("server: %lld of %.0f cycles delivered (%.1f %%), %lld xrun(s); gaps per delivered cycle %.2e\n",
                cycles, expected, 100.0 * cycles / expected, static_cast<long long>(g_xruns.load()),
                cycles > 0 ? static_cast<double>(gaps) / cycles : 0.0);
    if (renderThread)
        std::printf("render thread at FIFO 5: runnable without a processor for %.1f ms in all\n",
                    (runQueueWait(renderThread).second - waitBefore) / 1e6);
    else
        std::printf("render thread: not at FIFO 5 (real-time priority refused)\n");
    std::printf("steal time of the machine: %lld ms over all processors; longest MIDI delivery %.2f ms\n",
                static_cast<long long>(stealMs() - stealBefore), longestMidi / 1000.0);
    const double nominal = 1e3 * kHistory * callbackFrames / rate;
    // What the render thread did in the time the ring holds before each gap.
    const int64_t ringNs = static_cast<int64_t>(1e9 * engine->monitor.ring.capacity()
                                                / engine->monitor.params.numberOfChannels / rate);
    for (long long i = 0; i < std::min<long long>(gaps, kGapsKept); i++) {
        const Gap& gap = g_gapList[i];
        std::printf("  gap at %.3f s: ring held %u samples; the 8 callbacks before took %.1f ms (%.1f nominal)",
                    gap.at / 1e9, gap.ready, gap.span / 1e6, nominal);
        const auto from = std::find_if(samples.rbegin(), samples.rend(),
                                       [&](const Sample& x) { return x.at <= gap.at - ringNs; });
        const auto to = std::find_if(samples.begin(), samples.end(), [&](const Sample& x) { return x.at >= gap.at; });
        if (from != samples.rend() && to != samples.end()) {
            std::string states;
            for (auto x = from.base() - 1; x <= to; ++x) {
                states += x->task.state;
                states += std::to_string(x->task.processor);
            }
            std::printf("; render thread in the %.1f ms before: ran %.3f ms in %lld slice(s), runnable without a "
                        "processor %.3f ms, %lld major fault(s), states and processors %s",
                        (to->at - from->at) / 1e6, (to->running - from->running) / 1e6,
                        static_cast<long long>(to->task.slices - from->task.slices),
                        (to->waiting - from->waiting) / 1e6,
                        static_cast<long long>(to->task.majorFaults - from->task.majorFaults), states.c_str());
        }
        std::printf("\n");
    }

    KVplugin_stopRendering(&host);
    KVaudio_stopMonitor();
    engine->outputRunning = false;
    stream.close();
    jack_deactivate(probe);
    jack_client_close(probe);
    KVplugin_unload(&host, message);
    return 0;
}
