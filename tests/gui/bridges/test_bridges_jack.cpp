// The bridges on the JACK test server with the real audio engine and MIDI
// layer: streams reopened only when the audio settings change, the MIDI sent
// on selection as it arrives back at the program's own input, and a note from
// an outside MIDI source auditioning its key.
#include "AudioManager.h"
#include "MidiManager.h"
#include "jack_bridge_fixture.h"
#include "kv_jack_rig.h"
#include "kv_midi.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

// Read when the test runs: the test's own server names its fluidsynth then.
std::string fluidMidi()
{
    return kvFluidPort("midi_00");
}
// The test's own MIDI source.
const std::string kSourcePort = kvJackClientName("kvtest source") + ":out";
const char* const kFormat16 = "44.1KHz, Stereo, 16bit";
const char* const kFormat24 = "44.1KHz, Stereo, 24bit";

struct TestSource {
    RtMidiOut out{RtMidi::UNIX_JACK, kvJackClientName("kvtest source")};
    TestSource() { out.openVirtualPort("out"); }
    void send(const Bytes& message) { out.sendMessage(&message); }
};

// A second receiver of the test source: once it has a message, the program's
// input, connected to the same port, had it in the same JACK cycle.
struct Witness {
    MidiInbox inbox;
    bool connected = false;
    // Last: its client closes (and its callback ends) before what the
    // callback writes goes.
    RtMidiIn in{RtMidi::UNIX_JACK, kvJackClientName("kvtest witness")};
    explicit Witness(const std::string& source)
    {
        in.setCallback([](double, Bytes* message, void* self) { static_cast<Witness*>(self)->inbox.onMidiMessage(message); },
                       this);
        for (unsigned i = 0; i < in.getPortCount(); ++i) {
            if (in.getPortName(i) == source) {
                in.openPort(i);
                connected = true;
                break;
            }
        }
    }
};

// Counts the streams the program has opened. Each opening is a client of the
// program's named after `base` with a number the server adds, and its ports
// are numbered on from the last ones (in_0, in_1, then in_2, in_3...), two
// per direction for the stereo streams here; the server's port list, read
// synchronously, shows the highest numbers so far without waiting for any
// notification.
//
// Each count first lets the server run a few cycles, so it has taken the last
// reopening into its graph before the test reopens again, as a user's next
// choice would find it: the server drops freed ports from its graph only at
// its next cycle (see KVaudio_openStreams).
class StreamCount {
public:
    StreamCount(const std::string& base, const KVjackWatch& watch) : base_(base), watch_(watch)
    {
        jack_ = jack_client_open(kvJackClientName("kvtest portlist").c_str(), JackNoStartServer, nullptr);
    }
    ~StreamCount() { kvCloseJackClient(jack_); }
    bool ok() const { return jack_ != nullptr; }
    // Streams opened with an input and with an output direction since the
    // first count. Each count looks at both directions, so no stream opened
    // since the last count goes unseen.
    int inputs()
    {
        look();
        return in_.streams();
    }
    int outputs()
    {
        look();
        return out_.streams();
    }

private:
    // The port numbers seen of one direction: the first stream's lowest, the
    // latest stream's highest.
    struct Numbers {
        int first = -1;
        int highest = -1;
        int streams() const { return highest < 0 ? 0 : (highest - first) / 2 + 1; }
    };
    void look()
    {
        EXPECT_TRUE(watch_.waitCycles(3));
        see("in_", &in_);
        see("out_", &out_);
    }
    void see(const std::string& prefix, Numbers* numbers)
    {
        const std::string pattern = "^" + base_ + "(-[0-9]+)?:" + prefix;
        const char** ports = jack_get_ports(jack_, pattern.c_str(), nullptr, 0);
        int lowest = -1;
        for (int i = 0; ports && ports[i]; ++i) {
            const int number = std::atoi(std::strchr(ports[i] + base_.size(), ':') + 1 + prefix.size());
            numbers->highest = std::max(numbers->highest, number);
            lowest = lowest < 0 ? number : std::min(lowest, number);
        }
        if (numbers->first < 0)
            numbers->first = lowest;
        jack_free(ports);
    }

    std::string base_;
    const KVjackWatch& watch_;
    jack_client_t* jack_ = nullptr;
    Numbers in_;
    Numbers out_;
};

