// MIDI clients, ports, sending and the input callback.
//
// RtMidi's JACK client sets a process callback and joins the server's graph
// as it is made, so the server wakes it every period whether a port of it is
// open or not. On JACK a client is therefore made only while its port is
// open; the ports are listed through the device watch, which the server
// never wakes per period.
#include "kv_midi.h"

#include "kv_audio.h"
#include "kv_audio_private.h"
#include "kv_listeners.h"
#include "kv_midi_sequencer.h"
#include "kv_prefs.h"
#include "kv_spsc_ring.h"
#include "kv_util.h"
#include "kv_wakeup_fd.h"

#include <rtmidi/RtMidi.h>

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <jack/session.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// The JACK server's losses when each client was made: a JACK client of a
// server that went away is never called again here (jackd's libjack crashes
// closing it once the server runs again); it goes to the engine's owner of
// what dead servers left.
unsigned g_inputServerLosses = 0;
unsigned g_outputServerLosses = 0;
unsigned& serverLossesOf(const RtMidiIn*) { return g_inputServerLosses; }
unsigned& serverLossesOf(const RtMidiOut*) { return g_outputServerLosses; }

template <typename Client>
bool onDeadServer(Client* client)
{
    return client && client->getCurrentApi() == RtMidi::UNIX_JACK && KVaudio_serverLosses() != serverLossesOf(client);
}

void forgetOwnPort(const void* client);

// Hands a client of a dead server to the owner of what dead servers left,
// which closes it where libjack allows (the server's recovery thread adds
// too).
template <typename Client>
void keepDead(Client* client)
{
    forgetOwnPort(client);
    KVjack_leave(KVleftover::MidiClient, client, [client] { delete client; });
}

// RtMidi's JACK back end unregisters its port (as it closes it, and before
// it closes its client) while the client is active: a process cycle that
// runs meanwhile asks for the buffer of a port on its way out, which
// PipeWire's libjack refuses ("mb != NULL" in jack_midi_clear_buffer).
// So a JACK client's cycles are ended first (jack_deactivate) and its port
// goes with its client. RtMidi gives no door to its client: its JACK state
// begins with the client, the port and the ring buffer its output's cycles
// take messages from (empty once a cycle took every queued message; in
// older releases the ring of the messages' sizes) in every release, and is
// reached through the protected members of its own classes, only for the
// releases known to keep it so.
struct RtMidiDoor : RtMidi {
    static MidiApi* api(RtMidi* midi) { return midi->*(&RtMidiDoor::rtapi_); }
};
struct MidiApiDoor : MidiApi {
    static void* data(MidiApi* api) { return api->*(&MidiApiDoor::apiData_); }
};
struct RtMidiJackHead {
    jack_client_t* client;
    jack_port_t* port;
    jack_ringbuffer_t* queue;
};

bool jackHeadKnown()
{
    static const bool known = [] {
        const std::string version = RtMidi::getVersion();
        return version.rfind("4.", 0) == 0 || version.rfind("5.", 0) == 0 || version.rfind("6.", 0) == 0;
    }();
    return known;
}

