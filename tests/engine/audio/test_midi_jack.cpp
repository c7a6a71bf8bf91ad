// MIDI layer on the JACK test server: round trip from our output to our own
// input, channel filter and thru between test clients, ports that vanish, and
// notes played on the fluidsynth instrument.
#include "kv_jack_rig.h"
#include "kv_midi.h"
#include "kv_prefs.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// Read when the test runs: the test's own server names its fluidsynth then.
std::string fluidMidi()
{
    return kvFluidPort("midi_00");
}
// The output port of the MIDI layer's own client.
std::string ownOutput()
{
    return KVmidi_outputClientName() + ":RtMidi Output";
}

// Collects messages from any thread and lets the test wait for them.
class Inbox {
public:
    void add(const Bytes& message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
        changed_.notify_all();
    }
    // Waits until `count` messages are there; the messages seen so far.
    // Generous: an xrun, not a slow machine, is what loses a message.
    std::vector<Bytes> waitFor(size_t count, std::chrono::milliseconds timeout = 20000ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
        return messages_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> messages_;
};

struct InboxListener : MidiInListener {
    Inbox inbox;
    void onMidiMessage(Bytes* message) override { inbox.add(*message); }
};

// A JACK MIDI client of the test itself, outside the layer.
struct TestSink {
    Inbox inbox;
    // Last: its client closes (and its callback ends) before what the
    // callback writes goes.
    RtMidiIn in{RtMidi::UNIX_JACK, kvJackClientName("kvtest sink")};
    TestSink()
    {
        in.setCallback(
            [](double, Bytes* message, void* self) { static_cast<TestSink*>(self)->inbox.add(*message); },
            this);
        in.openVirtualPort("in");
    }
};

struct TestSource {
    RtMidiOut out{RtMidi::UNIX_JACK, kvJackClientName("kvtest source")};
    TestSource() { out.openVirtualPort("out"); }
    void send(const Bytes& message) { out.sendMessage(&message); }
};

class MidiJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVmidi_reset();
        KVprefs_reset();
        KVprefs_setDefaults();
        KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
        char message[512] = "";
        ASSERT_TRUE(KVmidi_init(message, sizeof message)) << message;
        KVmidi_addInputListener(&listener);
    }
    void TearDown() override { KVmidi_reset(); }

    void openOutput(const char* name)
    {
        const int port = KVmidi_findOutputPort(name);
        ASSERT_GE(port, 0) << name;
        char message[512] = "";
        ASSERT_TRUE(KVmidi_openOutputPort(static_cast<unsigned>(port), message, sizeof message)) << message;
    }
    void openInput(const char* name)
    {
        const int port = KVmidi_findInputPort(name);
        ASSERT_GE(port, 0) << name;
        char message[512] = "";
        ASSERT_TRUE(KVmidi_openInputPort(static_cast<unsigned>(port), message, sizeof message)) << message;
    }
    static bool send(const Bytes& message) { return KVmidi_sendMessage(message.data(), message.size()); }

    // One case of ChannelFilterAndThru: the input channel and thru settings,
    // a message and whether it passes the filter.
    struct FilterCase {
        int channel;
        int thru;
        Bytes message;
        bool delivered;
    };
    void checkFilterCase(const FilterCase& c, TestSource& source, TestSink& sink);

    InboxListener listener;
    KVjackWatch watch;
};

} // namespace

