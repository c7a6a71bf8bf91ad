// Devices that go away while the streams run, and their return.
//
// A JACK stream keeps running when the client it is connected to quits: the
// input then delivers silence and nothing says so. A client of the
// engine's own on the server (no ports, so no device in PortAudio's list)
// therefore follows the server's notifications: a device's client that
// unregisters, its ports disconnecting from the program's, the server shutting
// down. Streams that end by themselves (PortAudio's finished callback, which
// also covers ALSA errors) count as well. The notification threads only set
// atomics and wake the window's thread, which reads them.
//
// A server that shut down takes the clients on it with it, and libjack's calls
// on them can then block for good. The streams' client is let go of without
// a call; the recovery runs on a thread of its own, each step on a thread of
// its own again, so that a step that does not return is left behind and
// reported rather than waited for.
#include "kv_audio_private.h"
#include "kv_midi.h"
#include "kv_util.h"
#include "kv_wakeup.h"

#include <jack/jack.h>
#include <portaudio.h>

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

// Names the notification threads compare against; written on the window's
// thread only while no watched stream runs (watching is false).
struct Watched {
    std::string own;    // the streams' JACK client
    std::string input;  // the input device's JACK client; empty: not a JACK device
    std::string output;
};

// The state below that the notification threads and the engine's end at exit
// use is never destroyed: the end of another file's statics may come after
// this file's, and a notification may still arrive then.
std::mutex g_watchMutex; // guards g_watched against the notification threads
Watched& g_watched = *new Watched;
// Read by the notification threads while the window's thread or the
// recovery replaces it.
std::atomic<jack_client_t*> g_watch{nullptr};
std::atomic<bool> g_watching{false};
// The engine's flags, which tests may also set.
std::atomic<bool>& inputLost() { return KVaudio_getRecorder()->inputLost; }
std::atomic<bool>& outputLost() { return KVaudio_getRecorder()->outputLost; }
std::atomic<bool> g_serverLost{false};
// Set when a port of a lost device's client registers again.
std::atomic<bool> g_portsBack{false};
std::atomic<bool> g_stopping{false};

// The recovery of a server that went away.
thread_local bool t_recovery = false; // the recovery's own threads
std::atomic<int> g_recovery{static_cast<int>(KVrecovery::None)};
// A step that did not return may still hold libjack or the streams: nothing
// touches them again in this run of the program.
std::atomic<bool> g_stepLeftBehind{false};
std::atomic<unsigned> g_serverLosses{0};
std::atomic<int> g_stepLimitMs{5000};
std::thread& g_recoveryThread = *new std::thread;
std::mutex g_recoveryMutex; // guards the two below
std::condition_variable g_recoveryCancelled;
bool g_cancelRecovery = false;
std::string& g_recoveryFailure = *new std::string;
// The window thread's wake-up; the count of notification threads using it
// lets the setter wait until none still does before it is destroyed.
std::atomic<const KVwakeup*> g_wakeup{nullptr};
std::atomic<int> g_wakeupUsers{0};

void wakeWindowThread()
{
    g_wakeupUsers.fetch_add(1);
    if (const KVwakeup* wakeup = g_wakeup.load())
        wakeup->wake();
    g_wakeupUsers.fetch_sub(1);
}

bool startsWithClient(const char* port, const std::string& client)
{
    return !client.empty() && std::strncmp(port, client.c_str(), client.size()) == 0 && port[client.size()] == ':';
}

void onShutdown(jack_status_t, const char*, void*)
{
    // The client is dead; closing it is left to the server's recovery.
    g_serverLost = true;
    g_serverLosses.fetch_add(1);
    if (g_watching) {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        if (!g_watched.input.empty())
            inputLost() = true;
        if (!g_watched.output.empty())
            outputLost() = true;
    }
    wakeWindowThread();
}

void onClientRegistration(const char* name, int registered, void*)
{
    if (registered || !g_watching)
        return;
    std::lock_guard<std::mutex> lock(g_watchMutex);
    if (!g_watched.input.empty() && g_watched.input == name)
        inputLost() = true;
    if (!g_watched.output.empty() && g_watched.output == name)
        outputLost() = true;
    wakeWindowThread();
}

void onPortRegistration(jack_port_id_t id, int registered, void*)
{
    if (!registered || !(inputLost() || outputLost()))
        return;
    jack_client_t* watch = g_watch.load();
    const jack_port_t* port = watch ? jack_port_by_id(watch, id) : nullptr;
    const char* name = port ? jack_port_name(port) : nullptr;
    if (!name)
        return;
    std::lock_guard<std::mutex> lock(g_watchMutex);
    if (startsWithClient(name, g_watched.input) || startsWithClient(name, g_watched.output)) {
        g_portsBack = true;
        wakeWindowThread();
    }
}

