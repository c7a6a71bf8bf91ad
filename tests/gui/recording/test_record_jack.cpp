// The whole recording road with real components: the recording dialog plays
// notes on fluidsynth through the MIDI bridge on the JACK test server and
// records fluidsynth's audio through the streams the audio bridge opens, also
// when our callback misses cycles during a take or a note was left sounding;
// and a Debian VST 2 instrument bounced offline through the same dialog.
#include "record_dialog_fixture.h"

#include "kv_plugin_fixtures.h"
#include "AudioManager.h"
#include "MidiManager.h"
#include "VstHostWidget.h"
#include "kv_init_engine.h"
#include "kv_init.h"
#include "kv_jack_rig.h"
#include "kv_job_hold.h"
#include "kv_midi.h"
#include "kv_record_pass.h"
#include "kv_recording_pass.h"
#include "kv_sample_fixtures.h"
#include "kv_screenshot.h"
#include "kv_stall_watch.h"
#include "kv_take.h"
#include "kv_wav.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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

// A client of the test's own in the instrument's place: an input port `in`
// of `type`, outputs "left" and "right", and `process` running once it is
// active. Null (and the ports too) when any of it failed.
jack_client_t* openInstrumentClient(const char* name, const char* in, const char* type, JackProcessCallback process,
                                    void* self, jack_port_t** input, jack_port_t* out[2])
{
    jack_client_t* client = jack_client_open(kvJackClientName(name).c_str(), JackNoStartServer, nullptr);
    if (!client)
        return nullptr;
    *input = jack_port_register(client, in, type, JackPortIsInput, 0);
    for (int c = 0; c < 2; ++c)
        out[c] = jack_port_register(client, c ? "right" : "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, process, self);
    if (*input && out[0] && out[1] && jack_activate(client) == 0)
        return client;
    kvCloseJackClient(client);
    *input = out[0] = out[1] = nullptr;
    return nullptr;
}

// A client in the instrument's place: passes the instrument's output on to
// what it feeds within the same cycle, and sends one cycle of digital zeros
// when asked, as the port of an instrument's client that skipped its cycle
// carries (which no server reports).
class InstrumentRelay {
public:
    InstrumentRelay()
    {
        client_ = openInstrumentClient("kvtest relay", "in", JACK_DEFAULT_AUDIO_TYPE, &InstrumentRelay::process, this,
                                       &in_, out_);
    }
    ~InstrumentRelay() { kvCloseJackClient(client_); }
    bool ok() const { return client_ != nullptr; }
    std::string name() const { return jack_get_client_name(client_); }
    std::string in() const { return jack_port_name(in_); }
    // The next cycle goes out as zeros; zeroed() once it has.
    void zeroNextCycle() { zero_ = true; }
    bool zeroed() const { return !zero_; }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        InstrumentRelay* relay = static_cast<InstrumentRelay*>(self);
        const float* from = static_cast<const float*>(jack_port_get_buffer(relay->in_, frames));
        const bool zero = relay->zero_.exchange(false);
        for (jack_port_t* port : relay->out_) {
            float* to = static_cast<float*>(jack_port_get_buffer(port, frames));
            if (zero)
                std::memset(to, 0, frames * sizeof(float));
            else
                std::memcpy(to, from, frames * sizeof(float));
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_[2] = {nullptr, nullptr};
    std::atomic<bool> zero_{false};
};

// An instrument of the test's own in fluidsynth's place: from each note-on
// on its MIDI input to the note-off it plays a -12 dBFS sine at the key's
// pitch on both outputs, gated by exact digital zeros from the note-on on
// (40 ms of tone, 40 ms of silence), as a gated pad, an arpeggio's rests or
// a noise-gated input sound. Its silences are its own, and never the
// input's whole periods.
class GatedInstrument {
public:
    GatedInstrument()
    {
        client_ = openInstrumentClient("kvtest gate", "midi_in", JACK_DEFAULT_MIDI_TYPE, &GatedInstrument::process,
                                       this, &midi_, out_);
        if (client_)
            rate_ = jack_get_sample_rate(client_);
    }
    ~GatedInstrument() { kvCloseJackClient(client_); }
    bool ok() const { return client_ != nullptr; }
    std::string name() const { return jack_get_client_name(client_); }
    std::string midiIn() const { return jack_port_name(midi_); }
    int notesPlayed() const { return notes_; }

private:
    void handle(const jack_midi_event_t& event)
    {
        if (event.size < 3)
            return;
        const int status = event.buffer[0] & 0xF0, data = event.buffer[1], velocity = event.buffer[2];
        if (status == 0x90 && velocity > 0) {
            key_ = data;
            sinceOn_ = 0;
            ++notes_;
        } else if (((status == 0x80 || status == 0x90) && data == key_) || (status == 0xB0 && data >= 0x78)) {
            key_ = -1; // its note-off, All Sound Off or All Notes Off
        }
    }
    static int process(jack_nframes_t frames, void* self)
    {
        GatedInstrument* gate = static_cast<GatedInstrument*>(self);
        void* midi = jack_port_get_buffer(gate->midi_, frames);
        float* out[2];
        for (int c = 0; c < 2; ++c)
            out[c] = static_cast<float*>(jack_port_get_buffer(gate->out_[c], frames));
        const uint32_t events = jack_midi_get_event_count(midi);
        // Silent until the client's rate is known (before any note).
        const double rate = gate->rate_.load();
        const int64_t open = std::max<int64_t>(1, std::llround(0.040 * rate));
        uint32_t next = 0;
        for (jack_nframes_t f = 0; f < frames; ++f) {
            jack_midi_event_t event;
            while (next < events && jack_midi_event_get(&event, midi, next) == 0 && event.time <= f) {
                gate->handle(event);
                ++next;
            }
            float v = 0.0f;
            if (gate->key_ >= 0 && rate > 0.0) {
                const double pitch = 440.0 * std::pow(2.0, (gate->key_ - 69) / 12.0);
                if (gate->sinceOn_ % (2 * open) < open)
                    v = static_cast<float>(0.25 * std::sin(2.0 * M_PI * pitch * gate->sinceOn_ / rate));
                ++gate->sinceOn_;
            }
            out[0][f] = out[1][f] = v;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* midi_ = nullptr;
    jack_port_t* out_[2] = {nullptr, nullptr};
    std::atomic<double> rate_{0.0};
    // On the process thread only.
    int key_ = -1;
    int64_t sinceOn_ = 0;
    std::atomic<int> notes_{0};
};

class RecordJack : public RecordDialogTest {
protected:
    static void SetUpTestSuite()
    {
        KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kvrecordtest"));
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_init(error), 1) << error;
    }
    // In the program's order: the dialog's closing still sends through the
    // bridges; the streams, whose callbacks report to the audio bridge, close
    // before the bridges go.
    void TearDown() override
    {
        kvCloseJackClient(patch);
        patch = nullptr;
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
        ownServer.reset();
    }
    // A JACK server of the test's own, for a test that kills it; the device
    // watch, through which the devices are listed, opens afresh on it (the
    // suite's set-up opened it on the rig's).
    bool useOwnServer()
    {
        ownServer = std::make_unique<KVownJackServer>();
        if (!ownServer->ok())
            return false;
        KVaudio_closeDeviceWatch();
        char error[KV_MSG_SIZE];
        return KVaudio_init(error) == 1;
    }
    std::unique_ptr<KVownJackServer> ownServer;

    // The frames the take held when the message last went out (in the take
    // that was kept); -1 when it did not.
    int32_t frameOf(const std::string& entry) const
    {
        int32_t frame = -1;
        for (const Midi& m : midi)
            if (m.entry == entry)
                frame = m.frame;
        return frame;
    }

    // A flute (program 73, close to a sine) on fluidsynth's channel 1,
    // recorded in mono from the JACK server's device: the bridges open the
    // ports and streams the layer asks for when it is selected, then
    // fluidsynth's left output goes into the input.
    KVmsl* addFluteLayer(const std::vector<int>& keys, bool fromFluidsynthDevice = false)
    {
        return addFluteLayerFrom(keys, fromFluidsynthDevice ? kvFluidClient() : std::string());
    }
    // The same from the JACK client `device` as the input device, which the
    // stream connects itself (the server's device when empty).
    // `midiPort`: the layer's MIDI out device in place of fluidsynth's.
    KVmsl* addFluteLayerFrom(const std::vector<int>& keys, const std::string& device,
                             const std::string& midiPort = std::string())
    {
        const bool fromFluidsynthDevice = !device.empty();
        char message[KV_MSG_SIZE] = "";
        EXPECT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
        EXPECT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
        if (g_audioInCount <= 2) {
            ADD_FAILURE() << "no audio input device besides the sentinels";
            return nullptr;
        }
        addProject("Flute", 1, keys);
        KVmsl* layer = model.currentMultisampleForEdit();
        KVutil_copyText(layer->AudioInDevice, fromFluidsynthDevice ? device.c_str() : g_audioInDevices[0].name);
        KVutil_copyText(layer->AudioInFormat, "44.1KHz, Mono, 16bit");
        KVutil_copyText(layer->MIDIoutDevice, midiPort.empty() ? kvFluidPort("midi_00").c_str() : midiPort.c_str());
        layer->MIDIoutChannel = 0;
        layer->MIDIoutProgram_active = 1;
        layer->MIDIoutProgram = 73;
        layer->recordsettings.notelength1 = 0.6;
        layer->recordsettings.releaselength1 = 0.4;

        // The output on a device other than the input's client (a test's
        // client of one port would be a device of too few channels for it).
        int out = 0;
        while (out + 1 < g_audioOutCount && device == g_audioOutDevices[out].name)
            ++out;
        model.setAudioOutDevice(g_audioOutDevices[out].name);
        audioBridge = std::make_unique<AudioManager>(&model);
        midiBridge = std::make_unique<MidiManager>(&model);
        model.selectMultisample(0, true);
        EXPECT_EQ(KVaudio_getRecorder()->inputParams.numberOfChannels, 1) << "the input stream did not open";
        EXPECT_TRUE(KVaudio_isInputRunning()) << "the input stream did not start";
        // A client as the device: the stream connects to its ports itself.
        if (fromFluidsynthDevice)
            return layer;
        const std::string client = KVaudio_jackClientName();
        patch = jack_client_open(kvJackClientName("kvrecordpatch").c_str(), JackNoStartServer, nullptr);
        if (!patch || client.empty()) {
            ADD_FAILURE() << "no JACK client to connect the ports";
            return nullptr;
        }
        const char** inputs =
            jack_get_ports(patch, ("^" + client + ":in_").c_str(), nullptr, JackPortIsInput);
        if (!inputs || !inputs[0]) {
            ADD_FAILURE() << "the input stream has no port";
            jack_free(inputs);
            return nullptr;
        }
        EXPECT_EQ(jack_connect(patch, kvFluidPort("left").c_str(), inputs[0]), 0);
        jack_free(inputs);
        return layer;
    }

    // A client of the test's own as an audio input device.
    bool listAsDevice(const std::string& client)
    {
        // The engine lists the server's clients as devices, with the ports
        // they have: once it lists the client's two (PipeWire shows them a
        // moment later).
        char error[KV_MSG_SIZE];
        return QTest::qWaitFor(
            [&] {
                if (KVaudio_init(error) != 1)
                    return false;
                const int32_t device = KVaudio_findInputDevice(client.c_str(), error);
                return device >= 0 && KVaudio_getAsioInputChannelNames(device, error).size() == 2;
            },
            60000);
    }

    // The note pairs of the takes that were kept, in order: a note-on
    // followed by its note-off, a take recorded again counted once.
    std::vector<std::string> keptNotes() const
    {
        std::vector<std::string> notes;
        const std::vector<std::string> sent = midiSent();
        for (size_t i = 0; i + 1 < sent.size(); ++i) {
            int on = 0, off = 0, key = 0, offKey = 0;
            if (std::sscanf(sent[i].c_str(), "onSendMidi(%d %d", &on, &key) != 2 || on != 144
                || std::sscanf(sent[i + 1].c_str(), "onSendMidi(%d %d", &off, &offKey) != 2 || off != 128
                || offKey != key)
                continue;
            if (notes.size() < 2 || notes[notes.size() - 2] != sent[i]) {
                notes.push_back(sent[i]);
                notes.push_back(sent[i + 1]);
            }
        }
        return notes;
    }

    // The test's own client for patching, also when the layer's device is
    // fluidsynth and the stream connected it itself; null when none opens.
    jack_client_t* patchClient()
    {
        if (!patch)
            patch = jack_client_open(kvJackClientName("kvrecordpatch").c_str(), JackNoStartServer, nullptr);
        return patch;
    }

    // The samples of the key's file, mono 16 bit as the flute layer records.
    std::vector<int16_t> keySamples(const KVmsl* layer, int key) const
    {
        KVwaveformat format;
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        char error[KV_MSG_SIZE];
        std::vector<int16_t> samples;
        const std::string path = KVkey_samplePath(key, model.project(0), layer->name);
        EXPECT_EQ(KVwav_readData(path.c_str(), &format, &data, &bytes, error), 1) << error;
        if (data)
            samples.assign(reinterpret_cast<const int16_t*>(data), reinterpret_cast<const int16_t*>(data) + bytes / 2);
        KVutil_freeAndNull(&data);
        return samples;
    }
    // The fundamental of the key's kept take: 0.1 s into the note up to 0.5 s,
    // or to its note-off when the take cut a late note short; 0 when too
    // little of the note is in the file.
    double noteFrequency(const KVmsl* layer, int key) const
    {
        const std::vector<int16_t> samples = keySamples(layer, key);
        const int32_t noteIn = layer->keys[key].Note_In;
        const int32_t noteOff = frameOf("onSendMidi(128 " + std::to_string(key) + " 40,0)");
        const int last = std::min({noteIn + 22050, noteOff, static_cast<int>(samples.size()) - 1});
        if (last - (noteIn + 4410) <= 2 * 882) {
            ADD_FAILURE() << "too little of the note to measure";
            return 0.0;
        }
        return frequencyOf(samples.data(), noteIn + 4410, last, 44100.0);
    }
    // The loudest sample of the key's lead-in.
    int leadInPeak(const KVmsl* layer, int key) const
    {
        const std::vector<int16_t> samples = keySamples(layer, key);
        int peak = 0;
        for (size_t i = 0; i < std::min<size_t>(samples.size(), 22050); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        return peak;
    }

    // A pass over the layer's keys, every one recorded again: `whileRecording`
    // runs once it has started; the log once the dialog has closed, the
    // failure and its message when the pass did not finish (unless `mustFinish`
    // is false: the caller looks at why).
    QStringList recordPass(const std::function<void()>& whileRecording = {}, bool mustFinish = true)
    {
        KVmodalAnswerer answerer; // a pass stopped by more xruns than it allows says why
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
        midi.clear();
        start();
        if (whileRecording)
            whileRecording();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 60000));
        const QStringList lines = logLines();
        kvNoteProgramLog(lines.join('\n').toStdString());
        if (mustFinish) {
            EXPECT_TRUE(lines.contains("Finished recording."))
                << answerer.texts.join('\n').toStdString() << "\n" << lines.join('\n').toStdString();
        }
        return lines;
    }

    // One pass over the layer's three keys with its checks.
    void recordFluteKeys(KVprj* project, KVmsl* layer);

    std::unique_ptr<AudioManager> audioBridge;
    std::unique_ptr<MidiManager> midiBridge;
    std::unique_ptr<VstHostWidget> pluginHost;
    jack_client_t* patch = nullptr;
};

} // namespace

TEST_F(RecordJack, FluidsynthKeysRecordedThroughTheDialog)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    // Three keys an octave apart, looped.
    KVmsl* layer = addFluteLayer({48, 60, 72});
    ASSERT_NE(layer, nullptr);
    layer->recordsettings.autoloop = KV_LOOP_FORWARD;
    layer->recordsettings.zerocrossing = 1;

    // A take during which the server missed a cycle is recorded again by the
    // pass itself; a pass that still failed with an xrun (MIDI lost with its
    // cycle) is repeated.
    kvRepeatOnXrun(watch, "recording three flute keys", [&] { recordFluteKeys(model.currentProjectForEdit(), layer); });
}

