// WAV-set and SoundFont 2 export of a 4-layer x 61-key project (stereo 24-bit 48 kHz takes of
// 3 seconds, each with a crossfaded forward loop) to 44.1 kHz 16-bit, and sox
// converting the same take files to the same format in the same run, one
// process per file, for comparison.
#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kLayers = 4;
const int kFirstKey = 36;
const int kKeys = 61;
const int kRate = 48000;
const int kFrames = 3 * kRate;

struct ExportBench {
    QTemporaryDir dir;
    std::unique_ptr<KVprj, void (*)(void*)> project{static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))), std::free};
    std::vector<std::string> takes; // local paths
    std::string out;

    ExportBench()
    {
        KVprj* p = project.get();
        KVutil_copyText(p->name, "Bench");
        KVutil_copyText(p->datapath, dir.path().toStdString().c_str());
        p->multisampleCount = kLayers;
        out = dir.path().toStdString() + "/out";
        QDir().mkpath(QString::fromStdString(out));

        KVwaveformat format;
        KVwav_formatFromName("48KHz, Stereo, 24bit", &format);
        std::vector<uint8_t> data(static_cast<size_t>(kFrames) * format.nBlockAlign);
        for (int m = 0; m < kLayers; ++m) {
            KVmsl* layer = &p->multisamples[m];
            KVutil_formatText(layer->name, sizeof layer->name, "Layer %d", m + 1);
            layer->KBrangeIn = kFirstKey;
            layer->KBrangeOut = kFirstKey + kKeys - 1;
            layer->mappingsettings.range_start = 32 * m;
            layer->mappingsettings.range_end = 32 * m + 31;
            for (int k = 0; k < KV_KEYS; ++k)
                KVkey_initNew(&layer->keys[k], k);
            for (int k = kFirstKey; k < kFirstKey + kKeys; ++k) {
                // A decaying tone per key and layer.
                const double hz = 440.0 * std::pow(2.0, (k - 69) / 12.0);
                const double level = 0.2 + 0.2 * m;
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
                takes.push_back(KVutil_localPath(path));
                KVmsl_key& key = layer->keys[k];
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

ExportBench& bench()
{
    static ExportBench b;
    return b;
}

const ExportSettings kWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_HQ_ON |
                             KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_OFF;

void BM_ExportWavSet(benchmark::State& state)
{
    ExportBench& b = bench();
    char message[KV_MSG_SIZE];
    for (auto _ : state) {
        if (KVexport_WavFilesOfProject(b.out.c_str(), KV_EXPORT_LONG_TEMPLATE, b.project.get(), kWord, false,
                                       message) != KVexportResult::Done)
            state.SkipWithError(message);
    }
    state.counters["files"] = static_cast<double>(b.takes.size());
}
BENCHMARK(BM_ExportWavSet)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same project as one SoundFont 2 bank (16 bit, each sample cut 16
// frames after its loop).
void BM_ExportSoundFont2(benchmark::State& state)
{
    ExportBench& b = bench();
    char message[KV_MSG_SIZE];
    for (auto _ : state) {
        if (KVexport_SoundFont2(b.out.c_str(), "Bench", "sf2", b.project.get(), kWord, message) !=
            KVexportResult::Done)
            state.SkipWithError(message);
    }
    state.counters["bytes"] = static_cast<double>(KVutil_fileSize((b.out + "/Bench.sf2").c_str()));
}
BENCHMARK(BM_ExportSoundFont2)->Unit(benchmark::kMillisecond)->Iterations(2);

// sox does the same conversion (resampling, 24 to 16 bit with its default
// dither), file by file, without loops or level matching.
void BM_SoxConvertTakes(benchmark::State& state)
{
    ExportBench& b = bench();
    for (auto _ : state) {
        int n = 0;
        for (const std::string& take : b.takes) {
            const QString target = QString::fromStdString(b.out) + QString("/sox-%1.wav").arg(n++);
            if (QProcess::execute("sox", {QString::fromStdString(take), "-b", "16", target, "rate", "44100"}) != 0) {
                state.SkipWithError("sox failed");
                break;
            }
        }
    }
    state.counters["files"] = static_cast<double>(b.takes.size());
}
BENCHMARK(BM_SoxConvertTakes)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