void onPortConnect(jack_port_id_t a, jack_port_id_t b, int connected, void*)
{
    jack_client_t* watch = g_watch.load();
    if (connected || !g_watching || !watch)
        return;
    const jack_port_t* pa = jack_port_by_id(watch, a);
    const jack_port_t* pb = jack_port_by_id(watch, b);
    const char* na = pa ? jack_port_name(pa) : nullptr;
    const char* nb = pb ? jack_port_name(pb) : nullptr;
    if (!na || !nb)
        return;
    std::lock_guard<std::mutex> lock(g_watchMutex);
    // a is the source, b the destination.
    if (startsWithClient(na, g_watched.input) && startsWithClient(nb, g_watched.own))
        inputLost() = true;
    if (startsWithClient(na, g_watched.own) && startsWithClient(nb, g_watched.output))
        outputLost() = true;
    wakeWindowThread();
}

// Set when a call on the watch client was left to end alone: the client is
// never called (nor closed) again, and the next look opens another.
std::atomic<bool> g_watchStuck{false};

void closeWatch()
{
    // Taken first: a notification that comes while it closes finds none.
    jack_client_t* watch = g_watch.exchange(nullptr);
    if (g_watchStuck.exchange(false) || !watch)
        return;
    KVjack_callWithin([watch] { jack_client_close(watch); }, "closing the device watch");
}

// The watch client made and activated on a thread of its own; null without a
// server or when the server did not answer in time (a client made after that
// is closed by the same thread).
jack_client_t* openWatch()
{
    struct Opening {
        std::mutex mutex;
        bool givenUp = false;
        jack_client_t* client = nullptr;
    };
    auto opening = std::make_shared<Opening>();
    const bool inTime = KVjack_callWithin([opening] {
        jack_client_t* client = jack_client_open("kestrelvane watch", JackNoStartServer, nullptr);
        if (!client)
            return;
        jack_on_info_shutdown(client, &onShutdown, nullptr);
        jack_set_client_registration_callback(client, &onClientRegistration, nullptr);
        jack_set_port_registration_callback(client, &onPortRegistration, nullptr);
        jack_set_port_connect_callback(client, &onPortConnect, nullptr);
        if (jack_activate(client) != 0) {
            jack_client_close(client);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(opening->mutex);
            if (!opening->givenUp) {
                opening->client = client;
                return;
            }
        }
        jack_client_close(client);
    }, "opening the device watch");
    std::lock_guard<std::mutex> lock(opening->mutex);
    opening->givenUp = !inTime;
    return inTime ? opening->client : nullptr;
}

// The engine's watch client, opened when first needed; null without a server.
jack_client_t* watchClient()
{
    if (g_watch && (g_serverLost || g_watchStuck)) {
        closeWatch();
    }
    if (g_watch)
        return g_watch;
    jack_client_t* client = openWatch();
    if (!client)
        return nullptr;
    g_watch = client;
    g_serverLost = false;
    return g_watch;
}

const PaDeviceInfo* deviceInfo(int32_t deviceIndex)
{
    return deviceIndex >= 0 && deviceIndex < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(deviceIndex) : nullptr;
}

// The JACK client behind a device of PortAudio's JACK host API: the device's
// name; empty for any other device.
std::string jackClientOf(int32_t deviceIndex)
{
    const PaDeviceInfo* info = deviceInfo(deviceIndex);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return api && api->type == paJACK && info->name ? std::string(info->name) : std::string();
}

// Connects the device's ports to the running stream's, i to i, as a stream
// does when it starts; false when a connection failed.
bool connectPorts(jack_client_t* client, const std::string& device, const std::string& own, bool input)
{
    const std::vector<std::string> from = KVjack_devicePorts(client, input ? device : own, JackPortIsOutput);
    const std::vector<std::string> to = KVjack_devicePorts(client, input ? own : device, JackPortIsInput);
    const size_t n = std::min(from.size(), to.size());
    if (n == 0)
        return false;
    // Connecting waits for the server's answer.
    auto connected = std::make_shared<std::atomic<bool>>(false);
    const bool inTime = KVjack_callWithin([client, from, to, n, connected] {
        for (size_t i = 0; i < n; ++i) {
            const int code = jack_connect(client, from[i].c_str(), to[i].c_str());
            if (code != 0 && code != EEXIST)
                return;
        }
        *connected = true;
    }, "connecting the audio devices");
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
    inputLost() = false;
    outputLost() = false;
    g_portsBack = false;
    g_watching = true;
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
    // PortAudio calls this when a stream ends; only one the engine did not
    // stop has failed.
    if (g_stopping || !g_watching)
        return;
    KVaudioengine* engine = KVaudio_getRecorder();
    if (engine->inputParams.deviceIndex >= 0)
        inputLost() = true;
    if (engine->outputParams.deviceIndex >= 0)
        outputLost() = true;
    wakeWindowThread();
}