// Each take is saved and analysed off the window's thread, and the next
// key's note goes out only once the take before it is on its key: its file
// written, its markers and loop found. A zero-timer of the window keeps
// firing while those jobs run.
TEST_F(RecordJack, NextFluidsynthKeyStartsOnlyOnceTheTakeBeforeIsSavedAndAnalysed)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    const std::vector<int> keys = {48, 60, 72};
    KVmsl* layer = addFluteLayer(keys);
    ASSERT_NE(layer, nullptr);
    layer->recordsettings.autoloop = KV_LOOP_FORWARD;
    kvRepeatOnXrun(watch, "three flute keys in order", [&] {
        TakeOrderWatch order;
        int ticksDuringJobs = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ticksDuringJobs += model.isJobRunning() ? 1 : 0; });
        ticker.start();
        const QStringList lines = recordPass([&] {
            order.watch(dialog.get(), &model, layer, keys);
        });
        ASSERT_TRUE(lines.contains("Finished recording."));
        // A retake repeats a key's note-on; the keys come in order all the same.
        order.noteOns.erase(std::unique(order.noteOns.begin(), order.noteOns.end()), order.noteOns.end());
        EXPECT_EQ(order.noteOns, keys);
        EXPECT_TRUE(order.early.empty()) << order.early.front();
        EXPECT_EQ(lines.filter("searching for loop-Out").size(), keys.size());
        EXPECT_GT(ticksDuringJobs, 0);
        for (int key : keys)
            EXPECT_EQ(layer->keys[key].hasSample, 1) << key;
    });
}

