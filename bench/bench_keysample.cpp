// Key-sample rendering: every key of a 61-key stereo 24-bit multisample of
// 5-second takes rendered from its WAV file, as an export does it, with the
// loop crossfaded (level compensation and click/pop fades on) or without loop.
#include "bench_pairs.h"
#include "bench_takes.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Keys 36 to 96 are covered, and a take is 5 * 44100 = 220500 frames long.
enum { kRate = 44100, kFrames = 5 * kRate, kLowKey = 36, kKeys = 61 };

QTemporaryDir& benchFolder()
{
    // Built on first use and destroyed at exit, which removes the takes from disk.
    static QTemporaryDir dir;
    return dir;
}

// A decaying two-partial tone per key, written once for every key.
KVprj* multisampleProject()
{
    // The lambda runs on the first call only. The library may enter the benchmark several times
    // for each argument, and all those runs share this project and its 61 files.
    static KVprj* project = [] {
        KVprj* p = static_cast<KVprj*>(std::calloc(1, sizeof(KVprj)));
        KVutil_copyText(p->name, "Bench");
        KVutil_copyText(p->datapath, benchFolder().path().toUtf8().constData());
        p->multisampleCount = 1;
        KVmsl* ms = &p->multisamples[0];
        KVutil_copyText(ms->name, "Layer 1");
        KVwaveformat format;
        KVwav_formatFromName("44.1KHz, Stereo, 24bit", &format);
        // Six bytes a frame, two channels of three bytes. Every key overwrites the whole buffer,
        // so one allocation serves them all.
        std::vector<uint8_t> data(static_cast<size_t>(kFrames) * 6);
        for (int key = kLowKey; key < kLowKey + kKeys; ++key) {
            // Equal temperament around key 69 at 440 Hz: key 57 gives 220 Hz, and key 36 about
            // 65.4 Hz.
            const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            for (int i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(i) / kRate;
                // The partials' levels add up to 0.8 at most, so the sum stays within full scale.
                const double s = std::exp(-0.3 * t) * (0.6 * std::sin(2 * M_PI * hz * t) +
                                                      0.2 * std::sin(2 * M_PI * 2.01 * hz * t));
                kvBenchPutStereo24(data, i, s);
            }
            kvBenchWriteKey(key, p, ms, format, data);
        }
        return p;
    }();
    return project;
}

// Positions and lengths are in frames: the note runs from 2205 to 216090 and the loop from 66150
// to 176400. The 22050-frame crossfade is shorter than both the loop and the stretch from Note_In
// to Loop_In.
void setMarkers(KVmsl_key* k, int loopMode)
{
    k->Silence_In = 0;
    k->Silence_Out = kRate / 20;
    k->Note_In = kRate / 20;
    k->Note_Out = kFrames - kRate / 10;
    k->Loop_In = kRate * 3 / 2;
    k->Loop_Out = kRate * 4;
    k->loopMode = static_cast<uint8_t>(loopMode);
    k->xfadeLength = kRate / 2;
    k->bfXfadeLength = kRate / 4;
    k->xfadeCurve = 2;
    k->bfXfadeCurve = 1;
    k->autogain = 1;
    k->clickPop = 1;
}

void BM_RenderMultisample(benchmark::State& state)
{
    KVprefs_setDefaults();
    KVprj* p = multisampleProject();
    KVmsl* ms = &p->multisamples[0];
    const int loopMode = static_cast<int>(state.range(0));
    int64_t frames = 0;
    for (auto _ : state) {
        for (int key = kLowKey; key < kLowKey + kKeys; ++key) {
            // The project outlives each run, so the markers are set again here; otherwise a key
            // would keep the loop mode of the previous argument.
            setMarkers(&ms->keys[key], loopMode);
            const std::string path = KVkey_samplePath(key, p, ms->name);
            KVwaveformat in{}, out{};
            uint8_t* input = nullptr;
            uint8_t* note = nullptr;
            uint8_t* release = nullptr;
            int32_t inputBytes = 0, noteBytes = 0, releaseBytes = 0;
            char error[KV_MSG_SIZE];
            if (!KVdsp_renderKeySample(p, ms, &ms->keys[key], key, path.c_str(), &in, &input, &inputBytes,
                                       true, &out, &note, &noteBytes, &release, &releaseBytes, nullptr,
                                       nullptr, nullptr, nullptr, error, false)) {
                state.SkipWithError(error);
                std::free(input);
                // Leaving the loop early is allowed only because SkipWithError was called first.
                return;
            }
            kvBenchKeep(note);
            // The rendered length is counted in the output format's own block size, so the rate
            // measures frames produced, not frames read.
            frames += noteBytes / out.nBlockAlign;
            std::free(note);
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetLabel(loopMode == 0 ? "no loop" : (loopMode == 1 ? "forward" : "forward-backward"));
}
// The arguments are the loop modes: 0 none, 1 forward, 2 forward-backward.
BENCHMARK(BM_RenderMultisample)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