// Messages keep their bytes through the output to a test port and from a
// test port through the input. The program's own ports are never listed, so
// no message of its own loops back into it.
TEST_F(MidiJack, MessagesKeepTheirBytesThroughTheOutputAndTheInput)
{
    TestSource source;
    TestSink sink;
    openOutput((kvJackClientName("kvtest sink") + ":in").c_str());
    openInput((kvJackClientName("kvtest source") + ":out").c_str());

    const std::vector<Bytes> sent = {
        {0x90, 0x3C, 0x64}, // note-on
        {0x80, 0x3C, 0x40}, // note-off
        {0xC3, 0x05},       // program change
        {0xB0, 0x07, 0x50}, // controller
    };
    ASSERT_TRUE(watch.ok());
    kvRepeatOnXrun(watch, "the MIDI output and input", [&] {
        sink.inbox.clear();
        for (const Bytes& m : sent)
            EXPECT_TRUE(send(m));
        EXPECT_EQ(sink.inbox.waitFor(sent.size()), sent);
        listener.inbox.clear();
        for (const Bytes& m : sent)
            source.send(m);
        EXPECT_EQ(listener.inbox.waitFor(sent.size()), sent);
    });
    char message[512] = "";
    for (const std::vector<std::string>& names :
         {KVmidi_getInputPortNames(message, sizeof message), KVmidi_getOutputPortNames(message, sizeof message)}) {
        for (const std::string& name : names)
            EXPECT_NE(name.rfind("RtMidi", 0), 0u) << name;
    }
    EXPECT_EQ(KVmidi_findInputPort(ownOutput().c_str()), -1);
    EXPECT_EQ(KVmidi_findInputPort(KVmidi_tableName(ownOutput()).c_str()), -1);
}

// An output port closed right after a message was sent: the message still
// goes out (a last cycle sends what was queued), and no process cycle asks
// for the buffer of the port on its way out (PipeWire's libjack says so on
// stderr, "'mb != NULL' failed ... jack_midi_clear_buffer()"). Opened and
// closed again and again, as choosing devices and quitting do. A server that
// misses a cycle drops that cycle's MIDI, closed or not (PipeWire without an
// xrun): such a round is done again.
TEST_F(MidiJack, AnOutputClosedRightAfterASendDeliversItAndAsksForNoBufferOfAGonePort)
{
    TestSink sink;
    auto has = [&](const Bytes& wanted) {
        const std::vector<Bytes> seen = sink.inbox.waitFor(0);
        return std::find(seen.begin(), seen.end(), wanted) != seen.end();
    };
    ASSERT_TRUE(watch.ok());
    const int rounds = 100;
    std::string written;
    ASSERT_TRUE(kvCaptureStderr([&] {
        for (int round = 0; round < rounds; ++round) {
            int attempt = 0;
            kvRepeatOnXrun(watch, "round " + std::to_string(round), [&] {
                // Each attempt's messages are its own (the round, then the
                // attempt).
                const auto last = static_cast<unsigned char>(attempt++);
                openOutput((kvJackClientName("kvtest sink") + ":in").c_str());
                // The connection is in the server's graph once a marker sent
                // through it arrived (PipeWire links a new port within its
                // next cycles).
                const Bytes marker = {0xB1, static_cast<unsigned char>(round), last};
                EXPECT_TRUE(kvWaitUntil([&] { return send(marker) && has(marker); }));
                const Bytes message = {0xB0, static_cast<unsigned char>(round), last};
                EXPECT_TRUE(send(message));
                char text[512] = "";
                EXPECT_TRUE(KVmidi_closeOutputPort(text, sizeof text)) << text;
                // Sent as the port closed: at the sink by the server's next
                // few cycles.
                const int64_t closed = watch.cycles();
                kvWaitUntil([&] { return has(message) || watch.cycles() >= closed + 8; });
                EXPECT_TRUE(has(message)) << "the last message of round " << round << " did not arrive";
            });
        }
    }, &written));
    EXPECT_EQ(written.find("jack_midi_clear_buffer"), std::string::npos) << written;
    EXPECT_EQ(written.find("jack_port_get_buffer"), std::string::npos) << written;
}

namespace {

// Another program with MIDI ports (kv_midi_other): under RtMidi's default
// names and under names of its own. It ends when its input closes.
class OtherProgram {
public:
    OtherProgram()
    {
        process_.setProgram(KV_MIDI_OTHER);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        ready_ = process_.waitForStarted(20000) && kvWaitUntil([this] { return saw("ready"); }, 20);
    }
    ~OtherProgram()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(20000);
        }
    }
    bool ready() const { return ready_; }
    std::string ownInput() const { return "kvtest other in " + std::to_string(process_.processId()) + ":in"; }
    std::string ownOutput() const { return "kvtest other out " + std::to_string(process_.processId()) + ":out"; }
    // Sends a note-on through its default-named output ("default") or its own.
    void send(const std::string& which)
    {
        process_.write(("send " + which + "\n").c_str());
        process_.waitForBytesWritten(20000);
    }
    // Whether that input has received a note-on since the last call that
    // said so.
    bool heard(const std::string& which) { return saw("got " + which + " 90 3c 64"); }