// ---------------------------------------------------------------------------
// Closing while a take's job ends behind the close's question

namespace {

// A MIDI input of the test beside the instrument's: it hears the ports that
// feed the instrument and counts the note-ons that reach it after arm().
class NoteTap {
public:
    NoteTap()
    {
        client_ = jack_client_open(kvJackClientName("kvtest note tap").c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &NoteTap::process, this);
        jack_activate(client_);
    }
    ~NoteTap() { kvCloseJackClient(client_); }
    NoteTap(const NoteTap&) = delete;
    NoteTap& operator=(const NoteTap&) = delete;

    // Listens to every port connected to `input` now; false when none is.
    bool listenToSendersOf(const std::string& input)
    {
        jack_port_t* target = client_ && port_ ? jack_port_by_name(client_, input.c_str()) : nullptr;
        const char** senders = target ? jack_port_get_all_connections(client_, target) : nullptr;
        bool any = false;
        for (int i = 0; senders && senders[i]; ++i)
            any = (jack_port_connected_to(port_, senders[i])
                   || jack_connect(client_, senders[i], jack_port_name(port_)) == 0)
                || any;
        jack_free(senders);
        return any;
    }
    void arm()
    {
        notes_ = 0;
        armed_ = true;
    }
    int noteOns() const { return notes_.load(); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto* tap = static_cast<NoteTap*>(self);
        void* buffer = jack_port_get_buffer(tap->port_, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0 && event.size == 3 && (event.buffer[0] & 0xF0) == 0x90
                && event.buffer[2] > 0 && tap->armed_.load())
                ++tap->notes_;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<bool> armed_{false};
    std::atomic<int> notes_{0};
};

} // namespace

// Close is clicked while a take's job runs (its save, or its first loop
// search), and the job ends while the "Loop Search" question is open. The
// close holds from the click: no further note reaches the instrument, no
// further take is recorded or saved, the pass does not finish, and the
// dialog closes once. A search that ended keeps the loop it found whatever
// the answer. A take whose save ended has its search begun by "Wait for the
// Search" (the dialog closes at its end) and is kept without its loop by
// "Keep without Loop"; either way it is not left for a pass over empty keys
// to record again, and the log tells which.
TEST_F(RecordJack, AJobEndingDuringTheCloseQuestionEndsThePassThere)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    KVmsl* layer = addFluteLayer({60, 62});
    ASSERT_NE(layer, nullptr);
    layer->recordsettings.autoloop = KV_LOOP_FORWARD;
    NoteTap tap;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap.listenToSendersOf(kvFluidPort("midi_00")); }, 30000))
        << "nothing feeds the instrument's MIDI input";

    enum class Ends { Save, Search };
    struct Case {
        const char* name;
        std::vector<int> keys;
        Ends ends;
        bool closeAfter;
        QMessageBox::StandardButton answer; // Yes keeps the take without its loop, No waits
        uint8_t loopMode;
        const char* logLine; // the line that tells what became of the loop
    };
    const Case cases[] = {
        {"one key, its search ends, then Wait", {60}, Ends::Search, true, QMessageBox::No, KV_LOOP_FORWARD,
         "loop search ended before closing"},
        {"two keys, the first search ends, then Keep", {60, 62}, Ends::Search, true, QMessageBox::Yes,
         KV_LOOP_FORWARD, "loop search ended before closing"},
        {"two keys, the first search ends, dialog kept after recording, then Wait", {60, 62}, Ends::Search, false,
         QMessageBox::No, KV_LOOP_FORWARD, "loop search ended before closing"},
        {"two keys, the first save ends, then Wait", {60, 62}, Ends::Save, true, QMessageBox::No, KV_LOOP_FORWARD,
         "loop search ended before closing"},
        {"two keys, the first save ends, then Keep", {60, 62}, Ends::Save, true, QMessageBox::Yes, KV_LOOP_NONE,
         "loop not searched: loop left off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int key : {60, 62}) {
            layer->keys[key].selected = std::count(c.keys.begin(), c.keys.end(), key) ? 1 : 0;
            std::remove(KVutil_localPath(KVkey_samplePath(key, model.currentProject(), layer->name)).c_str());
            layer->keys[key].hasSample = 0;
        }
        kvRepeatOnXrun(watch, c.name, [&] {
            open(RecordScope::SelectedMultisample);
            child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
            child<QCheckBox>("checkBox_closeDialogAfterRecording")->setChecked(c.closeAfter);
            QSignalSpy closed(dialog.get(), &QDialog::finished);
            QSignalSpy passes(dialog.get(), &RecordDialog::passFinished);
            const QString heldAfter = c.ends == Ends::Save ? "saving" : "searching for loop-Out";
            KVjobHold hold([&] { return logLines().join('\n').contains(heldAfter); });
            bool endedBeforeAnswer = false;
            KVmodalAnswerer answerer;
            answerer.prefer = c.answer;
            answerer.beforeAnswer = [&](QMessageBox* box) {
                if (box->windowTitle() != "Loop Search")
                    return;
                hold.release();
                // Whatever the pass does once the job has ended, it has done
                // when no job and no timer of it runs.
                endedBeforeAnswer = QTest::qWaitFor(
                    [&] { return !model.isJobRunning() && RecordDialogTester::idle(*dialog); }, 120000);
                const bool shown = c.ends == Ends::Search ? c.answer == QMessageBox::Yes : c.answer == QMessageBox::No;
                if (shown && c.keys.size() == 2 && c.closeAfter)
                    kvSaveImage(dialogWithWindowOver(dialog.get(), box),
                                c.ends == Ends::Search ? "record_jack_search_ended_during_the_close_question"
                                                       : "record_jack_save_ended_during_the_close_question");
            };
            start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return hold.holding(); }, 60000)) << logLines().join('\n').toStdString();
            tap.arm();
            child<QPushButton>("pushButton_close")->click();

            EXPECT_EQ(answerer.titles, QStringList{"Loop Search"});
            EXPECT_TRUE(endedBeforeAnswer);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 120000))
                << logLines().join('\n').toStdString();
            EXPECT_EQ(closed.size(), 1);
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(passes.size(), 0);
            EXPECT_TRUE(RecordDialogTester::idle(*dialog));
            EXPECT_FALSE(model.isJobRunning());
            // What the program sent before the close has reached the tap
            // once a few more cycles have run.
            ASSERT_TRUE(watch.waitCycles(4));
            EXPECT_EQ(tap.noteOns(), 0);
            const QStringList lines = logLines();
            EXPECT_EQ(lines.filter("saving").size(), 1) << lines.join('\n').toStdString();
            EXPECT_FALSE(lines.contains("Finished recording."));
            EXPECT_FALSE(lines.join('\n').contains("NOTE 62"));
            EXPECT_TRUE(lines.contains(c.logLine)) << lines.join('\n').toStdString();
            EXPECT_FALSE(lines.join('\n').contains("loop search cancelled")) << lines.join('\n').toStdString();
            const KVmsl_key& k = layer->keys[60];
            EXPECT_TRUE(KVkey_sampleFileExists(model.currentProject(), layer, 60));
            EXPECT_EQ(k.hasSample, 1);
            EXPECT_EQ(k.loopMode, c.loopMode);
            EXPECT_FALSE(model.isTakeUnfinished(model.projectId(model.currentProjectIndex()), layer->name, 60));
            EXPECT_FALSE(KVkey_sampleFileExists(model.currentProject(), layer, 62));
            EXPECT_EQ(layer->keys[62].hasSample, 0);
            dialog.reset();
        });
    }
}

