// The audio and MIDI bridges without devices: stream parameters from the
// multisample's settings, engine-thread reports and messages carried to the
// GUI thread, auditions with their debounce, controller learning and the MIDI
// messages sent on selection and on parameter changes.
#include "AudioManager.h"
#include "MidiManager.h"
#include "bridge_fixture.h"

#include <QThread>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

// Message bytes as the recording listener logs a send.
const char* const kProgram2x5 = "onSendMidi(194 5,0)";

} // namespace

TEST_F(BridgeTest, InputAndOutputParametersFollowTheMultisample)
{
    AudioManager audio(&model_);
    const struct {
        const char* format;
        int32_t rate, bits, channels;
    } cases[] = {
        {"96KHz, Stereo, 24bit", 96000, 24, 2},
        {"44.1KHz, Mono, 8bit", 44100, 8, 1},
        {"no such format", 11025, 8, 1},
    };
    addProject("P", {"A"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        setAudio(model_.currentMultisampleForEdit(), KV_VST_PLUGIN, c.format);
        const KVaudioparams in = audio.inputParams();
        EXPECT_EQ(in.deviceIndex, -1);
        EXPECT_EQ(in.leftChannel, -1);
        EXPECT_EQ(in.rightChannel, -1);
        EXPECT_EQ(in.sampleRate, c.rate);
        EXPECT_EQ(in.bitsPerSample, c.bits);
        EXPECT_EQ(in.numberOfChannels, c.channels);
        EXPECT_EQ(in.latency, -1.0f);
        const KVaudioparams out = audio.outputParams(in);
        EXPECT_EQ(out.sampleRate, c.rate);
        EXPECT_EQ(out.bitsPerSample, c.bits);
        EXPECT_EQ(out.numberOfChannels, 2); // the output is always stereo
        EXPECT_EQ(out.latency, -1.0f);
    }

    // Without a multisample the output keeps its defaults.
    resetProjects();
    model_.selectMultisample(-1, false);
    const KVaudioparams in = audio.inputParams();
    EXPECT_EQ(in.sampleRate, 11025); // the empty format name
    KVaudioparams none;
    none.sampleRate = 0;
    const KVaudioparams out = audio.outputParams(none);
    EXPECT_EQ(out.sampleRate, 44100);
    EXPECT_EQ(out.bitsPerSample, 16);
    EXPECT_EQ(out.numberOfChannels, 2);
}

TEST_F(BridgeTest, AFailedStreamOpenIsRetriedWithTheSameParameters)
{
    AudioManager audio(&model_);
    // No device at all: the open fails, and the engine keeps the parameters
    // it was asked for. The same request again must try again, not count as
    // "already open".
    KVaudioparams in;
    in.deviceIndex = -1;
    in.sampleRate = 44100;
    in.bitsPerSample = 16;
    in.numberOfChannels = 2;
    const KVaudioparams out = audio.outputParams(in);
    EXPECT_FALSE(audio.reopenStreams(in, out));
    EXPECT_TRUE(KVaudio_getRecorder()->inputParams == in);
    EXPECT_FALSE(audio.reopenStreams(in, out));
}

// A bridge whose streams count as open or closed as the test says.
struct OpenAudioManager : AudioManager {
    using AudioManager::AudioManager;
    bool open = true;
    bool streamsOpen() const override { return open; }
    void setOpen(bool streams)
    {
        open = streams;
        updateLevelTimer();
    }
};

// The engine thread reports while the GUI thread runs its events and reads
// the log, so a report delivered on the wrong thread is also a data race that
// ThreadSanitizer sees (scripts/tsan.sh runs these two tests under it).
TEST_F(BridgeTest, PlaybackReportsFromAnAudioThreadReachTheModelOnTheGuiThread)
{
    // The reports of a playback started from the window, with the meter hidden.
    OpenAudioManager audio(&model_);
    audio.onSamplePlayStarted(0);
    QThread* gui = QThread::currentThread();
    bool allOnGui = true;
    listener_.onEntry = [&](const std::string&) { allOnGui = allOnGui && QThread::currentThread() == gui; };

    constexpr uint32_t kPositions = 200;
    std::thread engine([&] {
        audio.onPlaybackBegin();
        for (uint32_t i = 1; i <= kPositions; ++i)
            audio.onPlaybackPosition(i * 256);
        audio.onPlaybackEnd();
    });
    // The audio thread only stores its reports; the bridge's timer hands on
    // each begin and end and the latest position in between, in order.
    const bool arrived = processEventsUntil(
        [&] { return !listener_.log.empty() && listener_.log.back() == "onPlayingChanged(false)"; });
    engine.join();
    ASSERT_TRUE(arrived);
    ASSERT_GE(listener_.log.size(), 3u);
    EXPECT_EQ(listener_.log.front(), "onPlayingChanged(true)");
    EXPECT_EQ(listener_.log[listener_.log.size() - 2], "onPlayPositionChanged(" + std::to_string(kPositions * 256) + ")");
    int last = 0;
    for (size_t i = 1; i + 1 < listener_.log.size(); ++i) {
        int position = -1;
        ASSERT_EQ(std::sscanf(listener_.log[i].c_str(), "onPlayPositionChanged(%d)", &position), 1) << listener_.log[i];
        EXPECT_GT(position, last);
        last = position;
    }
    EXPECT_TRUE(allOnGui);
}

TEST_F(BridgeTest, TheLevelTimerRunsOnlyWhileAStreamIsOpenAndTheLevelsAreShown)
{
    OpenAudioManager audio(&model_);
    auto* timer = audio.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive()) << "at rest";
    const struct {
        bool open, shown, runs;
    } steps[] = {
        {false, true, false}, {true, true, true}, {true, false, false},
        {true, true, true},   {false, true, false}, {false, false, false},
    };
    for (const auto& s : steps) {
        audio.setOpen(s.open);
        audio.setLevelsShown(s.shown);
        EXPECT_EQ(timer->isActive(), s.runs) << "open " << s.open << " shown " << s.shown;
    }
    // A failed open is no open stream.
    AudioManager real(&model_);
    real.setLevelsShown(true);
    KVaudioparams in;
    in.deviceIndex = -1;
    in.sampleRate = 44100;
    in.bitsPerSample = 16;
    in.numberOfChannels = 2;
    EXPECT_FALSE(real.reopenStreams(in, real.outputParams(in)));
    EXPECT_FALSE(real.findChild<QTimer*>()->isActive());
}