private:
    bool saw(const std::string& wanted)
    {
        process_.waitForReadyRead(10);
        while (process_.canReadLine())
            lines_.push_back(process_.readLine().trimmed().toStdString());
        const auto found = std::find(lines_.begin(), lines_.end(), wanted);
        if (found == lines_.end())
            return false;
        lines_.erase(found);
        return true;
    }

    QProcess process_;
    std::vector<std::string> lines_;
    bool ready_ = false;
};

// The port's own name, after its client's.
std::string portPart(const std::string& name)
{
    return name.substr(name.rfind(':') + 1);
}

std::vector<std::string> listedWithPort(const std::vector<std::string>& names, const std::string& port)
{
    std::vector<std::string> found;
    std::copy_if(names.begin(), names.end(), std::back_inserter(found),
                 [&port](const std::string& name) { return portPart(name) == port; });
    return found;
}

// How many MIDI ports of that name the server has, as a client of the test
// sees them.
size_t serverPortsNamed(const std::string& port)
{
    jack_client_t* probe = jack_client_open(kvJackClientName("kvtest probe").c_str(), JackNoStartServer, nullptr);
    if (!probe)
        return 0;
    size_t count = 0;
    const char** ports = jack_get_ports(probe, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    for (int i = 0; ports && ports[i]; ++i)
        count += portPart(ports[i]) == port ? 1 : 0;
    jack_free(ports);
    kvCloseJackClient(probe);
    return count;
}

} // namespace

