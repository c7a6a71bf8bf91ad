// A stream set on PortAudio: the directions whose devices are not JACK
// clients (ALSA on this platform). Both directions on one device share one
// duplex stream. Where the user chose device channels other than the first
// ones, the stream opens with as many channels as the choice needs and the
// callbacks pick the chosen ones out (into and out of a scratch block the set
// allocates when it opens).
//
// PortAudio's stop and close join the stream's thread, which on an ALSA
// device that is a plug-in of the audio server (PipeWire's "pipewire") may
// wait on the server: each stop and close therefore runs on a thread of its
// own within a limit. A set whose call did not end is never called again;
// that call, once it returns, closes the streams and lets go of PortAudio
// itself. Every call into PortAudio holds PortAudio's one lock, so the late
// call never runs beside the next set's opening.
//
// PortAudio's ALSA thread can be caught for good by a device that fails
// under it (PipeWire's plug-in once its server is gone): its wait for frames
// fails, and the check on its way out goes back to that same check without
// end, printing a line each time, with cancellation disabled, so the abort's
// join never returns. An abort past its limit (a lost server's streams) that
// has not returned a moment later therefore ends the stream's thread itself
// (see StreamThreadEnder): the late call then returns, closes the streams and
// lets go of PortAudio, and the thread spins no longer.
#include "kv_audio_stream_set.h"
#include "kv_util.h"

#include <pa_jack.h>
#include <portaudio.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

__attribute__((tls_model("initial-exec"))) thread_local int t_kvAudioOwnStretch = 0;

