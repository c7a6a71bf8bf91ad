// The real main window, its takes chosen by a click on the Samples list as a
// user chooses them: the longest block of the window's thread from the press
// until the take is shown and painted, for a 3-second take, takes just under
// and just over the size the facade reads at once (above it a job reads)
// and a 20-minute one. Then the program at rest with an audio output open and a
// take shown: wake-ups a second and share of a core of the window's thread
// and of the whole process, beside a JACK server (the one JACK_DEFAULT_SERVER
// names, else one the benchmark starts on the dummy driver). Run it under Xvfb
// (tests/support/xvfb_display.sh 1600x1000 ...).
#include "ApplicationStartup.h"
#include "KestrelvaneModel.h"
#include "MainWindow.h"
#include "bench_jack_server.h"
#include "bench_pairs.h"
#include "bench_window.h"
#include "kv_audio.h"
#include "kv_init.h"
#include "kv_prefs.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
// Stereo 16 bit: 4 bytes a frame; the file's header adds a few dozen bytes.
const int kAtOnceFrames = static_cast<int>(KestrelvaneModel::takeReadAtOnceBytes() / 4);

// The first row's take is the one each click starts from.
enum Key { kStartKey = 59, kShortKey = 60, kUnderKey = 62, kOverKey = 64, kTwentyMinuteKey = 65 };

struct WindowTakes {
    QTemporaryDir dir;
    std::unique_ptr<ApplicationStartup> startup;
    bool ready = false;
    WindowTakes()
    {
        // Before the engine lists its devices.
        kvBenchJackServer();
        StartupOptions options;
        options.dataFolder = dir.path();
        options.splashPause = false;
        // No project wizard: the window comes up as on any later start.
        options.initializeEngine = [](const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                                      char* message) {
            const int result = KVinit_initialize(appFolder, dataFolder, callback, message);
            g_prefs.showPrjWizardAtStartup = 0;
            return result;
        };
        startup = std::make_unique<ApplicationStartup>(options);
        if (!startup->start())
            return;
        window()->resize(1600, 1000);
        KestrelvaneModel& m = model();
        if (!kvBenchWriteEditorTakes(m, dir.path(),
                                     {{kStartKey, 3 * kRate},
                                      {kShortKey, 3 * kRate},
                                      {kUnderKey, kAtOnceFrames - 1024},
                                      {kOverKey, kAtOnceFrames + 1024},
                                      {kTwentyMinuteKey, 1200 * kRate}}))
            return;
        m.refreshKeySamples();
        ready = list()->topLevelItemCount() == 5;
    }
    MainWindow* window() { return startup->mainWindow(); }
    KestrelvaneModel& model() { return *window()->modelFacade(); }
    QTreeWidget* list() { return window()->findChild<QTreeWidget*>("treeWidget_sampleList"); }
    int rowOf(int key)
    {
        const QList<QTreeWidgetItem*> found = list()->findItems(QString::number(key), Qt::MatchExactly, 1);
        return found.isEmpty() ? -1 : list()->indexOfTopLevelItem(found.first());
    }
    // Presses and releases the mouse on the key's row, as the user does.
    void click(int key)
    {
        QTreeWidgetItem* item = list()->topLevelItem(rowOf(key));
        const QRect rect = list()->visualItemRect(item);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, rect.center().y()));
    }
    bool shown(int key)
    {
        const KVsample* s = model().currentSample();
        return !model().isTakeLoading() && s->data && s->key == static_cast<uint32_t>(key);
    }
    // Clicks the key's row and runs the event loop until its take is shown.
    bool show(int key)
    {
        click(key);
        while (!shown(key) && model().isTakeLoading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        return shown(key);
    }
};

WindowTakes& takes()
{
    static WindowTakes t;
    return t;
}

} // namespace