// Waits, within a bound, until the output's cycles took every queued
// message, and then two more periods, in which the cycle that took the last
// one has sent it. The server's clock alone is not enough: on a busy machine
// our client can miss the cycles the clock counts.
void waitForTheQueue(const RtMidiJackHead* head)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (head->queue && jack_ringbuffer_read_space(head->queue) > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const jack_nframes_t period = jack_get_buffer_size(head->client);
    const jack_nframes_t start = jack_frame_time(head->client);
    while (static_cast<jack_nframes_t>(jack_frame_time(head->client) - start) < 2 * period
           && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The JACK state of a client on JACK of a known release; null otherwise.
template <typename Client>
RtMidiJackHead* jackHead(Client* midi)
{
    if (!midi || midi->getCurrentApi() != RtMidi::UNIX_JACK || !jackHeadKnown())
        return nullptr;
    MidiApi* api = RtMidiDoor::api(midi);
    return api ? static_cast<RtMidiJackHead*>(MidiApiDoor::data(api)) : nullptr;
}

// Before a JACK client of a running server is deleted: its cycles end, and
// RtMidi finds no port of its own to unregister (the client's close takes
// it). An output's queued messages go out first.
template <typename Client>
void endJackCycles(Client* midi)
{
    const bool output = std::is_same<Client, RtMidiOut>::value;
    RtMidiJackHead* head = jackHead(midi);
    if (!head || !head->client)
        return;
    if (output && head->port)
        waitForTheQueue(head);
    jack_deactivate(head->client);
    head->port = nullptr;
}
bool g_inputOpen = false;
bool g_outputOpen = false;
// The source and destination ports opened last, by name: clients made again
// after the JACK server came back open them again.
std::string g_inputPortName;
std::string g_outputPortName;
// Whether the clients run on JACK (and go with its server): each is then made
// only while its port is open.
std::atomic<bool> g_inputOnJack{false};
std::atomic<bool> g_outputOnJack{false};
std::atomic<bool>& onJack(const RtMidiIn*) { return g_inputOnJack; }
std::atomic<bool>& onJack(const RtMidiOut*) { return g_outputOnJack; }
// Clients made again on a JACK server that came back, on the server's
// recovery thread, until the window's thread takes them; the server's losses
// when they were made.
std::mutex g_preparedMutex;
std::unique_ptr<RtMidiIn> g_preparedInput;
std::unique_ptr<RtMidiOut> g_preparedOutput;
bool g_preparedInputOpen = false;
bool g_preparedOutputOpen = false;
unsigned g_preparedLosses = 0;
// The output port the window's thread took open from the recovery, until the
// next reopening of that name asks for it.
std::string g_freshOutput;
// Guards the output client: MIDI thru sends from RtMidi's input thread while
// the GUI thread sends, opens and closes; RtMidi's clients are not thread-safe.
std::mutex g_outputMutex;

// Short messages on the program's lock-free ring, with one producer, the
// input callback, which never waits on it: a message that finds it full is
// dropped and counted. The consumers take turns (under a lock, or on one
// thread).
template <uint32_t Slots>
struct MessageQueue {
    struct Slot {
        unsigned char bytes[3];
        uint8_t length;
    };
    KVspscFixedRing<Slot, Slots> ring;
    std::atomic<uint64_t> dropped{0};

    // Producer: the first three bytes (all that a channel message has).
    bool push(const unsigned char* bytes, size_t length)
    {
        Slot slot{};
        slot.length = static_cast<uint8_t>(std::min<size_t>(length, sizeof slot.bytes));
        std::memcpy(slot.bytes, bytes, slot.length);
        if (ring.push(slot))
            return true;
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Consumer: the messages queued so far, in order (not those that come
    // while it runs, so a busy input cannot keep it going).
    template <typename Op>
    void drain(Op op)
    {
        Slot slot{};
        for (uint32_t n = ring.readAvailable(); n > 0 && ring.pop(slot); --n)
            op(slot);
    }
    bool empty() const { return ring.empty(); }
    void clear() { ring.discard(); }
};

// Messages passed through while another thread held the output. The input
// callback (on JACK, a thread of the server's cycle) never waits for the
// output: it queues them here, and whichever thread holds the output next
// sends them first, in order, under g_outputMutex.
MessageQueue<64> g_thru;
// Incoming messages for the window's thread, which takes them when the
// wake-up descriptor turns readable. Room for a second of a busy MIDI cable
// while that thread is held up.
MessageQueue<1024> g_toWindow;
KVlistenerList<MidiInListener> g_windowListeners;
// Set on the window's thread while it has listeners: only then is anything
// queued for it.
std::atomic<bool> g_windowListening{false};
// eventfd the input callback writes to after queueing; -1 until a window
// listener first registers.
std::atomic<int> g_wakeFd{-1};
// Passes of the input-thread listeners skipped because another thread held
// their list.
std::atomic<uint64_t> g_listenersBusy{0};
KVlistenerList<MidiInListener> g_listeners;
// The ports of the program's own JACK clients (one each while it is open),
// known by identity. A name says nothing of whose a port is: other programs
// keep RtMidi's default client names, JACK names the later client of a name
// "<name>-NN", and on PipeWire the name a port is listed under depends on
// the client that lists it (each sees its own name plain). On jackd a port's
// uuid is the same in every client; PipeWire gives the handle of a port its
// client registered no uuid of the server's, and there the port is the one
// the lister names after the client's uuid. Only those of the server's
// current run count: a handle of a server that went away is never read.
struct OwnJackPort {
    const void* midi;
    jack_client_t* client;
    const jack_port_t* port;
    std::string clientUuid; // set where the port's own uuid is not the server's
    unsigned losses;
};
std::mutex g_ownMutex;
std::vector<OwnJackPort> g_ownJackPorts;

void forgetOwnPort(const void* midi)
{
    std::lock_guard<std::mutex> lock(g_ownMutex);
    g_ownJackPorts.erase(std::remove_if(g_ownJackPorts.begin(), g_ownJackPorts.end(),
                                        [midi](const OwnJackPort& own) { return own.midi == midi; }),
                         g_ownJackPorts.end());
}

// Whether the client's own copy of the graph has a MIDI port of that uuid.
bool uuidListed(jack_client_t* client, uint64_t id)
{
    bool listed = false;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    for (int i = 0; ports && ports[i] && !listed; ++i) {
        const jack_port_t* port = jack_port_by_name(client, ports[i]);
        listed = port && jack_port_uuid(port) == id;
    }
    jack_free(ports);
    return listed;
}

// After a port of a JACK client opened, under the server's losses when the
// client was made. With an RtMidi release whose JACK state is not known the
// port is not known as ours, and the lists offer it too: never is another
// program's port left out for its name.
template <typename Client>
void noteOwnPort(Client* midi, unsigned losses)
{
    forgetOwnPort(midi);
    const RtMidiJackHead* head = jackHead(midi);
    if (!head || !head->client || !head->port)
        return;
    OwnJackPort own{midi, head->client, head->port, std::string(), losses};
    if (!uuidListed(head->client, jack_port_uuid(head->port))) {
        char* uuid = jack_client_get_uuid(head->client);
        own.clientUuid = uuid ? uuid : "";
        jack_free(uuid);
    }
    std::lock_guard<std::mutex> lock(g_ownMutex);
    g_ownJackPorts.push_back(std::move(own));
}

// Whether the port `lister` lists under `name` (of uuid `id`) is one of the
// program's own. Every call is answered from the lister's own copy of the
// graph: on jackd the uuids alone decide; a client uuid is looked up only on
// PipeWire, where that is no request to the server either.
bool isOwnJackPort(jack_client_t* lister, const std::string& name, uint64_t id)
{
    const unsigned losses = KVaudio_serverLosses();
    std::lock_guard<std::mutex> lock(g_ownMutex);
    for (const OwnJackPort& own : g_ownJackPorts) {
        if (own.losses != losses)
            continue;
        if (own.clientUuid.empty()) {
            if (id != 0 && jack_port_uuid(own.port) == id)
                return true;
            continue;
        }
        // A client never lists its own port: the lists hold the other
        // direction's.
        if (own.client == lister)
            continue;
        char* client = jack_get_client_name_by_uuid(lister, own.clientUuid.c_str());
        const bool same = client && name == std::string(client) + ":" + jack_port_short_name(own.port);
        jack_free(client);
        if (same)
            return true;
    }
    return false;
}

// Set by tests: the next KVmidi_init fails to create these clients.
bool g_failInput = false;
bool g_failOutput = false;
// Set by tests before the first client; read on the window's and the
// recovery's threads afterwards. Function statics, never destroyed: a test
// program names the clients from a static initializer, which may run before
// this file's, and a client closing at exit may still read them.
std::string& inputClientName()
{
    static std::string& name = *new std::string("RtMidi Input Client");
    return name;
}
std::string& outputClientName()
{
    static std::string& name = *new std::string("RtMidi Output Client");
    return name;
}

// The clients, after everything the input's callback uses (the lists, the
// queues, the output and its mutex): statics go in reverse order, so at exit
// the clients go first, and a message arriving meanwhile reaches nothing
// that is gone.
std::unique_ptr<RtMidiOut> g_output;
std::unique_ptr<RtMidiIn> g_input;

// Closes a client: the callback of an input ends before the close returns. A
// client of a server that went away is kept, uncalled; a JACK close runs
// within the limit (0: that of a call of the window's) and one that does not
// end in time is left to end alone (no callback runs on a stopped server).
template <typename Client>
void closeClient(std::unique_ptr<Client>& client, int limitMs = 0)
{
    if (!client)
        return;
    forgetOwnPort(client.get());
    if (onDeadServer(client.get())) {
        keepDead(client.release());
        return;
    }
    Client* raw = client.release();
    if (raw->getCurrentApi() == RtMidi::UNIX_JACK)
        KVjack_callWithin([raw] {
            endJackCycles(raw);
            delete raw;
        }, "closing a MIDI client", limitMs);
    else
        delete raw;
}

// A client let go of: one of a dead server is kept, uncalled; another closed.
template <typename Client>
void dropClient(std::unique_ptr<Client>& client)
{
    closeClient(client);
}

// Set as the clients go at exit: an input callback that still runs then (its
// client's close left to end with the process) touches nothing from then on,
// and one already inside is waited for. Sequentially consistent: either the
// exit sees a callback inside, or the callback sees the exit.
std::atomic<bool> g_inputEnded{false};
std::atomic<int> g_inputCallbacksInside{0};

// Declared after the clients, so it goes before them: the input first. Each
// close within the limit of a call of the window's (at the program's end all
// of them within one): the lists outlive no callback that could reach them.
struct ClientsAtExit {
    ~ClientsAtExit()
    {
        closeClient(g_input);
        g_inputEnded.store(true);
        // A callback's work is short and waits on nothing; the bound is for a
        // thread stopped inside.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (g_inputCallbacksInside.load() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(g_outputMutex);
        closeClient(g_output);
    }
} g_clientsAtExit;

void setText(char* message, size_t size, const std::string& text)
{
    if (message && size > 0)
        KVutil_copyText(message, size, text.c_str());
}

// The ALSA sequencer first; without one (headless machines have no
// /dev/snd/seq) the ALSA client throws, and JACK serves instead: no client is
// made then (*jack is set) until a port opens.
template <typename Client, typename... Args>
std::unique_ptr<Client> createClient(std::string* error, bool* jack, Args... args)
{
    std::unique_ptr<Client> client;
    try {
        client.reset(new Client(RtMidi::LINUX_ALSA, args...));
        return client;
    } catch (const RtMidiError& e) {
        *error = e.getMessage();
    }
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    *jack = std::find(apis.begin(), apis.end(), RtMidi::UNIX_JACK) != apis.end();
    return client;
}

// A client of a server that went away is never called again: libjack
// crashes or blocks on it (registering a port reads the dead server's
// memory). It counts as no client.
// The recovery's thread calls only on the clients it has just made.
thread_local bool t_newClients = false;

template <typename Client>
bool alive(Client* client)
{
    return client && (t_newClients || !onDeadServer(client));
}

// Whether the ports are listed without a client: on JACK while none lives.
template <typename Client>
bool listedWithoutClient(Client* client)
{
    return onJack(client) && !t_newClients && (!client || onDeadServer(client));
}

const char* const kInputPortName = "RtMidi Input";
const char* const kOutputPortName = "RtMidi Output";

// A port as one client lists it, at RtMidi's number for it.
struct ListedPort {
    std::string name; // empty when it could not be read
    uint64_t id = 0;  // its uuid on JACK; 0 on the ALSA sequencer or unknown
    // One of the program's own: choosing it would loop the program's
    // messages back into it.
    bool own = false;
};

// ALSA's port names, as RtMidi gives them, end in the numbers of the client
// and the port ("client:port 20:0"); the client's process tells whose it is.
bool ownSequencerPort(const std::string& name)
{
    const size_t space = name.rfind(' ');
    if (space == std::string::npos)
        return false;
    const char* numbers = name.c_str() + space + 1;
    char* end = nullptr;
    const long client = std::strtol(numbers, &end, 10);
    return end != numbers && *end == ':' && KVmidi_sequencerClientIsOurs(static_cast<int>(client));
}

// A port as a JACK client lists it, with its uuid in that client's copy of
// the graph.
ListedPort identifiedJackPort(jack_client_t* lister, const char* name)
{
    ListedPort port;
    port.name = name;
    const jack_port_t* found = jack_port_by_name(lister, name);
    port.id = found ? jack_port_uuid(found) : 0;
    port.own = isOwnJackPort(lister, port.name, port.id);
    return port;
}

// The ports the client lists, in RtMidi's order; on JACK without a client,
// those it would list (a source is a JACK output port), through the device
// watch. A port is known as the program's own by the client's identity on
// the server, never by its name: any other port is offered, whatever it is
// called. A name that cannot be read leaves its place empty (its error text
// goes into the buffer), so that the numbers stay RtMidi's.
template <typename Client>
std::vector<ListedPort> listPorts(Client* client, char* message, size_t size)
{
    std::vector<ListedPort> ports;
    if (listedWithoutClient(client)) {
        KVaudio_jackPortNames(JACK_DEFAULT_MIDI_TYPE,
                              std::is_same<Client, RtMidiIn>::value ? JackPortIsOutput : JackPortIsInput,
                              [&ports](jack_client_t* lister, const char* name) {
                                  ports.push_back(identifiedJackPort(lister, name));
                              });
        return ports;
    }
    if (!alive(client))
        return ports;
    unsigned count = 0;
    try {
        count = client->getPortCount();
    } catch (const RtMidiError& e) {
        setText(message, size, e.getMessage());
        return ports;
    }
    // On JACK each client lists the names of its own view: the port is
    // looked up in the same client's.
    const RtMidiJackHead* head = jackHead(client);
    const bool onSequencer = client->getCurrentApi() == RtMidi::LINUX_ALSA;
    for (unsigned i = 0; i < count; ++i) {
        ListedPort port;
        try {
            port.name = client->getPortName(i);
        } catch (const RtMidiError& e) {
            setText(message, size, e.getMessage());
        }
        if (!port.name.empty() && head && head->client)
            port = identifiedJackPort(head->client, port.name.c_str());
        else if (!port.name.empty() && onSequencer)
            port.own = ownSequencerPort(port.name);
        ports.push_back(std::move(port));
    }
    return ports;
}

// The number of the first port the client lists that is not the program's
// own and matches; -1 when there is none.
template <typename Client, typename Match>
int findListed(Client* client, Match match)
{
    const std::vector<ListedPort> ports = listPorts(client, nullptr, 0);
    for (size_t i = 0; i < ports.size(); ++i) {
        if (!ports[i].own && !ports[i].name.empty() && match(ports[i]))
            return static_cast<int>(i);
    }
    return -1;
}

template <typename Client>
int findPort(Client* client, const char* name)
{
    if (!name)
        return -1;
    // Also by a name cut to the tables' size.
    const std::string wanted = KVmidi_tableName(name);
    return findListed(client, [&wanted](const ListedPort& port) { return KVmidi_tableName(port.name) == wanted; });
}

// RtMidi's JACK back end only warns about a port number that is out of range
// and then opens nothing, so the number is checked here on every back end.
template <typename Client>
bool openPort(Client* client, bool* isOpen, unsigned port, const char* portName,
              char* message, size_t size)
{
    if (!client)
        return false;
    if (!alive(client)) {
        setText(message, size, "the JACK server of the MIDI client stopped");
        return false;
    }
    try {
        const unsigned count = client->getPortCount();
        if (port >= count) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the 'portNumber' argument (%u) is invalid: %u port(s) present.", port,
                          count);
            setText(message, size, text);
            return false;
        }
        client->openPort(port, portName);
        *isOpen = true;
        return true;
    } catch (const RtMidiError& e) {
        setText(message, size, e.getMessage());
        return false;
    }
}

template <typename Client>
bool closePort(Client* client, bool* isOpen, char* message, size_t size)
{
    if (!client)
        return false;
    // A port of a dead server goes with its client: RtMidi's JACK output
    // would wait a second for a process cycle that never comes.
    if (!alive(client)) {
        *isOpen = false;
        return true;
    }
    forgetOwnPort(client);
    try {
        client->closePort();
        *isOpen = false;
        return true;
    } catch (const RtMidiError& e) {
        setText(message, size, e.getMessage());
        return false;
    }
}

// A client on JACK for a port about to open: the server's losses noted, the
// input's callback set.
std::unique_ptr<RtMidiIn> newJackClient(const RtMidiIn*)
{
    auto client = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, inputClientName(), 100u);
    client->setCallback(KVmidi_inputCallback, nullptr);
    return client;
}

std::unique_ptr<RtMidiOut> newJackClient(const RtMidiOut*)
{
    return std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, outputClientName());
}

