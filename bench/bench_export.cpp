// WAV-set and SoundFont 2 export of a 4-layer x 61-key project (stereo 24-bit 48 kHz takes of
// 3 seconds, each with a crossfaded forward loop) to 44.1 kHz 16-bit, and sox
// converting the same take files to the same format in the same run, 8 at a
// time, for comparison. Then the same exports beside the disk's floor: their
// very bytes written the way the export promises, without reading or
// converting anything.
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "bench_pairs.h"
#include "bench_project.h"
#include "bench_spawn.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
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
// The child times itself from after its start to the end of its work, so
// neither the fork of this large process nor the child's exit counts: a
// floor written the same way is the export's own yardstick. `prepare` runs
// before the clock starts and reads once what the work will read of the
// memory the child inherited: until then each page costs a fault on its
// first touch, which a process that had made the memory itself would not pay. Its wall time,
// its CPU time (all its threads) and how far its resident memory rose above
// what it inherited come back through a shared page. The whole process's
// wall and CPU time, fork and exit included, are there for yardsticks that
// are whole processes themselves (sox).
struct ChildRun {
    bool ok = false;
    double wall = 0.0;
    double cpu = 0.0;
    double peakMiB = 0.0;
    double processWall = 0.0;
    double processCpu = 0.0;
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

// This process's CPU time, the threads that ended included.
double ownCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); 0 when unknown.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    return 0;
}

ChildRun inChild(const std::function<bool()>& work, const std::function<void()>& prepare = nullptr)
{
    // Whatever the run before left unwritten goes to disk first, so that no
    // measurement pays for another's writes.
    ::sync();
    ChildRun run;
    struct Measured {
        double wall;
        double cpu;
        long grownKb;
    };
    void* shared = mmap(nullptr, sizeof(Measured), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return run;
    auto* measured = static_cast<Measured*>(shared);
    *measured = Measured{0.0, 0.0, 0};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The peak starts again from what is resident now: a forked child
        // starts resident with everything its parent holds.
        std::ofstream("/proc/self/clear_refs") << "5";
        if (prepare)
            prepare();
        const long before = statusKb("VmRSS:");
        const double cpuBefore = ownCpu();
        const auto begun = std::chrono::steady_clock::now();
        const bool ok = work();
        measured->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        measured->cpu = ownCpu() - cpuBefore;
        measured->grownKb = statusKb("VmHWM:") - before;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0)
        wait4(pid, &status, 0, &usage);
    run.processWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.processCpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.wall = measured->wall;
    run.cpu = measured->cpu;
    run.peakMiB = measured->grownKb / 1024.0;
    munmap(shared, sizeof(Measured));
    return run;
}

// sox processes, up to `parallel` at once: their wall time and CPU, each
// process whole.
ChildRun spawnAll(const std::vector<std::vector<std::string>>& commands, int parallel)
{
    ::sync();
    ChildRun run;
    const double cpuBefore = childCpu();
    const auto start = std::chrono::steady_clock::now();
    run.ok = kvBenchSpawnAll(commands, parallel);
    run.processWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.processCpu = childCpu() - cpuBefore;
    return run;
}

// Reads a byte of every page.
void touch(const void* data, size_t bytes)
{
    const volatile char* p = static_cast<const volatile char*>(data);
    char sum = 0;
    for (size_t i = 0; i < bytes; i += 4096)
        sum = static_cast<char>(sum + p[i]);
    if (bytes > 0)
        sum = static_cast<char>(sum + p[bytes - 1]);
    (void)sum;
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
// reference run, byte for byte. Both sides are timed as whole processes,
// from the start of the first to the end of the last, as sox can only be.
// The time is the WAV set's; the counters give the spread of the per-pair
// ratios to sox's wall time.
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
        return run->ok ? run->processWall : -1.0;
    };
    KVbenchPairs wavPairs, sf2Pairs;
    std::vector<double> wavCpu, sf2Cpu, soxCpu;
    for (auto _ : state) {
        QDir(QString::fromStdString(fast)).removeRecursively();
        QDir().mkpath(QString::fromStdString(fast));
        ChildRun w, f, s1, s2;
        const bool ok =
            wavPairs.run([&] { return (w = inChild([&] { return exportWav(b, fast, 0); })).ok ? w.processWall : -1.0; },
                         [&] { return runSox(&s1); }) &&
            sf2Pairs.run([&] { return (f = inChild([&] { return exportSf2(b, fast, 0); })).ok ? f.processWall : -1.0; },
                         [&] { return runSox(&s2); });
        if (!ok) {
            state.SkipWithError("an export or sox failed");
            break;
        }
        if (folderBytes(fast) != expected) {
            state.SkipWithError("the files differ from the one-core reference run");
            break;
        }
        state.SetIterationTime(w.processWall);
        wavCpu.push_back(w.processCpu);
        sf2Cpu.push_back(f.processCpu);
        soxCpu.push_back(s1.processCpu);
        soxCpu.push_back(s2.processCpu);
    }
    wavPairs.report(state, "wav_per_sox", "wav_s", "sox_s");
    sf2Pairs.report(state, "sf2_per_sox", "sf2_s", "sox_sf2_pair_s");
    state.counters["wav_cpu_s"] = KVbenchPairs::median(wavCpu);
    state.counters["sf2_cpu_s"] = KVbenchPairs::median(sf2Cpu);
    state.counters["sox_cpu_s"] = KVbenchPairs::median(soxCpu);
    state.counters["files"] = static_cast<double>(b.takes.size());
}
BENCHMARK(BM_FirstExportVsSox)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(kvBenchIterations(kBenchPairs));