// Another program's ports are offered whatever they are called, also under
// RtMidi's default names, which the layer's own clients have too, and can be
// chosen: a note sent reaches that program, a note it sends arrives. The
// layer's own ports, under the same names (JACK names the later client of a
// name "<name>-NN"; on PipeWire each client lists the others as it sees
// them), are never offered. Both orders: the other program's clients made
// before the layer's, and after.
TEST_F(MidiJack, AnotherProgramsPortsAreOfferedWhateverTheirNamesAndTheProgramsOwnAreNot)
{
    KVmidi_reset();
    const std::string testInputName = KVmidi_inputClientName(), testOutputName = KVmidi_outputClientName();
    KVmidi_setClientNamesForTests("RtMidi Input Client", "RtMidi Output Client");
    struct Restore {
        std::string input, output;
        ~Restore()
        {
            KVmidi_reset();
            KVmidi_setClientNamesForTests(input, output);
        }
    } restore{testInputName, testOutputName};
    char message[512] = "";
    ASSERT_TRUE(KVmidi_init(message, sizeof message)) << message;
    KVmidi_addInputListener(&listener);
    const Bytes note = {0x90, 0x3C, 0x64};
    auto noteArrives = [&](OtherProgram& other, const std::string& which) {
        listener.inbox.clear();
        return kvWaitUntil([&] {
            other.send(which);
            const std::vector<Bytes> seen = listener.inbox.waitFor(0);
            return std::find(seen.begin(), seen.end(), note) != seen.end();
        }, 20);
    };
    auto noteReaches = [&](OtherProgram& other, const std::string& which) {
        return kvWaitUntil([&] { return send(note) && other.heard(which); }, 20);
    };
    // Exactly one port of RtMidi's default name in each list, the other
    // program's, while the layer's own of that name is open too.
    auto offersOneDefaultOfEach = [&](const OtherProgram& other) {
        const std::vector<std::string> inputs = KVmidi_getInputPortNames(message, sizeof message);
        const std::vector<std::string> outputs = KVmidi_getOutputPortNames(message, sizeof message);
        EXPECT_EQ(listedWithPort(inputs, "RtMidi Output").size(), 1u) << ::testing::PrintToString(inputs);
        EXPECT_EQ(listedWithPort(outputs, "RtMidi Input").size(), 1u) << ::testing::PrintToString(outputs);
        EXPECT_NE(std::find(inputs.begin(), inputs.end(), other.ownOutput()), inputs.end());
        EXPECT_NE(std::find(outputs.begin(), outputs.end(), other.ownInput()), outputs.end());
    };

    for (const bool otherFirst : {true, false}) {
        SCOPED_TRACE(otherFirst ? "the other program's clients made first" : "the layer's clients made first");
        listener.inbox.clear();
        TestSource source;
        std::unique_ptr<OtherProgram> other;
        if (otherFirst) {
            other = std::make_unique<OtherProgram>();
            ASSERT_TRUE(other->ready());
        }
        // The layer's own ports of both names open.
        openOutput(fluidMidi().c_str());
        openInput((kvJackClientName("kvtest source") + ":out").c_str());
        if (!otherFirst) {
            other = std::make_unique<OtherProgram>();
            ASSERT_TRUE(other->ready());
        }
        ASSERT_TRUE(kvWaitUntil([&] {
            const std::vector<std::string> names = KVmidi_getInputPortNames(message, sizeof message);
            return std::find(names.begin(), names.end(), other->ownOutput()) != names.end()
                && !listedWithPort(names, "RtMidi Output").empty();
        }, 20));
        EXPECT_EQ(serverPortsNamed("RtMidi Output"), 2u) << "the layer's own and the other program's";
        EXPECT_EQ(serverPortsNamed("RtMidi Input"), 2u);
        offersOneDefaultOfEach(*other);

        // Chosen by name, as a project or the settings name them.
        const std::string otherDefaultOutput =
            listedWithPort(KVmidi_getInputPortNames(message, sizeof message), "RtMidi Output").at(0);
        openInput(otherDefaultOutput.c_str());
        EXPECT_TRUE(noteArrives(*other, "default")) << otherDefaultOutput;
        const std::string otherDefaultInput =
            listedWithPort(KVmidi_getOutputPortNames(message, sizeof message), "RtMidi Input").at(0);
        openOutput(otherDefaultInput.c_str());
        EXPECT_TRUE(noteReaches(*other, "default")) << otherDefaultInput;
        // The layer's ports are new ones now, each chosen from a list that
        // held the other's of its name.
        offersOneDefaultOfEach(*other);

        openInput(other->ownOutput().c_str());
        EXPECT_TRUE(noteArrives(*other, "own"));
        openOutput(other->ownInput().c_str());
        EXPECT_TRUE(noteReaches(*other, "own"));

        EXPECT_TRUE(KVmidi_closeInputPort(message, sizeof message)) << message;
        EXPECT_TRUE(KVmidi_closeOutputPort(message, sizeof message)) << message;
    }
}

// The clients made again for a server that came back open only the ports
// left open: a port the user closed while the server ran stays closed, a
// port still open is opened again. The server's return is stood in for by
// making the clients again on the running server, as its recovery does.
TEST_F(MidiJack, ClientsMadeAgainOpenOnlyThePortsLeftOpen)
{
    TestSource source;
    TestSink sink;
    const std::string sourcePort = kvJackClientName("kvtest source") + ":out";
    const std::string sinkPort = kvJackClientName("kvtest sink") + ":in";
    const Bytes note = {0x90, 0x3C, 0x64};
    char message[512] = "";
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed by the user" : "left open");
        openInput(sourcePort.c_str());
        openOutput(sinkPort.c_str());
        if (closed) {
            EXPECT_TRUE(KVmidi_closeInputPort(message, sizeof message)) << message;
            EXPECT_TRUE(KVmidi_closeOutputPort(message, sizeof message)) << message;
        }
        ASSERT_TRUE(KVmidi_prepareClientsAfterServerLoss());
        EXPECT_EQ(KVmidi_takePreparedClients(), !closed);
        EXPECT_EQ(serverPortsNamed("RtMidi Input"), closed ? 0u : 1u);
        EXPECT_EQ(serverPortsNamed("RtMidi Output"), closed ? 0u : 1u);
        if (closed) {
            EXPECT_FALSE(send(note));
        } else {
            listener.inbox.clear();
            EXPECT_TRUE(kvWaitUntil([&] {
                source.send(note);
                return !listener.inbox.waitFor(0).empty();
            }, 20));
            sink.inbox.clear();
            EXPECT_TRUE(kvWaitUntil([&] { return send(note) && !sink.inbox.waitFor(0).empty(); }, 20));
        }
        EXPECT_TRUE(KVmidi_closeInputPort(message, sizeof message)) << message;
        EXPECT_TRUE(KVmidi_closeOutputPort(message, sizeof message)) << message;
    }
}

