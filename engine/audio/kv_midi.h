// MIDI layer: the engine's one MIDI input and one MIDI output client.
//
// Both clients are created once at start-up and live until the process ends
// (on JACK: until their server goes away).
// Incoming messages arrive on RtMidi's input thread (on JACK, a thread of the
// server's cycle), are filtered by the MIDI input channel of the settings
// block, passed through to the output when MIDI thru is on, queued for the
// window's thread and handed to every input-thread listener. That callback
// waits on nothing, allocates nothing and emits nothing.
//
// Failing operations copy RtMidi's error text (or one of our own) into the
// caller's buffer of `size` bytes and return false; on success the buffer is
// left untouched. Nothing is thrown to the caller.
#pragma once

#include "kv_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : int {
    KV_MIDI_ALL_CHANNELS = 16,
};

// Receives every incoming message that passed the channel filter. The vector
// is valid only during the call.
class MidiInListener {
public:
    virtual void onMidiMessage(std::vector<unsigned char>* message) = 0;

protected:
    ~MidiInListener() = default;
};

// Creates the input client ("RtMidi Input Client", queue limit 100) and the
// output client ("RtMidi Output Client") on the ALSA sequencer, or on JACK when
// the sequencer cannot be opened, and installs the input callback. On JACK a
// client is made only while its port is open (the server wakes a JACK client
// every period): its ports are listed without one. On the sequencer the
// watch of its announcements starts (kv_midi_sequencer.h), and
// KVmidi_reset stops it. Each client that could be
// had is kept, so input works without output and the other way round; false
// (with the reason of the first missing one) unless both can be had.
bool KVmidi_init(char* message, size_t size);
// Clients on JACK go with their server. Once it is back, the server's
// recovery makes new ones off the window's thread (false when that failed),
// and the window's thread takes them: the clients of the dead server are
// never called again, and the new ones have the ports opened last open
// again, by name.
// Take returns false when nothing was made or the server went away again.
bool KVmidi_prepareClientsAfterServerLoss();
bool KVmidi_takePreparedClients();
// Whether the output port named so was just opened by the new clients: once,
// so that the first reopening after the server's return spares the window's
// thread the server's round trips; false otherwise.
bool KVmidi_takeFreshOutput(const char* name);
// Makes the next KVmidi_init fail to create the named clients, as it fails
// where no MIDI back end can be opened (tests).
void KVmidi_failNextClients(bool input, bool output);
// Tests: the names of the input and the output client, before the first
// client is made. JACK binds a client's socket under its name alone, whatever
// its server, so test programs on servers of their own side by side give
// their clients names of their own.
void KVmidi_setClientNamesForTests(const std::string& input, const std::string& output);
// The names of the clients ("RtMidi Input Client", "RtMidi Output Client"
// unless a test set others).
const std::string& KVmidi_inputClientName();
const std::string& KVmidi_outputClientName();
// Listeners on RtMidi's input thread, which must themselves wait on nothing
// and allocate nothing. Added and removed on any thread, also while messages
// arrive; once remove has returned the listener is never called again (it
// waits for a call in progress). A message arriving while another thread adds
// or removes one reaches none of them (counted in listenersBusy).
void KVmidi_addInputListener(MidiInListener* listener);
void KVmidi_removeInputListener(MidiInListener* listener);

// Listeners on the window's thread, which registers them and calls
// KVmidi_deliverToWindow whenever KVmidi_windowWakeFd (a descriptor created
// by the first registration) turns readable. Only the first three bytes of a
// message are queued (all a channel message has); up to 1024 messages wait,
// a message that finds the queue full is dropped (counted in windowQueueFull).
void KVmidi_addWindowListener(MidiInListener* listener);
void KVmidi_removeWindowListener(MidiInListener* listener);
int KVmidi_windowWakeFd();
// Hands every queued message, in order, to each window listener.
void KVmidi_deliverToWindow();

// Messages lost by the input callback, which never waits: since the start.
struct KVmidiInputCounts {
    uint64_t windowQueueFull = 0;
    uint64_t thruQueueFull = 0; // passed through while the output stayed busy
    uint64_t listenersBusy = 0;
};
KVmidiInputCounts KVmidi_inputCounts();

// Port names in RtMidi's order; a name that cannot be read is left out (its
// error text goes into the buffer), so later ports no longer match positions.
// The program's own ports are left out, known by identity: on JACK by the
// uuids of the ports its clients opened, on the ALSA sequencer by the process
// of their client. Every other port is listed, whatever its name (another
// program's clients may keep RtMidi's default names, as ours do).
std::vector<std::string> KVmidi_getInputPortNames(char* message, size_t size);
std::vector<std::string> KVmidi_getOutputPortNames(char* message, size_t size);

// A port name as the device tables hold it: cut to 31 characters at a character
// boundary.
std::string KVmidi_tableName(const std::string& name);
// The number of the port whose table name equals the table name of `name`,
// looked up in the ports present now, the program's own left out; -1 when
// there is none (the port has vanished or the client does not exist).
int KVmidi_findInputPort(const char* name);
int KVmidi_findOutputPort(const char* name);

// Open and close by port number; a number that is not a present port is refused
// with a message before RtMidi sees it. Closing with no port open succeeds.
// A port closed while its server runs is not opened again by the clients
// made after a loss of the server; one closed while the server is away is.
bool KVmidi_openInputPort(unsigned port, char* message, size_t size);
bool KVmidi_closeInputPort(char* message, size_t size);
bool KVmidi_openOutputPort(unsigned port, char* message, size_t size);
bool KVmidi_closeOutputPort(char* message, size_t size);

// Sends one message through the open output port. False when RtMidi raises an
// error, when no output port is open (nothing is queued for later) or for an
// empty message; no text is written. Every send is made under one lock, because
// MIDI thru sends from the input thread while the GUI sends from its own.
bool KVmidi_sendMessage(const unsigned char* bytes, size_t length);

// sendMessage for an audio callback, which may not wait: 1 sent, 0 not sent
// (no port open, an error), -1 when another thread holds the output (try
// again with the next buffer).
int KVmidi_trySendMessage(const unsigned char* bytes, size_t length);

// The one-line description the MIDI monitor shows, ending in " channel=N".
std::string KVmidi_describeMessage(const std::vector<unsigned char>& message);

// Installed on the input client; tests call it directly to feed a message.
void KVmidi_inputCallback(double deltaSeconds, std::vector<unsigned char>* message, void* userData);

// Closes both ports, deletes both clients, forgets every listener and what
// waits for the window (tests).
void KVmidi_reset();