TEST_F(BridgeTest, InputLevelsFromAnAudioThreadArriveWholeOnTheGuiThread)
{
    OpenAudioManager audio(&model_);
    audio.setLevelsShown(true);
    QThread* gui = QThread::currentThread();
    struct Report {
        float left, right;
        bool onGui;
    };
    std::vector<Report> reports;
    QObject::connect(&audio, &AudioManager::inputLevelsChanged, [&](float left, float right) {
        reports.push_back({left, right, QThread::currentThread() == gui});
    });

    // The bridge looks for a new report at every tick of its timer, and the
    // timer sleeps after a tick that found none.
    auto* timer = audio.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
    const auto asleep = [&] { return processEventsUntil([&] { return !timer->isActive(); }); };

    // Nothing reported, nothing delivered: one look after the show, then sleep.
    ASSERT_TRUE(asleep());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(ticks, 1);

    // Each report pairs left with right / 2; the last one stays.
    constexpr int kReports = 20000;
    std::thread engine([&] {
        for (int i = 1; i <= kReports; ++i)
            audio.onInputLevels(i / float(kReports), i / float(kReports) / 2);
    });
    const bool arrived = processEventsUntil([&] { return !reports.empty() && reports.back().left == 1.0f; });
    engine.join();
    ASSERT_TRUE(arrived);
    for (const Report& r : reports) {
        EXPECT_EQ(r.right, r.left / 2) << r.left;
        EXPECT_TRUE(r.onGui);
    }
    // Only new reports are delivered: the last one once.
    const size_t delivered = reports.size();
    ASSERT_TRUE(asleep());
    EXPECT_EQ(reports.size(), delivered);

    // The same levels over and over (a silent or steady input) wake nothing;
    // the first change wakes the timer and arrives.
    ticks = 0;
    std::thread steady([&] {
        for (int i = 0; i < 1000; ++i)
            audio.onInputLevels(1.0f, 0.5f);
    });
    steady.join();
    processEventsPast(50);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(reports.size(), delivered);
    std::thread change([&] { audio.onInputLevels(0.25f, 0.125f); });
    change.join();
    ASSERT_TRUE(processEventsUntil([&] { return reports.size() == delivered + 1; }));
    EXPECT_EQ(reports.back().left, 0.25f);
    EXPECT_TRUE(reports.back().onGui);
    ASSERT_TRUE(asleep());
}

