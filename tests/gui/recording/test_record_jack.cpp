// The whole recording road with real components: the recording dialog plays
// notes on fluidsynth through the MIDI layer on the JACK test server and
// records fluidsynth's audio through the audio engine's streams; and a Debian
// VST 2 instrument bounced offline through the same dialog.
#include "record_dialog_fixture.h"

#include "../../engine/audio/plugin_test_support.h"
#include "kv_init.h"
#include "kv_midi.h"
#include "kv_sample_fixtures.h"
#include "kv_wav.h"

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Plays the model's MIDI on the MIDI output port, as the MIDI bridge does.
class MidiOut : public KestrelvaneModelListener {
public:
    void onSendMidi(const unsigned char* bytes, size_t length, int) override { KVmidi_sendMessage(bytes, length); }
};

// The fundamental of mono 16-bit samples [first, last) by autocorrelation:
// the shortest period whose correlation comes near the best one, so a strong
// overtone or a period twice as long does not count.
double frequencyOf(const int16_t* samples, int first, int last, double rate)
{
    const int shortest = static_cast<int>(rate / 2000), longest = static_cast<int>(rate / 50);
    const int n = last - first - longest;
    std::vector<double> r(static_cast<size_t>(longest) + 2, 0.0);
    double best = 0.0;
    for (int lag = shortest; lag <= longest + 1; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (int i = first; i < first + n; ++i) {
            const double x = samples[i], y = samples[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
        best = std::max(best, r[lag]);
    }
    for (int lag = shortest + 1; lag <= longest; ++lag) {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            // The peak between whole lags, from the parabola through its neighbours.
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            const double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
            return rate / (lag + shift);
        }
    }
    return 0.0;
}

class RecordJack : public RecordDialogTest {
protected:
    static void SetUpTestSuite()
    {
        PaJack_SetClientName("kvrecordtest");
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_init(error), 1) << error;
    }
    void TearDown() override
    {
        RecordDialogTest::TearDown();
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        KVmidi_reset();
    }

    MidiOut midiOut;
};

} // namespace

TEST_F(RecordJack, FluidsynthKeysRecordedThroughTheDialog)
{
    // The program's output to fluidsynth's MIDI input; a flute, whose tone is
    // close to a sine.
    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVmidi_init(message, sizeof message)) << message;
    const char* fluid = std::getenv("KV_FLUID_CLIENT") ? std::getenv("KV_FLUID_CLIENT") : "kvfluid";
    const int port = KVmidi_findOutputPort((std::string(fluid) + ":midi_00").c_str());
    ASSERT_GE(port, 0);
    ASSERT_TRUE(KVmidi_openOutputPort(static_cast<unsigned>(port), message, sizeof message)) << message;
    const unsigned char flute[2] = {0xC0, 73};
    ASSERT_TRUE(KVmidi_sendMessage(flute, 2));
    model.addListener(&midiOut);

    // Stereo 16-bit streams on the server, fluidsynth's outputs into ours.
    const int32_t device = kvJackDevice();
    ASSERT_GE(device, 0) << "PortAudio lists no JACK device";
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_openStreams(kvTestParams(44100, 16, 2, device), kvTestParams(44100, 16, 2, device), error), 1)
        << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    const char* client = nullptr;
    ASSERT_EQ(PaJack_GetClientName(&client), paNoError);
    jack_client_t* patch = jack_client_open("kvrecordpatch", JackNoStartServer, nullptr);
    ASSERT_NE(patch, nullptr);
    const char** inputs = jack_get_ports(patch, ("^" + std::string(client) + ":").c_str(), nullptr, JackPortIsInput);
    ASSERT_TRUE(inputs && inputs[0] && inputs[1]);
    EXPECT_EQ(jack_connect(patch, (std::string(fluid) + ":left").c_str(), inputs[0]), 0);
    EXPECT_EQ(jack_connect(patch, (std::string(fluid) + ":right").c_str(), inputs[1]), 0);
    jack_free(inputs);

    // Three keys an octave apart, recorded in mono: the stereo takes are
    // rewritten in the layer's format.
    KVprj* project = addProject("Flute", 1, {48, 60, 72});
    KVmsl* layer = model.currentMultisample();
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Mono, 16bit");
    layer->MIDIoutChannel = 0;
    layer->recordsettings.notelength1 = 0.6;
    layer->recordsettings.releaselength1 = 0.4;
    layer->recordsettings.autoloop = KV_LOOP_FORWARD;
    layer->recordsettings.zerocrossing = 1;
    open(RecordScope::SelectedMultisample);
    start();
    ASSERT_TRUE(waitForLog("Finished recording.", 60000)) << logLines().join('\n').toStdString();
    jack_client_close(patch);

    double frequency[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int key = 48 + 12 * i;
        SCOPED_TRACE(key);
        const std::string path = KVkey_samplePath(key, project, layer->name);
        QByteArray info;
        ASSERT_TRUE(kvRunTool("sndfile-info", {KVutil_qtPath(path.c_str())}, &info));
        EXPECT_TRUE(info.contains("Channels    : 1")) << info.constData();
        EXPECT_TRUE(info.contains("Sample Rate : 44100")) << info.constData();
        QByteArray soxi;
        ASSERT_TRUE(kvRunTool("soxi", {"-b", KVutil_qtPath(path.c_str())}, &soxi));
        EXPECT_EQ(soxi.trimmed(), "16");

        const KVmsl_key& k = layer->keys[key];
        EXPECT_EQ(k.hasSample, 1);
        EXPECT_GT(k.Note_In, 22050) << "the note starts after the note-on";
        EXPECT_LT(k.Note_In, 22050 + 4410);
        EXPECT_LT(k.Note_In, k.Loop_In);
        EXPECT_LT(k.Loop_In, k.Loop_Out);
        EXPECT_LE(k.Loop_Out, k.Note_Out);
        EXPECT_LE(k.Note_Out, k.Release_Out);
        EXPECT_EQ(k.loopMode, KV_LOOP_FORWARD);

        KVwaveformat format;
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        ASSERT_EQ(KVwav_readData(path.c_str(), &format, &data, &bytes, error), 1) << error;
        const int16_t* samples = reinterpret_cast<const int16_t*>(data);
        frequency[i] = frequencyOf(samples, k.Note_In + 4410, k.Note_In + 22050, 44100.0);
        KVutil_freeAndNull(&data);
    }
    // c2, c3 and c4: each octave doubles the frequency.
    SCOPED_TRACE(testing::Message() << frequency[0] << " Hz, " << frequency[1] << " Hz, " << frequency[2] << " Hz");
    EXPECT_NEAR(frequency[0], 130.81, 130.81 * 0.05);
    EXPECT_NEAR(frequency[1] / frequency[0], 2.0, 0.1);
    EXPECT_NEAR(frequency[2] / frequency[1], 2.0, 0.1);
}

