// The real main window, its takes chosen by a click on the Samples list as a
// user chooses them: the longest block of the window's thread from the press
// until the take is shown and painted, each click in a fresh program, for a
// 3-second take, takes just under and just over a megabyte (or a quarter of
// a million frames) in four formats, a 10- and a 20-minute one, and clicks
// that let a long take go. Then the program at rest with an audio output open and a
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

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
// Every take is read by a job; the clicks straddle a megabyte and a quarter
// of a million frames, the most the window's thread once read itself, in
// frames of 16-bit stereo (the project's takes here) and of each click format.
int boundaryFrames(int frameBytes)
{
    return std::min(1 << 18, (1 << 20) / frameBytes);
}
const int kBoundaryFrames = boundaryFrames(4);

// The first row's take is the one each click starts from.
enum Key { kStartKey = 59, kShortKey = 60, kUnderKey = 62, kOverKey = 64, kTwentyMinuteKey = 65 };

struct WindowTakes {
    QTemporaryDir dir;
    std::unique_ptr<ApplicationStartup> startup;
    bool ready = false;
    // The takes in folder (empty: a folder of its own).
    WindowTakes(const std::vector<KVbenchTake>& takes, const QString& folder = QString())
    {
        // Before the engine lists its devices.
        kvBenchJackServer();
        startup = std::make_unique<ApplicationStartup>(kvBenchStartupOptions(dir.path()));
        if (!startup->start())
            return;
        window()->resize(1600, 1000);
        KestrelvaneModel& m = model();
        if (!kvBenchWriteEditorTakes(m, folder.isEmpty() ? dir.path() : folder, takes))
            return;
        m.refreshKeySamples();
        ready = list()->topLevelItemCount() == static_cast<int>(takes.size());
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
    static WindowTakes t({{kStartKey, 3 * kRate},
                          {kShortKey, 3 * kRate},
                          {kUnderKey, kBoundaryFrames - 1024},
                          {kOverKey, kBoundaryFrames + 1024},
                          {kTwentyMinuteKey, 1200 * kRate}});
    return t;
}

// The clicks' takes: a 3-second one to start from and to click, each format
// just under and just over the boundary above (in frames and in bytes:
// 8-bit mono has six times the frames of 24-bit stereo in the same bytes),
// 10 and 20 minutes.
const char* const kFormats[] = {"44.1KHz, Stereo, 24bit", "44.1KHz, Stereo, 16bit", "44.1KHz, Mono, 16bit",
                                "44.1KHz, Mono, 8bit"};
const int kFrameBytes[] = {6, 4, 2, 1};
enum ClickKey { kClickStart = 40, kClickShort = 41, kClickUnder = 42, kClickOver = 43, kTenMinutes = 60, kTwentyMinutes = 61 };

std::vector<KVbenchTake> clickTakes()
{
    std::vector<KVbenchTake> all = {{kClickStart, 3 * kRate}, {kClickShort, 3 * kRate}};
    for (int f = 0; f < 4; ++f) {
        all.push_back({kClickUnder + 2 * f, boundaryFrames(kFrameBytes[f]) - 1024, kFormats[f]});
        all.push_back({kClickOver + 2 * f, boundaryFrames(kFrameBytes[f]) + 1024, kFormats[f]});
    }
    all.push_back({kTenMinutes, 600 * kRate});
    all.push_back({kTwentyMinutes, 1200 * kRate, kFormats[0]});
    return all;
}

// What a click benchmark's case does: from the start key's take shown, a
// click on the target; with `then`, a second click on it once the target's
// read is half done.
struct ClickCase {
    const char* what;
    int start;
    int target;
    int then;
};
const ClickCase kClickCases[] = {
    {"3 s", kClickStart, kClickShort, -1},
    {"24-bit stereo under", kClickStart, kClickUnder, -1},
    {"24-bit stereo over", kClickStart, kClickOver, -1},
    {"16-bit stereo under", kClickStart, kClickUnder + 2, -1},
    {"16-bit stereo over", kClickStart, kClickOver + 2, -1},
    {"16-bit mono under", kClickStart, kClickUnder + 4, -1},
    {"16-bit mono over", kClickStart, kClickOver + 4, -1},
    {"8-bit mono under", kClickStart, kClickUnder + 6, -1},
    {"8-bit mono over", kClickStart, kClickOver + 6, -1},
    {"10 min", kClickStart, kTenMinutes, -1},
    {"20 min 24-bit", kClickStart, kTwentyMinutes, -1},
    {"3 s after 20 min", kTwentyMinutes, kClickShort, -1},
    {"20 min, then 10 min at half", kClickStart, kTwentyMinutes, kTenMinutes},
};

// Where a fresh program of a click writes its figures, and the folder of
// the takes the fresh programs share.
const char* const kClickResultVariable = "KV_BENCH_CLICK_RESULT";
const char* const kClickTakesVariable = "KV_BENCH_CLICK_TAKES";

// The fraction of the take read so far.
struct ReadProgress : KestrelvaneModelListener {
    float fraction = 0.0f;
    void onKeySampleLoading(int, float f) override { fraction = f; }
};

// One click of the case in this (fresh) program: the longest block, the
// window's CPU time in it, and the longest block with nothing to do over as
// long a time; false when the window or a take was not shown.
bool clickOnce(const ClickCase& c, const QString& folder, double figures[3])
{
    WindowTakes t(clickTakes(), folder);
    if (!t.ready || !t.show(c.start))
        return false;
    kvBenchRunEventLoopFor(200);
    ReadProgress progress;
    t.model().addListener(&progress);
    bool second = c.then < 0;
    const int last = second ? c.target : c.then;
    const auto began = std::chrono::steady_clock::now();
    figures[0] = kvBenchLongestBlock([&] { t.click(c.target); },
                                     [&] {
                                         if (!second && progress.fraction >= 0.5f) {
                                             second = true;
                                             t.click(c.then);
                                         }
                                         return second && t.shown(last);
                                     });
    figures[1] = kvBenchWorstBlockCpuMs();
    t.model().removeListener(&progress);
    if (!t.shown(last))
        return false;
    // The same timer over as long a time with nothing to do: what the
    // machine's other load makes it late by anyway.
    const auto span = std::chrono::steady_clock::now() - began;
    const auto quiet = std::chrono::steady_clock::now();
    figures[2] = kvBenchLongestBlock([] {}, [&] { return std::chrono::steady_clock::now() - quiet > span; });
    return true;
}

// Runs this program again on the one case, its report and messages unseen;
// false when it could not start. It may end badly after it wrote its figures.
bool runFreshProgram(int index)
{
    const std::string filter = "--benchmark_filter=^BM_WindowClickBlock/" + std::to_string(index) + "/";
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && ::waitpid(pid, &status, 0) == pid;
}

} // namespace