namespace {


pid_t currentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The ids of the process's threads, in order.
std::vector<pid_t> threadIds()
{
    std::vector<pid_t> ids;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.')
                ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        ::closedir(tasks);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The calling callback thread's id, asked of the system once per thread.
pid_t callbackThreadId()
{
    static thread_local pid_t id = 0;
    if (id == 0)
        id = currentThreadId();
    return id;
}

// Marks the stretch of a callback that runs the program's own code.
struct CallbackScope {
    CallbackScope() { ++t_kvAudioOwnStretch; }
    ~CallbackScope() { --t_kvAudioOwnStretch; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Ends PortAudio stream threads whose stop passed its limit. Each such thread
// is named by its id in a slot; a signal sent to it runs the handler on that
// thread, which ends it (its cleanup handlers run, as on the cancel that
// PortAudio's abort asks for) unless it is inside a stretch of the program's
// own (a callback, the console's writer: locks, allocations), in which case
// the signal is sent again a moment later. Signals go out only
// while the stop has not returned (the thread is not yet joined, so its id is
// its own), and the handler acts only on an id in a slot.
class StreamThreadEnder {
public:
    static constexpr int kSlots = 16;

    // Asks the threads to end until `ended` is true, from `grace` on, for
    // at most `budget`.
    static void endUntil(std::vector<pid_t> threads, std::shared_ptr<std::atomic<int>> state, int endedValue,
                         std::chrono::milliseconds grace, std::chrono::milliseconds budget)
    {
        threads.erase(std::remove(threads.begin(), threads.end(), 0), threads.end());
        if (threads.empty())
            return;
        install();
        try {
            std::thread([threads, state, endedValue, grace, budget] {
                const auto start = std::chrono::steady_clock::now() + grace;
                while (state->load() != endedValue && std::chrono::steady_clock::now() < start)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::vector<int> slots;
                for (pid_t id : threads)
                    slots.push_back(take(id));
                const auto limit = std::chrono::steady_clock::now() + budget;
                while (state->load() != endedValue && std::chrono::steady_clock::now() < limit) {
                    for (size_t i = 0; i < threads.size(); ++i)
                        if (slots[i] >= 0 && g_slots[slots[i]].load() == threads[i])
                            ::syscall(SYS_tgkill, ::getpid(), threads[i], signalNumber());
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                for (size_t i = 0; i < threads.size(); ++i)
                    if (slots[i] >= 0) {
                        pid_t id = threads[i];
                        g_slots[slots[i]].compare_exchange_strong(id, 0);
                    }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the late call is left to end alone.
        }
    }

private:
    static int signalNumber() { return SIGRTMIN + 6; }

    static void install()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction action {};
            action.sa_handler = &onSignal;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(signalNumber(), &action, nullptr);
        });
    }

    static int take(pid_t id)
    {
        for (int i = 0; i < kSlots; ++i) {
            pid_t free = 0;
            if (g_slots[i].compare_exchange_strong(free, id))
                return i;
        }
        return -1;
    }

    // Async-signal context: a system call, atomics and the thread's own end.
    static void onSignal(int)
    {
        if (t_kvAudioOwnStretch > 0) {
            g_deferred.fetch_add(1);
            return;
        }
        const pid_t self = currentThreadId();
        for (std::atomic<pid_t>& slot : g_slots) {
            pid_t mine = self;
            if (slot.compare_exchange_strong(mine, 0))
                ::pthread_exit(PTHREAD_CANCELED);
        }
    }

    static std::atomic<pid_t> g_slots[kSlots];

public:
    // Signals that found their thread inside a stretch of the program's own.
    static std::atomic<unsigned> g_deferred;
};
std::atomic<pid_t> StreamThreadEnder::g_slots[StreamThreadEnder::kSlots];
std::atomic<unsigned> StreamThreadEnder::g_deferred{0};

// Frames one pass through the scratch block holds.
const unsigned long kScratchFrames = 4096;

// The channel mapping of one direction of the open stream.
struct ChannelMap {
    std::vector<int32_t> selectors; // empty: the stream carries the format's channels
    int32_t deviceChannels = 0;     // channels of the stream when mapped
    std::vector<uint8_t> scratch;   // frames in the engine's format
};

PaSampleFormat sampleFormat(int32_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 8:
        return paInt8;
    case 24:
        return paInt24;
    case 32:
        return paInt32;
    default:
        return paInt16;
    }
}

// Frames per buffer of a direction's stream. PipeWire runs its whole graph at
// the shortest period any of its nodes asks for, and its ALSA plug-in asks
// for the stream's: on PipeWire's ALSA device ("pipewire", or "default",
// which is PipeWire's where PipeWire is the server) a stream asks for no
// less than the graph's period, so that an idle output does not make every
// client of the desktop wake two or three times as often.
unsigned long framesPerBuffer(const PaStreamParameters& stream, int32_t sampleRate, double latency)
{
    const unsigned long frames = KVaudio_framesPerBuffer(sampleRate, latency);
    const PaDeviceInfo* info = stream.device >= 0 ? Pa_GetDeviceInfo(stream.device) : nullptr;
    if (!info || !info->name || sampleRate <= 0 || !KVjack_onPipeWire())
        return frames;
    if (std::strcmp(info->name, "pipewire") != 0 && std::strcmp(info->name, "default") != 0)
        return frames;
    uint32_t period = 0, rate = 0;
    if (!KVaudio_serverPeriod(&period, &rate))
        return frames;
    // The graph's period at the stream's rate, in whole blocks of 64 frames.
    const uint64_t atRate = (static_cast<uint64_t>(period) * static_cast<uint64_t>(sampleRate) + rate - 1) / rate;
    const unsigned long graph = static_cast<unsigned long>((atRate + 63) / 64 * 64);
    return std::max(frames, std::min(graph, 8192ul));
}

// Stream parameters of one direction and its channel mapping.
void buildParameters(const KVaudioparams& params, bool input, PaStreamParameters* stream, double* latency,
                     ChannelMap* map)
{
    // The device in PortAudio's list of this run, which the engine's list
    // came from.
    const PaDeviceIndex device = KVaudio_portAudioDevice(params.deviceIndex);
    const PaDeviceInfo* info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    std::memset(stream, 0, sizeof *stream);
    stream->device = device;
    stream->channelCount = params.numberOfChannels;
    stream->sampleFormat = sampleFormat(params.bitsPerSample);
    if (params.latency >= 0.0f)
        stream->suggestedLatency = params.latency;
    else if (info)
        stream->suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    *latency = stream->suggestedLatency;

    std::vector<int32_t> selectors;
    const int deviceChannels = info ? (input ? info->maxInputChannels : info->maxOutputChannels) : 0;
    if (KVaudio_channelSelection(deviceChannels, params.numberOfChannels, params.leftChannel,
                                 params.rightChannel, &selectors)) {
        bool identity = true;
        int32_t highest = 0;
        for (size_t i = 0; i < selectors.size(); i++) {
            identity = identity && selectors[i] == static_cast<int32_t>(i);
            highest = selectors[i] > highest ? selectors[i] : highest;
        }
        if (!identity) {
            map->selectors = selectors;
            map->deviceChannels = highest + 1;
            stream->channelCount = map->deviceChannels;
            const size_t frameBytes = static_cast<size_t>(params.numberOfChannels) *
                                      static_cast<size_t>(KVaudio_sampleBytes(params.bitsPerSample));
            map->scratch.assign(kScratchFrames * (frameBytes > 0 ? frameBytes : 4), 0);
        }
    }
}

// Picks the chosen device channels out of `frames` device frames.
void gather(const ChannelMap& map, int bytes, const uint8_t* device, unsigned long frames, uint8_t* out)
{
    const size_t channels = map.selectors.size();
    for (unsigned long f = 0; f < frames; f++) {
        for (size_t c = 0; c < channels; c++)
            std::memcpy(out + (f * channels + c) * bytes,
                        device + (f * map.deviceChannels + map.selectors[c]) * bytes, bytes);
    }
}

// Spreads frames of the engine's format onto the chosen device channels.
void scatter(const ChannelMap& map, int bytes, const uint8_t* in, unsigned long frames, uint8_t* device)
{
    const size_t channels = map.selectors.size();
    std::memset(device, 0, frames * map.deviceChannels * bytes);
    for (unsigned long f = 0; f < frames; f++) {
        for (size_t c = 0; c < channels; c++)
            std::memcpy(device + (f * map.deviceChannels + map.selectors[c]) * bytes,
                        in + (f * channels + c) * bytes, bytes);
    }
}

// The buffers of one direction through its map; a null map or input passes
// straight through.
void runInput(KVaudioengine* engine, ChannelMap* map, const void* input, unsigned long frames)
{
    if (!map || map->selectors.empty() || !input) {
        KVaudio_processInput(engine, input, frames);
        return;
    }
    const int bytes = KVaudio_sampleBytes(engine->inputParams.bitsPerSample);
    const uint8_t* device = static_cast<const uint8_t*>(input);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        gather(*map, bytes, device + done * map->deviceChannels * bytes, n, map->scratch.data());
        KVaudio_processInput(engine, map->scratch.data(), n);
        done += n;
    }
}

void runOutput(KVaudioengine* engine, ChannelMap* map, void* output, unsigned long frames)
{
    if (!map || map->selectors.empty() || !output) {
        KVaudio_processOutput(engine, output, frames);
        return;
    }
    const int bytes = KVaudio_sampleBytes(engine->outputParams.bitsPerSample);
    uint8_t* device = static_cast<uint8_t*>(output);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        KVaudio_processOutput(engine, map->scratch.data(), n);
        scatter(*map, bytes, map->scratch.data(), n, device + done * map->deviceChannels * bytes);
        done += n;
    }
}

class PortAudioSet : public KVstreamSet {
public:
    explicit PortAudioSet(KVaudioengine* engine) : engine_(engine) {}
    ~PortAudioSet() override { close(); }

