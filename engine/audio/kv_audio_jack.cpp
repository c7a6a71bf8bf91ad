// The streams of devices on the JACK server, on libjack directly.
//
// Each open stream set is a client of its own with one port per device
// channel it uses, connected to the device's ports (the ports of the JACK
// client the engine lists as the device) when the set starts. A set whose
// server died is let go of without another call into libjack, and the next
// set is a new client on the server that came back.
//
// The process callback converts between JACK's floats and the engine's
// interleaved integers and hands the buffers to the same processing as the
// ALSA sets' loop: it allocates nothing and waits on nothing.
//
// Every call that waits for the server's answer (opening, activating,
// connecting, deactivating, closing) runs on a thread of its own, waited for
// within a limit: a server that stops answering (stopped, or dying while the
// call is made) holds such a call for good, and the caller is the window's
// thread. A set whose call did not end in time is stuck: it is closed, if
// ever, by a thread of its own once that call has ended.
#include "kv_audio_private.h"
#include "kv_util.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {
// Calls that did not end within their limit and still run: each holds a
// thread of ours inside libjack (or waits for one that is).
std::atomic<int> g_hungCalls{0};
// Of those, the ones whose return opens the streams again.
std::atomic<int> g_hungRetriedCalls{0};

// From the program's end on (KVaudio_beginProgramEnd), the steady clock's
// time by which every wait for the server's answer ends; 0: not ending. The
// window's thread then waits for all the closes at the end within one limit,
// and a close still inside libjack by then ends with the process.
std::atomic<int64_t> g_endDeadline{0};

// Tests: run on each call's thread as it starts (see
// KVaudio_setServerCallHook); set while no call runs, read under its lock.
std::mutex g_callHookMutex;
std::function<void(const char*)> g_callHook;

void enterCall(const char* what)
{
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> lock(g_callHookMutex);
        hook = g_callHook;
    }
    if (hook)
        hook(what);
}
} // namespace

// A call on a thread of its own and its end, which the caller waits for
// within a limit and a stuck set's closer without one.
struct KVjackCall {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool givenUp = false; // counted in g_hungCalls until it ends
    bool retried = false;

    // A call whose failure leaves the streams short of what was asked
    // (opening, starting, connecting) is `retried`: when it returns after
    // its limit, the engine is told, and the streams are opened again then.
    static std::shared_ptr<KVjackCall> start(std::function<void()> work, const char* what, bool retried = false)
    {
        auto call = std::make_shared<KVjackCall>();
        call->retried = retried;
        std::thread([call, what, retried, work = std::move(work)] {
            enterCall(what);
            work();
            bool late = false;
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                call->done = true;
                late = call->givenUp;
                if (late)
                    g_hungCalls.fetch_sub(1);
                call->ended.notify_all();
            }
            // Told before it counts out: the streams stay on their way back.
            if (late && retried) {
                KVaudio_lateCallReturned(what);
                g_hungRetriedCalls.fetch_sub(1);
            }
        }).detach();
        return call;
    }
    bool waitWithin(int milliseconds)
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point limit = Clock::now() + std::chrono::milliseconds(milliseconds);
        if (const int64_t end = g_endDeadline.load())
            limit = std::min(limit, Clock::time_point(Clock::duration(end)));
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_until(lock, limit, [this] { return done; }))
            return true;
        if (!givenUp) {
            givenUp = true;
            g_hungCalls.fetch_add(1);
            if (retried)
                g_hungRetriedCalls.fetch_add(1);
        }
        return false;
    }
    void waitForEnd()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return done; });
    }
};