// Our own input callback misses cycles while the key sounds: the take has a
// gap, so the pass records the key again and saves only the take without one.
TEST_F(RecordJack, TakeDuringWhichOurCallbackMissedCyclesIsRecordedAgain)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    KVmsl* layer = addFluteLayer({60}, kvOnPipeWire());
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(patchClient(), nullptr);
    kvRepeatOnXrun(watch, "a take spoilt by our late callback", [&] {
        const QStringList lines = recordPass([&] {
            ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf("onSendMidi(144 60 100,0)") >= 0; }, 60000));
            // Three periods late: the server runs its cycles without us.
            KVaudio_getRecorder()->lateInputMicroseconds =
                static_cast<int32_t>(3LL * jack_get_buffer_size(patch) * 1000000 / jack_get_sample_rate(patch));
            EXPECT_TRUE(QTest::qWaitFor([] { return KVaudio_getRecorder()->lateInputMicroseconds == 0; }, 60000));
        });
        ASSERT_TRUE(lines.contains("Finished recording."));
        const int lost = lines.indexOf(QRegularExpression(
            R"(^Lost \d+ frame\(s\) of audio input at frame \d+ during NOTE 60 \(c3\) \(the server's frame count )"
            R"(skipped them\): recording it again \(1 of 3\)$)"));
        ASSERT_GE(lost, 0) << lines.join('\n').toStdString();
        // The one file written is the take after it.
        EXPECT_EQ(lines.filter("saving").size(), 1);
        EXPECT_GT(lines.indexOf(QRegularExpression("saving .*")), lost);
        const KVmsl_key& k = layer->keys[60];
        EXPECT_EQ(k.hasSample, 1);
        const int32_t noteOn = frameOf("onSendMidi(144 60 100,0)");
        EXPECT_GE(noteOn, 22050);
        EXPECT_GE(k.Note_In, noteOn);
        EXPECT_NEAR(noteFrequency(layer, 60), 261.63, 261.63 * 0.05);
    });
}

// The test's repeat of a pass the machine spoilt is bounded, and still fails
// for a fault: on PipeWire, which reports no xrun for the cycles it skips our
// node in, every take of every pass is held as in the test above, so each
// pass stops with lost input; the repeat gives up after its passes, and its
// verdict names the periods the program's frame count found lost.
TEST_F(RecordJack, APassSpoiltInEveryAttemptStillFailsAfterItsBoundNamingTheLostPeriods)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    ASSERT_NE(addFluteLayer({60}, true), nullptr);
    ASSERT_NE(patchClient(), nullptr);
    // Once per take, as soon as it holds frames: three periods late.
    const int32_t late =
        static_cast<int32_t>(3LL * jack_get_buffer_size(patch) * 1000000 / jack_get_sample_rate(patch));
    int64_t lastCaptured = 0;
    bool held = false;
    QTimer hold;
    QObject::connect(&hold, &QTimer::timeout, [&] {
        const int64_t captured = KVaudio_getRecorder()->capturedFrames.load();
        if (captured < lastCaptured)
            held = false; // a new take
        lastCaptured = captured;
        if (!held && captured > 0) {
            KVaudio_getRecorder()->lateInputMicroseconds = late;
            held = true;
        }
    });
    hold.start(1);
    KVmodalAnswerer answerer; // the box of a pass whose key lost input every take
    KVattempts outcome;
    QString log;
    const int passes = 2;
    EXPECT_EQ(kvRecordRepeatingLostPasses(&model, "Record selected Multi-Sample", RecordScope::SelectedMultisample,
                                          nullptr, true, &log, &outcome, passes),
              QDialog::Rejected);
    hold.stop();
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.made, passes) << log.toStdString();
    EXPECT_TRUE(outcome.spoilt.any());
    // Every take of the last pass: the first and its retakes.
    ASSERT_EQ(outcome.spoilt.lostPeriods.size(), size_t{KVrecordingPass::kMaxRetakes + 1}) << log.toStdString();
    const QRegularExpression period(R"(^Lost \d+ frame\(s\) of audio input at frame \d+ during NOTE 60 \(c3\) )"
                                    R"(\(the server's frame count skipped them\)$)");
    for (const std::string& lost : outcome.spoilt.lostPeriods) {
        EXPECT_TRUE(period.match(QString::fromStdString(lost)).hasMatch()) << lost;
        EXPECT_NE(outcome.spoilt.why().find(lost), std::string::npos) << outcome.spoilt.why();
    }
    EXPECT_EQ(answerer.texts.size(), passes) << answerer.texts.join('\n').toStdString();
}

