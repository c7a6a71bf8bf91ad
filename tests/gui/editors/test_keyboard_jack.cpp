// Audition from the keyboard on the JACK test server. A capture client of the
// test listens to the program's output ports: a key's sample arrives frame for
// frame, its first frame within one period and the output stream's latency
// of the press, the second time from memory too; the oscillator arrives as
// its tone while the note-on and note-off reach a MIDI port of the test byte
// for byte, with a channel above 16 masked.
#include "MidiManager.h"
#include "audio_test_support.h"
#include "jack_bridge_fixture.h"
#include "keyboard_fixture.h"
#include "kv_jack_rig.h"

#include <QPushButton>

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>

namespace {

using Bytes = std::vector<unsigned char>;

using Tap = KVjackTap;

// A MIDI input port of the test's own, "kvtest sink <pid>:in".
struct Sink {
    std::mutex mutex;
    std::vector<Bytes> messages;
    // Last: its client closes (and its callback ends) before what the
    // callback writes goes.
    RtMidiIn in{RtMidi::UNIX_JACK, kvJackClientName("kvtest sink")};
    Sink()
    {
        in.setCallback(
            [](double, Bytes* message, void* self) {
                auto* sink = static_cast<Sink*>(self);
                std::lock_guard<std::mutex> lock(sink->mutex);
                sink->messages.push_back(*message);
            },
            this);
        in.openVirtualPort("in");
    }
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.clear();
    }
};

class KeyboardJack : public KeyboardTestOn<JackBridgeTest> {
public:
    // A stereo 16-bit output on the JACK server, listened to by the tap.
    void openOutput(Tap& tap)
    {
        ASSERT_TRUE(tap.ok());
        const KVaudioparams in = kvTestParams(0, 0, 0, -1);
        const KVaudioparams out = kvTestParams(static_cast<int32_t>(tap.rate()), 16, 2, kvJackDevice());
        ASSERT_GE(out.deviceIndex, 0) << "no JACK device";
        char error[KV_MSG_SIZE] = "";
        ASSERT_EQ(KVaudio_openStreams(in, out, error), 1) << error;
        ASSERT_EQ(KVaudio_startStreams(), 1);
        ASSERT_TRUE(tap.listenTo(audioClient())) << audioClient();
    }

    // Runs a take until it shows no fault; a faulty take is taken again only
    // when the server reported an xrun during it (under load the dummy
    // server drops cycles, and their audio).
    std::string measure(Tap& tap, const std::function<std::string()>& take)
    {
        std::string fault;
        for (int attempt = 0; attempt < 5; ++attempt) {
            fault = take();
            if (fault.empty() || !tap.gap())
                return fault;
        }
        return fault + " (with an xrun in every take)";
    }
};

} // namespace