struct KVjackStreams {
    KVaudioengine* engine = nullptr;
    jack_client_t* client = nullptr;
    std::string name;
    // Our ports per direction (device channels 0..n-1 of the stream), and
    // which of them carries each channel of the engine's format.
    std::vector<jack_port_t*> inPorts, outPorts;
    std::vector<int32_t> inSelectors, outSelectors;
    std::string inDevice, outDevice; // the devices' JACK clients
    int inBytes = 0, outBytes = 0;
    std::vector<uint8_t> inScratch, outScratch; // kFrames frames in the engine's format
    std::atomic<bool> running{false};
    // Inside the process callback past its check of `running`: a stop waits
    // for it to leave, so that nothing of the engine is touched once it
    // returns.
    std::atomic<bool> inside{false};
    std::atomic<bool> xrun{false};
    // The server shut down (this client's own notification): nothing calls
    // libjack on the client again.
    std::atomic<bool> dead{false};
    // The call that did not end in time; set: no call is made on the client
    // from the caller's thread again.
    std::shared_ptr<KVjackCall> stuck;
    unsigned lossesAtOpen = 0;
    // JACK frame time of the input's buffers, widened past its 32-bit wrap,
    // with the server's clock at the last cycle's start and that cycle's
    // frames.
    bool timeStarted = false;
    jack_nframes_t lastCycle = 0;
    jack_time_t lastMicroseconds = 0;
    jack_nframes_t lastFrames = 0;
    int64_t cycleFrames = 0;
    jack_nframes_t rate = 0;

    ~KVjackStreams();
};

namespace {

// The open sets whose clients the device list leaves out: registered once
// their client has its name, out when freed or left to a dead server.
std::mutex g_ownMutex;
std::vector<const KVjackStreams*> g_own;

void registerOwn(const KVjackStreams* s)
{
    std::lock_guard<std::mutex> lock(g_ownMutex);
    g_own.push_back(s);
}

void unregisterOwn(const KVjackStreams* s)
{
    std::lock_guard<std::mutex> lock(g_ownMutex);
    g_own.erase(std::remove(g_own.begin(), g_own.end(), s), g_own.end());
}

} // namespace

KVjackStreams::~KVjackStreams()
{
    unregisterOwn(this);
}

bool KVjack_isOwnClient(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_ownMutex);
    return std::any_of(g_own.begin(), g_own.end(), [&name](const KVjackStreams* s) { return s->name == name; });
}

