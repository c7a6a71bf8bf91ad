// A stream set on ALSA: the directions whose devices are ALSA's, run by one
// thread of the set's own over alsa-lib.
//
// The thread is started by start() and is the only one to touch the PCMs
// while it runs: it prepares and starts them, waits on their descriptors
// with poll and a timeout (and on a descriptor of the set's that a stop
// writes to), reads and writes whole periods without ever blocking (the PCMs
// are non-blocking) and hands them to the engine. An xrun is recovered and
// the input's next period is reported as following lost input (an xrun of
// the input's status); any other error, or a device that gives no
// frames for a long while, ends the loop by itself and is reported as the
// device's loss. Both directions on one device are linked where ALSA allows
// it (they start and stop together); on two devices the one thread serves
// both, each direction taking its periods as its device has them: the set
// stops, fails and is reported as one, and the engine never sees its two
// directions run on two threads.
//
// A stop sets a flag, wakes the thread and joins it within the engine's
// limit. A plug-in may still block inside alsa-lib despite the non-blocking
// mode (a `file` plug-in writing into a pipe nobody reads): the thread is
// then never ended from outside. The set is left behind (nothing calls it
// again; it is never freed) and its thread, once its call returns, leaves
// its loop, closes the PCMs and ends by itself. Closing runs the same way on
// a thread of its own, so no close can hold the set's owner either.
//
// Where the user chose device channels other than the first ones, or the
// device opens with more channels than the engine's format has, the PCM
// carries the device channels and the thread picks the chosen ones out of
// them (into and out of a scratch block the set allocates when it opens).
#include "kv_audio_alsa.h"

#include <alsa/asoundlib.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How long a stop or close waits for the set's thread: the engine's limit
// of a stream's stop.
const int kStopLimitMs = 2000;
// How long a device may give no frame while its PCM runs before the loop
// counts it as lost (a server that stopped answering, a device gone without
// an error).
const int kStallLimitMs = 2000;

std::atomic<int> g_runningThreads{0};
// Sets left behind whose thread is still inside alsa-lib.
std::atomic<int> g_setsHeld{0};

// The channel mapping of one direction: which device channels carry the
// engine's channels, in order.
struct ChannelMap {
    std::vector<int32_t> selectors; // empty: the PCM carries the engine's channels
    int32_t deviceChannels = 0;
    std::vector<uint8_t> scratch; // one period in the engine's format
};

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

void runInput(KVaudioengine* engine, ChannelMap* map, const uint8_t* device, unsigned long frames)
{
    if (map->selectors.empty()) {
        KVaudio_processInput(engine, device, frames);
        return;
    }
    gather(*map, KVaudio_sampleBytes(engine->inputParams.bitsPerSample), device, frames, map->scratch.data());
    KVaudio_processInput(engine, map->scratch.data(), frames);
}

void runOutput(KVaudioengine* engine, ChannelMap* map, uint8_t* device, unsigned long frames)
{
    if (map->selectors.empty()) {
        KVaudio_processOutput(engine, device, frames);
        return;
    }
    KVaudio_processOutput(engine, map->scratch.data(), frames);
    scatter(*map, KVaudio_sampleBytes(engine->outputParams.bitsPerSample), map->scratch.data(), frames, device);
}

snd_pcm_format_t sampleFormat(int32_t bitsPerSample)
{
    // The engine's buffers carry signed samples, 24-bit ones packed in three
    // bytes.
    switch (bitsPerSample) {
    case 8:
        return SND_PCM_FORMAT_S8;
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_S16_LE;
    }
}

