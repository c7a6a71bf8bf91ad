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
    KVbounce bounce;
    bounce.note = 60;
    bounce.preSeconds = 0.5f;
    bounce.noteSeconds = 2.0f;
    bounce.velocityOn = 100;
    for (auto _ : state) {
        if (!KVaudio_startBounce(takeSeconds, bounce)) {
            state.SkipWithError("the take could not be started");
            break;
        }
        host.rendering = true;
        std::thread loop([&host] { KVplugin_renderLoop(&host); });
        // A take that never ends is an error, not a benchmark that never does.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (KVaudio_isRecording() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const bool ended = !KVaudio_isRecording();
        host.rendering = false;
        loop.join();
        if (!ended) {
            KVaudio_stopRecording();
            state.SkipWithError("the bounced take did not end within a minute");
            break;
        }
    }
    state.counters["rendered_s_per_s"] =
        benchmark::Counter(takeSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    KVplugin_unload(&host, message);
    KVaudio_resetEngineState();
}
BENCHMARK(BM_offlineBounce)->Unit(benchmark::kMillisecond)->UseRealTime();