    KVresult open(const KVstreamDirections& d)
    {
        KVresult result;
        {
            // The recovery's own step may wait longer, for a stop of the lost
            // server's streams that took long.
            KVportAudioLock lock("opening the PortAudio streams",
                                 KVaudio_onRecoveryThread() ? 2 * KVportAudioLock::kWaitMs : KVportAudioLock::kWaitMs);
            if (!lock.owns())
                return KVresult::fail(KVaudio_portAudioBusyText());
            result = openLocked(d);
        }
        // Closing takes PortAudio on a thread of its own.
        if (result.failed)
            close();
        return result;
    }

    bool start(KVaudioengine* engine) override
    {
        KVportAudioLock lock("starting the PortAudio streams");
        if (stuck_ || !lock.owns())
            return false;
        running_.store(true);
        if (input_) {
            if (!startStream(input_, &inputThread_))
                return false;
            if (inputHasOutput_)
                engine->outputRunning = true;
            if (hasInput_)
                engine->inputRunning = true;
        }
        if (output_) {
            if (!startStream(output_, &outputThread_))
                return false;
            engine->outputRunning = true;
        }
        return true;
    }

    // Starts a stream and notes the thread PortAudio started for it (the one
    // thread that came with the start; none when others came meanwhile), so
    // that a stop past its limit can end it even if it never called back;
    // each callback notes its own thread.
    static bool startStream(PaStream* stream, std::atomic<pid_t>* thread)
    {
        const std::vector<pid_t> before = threadIds();
        if (Pa_StartStream(stream) != paNoError)
            return false;
        const std::vector<pid_t> after = threadIds();
        std::vector<pid_t> started;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(started));
        thread->store(started.size() == 1 ? started.front() : 0);
        return true;
    }

