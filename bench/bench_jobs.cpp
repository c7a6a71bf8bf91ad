// The window's event loop while long work runs: the longest time a timer of
// the window's thread fired late while the work ran as a job (copies taken
// and the job started on the window's thread, the work on its worker), beside
// the time the same work blocked the loop when it ran on the window's thread
// itself. Three pieces of work: a WAV-set export of 4 layers x 61 keys, a
// normalise of the same project's takes, and a loop-end search on a
// 10-minute stereo take.
#include "bench_pairs.h"
#include "bench_project.h"
#include "bench_window.h"
#include "KestrelvaneModel.h"
#include "WaveformView.h"
#include "kv_audio.h"
#include "kv_batch.h"
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using JobProject = KVbenchProject;
enum { kRate = 44100, kFirstKey = JobProject::kFirstKey, kKeys = JobProject::kKeys, kLayers = JobProject::kLayers };
// The watching timer's period: its lateness is what the loop was blocked
// beyond it.
constexpr int kTickMs = 2;

const ExportSettings kWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME |
                             KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_OFF;

JobProject& jobProject()
{
    // The layers take the default record settings.
    static JobProject p((KVprefs_setDefaults(), JobProject::Shape{"Jobs", "44.1KHz, Stereo, 24bit", kRate, 0.15, true}));
    return p;
}

// The long take's minutes. The test that runs every benchmark once takes
// half a minute: in the sanitizers' build one search of ten minutes takes a
// minute.
const double kLongTakeMinutes = kvBenchOnce() ? 0.5 : 10.0;

// A stereo 16-bit take that long: a slowly beating two-partial tone, and a
// key record that searches its loop end as the record settings place it.
struct LongTake {
    KVwaveformat format{};
    std::vector<uint8_t> data;
    KVmsl_key key{};
    LongTake()
    {
        KVprefs_setDefaults();
        KVwav_formatFromName("44.1KHz, Stereo, 16bit", &format);
        const int frames = static_cast<int>(kLongTakeMinutes * 60 * kRate);
        data.resize(static_cast<size_t>(frames) * 4);
        for (int f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / kRate;
            const double v = 0.4 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 331.0 * t);
            const int16_t s = static_cast<int16_t>(v * 32767.0);
            for (int c = 0; c < 2; ++c) {
                data[4 * f + 2 * c] = static_cast<uint8_t>(s & 0xff);
                data[4 * f + 2 * c + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
            }
        }
        const KVrecordsettings& rs = g_prefs.recordsettings;
        KVkey_initNew(&key, 60);
        key.Note_In = 0;
        key.Note_Out = frames - 1;
        key.loopMode = KV_LOOP_FORWARD;
        key.Loop_In = static_cast<int32_t>(rs.loopstart * frames / 100.0);
        key.Loop_Out = frames - 1;
        key.LoopSearch_In = static_cast<int32_t>(rs.loopoutsearchstart * frames / 100.0);
        key.LoopSearch_Out = frames - 1;
        key.LoopSearch_Len = static_cast<int32_t>(frames * rs.loopsearchlength / 100.0);
        key.xfadeLength = static_cast<int32_t>(rs.xfadelength * (key.Loop_Out - key.Loop_In) / 100.0);
    }
};

LongTake& longTake()
{
    static LongTake t;
    return t;
}

// How a piece of work starts: on the window's thread it takes its copies and
// returns the work for the worker.
using Start = std::function<KVjob::Work()>;

// What a timer of this thread saw from just before begin() starts a job until
// its end was delivered and what the end left to the event loop (a repaint)
// had run: its longest lateness, the time begin() itself took, the longest
// lateness from the end on, the job's time, and when the longest block began
// from the job's start (ms). ok is false when the work failed or no job
// started.
struct Blocked {
    bool ok = false;
    double longest = 0.0;
    double start = 0.0;
    double afterEnd = 0.0;
    double jobMs = 0.0;
    double longestAt = 0.0;
};

Blocked measureBlock(const std::function<KVjob*()>& begin)
{
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    qint64 last = 0;
    qint64 worst = 0;
    qint64 began = 0;
    qint64 ended = 0;
    qint64 startNs = 0;
    qint64 worstAfterEnd = 0;
    qint64 worstAt = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 late = now - last - static_cast<qint64>(kTickMs) * 1000000;
        if (late > worst)
            worstAt = now - late - began;
        worst = std::max(worst, late);
        if (ended)
            worstAfterEnd = std::max(worstAfterEnd, late);
        last = now;
    });
    QEventLoop loop;
    bool done = false;
    QTimer::singleShot(kTickMs * 5, [&] {
        began = clock.nsecsElapsed();
        KVjob* job = begin();
        startNs = clock.nsecsElapsed() - began;
        if (!job) {
            loop.quit();
            return;
        }
        QObject::connect(job, &KVjob::finished, &loop, [&](KVjobOutcome outcome, const QString&) {
            done = outcome == KVjobOutcome::Done;
            ended = clock.nsecsElapsed();
            loop.quit();
        });
    });
    clock.start();
    tick.start();
    loop.exec();
    // A tick due right after the end still tells of a last block.
    kvBenchRunEventLoopFor(kTickMs * 3);
    tick.stop();
    return {done, worst / 1e6, startNs / 1e6, worstAfterEnd / 1e6, (ended - began) / 1e6, worstAt / 1e6};
}