void portNumberInvalid(unsigned port, size_t count, char* message, size_t size)
{
    char text[160];
    std::snprintf(text, sizeof text, "the 'portNumber' argument (%u) is invalid: %zu port(s) present.", port, count);
    setText(message, size, text);
}

// The name of a port of the client; empty when it cannot be read.
template <typename Client>
std::string nameOfPort(Client* client, unsigned port)
{
    try {
        return client ? client->getPortName(port) : std::string();
    } catch (const RtMidiError&) {
        return std::string();
    }
}

// Opens a port of the window's thread, and names the port it opened; on JACK
// the client is made for it (and goes again when the port does not open).
template <typename Client>
bool openOwnPort(std::unique_ptr<Client>& client, bool* isOpen, unsigned port, const char* portName,
                 std::string* opened, char* message, size_t size)
{
    if (!listedWithoutClient(client.get())) {
        if (!openPort(client.get(), isOpen, port, portName, message, size))
            return false;
        noteOwnPort(client.get(), serverLossesOf(client.get()));
        *opened = nameOfPort(client.get(), port);
        return true;
    }
    const std::vector<ListedPort> listed = listPorts(client.get(), nullptr, 0);
    if (port >= listed.size()) {
        portNumberInvalid(port, listed.size(), message, size);
        return false;
    }
    const ListedPort& chosen = listed[port];
    dropClient(client);
    std::unique_ptr<Client> made;
    try {
        made = newJackClient(client.get());
    } catch (const RtMidiError& e) {
        setText(message, size, e.getMessage());
        return false;
    }
    serverLossesOf(made.get()) = KVaudio_serverLosses();
    // The new client lists the port where the watch did, unless the graph
    // changed meanwhile: found again by its uuid (on PipeWire the new client
    // may list it under another name), else by its name.
    const int number = chosen.id != 0
        ? findListed(made.get(), [&chosen](const ListedPort& listedPort) { return listedPort.id == chosen.id; })
        : findPort(made.get(), chosen.name.c_str());
    if (number < 0)
        portNumberInvalid(port, 0, message, size);
    if (number < 0 || !openPort(made.get(), isOpen, static_cast<unsigned>(number), portName, message, size)) {
        closeClient(made);
        return false;
    }
    noteOwnPort(made.get(), serverLossesOf(made.get()));
    client = std::move(made);
    *opened = chosen.name;
    return true;
}

