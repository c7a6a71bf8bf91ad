// Batch work over a whole project: 4 layers x 61 keys of 3-second stereo
// 24-bit takes. Normalising every file on all cores beside sox normalising
// the same files with 8 processes at once, and re-detecting every key's note
// and loop with the default record settings.
#include "kv_batch.h"
#include "bench_takes.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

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

// What the normalize dialog runs: every key file rewritten at the target.
void BM_NormalizeProject(benchmark::State& state)
{
    KVprj* p = batchProject();
    const std::vector<BatchKey> keys = allKeys(p);
    for (auto _ : state) {
        KVbatch_run(static_cast<int>(keys.size()),
                    [&](int i) {
                        char error[KV_MSG_SIZE];
                        KVkey_normalize(p, keys[i].multisample, keys[i].key, -1.0, false, false, error);
                    },
                    nullptr);
    }
    state.counters["files"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_NormalizeProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The yardstick: sox normalising the same files, 8 processes at once.
void BM_NormalizeProjectSox8(benchmark::State& state)
{
    batchProject();
    const QString folder = batchFolder().path();
    const std::string command = "cd '" + folder.toStdString() +
                                "' && mkdir -p sox && ls *.wav | xargs -P8 -I{} sox '{}' 'sox/{}' gain -n -1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sox failed");
    }
}
BENCHMARK(BM_NormalizeProjectSox8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
BENCHMARK(BM_AutoDetectProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