    void stop() override { end(false); }

    KVresult close() override
    {
        if (stuck_)
            return KVresult::ok(); // left behind: never called again
        PaStream* input = input_;
        PaStream* output = output_;
        input_ = output_ = nullptr;
        auto code = std::make_shared<std::atomic<int>>(paNoError);
        if (input || output) {
            // A close that returns after its limit lets go of PortAudio itself.
            auto state = std::make_shared<std::atomic<int>>(Running);
            if (!within([this, input, output, code, state] {
                    KVportAudioLock lock("closing the PortAudio streams", -1);
                    if (input)
                        code->store(Pa_CloseStream(input));
                    if (output)
                        code->store(Pa_CloseStream(output));
                    if (state->exchange(Ended) == LeftBehind)
                        releasePortAudio();
                }, "closing the PortAudio streams")
                && state->exchange(LeftBehind) != Ended)
                return KVresult::ok();
            stuck_ = false; // it returned just now: the set is whole
        }
        return release(code->load());
    }

    // The streams of a lost server's plug-in device fail without end: they
    // are aborted (no drain) and closed within the limit.
    bool leaveToLostServer() override
    {
        end(true);
        close();
        return true;
    }

    bool leftBehind() const override { return stuck_; }

    bool hasInput() const override { return hasInput_; }
    bool hasOutput() const override { return hasOutput_; }

    // As PortAudio reported it at the opening: read on any thread, which
    // must not call PortAudio.
    double outputLatency() const override { return outputLatency_; }

    bool closesBeforeNextOpens() const override { return true; }

private:
    // How a call past its limit and its waiter agree on who finishes the
    // set's work: the later of the two.
    enum : int { Running, Ended, LeftBehind };
    // How long the stream threads of a stop past its limit are asked to
    // end: far beyond a thread that can end at all.
    static constexpr int kEndThreadsMs = 30000;
    // How long past the limit an abort is given before its threads are
    // ended.
    static constexpr int kEndThreadsGraceMs = 1000;

    KVresult openLocked(const KVstreamDirections& d)
    {
        const KVresult running = KVaudio_holdPortAudio();
        if (running.failed)
            return running;
        holdsPortAudio_ = true;
        PaStreamParameters inStream, outStream;
        double inLatency = 0.0, outLatency = 0.0;
        if (d.input)
            buildParameters(*d.input, true, &inStream, &inLatency, &inputMap_);
        if (d.output) {
            buildParameters(*d.output, false, &outStream, &outLatency, &outputMap_);
            outputFrameBytes_ = static_cast<size_t>(outStream.channelCount)
                              * static_cast<size_t>(KVaudio_sampleBytes(d.output->bitsPerSample));
        }
        PaError code = paNoError;
        // Both directions on one device share a duplex stream; a set of no
        // direction is refused by PortAudio with its own text.
        if ((d.input && d.output && d.input->deviceIndex == d.output->deviceIndex) || (!d.input && !d.output)) {
            const int32_t rate = d.input ? d.input->sampleRate : 44100;
            const unsigned long frames = std::max(d.input ? framesPerBuffer(inStream, rate, inLatency) : 0ul,
                                                  d.output ? framesPerBuffer(outStream, rate, inLatency) : 0ul);
            code = Pa_OpenStream(&input_, d.input ? &inStream : nullptr, d.output ? &outStream : nullptr, rate,
                                 frames ? frames : KVaudio_framesPerBuffer(rate, inLatency), paClipOff, &duplex,
                                 this);
            inputHasOutput_ = d.output != nullptr;
        } else {
            if (d.input)
                code = Pa_OpenStream(&input_, &inStream, nullptr, d.input->sampleRate,
                                     framesPerBuffer(inStream, d.input->sampleRate, inLatency), paClipOff,
                                     &inputOnly, this);
            if (code == paNoError && d.output)
                code = Pa_OpenStream(&output_, nullptr, &outStream, d.output->sampleRate,
                                     framesPerBuffer(outStream, d.output->sampleRate, outLatency), paClipOff,
                                     &outputOnly, this);
        }
        hasInput_ = d.input != nullptr;
        hasOutput_ = d.output != nullptr;
        if (code != paNoError)
            return KVresult::fail(Pa_GetErrorText(code));
        for (PaStream* stream : {input_, output_}) {
            if (stream)
                Pa_SetStreamFinishedCallback(stream, &KVaudio_streamFinished);
        }
        PaStream* playing = input_ && inputHasOutput_ ? input_ : output_;
        const PaStreamInfo* info = playing ? Pa_GetStreamInfo(playing) : nullptr;
        outputLatency_ = info ? info->outputLatency : 0.0;
        return KVresult::ok();
    }