// Frames per period of a direction. PipeWire runs its whole graph at the
// shortest period any of its nodes asks for, and its ALSA plug-in asks for
// the stream's: on PipeWire's ALSA device ("pipewire", or "default", which
// is PipeWire's where PipeWire is the server) a stream asks for no less than
// the graph's period, so that an idle output does not make every client of
// the desktop wake two or three times as often.
unsigned long framesPerBuffer(const KValsaDevice& device, int32_t sampleRate, double latency)
{
    const unsigned long frames = KVaudio_framesPerBuffer(sampleRate, latency);
    if (sampleRate <= 0 || !KVjack_onPipeWire() || (device.name != "pipewire" && device.name != "default"))
        return frames;
    uint32_t period = 0, rate = 0;
    if (!KVaudio_serverPeriod(&period, &rate))
        return frames;
    // The graph's period at the stream's rate, in whole blocks of 64 frames.
    const uint64_t atRate = (static_cast<uint64_t>(period) * static_cast<uint64_t>(sampleRate) + rate - 1) / rate;
    const unsigned long graph = static_cast<unsigned long>((atRate + 63) / 64 * 64);
    return std::max(frames, std::min(graph, 8192ul));
}

// One PCM of the set and what its thread needs for it.
struct Pcm {
    snd_pcm_t* pcm = nullptr;
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    unsigned rate = 0;
    std::chrono::nanoseconds holds{0}; // what the buffer holds, in time
    std::vector<uint8_t> buffer;   // one period of device frames
    ChannelMap map;
    int firstFd = 0;               // its descriptors in the set's poll list
    int fds = 0;
};

// The text of an opening's failure where alsa-lib's own stands (elsewhere
// the engine's words stand where PortAudio's did).
KVresult alsaFailure(int err)
{
    return KVresult::fail(snd_strerror(err));
}

const char* const kFormatRefused = "Sample format not supported";

