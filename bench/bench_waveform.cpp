// The waveform editor with a 10-minute stereo 24-bit 48 kHz take: loading the
// key into the view, a full repaint of a 1600 x 500 view at full zoom-out and
// at closer zooms, and the memory the view keeps for the take.
#include "KestrelvaneModel.h"
#include "WaveformItem.h"
#include "WaveformView.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projects.h"
#include "kv_util.h"
#include "kv_wav.h"

#include "bench_window.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

enum { kRate = 48000, kFrames = 10 * 60 * kRate, kWidth = 1600, kHeight = 500 };

// A take of notes struck every five seconds, decaying, stereo, with its
// display summaries as a loaded key has them.
struct Take {
    Take()
    {
        KVwav_formatFromName("48KHz, Stereo, 24bit", &sample.format);
        sample.frames = kFrames;
        sample.dataBytes = kFrames * 6;
        auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(sample.dataBytes)));
        uint8_t* p = data;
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
        }
        auto display = std::make_shared<KVsampleDisplay>();
        display->adopt(data, sample.dataBytes, sample.format, kFrames);
        sample.data = data;
        sample.display = std::move(display);
        sample.setKeyRecord(&key);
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

// Resident memory of this process in bytes (VmRSS), or its peak (VmHWM).
double residentBytes(const char* field = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == field) {
            double kib = 0;
            status >> kib;
            return kib * 1024.0;
        }
    }
    return 0;
}

} // namespace

// CPU seconds of the whole process, every thread.
static double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Showing the loaded key in the view: the engine's display data shared, the
// markers placed, the view fitted.
static void BM_WaveformView_LoadTenMinuteKey(benchmark::State& state)
{
    Take& t = take();
    WaveformView view;
    view.resize(kWidth, kHeight);
    view.show();
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        t.key.viewStateTag = 0.0f;
        view.updateWaveformsFromSample(&t.sample);
    }
    state.counters["cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpu) * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WaveformView_LoadTenMinuteKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same from the WAV file on disk: the engine's read and its display
// summaries (both channels side by side) first, then the view. The CPU of
// every thread is counted.
static void BM_WaveformView_LoadTenMinuteKeyFromFile(benchmark::State& state)
{
    QTemporaryDir dir;
    KVwaveformat format = take().sample.format;
    const std::string path = (dir.path() + "/take.wav").toStdString();
    char message[KV_MSG_SIZE];
    if (!KVwav_writeFile(path.c_str(), &format, take().sample.data, static_cast<uint32_t>(take().sample.dataBytes),
                         nullptr, 0, nullptr, 0, message)) {
        state.SkipWithError(message);
        return;
    }
    WaveformView view;
    view.resize(kWidth, kHeight);
    view.show();
    KVmsl_key key = take().key;
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        KVsample sample{};
        KVkey_loadSample(path.c_str(), &sample);
        sample.setKeyRecord(&key);
        key.viewStateTag = 0.0f;
        view.updateWaveformsFromSample(&sample);
        state.PauseTiming();
        KVkey_freeSample(&sample);
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpu) * 1e3, benchmark::Counter::kAvgIterations);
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

// What the program keeps for a loaded and shown take against the take's own
// sample data: the view's own count, and the heap and resident memory added
// by loading the key from its file and showing it (the engine's data and
// summaries included).
static void BM_WaveformView_Memory(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/take.wav").toStdString();
    KVwaveformat format = take().sample.format;
    char message[KV_MSG_SIZE];
    if (!KVwav_writeFile(path.c_str(), &format, take().sample.data, static_cast<uint32_t>(take().sample.dataBytes),
                         nullptr, 0, nullptr, 0, message)) {
        state.SkipWithError(message);
        return;
    }
    KVmsl_key key = take().key;
    double held = 0, heap = 0, resident = 0, data = 0;
    for (auto _ : state) {
        auto view = std::make_unique<WaveformView>();
        view->resize(kWidth, kHeight);
        malloc_trim(0);
        const struct mallinfo2 start = mallinfo2();
        const double residentBefore = residentBytes();
        KVsample sample{};
        KVkey_loadSample(path.c_str(), &sample);
        sample.setKeyRecord(&key);
        key.viewStateTag = 0.0f;
        view->updateWaveformsFromSample(&sample);
        const struct mallinfo2 end = mallinfo2();
        resident = residentBytes() - residentBefore;
        heap = static_cast<double>(end.uordblks + end.hblkhd) - static_cast<double>(start.uordblks + start.hblkhd);
        held = static_cast<double>(view->sampleMemoryBytes());
        data = sample.dataBytes;
        view.reset();
        KVkey_freeSample(&sample);
    }
    state.counters["sample MB"] = data / 1e6;
    state.counters["view MB"] = held / 1e6;
    state.counters["view/sample"] = held / data;
    state.counters["heap/sample"] = heap / data;
    state.counters["resident/sample"] = resident / data;
}
BENCHMARK(BM_WaveformView_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// Starts the resident peak (VmHWM) afresh at the current resident size.
void resetResidentPeak()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::write(fd, "5", 1) != 1) {
        }
        ::close(fd);
    }
}

// A 10- and a 20-minute stereo 16-bit 44.1 kHz take as keys 60 and 62 of a
// project in the facade, with the waveform view following the model.
struct TwoTakes {
    enum { kShortFrames = 10 * 60 * 44100, kLongFrames = 20 * 60 * 44100 };
    QTemporaryDir dir;
    KestrelvaneModel model;
    WaveformView view;
    bool ready = false;
    TwoTakes()
    {
        if (!kvBenchWriteEditorTakes(model, dir.path(), {{60, kShortFrames}, {62, kLongFrames}}))
            return;
        view.resize(1600, 500);
        view.show();
        view.setModel(&model);
        ready = true;
    }
};

} // namespace

// The project's key chosen at start, then shown by a click, then the 20-minute
// take and the first again, as clicks on the keys do: the resident peak of each step above what the
// process held before the first, against the larger take shown so far (goal:
// at most 1.25), and what stays resident after it.
static void BM_WaveformView_ShowingTakesInTurn(benchmark::State& state)
{
    static TwoTakes t;
    if (!t.ready) {
        state.SkipWithError("the takes could not be written");
        return;
    }
    const double shortBytes = TwoTakes::kShortFrames * 4.0;
    const double longBytes = TwoTakes::kLongFrames * 4.0;
    // At start the program chooses the project's current key (a load without
    // the key level); the click on that key follows.
    const struct {
        int key;
        bool shown;
        double larger;
        const char* name;
    } steps[] = {{60, false, shortBytes, "start"},
                 {60, true, shortBytes, "first"},
                 {62, true, longBytes, "second"},
                 {60, true, longBytes, "first_again"}};
    for (auto _ : state) {
        malloc_trim(0);
        const double base = residentBytes();
        for (const auto& step : steps) {
            resetResidentPeak();
            t.model.selectKey(step.key, step.shown);
            kvBenchWaitForTake(t.model);
            t.view.viewport()->repaint();
            QCoreApplication::processEvents();
            malloc_trim(0);
            state.counters[std::string(step.name) + "_peak/take"] = (residentBytes("VmHWM:") - base) / step.larger;
            state.counters[std::string(step.name) + "_resident/take"] = (residentBytes() - base) / step.larger;
        }
    }
}
BENCHMARK(BM_WaveformView_ShowingTakesInTurn)->Iterations(1)->Unit(benchmark::kMillisecond);