double longestBlock(const std::function<KVjob*()>& begin)
{
    const Blocked b = measureBlock(begin);
    return b.ok ? b.longest : -1.0;
}

// The same for work started as a job of its own.
double longestBlockAsJob(const Start& start)
{
    KVjobHandle job(new KVjob());
    return longestBlock([&] {
        job->start(start());
        return job.get();
    });
}

// The whole work on this thread: the time the loop was blocked before.
double blockOnThisThread(const Start& start)
{
    const auto begin = std::chrono::steady_clock::now();
    std::string message;
    const bool done = start()(&message) == KVjobOutcome::Done;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    return done ? ms : -1.0;
}

// The same timer over a job that only waits `waitMs`: what the machine's
// other load makes it late by anyway.
double idleBlock(double waitMs)
{
    return longestBlockAsJob([waitMs]() -> KVjob::Work {
        return [waitMs](std::string*) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waitMs));
            return KVjobOutcome::Done;
        };
    });
}

// The work's longest blocks beside those of a job that only waits as long,
// each measured right after its own run: the ratio and the difference of each
// pair (medians), so that a busy machine shows as a ratio near 1 however late
// both are. The first run, with whatever its first use costs, stands apart.
void reportAgainstIdle(benchmark::State& state, const std::vector<double>& blocks, const std::vector<double>& idle)
{
    if (blocks.empty() || blocks.size() != idle.size())
        return;
    std::vector<double> ratio;
    std::vector<double> difference;
    for (size_t i = 0; i < blocks.size(); ++i) {
        ratio.push_back(idle[i] > 0.0 ? blocks[i] / idle[i] : 0.0);
        difference.push_back(blocks[i] - idle[i]);
    }
    state.counters["idle_longest_block_ms"] = KVbenchPairs::median(idle);
    state.counters["block_per_idle_median"] = KVbenchPairs::median(ratio);
    state.counters["block_minus_idle_ms_median"] = KVbenchPairs::median(difference);
    state.counters["first_block_ms"] = blocks.front();
    state.counters["first_minus_idle_ms"] = difference.front();
    if (blocks.size() > 1)
        state.counters["later_block_ms_max"] = *std::max_element(blocks.begin() + 1, blocks.end());
}

void runBlocking(benchmark::State& state, const Start& start)
{
    std::vector<double> asJob;
    std::vector<double> onThread;
    std::vector<double> idle;
    for (auto _ : state) {
        const double job = longestBlockAsJob(start);
        const double thread = blockOnThisThread(start);
        if (job < 0 || thread < 0) {
            state.SkipWithError("the work failed");
            return;
        }
        asJob.push_back(job);
        onThread.push_back(thread);
        idle.push_back(idleBlock(thread));
        state.SetIterationTime(job / 1000.0);
    }
    reportAgainstIdle(state, asJob, idle);
    state.counters["job_longest_block_ms_median"] = KVbenchPairs::median(asJob);
    state.counters["job_longest_block_ms_max"] = *std::max_element(asJob.begin(), asJob.end());
    state.counters["on_gui_thread_block_ms_median"] = KVbenchPairs::median(onThread);
}

// What the export command starts: a copy of the project, the writer on it.
void BM_LoopBlockedByExport(benchmark::State& state)
{
    JobProject& b = jobProject();
    runBlocking(state, [&b]() -> KVjob::Work {
        std::shared_ptr<KVprj> copy = KVprj_copyOf(b.project.get());
        const std::string folder = b.out;
        return [copy, folder](std::string*) {
            char message[KV_MSG_SIZE] = "";
            return KVexport_WavFilesOfProject(folder.c_str(), KV_EXPORT_LONG_TEMPLATE, copy.get(), kWord, false,
                                              message) == KVexportResult::Done
                       ? KVjobOutcome::Done
                       : KVjobOutcome::Failed;
        };
    });
    state.counters["keys"] = kLayers * kKeys;
}
BENCHMARK(BM_LoopBlockedByExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kvBenchIterations(3));

