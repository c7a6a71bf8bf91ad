// Devices that go away while the streams run, and their return.
//
// A JACK stream keeps running when the client it is connected to quits: the
// input then delivers silence and nothing says so. A client of the
// engine's own on the server (no ports, so no device in the engine's list)
// therefore follows the server's notifications: a device's client that
// unregisters, its ports disconnecting from the program's, the server shutting
// down. Streams that end by themselves (an ALSA set's loop that ended on a
// device error) count as well. The notification threads only set
// atomics and wake the window's thread, which reads them and looks at the
// devices' names and connections itself: libjack ends a notification thread
// by cancelling it at any instruction, so it must hold nothing.
//
// A server that shut down takes the clients on it with it, and libjack's calls
// on them can then block for good. The streams' client is let go of without
// a call; the recovery runs on a thread of its own, each step on a thread of
// its own again, so that a step that does not return is left behind and
// reported rather than waited for.
#include "kv_audio_stream_set.h"
#include "kv_midi.h"
#include "kv_util.h"
#include "kv_wakeup.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The names the watch looks for: the window's thread and the recovery's
// read and write them under g_watchMutex; no notification thread touches
// them.
struct Watched {
    std::string own;    // the streams' JACK client
    std::string input;  // the input device's JACK client; empty: not a JACK device
    std::string output;
};

// The watch's client and what its own shutdown notification tells: the
// notifications receive it, so it lives as long as the client (a client of a
// dead server, and its record, go to the owner of what dead servers left).
struct WatchClient {
    jack_client_t* client = nullptr;
    std::atomic<bool> dead{false};
    unsigned lossesAtOpen = 0;
    // Calls on the client made within a limit that have not returned yet:
    // the client is closed only once none is inside.
    std::mutex callsMutex;
    std::condition_variable callsEnded;
    int callsInside = 0;

    // Runs `work` on the client within the limit of calls into the server;
    // false when it did not end in time (it ends alone).
    bool callWithin(std::function<void(jack_client_t*)> work, const char* what, bool retried = false)
    {
        {
            std::lock_guard<std::mutex> lock(callsMutex);
            callsInside++;
        }
        return KVjack_callWithin([this, work = std::move(work)] {
            work(client);
            std::lock_guard<std::mutex> lock(callsMutex);
            callsInside--;
            callsEnded.notify_all();
        }, what, 0, retried);
    }
    // Closes the client once no call is inside it, and frees the record.
    void closeAndFree()
    {
        {
            std::unique_lock<std::mutex> lock(callsMutex);
            callsEnded.wait(lock, [this] { return callsInside == 0; });
        }
        jack_client_close(client);
        delete this;
    }
};

// The state below that the notification threads and the engine's end at exit
// use is never destroyed: the end of another file's statics may come after
// this file's, and a notification may still arrive then.
std::mutex g_watchMutex; // guards g_watched between our own threads
Watched& g_watched = *new Watched;
// Replaced by the window's thread or the recovery's; read by both.
std::atomic<WatchClient*> g_watch{nullptr};
std::atomic<bool> g_watching{false};
// Whether the running streams have a JACK device in that direction: what a
// server's shutdown marks lost.
std::atomic<bool> g_watchesInput{false};
std::atomic<bool> g_watchesOutput{false};
// Whether the running streams have a device in that direction: what a
// stream's unexpected end marks lost (told on an ALSA set's thread, which
// reads no stream parameters).
std::atomic<bool> g_streamsHaveInput{false};
std::atomic<bool> g_streamsHaveOutput{false};
// The engine's flags, which tests may also set.
std::atomic<bool>& inputLost() { return KVaudio_getRecorder()->inputLost; }
std::atomic<bool>& outputLost() { return KVaudio_getRecorder()->outputLost; }
std::atomic<bool> g_serverLost{false};
// The watch's client name; tests running a server of their own give it one
// of their process's, as JACK names a client's socket after the client and
// the user, not the server.
// Every name given is kept (never destroyed): a watch opening on another
// thread may still read the one before. A test program names its watch from
// a static initializer, which may run before this file's: the names are a
// function's static and the pointer is constant-initialised (null until a
// name is given).
const std::string* watchName(const std::string& name)
{
    static auto& names = *new std::vector<std::unique_ptr<const std::string>>;
    names.push_back(std::make_unique<const std::string>(name));
    return names.back().get();
}
std::atomic<const std::string*> g_watchName{nullptr};
const char* currentWatchName()
{
    const std::string* name = g_watchName.load();
    return name ? name->c_str() : "kestrelvane watch";
}
// Set by the notifications: a client went or a connection was undone (the
// watched devices are looked at again), a port registered while a device is
// lost (it may be back).
std::atomic<bool> g_graphChanged{false};
std::atomic<bool> g_portsBack{false};
// Set by the notifications whenever a port registers or unregisters.
std::atomic<bool> g_portsChanged{false};
std::atomic<bool> g_stopping{false};