// A port closed while its server runs stays closed: the clients made again
// after a loss of the server do not open it. One closed while its server is
// away (the MIDI side lets go of what the loss left) is opened again once
// the server is back, as a port chosen comes back with its server.
template <typename Client>
void forgetClosedPort(Client* client, std::string* opened)
{
    // The client goes with the first close: a later one during the loss
    // finds none, and the loss itself tells.
    if (!KVaudio_isServerLost() && !onDeadServer(client))
        opened->clear();
}

// Closes a port of the window's thread; on JACK its client goes with it.
template <typename Client>
bool closeOwnPort(std::unique_ptr<Client>& client, bool* isOpen, char* message, size_t size)
{
    if (onJack(client.get())) {
        // The client's close ends its cycles before its port goes.
        *isOpen = false;
        closeClient(client);
        return true;
    }
    return closePort(client.get(), isOpen, message, size);
}

// With g_outputMutex held: the queued thru messages, sent in order (dropped
// while no port is open, as any message then).
void sendQueuedThru()
{
    g_thru.drain([](const MessageQueue<64>::Slot& slot) {
        if (alive(g_output.get()) && g_outputOpen) {
            try {
                g_output->sendMessage(slot.bytes, slot.length);
            } catch (const RtMidiError&) {
            }
        }
    });
}