// Opens and configures one direction on the PCM of that name; the device
// channels it carries are the chosen ones' highest and at least the
// device's least.
KVresult configurePcm(const KValsaDirection& d, bool capture, unsigned long frames, double latency,
                      const std::string& name, int mode, Pcm* p)
{
    const KVaudioparams& params = d.params;
    const snd_pcm_stream_t stream = capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    int err = snd_pcm_open(&p->pcm, name.c_str(), stream, mode);
    if (err < 0) {
        // A device another program holds: PortAudio's words for it.
        p->pcm = nullptr;
        return err == -EBUSY ? KVresult::fail("Device unavailable") : alsaFailure(err);
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0 || snd_pcm_sw_params_malloc(&sw) < 0) {
        snd_pcm_hw_params_free(hw);
        return alsaFailure(-ENOMEM);
    }
    struct Free {
        snd_pcm_hw_params_t* hw;
        snd_pcm_sw_params_t* sw;
        ~Free()
        {
            snd_pcm_hw_params_free(hw);
            snd_pcm_sw_params_free(sw);
        }
    } freeParams{hw, sw};

    const int32_t maxChannels = capture ? d.device.maxInputChannels : d.device.maxOutputChannels;
    std::vector<int32_t> selectors;
    if (params.numberOfChannels < 1 || params.numberOfChannels > 2
        || !KVaudio_channelSelection(maxChannels, params.numberOfChannels, params.leftChannel, params.rightChannel,
                                     &selectors))
        return KVresult::fail("Invalid number of channels");
    unsigned deviceChannels = static_cast<unsigned>(*std::max_element(selectors.begin(), selectors.end()) + 1);
    if ((err = snd_pcm_hw_params_any(p->pcm, hw)) < 0)
        return alsaFailure(err);
    unsigned leastChannels = 0;
    if (snd_pcm_hw_params_get_channels_min(hw, &leastChannels) >= 0 && leastChannels > deviceChannels)
        deviceChannels = leastChannels;
    bool identity = deviceChannels == selectors.size();
    for (size_t i = 0; i < selectors.size(); i++)
        identity = identity && selectors[i] == static_cast<int32_t>(i);
    const int bytes = KVaudio_sampleBytes(params.bitsPerSample);
    if (!identity) {
        p->map.selectors = selectors;
        p->map.deviceChannels = static_cast<int32_t>(deviceChannels);
    }
    if (snd_pcm_hw_params_set_access(p->pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return KVresult::fail("Illegal combination of I/O devices");
    if (snd_pcm_hw_params_set_format(p->pcm, hw, sampleFormat(params.bitsPerSample)) < 0)
        return KVresult::fail(kFormatRefused);
    if (snd_pcm_hw_params_set_channels(p->pcm, hw, deviceChannels) < 0)
        return KVresult::fail("Invalid number of channels");
    if (params.sampleRate <= 0 || snd_pcm_hw_params_set_rate(p->pcm, hw, static_cast<unsigned>(params.sampleRate), 0) < 0)
        return KVresult::fail("Invalid sample rate");
    // The period the engine asks for (its usual one when it asks for none);
    // the buffer holds the latency past one period (as the device's default
    // latencies count it), and at least two periods.
    snd_pcm_uframes_t period = frames > 0 ? frames : 512;
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_period_size_near(p->pcm, hw, &period, &dir)) < 0)
        return alsaFailure(err);
    const double wanted = std::max(0.0, latency) * params.sampleRate;
    snd_pcm_uframes_t bufferFrames = static_cast<snd_pcm_uframes_t>(std::ceil(wanted / period) + 1) * period;
    bufferFrames = std::max<snd_pcm_uframes_t>(bufferFrames, 2 * period);
    if ((err = snd_pcm_hw_params_set_buffer_size_near(p->pcm, hw, &bufferFrames)) < 0)
        return alsaFailure(err);
    if ((err = snd_pcm_hw_params(p->pcm, hw)) < 0)
        return alsaFailure(err);
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
    if (period == 0 || bufferFrames < period)
        return alsaFailure(-EINVAL);
    p->period = period;
    p->bufferFrames = bufferFrames;
    p->rate = static_cast<unsigned>(params.sampleRate);
    p->holds = std::chrono::nanoseconds(static_cast<int64_t>(bufferFrames) * 1000000000 / params.sampleRate);

    // Started by the set's thread alone, once the output's buffer is full.
    snd_pcm_uframes_t boundary = 0;
    if ((err = snd_pcm_sw_params_current(p->pcm, sw)) < 0 || (err = snd_pcm_sw_params_get_boundary(sw, &boundary)) < 0
        || (err = snd_pcm_sw_params_set_start_threshold(p->pcm, sw, boundary)) < 0
        || (err = snd_pcm_sw_params_set_avail_min(p->pcm, sw, period)) < 0
        || (err = snd_pcm_sw_params(p->pcm, sw)) < 0)
        return alsaFailure(err);

    p->buffer.assign(period * deviceChannels * static_cast<size_t>(bytes), 0);
    if (!identity)
        p->map.scratch.assign(period * static_cast<size_t>(params.numberOfChannels) * bytes, 0);
    return KVresult::ok();
}

// A card's device opens through ALSA's format conversion only: its rate and
// channels are the device's own (PortAudio opened the card's device and
// converted the samples itself). A plug-in opens as it is, and through the
// same conversion when it lacks the engine's format (PipeWire's has no
// signed 8-bit samples).
KVresult openPcm(const KValsaDirection& d, bool capture, unsigned long frames, double latency, Pcm* p)
{
    const int convertOnly = SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS;
    if (d.device.pcm.compare(0, 3, "hw:") == 0)
        return configurePcm(d, capture, frames, latency, "plug" + d.device.pcm, convertOnly, p);
    KVresult result = configurePcm(d, capture, frames, latency, d.device.pcm, SND_PCM_NONBLOCK, p);
    if (!result.failed || result.message != kFormatRefused)
        return result;
    snd_pcm_close(p->pcm);
    *p = Pcm();
    return configurePcm(d, capture, frames, latency, "plug:" + d.device.pcm, convertOnly, p);
}