// The recovery of a server that went away.
thread_local bool t_recovery = false; // the recovery's own threads
std::atomic<int> g_recovery{static_cast<int>(KVrecovery::None)};
// Steps that outlived their limit and whose call still runs: each may hold
// libjack or the streams, so nothing touches them until it returns. Once the
// last has returned, what it left is unknown, and a recovery runs again as
// after any loss (g_recoveryDue), also when the server was found meanwhile.
std::atomic<int> g_stepsStillRunning{0};
std::atomic<bool> g_recoveryDue{false};
// Tries in a row to open the streams again after a call past its limit
// returned, while nothing else happened: each waits longer before it opens,
// and past the budget they go on slowly (see SlowRetry) until the server
// goes, or the streams are asked for anew. The call's name, for the status
// line; the losses when the tries began.
const int kRetryBudget = 4;
std::atomic<int> g_lateTries{0};
std::atomic<const char*> g_lateCall{""};
std::atomic<unsigned> g_lossesAtTries{0};
std::atomic<int> g_firstRetryPauseMs{500};
std::atomic<int> g_slowRetryMs{30000};
// Set when a slow try is due: the next look makes it at once.
std::atomic<bool> g_slowTryDue{false};
// Ports and clients that came or went, as the watch is told of them: the
// server answered the watch.
std::atomic<unsigned> g_graphNotices{0};
// A loss of the server that no recovery has brought back yet: a recovery
// run for it makes the MIDI clients again and counts as the server being
// away; one run only because a call returned late reopens the streams alone.
std::atomic<bool> g_lossUnrecovered{false};
// Tests: called on each step's thread as it starts, with the step's name.
std::function<void(const char*)> g_stepHook;
// Tests: called on the stopping thread once the recovery is told to end,
// before it waits for it.
std::function<void()> g_stopHook;
std::atomic<unsigned> g_serverLosses{0};
std::atomic<int> g_stepLimitMs{5000};
// The window thread's wake-up; the count of notification threads using it
// lets the setter wait until none still does before it is destroyed.
std::atomic<const KVwakeup*> g_wakeup{nullptr};
std::atomic<int> g_wakeupUsers{0};
// The tests' hook at the start of each notification.
std::atomic<void (*)(void*)> g_notificationHook{nullptr};
std::atomic<void*> g_notificationHookContext{nullptr};

void notificationInside()
{
    if (void (*hook)(void*) = g_notificationHook.load())
        hook(g_notificationHookContext.load());
}

// libjack ends a client's notification thread by cancelling it
// asynchronously, at any instruction: the count of users is only ever held
// with cancellation blocked, so it never stays raised.
void wakeWindowThread()
{
    KVaudio_withoutCancel([] {
        g_wakeupUsers.fetch_add(1);
        if (const KVwakeup* wakeup = g_wakeup.load())
            wakeup->wake();
        g_wakeupUsers.fetch_sub(1);
    });
}

bool startsWithClient(const char* port, const std::string& client)
{
    return !client.empty() && std::strncmp(port, client.c_str(), client.size()) == 0 && port[client.size()] == ':';
}

// The notifications store flags and wake the window's thread, nothing else:
// no lock, no allocation, no call into libjack, no names (those are looked
// at on our side once woken).
// libjack (jackd) calls the informed shutdown callback when one is set,
// PipeWire's libjack only the plain one: both are set, and the first told
// counts the loss.
void onShutdown(void* arg)
{
    notificationInside();
    if (static_cast<WatchClient*>(arg)->dead.exchange(true))
        return;
    g_lossUnrecovered = true;
    g_serverLost = true;
    g_serverLosses.fetch_add(1);
    if (g_watching) {
        if (g_watchesInput)
            inputLost() = true;
        if (g_watchesOutput)
            outputLost() = true;
    }
    wakeWindowThread();
}

void onInfoShutdown(jack_status_t, const char*, void* arg)
{
    onShutdown(arg);
}

void onClientRegistration(const char*, int registered, void*)
{
    notificationInside();
    g_graphNotices.fetch_add(1);
    if (registered || !g_watching)
        return;
    g_graphChanged = true;
    wakeWindowThread();
}

void onPortRegistration(jack_port_id_t, int registered, void*)
{
    notificationInside();
    g_graphNotices.fetch_add(1);
    // Any port that came or went may be a MIDI device's: the lists follow.
    g_portsChanged = true;
    if (registered && (inputLost() || outputLost()))
        g_portsBack = true;
    wakeWindowThread();
}

void onPortConnect(jack_port_id_t, jack_port_id_t, int connected, void*)
{
    notificationInside();
    if (connected || !g_watching)
        return;
    g_graphChanged = true;
    wakeWindowThread();
}

// Set when a call on the watch client was left to end alone: the client is
// never called (nor closed) again, and the next look opens another.
std::atomic<bool> g_watchStuck{false};

// A watch whose server went away (its own notice, a later loss, or a loss
// not yet past its recovery) is never closed: libjack crashes closing a
// client of a dead server.
bool onDeadServer(const WatchClient* watch)
{
    return watch->dead || g_serverLost || g_serverLosses.load() != watch->lossesAtOpen;
}