TEST_F(MidiJack, LongPortNamesAreFoundByTheirTableForm)
{
    // A port name longer than the tables' 31 characters.
    const std::string longName = "kvtest " + std::to_string(::getpid()) + " source of a long name";
    RtMidiOut longSource{RtMidi::UNIX_JACK, longName};
    longSource.openVirtualPort("output");
    const std::string full = longName + ":output";
    ASSERT_TRUE(kvWaitUntil([&] { return KVmidi_findInputPort(full.c_str()) >= 0; }));
    const std::string cut = KVmidi_tableName(full);
    ASSERT_EQ(cut.size(), 31u);
    char message[512] = "";
    const std::vector<std::string> names = KVmidi_getInputPortNames(message, sizeof message);
    EXPECT_NE(std::find(names.begin(), names.end(), full), names.end());
    EXPECT_EQ(KVmidi_findInputPort(cut.c_str()), KVmidi_findInputPort(full.c_str()));
    EXPECT_EQ(KVmidi_findInputPort(cut.substr(0, 30).c_str()), -1);
}

TEST_F(MidiJack, ChannelFilterAndThru)
{
    TestSource source;
    TestSink sink;
    openInput((kvJackClientName("kvtest source") + ":out").c_str());
    openOutput((kvJackClientName("kvtest sink") + ":in").c_str());

    // After each message a marker that passes the same filter: once it has
    // arrived, a message before it that is missing was dropped, not late. A
    // second marker with thru on shows what went through before it.
    const FilterCase cases[] = {
        {0, 0, {0x90, 0x3C, 0x64}, true},  {0, 0, {0x91, 0x3C, 0x64}, false},
        {0, 0, {0xFA}, false},             {10, 0, {0xFA}, true},
        {16, 0, {0xFA}, true},             {16, 1, {0x9F, 0x40, 0x10}, true},
        {0, 1, {0x90, 0x3C, 0x64}, true},  {0, 1, {0x95, 0x3C, 0x64}, false},
    };
    ASSERT_TRUE(watch.ok());
    for (const auto& c : cases) {
        const std::string name = "channel " + std::to_string(c.channel) + ", thru " + std::to_string(c.thru) +
                                 ", status " + std::to_string(c.message[0]);
        SCOPED_TRACE(name);
        kvRepeatOnXrun(watch, "the filter case " + name, [&] { checkFilterCase(c, source, sink); });
    }
}

void MidiJack::checkFilterCase(const FilterCase& c, TestSource& source, TestSink& sink)
{
    listener.inbox.clear();
    sink.inbox.clear();
    const Bytes marker = {static_cast<unsigned char>(0xB0 | (c.channel & 0x0F)), 0x7B, 0x00};
    KVprefs_setMidiInChannel(c.channel);
    KVprefs_setMidiThru(c.thru);
    source.send(c.message);
    source.send(marker);
    std::vector<Bytes> expected;
    if (c.delivered)
        expected.push_back(c.message);
    expected.push_back(marker);
    ASSERT_EQ(listener.inbox.waitFor(expected.size()), expected);

    KVprefs_setMidiThru(1);
    source.send(marker);
    expected.push_back(marker);
    EXPECT_EQ(listener.inbox.waitFor(expected.size()), expected);
    std::vector<Bytes> expectedThru;
    if (c.thru)
        expectedThru = expected;
    else
        expectedThru.push_back(marker);
    EXPECT_EQ(sink.inbox.waitFor(expectedThru.size()), expectedThru);
}