namespace {

// Frames one pass through the scratch block holds.
const unsigned long kFrames = 4096;

// Far above the time such a call takes on a busy machine, and short enough
// for the window not to freeze.
std::atomic<int> g_callLimitMs{500};

void reportLeftBehind(const char* what, int limitMs = g_callLimitMs.load())
{
    if (g_endDeadline.load()) {
        const std::string line = std::string("JACK: ") + what + " had not ended by the program's end; it ends with it";
        KVaudio_logLibraryMessage(line.c_str());
        return;
    }
    const std::string line = std::string("JACK: ") + what + " did not end within " + std::to_string(limitMs)
        + " ms; it is left to end alone";
    KVaudio_logLibraryMessage(line.c_str());
}

// What is left to a dead or hung server: clients, stream sets and MIDI
// clients that are never called again. The one owner of them; never
// destroyed, since a notification may reach a left client's record at exit.
//
// jackd's libjack crashes closing a client of a dead server, and its dead
// client's threads may still hold their address: such a client is kept for
// the rest of the run. Its library ends the client's threads and descriptors
// itself, so what the owner holds grows only by the records (a few kB per
// loss). PipeWire's libjack ends nothing of a dead client until it is closed
// (two threads and a dozen descriptors each), and closes it without a call
// to the server: there each is closed and freed at once, on a thread within
// the limit of calls into the server. Something left behind by a call that
// did not end (a set whose call still runs) is let go of, by the same
// release, once that call has returned.
class Leftovers {
public:
    void keep(KVleftover kind, void* object, std::function<void()> release, bool deadServer)
    {
        if (!object)
            return;
        if (release && (!deadServer || KVjack_onPipeWire())) {
            // Nothing waits for it: PipeWire's libjack takes up to a second
            // to close a client of a dead server.
            KVjackCall::start(std::move(release), "letting go of a client the server left");
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        objects_.push_back({kind, object});
    }
    int count(KVleftover kind) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(objects_.begin(), objects_.end(),
                                              [kind](const Entry& e) { return e.kind == kind; }));
    }

private:
    struct Entry {
        KVleftover kind;
        void* object;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> objects_;
};
Leftovers& g_leftovers = *new Leftovers;

double fullScale(int bytes)
{
    return bytes == 1 ? 128.0 : bytes == 2 ? 32768.0 : bytes == 3 ? 8388608.0 : 2147483648.0;
}

// Float to the engine's integer at the scale the output side divides by, so
// a sample played and recorded back keeps its value; rounded, clipped.
void putSample(uint8_t* to, int bytes, float value)
{
    const double scale = fullScale(bytes);
    double v = std::floor(static_cast<double>(value) * scale + 0.5);
    v = v < -scale ? -scale : v > scale - 1.0 ? scale - 1.0 : v;
    const int32_t s = static_cast<int32_t>(v);
    switch (bytes) {
    case 1:
        *reinterpret_cast<int8_t*>(to) = static_cast<int8_t>(s);
        break;
    case 2: {
        const int16_t s16 = static_cast<int16_t>(s);
        std::memcpy(to, &s16, 2);
        break;
    }
    case 3:
        to[0] = static_cast<uint8_t>(s & 0xff);
        to[1] = static_cast<uint8_t>((s >> 8) & 0xff);
        to[2] = static_cast<uint8_t>((s >> 16) & 0xff);
        break;
    default:
        std::memcpy(to, &s, 4);
        break;
    }
}

float getSample(const uint8_t* from, int bytes)
{
    int32_t s = 0;
    switch (bytes) {
    case 1:
        s = *reinterpret_cast<const int8_t*>(from);
        break;
    case 2: {
        int16_t s16;
        std::memcpy(&s16, from, 2);
        s = s16;
        break;
    }
    case 3:
        s = static_cast<int32_t>(static_cast<uint32_t>(from[0]) << 8 | static_cast<uint32_t>(from[1]) << 16
                                 | static_cast<uint32_t>(from[2]) << 24) >> 8;
        break;
    default:
        std::memcpy(&s, from, 4);
        break;
    }
    return static_cast<float>(s / fullScale(bytes));
}

void silence(const std::vector<jack_port_t*>& ports, jack_nframes_t frames)
{
    for (jack_port_t* port : ports)
        std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
}

void runInput(KVjackStreams* s, jack_nframes_t frames)
{
    KVaudioengine* engine = s->engine;
    // Seconds of the server's frame time at this cycle's start, in which the
    // lost-input check looks for gaps.
    jack_nframes_t cycle = 0;
    jack_time_t microseconds = 0, next = 0;
    float periodMicroseconds = 0.0f;
    if (jack_get_cycle_times(s->client, &cycle, &microseconds, &next, &periodMicroseconds) != 0) {
        cycle = jack_last_frame_time(s->client);
        microseconds = 0;
    }
    const bool xrun = s->xrun.exchange(false);
    if (!s->timeStarted) {
        s->timeStarted = true;
        s->cycleFrames = 0;
    } else {
        // Cycles our client missed advance the count and the server's clock
        // alike. A count that went back, or ran on where the clock did not
        // and the server reported no xrun, was started again: PipeWire moves
        // a node between drivers, whose counts differ, as the graph changes.
        // The count goes on from there as if one buffer had passed.
        const int64_t counted = static_cast<int32_t>(cycle - s->lastCycle);
        const double timed = microseconds && s->lastMicroseconds
            ? static_cast<double>(static_cast<int64_t>(microseconds - s->lastMicroseconds)) * s->rate / 1e6
            : static_cast<double>(counted);
        const bool agree = std::fabs(static_cast<double>(counted) - timed) < 0.5 * static_cast<double>(s->lastFrames);
        s->cycleFrames += counted > 0 && (agree || xrun) ? counted : static_cast<int64_t>(s->lastFrames);
    }
    s->lastCycle = cycle;
    s->lastMicroseconds = microseconds;
    s->lastFrames = frames;
    KVinputStatus status;
    status.streamTime = s->rate > 0 ? static_cast<double>(s->cycleFrames) / s->rate : 0.0;
    status.xrun = xrun;
    KVaudio_checkInput(engine, frames, status);

    const size_t channels = s->inSelectors.size();
    const float* buffers[2] = {nullptr, nullptr};
    for (size_t c = 0; c < channels && c < 2; ++c)
        buffers[c] = static_cast<const float*>(jack_port_get_buffer(s->inPorts[s->inSelectors[c]], frames));
    const int bytes = s->inBytes;
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kFrames ? frames - done : kFrames;
        uint8_t* to = s->inScratch.data();
        for (unsigned long f = 0; f < n; ++f) {
            for (size_t c = 0; c < channels && c < 2; ++c) {
                putSample(to, bytes, buffers[c][done + f]);
                to += bytes;
            }
        }
        KVaudio_processInput(engine, s->inScratch.data(), n);
        done += n;
    }
}