// Lets go of the watch: closed when its server runs and no call on it was
// left behind, else handed to the owner of what dead servers left.
void closeWatch()
{
    // Taken first: nothing finds it once it is being let go of.
    WatchClient* watch = g_watch.exchange(nullptr);
    const bool stuck = g_watchStuck.exchange(false);
    if (!watch)
        return;
    if (stuck || onDeadServer(watch)) {
        // Once the close has returned no notification runs: the record goes
        // with it.
        KVjack_leave(KVleftover::Client, watch, [watch] { watch->closeAndFree(); }, onDeadServer(watch));
        return;
    }
    KVjack_callWithin([watch] { watch->closeAndFree(); }, "closing the device watch");
}

// The watch client made and activated on a thread of its own; null without a
// server or when the server did not answer in time (a client made after that
// is let go of by the same thread).
WatchClient* openWatch()
{
    struct Opening {
        std::mutex mutex;
        bool givenUp = false;
        WatchClient* watch = nullptr;
    };
    auto opening = std::make_shared<Opening>();
    const unsigned losses = g_serverLosses.load();
    const bool inTime = KVjack_callWithin([opening, losses] {
        jack_client_t* client = KVjack_openOutOfCycles(currentWatchName());
        if (!client)
            return;
        auto* watch = new WatchClient;
        watch->client = client;
        watch->lossesAtOpen = losses;
        jack_on_info_shutdown(client, &onInfoShutdown, watch);
        jack_on_shutdown(client, &onShutdown, watch);
        jack_set_client_registration_callback(client, &onClientRegistration, nullptr);
        jack_set_port_registration_callback(client, &onPortRegistration, nullptr);
        jack_set_port_connect_callback(client, &onPortConnect, nullptr);
        bool keep = jack_activate(client) == 0;
        if (keep) {
            std::lock_guard<std::mutex> lock(opening->mutex);
            if (!opening->givenUp) {
                opening->watch = watch;
                return;
            }
        }
        // Not activated, or no longer waited for.
        if (watch->dead || g_serverLosses.load() != losses) {
            KVjack_leave(KVleftover::Client, watch, [watch] { watch->closeAndFree(); });
            return;
        }
        watch->closeAndFree();
    }, "opening the device watch");
    std::lock_guard<std::mutex> lock(opening->mutex);
    opening->givenUp = !inTime;
    return inTime ? opening->watch : nullptr;
}

// The engine's watch, opened when first needed; null without a server. While
// the server is lost only the recovery's threads open one, and only a watch
// they open on a server that runs ends the loss.
WatchClient* watchClient()
{
    WatchClient* watch = g_watch.load();
    if (watch && (g_watchStuck || watch->dead || (t_recovery && onDeadServer(watch)))) {
        closeWatch();
        watch = nullptr;
    }
    if (watch)
        return watch;
    if (g_serverLost && !t_recovery)
        return nullptr;
    watch = openWatch();
    if (!watch)
        return nullptr;
    g_watch = watch;
    if (t_recovery && !watch->dead)
        g_serverLost = false;
    return watch;
}

// The JACK client behind a device of the list's JACK part: the device's
// name; empty for any other device.
std::string jackClientOf(int32_t deviceIndex)
{
    const KVdeviceInfo* info = KVaudio_deviceInfo(deviceIndex);
    return info && info->onJack ? info->name : std::string();
}

// Connects the device's ports to the running stream's, i to i, as a stream
// does when it starts; false when a connection failed.
bool connectPorts(WatchClient* watch, const std::string& device, const std::string& own, bool input)
{
    jack_client_t* client = watch->client;
    const std::vector<std::string> from = KVjack_devicePorts(client, input ? device : own, JackPortIsOutput);
    const std::vector<std::string> to = KVjack_devicePorts(client, input ? own : device, JackPortIsInput);
    const size_t n = std::min(from.size(), to.size());
    if (n == 0)
        return false;
    // Connecting waits for the server's answer.
    auto connected = std::make_shared<std::atomic<bool>>(false);
    const bool inTime = watch->callWithin([from, to, n, connected](jack_client_t* client) {
        for (size_t i = 0; i < n; ++i) {
            const int code = jack_connect(client, from[i].c_str(), to[i].c_str());
            if (code != 0 && code != EEXIST)
                return;
        }
        *connected = true;
    }, "connecting the audio devices", true);
    if (!inTime)
        g_watchStuck = true;
    return inTime && *connected;
}

// The number of the client's audio ports of one kind (JackPortIsOutput:
// what the device records from).
int countPorts(jack_client_t* client, const std::string& device, unsigned long flags)
{
    return static_cast<int>(KVjack_devicePorts(client, device, flags).size());
}

// Channels a direction's stream uses of its device.
int channelsNeeded(const KVaudioparams& params)
{
    const int highest = std::max(params.leftChannel, params.rightChannel) + 1;
    return std::max(params.numberOfChannels, highest);
}

// Whether a watched direction is whole: the device has the ports the stream
// uses, and each of the streams' ports of that direction is connected to a
// port of the device.
bool stillConnected(jack_client_t* client, const std::string& device, const std::string& own, bool input,
                    int channels)
{
    if (countPorts(client, device, input ? JackPortIsOutput : JackPortIsInput) < channels)
        return false;
    for (const std::string& name : KVjack_devicePorts(client, own, input ? JackPortIsInput : JackPortIsOutput)) {
        const jack_port_t* port = jack_port_by_name(client, name.c_str());
        const char** connections = port ? jack_port_get_all_connections(client, port) : nullptr;
        bool toDevice = false;
        for (int c = 0; connections && connections[c] && !toDevice; ++c)
            toDevice = startsWithClient(connections[c], device);
        jack_free(connections);
        if (!toDevice)
            return false;
    }
    return true;
}

