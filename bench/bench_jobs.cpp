// The window's event loop while long work runs: the longest time a timer of
// the window's thread fired late while the work ran as a job (copies taken
// and the job started on the window's thread, the work on its worker), beside
// the time the same work blocked the loop when it ran on the window's thread
// itself. Three pieces of work: a WAV-set export of 4 layers x 61 keys, a
// normalise of the same project's takes, and a loop-end search on a
// 10-minute stereo take.
#include "bench_pairs.h"
#include "kv_audio.h"
#include "kv_batch.h"
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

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

enum { kRate = 44100, kFrames = 3 * kRate, kFirstKey = 36, kKeys = 61, kLayers = 4 };
// The watching timer's period: its lateness is what the loop was blocked
// beyond it.
constexpr int kTickMs = 2;

const ExportSettings kWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME |
                             KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_OFF;

// 4 layers x 61 keys of 3-second stereo 24-bit takes, each a decaying tone
// with a crossfaded forward loop.
struct JobProject {
    QTemporaryDir dir;
    std::unique_ptr<KVprj, void (*)(void*)> project{static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))), std::free};
    std::string out;
    JobProject()
    {
        KVprefs_setDefaults();
        KVprj* p = project.get();
        KVutil_copyText(p->name, "Jobs");
        KVutil_copyText(p->datapath, dir.path().toUtf8().constData());
        p->multisampleCount = kLayers;
        out = dir.path().toStdString() + "/out";
        QDir().mkpath(QString::fromStdString(out));
        KVwaveformat format;
        KVwav_formatFromName("44.1KHz, Stereo, 24bit", &format);
        std::vector<uint8_t> data(static_cast<size_t>(kFrames) * format.nBlockAlign);
        for (int m = 0; m < kLayers; ++m) {
            KVmsl* layer = &p->multisamples[m];
            KVutil_formatText(layer->name, sizeof layer->name, "Layer %d", m + 1);
            layer->KBrangeIn = kFirstKey;
            layer->KBrangeOut = kFirstKey + kKeys - 1;
            layer->mappingsettings.range_start = 32 * m;
            layer->mappingsettings.range_end = 32 * m + 31;
            layer->recordsettings = g_prefs.recordsettings;
            for (int k = 0; k < KV_KEYS; ++k)
                KVkey_initNew(&layer->keys[k], k);
            for (int k = kFirstKey; k < kFirstKey + kKeys; ++k) {
                const double hz = 440.0 * std::pow(2.0, (k - 69) / 12.0);
                const double level = 0.2 + 0.15 * m;
                uint8_t* b = data.data();
                for (int f = 0; f < kFrames; ++f) {
                    const double v = level * std::exp(-f / (1.5 * kRate)) * std::sin(2 * M_PI * hz * f / kRate);
                    const int s = static_cast<int>(v * 8388607.0);
                    for (int c = 0; c < 2; ++c, b += 3) {
                        b[0] = static_cast<uint8_t>(s);
                        b[1] = static_cast<uint8_t>(s >> 8);
                        b[2] = static_cast<uint8_t>(s >> 16);
                    }
                }
                const std::string path = KVkey_samplePath(k, p, layer->name);
                char error[KV_MSG_SIZE];
                KVwav_writeFile(path.c_str(), &format, data.data(), static_cast<uint32_t>(data.size()), nullptr, 0,
                                nullptr, 0, error);
                KVmsl_key& key = layer->keys[k];
                key.hasSample = 1;
                key.selected = 1;
                key.clickPop = 0;
                key.Note_In = 0;
                key.Note_Out = kFrames - 1;
                key.loopMode = KV_LOOP_FORWARD;
                key.Loop_In = kRate;
                key.Loop_Out = 2 * kRate;
                key.xfadeLength = kRate / 10;
            }
        }
    }
};

JobProject& jobProject()
{
    static JobProject p;
    return p;
}

// A 10-minute stereo 16-bit take: a slowly beating two-partial tone, and a
// key record that searches its loop end as the record settings place it.
struct LongTake {
    KVwaveformat format{};
    std::vector<uint8_t> data;
    KVmsl_key key{};
    LongTake()
    {
        KVprefs_setDefaults();
        KVwav_formatFromName("44.1KHz, Stereo, 16bit", &format);
        const int frames = 600 * kRate;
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

// The longest lateness (ms) of a timer of this thread while the job runs,
// from just before start() until its end was delivered; negative when the
// work failed.
double longestBlockAsJob(const Start& start)
{
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    qint64 last = 0;
    qint64 worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - static_cast<qint64>(kTickMs) * 1000000);
        last = now;
    });
    KVjob job;
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &KVjob::finished, [&](KVjobOutcome outcome, const QString&) {
        done = outcome == KVjobOutcome::Done;
        loop.quit();
    });
    QTimer::singleShot(kTickMs * 5, [&] { job.start(start()); });
    clock.start();
    tick.start();
    loop.exec();
    // A tick due right after the end still tells of a last block.
    QEventLoop after;
    QTimer::singleShot(kTickMs * 3, &after, &QEventLoop::quit);
    after.exec();
    tick.stop();
    return done ? worst / 1e6 : -1.0;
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

void runBlocking(benchmark::State& state, const Start& start)
{
    std::vector<double> asJob;
    std::vector<double> onThread;
    for (auto _ : state) {
        const double job = longestBlockAsJob(start);
        const double thread = blockOnThisThread(start);
        if (job < 0 || thread < 0) {
            state.SkipWithError("the work failed");
            return;
        }
        asJob.push_back(job);
        onThread.push_back(thread);
        state.SetIterationTime(job / 1000.0);
    }
    // The same timer over a job that only waits as long: what the machine's
    // other load makes it late by anyway.
    const double waitMs = KVbenchPairs::median(onThread);
    const double idle = longestBlockAsJob([waitMs]() -> KVjob::Work {
        return [waitMs](std::string*) {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(waitMs));
            return KVjobOutcome::Done;
        };
    });
    state.counters["idle_longest_block_ms"] = idle;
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
BENCHMARK(BM_LoopBlockedByExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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
BENCHMARK(BM_LoopBlockedByNormalize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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
    state.counters["take_minutes"] = 10;
}
BENCHMARK(BM_LoopBlockedByFindLoopOut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