TEST_F(MidiJack, VanishedOrMissingPortIsRefusedWithAMessage)
{
    char message[512] = "";
    const size_t count = KVmidi_getOutputPortNames(message, sizeof message).size();
    EXPECT_FALSE(KVmidi_openOutputPort(static_cast<unsigned>(count), message, sizeof message));
    EXPECT_NE(std::strstr(message, "is invalid"), nullptr) << message;
    message[0] = '\0';
    EXPECT_FALSE(KVmidi_openInputPort(99, message, sizeof message));
    EXPECT_NE(std::strstr(message, "is invalid"), nullptr) << message;

    auto sink = std::make_unique<TestSink>();
    const std::string sinkPort = kvJackClientName("kvtest sink") + ":in";
    const int port = KVmidi_findOutputPort(sinkPort.c_str());
    ASSERT_GE(port, 0);
    openOutput(sinkPort.c_str());
    sink.reset(); // the instrument goes away while our port is open
    EXPECT_EQ(KVmidi_findOutputPort(sinkPort.c_str()), -1);
    const Bytes note = {0x90, 0x3C, 0x64};
    send(note); // goes nowhere, and must not crash
    char text[512] = "";
    EXPECT_TRUE(KVmidi_closeOutputPort(text, sizeof text)) << text;
    EXPECT_FALSE(send(note)); // no port open: nothing queued for later
}