// After a notification that a client went or a connection was undone: the
// watched devices looked at on our side (the graph is read from the
// client's copy, not asked of the server).
void lookAtGraph()
{
    if (!g_graphChanged.load() || !g_watching || g_serverLost)
        return;
    WatchClient* watch = g_watch.load();
    if (!watch || watch->dead || g_watchStuck)
        return;
    g_graphChanged = false;
    Watched watched;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        watched = g_watched;
    }
    if (!watched.input.empty() && !inputLost()
        && !stillConnected(watch->client, watched.input, watched.own, true,
                           channelsNeeded(KVaudio_streamInputParams())))
        inputLost() = true;
    if (!watched.output.empty() && !outputLost()
        && !stillConnected(watch->client, watched.output, watched.own, false,
                           channelsNeeded(KVaudio_streamOutputParams())))
        outputLost() = true;
}

} // namespace

void KVaudio_watchDevices(const KVaudioparams& in, const KVaudioparams& out)
{
    Watched watched;
    watched.input = in.deviceIndex >= 0 ? jackClientOf(in.deviceIndex) : std::string();
    watched.output = out.deviceIndex >= 0 ? jackClientOf(out.deviceIndex) : std::string();
    if (!watched.input.empty() || !watched.output.empty())
        watched.own = KVaudio_jackClientName();
    if (!watched.own.empty() && !watchClient())
        watched = Watched();
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        g_watched = watched;
    }
    g_watchesInput = !watched.input.empty();
    g_watchesOutput = !watched.output.empty();
    g_streamsHaveInput = in.deviceIndex >= 0;
    g_streamsHaveOutput = out.deviceIndex >= 0;
    inputLost() = false;
    outputLost() = false;
    g_portsBack = false;
    g_graphChanged = false;
    g_watching = true;
}

// While the server is lost, the watch is the recovery's: another thread
// neither opens nor reads one.
bool KVaudio_watchServer()
{
    return !KVaudio_streamsLeftToRecovery() && watchClient() != nullptr;
}

