// Gaps of the plug-in monitor: output callbacks that found the monitor ring
// holding less than the buffer they had to fill, while a hosted VST 2
// instrument plays notes through the render thread for a while. Not a
// benchmark of Google Benchmark: it runs against a live JACK server
// (bench/realtime/run_monitor_gaps.sh starts one beside a busy loop per core).
//
//   monitor_gaps <plug-in> <seconds>
//
// The output stream is the engine's own callback, wrapped to look at the ring
// first; the render thread is started as the program starts it.
#include "kv_audio.h"
#include "kv_plugin.h"

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_callbacks{0};
std::atomic<int64_t> g_gaps{0};

uint32_t ready(KVmonitor* monitor)
{
#ifdef KV_BENCH_HANDWRITTEN_RING
    return static_cast<uint32_t>(KVring_readAvailable(&monitor->ring));
#else
    return static_cast<uint32_t>(KVaudio_monitorHeld(monitor));
#endif
}

int countingOutput(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                   unsigned long flags, void* user)
{
    KVaudioengine* engine = static_cast<KVaudioengine*>(user);
    KVmonitor* monitor = &engine->monitor;
    if (g_counting.load(std::memory_order_relaxed)) {
        // The render thread only adds to the ring, so what is there now the
        // read below gets; less than a buffer is a gap in what is heard.
        const uint64_t wanted = static_cast<uint64_t>(frames) * monitor->params.numberOfChannels;
        g_callbacks.fetch_add(1, std::memory_order_relaxed);
        if (ready(monitor) < wanted)
            g_gaps.fetch_add(1, std::memory_order_relaxed);
    }
    return KVaudio_outputCallback(input, output, frames, time, flags, user);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <plug-in> <seconds>\n", argv[0]);
        return 2;
    }
    const char* plugin = argv[1];
    const double seconds = std::atof(argv[2]);
    char error[KV_MSG_SIZE] = "";
    PaJack_SetClientName("kvmonitorgaps");
    if (!KVaudio_init(error)) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    PaDeviceIndex device = -1;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount() && device < 0; i++) {
        const PaHostApiInfo* api = Pa_GetHostApiInfo(Pa_GetDeviceInfo(i)->hostApi);
        if (api && api->type == paJACK && Pa_GetDeviceInfo(i)->maxOutputChannels > 0)
            device = i;
    }
    jack_client_t* probe = jack_client_open("kvmonitorgaps probe", JackNoStartServer, nullptr);
    if (device < 0 || !probe) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    const int rate = static_cast<int>(jack_get_sample_rate(probe));
    const unsigned period = jack_get_buffer_size(probe);
    jack_client_close(probe);

    KVaudioparams out;
    out.deviceIndex = device;
    out.sampleRate = rate;
    out.bitsPerSample = 16;
    out.numberOfChannels = 2;
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->outputParams = out;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 2;
    params.sampleFormat = paInt16;
    params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowOutputLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &params, rate, KVaudio_framesPerBuffer(rate, params.suggestedLatency),
                      paClipOff, countingOutput, engine) != paNoError) {
        std::fprintf(stderr, "the output stream did not open\n");
        return 1;
    }
    Pa_StartStream(stream);
    engine->outputRunning = true;

    KVpluginhost host;
    KVplugin_initHost(&host);
    char message[KV_MSG_SIZE] = "";
    if (KVplugin_load(&host, plugin, static_cast<float>(rate), 16, message) != 1) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    KVplugin_open(&host, static_cast<float>(rate), 16);
    KVplugin_startRendering(&host);
    // The first read after the ring filled starts the count.
    const auto fillLimit = Clock::now() + std::chrono::seconds(5);
    while (ready(&engine->monitor) == 0 && Clock::now() < fillLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_counting = true;

    // A chord struck again every half second, as a user tries the instrument.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int strike = 0;
    while (Clock::now() < end) {
        const unsigned char note = static_cast<unsigned char>(48 + (strike++ % 4) * 5);
        const unsigned char on[] = {0x90, note, 100}, off[] = {0x80, note, 0};
        KVplugin_sendMidi(&host, on, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        KVplugin_sendMidi(&host, off, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_counting = false;
    std::printf("period %u frames at %d Hz, %.0f s: %lld gap(s) in %lld output callbacks\n", period, rate,
                seconds, static_cast<long long>(g_gaps.load()), static_cast<long long>(g_callbacks.load()));

    KVplugin_stopRendering(&host);
    KVaudio_stopMonitor();
    engine->outputRunning = false;
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    KVplugin_unload(&host, message);
    return 0;
}
