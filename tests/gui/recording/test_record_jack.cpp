// The whole recording road with real components: the recording dialog plays
// notes on fluidsynth through the MIDI bridge on the JACK test server and
// records fluidsynth's audio through the streams the audio bridge opens; and a
// Debian VST 2 instrument bounced offline through the same dialog.
#include "record_dialog_fixture.h"

#include "kv_plugin_fixtures.h"
#include "AudioManager.h"
#include "MidiManager.h"
#include "VstHostWidget.h"
#include "kv_init_engine.h"
#include "kv_init.h"
#include "kv_jack_rig.h"
#include "kv_midi.h"
#include "kv_sample_fixtures.h"
#include "kv_wav.h"

#include <QLineEdit>

#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The fundamental of mono 16-bit samples first to last by autocorrelation:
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
    // In the program's order: the dialog's closing still sends through the
    // bridges; the streams, whose callbacks report to the audio bridge, close
    // before the bridges go.
    void TearDown() override
    {
        dialog.reset();
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        pluginHost.reset();
        midiBridge.reset();
        audioBridge.reset();
        RecordDialogTest::TearDown();
        // The engines forget the bridges, which never unregister.
        KVmidi_reset();
        KVaudio_resetEngineState();
        KVinit_clearDeviceTables();
    }

    // The frames the take held when the message went out; -1 when it did not.
    int32_t frameOf(const std::string& entry) const
    {
        for (const Midi& m : midi)
            if (m.entry == entry)
                return m.frame;
        return -1;
    }

    // One pass over the layer's three keys with its checks.
    void recordFluteKeys(KVprj* project, KVmsl* layer);

    std::unique_ptr<AudioManager> audioBridge;
    std::unique_ptr<MidiManager> midiBridge;
    std::unique_ptr<VstHostWidget> pluginHost;
};

} // namespace

TEST_F(RecordJack, FluidsynthKeysRecordedThroughTheDialog)
{
    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
    ASSERT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
    ASSERT_GT(g_audioInCount, 2) << "no audio input device besides the sentinels";
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";

    // A flute (program 73, close to a sine) on fluidsynth, recorded in mono
    // from the JACK server's device: three keys an octave apart.
    KVprj* project = addProject("Flute", 1, {48, 60, 72});
    KVmsl* layer = model.currentMultisample();
    KVutil_copyText(layer->AudioInDevice, g_audioInDevices[0].name);
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Mono, 16bit");
    KVutil_copyText(layer->MIDIoutDevice, kvFluidPort("midi_00").c_str());
    layer->MIDIoutChannel = 0;
    layer->MIDIoutProgram_active = 1;
    layer->MIDIoutProgram = 73;
    layer->recordsettings.notelength1 = 0.6;
    layer->recordsettings.releaselength1 = 0.4;
    layer->recordsettings.autoloop = KV_LOOP_FORWARD;
    layer->recordsettings.zerocrossing = 1;

    // The bridges open the ports and streams the layer asks for when it is
    // selected; then fluidsynth's left output goes into our input.
    model.setAudioOutDevice(g_audioOutDevices[0].name);
    audioBridge = std::make_unique<AudioManager>(&model);
    midiBridge = std::make_unique<MidiManager>(&model);
    model.selectMultisample(0, true);
    ASSERT_EQ(KVaudio_getRecorder()->inputParams.numberOfChannels, 1) << "the input stream did not open";
    ASSERT_TRUE(KVaudio_isInputRunning()) << "the input stream did not start";
    const char* client = nullptr;
    ASSERT_EQ(PaJack_GetClientName(&client), paNoError);
    jack_client_t* patch = jack_client_open("kvrecordpatch", JackNoStartServer, nullptr);
    ASSERT_NE(patch, nullptr);
    const char** inputs = jack_get_ports(patch, ("^" + std::string(client) + ":in_").c_str(), nullptr, JackPortIsInput);
    ASSERT_TRUE(inputs && inputs[0]);
    EXPECT_EQ(jack_connect(patch, kvFluidPort("left").c_str(), inputs[0]), 0);
    jack_free(inputs);

    // A missed JACK cycle drops its MIDI and audio: such a pass is recorded again.
    kvRepeatOnXrun(watch, "recording three flute keys", [&] { recordFluteKeys(project, layer); });
    jack_client_close(patch);
}