void runOutput(KVjackStreams* s, jack_nframes_t frames)
{
    silence(s->outPorts, frames); // the device channels not chosen
    const size_t channels = s->outSelectors.size();
    float* buffers[2] = {nullptr, nullptr};
    for (size_t c = 0; c < channels && c < 2; ++c)
        buffers[c] = static_cast<float*>(jack_port_get_buffer(s->outPorts[s->outSelectors[c]], frames));
    const int bytes = s->outBytes;
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kFrames ? frames - done : kFrames;
        // Silence is in the ports already: at rest a cycle converts nothing.
        if (!KVaudio_processOutput(s->engine, s->outScratch.data(), n)) {
            done += n;
            continue;
        }
        const uint8_t* from = s->outScratch.data();
        for (unsigned long f = 0; f < n; ++f) {
            for (size_t c = 0; c < channels && c < 2; ++c) {
                buffers[c][done + f] = getSample(from, bytes);
                from += bytes;
            }
        }
        done += n;
    }
}

// One cycle of the set's processing.
void processCycle(KVjackStreams* s, jack_nframes_t frames)
{
    KVrealtimeSection realtime;
    // Sequentially consistent with the stop's store and load: either the
    // stop sees this call inside, or this call sees the stop.
    s->inside.store(true);
    if (!s->running.load()) {
        s->inside.store(false);
        silence(s->outPorts, frames);
        return;
    }
    if (!s->inPorts.empty())
        runInput(s, frames);
    if (!s->outPorts.empty())
        runOutput(s, frames);
    s->inside.store(false);
}

int process(jack_nframes_t frames, void* arg)
{
    // The processing takes the recording's try-lock and the listeners'
    // pass, which a cancel inside would leave held.
    KVaudio_withoutCancel([arg, frames] { processCycle(static_cast<KVjackStreams*>(arg), frames); });
    return 0;
}