class BridgesJack : public JackBridgeTest {
public:
    void SetUp() override
    {
        JackBridgeTest::SetUp();
        KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
        KVprefs_setMidiThru(0); // our output is wired back to our input
    }

    KVjackWatch watch;
};

} // namespace

TEST_F(BridgesJack, StreamsReopenOnlyWhenTheAudioSettingsChange)
{
    const std::string device = jackDevice();
    ASSERT_FALSE(device.empty());
    addProject("P", {"A", "B", "C"});
    setAudio(model_.multisampleForEdit(0), device.c_str(), kFormat16);
    setAudio(model_.multisampleForEdit(1), device.c_str(), kFormat16);
    setAudio(model_.multisampleForEdit(2), device.c_str(), kFormat24);
    ASSERT_TRUE(watch.ok());
    StreamCount opens(clientBase, watch);
    ASSERT_TRUE(opens.ok());
    AudioManager audio(&model_);
    const KVaudioengine* engine = KVaudio_getRecorder();

    model_.selectMultisample(0, false); // first open: one duplex stream
    EXPECT_EQ(opens.inputs(), 1);
    EXPECT_EQ(opens.outputs(), 1);
    EXPECT_GE(engine->inputParams.deviceIndex, 0);
    EXPECT_EQ(engine->outputParams.deviceIndex, engine->inputParams.deviceIndex);
    EXPECT_EQ(engine->inputParams.bitsPerSample, 16);

    model_.selectMultisample(1, false); // identical settings
    model_.setStringParameter("msl_MIDIoutDevice", fluidMidi());
    model_.setStringParameter("msl_AudioInFormat", kFormat16);
    EXPECT_EQ(opens.inputs(), 1);

    model_.selectMultisample(2, false); // 24 bit: reopened once
    EXPECT_EQ(opens.inputs(), 2);
    EXPECT_EQ(opens.outputs(), 2);
    EXPECT_EQ(engine->inputParams.bitsPerSample, 24);
    EXPECT_EQ(engine->outputParams.bitsPerSample, 24);
    EXPECT_EQ(engine->outputParams.numberOfChannels, 2);

    // The plug-in as the source: only the output, at the layer's rate and bits.
    model_.setStringParameter("msl_AudioInDevice", KV_VST_PLUGIN);
    EXPECT_EQ(opens.inputs(), 2);
    EXPECT_EQ(opens.outputs(), 3);
    EXPECT_EQ(engine->inputParams.deviceIndex, -1);
    EXPECT_EQ(engine->outputParams.sampleRate, 44100);
    EXPECT_EQ(engine->outputParams.bitsPerSample, 24);

    // A chosen input channel counts when the device has it.
    model_.setStringParameter("msl_AudioInDevice", device);
    EXPECT_EQ(opens.inputs(), 3);
    KVmsl* ms = model_.currentMultisampleForEdit();
    ms->AudioInChannelL[0] = 7;
    EXPECT_EQ(audio.inputParams().leftChannel, -1);
    ms->AudioInChannelL[0] = 1;
    model_.setAudioInChannelLeft("2");
    EXPECT_EQ(opens.inputs(), 4);
    EXPECT_EQ(engine->inputParams.leftChannel, 1);

    // No output device: the input alone; the device again: both.
    model_.setAudioOutDevice(KV_NO_AUDIO_OUT);
    EXPECT_EQ(opens.inputs(), 5);
    EXPECT_EQ(opens.outputs(), 5);
    EXPECT_EQ(engine->outputParams.deviceIndex, -1);
    model_.setAudioOutDevice(device);
    EXPECT_EQ(opens.inputs(), 6);
    EXPECT_EQ(opens.outputs(), 6);
}