void KVaudio_setDeviceWakeup(const KVwakeup* wakeup)
{
    g_wakeup.store(wakeup);
}

void KVaudio_removeDeviceWakeup(const KVwakeup* wakeup)
{
    g_wakeup.compare_exchange_strong(wakeup, nullptr);
    while (g_wakeupUsers.load() != 0)
        std::this_thread::yield();
}

bool KVaudio_devicesTellTheirLoss()
{
    if (!g_watching || !g_watch || g_serverLost)
        return false;
    const KVaudioengine* engine = KVaudio_getRecorder();
    std::lock_guard<std::mutex> lock(g_watchMutex);
    return (engine->inputParams.deviceIndex < 0 || !g_watched.input.empty())
        && (engine->outputParams.deviceIndex < 0 || !g_watched.output.empty());
}

bool KVaudio_isInputLost()
{
    return inputLost();
}

bool KVaudio_isOutputLost()
{
    return outputLost();
}

bool KVaudio_isInputDeviceGone()
{
    if (inputLost())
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
    jack_client_t* watch = watchClient();
    if (watch && countPorts(watch, input, JackPortIsOutput) >= channelsNeeded(KVaudio_getRecorder()->inputParams))
        return false;
    inputLost() = true;
    return true;
}

bool KVaudio_haveLostDevicesReturned()
{
    if (!inputLost() && !outputLost())
        return false;
    KVaudioengine* engine = KVaudio_getRecorder();
    // A server that went away comes back through its recovery.
    if (KVaudio_streamsLeftToRecovery())
        return false;
    if (!g_portsBack.exchange(false))
        return false;
    jack_client_t* watch = watchClient();
    std::string input, output;
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        input = g_watched.input;
        output = g_watched.output;
    }
    // Every port the streams connect to must be back before they reopen;
    // until then the next registration looks again.
    const bool inputBack = !inputLost() || input.empty()
        || (watch && countPorts(watch, input, JackPortIsOutput) >= channelsNeeded(engine->inputParams));
    const bool outputBack = !outputLost() || output.empty()
        || (watch && countPorts(watch, output, JackPortIsInput) >= channelsNeeded(engine->outputParams));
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
    jack_client_t* watch = KVaudio_streamsLeftToRecovery() ? nullptr : watchClient();
    if (!watch || own.empty())
        return 0;
    // The lost flags stay set while connecting: the disconnections the
    // server may still report belong to the old ports.
    if (inputLost() && (input.empty() || !connectPorts(watch, input, own, true)))
        return 0;
    if (outputLost() && (output.empty() || !connectPorts(watch, output, own, false)))
        return 0;
    inputLost() = false;
    outputLost() = false;
    return 1;
}

void KVaudio_closeDeviceWatch()
{
    {
        std::lock_guard<std::mutex> lock(g_recoveryMutex);
        g_cancelRecovery = true;
    }
    g_recoveryCancelled.notify_all();
    if (g_recoveryThread.joinable())
        g_recoveryThread.join();
    {
        std::lock_guard<std::mutex> lock(g_recoveryMutex);
        g_cancelRecovery = false;
    }
    g_recovery = static_cast<int>(KVrecovery::None);
    if (g_stepLeftBehind)
        return; // the watch client may be in the step's hands
    g_watching = false;
    // Closing a client of a dead server can block: it is left to the exit.
    if (g_serverLost)
        g_watch = nullptr;
    else
        closeWatch();
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watched = Watched();
    inputLost() = false;
    outputLost() = false;
    g_portsBack = false;
}

// ---------------------------------------------------------------------------
// The server's recovery

namespace {

struct StepState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
};