// The instrument's port carries one cycle of digital zeros while the key
// sounds (a relay in the instrument's place sends them, as an instrument
// whose client skipped its cycle leaves its port): no server reports it, the
// take is whole by the frames, and the pass records the key again for the
// zeros, naming where they were. The same pass without the zeros records
// every key on its first try: fluidsynth's notes, which end in digital
// silence, are no lost input.
TEST_F(RecordJack, APeriodOfZerosFromTheInstrumentMidNoteIsRecordedAgain)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    // The relay is the layer's input device, fed by fluidsynth's left output.
    InstrumentRelay relay;
    ASSERT_TRUE(relay.ok());
    ASSERT_NE(patchClient(), nullptr);
    ASSERT_TRUE(listAsDevice(relay.name()));
    const std::vector<int> keys = {60, 62, 64};
    KVmsl* layer = addFluteLayerFrom(keys, relay.name());
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(jack_connect(patch, kvFluidPort("left").c_str(), relay.in().c_str()), 0);
    const QRegularExpression zerosLine(
        R"(^The audio input held (\d+) frame\(s\) of digital zeros at frame (\d+) inside the sounding note during )"
        R"(NOTE 60 \(c3\) \(whole periods of (\d+) frame\(s\) between the input's cycle boundaries at frames (\d+) )"
        R"(and (\d+), as a cycle the instrument's client skipped leaves them\): recording it again \(1 of 3\)$)");
    // An attempt during which the busy server reported an xrun (jackd), or
    // our own client missed cycles (PipeWire reports no xrun for them), may
    // have lost notes or input of its own: it is repeated.
    for (const bool zeros : {false, true}) {
        SCOPED_TRACE(zeros ? "a period of zeros" : "whole");
        kvRepeatOnXrun(watch, zeros ? "a pass with a period of zeros" : "a whole pass", [&] {
            const QStringList lines = recordPass([&] {
                if (!zeros)
                    return;
                ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf("onSendMidi(144 60 100,0)") >= 0; }, 60000));
                ASSERT_TRUE(watch.waitCycles(4)); // into the note
                relay.zeroNextCycle();
                ASSERT_TRUE(QTest::qWaitFor([&] { return relay.zeroed(); }, 60000));
            }, false);
            // Fluidsynth's notes, which end in digital silence, are never
            // taken for zeros, nor the relay's zeros for a stale period.
            if (!zeros) {
                EXPECT_EQ(lines.filter("digital zeros").size(), 0) << lines.join('\n').toStdString();
            }
            EXPECT_EQ(lines.filter("repeated a period").size(), 0) << lines.join('\n').toStdString();
            ASSERT_TRUE(lines.contains("Finished recording.")) << lines.join('\n').toStdString();
            const QStringList again = lines.filter("recording it again");
            for (int key : keys)
                EXPECT_EQ(layer->keys[key].hasSample, 1) << key;
            EXPECT_EQ(lines.filter("saving").size(), keys.size());
            if (!zeros) {
                EXPECT_TRUE(again.isEmpty()) << lines.join('\n').toStdString();
                return;
            }
            const int line = lines.indexOf(zerosLine);
            ASSERT_GE(line, 0) << lines.join('\n').toStdString();
            const QRegularExpressionMatch found = zerosLine.match(lines[line]);
            const int period = static_cast<int>(jack_get_buffer_size(patch));
            EXPECT_GE(found.captured(1).toInt(), period);
            EXPECT_EQ(found.captured(3).toInt(), period);
            // From one boundary of the take's buffers to another, the zeros
            // beginning on the first or (where the note crossed zero just
            // before it) a few frames earlier.
            const int zeroFrame = found.captured(2).toInt(), from = found.captured(4).toInt();
            const int to = found.captured(5).toInt();
            EXPECT_EQ(from % period, 0);
            EXPECT_GE(to - from, period);
            EXPECT_EQ((to - from) % period, 0);
            EXPECT_LE(zeroFrame, from);
            EXPECT_GE(zeroFrame, from - KV_TAKE_ZERO_BOUNDARY_FRAMES);
            // Inside the note: after its note-on, which the lead-in's end sends.
            EXPECT_GT(found.captured(2).toInt(), 22050);
            EXPECT_EQ(again.size(), 1) << lines.join('\n').toStdString();
            EXPECT_GT(lines.indexOf(QRegularExpression("saving .*")), line);
            EXPECT_NEAR(noteFrequency(layer, 60), 261.63, 261.63 * 0.05);
        });
    }
}

// A gated instrument in fluidsynth's place (its tone gated by exact digital
// zeros, 40 ms on and 40 ms off from the note-on): none of its silences
// fills whole periods of the input from one cycle boundary to another, so
// the pass records every key on its first try, as a user records a gated
// pad, and no log line calls its silences lost input. A pass the busy
// server spoilt (an xrun, a cycle our client missed) is run again.
TEST_F(RecordJack, AGatedInstrumentIsRecordedOnItsFirstTry)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    GatedInstrument gate;
    ASSERT_TRUE(gate.ok());
    ASSERT_NE(patchClient(), nullptr);
    ASSERT_TRUE(listAsDevice(gate.name()));
    const std::vector<int> keys = {48, 60, 67};
    KVmsl* layer = addFluteLayerFrom(keys, gate.name(), gate.midiIn());
    ASSERT_NE(layer, nullptr);
    kvRepeatOnXrun(watch, "a pass over the gated instrument", [&] {
        const int notesBefore = gate.notesPlayed();
        const QStringList lines = recordPass();
        ASSERT_TRUE(lines.contains("Finished recording.")) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("recording it again").size(), 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("digital zeros").size(), 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("saving").size(), keys.size()) << lines.join('\n').toStdString();
        EXPECT_EQ(gate.notesPlayed() - notesBefore, static_cast<int>(keys.size()));
        for (int key : keys) {
            EXPECT_EQ(layer->keys[key].hasSample, 1) << key;
            // The kept take holds the gate's own silences: runs of exact
            // zeros longer than a period inside the note.
            const std::vector<int16_t> samples = keySamples(layer, key);
            const int32_t noteIn = layer->keys[key].Note_In;
            int longest = 0;
            for (int32_t f = noteIn, run = 0; f < noteIn + 22050 && f < static_cast<int32_t>(samples.size()); ++f) {
                run = samples[f] == 0 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            EXPECT_GT(longest, static_cast<int>(jack_get_buffer_size(patch))) << key;
        }
    });
}