// Ends the engine's work in the process callback: once this returns, no call
// of it touches the engine again (a cycle in flight has left, bounded by a
// limit far above one cycle's work in case the thread was stopped inside).
void stopProcessing(KVjackStreams* s)
{
    s->running.store(false);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (s->inside.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
}

int onXrun(void* arg)
{
    static_cast<KVjackStreams*>(arg)->xrun = true;
    return 0;
}

// libjack (jackd) calls the informed shutdown callback when one is set, and
// PipeWire's libjack only the plain one: both are set, and either says it.
void onShutdown(void* arg)
{
    auto* s = static_cast<KVjackStreams*>(arg);
    s->dead = true;
    s->running = false;
}

void onInfoShutdown(jack_status_t, const char*, void* arg)
{
    onShutdown(arg);
}

// The ports of every new set are numbered on from the last ones: a patchbay
// never shows a port of a closed set under a name that a new one took.
std::atomic<int> g_portNumbers[2] = {{0}, {0}};

bool registerPorts(KVjackStreams* s, const KVjackDirection& d, bool input)
{
    std::vector<jack_port_t*>& ports = input ? s->inPorts : s->outPorts;
    for (int32_t i = 0; i < d.deviceChannels; ++i) {
        const std::string name = (input ? "in_" : "out_") + std::to_string(g_portNumbers[input ? 0 : 1]++);
        jack_port_t* port = jack_port_register(s->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0);
        if (!port)
            return false;
        ports.push_back(port);
    }
    (input ? s->inSelectors : s->outSelectors) = d.selectors;
    (input ? s->inDevice : s->outDevice) = d.device;
    const int bytes = KVaudio_sampleBytes(d.bitsPerSample);
    (input ? s->inBytes : s->outBytes) = bytes;
    (input ? s->inScratch : s->outScratch).assign(kFrames * d.selectors.size() * static_cast<size_t>(bytes), 0);
    return true;
}

bool gone(const KVjackStreams* s)
{
    return s->dead || KVaudio_serverLosses() != s->lossesAtOpen;
}

// Runs a call on the set's client within the limit; a call that did not end
// makes the set stuck.
bool callOnSet(KVjackStreams* s, std::function<void()> work, const char* what, bool retried = false)
{
    std::shared_ptr<KVjackCall> call = KVjackCall::start(std::move(work), what, retried);
    if (call->waitWithin(g_callLimitMs.load()))
        return true;
    s->stuck = call;
    reportLeftBehind(what);
    return false;
}

// Frees a stuck set once its call has ended, closing its client unless its
// server went away meanwhile, on a thread of its own: nothing waits for it.
void closeWhenUnstuck(KVjackStreams* s)
{
    std::thread([s] {
        s->stuck->waitForEnd();
        stopProcessing(s);
        if (gone(s)) {
            KVjack_abandon(s);
            return;
        }
        jack_client_close(s->client);
        delete s;
    }).detach();
}

} // namespace

std::vector<std::string> KVjack_devicePorts(jack_client_t* client, const std::string& device, unsigned long flags)
{
    std::string pattern = "^";
    for (char c : device) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            pattern += '\\';
        pattern += c;
    }
    pattern += ":";
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags);
    for (int i = 0; ports && ports[i]; ++i)
        names.push_back(ports[i]);
    jack_free(ports);
    return names;
}

namespace {

// The set's client with its ports, not started, on the opening's thread;
// null with the text of the refusal.
KVjackStreams* openSet(KVaudioengine* engine, const std::string& baseName, const KVjackDirection* in,
                       const KVjackDirection* out, std::string* error)
{
    auto* s = new KVjackStreams;
    s->engine = engine;
    s->lossesAtOpen = KVaudio_serverLosses();
    s->client = jack_client_open(baseName.c_str(), JackNoStartServer, nullptr);
    auto fail = [&](const char* text) -> KVjackStreams* {
        *error = text;
        if (s->client && !gone(s))
            jack_client_close(s->client);
        delete s;
        return nullptr;
    };
    if (!s->client)
        return fail("Device unavailable");
    s->name = jack_get_client_name(s->client);
    registerOwn(s);
    s->rate = jack_get_sample_rate(s->client);
    // The server runs at one rate: a stream at another is refused.
    if ((in && in->sampleRate != static_cast<int32_t>(s->rate))
        || (out && out->sampleRate != static_cast<int32_t>(s->rate)))
        return fail("Invalid sample rate");
    if ((in && !registerPorts(s, *in, true)) || (out && !registerPorts(s, *out, false)))
        return fail("Insufficient memory");
    jack_set_process_callback(s->client, &process, s);
    jack_set_xrun_callback(s->client, &onXrun, s);
    jack_on_info_shutdown(s->client, &onInfoShutdown, s);
    jack_on_shutdown(s->client, &onShutdown, s);
    return s;
}

// The opening's result, handed over under its mutex: a set the caller no
// longer waits for is closed by the opening's thread.
struct Opening {
    std::mutex mutex;
    bool finished = false;
    bool givenUp = false;
    KVjackStreams* streams = nullptr;
    std::string error;
};

// Activates the client and connects its ports to the devices', on the
// start's thread: 0 not activated, 1 activated, 2 connected too.
int activateAndConnect(KVjackStreams* s)
{
    if (jack_activate(s->client) != 0)
        return 0;
    // Device channel i to our port i.
    const std::vector<std::string> from = KVjack_devicePorts(s->client, s->inDevice, JackPortIsOutput);
    const std::vector<std::string> to = KVjack_devicePorts(s->client, s->outDevice, JackPortIsInput);
    if (from.size() < s->inPorts.size() || to.size() < s->outPorts.size())
        return 1;
    for (size_t i = 0; i < s->inPorts.size(); ++i) {
        if (jack_connect(s->client, from[i].c_str(), jack_port_name(s->inPorts[i])) != 0)
            return 1;
    }
    for (size_t i = 0; i < s->outPorts.size(); ++i) {
        if (jack_connect(s->client, jack_port_name(s->outPorts[i]), to[i].c_str()) != 0)
            return 1;
    }
    return 2;
}

} // namespace