std::vector<KVdeviceInfo> KVaudio_listJackDevices()
{
    std::vector<KVdeviceInfo> devices;
    const WatchClient* watch = KVaudio_streamsLeftToRecovery() ? nullptr : watchClient();
    if (!watch || watch->dead || g_watchStuck)
        return devices;
    jack_client_t* client = watch->client;
    // As PortAudio's JACK host API listed them: every port whose type
    // mentions "audio", by the client before its first ':'; a client is
    // listed where its first port is, except "alsa_pcm", which takes the
    // first place (the client there moves to the end).
    std::vector<std::string> clients;
    const char** ports = jack_get_ports(client, "", "audio", 0);
    for (int i = 0; ports && ports[i]; ++i) {
        const char* colon = std::strchr(ports[i], ':');
        const std::string name(ports[i], colon ? static_cast<size_t>(colon - ports[i]) : std::strlen(ports[i]));
        if (std::find(clients.begin(), clients.end(), name) != clients.end() || KVjack_isOwnClient(name))
            continue;
        if (name == "alsa_pcm" && !clients.empty()) {
            clients.push_back(clients.front());
            clients.front() = name;
        } else {
            clients.push_back(name);
        }
    }
    jack_free(ports);
    const double rate = jack_get_sample_rate(client);
    for (const std::string& name : clients) {
        KVdeviceInfo device;
        device.name = name;
        device.onJack = true;
        device.defaultSampleRate = rate;
        // Its output ports are what the program records from.
        for (const bool input : {true, false}) {
            const std::vector<std::string> names
                = KVjack_devicePorts(client, name, input ? JackPortIsOutput : JackPortIsInput);
            jack_port_t* first = names.empty() ? nullptr : jack_port_by_name(client, names.front().c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            // The latency PortAudio read: the one the server gives a port.
            const double latency = first && rate > 0 ? jack_port_get_latency(first) / rate : 0.0;
#pragma GCC diagnostic pop
            (input ? device.maxInputChannels : device.maxOutputChannels) = static_cast<int32_t>(names.size());
            (input ? device.defaultLowInputLatency : device.defaultLowOutputLatency) = latency;
            (input ? device.defaultHighInputLatency : device.defaultHighOutputLatency) = latency;
        }
        devices.push_back(device);
    }
    return devices;
}

std::vector<std::string> KVaudio_jackPortNames(const char* type, unsigned long flags,
                                               const std::function<void(jack_client_t*, const char*)>& each)
{
    std::vector<std::string> names;
    const WatchClient* watch = KVaudio_streamsLeftToRecovery() ? nullptr : watchClient();
    if (!watch || watch->dead || g_watchStuck)
        return names;
    // The graph is read from the client's copy, not asked of the server.
    const char** ports = jack_get_ports(watch->client, nullptr, type, flags);
    for (int i = 0; ports && ports[i]; ++i) {
        names.push_back(ports[i]);
        if (each)
            each(watch->client, ports[i]);
    }
    jack_free(ports);
    return names;
}

bool KVaudio_serverPeriod(uint32_t* frames, uint32_t* rate)
{
    const WatchClient* watch = KVaudio_streamsLeftToRecovery() && !KVaudio_onRecoveryThread() ? nullptr : watchClient();
    if (!watch || watch->dead || g_watchStuck)
        return false;
    *frames = jack_get_buffer_size(watch->client);
    *rate = jack_get_sample_rate(watch->client);
    return *frames > 0 && *rate > 0;
}

void KVaudio_unwatchDevices()
{
    g_watching = false;
}

void KVaudio_setStreamsStopping(bool stopping)
{
    g_stopping = stopping;
}

void KVaudio_streamFinished(void*)
{
    // An ALSA set calls this when its loop ends by itself; only one the
    // engine did not stop has failed.
    if (g_stopping || !g_watching)
        return;
    if (g_streamsHaveInput)
        inputLost() = true;
    if (g_streamsHaveOutput)
        outputLost() = true;
    wakeWindowThread();
}

void KVaudio_setDeviceWakeup(const KVwakeup* wakeup)
{
    g_wakeup.store(wakeup);
}

bool KVaudio_takePortsChanged()
{
    return g_portsChanged.exchange(false);
}

void KVaudio_notePortsChanged()
{
    g_portsChanged = true;
    wakeWindowThread();
}

void KVaudio_removeDeviceWakeup(const KVwakeup* wakeup)
{
    g_wakeup.compare_exchange_strong(wakeup, nullptr);
    while (g_wakeupUsers.load() != 0)
        std::this_thread::yield();
}

void KVaudio_setWatchNotificationHook(void (*inside)(void* context), void* context)
{
    g_notificationHook = nullptr;
    g_notificationHookContext = context;
    g_notificationHook = inside;
}

bool KVaudio_devicesTellTheirLoss()
{
    if (!g_watching || !g_watch || g_serverLost)
        return false;
    const bool input = KVaudio_streamInputParams().deviceIndex >= 0;
    const bool output = KVaudio_streamOutputParams().deviceIndex >= 0;
    std::lock_guard<std::mutex> lock(g_watchMutex);
    return (!input || !g_watched.input.empty()) && (!output || !g_watched.output.empty());
}

bool KVaudio_isInputLost()
{
    lookAtGraph();
    return inputLost();
}

bool KVaudio_isOutputLost()
{
    lookAtGraph();
    return outputLost();
}

bool KVaudio_isInputDeviceGone()
{
    if (KVaudio_isInputLost())
        return true;
    if (KVaudio_streamsLeftToRecovery()) {
        inputLost() = true;
        return true;
    }
    if (!g_watching)
        return false;
    std::string input;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        input = g_watched.input;
    }
    if (input.empty())
        return false; // only its stream's failure tells that another device is gone
    WatchClient* watch = watchClient();
    if (watch && countPorts(watch->client, input, JackPortIsOutput) >= channelsNeeded(KVaudio_streamInputParams()))
        return false;
    inputLost() = true;
    return true;
}

bool KVaudio_haveLostDevicesReturned()
{
    if (!inputLost() && !outputLost())
        return false;
    // A server that went away comes back through its recovery.
    if (KVaudio_streamsLeftToRecovery())
        return false;
    if (!g_portsBack.exchange(false))
        return false;
    WatchClient* watch = watchClient();
    jack_client_t* client = watch ? watch->client : nullptr;
    std::string input, output;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        input = g_watched.input;
        output = g_watched.output;
    }
    // Every port the streams connect to must be back before they reopen;
    // until then the next registration looks again.
    const bool inputBack = !inputLost() || input.empty()
        || (client && countPorts(client, input, JackPortIsOutput) >= channelsNeeded(KVaudio_streamInputParams()));
    const bool outputBack = !outputLost() || output.empty()
        || (client && countPorts(client, output, JackPortIsInput) >= channelsNeeded(KVaudio_streamOutputParams()));
    return inputBack && outputBack;
}

int KVaudio_reconnectPorts()
{
    if (inputLost() && !KVaudio_getRecorder()->inputRunning)
        return 0;
    std::string own, input, output;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        own = g_watched.own;
        input = g_watched.input;
        output = g_watched.output;
    }
    WatchClient* watch = KVaudio_streamsLeftToRecovery() ? nullptr : watchClient();
    if (!watch || own.empty())
        return 0;
    // The lost flags stay set while connecting: a look at the graph meanwhile
    // finds the connections half made.
    if (inputLost() && (input.empty() || !connectPorts(watch, input, own, true)))
        return 0;
    if (outputLost() && (output.empty() || !connectPorts(watch, output, own, false)))
        return 0;
    g_graphChanged = false;
    inputLost() = false;
    outputLost() = false;
    return 1;
}

void KVaudio_closeDeviceWatch()
{
    KVaudio_stopServerRecovery();
    if (KVaudio_serverCallHangs())
        return; // the watch client may be in the step's hands
    g_watching = false;
    closeWatch();
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watched = Watched();
    g_watchesInput = false;
    g_watchesOutput = false;
    inputLost() = false;
    outputLost() = false;
    g_portsBack = false;
    g_graphChanged = false;
}