class AlsaSet : public KVstreamSet {
public:
    explicit AlsaSet(KVaudioengine* engine) : engine_(engine) {}
    ~AlsaSet() override { close(); }

    KVresult open(const KValsaDirection* input, const KValsaDirection* output)
    {
        hasInput_ = input != nullptr;
        hasOutput_ = output != nullptr;
        if (!input && !output)
            return KVresult::fail("Invalid device");
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0)
            return alsaFailure(-errno);
        const auto latencyOf = [](const KValsaDirection& d, bool capture) {
            if (d.params.latency >= 0.0f)
                return static_cast<double>(d.params.latency);
            return capture ? d.device.defaultLowInputLatency : d.device.defaultLowOutputLatency;
        };
        const bool oneDevice = input && output && input->device.pcm == output->device.pcm;
        // On one device both directions take the input's rate and its latency
        // for their period, as one duplex stream did.
        const double inLatency = input ? latencyOf(*input, true) : 0.0;
        const double outLatency = output ? latencyOf(*output, false) : 0.0;
        KVresult result;
        if (input) {
            const unsigned long frames = std::max(framesPerBuffer(input->device, input->params.sampleRate, inLatency),
                                                  oneDevice ? framesPerBuffer(output->device, input->params.sampleRate,
                                                                              inLatency)
                                                            : 0ul);
            result = openPcm(*input, true, frames, inLatency, &in_);
        }
        if (!result.failed && output) {
            KValsaDirection d = *output;
            if (oneDevice)
                d.params.sampleRate = input->params.sampleRate;
            const unsigned long frames = oneDevice ? in_.period
                                                   : framesPerBuffer(d.device, d.params.sampleRate, outLatency);
            result = openPcm(d, false, frames, oneDevice ? inLatency : outLatency, &out_);
            if (!result.failed)
                outputLatency_ = static_cast<double>(out_.bufferFrames - out_.period) / d.params.sampleRate;
        }
        if (result.failed) {
            closePcms();
            return result;
        }
        linked_ = oneDevice && snd_pcm_link(in_.pcm, out_.pcm) == 0;
        for (Pcm* p : {&in_, &out_})
            if (p->pcm)
                pcms_.push_back(p);
        // The poll list: each PCM's descriptors, then the set's own.
        int count = 0;
        for (Pcm* p : pcms()) {
            p->firstFd = count;
            p->fds = std::max(0, snd_pcm_poll_descriptors_count(p->pcm));
            count += p->fds;
        }
        fds_.assign(static_cast<size_t>(count) + 1, pollfd{});
        for (Pcm* p : pcms()) {
            const int n = snd_pcm_poll_descriptors(p->pcm, fds_.data() + p->firstFd, static_cast<unsigned>(p->fds));
            p->fds = std::max(0, n);
        }
        fds_.back().fd = wake_;
        fds_.back().events = POLLIN;
        return KVresult::ok();
    }

    bool start(KVaudioengine* engine) override
    {
        if (stuck_ || thread_.joinable() || (!in_.pcm && !out_.pcm))
            return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = StartPending;
            loopEnded_ = false;
        }
        running_.store(true);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            running_.store(false);
            return false;
        }
        // The thread starts the PCMs; its answer comes within the limit (one
        // that does not is left to the stop).
        bool started = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(kStopLimitMs),
                              [this] { return started_ != StartPending; });
            started = started_ == StartOk;
        }
        if (!started) {
            // Late or failed: the thread leaves without touching the engine,
            // and the stop that follows takes it.
            halt();
            return false;
        }
        if (hasInput_)
            engine->inputRunning = true;
        if (hasOutput_)
            engine->outputRunning = true;
        return true;
    }

    void stop() override
    {
        if (stuck_ || !thread_.joinable())
            return;
        halt();
        wake();
        if (!waitForLoop(kStopLimitMs)) {
            leaveBehind();
            return;
        }
        thread_.join();
    }

    KVresult close() override
    {
        stop();
        if (stuck_ || (!in_.pcm && !out_.pcm && wake_ < 0))
            return KVresult::ok();
        // A plug-in's close may write what it holds (a `file` plug-in) or
        // wait on its server: on a thread of its own, within the limit.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loopEnded_ = false;
        }
        try {
            thread_ = std::thread([this] {
                closePcms();
                endLoop();
            });
        } catch (const std::system_error&) {
            closePcms();
            return KVresult::ok();
        }
        if (!waitForLoop(kStopLimitMs)) {
            leaveBehind();
            return KVresult::ok();
        }
        thread_.join();
        return KVresult::ok();
    }

    // The set's thread leaves by itself on a lost server's error: the stop
    // and the close are those of any set, each within its limit.
    bool leaveToLostServer() override
    {
        close();
        return true;
    }

    bool leftBehind() const override { return stuck_; }
    bool hasInput() const override { return hasInput_; }
    bool hasOutput() const override { return hasOutput_; }
    double outputLatency() const override { return outputLatency_; }
    bool closesBeforeNextOpens() const override { return true; }

