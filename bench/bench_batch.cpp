// Batch work over a whole project: 4 layers x 61 keys of 3-second stereo
// 24-bit takes. Normalising every file on all cores paired with sox
// normalising the same files with 8 processes at once, and re-detecting every
// key's note and loop with the default record settings.
#include "kv_batch.h"
#include "bench_pairs.h"
#include "bench_spawn.h"
#include "bench_takes.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum { kRate = 44100, kFrames = 3 * kRate, kLowKey = 36, kKeys = 61, kLayers = 4 };

QTemporaryDir& batchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// The program's default record settings.
void setRecordSettings(KVrecordsettings& r)
{
    KVprefs_setDefaults();
    r = g_prefs.recordsettings;
}

// Each take: 0.2 s of quiet, then a decaying two-partial tone.
KVprj* batchProject()
{
    static KVprj* project = [] {
        KVprj* p = static_cast<KVprj*>(std::calloc(1, sizeof(KVprj)));
        KVutil_copyText(p->name, "Batch");
        KVutil_copyText(p->datapath, batchFolder().path().toUtf8().constData());
        p->multisampleCount = kLayers;
        KVwaveformat format;
        KVwav_formatFromName("44.1KHz, Stereo, 24bit", &format);
        std::vector<uint8_t> data(static_cast<size_t>(kFrames) * 6);
        for (int layer = 0; layer < kLayers; ++layer) {
            KVmsl* ms = &p->multisamples[layer];
            KVutil_copyText(ms->name, ("Layer " + std::to_string(layer + 1)).c_str());
            setRecordSettings(ms->recordsettings);
            ms->KBrangeIn = kLowKey;
            ms->KBrangeOut = kLowKey + kKeys - 1;
            const double level = 0.2 + 0.2 * layer;
            for (int key = kLowKey; key < kLowKey + kKeys; ++key) {
                const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
                for (int i = 0; i < kFrames; ++i) {
                    const double t = static_cast<double>(i) / kRate - 0.2;
                    const double s = t < 0 ? 0.0
                                           : level * std::exp(-0.5 * t) *
                                                 (0.7 * std::sin(2 * M_PI * hz * t) +
                                                  0.3 * std::sin(2 * M_PI * 2.01 * hz * t));
                    kvBenchPutStereo24(data, i, s);
                }
                kvBenchWriteKey(key, p, ms, format, data);
                KVmsl_key& k = ms->keys[key];
                k.selected = 1;
                k.hasSample = 1;
                k.Silence_In = 0;
                k.Silence_Out = kRate / 10;
            }
        }
        return p;
    }();
    return project;
}

struct BatchKey {
    KVmsl* multisample;
    int key;
};

std::vector<BatchKey> allKeys(KVprj* p)
{
    std::vector<BatchKey> keys;
    for (int layer = 0; layer < kLayers; ++layer)
        for (int key = kLowKey; key < kLowKey + kKeys; ++key)
            keys.push_back({&p->multisamples[layer], key});
    return keys;
}

// The key files of the project and their first bytes, so that every run
// starts from the same takes.
struct PristineTakes {
    std::vector<std::string> paths;
    std::vector<QByteArray> bytes;
    explicit PristineTakes(const std::vector<BatchKey>& keys, KVprj* p)
    {
        for (const BatchKey& k : keys) {
            paths.push_back(KVutil_localPath(KVkey_samplePath(k.key, p, k.multisample->name)));
            QFile file(QString::fromStdString(paths.back()));
            file.open(QIODevice::ReadOnly);
            bytes.push_back(file.readAll());
        }
    }
    void restore() const
    {
        for (size_t i = 0; i < paths.size(); ++i) {
            QFile file(QString::fromStdString(paths[i]));
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(bytes[i]);
        }
        ::sync();
    }
};

double secondsOf(const std::function<bool()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? s : -1.0;
}

// What the normalize dialog runs, every key file rewritten in place at the
// target on all cores, paired in alternating order with sox normalising the
// same files, 8 processes at once. Both sides start from the same takes and
// do the same writing: each file goes to a temporary file that is synced,
// renamed over the take, and its folder synced, as the program's writer does.
void BM_NormalizeProjectVsSox8(benchmark::State& state)
{
    KVprj* p = batchProject();
    const std::vector<BatchKey> keys = allKeys(p);
    const PristineTakes takes(keys, p);
    std::vector<std::vector<std::string>> soxCommands;
    for (const std::string& path : takes.paths)
        soxCommands.push_back({"sox", path, path + ".sox.wav", "gain", "-n", "-1"});
    const std::string folder = KVutil_localPath(batchFolder().path().toStdString());
    const auto commitSox = [&](size_t i) {
        const std::string written = takes.paths[i] + ".sox.wav";
        const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        std::string error;
        return synced && ::rename(written.c_str(), takes.paths[i].c_str()) == 0 &&
               KVutil_syncFolder(folder, &error);
    };
    KVbenchPairs pairs;
    for (auto _ : state) {
        const bool ok = pairs.run(
            [&] {
                takes.restore();
                std::atomic<int> failed{0};
                return secondsOf([&] {
                    KVbatch_run(static_cast<int>(keys.size()),
                                [&](int i) {
                                    char error[KV_MSG_SIZE];
                                    if (!KVkey_normalize(p, keys[i].multisample, keys[i].key, -1.0, false, false,
                                                         error))
                                        ++failed;
                                },
                                nullptr);
                    return failed == 0;
                });
            },
            [&] {
                takes.restore();
                return secondsOf([&] { return kvBenchSpawnAll(soxCommands, 8, commitSox); });
            });
        if (!ok) {
            state.SkipWithError("a normalise or sox failed");
            break;
        }
        state.SetIterationTime(pairs.lastMeasured());
    }
    pairs.report(state, "per_sox", "program_s", "sox_s");
    state.counters["files"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_NormalizeProjectVsSox8)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(kvBenchIterations(kBenchPairs));

// What the auto dialog runs: note detection and loop search on every key,
// from the untouched records each time.
void BM_AutoDetectProject(benchmark::State& state)
{
    KVprj* p = batchProject();
    const std::vector<BatchKey> keys = allKeys(p);
    std::vector<KVmsl_key> original;
    for (const BatchKey& k : keys)
        original.push_back(k.multisample->keys[k.key]);
    std::vector<KVautoSettings> settings(kLayers);
    for (int layer = 0; layer < kLayers; ++layer) {
        settings[layer].autoNote = true;
        KVauto_settingsFor(&p->multisamples[layer], nullptr, 0, &settings[layer]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i].multisample->keys[keys[i].key] = original[i];
        state.ResumeTiming();
        KVbatch_run(static_cast<int>(keys.size()),
                    [&](int i) {
                        char error[KV_MSG_SIZE];
                        const int layer = static_cast<int>(keys[i].multisample - p->multisamples);
                        KVauto_detectKey(p, keys[i].multisample, keys[i].key, settings[layer], error);
                    },
                    nullptr);
    }
}
BENCHMARK(BM_AutoDetectProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kvBenchIterations(3));

} // namespace
