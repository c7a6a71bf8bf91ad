// Recording passes from fluidsynth on a JACK server, as the recording dialog
// records them, with the retakes of every pass (for lost frames, or for a
// stale period beside an xrun), the takes beside an xrun that were kept
// whole, and the longest input callback. Not a benchmark of Google Benchmark: it runs for minutes
// against a live server (bench/realtime/run_passes.sh starts one).
//
//   realtime_passes <fluidsynth midi port> <fluidsynth audio port> <passes> <keys> <layers>
//
// Each key's take: 0.5 s lead-in, 0.6 s note, 0.4 s release, recorded again
// (at most three times) while it is not whole (KVtake_checkWhole). The notes go out as the
// program's build sends them: from the input callback (the default), or,
// built with KV_NOTES_FROM_POLL (the program before the callbacks sent
// them), from a thread that polls the take's frames every 2 ms.
#include "bench_jack_stream.h"
#include "kv_audio.h"
#include "kv_midi.h"
#include "kv_take.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_worstNs{0};

// The engine's input buffer, timed.
void timedInput(KVaudioengine* engine, int16_t* samples, unsigned long frames, const KVinputStatus& status)
{
    const auto start = Clock::now();
    KVaudio_inputBuffer(engine, samples, frames, status);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    int64_t worst = g_worstNs.load();
    while (ns > worst && !g_worstNs.compare_exchange_weak(worst, ns)) {
    }
}