// The longest block of the window's thread from a click on a row until its
// take is shown, each click in a fresh program that shows the case's start
// take first (the user's first click after the program came up). The case's
// name is its label. Reported: the max over the runs, their median and the
// first run's; the window's CPU time in the longest block of all (near the
// block: the window worked; near nothing: it waited); the longest block with
// nothing to do over as long a time (the machine's own lateness).
static void BM_WindowClickBlock(benchmark::State& state)
{
    const ClickCase& c = kClickCases[state.range(0)];
    state.SetLabel(c.what);
    if (const char* result = std::getenv(kClickResultVariable)) {
        // The fresh program: one click, its figures to the file.
        double figures[3] = {0, 0, 0};
        const bool ok = clickOnce(c, QString::fromLocal8Bit(std::getenv(kClickTakesVariable)), figures);
        std::ofstream(result) << (ok ? "ok" : "failed") << ' ' << figures[0] << ' ' << figures[1] << ' '
                              << figures[2] << '\n';
        for (auto _ : state) {
        }
        return;
    }
    static QTemporaryDir folder;
    const std::string resultPath = QDir(folder.path()).filePath("click.txt").toStdString();
    setenv(kClickTakesVariable, folder.path().toLocal8Bit().constData(), 1);
    setenv(kClickResultVariable, resultPath.c_str(), 1);
    // The takes (half a gigabyte) are written by a fresh program of their
    // own, on the disk before any click is timed.
    static const bool written = runFreshProgram(0);
    ::sync();
    std::vector<double> blocks, blockCpu, idle;
    for (auto _ : state) {
        if (!written) {
            state.SkipWithError("the takes could not be written");
            break;
        }
        std::remove(resultPath.c_str());
        std::string ok;
        double figures[3] = {0, 0, 0};
        std::ifstream in;
        if (runFreshProgram(static_cast<int>(state.range(0))))
            in.open(resultPath);
        if (!(in >> ok >> figures[0] >> figures[1] >> figures[2]) || ok != "ok") {
            state.SkipWithError("the fresh program did not show the clicked take");
            break;
        }
        if (blocks.empty() || figures[0] > *std::max_element(blocks.begin(), blocks.end()))
            blockCpu.assign(1, figures[1]);
        blocks.push_back(figures[0]);
        idle.push_back(figures[2]);
    }
    unsetenv(kClickResultVariable);
    unsetenv(kClickTakesVariable);
    if (blocks.empty())
        return;
    state.counters["longest_block_ms_max"] = *std::max_element(blocks.begin(), blocks.end());
    state.counters["longest_block_ms_median"] = KVbenchPairs::median(blocks);
    state.counters["longest_block_ms_first"] = blocks.front();
    state.counters["window_cpu_in_longest_block_ms"] = blockCpu.front();
    state.counters["idle_block_ms_max"] = *std::max_element(idle.begin(), idle.end());
    state.counters["idle_block_ms_median"] = KVbenchPairs::median(idle);
}
BENCHMARK(BM_WindowClickBlock)
    ->DenseRange(0, static_cast<int>(std::size(kClickCases)) - 1)
    ->Iterations(kvBenchIterations(5))
    ->Unit(benchmark::kMillisecond);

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
    const int kRestMs = kvBenchOnce() ? 100 : 10000; // a tenth of a second where only its end is asked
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
