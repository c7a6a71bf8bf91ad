// The bridges on the JACK test server with the real audio engine and MIDI
// layer: streams reopened only when the audio settings change, the MIDI sent
// on selection as it arrives back at the program's own input, and a note from
// an outside MIDI source auditioning its key.
#include "AudioManager.h"
#include "MidiManager.h"
#include "jack_bridge_fixture.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

const char* const kFluidMidi = "kvfluid:midi_00";
const char* const kOwnOutput = "RtMidi Output Client:RtMidi Output";
const char* const kFormat16 = "44.1KHz, Stereo, 16bit";
const char* const kFormat24 = "44.1KHz, Stereo, 24bit";

struct TestSource {
    RtMidiOut out{RtMidi::UNIX_JACK, "kvtest source"};
    TestSource() { out.openVirtualPort("out"); }
    void send(const Bytes& message) { out.sendMessage(&message); }
};

// Counts the streams the program's audio client opens: every stream registers
// new ports (numbered on), two per direction for the stereo streams here.
class PortRegistrations {
public:
    explicit PortRegistrations(const std::string& client) : client_(client)
    {
        jack_ = jack_client_open("kvtest portwatch", JackNoStartServer, nullptr);
        if (jack_) {
            jack_set_port_registration_callback(jack_, &PortRegistrations::registered, this);
            jack_activate(jack_);
        }
    }
    ~PortRegistrations()
    {
        if (jack_)
            jack_client_close(jack_);
    }
    bool ok() const { return jack_ != nullptr; }
    // Streams opened with an input and with an output direction, once the
    // server has told about everything so far.
    int inputs() const { return settled(inputs_); }
    int outputs() const { return settled(outputs_); }

private:
    static int settled(const std::atomic<int>& count)
    {
        std::this_thread::sleep_for(300ms);
        return count.load() / 2;
    }
    static void registered(jack_port_id_t id, int registering, void* self)
    {
        auto* watch = static_cast<PortRegistrations*>(self);
        jack_port_t* port = registering ? jack_port_by_id(watch->jack_, id) : nullptr;
        if (!port)
            return;
        const std::string name = jack_port_name(port);
        if (name.rfind(watch->client_ + ":in_", 0) == 0)
            ++watch->inputs_;
        else if (name.rfind(watch->client_ + ":out_", 0) == 0)
            ++watch->outputs_;
    }

    std::string client_;
    jack_client_t* jack_ = nullptr;
    std::atomic<int> inputs_{0};
    std::atomic<int> outputs_{0};
};

class BridgesJack : public JackBridgeTest {
public:
    void SetUp() override
    {
        JackBridgeTest::SetUp();
        KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
        KVprefs_setMidiThru(0); // our output is wired back to our input
    }
};

} // namespace

TEST_F(BridgesJack, StreamsReopenOnlyWhenTheAudioSettingsChange)
{
    const std::string device = jackDevice();
    ASSERT_FALSE(device.empty());
    addProject("P", {"A", "B", "C"});
    setAudio(model_.multisample(0), device.c_str(), kFormat16);
    setAudio(model_.multisample(1), device.c_str(), kFormat16);
    setAudio(model_.multisample(2), device.c_str(), kFormat24);
    PortRegistrations opens(audioClient);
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
    model_.setStringParameter("msl_MIDIoutDevice", kFluidMidi);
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
    KVmsl* ms = model_.currentMultisample();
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

TEST_F(BridgesJack, MidiSentOnSelectionArrivesExactlyAtOurOwnInput)
{
    MidiInbox inbox;
    KVmidi_addInputListener(&inbox);
    addProject("P", {"A", "B"});
    setMidi(model_.multisample(0), kFluidMidi, 0, -1, false, {});
    setMidi(model_.multisample(1), kFluidMidi, 2, 5, true, {{64, 127}, {1, 10}});
    MidiManager midi(&model_);

    model_.selectMultisample(0, false); // opens our output, which we listen to
    model_.setMidiInDevice(kOwnOutput);
    EXPECT_STREQ(g_prefs.MIDIinDevice, kOwnOutput);
    model_.selectMultisample(1, false);
    const std::vector<Bytes> expected{{0xC2, 5}, {0xC2, 5}, {0xB2, 121, 0}, {0xB2, 1, 10}, {0xB2, 64, 127}};
    EXPECT_EQ(inbox.waitFor(expected.size()), expected);
    processEventsFor(50);

    // The plug-in as MIDI output: our port closes; the program change still
    // reaches the model's listeners.
    listener_.clear();
    model_.setStringParameter("msl_MIDIoutDevice", KV_VST_PLUGIN);
    EXPECT_EQ(entriesOf("onSendMidi"), (KVlog{"onSendMidi(194 5,0)"}));
    const Bytes note{0x90, 60, 1};
    EXPECT_FALSE(KVmidi_sendMessage(note.data(), note.size()));
    model_.setStringParameter("msl_MIDIoutDevice", kFluidMidi);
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
    setAudio(model_.currentMultisample(), device.c_str(), kFormat16);
    setMidi(model_.currentMultisample(), KV_NO_MIDI_OUT, 0, -1, false, {});
    writeKey(60);
    KVmsl_key& k = model_.currentMultisample()->keys[60];
    k.Note_In = 100;
    k.Note_Out = 1900;
    k.loopMode = KV_LOOP_NONE;
    k.Release_In = 1900;
    k.Release_Out = 1950;

    AudioManager audio(&model_);
    auto midi = std::make_unique<MidiManager>(&model_);
    model_.selectMultisample(0, false);
    model_.setMidiInDevice("kvtest source:out");
    listener_.clear();

    source.send({0x90, 60, 100});
    ASSERT_TRUE(processEventsUntil([&] { return logged("onPlayingChanged(false)"); }));
    const KVlog played = entriesOf("onKeyPlayed");
    EXPECT_EQ(played, (KVlog{"onKeyPlayed(60)"}));
    const KVlog playing = entriesOf("onPlayingChanged");
    EXPECT_EQ(playing, (KVlog{"onPlayingChanged(true)", "onPlayingChanged(false)"}));
    EXPECT_FALSE(entriesOf("onPlayPositionChanged").empty());

    // "-No MIDI In-" closes the input: a note no longer reaches anybody.
    model_.setMidiInDevice(KV_NO_MIDI_IN);
    listener_.clear();
    source.send({0x90, 61, 100});
    processEventsFor(300);
    EXPECT_TRUE(listener_.log.empty());

    // The bridge closes the input before it goes, so a note arriving after
    // it is gone reaches no destroyed object.
    model_.setMidiInDevice("kvtest source:out");
    midi.reset();
    source.send({0x90, 62, 100});
    processEventsFor(300);
    EXPECT_TRUE(entriesOf("onKeyPlayed").empty());
}
