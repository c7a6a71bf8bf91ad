// Every end of a long work, in each of its phases: the time from the cancel
// to the job's end delivered on this thread, with a long take (60 minutes of
// 16-bit stereo, 606 MiB; half a minute under KV_BENCH_ONCE) in the take's
// read for display, in the summaries of its peaks, and in the middle of a
// one-file import's copy (each piece read, written and started to disk in
// turn). The cancel is made at a piece of the work, as a quit or SIGTERM
// makes it. Also the import's peak memory: the most the process's resident
// memory grew while one import of the take ran whole.
#include "bench_pairs.h"
#include "bench_takes.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const double kTakeMinutes = kvBenchOnce() ? 0.5 : 60.0;
constexpr int kRate = 44100;
constexpr int kFrameBytes = 4; // 16-bit stereo

uint32_t takeBytes()
{
    return static_cast<uint32_t>(kTakeMinutes * 60 * kRate) * kFrameBytes;
}

// The take's file, made at once as silence (kvBenchWriteSilentTake).
struct LongTakeFile {
    QTemporaryDir folder;
    std::string path;
    bool ok = false;
    LongTakeFile()
    {
        path = folder.path().toStdString() + "/long take.wav";
        ok = kvBenchWriteSilentTake(path, takeBytes());
    }
};

LongTakeFile& longTake()
{
    static LongTakeFile file;
    return file;
}

// The piece hook: counts the pieces of the job's work and cancels it at one.
std::atomic<int> g_pieces{0};
std::atomic<int> g_cancelAt{-1};
std::atomic<KVjob*> g_job{nullptr};
std::atomic<int64_t> g_cancelledAtNs{0};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void atPiece()
{
    if (++g_pieces != g_cancelAt.load())
        return;
    g_cancelledAtNs = nowNs();
    if (KVjob* job = g_job.load())
        job->cancel();
}

enum class Phase { Read, Peaks, ImportCopy };

// The piece the cancel comes at: the middle of the phase. The read goes a
// megabyte a piece; the peaks a megaframe a piece on each of two threads;
// the import looks three times a megabyte (its piece, the read, the write).
int cancelPiece(Phase phase)
{
    const int megabytes = static_cast<int>((takeBytes() + (1u << 20) - 1) >> 20);
    const int megaframes = static_cast<int>((takeBytes() / kFrameBytes + (1u << 20) - 1) >> 20);
    switch (phase) {
    case Phase::Read:
        return megabytes / 2;
    case Phase::Peaks:
        return megabytes + megaframes;
    case Phase::ImportCopy:
        break;
    }
    return 3 * megabytes / 2;
}

KVjob::Work workOf(Phase phase, const std::string& target)
{
    const std::string source = longTake().path;
    if (phase == Phase::ImportCopy)
        return [source, target](std::string* message) {
            char error[KV_MSG_SIZE] = "";
            if (KVkey_copySampleFile(source.c_str(), target.c_str(), 4096, 256, false, error))
                return KVjobOutcome::Done;
            *message = error;
            return KVjobOutcome::Failed;
        };
    return [source](std::string* message) {
        KVtakeRead take;
        const KVresult read = KVkey_readTake(source.c_str(), &take);
        *message = read.message;
        if (KVprogress_isCancelled())
            return KVjobOutcome::Cancelled;
        return read.failed ? KVjobOutcome::Failed : KVjobOutcome::Done;
    };
}

// Runs the work as a job cancelled at its piece; the ms from the cancel to
// the job's end delivered here, negative when it did not end cancelled.
double endAfterCancel(Phase phase, const std::string& target)
{
    KVjobHandle job(new KVjob());
    g_pieces = 0;
    g_cancelAt = cancelPiece(phase);
    g_cancelledAtNs = 0;
    g_job = job.get();
    KVprogress_setPieceHook(atPiece);
    QEventLoop loop;
    KVjobOutcome outcome = KVjobOutcome::Failed;
    int64_t endedNs = 0;
    QObject::connect(job.get(), &KVjob::finished, &loop, [&](KVjobOutcome o, const QString&) {
        endedNs = nowNs();
        outcome = o;
        loop.quit();
    });
    if (job->start(workOf(phase, target)))
        loop.exec();
    KVprogress_setPieceHook(nullptr);
    g_job = nullptr;
    g_cancelAt = -1;
    if (outcome != KVjobOutcome::Cancelled || g_cancelledAtNs == 0)
        return -1.0;
    return static_cast<double>(endedNs - g_cancelledAtNs) / 1e6;
}

void BM_EndOfALongWorkAfterItsCancel(benchmark::State& state, Phase phase)
{
    if (!longTake().ok) {
        state.SkipWithError("the take could not be made");
        return;
    }
    const std::string target = longTake().folder.path().toStdString() + "/imported.wav";
    std::vector<double> ends;
    for (auto _ : state) {
        const double ms = endAfterCancel(phase, target);
        if (ms < 0) {
            state.SkipWithError("the work did not end cancelled");
            return;
        }
        ends.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["end_ms_median"] = KVbenchPairs::median(ends);
    state.counters["end_ms_max"] = *std::max_element(ends.begin(), ends.end());
    state.counters["take_mib"] = takeBytes() / 1048576.0;
}
BENCHMARK_CAPTURE(BM_EndOfALongWorkAfterItsCancel, take_read, Phase::Read)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kvBenchIterations(5));
BENCHMARK_CAPTURE(BM_EndOfALongWorkAfterItsCancel, take_peaks, Phase::Peaks)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kvBenchIterations(5));
BENCHMARK_CAPTURE(BM_EndOfALongWorkAfterItsCancel, import_copy, Phase::ImportCopy)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kvBenchIterations(5));

// The process's resident bytes now.
int64_t residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

// One whole import of the take, its resident memory looked at every
// millisecond from a thread beside it: the most it grew, in MiB.
void BM_ImportPeakMemory(benchmark::State& state)
{
    if (!longTake().ok) {
        state.SkipWithError("the take could not be made");
        return;
    }
    const std::string target = longTake().folder.path().toStdString() + "/imported.wav";
    std::vector<double> peaks;
    for (auto _ : state) {
        const int64_t before = residentBytes();
        std::atomic<bool> done{false};
        std::atomic<int64_t> most{before};
        std::thread watch([&] {
            while (!done) {
                most = std::max<int64_t>(most, residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto began = std::chrono::steady_clock::now();
        std::string message;
        const KVjobOutcome outcome = workOf(Phase::ImportCopy, target)(&message);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        done = true;
        watch.join();
        ::unlink(target.c_str());
        if (outcome != KVjobOutcome::Done) {
            state.SkipWithError(("the import failed: " + message).c_str());
            return;
        }
        peaks.push_back(static_cast<double>(most - before) / 1048576.0);
        state.SetIterationTime(seconds);
    }
    state.counters["peak_growth_mib_max"] = *std::max_element(peaks.begin(), peaks.end());
    state.counters["take_mib"] = takeBytes() / 1048576.0;
}
BENCHMARK(BM_ImportPeakMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kvBenchIterations(2));

} // namespace