// The longest block of the window's thread from a click on a row until its
// take is shown. 0: a 3-second take, 1: just under the size read at once, 2:
// just over, 3: a 20-minute take. Each starts with the first row's 3-second
// take shown. 4: the 3-second take, started with the 20-minute one shown (the
// click that lets the long take go).
static void BM_WindowClickBlock(benchmark::State& state)
{
    WindowTakes& t = takes();
    if (!t.ready) {
        state.SkipWithError("the window or its takes could not be made");
        return;
    }
    const int target = std::vector<int>{kShortKey, kUnderKey, kOverKey, kTwentyMinuteKey, kShortKey}[state.range(0)];
    const int start = state.range(0) == 4 ? kTwentyMinuteKey : kStartKey;
    std::vector<double> blocks;
    std::vector<double> blockCpu;
    std::vector<double> idle;
    for (auto _ : state) {
        if (!t.show(start)) {
            state.SkipWithError("the first take was not shown");
            return;
        }
        kvBenchRunEventLoopFor(200);
        const auto began = std::chrono::steady_clock::now();
        blocks.push_back(kvBenchLongestBlock([&] { t.click(target); }, [&] { return t.shown(target); }));
        blockCpu.push_back(kvBenchWorstBlockCpuMs());
        if (!t.shown(target)) {
            state.SkipWithError("the clicked take was not shown");
            return;
        }
        // The same timer over as long a time with nothing to do: what the
        // machine's other load makes it late by anyway.
        const auto span = std::chrono::steady_clock::now() - began;
        const auto quiet = std::chrono::steady_clock::now();
        idle.push_back(kvBenchLongestBlock([] {}, [&] { return std::chrono::steady_clock::now() - quiet > span; }));
    }
    state.counters["longest_block_ms_max"] = *std::max_element(blocks.begin(), blocks.end());
    state.counters["longest_block_ms_median"] = KVbenchPairs::median(blocks);
    state.counters["window_cpu_in_longest_block_ms_median"] = KVbenchPairs::median(blockCpu);
    state.counters["idle_block_ms_max"] = *std::max_element(idle.begin(), idle.end());
    state.counters["idle_block_ms_median"] = KVbenchPairs::median(idle);
}
BENCHMARK(BM_WindowClickBlock)->DenseRange(0, 4)->Iterations(5)->Unit(benchmark::kMillisecond);

// The program at rest for 10 s with a 3-second take shown, beside a JACK
// server. 0: no output chosen ("-No Audio Out-"), 1: the first output of the
// device table open (the server's). The pointer is off the window and nothing
// plays. The process's wake-ups in a period of the server tell how many of
// its threads the server wakes each period: a JACK client in the graph is
// one (0 and 1 are the aim).
static void BM_WindowAtRest(benchmark::State& state)
{
    WindowTakes& t = takes();
    if (!t.ready || !t.show(kShortKey)) {
        state.SkipWithError("the window or its take could not be shown");
        return;
    }
    KestrelvaneModel& m = t.model();
    const bool output = state.range(0) == 1;
    if (output) {
        const std::string first = g_audioOutDevices && g_audioOutCount > 0 ? g_audioOutDevices[0].name : "";
        m.setAudioOutDevice(first);
        state.SetLabel(first + (KVaudio_getRecorder()->outputRunning ? " (running)" : " (not running)"));
        if (!KVaudio_getRecorder()->outputRunning) {
            state.SkipWithError("no output opened: no JACK server could be started");
            return;
        }
    } else {
        m.setAudioOutDevice(KV_NO_AUDIO_OUT);
        state.SetLabel(m.audioOutDevice());
    }
    jack_nframes_t rate = 0, period = 0;
    if (!kvBenchJackAnswers(&rate, &period) || rate == 0 || period == 0) {
        state.SkipWithError("no JACK server answers");
        return;
    }
    kvBenchRunEventLoopFor(1000);
    constexpr int kRestMs = 10000;
    const std::string self = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/status";
    double wakeups = 0, share = 0, processWakeups = 0, processShare = 0;
    for (auto _ : state) {
        const long long switches = kvBenchSwitchesOf(self);
        const long long allSwitches = kvBenchProcessSwitches();
        const double cpu = kvBenchCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double processCpu = kvBenchCpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        kvBenchRunEventLoopFor(kRestMs);
        const double seconds = kRestMs / 1000.0;
        // The wait's own end is one wake-up of the window's thread.
        wakeups = (kvBenchSwitchesOf(self) - switches - 1) / seconds;
        processWakeups = (kvBenchProcessSwitches() - allSwitches - 1) / seconds;
        share = (kvBenchCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu) / seconds;
        processShare = (kvBenchCpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpu) / seconds;
    }
    state.counters["window_wakeups_per_s"] = wakeups;
    state.counters["window_core_percent"] = share * 100.0;
    state.counters["process_wakeups_per_s"] = processWakeups;
    state.counters["process_wakeups_per_period"] = processWakeups * period / rate;
    state.counters["process_core_percent"] = processShare * 100.0;
}
BENCHMARK(BM_WindowAtRest)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