// After g_outputMutex was released: a message the input callback queued
// while it was held goes out now, unless another thread holds it again
// (which then sends it).
void flushQueuedThru()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (!g_thru.empty()) {
        std::unique_lock<std::mutex> lock(g_outputMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        sendQueuedThru();
    }
}

// The input callback's pass-through: sent at once when the output is free,
// queued when another thread holds it; never waits.
void passThrough(const unsigned char* bytes, size_t length)
{
    std::unique_lock<std::mutex> lock(g_outputMutex, std::try_to_lock);
    if (lock.owns_lock()) {
        sendQueuedThru();
        if (alive(g_output.get()) && g_outputOpen) {
            try {
                g_output->sendMessage(bytes, length);
            } catch (const RtMidiError&) {
            }
        }
        return;
    }
    if (length > sizeof MessageQueue<64>::Slot::bytes)
        return; // a system exclusive message is not queued
    if (!g_thru.push(bytes, length))
        return; // full while the output stays busy: dropped
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The holder may have released the output meanwhile without seeing
    // this one: then it is sent from here.
    std::unique_lock<std::mutex> again(g_outputMutex, std::try_to_lock);
    if (again.owns_lock())
        sendQueuedThru();
}

} // namespace

bool KVmidi_init(char* message, size_t size)
{
    // Each client stands alone: a keyboard still plays the monitor and the
    // oscillator when no output can be had, and the other way round.
    std::string inputError = "the MIDI input client could not be created";
    std::unique_ptr<RtMidiIn> input;
    bool inputOnJack = false, outputOnJack = false;
    if (!g_failInput)
        input = createClient<RtMidiIn>(&inputError, &inputOnJack, inputClientName(), 100u);
    std::string outputError = "the MIDI output client could not be created";
    std::unique_ptr<RtMidiOut> output;
    if (!g_failOutput)
        output = createClient<RtMidiOut>(&outputError, &outputOnJack, outputClientName());
    g_failInput = g_failOutput = false;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        dropClient(g_output);
        g_output = std::move(output);
        g_outputOpen = false;
    }
    if (input)
        input->setCallback(KVmidi_inputCallback, nullptr);
    dropClient(g_input);
    g_input = std::move(input);
    g_inputServerLosses = g_outputServerLosses = KVaudio_serverLosses();
    g_inputOpen = false;
    g_inputOnJack = inputOnJack;
    g_outputOnJack = outputOnJack;
    // On the sequencer the lists follow its announcements, as on JACK the
    // device watch's notifications; without one nothing is started.
    const auto onSequencer = [](const auto& client) { return client && client->getCurrentApi() == RtMidi::LINUX_ALSA; };
    if (onSequencer(g_input) || onSequencer(g_output))
        KVmidi_startSequencerWatch();
    else
        KVmidi_stopSequencerWatch();
    const bool inputThere = g_input || inputOnJack, outputThere = g_output || outputOnJack;
    if (!inputThere)
        setText(message, size, inputError);
    else if (!outputThere)
        setText(message, size, outputError);
    return inputThere && outputThere;
}