TEST_F(BridgesJack, MidiSentOnSelectionArrivesExactlyAtTheLayersPort)
{
    MidiSink sink;
    MidiInbox& inbox = sink.inbox;
    addProject("P", {"A", "B"});
    setMidi(model_.multisampleForEdit(0), MidiSink::port().c_str(), 0, -1, false, {});
    setMidi(model_.multisampleForEdit(1), MidiSink::port().c_str(), 2, 5, true, {{64, 127}, {1, 10}});
    MidiManager midi(&model_);

    model_.selectMultisample(0, false); // opens our output to the test's port
    ASSERT_TRUE(watch.ok());
    // The first layer sends nothing; the second its program twice, the reset
    // and its controllers.
    kvRepeatOnXrun(watch, "the MIDI round trip of a selection", [&] {
        {
            std::lock_guard<std::mutex> lock(inbox.mutex);
            inbox.messages.clear();
        }
        model_.selectMultisample(0, false);
        model_.selectMultisample(1, false);
        const std::vector<Bytes> expected{{0xC2, 5}, {0xC2, 5}, {0xB2, 121, 0}, {0xB2, 1, 10}, {0xB2, 64, 127}};
        EXPECT_EQ(inbox.waitFor(expected.size()), expected);
    });

    // The plug-in as MIDI output: our port closes; the program change still
    // reaches the model's listeners.
    listener_.clear();
    model_.setStringParameter("msl_MIDIoutDevice", KV_VST_PLUGIN);
    EXPECT_EQ(entriesOf("onSendMidi"), (KVlog{"onSendMidi(194 5,0)"}));
    const Bytes note{0x90, 60, 1};
    EXPECT_FALSE(KVmidi_sendMessage(note.data(), note.size()));
    model_.setStringParameter("msl_MIDIoutDevice", fluidMidi());
    EXPECT_TRUE(KVmidi_sendMessage(note.data(), note.size()));
    const Bytes off{0x80, 60, 0};
    KVmidi_sendMessage(off.data(), off.size());
}

TEST_F(BridgesJack, IncomingNoteAuditionsItsKey)
{
    const std::string device = jackDevice();
    ASSERT_FALSE(device.empty());
    TestSource source;
    addProject("P", {"A"});
    setAudio(model_.currentMultisampleForEdit(), device.c_str(), kFormat16);
    setMidi(model_.currentMultisampleForEdit(), KV_NO_MIDI_OUT, 0, -1, false, {});
    Witness witness(kSourcePort);
    ASSERT_TRUE(witness.connected);
    ASSERT_TRUE(watch.ok());
    writeKey(60);
    KVmsl_key& k = model_.currentMultisampleForEdit()->keys[60];
    k.Note_In = 100;
    k.Note_Out = 1900;
    k.loopMode = KV_LOOP_NONE;
    k.Release_In = 1900;
    k.Release_Out = 1950;

    AudioManager audio(&model_);
    auto midi = std::make_unique<MidiManager>(&model_);
    model_.selectMultisample(0, false);
    model_.setMidiInDevice(kSourcePort);

    kvRepeatOnXrun(watch, "auditioning a key from an outside MIDI note", [&] {
        listener_.clear();
        source.send({0x90, 60, 100});
        ASSERT_TRUE(processEventsUntil([&] { return logged("onPlayingChanged(false)"); }, 20000));
        const KVlog played = entriesOf("onKeyPlayed");
        EXPECT_EQ(played, (KVlog{"onKeyPlayed(60)"}));
        const KVlog playing = entriesOf("onPlayingChanged");
        EXPECT_EQ(playing, (KVlog{"onPlayingChanged(true)", "onPlayingChanged(false)"}));
        EXPECT_FALSE(entriesOf("onPlayPositionChanged").empty());
    });

    // A note the program's input would have had by now: the witness has it,
    // the cycle it came in has gone through every client, and what that
    // cycle queued for the GUI thread (and the 5 ms audition) has run.
    auto sendAndSettle = [&](unsigned char key) {
        const size_t before = witness.inbox.waitFor(0).size();
        source.send({0x90, key, 100});
        ASSERT_EQ(witness.inbox.waitFor(before + 1).size(), before + 1) << "the note never left the test source";
        ASSERT_TRUE(watch.waitCycles(2));
        processEventsPast(50);
    };
    // "-No MIDI In-" closes the input: a note no longer reaches anybody.
    model_.setMidiInDevice(KV_NO_MIDI_IN);
    listener_.clear();
    kvRepeatOnXrun(watch, "a note to the closed input", [&] { sendAndSettle(61); });
    EXPECT_TRUE(listener_.log.empty());

    // The bridge closes the input before it goes, so a note arriving after
    // it is gone reaches no destroyed object.
    model_.setMidiInDevice(kSourcePort);
    midi.reset();
    kvRepeatOnXrun(watch, "a note after the MIDI bridge went", [&] { sendAndSettle(62); });
    EXPECT_TRUE(entriesOf("onKeyPlayed").empty());
}