void RecordJack::recordFluteKeys(KVprj* project, KVmsl* layer)
{
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false); // again on a repeat
    midi.clear();
    start();
    ASSERT_TRUE(waitForLog("Finished recording.")) << logLines().join('\n').toStdString();
    // The notes went out through the model, between the program change and
    // controller reset the MIDI bridge sends on every selection of the layer.
    std::vector<std::string> notes;
    for (const std::string& sent : midiSent())
        if (sent.rfind("onSendMidi(144 ", 0) == 0 || sent.rfind("onSendMidi(128 ", 0) == 0)
            notes.push_back(sent);
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + std::min<size_t>(notes.size(), 6)),
              (std::vector<std::string>{"onSendMidi(144 48 100,0)", "onSendMidi(128 48 40,0)",
                                        "onSendMidi(144 60 100,0)", "onSendMidi(128 60 40,0)",
                                        "onSendMidi(144 72 100,0)", "onSendMidi(128 72 40,0)"}));

    char error[KV_MSG_SIZE];
    double frequency[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int key = 48 + 12 * i;
        SCOPED_TRACE(key);
        // The note-on left once the take held its 0.5 s lead-in, counted in
        // the take's frames; the note-off after 0.6 s more of them, or at the
        // end of the 1.5 s take.
        const int32_t noteOn = frameOf("onSendMidi(144 " + std::to_string(key) + " 100,0)");
        const int32_t noteOff = frameOf("onSendMidi(128 " + std::to_string(key) + " 40,0)");
        SCOPED_TRACE(testing::Message() << "note-on at frame " << noteOn << ", note-off at " << noteOff);
        std::printf("key %d: note-on at frame %d, note-off at frame %d, note start detected at frame %d\n", key, noteOn,
                    noteOff, layer->keys[key].Note_In);
        EXPECT_GE(noteOn, 22050);
        EXPECT_GE(noteOff, std::min(noteOn + 26460, 66150));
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
        EXPECT_GE(k.Note_In, noteOn) << "the note starts after the note-on";
        EXPECT_LT(k.Note_In, noteOff);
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
        // 0.1 s into the note up to 0.5 s, or to its note-off when the take
        // cut a late note short; never past the file.
        const int last = std::min({k.Note_In + 22050, noteOff, bytes / 2 - 1});
        ASSERT_GT(last - (k.Note_In + 4410), 2 * 882) << "too little of the note to measure";
        frequency[i] = frequencyOf(samples, k.Note_In + 4410, last, 44100.0);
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
    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
    KVprj* project = addProject("Kars", 1, {60});
    KVmsl* layer = model.currentMultisample();
    KVutil_copyText(layer->AudioInDevice, KV_VST_PLUGIN);
    KVutil_copyText(layer->MIDIoutDevice, KV_VST_PLUGIN);
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Mono, 16bit");
    layer->recordsettings.recpause = 2.0;
    layer->recordsettings.notelength1 = 1.0;
    layer->recordsettings.releaselength1 = 0.5;

    // The plug-in host window loads the instrument and renders it while the
    // layer records from it; the audio bridge sets the take's format.
    model.setAudioOutDevice(g_audioOutDevices[0].name);
    audioBridge = std::make_unique<AudioManager>(&model);
    pluginHost = std::make_unique<VstHostWidget>(&model);
    pluginHost->findChild<QLineEdit*>("lineEdit_plugin")->setText(kvRealInstrument());
    model.selectMultisample(0, true);
    ASSERT_TRUE(pluginHost->isPluginLoaded());
    ASSERT_TRUE(pluginHost->isRendering());
    ASSERT_EQ(KVaudio_getRecorder()->inputParams.numberOfChannels, 1);

    open(RecordScope::SelectedMultisample);
    midi.clear();
    start();
    ASSERT_TRUE(waitForLog("Finished recording.")) << logLines().join('\n').toStdString();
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