KVjackStreams* KVjack_open(KVaudioengine* engine, const std::string& baseName, const KVjackDirection* in,
                           const KVjackDirection* out, char* error)
{
    auto opening = std::make_shared<Opening>();
    const bool hasIn = in != nullptr, hasOut = out != nullptr;
    const KVjackDirection input = hasIn ? *in : KVjackDirection();
    const KVjackDirection output = hasOut ? *out : KVjackDirection();
    std::shared_ptr<KVjackCall> call = KVjackCall::start([opening, engine, baseName, hasIn, hasOut, input, output] {
        std::string text;
        KVjackStreams* s = openSet(engine, baseName, hasIn ? &input : nullptr, hasOut ? &output : nullptr, &text);
        {
            std::lock_guard<std::mutex> lock(opening->mutex);
            opening->finished = true;
            if (!opening->givenUp) {
                opening->streams = s;
                opening->error = text;
                return;
            }
        }
        if (!s)
            return;
        if (gone(s)) {
            KVjack_abandon(s);
            return;
        }
        jack_client_close(s->client);
        delete s;
    }, "opening the audio streams", true);
    call->waitWithin(g_callLimitMs.load());
    std::lock_guard<std::mutex> lock(opening->mutex);
    if (!opening->finished) {
        opening->givenUp = true;
        reportLeftBehind("opening the audio streams");
        if (error)
            KVutil_formatText(error, KV_MSG_SIZE, "%s does not answer.", KVaudio_serverTitle(true).c_str());
        return nullptr;
    }
    if (!opening->streams && error)
        KVutil_copyText(error, KV_MSG_SIZE, opening->error.c_str());
    return opening->streams;
}

bool KVjack_start(KVjackStreams* s)
{
    if (!s || s->stuck || gone(s))
        return false;
    s->timeStarted = false;
    s->xrun = false;
    auto result = std::make_shared<std::atomic<int>>(0);
    if (!callOnSet(s, [s, result] { result->store(activateAndConnect(s)); }, "starting the audio streams", true))
        return false;
    // Running once active, also when a connection failed, as the caller
    // stops the set then.
    if (result->load() >= 1)
        s->running.store(true, std::memory_order_release);
    return result->load() == 2;
}

void KVjack_stop(KVjackStreams* s)
{
    if (!s)
        return;
    if (s->stuck || gone(s)) {
        s->running = false;
        return;
    }
    stopProcessing(s);
    jack_client_t* client = s->client;
    callOnSet(s, [client] { jack_deactivate(client); }, "stopping the audio streams");
}

