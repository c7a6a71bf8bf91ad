// The editor at rest and at a click, with the waveform view on a real X
// window following the facade: what the window's thread does over 10 seconds
// of nothing with no take, a 3-second and a 10-minute take shown (wake-ups a
// second, share of a core, beside the whole process), and the longest block
// of the window's thread from a click on a key until its take is shown: a
// 3-second take, a 20-minute take, and a 3-second take clicked while the
// 20-minute one is being read. Run it under Xvfb (scripts/bench.sh does).
#include "KestrelvaneModel.h"
#include "WaveformView.h"
#include "bench_pairs.h"
#include "bench_window.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// Keys of the project: two 3-second takes, a 10-minute and a 20-minute one,
// stereo 16 bit, notes struck every five seconds and decaying.
enum Key { kShortKey = 60, kOtherShortKey = 61, kTenMinuteKey = 62, kTwentyMinuteKey = 64 };

struct RestEditor {
    QTemporaryDir dir;
    KestrelvaneModel model;
    WaveformView view;
    bool ready = false;
    RestEditor()
    {
        if (!kvBenchWriteEditorTakes(model, dir.path(),
                                     {{kShortKey, 3 * kRate},
                                      {kOtherShortKey, 3 * kRate},
                                      {kTenMinuteKey, 600 * kRate},
                                      {kTwentyMinuteKey, 1200 * kRate}}))
            return;
        view.resize(1600, 500);
        view.show();
        view.setModel(&model);
        // The markers as the editor shows them: their labels are laid out
        // at every paint.
        for (const char* group : {"Note", "Loop", "LoopSearch", "Release", "Silence", "Cursor"})
            view.setMarkerGroupVisible(group, true);
        view.setResultMarkersVisible(true);
        ready = true;
    }
    bool show(int key) { return model.selectKey(key, true) && kvBenchWaitForTake(model); }
};

RestEditor& editor()
{
    static RestEditor e;
    return e;
}

long long threadSwitches()
{
    return kvBenchSwitchesOf("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/status");
}

} // namespace

// 0: no take shown, 1: a 3-second take, 2: a 10-minute take. The pointer is
// off the window and nothing plays.
static void BM_EditorAtRest(benchmark::State& state)
{
    RestEditor& e = editor();
    if (!e.ready) {
        state.SkipWithError("the takes could not be written");
        return;
    }
    const int shown = static_cast<int>(state.range(0));
    if (shown == 0)
        e.model.setSelectionLevel(1);
    else if (!e.show(shown == 1 ? kShortKey : kTenMinuteKey))
        state.SkipWithError("the take was not shown");
    // What showing it left queued (its first paints) is not counted.
    kvBenchRunEventLoopFor(500);
    const int kRestMs = kvBenchOnce() ? 100 : 10000; // a tenth of a second where only its end is asked
    double wakeups = 0, share = 0, processWakeups = 0, processShare = 0;
    for (auto _ : state) {
        const long long switches = threadSwitches();
        const long long allSwitches = kvBenchProcessSwitches();
        const double cpu = kvBenchCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double processCpu = kvBenchCpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        kvBenchRunEventLoopFor(kRestMs);
        const double seconds = kRestMs / 1000.0;
        wakeups = (threadSwitches() - switches) / seconds;
        share = (kvBenchCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu) / seconds;
        processWakeups = (kvBenchProcessSwitches() - allSwitches) / seconds;
        processShare = (kvBenchCpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpu) / seconds;
    }
    state.counters["window_wakeups_per_s"] = wakeups;
    state.counters["window_core_percent"] = share * 100.0;
    state.counters["process_switches_per_s"] = processWakeups;
    state.counters["process_core_percent"] = processShare * 100.0;
}
BENCHMARK(BM_EditorAtRest)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The longest block of the window's thread from a click on a key until its
// take is shown and painted. 0: a 3-second take, 1: a 20-minute take, 2: a
// 3-second take clicked while the 20-minute one is being read (the second
// click's own call, and the longest block from the first click on until the
// 3-second take is shown). Each starts with the other 3-second take shown.
static void BM_EditorClickBlock(benchmark::State& state)
{
    RestEditor& e = editor();
    if (!e.ready) {
        state.SkipWithError("the takes could not be written");
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    std::vector<double> blocks;
    std::vector<double> whole;
    std::vector<double> idle;
    for (auto _ : state) {
        if (!e.show(kOtherShortKey)) {
            state.SkipWithError("the take was not shown");
            return;
        }
        kvBenchRunEventLoopFor(200);
        const int target = mode == 1 ? kTwentyMinuteKey : kShortKey;
        auto shownTarget = [&] {
            return !e.model.isTakeLoading() && e.model.currentSample()->data &&
                   e.model.currentSample()->key == static_cast<uint32_t>(target);
        };
        const auto began = std::chrono::steady_clock::now();
        if (mode == 2) {
            double second = 0.0;
            whole.push_back(kvBenchLongestBlock(
                [&] {
                    e.model.selectKey(kTwentyMinuteKey, true);
                    // The second click comes while the first take is read.
                    QTimer::singleShot(150, [&] {
                        const auto now = std::chrono::steady_clock::now();
                        e.model.selectKey(kShortKey, true);
                        second = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - now)
                                     .count();
                    });
                },
                shownTarget));
            blocks.push_back(second);
        } else {
            blocks.push_back(kvBenchLongestBlock([&] { e.model.selectKey(target, true); }, shownTarget));
        }
        // The same timer over as long a time with nothing to do: what the
        // machine's other load makes it late by anyway.
        const auto span = std::chrono::steady_clock::now() - began;
        const auto quiet = std::chrono::steady_clock::now();
        idle.push_back(kvBenchLongestBlock([] {}, [&] { return std::chrono::steady_clock::now() - quiet > span; }));
    }
    state.counters["longest_block_ms_max"] = *std::max_element(blocks.begin(), blocks.end());
    state.counters["longest_block_ms_median"] = KVbenchPairs::median(blocks);
    state.counters["idle_block_ms_max"] = *std::max_element(idle.begin(), idle.end());
    state.counters["idle_block_ms_median"] = KVbenchPairs::median(idle);
    if (!whole.empty()) {
        state.counters["from_first_click_block_ms_max"] = *std::max_element(whole.begin(), whole.end());
        state.counters["from_first_click_block_ms_median"] = KVbenchPairs::median(whole);
    }
}
BENCHMARK(BM_EditorClickBlock)->Arg(0)->Arg(1)->Arg(2)->Iterations(kvBenchIterations(5))->Unit(benchmark::kMillisecond);