// Runs one step of the recovery on a thread of its own and waits for it
// within the step limit. A step that has not returned by then is left to end
// alone (it holds only values and its shared state): *leftBehind says so.
bool runStep(std::function<bool()> step, bool* leftBehind)
{
    auto state = std::make_shared<StepState>();
    std::thread([state, step = std::move(step)] {
        t_recovery = true;
        const bool ok = step();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ok = ok;
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    const bool finished = state->done.wait_for(lock, std::chrono::milliseconds(g_stepLimitMs.load()),
                                               [&] { return state->finished; });
    *leftBehind = !finished;
    return finished && state->ok;
}

// Waits a moment between two looks; false when the recovery is to end.
bool pauseUnlessCancelled()
{
    std::unique_lock<std::mutex> lock(g_recoveryMutex);
    return !g_recoveryCancelled.wait_for(lock, std::chrono::milliseconds(200), [] { return g_cancelRecovery; });
}

void endRecovery(KVrecovery result, const std::string& failure)
{
    {
        std::lock_guard<std::mutex> lock(g_recoveryMutex);
        g_recoveryFailure = failure;
    }
    g_recovery = static_cast<int>(result);
    wakeWindowThread();
}

std::string deviceName(int32_t deviceIndex)
{
    const PaDeviceInfo* info = deviceInfo(deviceIndex);
    return info && info->name ? std::string(info->name) : std::string();
}

void recover()
{
    t_recovery = true;
    const KVaudioengine* engine = KVaudio_getRecorder();
    const KVaudioparams in = engine->inputParams;
    const KVaudioparams out = engine->outputParams;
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
        if (leftBehind)
            g_stepLeftBehind = true;
        endRecovery(KVrecovery::Failed,
                    leftBehind ? std::string(step) + " did not end within " + std::to_string(seconds) + " s"
                               : std::string(step) + " failed");
    };

    // The server, under the same name, looked for until it answers.
    for (;;) {
        const bool found = runStep([] {
            closeWatch();
            return watchClient() != nullptr;
        }, &leftBehind);
        if (leftBehind)
            return fail("looking for the JACK server");
        if (found)
            break;
        if (!pauseUnlessCancelled())
            return endRecovery(KVrecovery::None, std::string());
    }
    // The devices' clients start after the server: every port the streams
    // used must be there before they connect again.
    const int inChannels = channelsNeeded(in), outChannels = channelsNeeded(out);
    for (;;) {
        const bool ready = runStep([watched, inChannels, outChannels] {
            jack_client_t* watch = g_watch;
            return watch && (watched.input.empty() || countPorts(watch, watched.input, JackPortIsOutput) >= inChannels)
                && (watched.output.empty() || countPorts(watch, watched.output, JackPortIsInput) >= outChannels);
        }, &leftBehind);
        if (leftBehind)
            return fail("waiting for the audio devices");
        if (ready)
            break;
        if (!pauseUnlessCancelled())
            return endRecovery(KVrecovery::None, std::string());
    }
    // The MIDI clients on JACK went with the server: new ones, which the
    // window's thread takes once the recovery is done.
    if (!runStep([] { return KVmidi_prepareClientsAfterServerLoss(); }, &leftBehind))
        return fail("opening the MIDI clients");
    // PortAudio keeps its device list (the devices are the same clients by
    // name); its own JACK client died with the server and is never called
    // again, as closing it would be.
    if (in.deviceIndex < 0 && out.deviceIndex < 0)
        return endRecovery(KVrecovery::Done, std::string());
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
    }, &leftBehind);
    if (!reopened)
        return fail("opening the audio streams");
    endRecovery(KVrecovery::Done, std::string());
}

} // namespace

bool KVaudio_streamsLeftToRecovery()
{
    return !t_recovery
        && (g_serverLost || g_recovery.load() == static_cast<int>(KVrecovery::Running) || g_stepLeftBehind);
}

bool KVaudio_recoveryOwnsStreams()
{
    return !t_recovery && g_recovery.load() == static_cast<int>(KVrecovery::Running);
}

std::string KVaudio_serverName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? std::string(name) : std::string("default");
}

bool KVaudio_isServerLost()
{
    return g_serverLost || g_recovery.load() == static_cast<int>(KVrecovery::Running);
}

void KVaudio_recoverServer()
{
    if (!g_serverLost || g_stepLeftBehind || g_recovery.load() == static_cast<int>(KVrecovery::Running))
        return;
    if (g_recoveryThread.joinable())
        g_recoveryThread.join(); // the last one has told its result: it is ending
    // The dead server's streams are let go of before the recovery starts,
    // so this thread never shares them with it.
    char ignored[KV_MSG_SIZE];
    KVaudio_closeStreams(ignored);
    g_recovery = static_cast<int>(KVrecovery::Running);
    g_recoveryThread = std::thread(&recover);
}

KVrecovery KVaudio_takeRecoveryResult(std::string* failure)
{
    int state = g_recovery.load();
    if (state != static_cast<int>(KVrecovery::Done) && state != static_cast<int>(KVrecovery::Failed))
        return static_cast<KVrecovery>(state);
    if (!g_recovery.compare_exchange_strong(state, static_cast<int>(KVrecovery::None)))
        return static_cast<KVrecovery>(g_recovery.load());
    if (failure) {
        std::lock_guard<std::mutex> lock(g_recoveryMutex);
        *failure = g_recoveryFailure;
    }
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
