// Start-up of the whole program: the time from exec to the main window on the
// X display, and its resident memory then, beside a bare Qt Widgets window
// measured the same way in alternating order. Needs an X display (scripts/bench.sh provides Xvfb).
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "bench_pairs.h"

// After Qt: Xlib's macros (None, Status, Bool) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of a process in MiB (VmRSS), 0 when unreadable.
double residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The title begins with `title`: the program's main window adds the name of
// the project it opens at start, which on a busy machine can come before the
// title is read here.
bool hasTitle(Display* display, Window window, const char* title)
{
    char* name = nullptr;
    const bool match = XFetchName(display, window, &name) && name && std::strncmp(name, title, std::strlen(title)) == 0;
    if (name)
        XFree(name);
    return match;
}

struct Run {
    double seconds = -1;  // exec to the window's map; negative: never shown
    double residentMiB = 0;
    std::string failure;  // why it was never shown
};

// Starts the program with a fresh home folder, waits for a top-level window
// with the title to be mapped, reads the resident memory once the program
// has settled, and ends it.
Run startOnce(const char* program, const char* title)
{
    Run run;
    // A display just started on a busy machine may refuse the first
    // connections for a moment.
    Display* display = XOpenDisplay(nullptr);
    for (int attempt = 0; !display && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        run.failure = "cannot open the X display";
        return run;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    QTemporaryDir home;
    QDir().mkpath(home.path() + "/Documents/ORVANTA/Kestrelvane6");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.push_back(*e);
    env.push_back("HOME=" + home.path().toStdString());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("XDG_RUNTIME_DIR=" + home.path().toStdString());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (const int error = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data())) {
        posix_spawn_file_actions_destroy(&actions);
        XCloseDisplay(display);
        run.failure = std::string("cannot start ") + program + ": " + std::strerror(error);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);

    const Clock::time_point deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && hasTitle(display, event.xmap.window, title) && run.seconds < 0)
                run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        if (run.seconds >= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (run.seconds >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run.residentMiB = residentMiB(pid);
    }
    int status = 0;
    const bool ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    if (run.seconds < 0)
        run.failure = std::string(program) + (ended ? " ended with status " + std::to_string(status)
                                                    : " showed no window in 60 s");
    XCloseDisplay(display);
    return run;
}

// The whole program (with its 1.5 s splash pause) and the bare window
// started in alternating order, pair by pair: time to the window and resident
// memory then, each as the spread of the per-pair differences (the program
// minus the bare window) beside the medians of both.
void BM_startup_kestrelvaneVsBareQtWindow(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display: run it through scripts/bench.sh");
        return;
    }
    // KV_BENCH_PROGRAM: another build of the program (an older one, to compare).
    const char* const programPath = std::getenv("KV_BENCH_PROGRAM") ? std::getenv("KV_BENCH_PROGRAM")
                                                                    : KV_PROGRAM_PATH;
    KVbenchPairs time;
    std::vector<double> extraSeconds, extraMiB, programMiB, bareMiB;
    for (auto _ : state) {
        Run program, bare;
        const bool ok = time.run(
            [&] {
                program = startOnce(programPath, "Kestrelvane 6 Pro");
                return program.seconds;
            },
            [&] {
                bare = startOnce(KV_BARE_WINDOW_PATH, "Bare Qt Widgets window");
                return bare.seconds;
            });
        if (!ok) {
            const std::string failure = "a window never appeared: " + program.failure + bare.failure;
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(program.seconds);
        extraSeconds.push_back(program.seconds - bare.seconds);
        extraMiB.push_back(program.residentMiB - bare.residentMiB);
        programMiB.push_back(program.residentMiB);
        bareMiB.push_back(bare.residentMiB);
    }
    time.report(state, "time_ratio", "program_s", "bare_s");
    std::sort(extraSeconds.begin(), extraSeconds.end());
    std::sort(extraMiB.begin(), extraMiB.end());
    state.counters["extra_s_min"] = extraSeconds.front();
    state.counters["extra_s_median"] = KVbenchPairs::median(extraSeconds);
    state.counters["extra_s_max"] = extraSeconds.back();
    // The program's splash stays up for 1.5 s by design.
    state.counters["beyond_splash_s_median"] = KVbenchPairs::median(extraSeconds) - 1.5;
    state.counters["program_MiB"] = KVbenchPairs::median(programMiB);
    state.counters["bare_MiB"] = KVbenchPairs::median(bareMiB);
    state.counters["extra_MiB_min"] = extraMiB.front();
    state.counters["extra_MiB_median"] = KVbenchPairs::median(extraMiB);
    state.counters["extra_MiB_max"] = extraMiB.back();
}
BENCHMARK(BM_startup_kestrelvaneVsBareQtWindow)
    ->Iterations(kvBenchIterations(kBenchPairs))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