bool KVmidi_prepareClientsAfterServerLoss()
{
    const unsigned losses = KVaudio_serverLosses();
    std::unique_ptr<RtMidiIn> input;
    std::unique_ptr<RtMidiOut> output;
    // Only for a port opened before (the window's thread closed it when the
    // server went): a client without one stays unmade.
    try {
        if (g_inputOnJack && !g_inputPortName.empty())
            input.reset(new RtMidiIn(RtMidi::UNIX_JACK, inputClientName(), 100u));
        if (g_outputOnJack && !g_outputPortName.empty())
            output.reset(new RtMidiOut(RtMidi::UNIX_JACK, outputClientName()));
    } catch (const RtMidiError&) {
        // Made on a server that may have gone again: never closed.
        keepDead(input.release());
        return false;
    }
    // The ports opened last, by name, here rather than on the window's
    // thread: each is a round trip to the server. The names are read while
    // the window's thread leaves the MIDI layer's ports alone (it waits for
    // the recovery's result before it opens one).
    char ignored[KV_MSG_SIZE];
    bool inputOpen = false, outputOpen = false;
    t_newClients = true;
    const int inPort = input && !g_inputPortName.empty() ? findPort(input.get(), g_inputPortName.c_str()) : -1;
    if (inPort >= 0 && openPort(input.get(), &inputOpen, static_cast<unsigned>(inPort), kInputPortName, ignored,
                                sizeof ignored))
        noteOwnPort(input.get(), losses);
    const int outPort = output && !g_outputPortName.empty() ? findPort(output.get(), g_outputPortName.c_str()) : -1;
    if (outPort >= 0 && openPort(output.get(), &outputOpen, static_cast<unsigned>(outPort), kOutputPortName, ignored,
                                 sizeof ignored))
        noteOwnPort(output.get(), losses);
    t_newClients = false;
    // A port that is not back leaves no client of its own.
    if (!inputOpen)
        input.reset();
    if (!outputOpen)
        output.reset();
    std::lock_guard<std::mutex> lock(g_preparedMutex);
    if (g_preparedInput)
        keepDead(g_preparedInput.release());
    if (g_preparedOutput)
        keepDead(g_preparedOutput.release());
    g_preparedInput = std::move(input);
    g_preparedOutput = std::move(output);
    g_preparedInputOpen = inputOpen;
    g_preparedOutputOpen = outputOpen;
    g_preparedLosses = losses;
    return true;
}