namespace {

// A JACK client that measures the peak of one audio port.
class PeakMeter {
public:
    explicit PeakMeter(const char* source)
    {
        client_ = jack_client_open(kvJackClientName("kvtest meter").c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &PeakMeter::process, this);
        ok_ = port_ && jack_activate(client_) == 0 &&
              jack_connect(client_, source, jack_port_name(port_)) == 0;
    }
    ~PeakMeter() { kvCloseJackClient(client_); }
    bool ok() const { return ok_; }
    void resetPeak() { peak_.store(0.0f); }
    float peak() const { return peak_.load(); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* meter = static_cast<PeakMeter*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(meter->port_, frames));
        float peak = 0.0f;
        for (jack_nframes_t i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(in[i]));
        // Raised only: a reset from the test's thread while this cycle ran is
        // kept, not overwritten by the peak from before it.
        float seen = meter->peak_.load();
        while (peak > seen && !meter->peak_.compare_exchange_weak(seen, peak)) {
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<float> peak_{0.0f};
    bool ok_ = false;
};

} // namespace

TEST_F(MidiJack, NotesPlayTheInstrument)
{
    openOutput(fluidMidi().c_str());
    {
        jack_client_t* probe = jack_client_open(kvJackClientName("kvtest probe").c_str(), JackNoStartServer, nullptr);
        ASSERT_NE(probe, nullptr);
        jack_port_t* fluid = jack_port_by_name(probe, fluidMidi().c_str());
        EXPECT_NE(fluid, nullptr);
        EXPECT_TRUE(fluid && jack_port_connected_to(fluid, ownOutput().c_str()));
        kvCloseJackClient(probe);
    }

    PeakMeter meter(kvFluidPort("left").c_str());
    ASSERT_TRUE(meter.ok());
    ASSERT_TRUE(watch.ok());
    // Timed in the server's cycles: 35 are 0.2 s of audio at 256 frames, 0.8 s at the rig's 1024.
    kvRepeatOnXrun(watch, "a note on the instrument", [&] {
        // All sound off cuts what an earlier test left sounding; only a faint
        // reverb tail may remain.
        EXPECT_TRUE(send({0xB0, 0x78, 0x00}));
        ASSERT_TRUE(watch.waitCycles(35));
        meter.resetPeak();
        ASSERT_TRUE(watch.waitCycles(17));
        const float before = meter.peak();
        EXPECT_LT(before, 0.005f) << "the instrument sounds before any note";

        EXPECT_TRUE(send({0xC0, 0x00}));       // acoustic grand piano
        meter.resetPeak();
        EXPECT_TRUE(send({0x90, 0x3C, 0x7F})); // c3, full velocity
        for (int cycle = 0; cycle < 700 && meter.peak() < 0.05f; ++cycle)
            ASSERT_TRUE(watch.waitCycles(1));
        EXPECT_GE(meter.peak(), 0.05f);
        EXPECT_GT(meter.peak(), 10 * before);
        EXPECT_TRUE(send({0x80, 0x3C, 0x40}));
        EXPECT_TRUE(send({0xB0, 0x78, 0x00}));
    });
}

// A test that failed or was stopped can leave a note sounding; the rig
// silences the instrument around every test, so the next take's lead-in is
// quiet. A flute on channel 3 holds its note until that.
TEST_F(MidiJack, RigSilencesANoteLeftSounding)
{
    openOutput(fluidMidi().c_str());
    PeakMeter meter(kvFluidPort("left").c_str());
    ASSERT_TRUE(meter.ok());
    ASSERT_TRUE(watch.ok());
    kvRepeatOnXrun(watch, "a note left sounding, then silenced", [&] {
        EXPECT_TRUE(send({0xC2, 73}));
        EXPECT_TRUE(send({0x92, 0x3C, 0x7F})); // no note-off follows
        for (int cycle = 0; cycle < 700 && meter.peak() < 0.05f; ++cycle)
            ASSERT_TRUE(watch.waitCycles(1));
        ASSERT_GE(meter.peak(), 0.05f) << "the note did not sound";

        ASSERT_TRUE(kvSilenceInstrument());
        // Timed in the server's cycles: 35 are 0.2 s at 256 frames, 0.8 s at 1024.
        ASSERT_TRUE(watch.waitCycles(35));
        meter.resetPeak();
        ASSERT_TRUE(watch.waitCycles(17));
        EXPECT_LT(meter.peak(), 0.005f) << "the instrument still sounds";
    });
}

TEST(MidiJackAlone, InputWorksWithoutAnOutputClient)
{
    KVmidi_reset();
    KVprefs_reset();
    KVprefs_setDefaults();
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    KVmidi_failNextClients(false, true);
    char message[512] = "";
    EXPECT_FALSE(KVmidi_init(message, sizeof message));
    EXPECT_STREQ(message, "the MIDI output client could not be created");
    InboxListener listener;
    KVmidi_addInputListener(&listener);

    TestSource source;
    const int port = KVmidi_findInputPort((kvJackClientName("kvtest source") + ":out").c_str());
    ASSERT_GE(port, 0);
    ASSERT_TRUE(KVmidi_openInputPort(static_cast<unsigned>(port), message, sizeof message)) << message;
    const Bytes note = {0x90, 0x3C, 0x64};
    source.send(note);
    EXPECT_EQ(listener.inbox.waitFor(1), std::vector<Bytes>{note});
    // No output: nothing to list, open or send through.
    EXPECT_TRUE(KVmidi_getOutputPortNames(message, sizeof message).empty());
    EXPECT_EQ(KVmidi_findOutputPort(fluidMidi().c_str()), -1);
    EXPECT_FALSE(KVmidi_sendMessage(note.data(), note.size()));
    KVmidi_reset();
}

// A message that arrives while the program exits finds the layer's lists
// still there: the input's client goes first. kv_midi_exit holds one input
// callback inside the listeners' pass while its statics go; under
// AddressSanitizer the pass reading a list that is gone ends it with an error.
TEST(MidiJackAlone, AMessageArrivingDuringTheExitFindsTheListsStillThere)
{
    // Its sender is left to the exit: no leak check.
    std::vector<std::string> variables{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            variables.push_back(*e);
    }
    std::vector<char*> env;
    for (std::string& v : variables)
        env.push_back(&v[0]);
    env.push_back(nullptr);
    char* const args[] = {const_cast<char*>(KV_MIDI_EXIT), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, KV_MIDI_EXIT, nullptr, nullptr, args, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2, 3: the program could not set up (see its output)";
}
