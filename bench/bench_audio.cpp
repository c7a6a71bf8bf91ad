#include "bench_pairs.h"
#include "kv_audio.h"
#include "kv_take.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// The callbacks' cost per buffer of 256 stereo 24-bit frames, as the JACK and
// ALSA streams deliver them. Items are frames.

namespace {

const unsigned long kFrames = 256;

class QuietListener : public AudioListener {};

KVaudioparams stereo24()
{
    KVaudioparams params;
    params.deviceIndex = -1;
    params.sampleRate = 44100;
    params.bitsPerSample = 24;
    params.numberOfChannels = 2;
    return params;
}

} // namespace

// Levels to one listener, then the copy into the recording buffer.
static void BM_inputCallback(benchmark::State& state)
{
    KVaudio_resetEngineState();
    static QuietListener listener;
    KVaudio_addListener(&listener);
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->inputParams = stereo24();
    KVaudio_startRecording(60.0);
    std::vector<uint8_t> input(kFrames * 6);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = static_cast<uint8_t>(i * 37);
    for (auto _ : state) {
        KVaudio_processInput(engine, input.data(), kFrames);
        if (engine->recordBuffer.position + static_cast<int32_t>(kFrames) > engine->recordBuffer.frames)
            engine->recordBuffer.position = 0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
    KVaudio_resetEngineState();
}
BENCHMARK(BM_inputCallback);

// A playing loop with a position report to one listener; range(0) = 1 fades
// the buffer as a stop request does (the costliest buffer; its count includes
// queueing and starting the loop again, which a stop makes necessary).
static void BM_outputCallback(benchmark::State& state)
{
    KVaudio_resetEngineState();
    static QuietListener listener;
    KVaudio_addListener(&listener);
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->outputParams = stereo24();
    engine->outputRunning = true;
    const bool fade = state.range(0) != 0;
    KVaudiosegment loop;
    loop.params = engine->outputParams;
    loop.frames = 44100;
    loop.bytes = loop.frames * 6;
    loop.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(loop.bytes)));
    for (int32_t i = 0; i < loop.bytes; i++)
        loop.data[i] = static_cast<uint8_t>(i * 13);
    loop.repeat = true;
    std::vector<uint8_t> output(kFrames * 6);
    KVaudio_queueSegment(&loop);
    KVaudio_startPlayback(0);
    for (auto _ : state) {
        if (fade) {
            KVaudio_queueSegment(&loop);
            KVaudio_startPlayback(0);
            KVaudio_requestStop();
        }
        KVaudio_processOutput(engine, output.data(), kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
    KVaudio_resetEngineState();
    KVaudio_resetSegment(&loop);
}
BENCHMARK(BM_outputCallback)->Arg(0)->Arg(1);

// The whole-take check the recording pass makes on the window's thread once a
// take has ended, over 10 s of stereo 24-bit take with xruns reported from its
// first buffer to its last (the longest search), and the search for a zero
// period after it: range(0) = 1 holds a tone, 0 silence (every frame
// repeating, asked once per row; every frame zero). Items are frames.
static void BM_takeWholeCheck(benchmark::State& state)
{
    const int32_t frames = 441000, period = 1024;
    std::vector<uint8_t> data(static_cast<size_t>(frames + 1) * 6, 0);
    if (state.range(0)) {
        for (int32_t f = 0; f < frames; f++) {
            const int32_t v = static_cast<int32_t>(4000000.0 * std::sin(f * 0.0627));
            for (int c = 0; c < 2; c++) {
                uint8_t* q = &data[static_cast<size_t>(f) * 6 + c * 3];
                q[0] = static_cast<uint8_t>(v);
                q[1] = static_cast<uint8_t>(v >> 8);
                q[2] = static_cast<uint8_t>(v >> 16);
            }
        }
    }
    KVtake take{};
    KVaudio_waveformatFromParams(&take.format, stereo24());
    take.data = data.data();
    take.frames = frames;
    take.bytes = frames * 6;
    KVtakeXruns xruns;
    xruns.count = 2;
    xruns.firstFrame = 0;
    xruns.lastFrame = frames - period;
    xruns.periodFrames = period;
    KVtakeArrival arrival;
    arrival.xruns = xruns;
    arrival.periodFrames = period;
    for (auto _ : state) {
        const KVtakeWhole whole = KVtake_checkWhole(take, arrival);
        kvBenchKeep(whole);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_takeWholeCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