TEST_F(BridgeTest, IncomingNoteFromTheMidiThreadAuditionsItsKeyOnTheGuiThread)
{
    MidiManager midi(&model_);
    addProject("P", {"A"});
    QThread* gui = QThread::currentThread();
    bool allOnGui = true;
    listener_.onEntry = [&](const std::string&) { allOnGui = allOnGui && QThread::currentThread() == gui; };

    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    std::thread input([&] {
        // Through the MIDI layer's callback, as RtMidi's thread calls it.
        std::vector<unsigned char> note{0x90, 60, 100};
        KVmidi_inputCallback(0.0, &note, nullptr);
        midi.onMidiMessage(nullptr);
    });
    const bool arrived = processEventsUntil([&] { return logged("onKeyPlayed(60)"); });
    input.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()", "onKeyPlayed(60)"}));
    EXPECT_TRUE(allOnGui);
}

TEST_F(BridgeTest, AuditionDebounceAndNoteOff)
{
    MidiManager midi(&model_);
    addProject("P", {"A"});

    // Two note-ons inside the 5 ms: only the second key plays.
    midi.onMidiIn({0x90, 60, 100});
    midi.onMidiIn({0x90, 64, 100});
    processEventsPast(60);
    EXPECT_EQ(entriesOf("onKeyPlayed"), (KVlog{"onKeyPlayed(64)"}));

    // A velocity-0 note-on (also a two-byte one) or a note-off inside the
    // 5 ms drops the audition and stops playback.
    for (std::vector<unsigned char> off : {std::vector<unsigned char>{0x90, 60, 0},
                                           std::vector<unsigned char>{0x90, 60},
                                           std::vector<unsigned char>{0x83, 61, 64}}) {
        listener_.clear();
        midi.onMidiIn({0x90, 60, 100});
        midi.onMidiIn(off);
        processEventsPast(40);
        EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()", "onSamplePlayStopped()"}));
    }

    // Empty and other messages do nothing.
    listener_.clear();
    midi.onMidiIn({});
    midi.onMidiIn({0xC0, 5});
    midi.onMidiIn({0xE0, 0, 64});
    processEventsPast(20);
    EXPECT_TRUE(listener_.log.empty());
}

TEST_F(BridgeTest, ControllerLearningStoresControllersUpTo63)
{
    MidiManager midi(&model_);
    addProject("P", {"A"});
    KVmsl* ms = model_.currentMultisampleForEdit();
    setMidi(ms, KV_NO_MIDI_OUT, 0, -1, false, {});

    midi.onMidiIn({0xB0, 7, 100}); // not learning
    EXPECT_TRUE(listener_.log.empty());

    model_.setMidiRecording(true);
    listener_.clear();
    midi.onMidiIn({0xB0, 70, 5});
    EXPECT_TRUE(listener_.log.empty());
    midi.onMidiIn({0xB3, 7, 100});
    EXPECT_EQ(listener_.log, (KVlog{"onMidiControllerChanged(7,true,100)", "onSendMidi(176 7 100,0)"}));
    const KVcontroller& entry = ms->controllers[KVmsl_controllerIndex(7)];
    EXPECT_EQ(entry.active, 1);
    EXPECT_EQ(entry.value, 100);
    listener_.clear();
    midi.onMidiIn({0xB0, 63}); // missing value byte counts as 0
    EXPECT_EQ(listener_.log, (KVlog{"onMidiControllerChanged(63,true,0)", "onSendMidi(176 63 0,0)"}));
}