bool waitFor(const std::function<bool()>& done, double seconds)
{
    const auto limit = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One take of the key, checked as the dialog checks it; false when it never
// ended.
struct Take {
    KVtakeWhole whole;
    int32_t xruns = 0;
    bool stalePeriod = false; // whether or not it also lost frames
};
bool recordTake(int key, int rate, Take* take)
{
    const double lead = 0.5, note = 0.6, release = 0.4;
    const unsigned char on[3] = {0x90, static_cast<unsigned char>(key), 100};
    const unsigned char off[3] = {0x80, static_cast<unsigned char>(key), 40};
#ifdef KV_NOTES_FROM_POLL
    if (!KVaudio_startRecording(lead + note + release))
        return false;
    // The window's 2 ms timer of the recording dialog.
    if (!waitFor([&] { return KVaudio_takeProgress().frames >= lead * rate; }, 30))
        return false;
    KVmidi_sendMessage(on, 3);
    const int32_t onFrame = KVaudio_takeProgress().frames;
    waitFor([&] { return !KVaudio_isRecording() || KVaudio_takeProgress().frames - onFrame >= note * rate; }, 30);
    KVmidi_sendMessage(off, 3);
#else
    KVtakeNotes notes;
    notes.noteOnFrame = static_cast<int32_t>(lead * rate);
    notes.noteFrames = static_cast<int32_t>(note * rate);
    std::memcpy(notes.noteOn, on, 3);
    std::memcpy(notes.noteOff, off, 3);
    notes.silenceLevel = 1.0f;
    if (!KVaudio_startRecordingWithNotes(lead + note + release, notes))
        return false;
#endif
    if (!waitFor([] { return !KVaudio_isRecording(); }, 30))
        return false;
    const KVtake captured = KVtake_prepare(&KVaudio_getRecorder()->recordBuffer);
    take->xruns = KVaudio_takeXruns().count;
    const KVtakeArrival arrival = KVtake_arrival(static_cast<int32_t>(lead * rate));
    take->whole = KVtake_checkWhole(captured, arrival);
    KVtakeArrival whole = arrival;
    whole.loss = KVinputLoss();
    take->stalePeriod = KVtake_checkWhole(captured, whole).fault == KVtakeWhole::StalePeriod;
    KVaudio_resetTake();
    return true;
}

// A line for a take recorded again.
void reportRetake(int key, const KVtakeWhole& whole)
{
    if (whole.fault == KVtakeWhole::LostFrames)
        std::printf("  key %d: take lost %lld frame(s) at frame %d\n", key, static_cast<long long>(whole.lostFrames),
                    whole.lostAtFrame);
    else if (whole.fault == KVtakeWhole::ZeroPeriod)
        std::printf("  key %d: take held %d frame(s) of digital zeros at frame %d\n", key, whole.zeroFrames,
                    whole.zeroFrame);
    else
        std::printf("  key %d: take repeated a period of %d frame(s) at frame %d after an xrun\n", key,
                    whole.periodFrames, whole.staleFrame);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <midi port> <audio port> <passes> <keys> <layers>\n", argv[0]);
        return 2;
    }
    const std::string midiPort = argv[1], audioPort = argv[2];
    const int passes = std::atoi(argv[3]), keys = std::atoi(argv[4]), layers = std::atoi(argv[5]);
    char error[KV_MSG_SIZE] = "";
    if (!KVaudio_init(error) || !KVmidi_init(error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    const int port = KVmidi_findOutputPort(midiPort.c_str());
    if (port < 0 || !KVmidi_openOutputPort(static_cast<unsigned>(port), error, sizeof error)) {
        std::fprintf(stderr, "no MIDI port %s %s\n", midiPort.c_str(), error);
        return 1;
    }
    jack_client_t* patch = jack_client_open("kvpasses patch", JackNoStartServer, nullptr);
    if (!patch) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    const int rate = static_cast<int>(jack_get_sample_rate(patch));
    KVaudioparams in;
    in.deviceIndex = 0;
    in.sampleRate = rate;
    in.bitsPerSample = 16;
    in.numberOfChannels = 1;
    // The engine's stream, with the input callback timed.
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->inputParams = in;
#ifndef KV_NOTES_FROM_POLL
    engine->inputOnJack = true; // as KVaudio_openStreams sets it for a JACK device
#endif
    KVbenchJackStream stream;
    if (!stream.open("kvpasses", 1, true, engine, &timedInput)) {
        std::fprintf(stderr, "the input stream did not open\n");
        return 1;
    }
    engine->inputRunning = true;
    jack_connect(patch, audioPort.c_str(), stream.portName(0).c_str());

    std::printf("period %u frames at %d Hz, %d pass(es) of %d key(s) x %d layer(s)\n",
                jack_get_buffer_size(patch), rate, passes, keys, layers);
    int totalRetakes = 0, totalStale = 0, stopped = 0, takes = 0, besideXrun = 0, wholeBesideXrun = 0,
        stalePeriods = 0;
    for (int pass = 1; pass <= passes; pass++) {
        int retakes = 0, stale = 0;
        bool passStopped = false;
        g_worstNs = 0;
        // A take that never ended counts as one not whole.
        auto record = [&](int key, Take* take) {
            if (!recordTake(key, rate, take)) {
                take->whole.fault = KVtakeWhole::LostFrames;
                take->whole.lostFrames = -1;
            }
            ++takes;
            besideXrun += take->xruns > 0 ? 1 : 0;
            wholeBesideXrun += take->xruns > 0 && !take->whole.recordAgain() ? 1 : 0;
            stalePeriods += take->stalePeriod ? 1 : 0;
            stale += take->whole.fault == KVtakeWhole::StalePeriod ? 1 : 0;
        };
        for (int layer = 0; layer < layers && !passStopped; layer++) {
            for (int k = 0; k < keys && !passStopped; k++) {
                const int key = 48 + 2 * k;
                int attempt = 0;
                Take take;
                record(key, &take);
                while (take.whole.recordAgain() && attempt < 3) {
                    reportRetake(key, take.whole);
                    ++attempt;
                    ++retakes;
                    take = Take();
                    record(key, &take);
                }
                passStopped = take.whole.recordAgain(); // the dialog stops the pass here
            }
        }
        std::printf("pass %d: %d retake(s) (%d for a stale period)%s, longest input callback %.3f ms\n", pass,
                    retakes, stale, passStopped ? ", stopped after three retakes of one key" : "",
                    g_worstNs.load() / 1e6);
        std::fflush(stdout);
        totalRetakes += retakes;
        totalStale += stale;
        stopped += passStopped ? 1 : 0;
    }
    std::printf("total: %d retake(s) (%d for a stale period), %d of %d pass(es) stopped; %d of %d take(s) beside an "
                "xrun, %d of them kept whole, %d holding a stale period\n",
                totalRetakes, totalStale, stopped, passes, besideXrun, takes, wholeBesideXrun, stalePeriods);
    engine->inputRunning = false;
    stream.close();
    jack_client_close(patch);
    KVmidi_reset();
    return 0;
}
