#include "kv_plugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

// Offline bounce of one note of Debian's Kars synth (dpf-plugins-vst) into a
// 3 s take at 44.1 kHz, 16-bit stereo: 0.5 s before the note, 2 s of note.
// The counter is rendered seconds per wall-clock second.
static void BM_offlineBounce(benchmark::State& state)
{
    const double takeSeconds = 3.0;
    KVaudio_resetEngineState();
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->inputParams.sampleRate = 44100;
    engine->inputParams.bitsPerSample = 16;
    engine->inputParams.numberOfChannels = 2;
    KVpluginhost host;
    KVplugin_initHost(&host);
    char message[KV_MSG_SIZE];
    if (!KVplugin_load(&host, "/usr/lib/vst/Kars-vst.so", 44100.0f, 16, message)) {
        state.SkipWithError(message);
        return;
    }
    KVplugin_open(&host, 44100.0f, 16);
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(engine->recordMutex);
            engine->bounceNote = 60;
            engine->bouncePreSeconds = 0.5f;
            engine->bounceNoteSeconds = 2.0f;
            engine->bounceVelocityOn = 100;
        }
        KVaudio_startRecording(takeSeconds);
        host.rendering = true;
        std::thread loop([&host] { KVplugin_renderLoop(&host); });
        while (KVaudio_isRecording())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        host.rendering = false;
        loop.join();
    }
    state.counters["rendered_s_per_s"] =
        benchmark::Counter(takeSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    KVplugin_unload(&host, message);
    KVaudio_resetEngineState();
}
BENCHMARK(BM_offlineBounce)->Unit(benchmark::kMillisecond)->UseRealTime();
