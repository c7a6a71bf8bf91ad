// A program that ends while MIDI messages keep arriving at the MIDI layer's
// input (test_midi_jack runs it on the rig): a sender of its own sends a note
// every cycle, and one input callback is held inside the layer's listener pass
// while the program's statics go. Under AddressSanitizer it exits cleanly only
// when that callback has ended before the lists it walks are gone.
#include "kv_midi.h"
#include "kv_prefs.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_exiting{false};
std::atomic<bool> g_holding{false};
std::atomic<bool> g_arrived{false};
jack_port_t* g_port = nullptr;

// First in the list: the first callback once the exit begins stays in the
// pass long enough for the exit to reach the layer's statics, then the pass
// goes on to the next listener.
struct Holder : MidiInListener {
    void onMidiMessage(std::vector<unsigned char>*) override
    {
        if (g_exiting && !g_holding.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
};

struct Counter : MidiInListener {
    void onMidiMessage(std::vector<unsigned char>*) override { g_arrived = true; }
};

int send(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(g_port, frames);
    jack_midi_clear_buffer(buffer);
    if (jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, 3)) {
        event[0] = 0x90;
        event[1] = 60;
        event[2] = 100;
    }
    return 0;
}

bool waitFor(const std::atomic<bool>& flag)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag;
}

} // namespace

int main()
{
    KVprefs_setDefaults();
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    // Clients under names of this process's own, as in the test programs
    // (kvJackClientName): other tests' clients open beside it.
    const std::string own = " " + std::to_string(::getpid());
    KVmidi_setClientNamesForTests("RtMidi In" + own, "RtMidi Out" + own);
    char message[512] = "";
    if (!KVmidi_init(message, sizeof message)) {
        std::fprintf(stderr, "no MIDI clients: %s\n", message);
        return 2;
    }
    // Left running to the end: it sends while the program exits.
    jack_client_t* sender = jack_client_open(("kvexit sender" + own).c_str(), JackNoStartServer, nullptr);
    if (!sender) {
        std::fprintf(stderr, "no JACK server\n");
        return 2;
    }
    g_port = jack_port_register(sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(sender, &send, nullptr);
    if (!g_port || jack_activate(sender) != 0)
        return 2;
    const std::string source = std::string(jack_get_client_name(sender)) + ":out";
    const int port = KVmidi_findInputPort(source.c_str());
    if (port < 0 || !KVmidi_openInputPort(static_cast<unsigned>(port), message, sizeof message)) {
        std::fprintf(stderr, "cannot open %s: %s\n", source.c_str(), message);
        return 2;
    }
    KVmidi_addInputListener(new Holder);
    KVmidi_addInputListener(new Counter);
    if (!waitFor(g_arrived)) {
        std::fprintf(stderr, "no message arrived\n");
        return 3;
    }
    g_exiting = true;
    if (!waitFor(g_holding)) {
        std::fprintf(stderr, "no message arrived once the exit began\n");
        return 3;
    }
    return 0;
}
