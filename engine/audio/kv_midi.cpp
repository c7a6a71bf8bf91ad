// MIDI clients, ports, sending and the input callback.
#include "kv_midi.h"

#include "kv_listeners.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <rtmidi/RtMidi.h>

#include <memory>
#include <mutex>

namespace {

std::unique_ptr<RtMidiIn> g_input;
std::unique_ptr<RtMidiOut> g_output;
bool g_inputOpen = false;
bool g_outputOpen = false;
// Guards the output client: MIDI thru sends from RtMidi's input thread while
// the GUI thread sends, opens and closes; RtMidi's clients are not thread-safe.
std::mutex g_outputMutex;
KVlistenerList<MidiInListener> g_listeners;
// Set by tests: the next KVmidi_init fails to create these clients.
bool g_failInput = false;
bool g_failOutput = false;

void setText(char* message, size_t size, const std::string& text)
{
    if (message && size > 0)
        KVutil_copyText(message, size, text.c_str());
}

// The ALSA sequencer first; without one (headless machines have no
// /dev/snd/seq) the ALSA client throws, and JACK serves instead.
template <typename Client, typename... Args>
std::unique_ptr<Client> createClient(std::string* error, Args... args)
{
    std::unique_ptr<Client> client;
    for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
        try {
            client.reset(new Client(api, args...));
            return client;
        } catch (const RtMidiError& e) {
            *error = e.getMessage();
        }
    }
    return client;
}

template <typename Client>
std::vector<std::string> portNames(Client* client, char* message, size_t size)
{
    std::vector<std::string> names;
    if (!client)
        return names;
    unsigned count = 0;
    try {
        count = client->getPortCount();
    } catch (const RtMidiError& e) {
        setText(message, size, e.getMessage());
        return names;
    }
    for (unsigned i = 0; i < count; ++i) {
        try {
            names.push_back(client->getPortName(i));
        } catch (const RtMidiError& e) {
            setText(message, size, e.getMessage());
        }
    }
    return names;
}

template <typename Client>
int findPort(Client* client, const char* name)
{
    if (!client || !name)
        return -1;
    const std::string wanted = KVmidi_tableName(name);
    unsigned count = 0;
    try {
        count = client->getPortCount();
    } catch (const RtMidiError&) {
        return -1;
    }
    for (unsigned i = 0; i < count; ++i) {
        try {
            if (KVmidi_tableName(client->getPortName(i)) == wanted)
                return static_cast<int>(i);
        } catch (const RtMidiError&) {
        }
    }
    return -1;
}

// RtMidi's JACK back end only warns about a port number that is out of range
// and then opens nothing, so the number is checked here on every back end.
template <typename Client>
bool openPort(Client* client, bool* isOpen, unsigned port, const char* portName,
              char* message, size_t size)
{
    if (!client)
        return false;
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
    try {
        client->closePort();
        *isOpen = false;
        return true;
    } catch (const RtMidiError& e) {
        setText(message, size, e.getMessage());
        return false;
    }
}

} // namespace

bool KVmidi_init(char* message, size_t size)
{
    // Each client stands alone: a keyboard still plays the monitor and the
    // oscillator when no output can be had, and the other way round.
    std::string inputError = "the MIDI input client could not be created";
    std::unique_ptr<RtMidiIn> input;
    if (!g_failInput)
        input = createClient<RtMidiIn>(&inputError, std::string("RtMidi Input Client"), 100u);
    std::string outputError = "the MIDI output client could not be created";
    std::unique_ptr<RtMidiOut> output;
    if (!g_failOutput)
        output = createClient<RtMidiOut>(&outputError, std::string("RtMidi Output Client"));
    g_failInput = g_failOutput = false;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        g_output = std::move(output);
        g_outputOpen = false;
    }
    if (input)
        input->setCallback(KVmidi_inputCallback, nullptr);
    g_input = std::move(input);
    g_inputOpen = false;
    if (!g_input)
        setText(message, size, inputError);
    else if (!g_output)
        setText(message, size, outputError);
    return g_input && g_output;
}

void KVmidi_failNextClients(bool input, bool output)
{
    g_failInput = input;
    g_failOutput = output;
}

void KVmidi_addInputListener(MidiInListener* listener)
{
    g_listeners.add(listener);
}

void KVmidi_removeInputListener(MidiInListener* listener)
{
    g_listeners.remove(listener);
}

std::vector<std::string> KVmidi_getInputPortNames(char* message, size_t size)
{
    return portNames(g_input.get(), message, size);
}

std::vector<std::string> KVmidi_getOutputPortNames(char* message, size_t size)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    return portNames(g_output.get(), message, size);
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
    return openPort(g_input.get(), &g_inputOpen, port, "RtMidi Input", message, size);
}

bool KVmidi_closeInputPort(char* message, size_t size)
{
    return closePort(g_input.get(), &g_inputOpen, message, size);
}

bool KVmidi_openOutputPort(unsigned port, char* message, size_t size)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    return openPort(g_output.get(), &g_outputOpen, port, "RtMidi Output", message, size);
}

bool KVmidi_closeOutputPort(char* message, size_t size)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    return closePort(g_output.get(), &g_outputOpen, message, size);
}

bool KVmidi_sendMessage(const unsigned char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_outputMutex);
    // RtMidi's JACK back end queues what is sent without a port and plays it
    // when a port opens later; nothing sent now may sound then.
    if (!g_output || !g_outputOpen)
        return false;
    try {
        g_output->sendMessage(bytes, length);
        return true;
    } catch (const RtMidiError&) {
        return false;
    }
}

int KVmidi_trySendMessage(const unsigned char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return 0;
    std::unique_lock<std::mutex> lock(g_outputMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    if (!g_output || !g_outputOpen)
        return 0;
    try {
        g_output->sendMessage(bytes, length);
        return 1;
    } catch (const RtMidiError&) {
        return 0;
    }
}

void KVmidi_inputCallback(double deltaSeconds, std::vector<unsigned char>* message, void* userData)
{
    if (!message || message->empty())
        return;
    const int channel = KVprefs_midiInChannel();
    if (channel != KV_MIDI_ALL_CHANNELS && channel != ((*message)[0] & 0x0F))
        return;
    if (KVprefs_midiThru())
        KVmidi_sendMessage(message->data(), message->size());
    g_listeners.forEach([message](MidiInListener* listener) { listener->onMidiMessage(message); });
}

void KVmidi_reset()
{
    char ignored[KV_MIDI_PORT_NAME_SIZE];
    KVmidi_closeInputPort(ignored, sizeof ignored);
    g_input.reset();
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        closePort(g_output.get(), &g_outputOpen, ignored, sizeof ignored);
        g_output.reset();
        g_outputOpen = false;
    }
    g_inputOpen = false;
    g_listeners.clear();
    g_failInput = g_failOutput = false;
}