// Another client of the server is late while the key sounds (its callback
// sleeps past the period): the server reports an xrun to every client, but
// our own take lost no frame, so the pass keeps it, whole. A pass during
// which the busy server missed more cycles than the one caused may have cost
// us frames too and is run again.
TEST_F(RecordJack, TakeDuringWhichAnotherClientWasLateIsKept)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    KVmsl* layer = addFluteLayer({60});
    ASSERT_NE(layer, nullptr);
    const int attempts = 4;
    // On a busy machine our own callback can run late in the very cycles
    // around the one caused, and the server reports both as one xrun; the
    // take is then recorded again, rightly. Such an attempt is repeated: a
    // program that counts another client's lateness as its own loses every
    // attempt.
    QStringList keptNone;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        int64_t xrunsBefore = 0;
        const QStringList lines = recordPass([&] {
            ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf("onSendMidi(144 60 100,0)") >= 0; }, 60000));
            xrunsBefore = watch.xruns();
            EXPECT_TRUE(watch.causeXrun()) << "the server reported no xrun";
        });
        ASSERT_TRUE(lines.contains("Finished recording."));
        const int64_t xruns = watch.xruns() - xrunsBefore;
        if (xruns != 1) {
            std::printf("[ xrun     ] %lld xrun(s) of the busy server after the one caused, attempt %d of %d: "
                        "recording again\n",
                        static_cast<long long>(xruns - 1), attempt, attempts);
            std::fflush(stdout);
            continue;
        }
        const bool kept = lines.filter(QRegularExpression("^Lost \\d+ frame")).isEmpty()
                          && lines.filter("saving").size() == 1 && KVaudio_lostFrames() == 0;
        if (!kept) {
            std::printf("[ xrun     ] the take beside the caused xrun was recorded again, attempt %d of %d: "
                        "recording again\n",
                        attempt, attempts);
            std::fflush(stdout);
            keptNone = lines;
            continue;
        }
        EXPECT_EQ(layer->keys[60].hasSample, 1);
        EXPECT_NEAR(noteFrequency(layer, 60), 261.63, 261.63 * 0.05);
        return;
    }
    if (!keptNone.isEmpty())
        FAIL() << "every take beside another client's xrun was recorded again:\n" << keptNone.join('\n').toStdString();
    GTEST_SKIP() << "the server missed more cycles than the one caused in every attempt";
}

// The instrument's client is held while the key sounds (fluidsynth's
// processes stopped for two of the server's cycles, as a machine too busy to
// run it holds it): the server reports xruns, and the take lost frames or
// took the instrument's stale period, so the pass records the key again. The
// take kept is whole: no period of it repeats the one before it, asked of
// the whole take as if the server had reported xruns all along it.
TEST_F(RecordJack, TakeDuringWhichTheInstrumentWasHeldIsRecordedAgain)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    const long instrument = kvInstrumentProcessGroup();
    ASSERT_GT(instrument, 0) << "the harness names no process of the instrument";
    KVmsl* layer = addFluteLayer({60});
    ASSERT_NE(layer, nullptr);
    kvRepeatOnXrun(watch, "a take during which the instrument was held", [&] {
        const QStringList lines = recordPass([&] {
            ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf("onSendMidi(144 60 100,0)") >= 0; }, 60000));
            ASSERT_TRUE(watch.waitCycles(4)); // into the note
            EXPECT_TRUE(watch.holdProcesses(instrument, 2)) << "the server stopped running cycles";
        });
        ASSERT_TRUE(lines.contains("Finished recording."));
        const int again = lines.indexOf(QRegularExpression(
            R"(^(Lost \d+ frame\(s\) of audio input at frame \d+ during NOTE 60 \(c3\) \([^)]*\)|)"
            R"(The audio input repeated a period of \d+ frame\(s\) at frame \d+ after an xrun during NOTE 60 \(c3\)|)"
            R"(The audio input held \d+ frame\(s\) of digital zeros at frame \d+ inside the sounding note during )"
            R"(NOTE 60 \(c3\) \(whole periods of .*\)): recording it again \(1 of 3\)$)"));
        ASSERT_GE(again, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("saving").size(), 1);
        EXPECT_GT(lines.indexOf(QRegularExpression("saving .*")), again);
        std::vector<int16_t> samples = keySamples(layer, 60);
        ASSERT_FALSE(samples.empty());
        KVtake kept{};
        KVaudioparams mono;
        mono.sampleRate = 44100;
        mono.bitsPerSample = 16;
        mono.numberOfChannels = 1;
        KVaudio_waveformatFromParams(&kept.format, mono);
        kept.data = reinterpret_cast<uint8_t*>(samples.data());
        kept.frames = static_cast<int32_t>(samples.size());
        kept.bytes = kept.frames * 2;
        KVtakeArrival everywhere;
        everywhere.xruns.count = 1;
        everywhere.xruns.firstFrame = 0;
        everywhere.xruns.lastFrame = kept.frames;
        everywhere.xruns.periodFrames = static_cast<int32_t>(jack_get_buffer_size(patch));
        everywhere.periodFrames = everywhere.xruns.periodFrames;
        const KVtakeWhole whole = KVtake_checkWhole(kept, everywhere);
        EXPECT_FALSE(whole.recordAgain()) << "a period of the kept take at frame " << whole.staleFrame
                                          << " repeats the one before it, or one at frame " << whole.zeroFrame
                                          << " is digital zeros";
        EXPECT_NEAR(noteFrequency(layer, 60), 261.63, 261.63 * 0.05);
    });
}

// A note whose note-off never came (g3 on the layer's channel) sounds when the
// pass begins: the pass stops it with All Notes Off and records c3 from a
// silent lead-in.
TEST_F(RecordJack, NoteLeftSoundingOnFluidsynthIsStoppedBeforeTheTake)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    KVmsl* layer = addFluteLayer({60});
    ASSERT_NE(layer, nullptr);
    kvRepeatOnXrun(watch, "a note left sounding before the pass", [&] {
        const unsigned char hung[3] = {0x90, 67, 100};
        model.sendMidi(hung, 3, 0);
        const QStringList lines = recordPass();
        ASSERT_TRUE(lines.contains("Finished recording."));
        const int found = lines.indexOf(QRegularExpression(
            R"(^The input is not silent before NOTE 60 \(c3\) \(-\d+\.\d dB\): sending Note Off and All Notes Off$)"));
        ASSERT_GE(found, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.value(found + 1), "The input is silent again before NOTE 60 (c3): recording it again (1 of 3)");
        // All Notes Off on channel 1 before the key's note-on; the pass never
        // played g3, so it sends no note-off for it.
        const std::vector<std::string> sent = midiSent();
        const auto allOff = std::find(sent.begin(), sent.end(), "onSendMidi(176 123 0,0)");
        const auto noteOn = std::find(sent.begin(), sent.end(), "onSendMidi(144 60 100,0)");
        EXPECT_LT(allOff, noteOn);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "onSendMidi(128 67 40,0)"), 0);

        // The take: silent before its note, and c3 alone in it.
        const KVmsl_key& k = layer->keys[60];
        ASSERT_EQ(k.hasSample, 1);
        const int32_t on = frameOf("onSendMidi(144 60 100,0)");
        EXPECT_GE(k.Note_In, on);
        EXPECT_LT(leadInPeak(layer, 60), 0.01 * 32768);
        EXPECT_NEAR(noteFrequency(layer, 60), 261.63, 261.63 * 0.05);
    });
}