void KVjack_close(KVjackStreams* s)
{
    if (!s)
        return;
    if (s->client && gone(s)) {
        KVjack_abandon(s);
        return;
    }
    if (s->stuck) {
        closeWhenUnstuck(s);
        return;
    }
    if (!s->client) {
        delete s;
        return;
    }
    stopProcessing(s);
    // The close's thread owns the set: it frees it once libjack calls it no
    // more, however late that is.
    std::shared_ptr<KVjackCall> call = KVjackCall::start([s] {
        jack_client_close(s->client);
        delete s;
    }, "closing the audio streams");
    if (!call->waitWithin(g_callLimitMs.load()))
        reportLeftBehind("closing the audio streams");
}

void KVjack_abandon(KVjackStreams* s)
{
    if (!s)
        return;
    unregisterOwn(s);
    s->running = false;
    // What only the engine's processing used goes now: a set kept for the
    // rest of the run keeps its client's record alone.
    if (!s->stuck) {
        stopProcessing(s);
        if (!s->inside) {
            std::vector<uint8_t>().swap(s->inScratch);
            std::vector<uint8_t>().swap(s->outScratch);
        }
    }
    // A call still inside the client ends first: it may hold the set.
    g_leftovers.keep(KVleftover::StreamSet, s, [s] {
        if (s->stuck)
            s->stuck->waitForEnd();
        stopProcessing(s);
        jack_client_close(s->client);
        delete s;
    }, gone(s));
}

void KVjack_leave(KVleftover kind, void* object, std::function<void()> release, bool deadServer)
{
    g_leftovers.keep(kind, object, std::move(release), deadServer);
}

bool KVjack_onPipeWire()
{
    static const bool pipeWire = [] {
        const char* version = jack_get_version_string();
        return version && std::strstr(version, "PipeWire") != nullptr;
    }();
    return pipeWire;
}

KVleftBehind KVaudio_leftBehind()
{
    KVleftBehind left;
    left.clients = g_leftovers.count(KVleftover::Client);
    left.streamSets = g_leftovers.count(KVleftover::StreamSet);
    left.midiClients = g_leftovers.count(KVleftover::MidiClient);
    left.calls = g_hungCalls.load();
    return left;
}

int KVjack_retriedCallsOut()
{
    return g_hungRetriedCalls.load();
}

bool KVjack_callWithin(std::function<void()> work, const char* what, int limitMs, bool retried)
{
    const int limit = limitMs > 0 ? limitMs : g_callLimitMs.load();
    if (KVjackCall::start(std::move(work), what, retried)->waitWithin(limit))
        return true;
    reportLeftBehind(what, limit);
    return false;
}

const std::string& KVjack_clientName(const KVjackStreams* s)
{
    return s->name;
}

bool KVjack_hasInput(const KVjackStreams* s)
{
    return s && !s->inPorts.empty();
}

bool KVjack_hasOutput(const KVjackStreams* s)
{
    return s && !s->outPorts.empty();
}

double KVjack_outputLatency(const KVjackStreams* s)
{
    if (!s || s->outPorts.empty() || gone(s) || s->rate == 0)
        return 0.0;
    // What lies downstream of our port, and the cycle our buffer waits.
    jack_latency_range_t range = {};
    jack_port_get_latency_range(s->outPorts[0], JackPlaybackLatency, &range);
    return static_cast<double>(range.max + jack_get_buffer_size(s->client)) / s->rate;
}

void KVaudio_beginProgramEnd(int limitMs)
{
    const auto end = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(limitMs > 0 ? limitMs : g_callLimitMs.load());
    g_endDeadline.store(end.time_since_epoch().count());
}

void KVjack_forgetProgramEnd()
{
    g_endDeadline.store(0);
}

void KVaudio_setServerCallHook(std::function<void(const char* call)> hook)
{
    std::lock_guard<std::mutex> lock(g_callHookMutex);
    g_callHook = std::move(hook);
}