// ---------------------------------------------------------------------------
// The server's recovery

namespace {

// Runs one step of the recovery on a thread of its own and waits for it
// within the step limit. A step that has not returned by then is left to end
// alone (it holds only values; the owner of what hung servers left counts
// it): *leftBehind says so.
bool runStep(std::function<bool()> step, const char* what, bool* leftBehind)
{
    // The step's end and its waiter agree once on whether it was left
    // behind: the later of the two counts it out.
    enum : int { Running, Ended, LeftBehind };
    auto state = std::make_shared<std::atomic<int>>(Running);
    auto ok = std::make_shared<std::atomic<bool>>(false);
    std::function<void(const char*)> hook = g_stepHook;
    const bool inTime = KVjack_callWithin([ok, state, hook, what, step = std::move(step)] {
        t_recovery = true;
        if (hook)
            hook(what);
        ok->store(step());
        if (state->exchange(Ended) == LeftBehind) {
            g_recoveryDue = true;
            g_stepsStillRunning.fetch_sub(1);
            wakeWindowThread();
        }
    }, what, g_stepLimitMs.load());
    bool left = false;
    if (!inTime) {
        g_stepsStillRunning.fetch_add(1);
        int running = Running;
        left = state->compare_exchange_strong(running, LeftBehind);
        if (!left)
            g_stepsStillRunning.fetch_sub(1); // it returned just now
    }
    *leftBehind = left;
    return !left && ok->load();
}

std::string deviceName(int32_t deviceIndex)
{
    const KVdeviceInfo* info = KVaudio_deviceInfo(deviceIndex);
    return info ? info->name : std::string();
}

// Whether a direction asked for does not run: its opening or start failed.
bool streamsShort()
{
    const KVaudioengine* engine = KVaudio_getRecorder();
    return (KVaudio_streamInputParams().deviceIndex >= 0 && !engine->inputRunning)
        || (KVaudio_streamOutputParams().deviceIndex >= 0 && !engine->outputRunning);
}

// The recovery's thread and its end. Started by the window's thread; stopped
// and joined by whoever ends what it touches (the window before its views
// and the plug-in's widget go, the engine's end at exit), at most a step's
// limit after being told. Never destroyed: the engine's end at exit, in
// another file, stops it.
class ServerRecovery {
public:
    // Starts the recovery's thread, which waits `pauseMs` first; the last
    // one has told its result.
    void start(int pauseMs = 0)
    {
        pauseMs_ = pauseMs;
        if (thread_.joinable())
            thread_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = false;
        }
        afterLoss_ = g_lossUnrecovered.load();
        lossesAtStart_ = g_serverLosses.load();
        g_recovery = static_cast<int>(KVrecovery::Running);
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        cancel_.notify_all();
        if (g_stopHook)
            g_stopHook();
        if (thread_.joinable())
            thread_.join();
        g_recovery = static_cast<int>(KVrecovery::None);
    }
    // The result's text, once the recovery has told it.
    std::string failure()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    bool cancelled()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_;
    }
    // Waits a moment (between two looks); false when the recovery is to end.
    bool pauseUnlessCancelled(int milliseconds = 200)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return !cancel_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return cancelled_; });
    }
    void end(KVrecovery result, const std::string& failure)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = failure;
        }
        // Brought back, unless the server went again meanwhile; streams
        // that run again end the tries in a row.
        if (result == KVrecovery::Done && g_serverLosses.load() == lossesAtStart_)
            g_lossUnrecovered = false;
        if (result == KVrecovery::Done && !streamsShort())
            g_lateTries = 0;
        g_recovery = static_cast<int>(result);
        wakeWindowThread();
    }
    void run();

public:
    // Past the budget of tries: told as the recovery's failure, once.
    void giveUp(const std::string& failure) { end(KVrecovery::Failed, failure); }

private:
    std::thread thread_;
    // Set by start() before the thread runs: whether the server went away
    // (else a call returned late), its losses then, and the pause first.
    bool afterLoss_ = false;
    int pauseMs_ = 0;
    unsigned lossesAtStart_ = 0;
    std::mutex mutex_; // guards the two below
    std::condition_variable cancel_;
    bool cancelled_ = false;
    std::string failure_;
};

ServerRecovery& g_serverRecovery = *new ServerRecovery;

// Past the budget of tries, the next try waits for the slow pause or for the
// device watch to hear from the server (a port or client that came or went),
// whichever comes first, on a thread of its own that then wakes the window's
// thread, which makes the try (KVaudio_recoverServer). No recovery runs
// meanwhile: the streams stay the window's to open. Started and stopped by
// the window's thread; never destroyed (the engine's end at exit stops it).
class SlowRetry {
public:
    bool waiting() const { return waiting_.load(); }
    void arm(int pauseMs)
    {
        stop();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = false;
        }
        waiting_ = true;
        thread_ = std::thread([this, pauseMs] { run(pauseMs); });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        cancel_.notify_all();
        if (thread_.joinable())
            thread_.join();
        waiting_ = false;
    }

