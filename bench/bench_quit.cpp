// The time from a quit (SIGTERM) to the process's exit, with a long take
// (60 minutes of 16-bit stereo, 606 MiB; half a minute under KV_BENCH_ONCE)
// shown in the real main window: while the take is read, and once it is
// shown (idle); each in a fresh program (this one, run
// again on the case) with the engine started as the program starts it,
// beside a JACK server (the one JACK_DEFAULT_SERVER names, else one the
// benchmark starts). At rest, and beside a busy loop on every core, started
// and stopped here around each quit. Run it under Xvfb.
#include "ApplicationStartup.h"
#include "KestrelvaneModel.h"
#include "MainWindow.h"
#include "bench_jack_server.h"
#include "bench_pairs.h"
#include "bench_takes.h"
#include "bench_window.h"
#include "kv_keyfiles.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const double kTakeMinutes = kvBenchOnce() ? 0.5 : 60.0;
constexpr int kKey = 60;
const char* const kQuitProgramVariable = "KV_BENCH_QUIT_PROGRAM";

uint32_t takeBytes()
{
    return static_cast<uint32_t>(kTakeMinutes * 60 * 44100) * 4;
}

enum class Phase { Read, Idle };
enum class Load { Rest, Busy };

struct QuitCase {
    const char* what;
    Phase phase;
    Load load;
};
const QuitCase kQuitCases[] = {
    {"take read, at rest", Phase::Read, Load::Rest},
    {"take shown, at rest", Phase::Idle, Load::Rest},
    {"take read, busy loops", Phase::Read, Load::Busy},
    {"take shown, busy loops", Phase::Idle, Load::Busy},
};

// --- The fresh program --------------------------------------------------------

// The phase, told as it is reached: the take's read at its first piece (a
// megabyte of its 606) on the worker, the take shown on the window's thread.
Phase g_phase = Phase::Idle;
std::atomic<bool> g_told{false};

void tellReady()
{
    if (g_told.exchange(true))
        return;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, "ready\n", 6);
}

void atPiece()
{
    if (g_phase == Phase::Read)
        tellReady();
}

MainWindow* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(w))
            return window;
    return nullptr;
}

// The program as main() runs it: the take chosen once the window is up, a
// line "ready" on standard output once the phase is reached, and the event
// loop until the quit ends it. The process then exits at once.
[[noreturn]] void runProgram(Phase phase, const QString& folder)
{
    KVapp_catchTerminate();
    kvBenchJackServer();
    const StartupOptions options = kvBenchStartupOptions(folder + "/data");
    QTimer watch;
    bool chosen = false;
    g_phase = phase;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        MainWindow* w = mainWindow();
        if (!w || !w->isVisible() || g_told)
            return;
        KestrelvaneModel& model = *w->modelFacade();
        if (!chosen) {
            chosen = true;
            if (!kvBenchWriteEditorTakes(model, folder, {{kKey, 44100}})) {
                std::exit(3);
            }
            const KVprj* project = model.currentProject();
            if (!kvBenchWriteSilentTake(KVkey_samplePath(kKey, project, project->multisamples[0].name), takeBytes())) {
                std::exit(3);
            }
            model.refreshKeySamples();
            if (phase != Phase::Idle)
                KVprogress_setPieceHook(atPiece);
            model.selectMultisample(0, false);
            if (!model.selectKey(kKey, true)) {
                std::exit(3);
            }
            return;
        }
        const KVsample* shown = model.currentSample();
        if (phase == Phase::Idle && !model.isTakeLoading() && shown && shown->data
            && shown->key == static_cast<uint32_t>(kKey))
            tellReady();
    });
    watch.start(5);
    const int code = KVapp_run(*static_cast<QApplication*>(QApplication::instance()), options);
    std::fflush(stdout);
    std::_Exit(code);
}

// --- The benchmark's side -------------------------------------------------------

// A busy loop on every core while it lives.
class BusyLoops {
public:
    BusyLoops()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned c = 0; c < cores; ++c)
            threads_.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyLoops()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

using Clock = std::chrono::steady_clock;

// Runs a fresh program on the case, sends it SIGTERM once it says the phase
// is reached (with the busy loops running when the case asks) and waits for
// its exit. The milliseconds from the SIGTERM to the exit; negative when it
// never reached the phase or did not exit 0 (it is killed after a generous
// time).
double quitToExit(int index, const QuitCase& c)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const std::string filter = "--benchmark_filter=^BM_QuitToExit/" + std::to_string(index) + "/";
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!started) {
        ::close(out[0]);
        return -1;
    }
    // The phase's line, within a generous time.
    std::string got;
    const auto limit = Clock::now() + std::chrono::minutes(3);
    while (got.find("ready\n") == std::string::npos && Clock::now() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    // Kept open until the program has ended: a line it writes meanwhile
    // must not end it.
    struct CloseAtEnd {
        int fd;
        ~CloseAtEnd() { ::close(fd); }
    } closeAtEnd{out[0]};
    double ms = -1;
    int status = 0;
    if (got.find("ready\n") != std::string::npos) {
        std::unique_ptr<BusyLoops> busy(c.load == Load::Busy ? new BusyLoops : nullptr);
        const auto quit = Clock::now();
        ::kill(pid, SIGTERM);
        // Looked at every half millisecond, within a generous time.
        bool exited = false;
        while (!exited && Clock::now() - quit < std::chrono::minutes(2)) {
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!exited)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto end = Clock::now();
        if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ms = std::chrono::duration<double, std::milli>(end - quit).count();
        if (exited)
            return ms;
    }
    if (ms < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return ms;
}

} // namespace

// The milliseconds from SIGTERM to the process's exit, in each phase of a
// long take shown, at rest and beside busy loops. Reported: the median and
// the max over the runs, and the first run's (a fresh machine's first quit).
static void BM_QuitToExit(benchmark::State& state)
{
    const int index = static_cast<int>(state.range(0));
    const QuitCase& c = kQuitCases[index];
    state.SetLabel(c.what);
    if (const char* folder = std::getenv(kQuitProgramVariable))
        runProgram(c.phase, QString::fromLocal8Bit(folder));
    static QTemporaryDir folder;
    setenv(kQuitProgramVariable, folder.path().toLocal8Bit().constData(), 1);
    std::vector<double> ends;
    for (auto _ : state) {
        const double ms = quitToExit(index, c);
        if (ms < 0) {
            state.SkipWithError("the program did not reach the phase or did not end with code 0");
            break;
        }
        ends.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    unsetenv(kQuitProgramVariable);
    if (ends.empty())
        return;
    state.counters["exit_ms_median"] = KVbenchPairs::median(ends);
    state.counters["exit_ms_max"] = *std::max_element(ends.begin(), ends.end());
    state.counters["exit_ms_first"] = ends.front();
    state.counters["take_mib"] = takeBytes() / 1048576.0;
}
BENCHMARK(BM_QuitToExit)
    ->DenseRange(0, static_cast<int>(std::size(kQuitCases)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kvBenchIterations(5));