bool KVmidi_takePreparedClients()
{
    std::unique_ptr<RtMidiIn> input;
    std::unique_ptr<RtMidiOut> output;
    unsigned losses;
    bool inputOpen, outputOpen;
    {
        std::lock_guard<std::mutex> lock(g_preparedMutex);
        input = std::move(g_preparedInput);
        output = std::move(g_preparedOutput);
        inputOpen = g_preparedInputOpen;
        outputOpen = g_preparedOutputOpen;
        losses = g_preparedLosses;
    }
    const bool made = input || output;
    if (made && losses != KVaudio_serverLosses()) {
        // Their server went away again before they were taken.
        keepDead(input.release());
        keepDead(output.release());
        return false;
    }
    // The old clients are judged by the losses they were made under; those of
    // the dead server go also when no new one replaces them (their port did
    // not come back).
    if (input || onDeadServer(g_input.get())) {
        dropClient(g_input);
        g_inputOpen = false;
    }
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        if (output || onDeadServer(g_output.get())) {
            dropClient(g_output);
            g_outputOpen = false;
        }
    }
    if (input) {
        g_inputServerLosses = losses;
        input->setCallback(KVmidi_inputCallback, nullptr);
        g_input = std::move(input);
        g_inputOpen = inputOpen;
    }
    if (output) {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        g_outputServerLosses = losses;
        g_output = std::move(output);
        g_outputOpen = outputOpen;
        g_freshOutput = outputOpen ? g_outputPortName : std::string();
    }
    return made;
}

bool KVmidi_takeFreshOutput(const char* name)
{
    const bool fresh = !g_freshOutput.empty() && name && KVmidi_tableName(g_freshOutput) == KVmidi_tableName(name);
    g_freshOutput.clear();
    return fresh;
}

void KVmidi_failNextClients(bool input, bool output)
{
    g_failInput = input;
    g_failOutput = output;
}

void KVmidi_setClientNamesForTests(const std::string& input, const std::string& output)
{
    inputClientName() = input;
    outputClientName() = output;
}

const std::string& KVmidi_inputClientName()
{
    return inputClientName();
}

const std::string& KVmidi_outputClientName()
{
    return outputClientName();
}

void KVmidi_addInputListener(MidiInListener* listener)
{
    g_listeners.add(listener);
}

void KVmidi_removeInputListener(MidiInListener* listener)
{
    g_listeners.remove(listener);
}

namespace {

// The names the lists offer: every port that is not the program's own.
std::vector<std::string> offered(const std::vector<ListedPort>& ports)
{
    std::vector<std::string> names;
    for (const ListedPort& port : ports) {
        if (!port.own && !port.name.empty())
            names.push_back(port.name);
    }
    return names;
}

} // namespace

std::vector<std::string> KVmidi_getInputPortNames(char* message, size_t size)
{
    return offered(listPorts(g_input.get(), message, size));
}

std::vector<std::string> KVmidi_getOutputPortNames(char* message, size_t size)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    return offered(listPorts(g_output.get(), message, size));
}

std::string KVmidi_tableName(const std::string& name)
{
    char slot[KV_MIDI_PORT_NAME_SIZE];
    KVutil_copyText(slot, sizeof slot, name.c_str());
    return slot;
}

int KVmidi_findInputPort(const char* name)
{
    return findPort(g_input.get(), name);
}

int KVmidi_findOutputPort(const char* name)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    return findPort(g_output.get(), name);
}

bool KVmidi_openInputPort(unsigned port, char* message, size_t size)
{
    return openOwnPort(g_input, &g_inputOpen, port, kInputPortName, &g_inputPortName, message, size);
}

bool KVmidi_closeInputPort(char* message, size_t size)
{
    forgetClosedPort(g_input.get(), &g_inputPortName);
    return closeOwnPort(g_input, &g_inputOpen, message, size);
}

bool KVmidi_openOutputPort(unsigned port, char* message, size_t size)
{
    bool opened;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        sendQueuedThru();
        opened = openOwnPort(g_output, &g_outputOpen, port, kOutputPortName, &g_outputPortName, message, size);
    }
    flushQueuedThru();
    return opened;
}

bool KVmidi_closeOutputPort(char* message, size_t size)
{
    bool closed;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        sendQueuedThru();
        forgetClosedPort(g_output.get(), &g_outputPortName);
        closed = closeOwnPort(g_output, &g_outputOpen, message, size);
    }
    flushQueuedThru();
    return closed;
}