private:
    void run(int pauseMs)
    {
        const unsigned notices = g_graphNotices.load();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
        std::unique_lock<std::mutex> lock(mutex_);
        // The notices are counted by the server's threads, which may not
        // wake ours: looked at twice a second.
        while (!cancelled_ && g_graphNotices.load() == notices && std::chrono::steady_clock::now() < end)
            cancel_.wait_for(lock, std::chrono::milliseconds(500));
        if (cancelled_)
            return;
        g_slowTryDue = true;
        g_recoveryDue = true;
        waiting_ = false;
        wakeWindowThread();
    }

    std::thread thread_;
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::condition_variable cancel_;
    bool cancelled_ = false;
};

SlowRetry& g_slowRetry = *new SlowRetry;

void ServerRecovery::run()
{
    t_recovery = true;
    const KVaudioparams in = KVaudio_streamInputParams();
    const KVaudioparams out = KVaudio_streamOutputParams();
    Watched watched;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        watched = g_watched;
    }
    // The devices by name, as the user chose them.
    const std::string inName = in.deviceIndex >= 0 ? deviceName(in.deviceIndex) : std::string();
    const std::string outName = out.deviceIndex >= 0 ? deviceName(out.deviceIndex) : std::string();
    bool leftBehind = false;
    auto fail = [&](const char* step) {
        const int seconds = (g_stepLimitMs.load() + 999) / 1000;
        end(KVrecovery::Failed, leftBehind ? std::string(step) + " did not end within " + std::to_string(seconds) + " s"
                                           : std::string(step) + " failed");
    };

    // A try after a call past its limit waits its pause first.
    if (pauseMs_ > 0 && !pauseUnlessCancelled(pauseMs_))
        return end(KVrecovery::None, std::string());
    // The server, under the same name, looked for until it answers. The
    // dead server's watch is let go of (and a live one kept).
    for (;;) {
        const char* looking = KVjack_onPipeWire() ? "looking for PipeWire" : "looking for the JACK server";
        const bool found = runStep([] { return watchClient() != nullptr; }, looking, &leftBehind);
        if (leftBehind)
            return fail(looking);
        if (found)
            break;
        if (!pauseUnlessCancelled())
            return end(KVrecovery::None, std::string());
    }
    // The devices' clients start after the server: every port the streams
    // used must be there before they connect again.
    const int inChannels = channelsNeeded(in), outChannels = channelsNeeded(out);
    for (;;) {
        if (cancelled())
            return end(KVrecovery::None, std::string());
        const bool ready = runStep([watched, inChannels, outChannels] {
            const WatchClient* watch = g_watch.load();
            if (!watch || watch->dead)
                return false;
            jack_client_t* client = watch->client;
            return (watched.input.empty() || countPorts(client, watched.input, JackPortIsOutput) >= inChannels)
                && (watched.output.empty() || countPorts(client, watched.output, JackPortIsInput) >= outChannels);
        }, "waiting for the audio devices", &leftBehind);
        if (leftBehind)
            return fail("waiting for the audio devices");
        if (ready)
            break;
        if (!pauseUnlessCancelled())
            return end(KVrecovery::None, std::string());
    }
    if (cancelled())
        return end(KVrecovery::None, std::string());
    // The MIDI clients on JACK went with the server: new ones, which the
    // window's thread takes once the recovery is done.
    if (afterLoss_
        && !runStep([] { return KVmidi_prepareClientsAfterServerLoss(); }, "opening the MIDI clients", &leftBehind))
        return fail("opening the MIDI clients");
    // The engine keeps its device list (the devices are the same clients by
    // name).
    if (in.deviceIndex < 0 && out.deviceIndex < 0)
        return end(KVrecovery::Done, std::string());
    if (cancelled())
        return end(KVrecovery::None, std::string());
    // The streams of the last parameters, on the devices of the same names,
    // as a new client; starting them connects their ports.
    const bool reopened = runStep([in, out, inName, outName] {
        KVaudioparams input = in, output = out;
        char error[KV_MSG_SIZE];
        if (input.deviceIndex >= 0 && (input.deviceIndex = KVaudio_findInputDevice(inName.c_str(), error)) < 0)
            return false;
        if (output.deviceIndex >= 0 && (output.deviceIndex = KVaudio_findOutputDevice(outName.c_str(), error)) < 0)
            return false;
        return KVaudio_openStreams(input, output, error) && KVaudio_startStreams();
    }, "opening the audio streams", &leftBehind);
    if (!reopened)
        return fail("opening the audio streams");
    end(KVrecovery::Done, std::string());
}

} // namespace

bool KVaudio_streamsLeftToRecovery()
{
    return !t_recovery
        && (g_serverLost || g_recovery.load() == static_cast<int>(KVrecovery::Running) || KVaudio_serverCallHangs());
}

bool KVaudio_streamsComingBack()
{
    return streamsShort()
        && (KVjack_retriedCallsOut() > 0 || g_recoveryDue || g_slowTryDue || g_slowRetry.waiting()
            || g_recovery.load() == static_cast<int>(KVrecovery::Running));
}

bool KVaudio_onRecoveryThread()
{
    return t_recovery;
}

