#include "kv_audio.h"

#include <benchmark/benchmark.h>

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
