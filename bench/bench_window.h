// The editor benchmarks' shared pieces: a project of takes in the facade,
// waiting for a chosen take to be shown, and how long the window's thread is
// kept from its events.
#pragma once

#include "ApplicationStartup.h"
#include "KestrelvaneModel.h"
#include "kv_init.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The program's start-up with its data in `dataFolder`, without the splash's
// pause and without the project wizard: the window comes up as on any later
// start.
inline StartupOptions kvBenchStartupOptions(const QString& dataFolder)
{
    StartupOptions options;
    options.dataFolder = dataFolder;
    options.splashPause = false;
    options.initializeEngine = [](const char* appFolder, const char* data, KVinitStepCallback callback,
                                  char* message) {
        const int result = KVinit_initialize(appFolder, data, callback, message);
        g_prefs.showPrjWizardAtStartup = 0;
        return result;
    };
    return options;
}

// A take of the editor benchmarks: its key, length and format (a name of the
// format table; stereo 16-bit unless named).
struct KVbenchTake {
    int key;
    int frames;
    const char* format = "44.1KHz, Stereo, 16bit";
};

// A new project in the facade, its data in folder, with a 44.1 kHz take for
// each KVbenchTake: notes struck every five seconds, decaying. A file already
// there with the take's size is kept, so fresh processes share one folder.
// False when a file could not be written.
inline bool kvBenchWriteEditorTakes(KestrelvaneModel& model, const QString& folder,
                                    const std::vector<KVbenchTake>& takes)
{
    KVprj_allocateArray();
    KVprj_reset();
    if (model.addProject().failed || model.addMultisample(true).failed)
        return false;
    KVprj* p = model.currentProjectForEdit();
    KVutil_copyText(p->datapath, folder.toUtf8().constData());
    for (const KVbenchTake& take : takes) {
        KVwaveformat format;
        KVwav_formatFromName(take.format, &format);
        const int channels = format.nChannels;
        const int depth = format.wBitsPerSample / 8;
        const size_t bytes = static_cast<size_t>(take.frames) * channels * depth;
        const std::string path = KVkey_samplePath(take.key, p, model.currentMultisample()->name);
        KVwaveformat there{};
        int32_t frames = 0;
        char error[KV_MSG_SIZE];
        if (KVwav_readInfo(path.c_str(), &there, nullptr, nullptr, nullptr, &frames, error) &&
            frames == take.frames && there.nChannels == format.nChannels &&
            there.wBitsPerSample == format.wBitsPerSample)
            continue;
        std::vector<uint8_t> data(bytes);
        for (int f = 0; f < take.frames; ++f) {
            const double level = 0.9 * std::exp(-(f % (5 * 44100)) / 44100.0);
            const double s = level * std::sin(2 * M_PI * 220.0 * f / 44100.0);
            for (int c = 0; c < channels; ++c) {
                uint8_t* q = &data[(static_cast<size_t>(f) * channels + c) * depth];
                if (depth == 1) {
                    q[0] = static_cast<uint8_t>(128 + std::lround(127.0 * s));
                    continue;
                }
                const auto v = static_cast<int32_t>(std::lround(s * ((1 << (8 * depth - 1)) - 1)));
                for (int b = 0; b < depth; ++b)
                    q[b] = static_cast<uint8_t>((v >> (8 * b)) & 0xff);
            }
        }
        if (!KVwav_writeFile(path.c_str(), &format, data.data(), static_cast<uint32_t>(data.size()), nullptr, 0,
                             nullptr, 0, error))
            return false;
    }
    KVkey_refreshSampleFlags(false);
    return true;
}

// Voluntary and involuntary context switches of one thread, from its
// /proc status file (a voluntary one is a wake-up after a wait).
inline long long kvBenchSwitchesOf(const std::string& statusPath)
{
    std::ifstream status(statusPath);
    std::string word;
    long long total = 0;
    while (status >> word) {
        if (word == "voluntary_ctxt_switches:" || word == "nonvoluntary_ctxt_switches:") {
            long long n = 0;
            status >> n;
            total += n;
        }
    }
    return total;
}

// The context switches of every thread of the process.
inline long long kvBenchProcessSwitches()
{
    long long total = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.')
                total += kvBenchSwitchesOf(std::string("/proc/self/task/") + entry->d_name + "/status");
        }
        closedir(tasks);
    }
    return total;
}

// Seconds of CPU time on a clock (the thread's or the process's).
inline double kvBenchCpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the event loop for ms milliseconds.
inline void kvBenchRunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the take chosen last is read and shown (a long
// one is read by a job); false when nothing could be shown.
inline bool kvBenchWaitForTake(const KestrelvaneModel& model)
{
    while (model.isTakeLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    return model.currentSample()->data != nullptr;
}

// The window's own CPU time (ms) within the longest block the last
// kvBenchLongestBlock found: near the block, the window's thread worked; near
// nothing, it was kept waiting (other threads, the machine's load).
inline double& kvBenchWorstBlockCpuMs()
{
    static double ms = 0.0;
    return ms;
}

// The longest time (ms) the window's thread was kept from a 2 ms timer from
// act() until done() holds and a little after: the block a user feels.
inline double kvBenchLongestBlock(const std::function<void()>& act, const std::function<bool()>& done)
{
    constexpr int kTickMs = 2;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    qint64 last = 0;
    qint64 worst = 0;
    double lastCpu = 0.0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        const double cpu = t.tv_sec * 1e3 + t.tv_nsec / 1e6;
        if (now - last - static_cast<qint64>(kTickMs) * 1000000 > worst) {
            worst = now - last - static_cast<qint64>(kTickMs) * 1000000;
            kvBenchWorstBlockCpuMs() = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kTickMs * 5, [&] {
        act();
        poll.start(1);
    });
    clock.start();
    tick.start();
    loop.exec();
    // A tick due right after the end still tells of a last block (the first
    // paint of what was shown).
    kvBenchRunEventLoopFor(kTickMs * 25);
    return worst / 1e6;
}