void RecordJack::recordFluteKeys(KVprj* project, KVmsl* layer)
{
    KVmodalAnswerer answerer; // a pass that stops says why in an error box
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false); // again on a repeat
    midi.clear();
    start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible() || logLines().contains("Finished recording."); },
                                60000));
    ASSERT_TRUE(logLines().contains("Finished recording."))
        << answerer.texts.join('\n').toStdString() << "\n" << logLines().join('\n').toStdString();
    // The notes went out from the input callback, between the program change
    // and controller reset the MIDI bridge sends on every selection of the layer.
    EXPECT_EQ(keptNotes(), (std::vector<std::string>{"onSendMidi(144 48 100,0)", "onSendMidi(128 48 40,0)",
                                                     "onSendMidi(144 60 100,0)", "onSendMidi(128 60 40,0)",
                                                     "onSendMidi(144 72 100,0)", "onSendMidi(128 72 40,0)"}));
    const QStringList retakes = logLines().filter("recording it again");
    if (!retakes.isEmpty())
        std::printf("%s\n", retakes.join('\n').toStdString().c_str());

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

        frequency[i] = noteFrequency(layer, key);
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
    KVmsl* layer = model.currentMultisampleForEdit();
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

// Sixteen keys from fluidsynth while the window's thread is kept busy (a slot
// that blocks for 20 ms, again and again): the input callback sends every
// note at the same frame of its take, so each take's note starts at the same
// offset from the take's start, within one JACK period.
TEST_F(RecordJack, NotesStartAtOneFrameOfEveryTakeWhileTheWindowIsBusy)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    std::vector<int> keys;
    for (int key = 48; key < 64; ++key)
        keys.push_back(key);
    KVmsl* layer = addFluteLayer(keys);
    ASSERT_NE(layer, nullptr);
    layer->MIDIoutProgram = 0; // a piano: its attack marks where the note starts
    layer->recordsettings.notelength1 = 0.3;
    layer->recordsettings.releaselength1 = 0.3;
    QTimer busy;
    busy.setInterval(0);
    QObject::connect(&busy, &QTimer::timeout, [] {
        QElapsedTimer blocked;
        blocked.start();
        while (blocked.elapsed() < 20) {
        }
    });
    const int period = static_cast<int>(jack_get_buffer_size(patch));
    kvRepeatOnXrun(watch, "sixteen keys with a busy window", [&] {
        busy.start();
        const QStringList lines = recordPass();
        busy.stop();
        ASSERT_TRUE(lines.contains("Finished recording."));
        std::vector<int32_t> sent, sounding;
        for (int key : keys) {
            SCOPED_TRACE(key);
            sent.push_back(frameOf("onSendMidi(144 " + std::to_string(key) + " 100,0)"));
            const std::vector<int16_t> samples = keySamples(layer, key);
            const auto loud = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return std::abs(v) > 300; });
            ASSERT_NE(loud, samples.end());
            sounding.push_back(static_cast<int32_t>(loud - samples.begin()));
        }
        const auto [firstSent, lastSent] = std::minmax_element(sent.begin(), sent.end());
        const auto [firstSound, lastSound] = std::minmax_element(sounding.begin(), sounding.end());
        std::printf("note-on sent at frames %d..%d, notes sound from frames %d..%d\n", *firstSent, *lastSent,
                    *firstSound, *lastSound);
        EXPECT_GE(*firstSent, 22050);
        EXPECT_LT(*lastSent - *firstSent, period);
        EXPECT_GE(*firstSound, *firstSent);
        EXPECT_LE(*lastSound - *firstSound, period);
    });
}

// ---------------------------------------------------------------------------
// The instrument goes away and comes back: fluidsynth itself is the layer's
// audio input device (the engine's device of its JACK client), switched off and
// on by the harness. The restorer starts it again whatever the outcome.

namespace {

// The key's file as bytes; empty when missing.
QByteArray keyFile(const KVprj* project, const KVmsl* layer, int key)
{
    return kvReadFile(KVutil_localPath(KVkey_samplePath(key, project, layer->name)));
}

} // namespace

// Mid-pass: the pass stops at once naming the device; the key being recorded
// and the later ones keep the files of the first pass.
TEST_F(RecordJack, InstrumentStoppedMidPassStopsThePassNamingTheDevice)
{
    KVinstrumentRestorer restorer;
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    KVmsl* layer = addFluteLayer({48, 60, 72}, true);
    ASSERT_NE(layer, nullptr);
    KVprj* project = model.currentProjectForEdit();
    kvRepeatOnXrun(watch, "a first pass from fluidsynth's device", [&] { recordPass(); });
    std::vector<QByteArray> before;
    for (int key : {60, 72}) {
        before.push_back(keyFile(project, layer, key));
        ASSERT_GT(before.back().size(), 44 + 22050 * 2) << key;
    }

    KVmodalAnswerer answerer;
    answerer.beforeAnswer = [](QMessageBox* box) { kvSaveScreenshot(box, "record_jack_instrument_gone"); };
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    midi.clear();
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf("onSendMidi(144 60 100,0)") >= 0; }, 60000))
        << logLines().join('\n').toStdString();
    ASSERT_TRUE(kvStopInstrument());
    EXPECT_EQ(stopMessage(answerer).toStdString(),
              QString("The audio input device \"%1\" is gone. Recording stopped before NOTE 60 (c3) of the "
                      "Multi-Sample \"Layer 1\"; nothing of this key was saved.\n\nConnect the device again, or "
                      "choose it again under Audio In in the Input/Output panel, then record the remaining keys.")
                  .arg(QString::fromStdString(kvFluidClient()))
                  .toStdString());
    EXPECT_EQ(logLines().filter("saving").size(), 1) << logLines().join('\n').toStdString(); // key 48 only
    EXPECT_EQ(keyFile(project, layer, 60), before[0]);
    EXPECT_EQ(keyFile(project, layer, 72), before[1]);
    EXPECT_EQ(layer->keys[60].hasSample, 1);
    // The audio bridge saw it too: the engine keeps the device lost.
    EXPECT_TRUE(KVaudio_isInputLost());
}