    // Stops (or aborts) the streams within the limit.
    void end(bool abort)
    {
        PaStream* input = input_;
        PaStream* output = output_;
        if (stuck_ || (!input && !output))
            return;
        halt();
        // A stop that returns after its limit closes the streams and lets go
        // of PortAudio itself: the set is never called again, and its device
        // is free for the next.
        auto state = std::make_shared<std::atomic<int>>(Running);
        const char* what = abort ? "aborting the PortAudio streams" : "stopping the PortAudio streams";
        if (!within([this, input, output, abort, state, what] {
                KVportAudioLock lock(what, -1);
                auto stop = [abort](PaStream* stream) -> PaError {
                    if (Pa_IsStreamStopped(stream) == 1)
                        return paNoError;
                    return abort ? Pa_AbortStream(stream) : Pa_StopStream(stream);
                };
                const PaError stopped = input ? stop(input) : paNoError;
                if (output && (!input || stopped == paNoError || abort))
                    stop(output);
                if (state->exchange(Ended) == LeftBehind) {
                    if (input)
                        Pa_CloseStream(input);
                    if (output)
                        Pa_CloseStream(output);
                    releasePortAudio();
                }
            }, what)) {
            if (state->exchange(LeftBehind) == Ended) {
                stuck_ = false; // it returned just now: the set is whole
                return;
            }
            // An abort (a lost server's streams) waits on a stream thread
            // that may never return by itself: unless it returns a moment
            // later, that thread is ended and the late call goes on. A stop
            // past its limit is only slow (its server is there): it is left
            // to end alone.
            if (abort)
                KVaudio_endStuckThreads({inputThread_.load(), outputThread_.load()}, state, Ended, kEndThreadsGraceMs,
                                        kEndThreadsMs);
        }
    }

    // Runs a stop or close on a thread of its own within the limit; one that
    // did not end makes the set stuck. Its late return counts as a call that
    // left the streams short: the engine opens them again then.
    bool within(std::function<void()> work, const char* what)
    {
        if (KVjack_callWithin(std::move(work), what, KVportAudioLock::kWaitMs, true))
            return true;
        stuck_ = true;
        return false;
    }

    // With PortAudio's lock held, by the thread that ends the set's work.
    void releasePortAudio()
    {
        if (holdsPortAudio_) {
            holdsPortAudio_ = false;
            KVaudio_releasePortAudio();
        }
    }

    KVresult release(PaError code)
    {
        if (holdsPortAudio_) {
            KVportAudioLock lock("letting go of PortAudio");
            if (lock.owns()) {
                releasePortAudio();
            } else {
                // PortAudio is still held by a call past its limit: the hold
                // ends once that call has returned.
                holdsPortAudio_ = false;
                KVjack_callWithin([] {
                    KVportAudioLock late("letting go of PortAudio", -1);
                    KVaudio_releasePortAudio();
                }, "letting go of PortAudio", KVportAudioLock::kWaitMs);
            }
        }
        if (code != paNoError) {
            char text[KV_MSG_SIZE];
            KVutil_formatText(text, sizeof text,
                              "An error occured while using the portaudio stream\nError number: %d\nError "
                              "message: %s\n",
                              code, Pa_GetErrorText(code));
            return KVresult::fail(text);
        }
        return KVresult::ok();
    }