TEST_F(BridgeTest, SelectionSendsProgramTwiceResetAndControllersInOrder)
{
    MidiManager midi(&model_);
    addProject("P", {"A", "B"});
    setMidi(model_.multisampleForEdit(0), KV_VST_PLUGIN, 2, 5, true, {{64, 127}, {1, 10}});
    setMidi(model_.multisampleForEdit(1), KV_VST_PLUGIN, 0, -1, false, {});

    model_.selectMultisample(0, false);
    EXPECT_EQ(entriesOf("onSendMidi"), (KVlog{kProgram2x5, kProgram2x5, "onSendMidi(178 121 0,0)",
                                              "onSendMidi(178 1 10,0)", "onSendMidi(178 64 127,0)"}));
    listener_.clear();
    model_.selectMultisample(1, false);
    EXPECT_TRUE(entriesOf("onSendMidi").empty());

    // No multisample: nothing, not even the reset the model asks for.
    listener_.clear();
    resetProjects();
    model_.selectMultisample(-1, false);
    model_.sendControllerReset();
    EXPECT_TRUE(entriesOf("onSendMidi").empty());
}

TEST_F(BridgeTest, ParameterChangesSendWhatTheySay)
{
    MidiManager midi(&model_);
    addProject("P", {"A"});
    setMidi(model_.currentMultisampleForEdit(), KV_VST_PLUGIN, 2, 5, false, {{7, 90}});
    const KVlog program{kProgram2x5};

    const struct {
        std::function<void()> change;
        KVlog sent;
    } cases[] = {
        {[&] { model_.setShortParameter("msl_MIDIoutProgram", 5); }, program},
        {[&] { model_.setShortParameter("msl_MIDIoutChannel", 2); }, program},
        {[&] { model_.setShortParameter("msl_MIDIoutProgram_active", 1); }, program},
        {[&] { model_.setShortParameter("msl_AutoSendReset", 1); }, {}},
        {[&] { model_.setStringParameter("msl_MIDIoutDevice", KV_VST_PLUGIN); }, program},
        {[&] { model_.setStringParameter("msl_AudioInFormat", "44.1KHz, Mono, 16bit"); }, {}},
        {[&] { model_.sendControllerReset(); }, {"onSendMidi(178 121 0,0)"}},
        {[&] { model_.setMidiController(7, true, 91); }, {"onSendMidi(178 7 91,0)"}},
        {[&] { model_.setMidiController(7, false, 91); }, {}},
        {[&] { model_.setShortParameter("msl_MIDIoutProgram_active", 0); }, {}},
        // Inactive program: the port change sends nothing.
        {[&] { model_.setStringParameter("msl_MIDIoutDevice", KV_NO_MIDI_OUT); }, {}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(i++));
        listener_.clear();
        c.change();
        EXPECT_EQ(entriesOf("onSendMidi"), c.sent);
    }
}

TEST_F(BridgeTest, ChoosingAMidiInputKeepsItInTheSettings)
{
    MidiManager midi(&model_);
    const std::string longName(60, 'x');
    model_.setMidiInDevice(longName);
    EXPECT_EQ(std::string(g_prefs.MIDIinDevice), std::string(35, 'x'));
    model_.setMidiInDevice(KV_NO_MIDI_IN);
    EXPECT_STREQ(g_prefs.MIDIinDevice, KV_NO_MIDI_IN);
}