TEST_F(KeyboardJack, KeySampleLeavesTheOutputWithinAPeriodOfThePress)
{
    Tap tap(1);
    openOutput(tap);
    addMultisample(48, 84, {60}, {});
    // A take whose every frame differs and none is silent.
    const int frames = 6000, noteIn = 200;
    QByteArray pcm(frames * 4, '\0');
    auto left = [](int i) { return static_cast<int16_t>(1000 + (i * 37) % 20000); };
    auto right = [](int i) { return static_cast<int16_t>(-1000 - (i * 53) % 15000); };
    for (int i = 0; i < frames; ++i) {
        const int16_t l = left(i), r = right(i);
        std::memcpy(pcm.data() + 4 * i, &l, 2);
        std::memcpy(pcm.data() + 4 * i + 2, &r, 2);
    }
    KVmsl* ms = model_.currentMultisampleForEdit();
    ASSERT_TRUE(kvWriteFile(KVkey_samplePath(60, model_.currentProject(), ms->name),
                            kvWavPcm(2, tap.rate(), 16, pcm)));
    model_.refreshKeySamples();
    KVmsl_key& key = ms->keys[60];
    key.Note_In = noteIn;
    key.Note_Out = frames - 1;
    key.loopMode = KV_LOOP_NONE;
    key.clickPop = 0;
    const int64_t latency = std::lround(KVaudio_outputLatency() * tap.rate());
    RecordProperty("output_latency_frames", static_cast<int>(latency));

    // The first press reads the file, the second plays it from memory.
    for (const std::string press60 : {"first press", "second press"}) {
        const std::string fault = measure(tap, [&]() -> std::string {
            tap.arm();
            const int64_t before = tap.now();
            press(60);
            const int64_t after = tap.now();
            const long cyclesAtPress = tap.cycles();
            const bool full = processEventsUntil([&] { return tap.full(); }, 10000);
            release(60);
            if (!full)
                return "the tap stopped";
            RecordProperty(press60.substr(0, press60.find(' ')) + "_press_handled_in_frames",
                           static_cast<int>(after - before));
            const long first = tap.firstSound();
            if (first < 0)
                return "nothing arrived";
            if (static_cast<size_t>(first) + (frames - noteIn) >= tap.count())
                return "the note arrived too late to be checked, at frame " + std::to_string(first);
            for (int i = 0; i < frames - noteIn; ++i) {
                if (tap.value(0, first + i) != left(noteIn + i) || tap.value(1, first + i) != right(noteIn + i))
                    return "frame " + std::to_string(i) + " of the note differs";
            }
            if (tap.value(0, first + frames - noteIn) != 0)
                return "something after the note";
            // Once the press is handled, the sound leaves in the next cycle
            // (the one running meanwhile may have taken the program's output
            // already), and at most the stream's latency later. Counted in
            // the server's cycles, so a slow machine does not blur it.
            const long period = static_cast<long>(tap.period());
            if (first >= (cyclesAtPress + 2) * period + latency)
                return "arrived at frame " + std::to_string(first) + ", " + std::to_string(cyclesAtPress) +
                       " whole cycles after arming when the press was handled";
            return std::string();
        });
        EXPECT_EQ(fault, "") << press60;
    }
}

TEST_F(KeyboardJack, OscillatorSoundsWhileTheNoteGoesOutMasked)
{
    Sink sink;
    Tap tap(1);
    openOutput(tap);
    addMultisample(48, 84, {69}, {});
    KVmsl* ms = model_.currentMultisampleForEdit();
    setMidi(ms, (kvJackClientName("kvtest sink") + ":in").c_str(), 20, -1, false, {});
    ms->MIDIoutAttackVelocity = 100;
    ms->MIDIoutReleaseVelocity = 64;
    MidiManager midi(&model_);
    model_.selectMultisample(0, true); // the bridge opens the layer's port
    widget->findChild<QPushButton*>("pushButton_enableOscillator")->setChecked(true);
    widget->findChild<QPushButton*>("pushButton_enableMidiPlayback")->setChecked(true);

    const std::string fault = measure(tap, [&]() -> std::string {
        sink.clear();
        tap.arm();
        press(69);
        const bool full = processEventsUntil([&] { return tap.full(); }, 10000);
        release(69);
        if (!full || !processEventsUntil([&] { return sink.received().size() >= 2; }))
            return "the tap or the MIDI port stopped";
        if (sink.received() != std::vector<Bytes>{{0x94, 69, 100}, {0x84, 69, 64}})
            return "other MIDI bytes: " + std::to_string(sink.received().size()) + " messages";

        // 440 Hz at 0.7 of full scale (the settings' defaults), on both channels.
        const long first = tap.firstSound();
        const long window = static_cast<long>(tap.rate()) / 2;
        if (first < 0 || static_cast<size_t>(first + window) > tap.count())
            return "no tone arrived in time";
        int crossings = 0, loudest = 0;
        for (long i = first + 1; i < first + window; ++i) {
            if ((tap.value(0, i - 1) < 0) != (tap.value(0, i) < 0))
                ++crossings;
            loudest = std::max(loudest, std::abs(tap.value(0, i)));
            if (tap.value(0, i) != tap.value(1, i))
                return "the channels differ at frame " + std::to_string(i);
        }
        const double frequency = crossings / 2.0 / 0.5;
        if (std::abs(frequency - 440.0) > 2.0 || std::abs(loudest - 0.7 * 32767) > 20)
            return "a tone of " + std::to_string(frequency) + " Hz, peak " + std::to_string(loudest);
        return std::string();
    });
    EXPECT_EQ(fault, "");
}
