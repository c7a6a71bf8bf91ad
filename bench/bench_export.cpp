// WAV-set and SoundFont 2 export of a 4-layer x 61-key project (stereo 24-bit 48 kHz takes of
// 3 seconds, each with a crossfaded forward loop) to 44.1 kHz 16-bit, and sox
// converting the same take files to the same format in the same run, 8 at a
// time, for comparison.
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

#include "bench_pairs.h"
#include "bench_project.h"
#include "bench_spawn.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using ExportBench = KVbenchProject;

ExportBench& bench()
{
    static ExportBench b({"Bench", "48KHz, Stereo, 24bit", 48000, 0.2, false});
    return b;
}

const ExportSettings kWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_HQ_ON |
                             KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_OFF;

// Each export runs in a child forked before anything was exported, so every
// measurement is a process's first export (no heap warmed by an earlier one).
// Wall time and the CPU time of the child (all its threads).
struct ChildRun {
    bool ok = false;
    double wall = 0.0;
    double cpu = 0.0;
};

double seconds(const timeval& t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

double childCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ChildRun inChild(const std::function<bool()>& work)
{
    // Whatever the run before left unwritten goes to disk first, so that no
    // measurement pays for another's writes.
    ::sync();
    ChildRun run;
    const double cpuBefore = childCpu();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = childCpu() - cpuBefore;
    run.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// sox processes, up to `parallel` at once: their wall time and CPU.
ChildRun spawnAll(const std::vector<std::vector<std::string>>& commands, int parallel)
{
    ::sync();
    ChildRun run;
    const double cpuBefore = childCpu();
    const auto start = std::chrono::steady_clock::now();
    run.ok = kvBenchSpawnAll(commands, parallel);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = childCpu() - cpuBefore;
    return run;
}

// The bytes of every file of a folder, by name.
std::map<std::string, QByteArray> folderBytes(const std::string& folder)
{
    std::map<std::string, QByteArray> bytes;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name)) {
        QFile file(QString::fromStdString(folder) + "/" + name);
        file.open(QIODevice::ReadOnly);
        bytes[name.toStdString()] = file.readAll();
    }
    return bytes;
}

bool exportWav(ExportBench& b, const std::string& folder, int threads)
{
    char message[KV_MSG_SIZE];
    KVexport_setThreadCount(threads);
    return KVexport_WavFilesOfProject(folder.c_str(), KV_EXPORT_LONG_TEMPLATE, b.project.get(), kWord, false,
                                      message) == KVexportResult::Done;
}

bool exportSf2(ExportBench& b, const std::string& folder, int threads)
{
    char message[KV_MSG_SIZE];
    KVexport_setThreadCount(threads);
    return KVexport_SoundFont2(folder.c_str(), "Bench", "sf2", b.project.get(), kWord, message) ==
           KVexportResult::Done;
}

// A fresh process's WAV-set and SoundFont 2 export on every core, each
// paired with sox converting the same takes to the same format 8 processes
// at a time (no shell; its CPU counted with the bench's children), in
// alternating order. Each export's files are checked against a one-core
// reference run, byte for byte. The time is the WAV set's; the counters give
// the spread of the per-pair ratios to sox's wall time.
void BM_FirstExportVsSox(benchmark::State& state)
{
    ExportBench& b = bench();
    const std::string reference = b.out + "/reference";
    const std::string fast = b.out + "/fast";
    const std::string sox = b.out + "/sox";
    QDir().mkpath(QString::fromStdString(reference));
    if (!inChild([&] { return exportWav(b, reference, 1) && exportSf2(b, reference, 1); }).ok) {
        state.SkipWithError("reference export failed");
        return;
    }
    const std::map<std::string, QByteArray> expected = folderBytes(reference);
    std::vector<std::vector<std::string>> soxCommands;
    for (const std::string& take : b.takes) {
        const std::string name = QFileInfo(QString::fromStdString(take)).fileName().toStdString();
        soxCommands.push_back({"sox", take, "-b", "16", sox + "/" + name, "rate", "44100"});
    }
    const auto runSox = [&](ChildRun* run) {
        QDir(QString::fromStdString(sox)).removeRecursively();
        QDir().mkpath(QString::fromStdString(sox));
        *run = spawnAll(soxCommands, 8);
        return run->ok ? run->wall : -1.0;
    };
    KVbenchPairs wavPairs, sf2Pairs;
    std::vector<double> wavCpu, sf2Cpu, soxCpu;
    for (auto _ : state) {
        QDir(QString::fromStdString(fast)).removeRecursively();
        QDir().mkpath(QString::fromStdString(fast));
        ChildRun w, f, s1, s2;
        const bool ok =
            wavPairs.run([&] { return (w = inChild([&] { return exportWav(b, fast, 0); })).ok ? w.wall : -1.0; },
                         [&] { return runSox(&s1); }) &&
            sf2Pairs.run([&] { return (f = inChild([&] { return exportSf2(b, fast, 0); })).ok ? f.wall : -1.0; },
                         [&] { return runSox(&s2); });
        if (!ok) {
            state.SkipWithError("an export or sox failed");
            break;
        }
        if (folderBytes(fast) != expected) {
            state.SkipWithError("the files differ from the one-core reference run");
            break;
        }
        state.SetIterationTime(w.wall);
        wavCpu.push_back(w.cpu);
        sf2Cpu.push_back(f.cpu);
        soxCpu.push_back(s1.cpu);
        soxCpu.push_back(s2.cpu);
    }
    wavPairs.report(state, "wav_per_sox", "wav_s", "sox_s");
    sf2Pairs.report(state, "sf2_per_sox", "sf2_s", "sox_sf2_pair_s");
    state.counters["wav_cpu_s"] = KVbenchPairs::median(wavCpu);
    state.counters["sf2_cpu_s"] = KVbenchPairs::median(sf2Cpu);
    state.counters["sox_cpu_s"] = KVbenchPairs::median(soxCpu);
    state.counters["files"] = static_cast<double>(b.takes.size());
}
BENCHMARK(BM_FirstExportVsSox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kBenchPairs);

} // namespace