// What the normalize dialog starts: every key of the project's copy at -1 dB,
// several keys at once.
void BM_LoopBlockedByNormalize(benchmark::State& state)
{
    JobProject& b = jobProject();
    runBlocking(state, [&b]() -> KVjob::Work {
        std::shared_ptr<KVprj> copy = KVprj_copyOf(b.project.get());
        return [copy](std::string*) {
            std::vector<std::pair<KVmsl*, int>> keys;
            for (int m = 0; m < kLayers; ++m)
                for (int k = kFirstKey; k < kFirstKey + kKeys; ++k)
                    keys.emplace_back(&copy->multisamples[m], k);
            std::atomic<int> failed{0};
            KVbatch_run(static_cast<int>(keys.size()),
                        [&](int i) {
                            char error[KV_MSG_SIZE];
                            if (!KVkey_normalize(copy.get(), keys[i].first, keys[i].second, -1.0, false, false,
                                                 error))
                                ++failed;
                        },
                        nullptr);
            return failed == 0 ? KVjobOutcome::Done : KVjobOutcome::Failed;
        };
    });
    state.counters["keys"] = kLayers * kKeys;
}
BENCHMARK(BM_LoopBlockedByNormalize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kvBenchIterations(3));

// What Find Loop-Out starts: the loaded take read in place, a copy of the
// record searched.
void BM_LoopBlockedByFindLoopOut(benchmark::State& state)
{
    LongTake& t = longTake();
    runBlocking(state, [&t]() -> KVjob::Work {
        auto key = std::make_shared<KVmsl_key>(t.key);
        const LongTake* take = &t;
        return [key, take](std::string*) {
            return KVkey_searchLoopOutIn(take->format, take->data.data(), static_cast<int32_t>(take->data.size()),
                                         key.get())
                       ? KVjobOutcome::Done
                       : KVjobOutcome::Failed;
        };
    });
    state.counters["take_minutes"] = kLongTakeMinutes;
}
BENCHMARK(BM_LoopBlockedByFindLoopOut)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(kvBenchIterations(3));

// The same search as the info panel's Find Loop-Out runs it in the window: the
// facade's job over the loaded take, with the waveform view following the
// model, so the result is applied, announced and the view repainted.
struct LoadedLongTake {
    QTemporaryDir dir;
    KestrelvaneModel model;
    WaveformView view;
    bool loaded = false;
    LoadedLongTake()
    {
        const LongTake& t = longTake();
        KVprj_allocateArray();
        KVprj_reset();
        if (model.addProject().failed || model.addMultisample(true).failed)
            return;
        KVprj* p = model.currentProjectForEdit();
        KVmsl* layer = model.currentMultisampleForEdit();
        KVutil_copyText(p->datapath, dir.path().toUtf8().constData());
        char error[KV_MSG_SIZE];
        if (!KVwav_writeFile(KVkey_samplePath(60, p, layer->name).c_str(), &t.format, t.data.data(),
                             static_cast<uint32_t>(t.data.size()), nullptr, 0, nullptr, 0, error))
            return;
        KVkey_refreshSampleFlags(false);
        view.resize(1600, 500);
        view.show();
        view.setModel(&model);
        layer->keys[60] = t.key;
        loaded = model.selectKey(60, true) && kvBenchWaitForTake(model);
        // The first paint of the take and what loading left queued, before
        // anything is measured.
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
};

void BM_LoopBlockedByFindLoopOutInTheWindow(benchmark::State& state)
{
    static LoadedLongTake w;
    if (!w.loaded) {
        state.SkipWithError("the take did not load");
        return;
    }
    KVmsl_key* key = &w.model.currentMultisampleForEdit()->keys[60];
    const KVmsl_key before = *key;
    std::vector<double> longest;
    std::vector<double> jobMs;
    std::vector<double> idle;
    double start = 0.0;
    double afterEnd = 0.0;
    double firstAt = -1.0;
    for (auto _ : state) {
        *key = before;
        const Blocked b = measureBlock([&] { return w.model.findLoopOut(); });
        if (!b.ok) {
            state.SkipWithError("the search failed");
            return;
        }
        if (longest.empty())
            firstAt = b.longestAt;
        longest.push_back(b.longest);
        jobMs.push_back(b.jobMs);
        start = std::max(start, b.start);
        afterEnd = std::max(afterEnd, b.afterEnd);
        idle.push_back(idleBlock(b.jobMs));
        state.SetIterationTime(b.longest / 1000.0);
    }
    // The window's own share: starting the search, and applying its result
    // with the view's repaint; beside them what the machine's other load
    // makes the timer late by over a job that only waits as long.
    reportAgainstIdle(state, longest, idle);
    state.counters["job_longest_block_ms_median"] = KVbenchPairs::median(longest);
    state.counters["job_longest_block_ms_max"] = *std::max_element(longest.begin(), longest.end());
    state.counters["start_on_window_ms_max"] = start;
    state.counters["after_end_block_ms_max"] = afterEnd;
    // Where the first run's longest block fell, and how long the searches
    // took: a first run twice as long meets the machine's load twice as often.
    state.counters["first_block_at_ms"] = firstAt;
    state.counters["first_job_ms"] = jobMs.front();
    state.counters["later_job_ms_median"] = KVbenchPairs::median(std::vector<double>(jobMs.begin() + 1, jobMs.end()));
    state.counters["take_minutes"] = kLongTakeMinutes;
}
BENCHMARK(BM_LoopBlockedByFindLoopOutInTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(kvBenchIterations(3));

} // namespace