// fluidsynth starts again: with the device chosen again, and with nothing
// done (its ports come back under the same names), the streams reconnect and
// the next pass records every key at its pitch.
TEST_F(RecordJack, InstrumentBackRecordsEveryKeyWithoutARestart)
{
    KVinstrumentRestorer restorer;
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    KVmsl* layer = addFluteLayer({48, 60, 72}, true);
    ASSERT_NE(layer, nullptr);
    layer->recordsettings.autoloop = KV_LOOP_FORWARD; // as the pass's checks expect
    layer->recordsettings.zerocrossing = 1;
    KVprj* project = model.currentProjectForEdit();
    for (const bool chooseAgain : {true, false}) {
        SCOPED_TRACE(chooseAgain ? "device chosen again" : "nothing chosen");
        ASSERT_TRUE(kvStopInstrument());
        ASSERT_TRUE(QTest::qWaitFor([] { return KVaudio_isInputLost(); }, 60000)) << "the loss went unseen";
        ASSERT_TRUE(kvStartInstrument());
        if (chooseAgain) {
            // What the Input/Output panel does when the device is chosen.
            KVutil_copyText(layer->AudioInDevice, kvFluidClient().c_str());
            model.notifyMultisampleDevicesChanged();
        }
        ASSERT_TRUE(QTest::qWaitFor([] { return !KVaudio_isInputLost() && KVaudio_isInputRunning(); }, 60000))
            << "the streams did not reconnect";
        kvRepeatOnXrun(watch, "recording three flute keys after the instrument came back",
                       [&] { recordFluteKeys(project, layer); });
        for (int key : {48, 60, 72}) {
            // A real note: its peak well above the take's silent lead-in.
            const std::vector<int16_t> samples = keySamples(layer, key);
            int peak = 0;
            for (size_t i = static_cast<size_t>(layer->keys[key].Note_In); i < samples.size(); ++i)
                peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
            EXPECT_GT(peak, 0.05 * 32768) << key;
            EXPECT_LT(leadInPeak(layer, key), 0.01 * 32768) << key;
        }
    }
}

// The instrument is already off when the pass starts: the error names the
// device at once, before any countdown, and nothing is recorded.
TEST_F(RecordJack, PassStartedWithTheInstrumentMissingFailsBeforeTheCountdown)
{
    KVinstrumentRestorer restorer;
    KVmsl* layer = addFluteLayer({60}, true);
    ASSERT_NE(layer, nullptr);
    layer->recordsettings.recpause = 3.5;
    ASSERT_TRUE(kvStopInstrument());
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    midi.clear();
    start();
    EXPECT_TRUE(stopMessage(answerer).startsWith(
        QString("The audio input device \"%1\" is gone.").arg(QString::fromStdString(kvFluidClient()))));
    EXPECT_FALSE(logLines().join('\n').contains("recording starts in")) << logLines().join('\n').toStdString();
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(60, model.currentProject(), layer->name).c_str()));
    const std::vector<std::string> sent = midiSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "onSendMidi(144 60 100,0)"), 0);
}

// The server itself killed mid-pass: the pass stops at once naming the
// server, not the device, and the window's thread never waits on the dead
// server's streams (nor on the MIDI port of the dead server). The server is
// the test's own, never the rig's. The streams come back with the server,
// but the program's clients of the dead server are never closed: no JACK
// test can follow a kill in one program. ctest runs each test
// alone, and a direct run of the whole program skips the second. Last in
// this program for the same reason.
class RecordJackServerKill : public RecordJack {
protected:
    static const char* serverMessage()
    {
        return "The JACK server \"%1\" stopped: recording stopped before NOTE 60 (c3) of the Multi-Sample "
               "\"Layer 1\"; nothing of this key was saved.\n\nStart the server again; the status bar tells "
               "whether the audio devices could be connected again. Then record the remaining keys.";
    }
    // A first pass records, the second is started with the dialog's close
    // option as given and the server killed once key 60's note is out. The
    // stall watch runs from the kill until the test looks at the outcome,
    // but for the screenshot, which is the test's own work. Its waits count:
    // the message box and the log take their time on a sanitizer build, and
    // keep the loop too busy for its timer.
    void killDuringPass(bool closeAfter, KVmodalAnswerer& answerer, KVstallWatch& stalls)
    {
        // The program's clients go with the test's server when the test ends,
        // killed or not.
        ownServerUsed = true;
        ASSERT_TRUE(useOwnServer()) << "the test's JACK server did not start";
        ASSERT_EQ(KVaudio_serverName(), ownServer->name());
        KVmsl* layer = addFluteLayer({48, 60, 72}, true);
        ASSERT_NE(layer, nullptr);
        {
            KVjackWatch watch;
            ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
            kvRepeatOnXrun(watch, "a first pass from fluidsynth's device", [&] { recordPass(); });
        }
        answerer.beforeAnswer = [&stalls, closeAfter](QMessageBox* box) {
            stalls.pause();
            kvSaveScreenshot(box, closeAfter ? "record_jack_server_gone" : "record_jack_server_gone_stays");
            stalls.watch();
        };
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
        child<QCheckBox>("checkBox_closeDialogAfterRecording")->setChecked(closeAfter);
        midi.clear();
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf("onSendMidi(144 60 100,0)") >= 0; }, 60000))
            << logLines().join('\n').toStdString();
        // The test's own client of the dead server is never closed.
        patch = nullptr;
        ASSERT_TRUE(kvKillServer());
        stalls.watch();
    }
    static bool ownServerUsed;
};
bool RecordJackServerKill::ownServerUsed = false;

TEST_F(RecordJackServerKill, ServerKilledMidPassStopsThePassNamingTheServer)
{
    if (ownServerUsed)
        GTEST_SKIP() << "the program lost a JACK server before: run this test alone";
    KVmodalAnswerer answerer;
    KVstallWatch stalls;
    killDuringPass(true, answerer, stalls);
    if (HasFatalFailure())
        return;
    const QString server = QString::fromStdString(KVaudio_serverName());
    EXPECT_EQ(stopMessage(answerer).toStdString(), QString(serverMessage()).arg(server).toStdString());
    stalls.pause();
    EXPECT_TRUE(logLines().contains(QString("The JACK server \"%1\" stopped").arg(server)));
    EXPECT_EQ(logLines().filter("saving").size(), 1) << logLines().join('\n').toStdString(); // key 48 only
    EXPECT_GE(stalls.longestWaitMs(), 0.0) << "the kernel tells no thread times";
    EXPECT_LE(stalls.longestWaitMs(), 50.0);
}

// Unless it is to close after recording, the dialog stays with its log and
// can start again once the server is back.
TEST_F(RecordJackServerKill, ServerKilledMidPassLeavesTheDialogOpenWithItsLog)
{
    if (ownServerUsed)
        GTEST_SKIP() << "the program lost a JACK server before: run this test alone";
    KVmodalAnswerer answerer;
    KVstallWatch stalls;
    killDuringPass(false, answerer, stalls);
    if (HasFatalFailure())
        return;
    const QString server = QString::fromStdString(KVaudio_serverName());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 60000))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(answerer.texts.value(0).toStdString(), QString(serverMessage()).arg(server).toStdString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return RecordDialogTester::idle(*dialog); }, 60000));
    stalls.pause();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(logLines().contains(QString("The JACK server \"%1\" stopped").arg(server)));
    EXPECT_EQ(logLines().filter("saving").size(), 1) << logLines().join('\n').toStdString(); // key 48 only
    EXPECT_TRUE(child<QPushButton>("pushButton_startRecording")->isEnabled());
    kvSaveScreenshot(dialog.get(), "record_dialog_after_server_gone");
    EXPECT_GE(stalls.longestWaitMs(), 0.0) << "the kernel tells no thread times";
    EXPECT_LE(stalls.longestWaitMs(), 50.0);
}
