// The waveform editor with a 10-minute stereo 24-bit 48 kHz take: loading the
// key into the view, a full repaint of a 1600 x 500 view at full zoom-out and
// at closer zooms, and the memory the view keeps for the take.
#include "WaveformItem.h"
#include "WaveformView.h"
#include "kv_keysample.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum { kRate = 48000, kFrames = 10 * 60 * kRate, kWidth = 1600, kHeight = 500 };

// A take of notes struck every five seconds, decaying, stereo; the engine's
// display copies (the top 16 bits of each 24-bit sample) as a loaded key has them.
struct Take {
    Take()
    {
        KVwav_formatFromName("48KHz, Stereo, 24bit", &sample.format);
        sample.frames = kFrames;
        sample.dataBytes = kFrames * 6;
        data.resize(static_cast<size_t>(sample.dataBytes));
        left.resize(kFrames);
        right.resize(kFrames);
        uint8_t* p = data.data();
        for (int i = 0; i < kFrames; ++i) {
            const double t = (i % (5 * kRate)) / static_cast<double>(kRate);
            const double level = 0.9 * std::exp(-t * 0.7);
            const double phase = 2.0 * M_PI * i / kRate;
            const int32_t l = static_cast<int32_t>(8388607 * level * std::sin(220.0 * phase));
            const int32_t r = static_cast<int32_t>(8388607 * level * std::sin(110.0 * phase + 0.3));
            for (int32_t v : {l, r}) {
                *p++ = static_cast<uint8_t>(v & 0xff);
                *p++ = static_cast<uint8_t>((v >> 8) & 0xff);
                *p++ = static_cast<uint8_t>((v >> 16) & 0xff);
            }
            left[static_cast<size_t>(i)] = static_cast<int16_t>(l >> 8);
            right[static_cast<size_t>(i)] = static_cast<int16_t>(r >> 8);
        }
        sample.data = data.data();
        sample.left = left.data();
        sample.right = right.data();
        sample.keyRecord = &key;
        key.Note_In = kRate / 100;
        key.Note_Out = kFrames - kRate;
        key.Loop_In = kFrames / 3;
        key.Loop_Out = kFrames / 2;
        key.loopMode = KV_LOOP_FORWARD;
        key.xfadeLength = kRate / 10;
        key.Release_In = key.Note_Out;
        key.Release_Out = kFrames - 100;
        key.Cursor = kRate;
        for (int32_t& c : key.loopOutCandidates)
            c = -1;
    }
    KVsample sample{};
    KVmsl_key key{};
    std::vector<uint8_t> data;
    std::vector<int16_t> left;
    std::vector<int16_t> right;
};

Take& take()
{
    static Take t;
    return t;
}

// A view as the editor shows it: every marker group on, the take loaded.
struct Editor {
    Editor()
    {
        view.resize(kWidth, kHeight);
        view.show();
        for (const char* group : {"Note", "Loop", "LoopSearch", "Release", "Silence", "Cursor"})
            view.setMarkerGroupVisible(group, true);
        take().key.viewStateTag = 0.0f;
        view.updateWaveformsFromSample(&take().sample);
    }
    void repaint() { view.viewport()->render(&image); }

    WaveformView view;
    QImage image{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};
};

} // namespace

// Loading the key into the view: its copy of both channels and the min/max
// summaries, the markers placed, the view fitted.
static void BM_WaveformView_LoadTenMinuteKey(benchmark::State& state)
{
    Take& t = take();
    WaveformView view;
    view.resize(kWidth, kHeight);
    view.show();
    for (auto _ : state) {
        t.key.viewStateTag = 0.0f;
        view.updateWaveformsFromSample(&t.sample);
    }
}
BENCHMARK(BM_WaveformView_LoadTenMinuteKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same from the WAV file on disk: the engine's read and display copies
// first, then the view.
static void BM_WaveformView_LoadTenMinuteKeyFromFile(benchmark::State& state)
{
    QTemporaryDir dir;
    KVwaveformat format = take().sample.format;
    const std::string path = (dir.path() + "/take.wav").toStdString();
    char message[KV_MSG_SIZE];
    if (!KVwav_writeFile(path.c_str(), &format, take().data.data(), static_cast<uint32_t>(take().sample.dataBytes),
                         nullptr, 0, nullptr, 0, message)) {
        state.SkipWithError(message);
        return;
    }
    WaveformView view;
    view.resize(kWidth, kHeight);
    view.show();
    KVmsl_key key = take().key;
    for (auto _ : state) {
        KVsample sample{};
        KVkey_loadSample(path.c_str(), &sample);
        sample.keyRecord = &key;
        key.viewStateTag = 0.0f;
        view.updateWaveformsFromSample(&sample);
        state.PauseTiming();
        KVkey_freeSample(&sample);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WaveformView_LoadTenMinuteKeyFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full repaint of the viewport. The first argument is the zoom relative to
// the whole take fitted into the view (1 = full zoom-out, 20028 = 1 pixel per
// frame, 200280 = 10 pixels per frame, the largest zoom); the second switches
// the loop overlay on.
static void BM_WaveformView_FullRepaint(benchmark::State& state)
{
    static std::unique_ptr<Editor> editor;
    if (!editor)
        editor = std::make_unique<Editor>();
    WaveformView& view = editor->view;
    view.fitToView(0);
    const double zoom = static_cast<double>(state.range(0));
    view.setTransform(QTransform::fromScale(view.transform().m11() * zoom, 1.0));
    view.centerOn(take().key.Loop_Out, 0);
    view.setLoopOverlayVisible(state.range(1) != 0);
    for (auto _ : state)
        editor->repaint();
    state.counters["frames/pixel"] = 1.0 / view.transform().m11();
}
BENCHMARK(BM_WaveformView_FullRepaint)
    ->ArgsProduct({{1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 20028, 60000, 200280}, {0}})
    ->Args({1, 1})->Args({300, 1})->Args({20028, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// What the view keeps for the take against the take's own sample data, by
// its own count and by the heap's.
static void BM_WaveformView_Memory(benchmark::State& state)
{
    Take& t = take();
    double held = 0;
    double heap = 0;
    for (auto _ : state) {
        const struct mallinfo2 start = mallinfo2();
        auto view = std::make_unique<WaveformView>();
        view->resize(kWidth, kHeight);
        t.key.viewStateTag = 0.0f;
        view->updateWaveformsFromSample(&t.sample);
        const struct mallinfo2 end = mallinfo2();
        heap = static_cast<double>(end.uordblks + end.hblkhd) - static_cast<double>(start.uordblks + start.hblkhd);
        held = static_cast<double>(view->sampleMemoryBytes());
    }
    const double data = t.sample.dataBytes;
    state.counters["sample MB"] = data / 1e6;
    state.counters["view MB"] = held / 1e6;
    state.counters["view/sample"] = held / data;
    state.counters["heap/sample"] = heap / data;
}
BENCHMARK(BM_WaveformView_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