private:
    enum : int { StartPending, StartOk, StartFailed };

    // The open PCMs, listed once they are open (the thread allocates
    // nothing).
    const std::vector<Pcm*>& pcms() const { return pcms_; }

    void wake()
    {
        const uint64_t one = 1;
        if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
            // Full counter: the thread is woken already.
        }
    }

    bool waitForLoop(int limitMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return loopEnded_; });
    }

    // The thread's last step: tells the waiter, or, when the waiter gave up
    // on it, finishes the set's work itself (nothing else ever will).
    void endLoop()
    {
        bool behind = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loopEnded_ = true;
            behind = leftBehind_;
        }
        changed_.notify_all();
        if (behind) {
            closePcms();
            g_setsHeld.fetch_sub(1);
        }
    }

    // A call that did not end: the thread is never ended, the set never
    // called again, and the later of the two closes the PCMs.
    void leaveBehind()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (loopEnded_) {
                // It ended just now: the set is whole.
                thread_.join();
                return;
            }
            leftBehind_ = true;
        }
        g_setsHeld.fetch_add(1);
        stuck_ = true;
        thread_.detach();
    }

    void closePcms()
    {
        if (in_.pcm && out_.pcm && linked_)
            snd_pcm_unlink(in_.pcm);
        for (Pcm* p : {&in_, &out_}) {
            if (p->pcm)
                snd_pcm_close(p->pcm);
            p->pcm = nullptr;
        }
        if (wake_ >= 0)
            ::close(wake_);
        wake_ = -1;
    }

    // Whether the engine may be called: not once a stop began (a stop past
    // its limit leaves the thread running while the engine goes on with
    // other parameters). Sequentially consistent with halt()'s store and
    // load: either it sees this call inside, or this call sees the halt.
    bool enter()
    {
        inside_.store(true);
        if (running_.load())
            return true;
        inside_.store(false);
        return false;
    }
    void leave() { inside_.store(false); }
    // Once this returns the thread no longer touches the engine (a period in
    // flight has left, bounded by a limit far above one period's work in
    // case the thread was stopped inside).
    void halt()
    {
        running_.store(false);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (inside_.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    }

    // ---------------------------------------------------------------------
    // The set's thread

    void run()
    {
        g_runningThreads.fetch_add(1);
        pthread_setname_np(pthread_self(), "kv-alsa");
        uint64_t woken = 0;
        if (::read(wake_, &woken, sizeof woken) < 0) {
            // Not woken since the last run.
        }
        const bool ok = startPcms();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = ok ? StartOk : StartFailed;
        }
        changed_.notify_all();
        if (ok && !loop() && enter()) {
            // The device failed under the set: its loss, as a stream that
            // finished by itself.
            KVaudio_streamFinished(nullptr);
            leave();
        }
        for (Pcm* p : pcms())
            snd_pcm_drop(p->pcm);
        g_runningThreads.fetch_sub(1);
        endLoop();
    }

    // Prepares what a stop left set up, fills the output's buffer with
    // silence and starts every PCM that did not start with its link.
    bool startPcms()
    {
        for (Pcm* p : pcms()) {
            const snd_pcm_state_t state = snd_pcm_state(p->pcm);
            if (state != SND_PCM_STATE_PREPARED && snd_pcm_prepare(p->pcm) < 0)
                return false;
        }
        if (out_.pcm && !fillSilence(&out_))
            return false;
        for (Pcm* p : pcms()) {
            if (snd_pcm_state(p->pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(p->pcm) < 0)
                return false;
        }
        xrun_ = false;
        return true;
    }

    bool fillSilence(Pcm* p)
    {
        std::memset(p->buffer.data(), 0, p->buffer.size());
        for (snd_pcm_uframes_t written = 0; written < p->bufferFrames;) {
            const snd_pcm_uframes_t n = std::min(p->period, p->bufferFrames - written);
            const snd_pcm_sframes_t r = snd_pcm_writei(p->pcm, p->buffer.data(), n);
            if (r == -EAGAIN || r == 0)
                break;
            if (r < 0)
                return false;
            written += static_cast<snd_pcm_uframes_t>(r);
        }
        return true;
    }

    // After an xrun: every PCM of the set back to running (a linked one may
    // have stopped with it), the input's next period marked as following
    // lost input. False when ALSA could not recover.
    bool recover(Pcm* failed, int err)
    {
        if (snd_pcm_recover(failed->pcm, err, 1) < 0)
            return false;
        for (Pcm* p : pcms()) {
            const snd_pcm_state_t state = snd_pcm_state(p->pcm);
            if ((state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED)
                && snd_pcm_recover(p->pcm, state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE, 1) < 0)
                return false;
            if (state == SND_PCM_STATE_SETUP && snd_pcm_prepare(p->pcm) < 0)
                return false;
        }
        if (out_.pcm && snd_pcm_state(out_.pcm) == SND_PCM_STATE_PREPARED && !fillSilence(&out_))
            return false;
        for (Pcm* p : pcms()) {
            if (snd_pcm_state(p->pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(p->pcm) < 0)
                return false;
        }
        if (in_.pcm)
            xrun_ = true;
        return true;
    }

    // Whether an error of a PCM's call leaves the loop going: an xrun or a
    // suspend recovered, or nothing to do yet. Either way the loop waits on
    // the descriptors again: a device that fails again at once (a plug-in
    // whose server is gone may take each recovery and fail anew) moves no
    // frame, and the stall ends the loop.
    bool survive(Pcm* p, long err)
    {
        if (err == -EAGAIN)
            return true;
        if (err == -EPIPE || err == -ESTRPIPE)
            return recover(p, static_cast<int>(err));
        return false;
    }

    // The input's whole periods. False on a failure.
    bool pumpInput(bool* moved)
    {
        while (running_.load()) {
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(in_.pcm);
            if (avail < 0) {
                if (!survive(&in_, avail))
                    return false;
                return true;
            }
            if (static_cast<snd_pcm_uframes_t>(avail) < in_.period)
                return true;
            const snd_pcm_sframes_t got = snd_pcm_readi(in_.pcm, in_.buffer.data(), in_.period);
            if (got < 0) {
                if (!survive(&in_, got))
                    return false;
                return true;
            }
            if (got == 0)
                return true;
            *moved = true;
            if (!enter())
                return true;
            const auto began = std::chrono::steady_clock::now();
            {
                KVrealtimeSection realtime;
                KVinputStatus status;
                status.xrun = xrun_;
                xrun_ = false;
                KVaudio_checkInput(engine_, static_cast<unsigned long>(got), status);
                runInput(engine_, &in_.map, in_.buffer.data(), static_cast<unsigned long>(got));
            }
            leave();
            // A period whose work outlasted what the buffer holds lost what
            // arrived meanwhile, whether or not the device says so
            // (PipeWire's plug-in reports no overflow of its capture).
            if (std::chrono::steady_clock::now() - began > in_.holds)
                xrun_ = true;
        }
        return true;
    }

    // The output's whole periods. False on a failure.
    bool pumpOutput(bool* moved)
    {
        while (running_.load()) {
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(out_.pcm);
            if (avail < 0) {
                if (!survive(&out_, avail))
                    return false;
                return true;
            }
            if (static_cast<snd_pcm_uframes_t>(avail) < out_.period)
                return true;
            if (enter()) {
                KVrealtimeSection realtime;
                runOutput(engine_, &out_.map, out_.buffer.data(), out_.period);
                leave();
            } else {
                return true;
            }
            const snd_pcm_sframes_t put = snd_pcm_writei(out_.pcm, out_.buffer.data(), out_.period);
            if (put < 0) {
                if (!survive(&out_, put))
                    return false;
                return true;
            }
            if (put == 0)
                return true;
            *moved = true;
        }
        return true;
    }

    // Until a stop or a failure (false).
    bool loop()
    {
        // A few periods of the longest, within sane bounds: long enough not
        // to wake an idle thread for nothing, short enough to notice a
        // device that gives no frames.
        int periodMs = 0;
        for (Pcm* p : pcms())
            periodMs = std::max(periodMs, static_cast<int>(p->period * 1000 / std::max(1u, p->rate)));
        const int timeoutMs = std::min(500, std::max(50, 4 * periodMs));
        auto lastFrames = std::chrono::steady_clock::now();
        while (running_.load()) {
            const int n = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), timeoutMs);
            if (!running_.load())
                return true;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            const auto now = std::chrono::steady_clock::now();
            if (n == 0) {
                if (now - lastFrames > std::chrono::milliseconds(kStallLimitMs))
                    return false;
                continue;
            }
            for (Pcm* p : pcms()) {
                unsigned short revents = 0;
                if (p->fds > 0
                    && snd_pcm_poll_descriptors_revents(p->pcm, fds_.data() + p->firstFd,
                                                        static_cast<unsigned>(p->fds), &revents) < 0)
                    return false;
                if (revents & POLLNVAL)
                    return false;
            }
            bool moved = false;
            if (in_.pcm && !pumpInput(&moved))
                return false;
            if (out_.pcm && !pumpOutput(&moved))
                return false;
            if (moved)
                lastFrames = now;
            else if (now - lastFrames > std::chrono::milliseconds(kStallLimitMs))
                return false;
        }
        return true;
    }

    KVaudioengine* engine_;
    Pcm in_, out_;
    bool linked_ = false;
    bool hasInput_ = false;
    bool hasOutput_ = false;
    double outputLatency_ = 0.0;
    int wake_ = -1;
    std::vector<pollfd> fds_;
    std::vector<Pcm*> pcms_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> inside_{false};
    bool xrun_ = false; // the thread's: an xrun since the input's last period
    bool stuck_ = false;
    // Between the owner and the set's thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = StartPending;
    bool loopEnded_ = false;
    bool leftBehind_ = false;
};

} // namespace

KVresult KVaudio_openAlsaSet(KVaudioengine* engine, const KValsaDirection* input, const KValsaDirection* output,
                             std::unique_ptr<KVstreamSet>* set)
{
    auto opened = std::make_unique<AlsaSet>(engine);
    const KVresult result = opened->open(input, output);
    if (!result.failed)
        *set = std::move(opened);
    return result;
}

int KValsa_runningThreads()
{
    return g_runningThreads.load();
}

int KValsa_setsHeld()
{
    return g_setsHeld.load();
}