    static PortAudioSet* of(void* userData) { return static_cast<PortAudioSet*>(userData); }
    // Whether the callback may touch the engine: not once the set is being
    // stopped (a stop past its limit leaves the stream running while the
    // engine goes on with other parameters). Sequentially consistent with
    // halt()'s store and load: either it sees this call inside, or this call
    // sees the halt.
    bool enter()
    {
        inside_.store(true);
        if (running_.load())
            return true;
        inside_.store(false);
        return false;
    }
    void leave() { inside_.store(false); }
    // Ends the engine's work in the callbacks: once this returns none touches
    // the engine (one in flight has left, bounded by a limit far above one
    // callback's work in case its thread was stopped inside).
    void halt()
    {
        running_.store(false);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (inside_.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }
    static int silence(void* output, unsigned long frames, size_t frameBytes)
    {
        if (output)
            std::memset(output, 0, frames * frameBytes);
        return paContinue;
    }
    static int inputOnly(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                         unsigned long flags, void* userData)
    {
        CallbackScope scope;
        KVrealtimeSection realtime;
        PortAudioSet* set = of(userData);
        set->inputThread_.store(callbackThreadId(), std::memory_order_relaxed);
        if (!set->enter())
            return paContinue;
        KVaudio_checkInput(set->engine_, frames, time, flags);
        runInput(set->engine_, &set->inputMap_, input, frames);
        set->leave();
        return paContinue;
    }
    static int outputOnly(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          unsigned long, void* userData)
    {
        CallbackScope scope;
        KVrealtimeSection realtime;
        PortAudioSet* set = of(userData);
        set->outputThread_.store(callbackThreadId(), std::memory_order_relaxed);
        if (!set->enter())
            return silence(output, frames, set->outputFrameBytes_);
        runOutput(set->engine_, &set->outputMap_, output, frames);
        set->leave();
        return paContinue;
    }
    static int duplex(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      unsigned long flags, void* userData)
    {
        CallbackScope scope;
        KVrealtimeSection realtime;
        PortAudioSet* set = of(userData);
        set->inputThread_.store(callbackThreadId(), std::memory_order_relaxed);
        if (!set->enter())
            return silence(output, frames, set->outputFrameBytes_);
        KVaudio_checkInput(set->engine_, frames, time, flags);
        runInput(set->engine_, &set->inputMap_, input, frames);
        runOutput(set->engine_, &set->outputMap_, output, frames);
        set->leave();
        return paContinue;
    }

    KVaudioengine* engine_;
    PaStream* input_ = nullptr; // also the duplex stream
    PaStream* output_ = nullptr;
    bool inputHasOutput_ = false;
    double outputLatency_ = 0.0;
    size_t outputFrameBytes_ = 0; // of the output's device frames
    std::atomic<bool> running_{false};
    std::atomic<bool> inside_{false};
    // The threads PortAudio runs the callbacks on (input_'s, output_'s);
    // 0 before the first callback.
    std::atomic<pid_t> inputThread_{0};
    std::atomic<pid_t> outputThread_{0};
    bool holdsPortAudio_ = false;
    bool stuck_ = false;
    bool hasInput_ = false;
    bool hasOutput_ = false;
    ChannelMap inputMap_, outputMap_;
};

} // namespace

void KVaudio_endStuckThreads(std::vector<pid_t> threads, std::shared_ptr<std::atomic<int>> state, int ended,
                             int graceMs, int budgetMs)
{
    StreamThreadEnder::endUntil(std::move(threads), std::move(state), ended, std::chrono::milliseconds(graceMs),
                                std::chrono::milliseconds(budgetMs));
}

unsigned KVaudio_stuckThreadSignalsDeferred()
{
    return StreamThreadEnder::g_deferred.load();
}

KVresult KVaudio_openPortAudioSet(KVaudioengine* engine, const KVstreamDirections& directions,
                                  std::unique_ptr<KVstreamSet>* set)
{
    std::unique_ptr<KVstreamSet> opened = std::make_unique<PortAudioSet>(engine);
    KVresult result = static_cast<PortAudioSet*>(opened.get())->open(directions);
    if (!result.failed)
        *set = std::move(opened);
    else
        KVaudio_forgetSet(&opened);
    return result;
}

// ---------------------------------------------------------------------------
// The callbacks without a channel map, as a stream of the format's channels
// calls them (tests and benchmarks drive them directly).

int KVaudio_inputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                          unsigned long flags, void* userData)
{
    KVrealtimeSection realtime;
    KVaudioengine* engine = static_cast<KVaudioengine*>(userData);
    KVaudio_checkInput(engine, frames, time, flags);
    runInput(engine, nullptr, input, frames);
    return paContinue;
}

int KVaudio_outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                           unsigned long, void* userData)
{
    KVrealtimeSection realtime;
    runOutput(static_cast<KVaudioengine*>(userData), nullptr, output, frames);
    return paContinue;
}

int KVaudio_duplexCallback(const void* input, void* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* time, unsigned long flags, void* userData)
{
    KVrealtimeSection realtime;
    KVaudioengine* engine = static_cast<KVaudioengine*>(userData);
    KVaudio_checkInput(engine, frames, time, flags);
    runInput(engine, nullptr, input, frames);
    runOutput(engine, nullptr, output, frames);
    return paContinue;
}