// ---------------------------------------------------------------------------
// The export at the disk's floor.

// The exported project of a number of layers (4: the one above).
ExportBench& projectOf(int layers)
{
    if (layers == KVbenchProject::kLayers)
        return bench();
    static std::map<int, std::unique_ptr<ExportBench>> others;
    std::unique_ptr<ExportBench>& b = others[layers];
    if (!b) {
        KVbenchProject::Shape shape{"Bench", "48KHz, Stereo, 24bit", 48000, 0.2, false};
        shape.layers = layers;
        b.reset(new ExportBench(shape));
    }
    return *b;
}

struct ExportedFile {
    std::string name;
    QByteArray bytes;
};

std::vector<ExportedFile> exportedFiles(const std::string& folder)
{
    std::vector<ExportedFile> files;
    for (auto& named : folderBytes(folder))
        files.push_back({named.first, named.second});
    return files;
}

// The same bytes written as the export promises to write its files: each
// under a temporary name of its own, synced, renamed into place, on
// `threads` threads, and the folder synced once at the end.
bool writeAtFloor(const std::vector<ExportedFile>& files, const std::string& folder, int threads)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const std::string process = std::to_string(::getpid());
    auto writeFiles = [&] {
        for (size_t i; (i = next++) < files.size();) {
            const std::string target = folder + "/" + files[i].name;
            const std::string temporary =
                folder + "/." + files[i].name + "." + process + "." + std::to_string(i) + ".kvtmp";
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            bool good = fd >= 0;
            const char* data = files[i].bytes.constData();
            size_t left = static_cast<size_t>(files[i].bytes.size());
            while (good && left > 0) {
                const ssize_t written = ::write(fd, data, left);
                if (written < 0 && errno == EINTR)
                    continue;
                good = written > 0;
                if (good) {
                    data += written;
                    left -= static_cast<size_t>(written);
                }
            }
            good = good && ::fsync(fd) == 0;
            if (fd >= 0)
                good = ::close(fd) == 0 && good;
            good = good && ::rename(temporary.c_str(), target.c_str()) == 0;
            if (!good)
                ok = false;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(writeFiles);
    writeFiles();
    for (std::thread& t : pool)
        t.join();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && synced;
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every file's digest against those recorded by an earlier build: with
// KV_BENCH_EXPORT_DIGESTS naming a file, a case's digests are recorded there
// when it has none yet, and compared otherwise. Empty when they agree (or
// were recorded), else what differs.
std::string checkDigests(const std::string& exportCase, const std::vector<ExportedFile>& files)
{
    const char* path = std::getenv("KV_BENCH_EXPORT_DIGESTS");
    if (!path || !*path)
        return {};
    std::map<std::string, std::string> recorded;
    {
        // A line is the key, which may hold spaces (the sets' file names
        // do), then a space and the digest.
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const size_t space = line.rfind(' ');
            if (space != std::string::npos && space > 0)
                recorded[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    std::ostringstream fresh;
    std::string differs;
    int compared = 0;
    for (const ExportedFile& f : files) {
        const std::string key = exportCase + "/" + f.name;
        const std::string digest = digestOf(f.bytes).toStdString();
        const auto found = recorded.find(key);
        if (found == recorded.end()) {
            fresh << key << ' ' << digest << '\n';
        } else {
            ++compared;
            if (found->second != digest && differs.empty())
                differs = key + " differs from the recorded digest";
        }
    }
    if (compared > 0 && compared != static_cast<int>(files.size()) && differs.empty())
        differs = exportCase + ": other files than those recorded";
    if (compared == 0)
        std::ofstream(path, std::ios::app) << fresh.str();
    return differs;
}

// The WAV set (format 0) or the SoundFont 2 bank (format 1) of a project of
// `layers` layers exported in a fresh process, paired with a fresh process
// writing the very same bytes at the disk's floor: 8 threads (one for the
// bank, which is one file), a temporary name per file, fsync, rename, one
// sync of the folder. Each side is timed inside its process, from after its
// start (and its first look at what it inherited: the project, the bytes) to
// the end of its work. The ratio is export / floor per pair, with
// the first pair's (the coldest) and the spread beside the median; the
// export's processor time is per file written; its peak is how far its
// resident memory rose. The export's files must equal those of the first run byte for
// byte, and their digests those recorded by an earlier build when
// KV_BENCH_EXPORT_DIGESTS names the record.
void BM_ExportVsDiskFloor(benchmark::State& state)
{
    const bool soundFont = state.range(0) == 1;
    const int layers = static_cast<int>(state.range(1));
    ExportBench& b = projectOf(layers);
    const std::string name = std::string(soundFont ? "sf2" : "wav") + "-" + std::to_string(layers);
    const std::string reference = b.out + "/floor-reference-" + name;
    const std::string exported = b.out + "/floor-export-" + name;
    const std::string floor = b.out + "/floor-" + name;
    auto fresh = [](const std::string& folder) {
        QDir(QString::fromStdString(folder)).removeRecursively();
        QDir().mkpath(QString::fromStdString(folder));
    };
    auto exportTo = [&](const std::string& folder) {
        return soundFont ? exportSf2(b, folder, 0) : exportWav(b, folder, 0);
    };
    fresh(reference);
    if (!inChild([&] { return exportTo(reference); }).ok) {
        state.SkipWithError("the first export failed");
        return;
    }
    const std::vector<ExportedFile> files = exportedFiles(reference);
    const std::string differs = checkDigests(name, files);
    if (!differs.empty()) {
        state.SkipWithError(differs.c_str());
        return;
    }
    const int floorThreads = soundFont ? 1 : 8;
    double bytes = 0;
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const ExportedFile& f : files) {
        bytes += f.bytes.size();
        all.addData(f.name.c_str(), static_cast<int>(f.name.size()));
        all.addData(f.bytes);
    }

    KVbenchPairs pairs;
    std::vector<double> exportCpu, floorCpu, peaks, exportWalls, floorWalls;
    for (auto _ : state) {
        fresh(exported);
        fresh(floor);
        ChildRun e, f;
        const bool ok =
            pairs.run(
                [&] {
                    e = inChild([&] { return exportTo(exported); },
                                [&] { touch(b.project.get(), sizeof(KVprj)); });
                    return e.ok ? e.wall : -1.0;
                },
                [&] {
                    f = inChild([&] { return writeAtFloor(files, floor, floorThreads); },
                                [&] {
                                    for (const ExportedFile& file : files)
                                        touch(file.bytes.constData(), static_cast<size_t>(file.bytes.size()));
                                });
                    return f.ok ? f.wall : -1.0;
                });
        if (!ok) {
            state.SkipWithError("the export or the floor's writing failed");
            break;
        }
        if (folderBytes(exported) != folderBytes(reference) || folderBytes(floor) != folderBytes(reference)) {
            state.SkipWithError("the files differ from the first run's");
            break;
        }
        state.SetIterationTime(e.wall);
        exportCpu.push_back(e.cpu);
        floorCpu.push_back(f.cpu);
        peaks.push_back(e.peakMiB);
        exportWalls.push_back(e.wall);
        floorWalls.push_back(f.wall);
    }
    pairs.report(state, "per_floor", "export_s", "floor_s");
    if (!exportWalls.empty()) {
        state.counters["per_floor_first"] = floorWalls.front() > 0 ? exportWalls.front() / floorWalls.front() : 0.0;
        state.counters["export_first_s"] = exportWalls.front();
        state.counters["floor_first_s"] = floorWalls.front();
        state.counters["export_max_s"] = *std::max_element(exportWalls.begin(), exportWalls.end());
        state.counters["floor_max_s"] = *std::max_element(floorWalls.begin(), floorWalls.end());
    }
    const double count = static_cast<double>(files.size());
    state.counters["export_cpu_ms_per_file"] = 1000.0 * KVbenchPairs::median(exportCpu) / count;
    state.counters["export_cpu_ms_per_key"] = 1000.0 * KVbenchPairs::median(exportCpu) / b.takes.size();
    state.counters["floor_cpu_ms_per_file"] = 1000.0 * KVbenchPairs::median(floorCpu) / count;
    state.counters["export_peak_MiB"] = peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
    state.counters["files"] = count;
    state.counters["MB"] = bytes / 1e6;
    state.SetLabel(name + " sha256 " + all.result().toHex().left(16).toStdString());
}
BENCHMARK(BM_ExportVsDiskFloor)
    ->ArgNames({"sf2", "layers"})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kvBenchIterations(kBenchPairs));

} // namespace