TEST_F(RecordJack, PluginKeyBouncedOfflineThroughTheDialog)
{
    ScopedHost scoped;
    ASSERT_TRUE(kvOpenPlugin(&scoped.host, kvRealInstrument(), 44100, 16, 1));
    RenderThread thread(&scoped.host);

    KVprj* project = addProject("Kars", 1, {60});
    KVmsl* layer = model.currentMultisample();
    KVutil_copyText(layer->AudioInDevice, KV_VST_PLUGIN);
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Mono, 16bit");
    layer->recordsettings.recpause = 2.0;
    layer->recordsettings.notelength1 = 1.0;
    layer->recordsettings.releaselength1 = 0.5;
    open(RecordScope::SelectedMultisample);
    midi.clear();
    start();
    ASSERT_TRUE(waitForLog("Finished recording.", 60000)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().contains("recording starts in 0 second(s)"));
    EXPECT_TRUE(logLines().contains("Recording NOTE 60 (c3), rec.dur. = 1.5 seconds"));
    // The render thread played the note; nothing went through the model but
    // the All Notes Off of the closing and of the end of the pass.
    EXPECT_FALSE(midiSent().empty());
    for (const std::string& sent : midiSent())
        EXPECT_EQ(sent, "onSendMidi(178 123 0,0)");

    const std::string path = KVkey_samplePath(60, project, layer->name);
    QByteArray info;
    ASSERT_TRUE(kvRunTool("sndfile-info", {KVutil_qtPath(path.c_str())}, &info));
    EXPECT_TRUE(info.contains("Channels    : 1")) << info.constData();
    EXPECT_TRUE(info.contains("Frames      : 88200")) << info.constData();
    const KVmsl_key& k = layer->keys[60];
    // The bounce places the note-on at the first block after 0.5 s.
    EXPECT_GE(k.Note_In, 22050);
    EXPECT_LT(k.Note_In, 22050 + 2048);
    EXPECT_EQ(k.Note_Out, k.Note_In + static_cast<int>(44100 * (1.0 - layer->recordsettings.latency * 0.001)));
    EXPECT_LE(k.Note_Out, k.Release_Out);
}