bool KVaudio_serverCallHangs()
{
    return g_stepsStillRunning.load() > 0;
}

std::string KVaudio_hungServerCallText()
{
    if (KVaudio_serverRestartsItself())
        return "A call into PipeWire did not return; the audio devices stay closed until it does. If it does not, "
               "quit and start the program again.";
    return "A call into the JACK server \"" + KVaudio_serverName()
        + "\" did not return; the audio devices stay closed until it does. Restart the JACK server, or quit "
          "and start the program again.";
}

bool KVaudio_recoveryOwnsStreams()
{
    return !t_recovery && g_recovery.load() == static_cast<int>(KVrecovery::Running);
}

std::string KVaudio_serverTitle(bool sentenceStart)
{
    if (KVaudio_serverRestartsItself())
        return "PipeWire";
    return std::string(sentenceStart ? "The" : "the") + " JACK server \"" + KVaudio_serverName() + "\"";
}

bool KVaudio_serverRestartsItself()
{
    return KVjack_onPipeWire();
}

std::string KVaudio_serverName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? std::string(name) : std::string("default");
}

bool KVaudio_isServerLost()
{
    return g_serverLost || (g_recovery.load() == static_cast<int>(KVrecovery::Running) && g_lossUnrecovered);
}

void KVaudio_lateCallReturned(const char* what)
{
    g_lateCall = what;
    g_recoveryDue = true;
    wakeWindowThread();
}

void KVaudio_retryFromScratch()
{
    if (t_recovery)
        return;
    g_lateTries = 0;
    g_slowRetry.stop();
    g_slowTryDue = false;
}

void KVaudio_setRetryPause(int milliseconds)
{
    g_firstRetryPauseMs = milliseconds;
}

void KVaudio_recoverServer()
{
    if (KVaudio_serverCallHangs() || g_recovery.load() == static_cast<int>(KVrecovery::Running))
        return;
    if (!g_serverLost && !g_recoveryDue)
        return;
    // A call that returned late matters only while what was asked does not
    // run (after a loss, until a recovery brought it back).
    const bool due = g_recoveryDue.exchange(false);
    if (!g_serverLost && due && !g_lossUnrecovered && !streamsShort()) {
        g_slowTryDue = false;
        return;
    }
    // Tries after calls past their limit: a loss since starts them again;
    // each waits twice as long as the last; past the budget the status says
    // which call, and they go on slowly until the streams are asked for anew.
    const unsigned losses = g_serverLosses.load();
    if (g_lossesAtTries.exchange(losses) != losses) {
        g_lateTries = 0;
        g_slowTryDue = false;
    }
    int pauseMs = 0;
    if (!g_serverLost) {
        const int tries = g_lateTries.load();
        if (tries >= kRetryBudget && !g_slowTryDue.exchange(false)) {
            // Past the budget: the status says so once, and the next try
            // waits for the slow pause or the server's next word.
            if (!g_slowRetry.waiting()) {
                const int seconds = (g_slowRetryMs.load() + 999) / 1000;
                g_serverRecovery.giveUp(std::string(g_lateCall.load()) + " passed its limit "
                                        + std::to_string(tries + 1) + " times in a row; it is tried again every "
                                        + std::to_string(seconds) + " s and when the server's devices change, or "
                                        + "when the devices are chosen again");
                g_slowRetry.arm(g_slowRetryMs.load());
            }
            return;
        }
        if (tries >= kRetryBudget) {
            g_lateTries = tries + 1;
        } else {
            pauseMs = g_firstRetryPauseMs.load() << tries;
            g_lateTries = tries + 1;
        }
    }
    // The dead server's streams are let go of before the recovery starts,
    // so this thread never shares them with it.
    char ignored[KV_MSG_SIZE];
    KVaudio_closeStreams(ignored);
    g_serverRecovery.start(pauseMs);
}

void KVaudio_stopServerRecovery()
{
    g_slowRetry.stop();
    g_serverRecovery.stop();
}

void KVaudio_setSlowRetryPause(int milliseconds)
{
    g_slowRetryMs = milliseconds;
}

KVrecovery KVaudio_takeRecoveryResult(std::string* failure)
{
    int state = g_recovery.load();
    if (state != static_cast<int>(KVrecovery::Done) && state != static_cast<int>(KVrecovery::Failed))
        return static_cast<KVrecovery>(state);
    if (!g_recovery.compare_exchange_strong(state, static_cast<int>(KVrecovery::None)))
        return static_cast<KVrecovery>(g_recovery.load());
    if (failure)
        *failure = g_serverRecovery.failure();
    return static_cast<KVrecovery>(state);
}

unsigned KVaudio_serverLosses()
{
    return g_serverLosses.load();
}

void KVaudio_setRecoveryStepLimit(int milliseconds)
{
    g_stepLimitMs = milliseconds;
}

void KVaudio_setRecoveryStepHook(std::function<void(const char* step)> hook)
{
    g_stepHook = std::move(hook);
}

void KVaudio_setRecoveryStopHook(std::function<void()> hook)
{
    g_stopHook = std::move(hook);
}

void KVaudio_setWatchClientNameForTests(const std::string& name)
{
    g_watchName = watchName(name);
}
