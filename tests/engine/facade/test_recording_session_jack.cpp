// The recording session without a window against the real engine on the
// rig: the input stream on the JACK test server, fluidsynth played through
// the MIDI layer, its left output patched into the input.
#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_jack_rig.h"
#include "kv_keyfiles.h"
#include "kv_midi.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_recording_project.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"
#include "recording_session_view.h"

#include <QTest>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// The model's own messages (the hung note's note-off, All Notes Off, the
// silencing at the end) go out through the MIDI layer, as the window's MIDI
// bridge sends them.
struct MidiForwarder : KestrelvaneModelListener {
    void onSendMidi(const unsigned char* bytes, size_t length, int) override { KVmidi_sendMessage(bytes, length); }
};

class RecordingSessionJack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kvsessiontest"));
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_init(error), 1) << error;
    }
    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        KVaudio_resetEngineState();
        KVprefs_reset();
        KVprefs_setDefaults();
        char message[512] = "";
        ASSERT_TRUE(KVmidi_init(message, sizeof message)) << message;
        model.addListener(&forwarder);
    }
    void TearDown() override
    {
        session.reset();
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        kvCloseJackClient(patch);
        patch = nullptr;
        KVmidi_reset();
        KVprj_reset();
        KVaudio_resetEngineState();
    }

    // The JACK device as the engine lists it; -1 when none.
    static int jackDevice(std::string* name)
    {
        for (const KVaudiodevice& device : KVaudio_getInputDevices(nullptr)) {
            if (KVaudio_isJackDevice(device.deviceIndex)) {
                *name = device.name;
                return device.deviceIndex;
            }
        }
        return -1;
    }

    // A mono 16-bit input from the server's device with fluidsynth's left
    // output in it, and fluidsynth's MIDI input as the MIDI output.
    void openRig(const std::string& device, int index)
    {
        KVaudioparams in;
        in.deviceIndex = index;
        in.sampleRate = static_cast<int32_t>(jack_get_sample_rate(patch));
        in.bitsPerSample = 16;
        in.numberOfChannels = 1;
        KVaudioparams none = in;
        none.deviceIndex = -1;
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_openStreams(in, none, error), 1) << device << ": " << error;
        ASSERT_EQ(KVaudio_startStreams(), 1);
        const std::string pattern = "^" + KVaudio_jackClientName() + ":in_";
        const char** inputs = jack_get_ports(patch, pattern.c_str(), nullptr, JackPortIsInput);
        ASSERT_TRUE(inputs && inputs[0]) << "the input stream has no port";
        EXPECT_EQ(jack_connect(patch, kvFluidPort("left").c_str(), inputs[0]), 0);
        jack_free(inputs);
        const int port = KVmidi_findOutputPort(kvFluidPort("midi_00").c_str());
        ASSERT_GE(port, 0);
        char message[512] = "";
        ASSERT_TRUE(KVmidi_openOutputPort(static_cast<unsigned>(port), message, sizeof message)) << message;
    }

    KVtestDataFolder data;
    KestrelvaneModel model;
    MidiForwarder forwarder;
    SessionView view;
    std::unique_ptr<KVrecordingSession> session;
    jack_client_t* patch = nullptr;
};

} // namespace

// Two keys of fluidsynth's piano: each take holds its planned frames, its
// note-on left when the take held the lead-in, the note-off the note's
// length later, and the note sounds in the file from there on.
TEST_F(RecordingSessionJack, FluidsynthKeysRecordedBySessionWithTheirNoteFrames)
{
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok()) << "no JACK server \"" << kvJackServer() << "\"";
    ASSERT_TRUE(kvSilenceInstrument());
    patch = jack_client_open(kvJackClientName("kvsessionpatch").c_str(), JackNoStartServer, nullptr);
    ASSERT_NE(patch, nullptr);
    std::string device;
    const int index = jackDevice(&device);
    ASSERT_GE(index, 0) << "the engine lists no JACK device";
    openRig(device, index);
    if (HasFatalFailure())
        return;
    const int rate = KVaudio_getRecorder()->inputParams.sampleRate;

    KVprj* project = kvAddRecordingProject(model, "Piano", data.path(), 1, {48, 60});
    ASSERT_NE(project, nullptr);
    KVmsl* layer = model.currentMultisampleForEdit();
    KVutil_copyText(layer->AudioInDevice, device.c_str());
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Mono, 16bit");
    layer->MIDIoutChannel = 0;
    layer->recordsettings.notelength1 = 0.6;
    layer->recordsettings.releaselength1 = 0.4;

    kvRepeatOnXrun(watch, "a pass of two keys", [&] {
        view = SessionView();
        view.settings.onlyEmpty = false;
        session = std::make_unique<KVrecordingSession>(&model, &view, RecordScope::SelectedMultisample, "Record");
        view.session = session.get();
        session->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.closed.empty(); }, 60000));
        kvNoteProgramLog(view.all());
        ASSERT_EQ(view.finished, std::vector<int>{2}) << view.all();
        EXPECT_EQ(view.closed, std::vector<bool>{true});
        // The kept takes' notes: the last note-on and note-off of each key.
        for (int key : {48, 60}) {
            SCOPED_TRACE(key);
            int on = -1, off = -1;
            for (const SessionView::Note& n : view.notes) {
                if (n.key == key && n.status == 0x90)
                    on = n.frame;
                if (n.key == key && n.status == 0x80)
                    off = n.frame;
            }
            // The callback sends a note with the buffer in which its frame
            // falls: within one period of it.
            const int period = static_cast<int>(jack_get_buffer_size(patch));
            const int leadIn = static_cast<int>(std::lround(0.5 * rate));
            const int held = static_cast<int>(std::lround(0.6 * rate));
            EXPECT_GE(on, leadIn);
            EXPECT_LT(on, leadIn + period);
            EXPECT_GE(off - on, held);
            EXPECT_LT(off - on, held + period);
            const KVmsl_key& k = layer->keys[key];
            EXPECT_EQ(k.hasSample, 1);
            EXPECT_GE(k.Note_In, on - 1);
            EXPECT_LT(k.Note_In, off);
            KVwaveformat format;
            int32_t loopStart, loopEnd, unity, frames = -1;
            char error[KV_MSG_SIZE];
            ASSERT_EQ(KVwav_readInfo(KVkey_samplePath(key, project, "Layer 1").c_str(), &format, &loopStart,
                                     &loopEnd, &unity, &frames, error),
                      1)
                << error;
            EXPECT_EQ(frames, static_cast<int>(std::lround(1.5 * rate)));
        }
        session.reset();
    });
}
