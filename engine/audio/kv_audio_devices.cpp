// Devices that go away while the streams run, and their return.
//
// PortAudio keeps a JACK stream running when the client it is connected to
// quits: the input then delivers silence and nothing says so. A client of the
// engine's own on the server (no ports, so no device in PortAudio's list)
// therefore follows the server's notifications: a device's client that
// unregisters, its ports disconnecting from the program's, the server shutting
// down. Streams that end by themselves (PortAudio's finished callback, which
// also covers ALSA errors) count as well. The notification threads only set
// atomics and wake the window's thread, which reads them.
#include "kv_audio_private.h"
#include "kv_util.h"
#include "kv_wakeup.h"

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Names the notification threads compare against; written on the window's
// thread only while no watched stream runs (watching is false).
struct Watched {
    std::string own;    // PortAudio's JACK client
    std::string input;  // the input device's JACK client; empty: not a JACK device
    std::string output;
};

std::mutex g_watchMutex; // guards g_watched against the notification threads
Watched g_watched;
jack_client_t* g_watch = nullptr;
std::atomic<bool> g_watching{false};
// The engine's flags, which tests may also set.
std::atomic<bool>& inputLost() { return KVaudio_getRecorder()->inputLost; }
std::atomic<bool>& outputLost() { return KVaudio_getRecorder()->outputLost; }
std::atomic<bool> g_serverLost{false};
// Set when a port of a lost device's client registers again.
std::atomic<bool> g_portsBack{false};
std::atomic<bool> g_stopping{false};
std::chrono::steady_clock::time_point g_lastServerTry;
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
    // The client is dead: jack_client_close is still needed, on the window's thread.
    g_serverLost = true;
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
    const jack_port_t* port = g_watch ? jack_port_by_id(g_watch, id) : nullptr;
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
    if (connected || !g_watching || !g_watch)
        return;
    const jack_port_t* pa = jack_port_by_id(g_watch, a);
    const jack_port_t* pb = jack_port_by_id(g_watch, b);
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

void closeWatch()
{
    if (g_watch)
        jack_client_close(g_watch);
    g_watch = nullptr;
}

// The engine's watch client, opened when first needed; null without a server.
jack_client_t* watchClient()
{
    if (g_watch && g_serverLost) {
        closeWatch();
    }
    if (g_watch)
        return g_watch;
    jack_client_t* client = jack_client_open("kestrelvane watch", JackNoStartServer, nullptr);
    if (!client)
        return nullptr;
    jack_on_info_shutdown(client, &onShutdown, nullptr);
    jack_set_client_registration_callback(client, &onClientRegistration, nullptr);
    jack_set_port_registration_callback(client, &onPortRegistration, nullptr);
    jack_set_port_connect_callback(client, &onPortConnect, nullptr);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return nullptr;
    }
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

// The client's audio port names of one kind, in the client's order.
std::vector<std::string> portNames(jack_client_t* client, const std::string& owner, unsigned long flags)
{
    std::string pattern = "^";
    for (char c : owner) {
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

// Connects the device's ports to the running stream's, i to i, as PortAudio
// does when a stream starts; false when a connection failed.
bool connectPorts(jack_client_t* client, const std::string& device, const std::string& own, bool input)
{
    const std::vector<std::string> from = portNames(client, input ? device : own, JackPortIsOutput);
    const std::vector<std::string> to = portNames(client, input ? own : device, JackPortIsInput);
    const size_t n = std::min(from.size(), to.size());
    for (size_t i = 0; i < n; ++i) {
        const int code = jack_connect(client, from[i].c_str(), to[i].c_str());
        if (code != 0 && code != EEXIST)
            return false;
    }
    return n > 0;
}

// The number of the client's audio ports of one kind (JackPortIsOutput:
// what the device records from).
int countPorts(jack_client_t* client, const std::string& device, unsigned long flags)
{
    return static_cast<int>(portNames(client, device, flags).size());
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
    const char* own = nullptr;
    if ((!watched.input.empty() || !watched.output.empty()) && PaJack_GetClientName(&own) == paNoError && own)
        watched.own = own;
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
    if (g_serverLost) {
        // A server that went away is looked for once a second; PortAudio's
        // own client died with it, so PortAudio starts afresh.
        const auto now = std::chrono::steady_clock::now();
        if (now - g_lastServerTry < std::chrono::seconds(1))
            return false;
        g_lastServerTry = now;
        closeWatch();
        if (!watchClient())
            return false;
        char ignored[KV_MSG_SIZE];
        KVaudio_closeStreams(ignored);
        Pa_Terminate();
        Pa_Initialize();
        return true;
    }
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
    jack_client_t* watch = g_serverLost ? nullptr : watchClient();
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
    g_watching = false;
    closeWatch();
    std::lock_guard<std::mutex> lock(g_watchMutex);
    g_watched = Watched();
    inputLost() = false;
    outputLost() = false;
    g_portsBack = false;
}