bool KVmidi_sendMessage(const unsigned char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return false;
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        sendQueuedThru();
        // RtMidi's JACK back end queues what is sent without a port and plays
        // it when a port opens later; nothing sent now may sound then.
        if (alive(g_output.get()) && g_outputOpen) {
            try {
                g_output->sendMessage(bytes, length);
                sent = true;
            } catch (const RtMidiError&) {
            }
        }
    }
    flushQueuedThru();
    return sent;
}

int KVmidi_trySendMessage(const unsigned char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return 0;
    int sent = 0;
    {
        std::unique_lock<std::mutex> lock(g_outputMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return -1;
        if (alive(g_output.get()) && g_outputOpen) {
            try {
                g_output->sendMessage(bytes, length);
                sent = 1;
            } catch (const RtMidiError&) {
            }
        }
    }
    flushQueuedThru();
    return sent;
}

namespace {

void takeInput(std::vector<unsigned char>* message)
{
    KVrealtimeSection realtime;
    if (!message || message->empty())
        return;
    const int channel = KVprefs_midiInChannel();
    if (channel != KV_MIDI_ALL_CHANNELS && channel != ((*message)[0] & 0x0F))
        return;
    if (KVprefs_midiThru())
        passThrough(message->data(), message->size());
    if (g_windowListening.load(std::memory_order_acquire) && g_toWindow.push(message->data(), message->size())) {
        // A system call that neither locks nor allocates on our side.
        KVwakeup_signal(g_wakeFd.load(std::memory_order_acquire));
    }
    if (!g_listeners.tryForEach([message](MidiInListener* listener) { listener->onMidiMessage(message); }))
        g_listenersBusy.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void KVmidi_inputCallback(double deltaSeconds, std::vector<unsigned char>* message, void* userData)
{
    // On JACK, a thread the client's close cancels: the output's try-lock
    // and the listeners' pass are never left held.
    KVaudio_withoutCancel([message] {
        g_inputCallbacksInside.fetch_add(1);
        if (!g_inputEnded.load())
            takeInput(message);
        g_inputCallbacksInside.fetch_sub(1);
    });
}

void KVmidi_addWindowListener(MidiInListener* listener)
{
    if (g_wakeFd.load() < 0)
        g_wakeFd.store(KVwakeup_open());
    if (!g_windowListening.load()) {
        // Nothing was queued while nobody listened; what a reset left goes.
        g_toWindow.clear();
    }
    g_windowListeners.add(listener);
    g_windowListening.store(true, std::memory_order_release);
}

void KVmidi_removeWindowListener(MidiInListener* listener)
{
    g_windowListeners.remove(listener);
    g_windowListening.store(!g_windowListeners.empty(), std::memory_order_release);
}

int KVmidi_windowWakeFd()
{
    return g_wakeFd.load();
}

void KVmidi_deliverToWindow()
{
    // The descriptor first: a message queued after this read wakes us again.
    KVwakeup_take(g_wakeFd.load());
    std::vector<unsigned char> message;
    g_toWindow.drain([&message](const MessageQueue<1024>::Slot& slot) {
        message.assign(slot.bytes, slot.bytes + slot.length);
        g_windowListeners.forEach([&message](MidiInListener* listener) { listener->onMidiMessage(&message); });
    });
}

KVmidiInputCounts KVmidi_inputCounts()
{
    KVmidiInputCounts counts;
    counts.windowQueueFull = g_toWindow.dropped.load();
    counts.thruQueueFull = g_thru.dropped.load();
    counts.listenersBusy = g_listenersBusy.load();
    return counts;
}

void KVmidi_reset()
{
    char ignored[KV_MIDI_PORT_NAME_SIZE];
    if (!onDeadServer(g_input.get()))
        KVmidi_closeInputPort(ignored, sizeof ignored);
    dropClient(g_input);
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        if (!onDeadServer(g_output.get()))
            closeOwnPort(g_output, &g_outputOpen, ignored, sizeof ignored);
        dropClient(g_output);
        g_outputOpen = false;
        g_thru.clear();
    }
    g_inputOpen = false;
    g_inputPortName.clear();
    g_outputPortName.clear();
    g_freshOutput.clear();
    {
        std::lock_guard<std::mutex> lock(g_preparedMutex);
        if (g_preparedLosses != KVaudio_serverLosses()) {
            keepDead(g_preparedInput.release());
            keepDead(g_preparedOutput.release());
        }
        forgetOwnPort(g_preparedInput.get());
        forgetOwnPort(g_preparedOutput.get());
        g_preparedInput.reset();
        g_preparedOutput.reset();
    }
    KVmidi_stopSequencerWatch();
    g_listeners.clear();
    g_windowListeners.clear();
    g_windowListening.store(false);
    g_toWindow.clear();
    g_failInput = g_failOutput = false;
}
