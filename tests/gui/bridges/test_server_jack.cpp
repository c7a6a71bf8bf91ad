// The JACK server killed and started again under the same name while the
// bridge's streams run: the window's thread never waits on the dead server's
// streams, whatever it asks of the engine meanwhile, the server is named in
// the messages, and once it is back the streams and the MIDI output run
// again, so that a pass records as before. The server is the test's own,
// never the rig's.
#include "AudioManager.h"
#include "MidiManager.h"
#include "WindowStateFile.h"
#include "jack_bridge_fixture.h"
#include "kv_folders.h"
#include "kv_jack_rig.h"
#include "kv_modal_answerer.h"
#include "kv_record_pass.h"
#include "kv_recovery_support.h"
#include "kv_recording_example.h"
#include "kv_stall_watch.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <jack/jack.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <ostream>
#include <string>
#include <vector>

namespace {

const char* const kFormat16 = "44.1KHz, Stereo, 16bit";
const char* const kFormat24 = "44.1KHz, Stereo, 24bit";

struct StatusLog : KestrelvaneModelListener {
    void onStatusMessage(const std::string& text) override { messages.push_back(text); }
    bool has(const std::string& text) const
    {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    long count(const std::string& text) const { return std::count(messages.begin(), messages.end(), text); }
    std::vector<std::string> messages;
};

// When the server is killed: while the program idles, or during a pass once
// the key's note is out.
enum class KillAt { Idle, DuringAPass };
const char* name(KillAt at)
{
    return at == KillAt::Idle ? "Idle" : "DuringAPass";
}
void PrintTo(KillAt at, std::ostream* out)
{
    *out << name(at);
}

// The program's clients of the first server killed are never closed: one
// test that kills per program run (ctest runs each alone).
bool firstKillInThisProgram()
{
    static bool serverKilledBefore = false;
    const bool first = !serverKilledBefore;
    serverKilledBefore = true;
    return first;
}

class ServerJackTest : public JackBridgeTest {
public:
    void SetUp() override
    {
        JackBridgeTest::SetUp();
        model_.addListener(&status);
        // The recording dialog's settings in the test's folder.
        KVutil_copyText(g_dataFolder, data_.path().c_str());
    }
    void TearDown() override
    {
        KVaudio_setServerCallHook({});
        model_.removeListener(&status);
        g_dataFolder[0] = '\0';
        JackBridgeTest::TearDown();
    }

    // What a pass made of the key: its markers and levels.
    struct Take {
        bool ok = false;
        int32_t noteIn = 0, noteOut = 0;
        int leadInPeak = 0; // the loudest sample before the note
        int notePeak = 0;   // and from its start on
    };
    // One pass over the layer's key from a fresh start (its file removed),
    // in the real recording dialog.
    Take recordPass(int key)
    {
        const KVmsl* layer = model_.currentMultisample();
        const std::string path = freshKey(key);
        KVmodalAnswerer answerer; // the error box of a pass that a loaded machine stopped
        QString log;
        kvRecordRepeatingLostPasses(&model_, "Record selected Multi-Sample", RecordScope::SelectedMultisample,
                                    nullptr, true, &log);
        Take take;
        EXPECT_TRUE(log.contains("Finished recording.")) << log.toStdString();
        KVwaveformat format;
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        char error[KV_MSG_SIZE];
        if (KVwav_readData(path.c_str(), &format, &data, &bytes, error) != 1) {
            ADD_FAILURE() << "no take: " << error;
            return take;
        }
        take.noteIn = layer->keys[key].Note_In;
        take.noteOut = layer->keys[key].Note_Out;
        const int32_t frames = bytes / 4; // stereo 16 bit
        for (int32_t f = 0; f < frames; ++f) {
            for (int c = 0; c < 2; ++c) {
                int16_t v;
                std::memcpy(&v, data + (f * 2 + c) * 2, 2);
                int& peak = f < take.noteIn ? take.leadInPeak : take.notePeak;
                peak = std::max(peak, std::abs(static_cast<int>(v)));
            }
        }
        KVutil_freeAndNull(&data);
        take.ok = true;
        return take;
    }
    // The key's file removed, so that a pass records it; its path.
    std::string freshKey(int key)
    {
        const std::string path = KVkey_samplePath(key, model_.currentProject(), model_.currentMultisample()->name);
        KVutil_removeFile(path.c_str());
        KVkey_refreshSampleFlags(false);
        QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
        settings.setValue("RecordDialog/CloseDialogAfterRecording", true);
        return path;
    }
    // A pass over the key in the real recording dialog, and the server killed
    // once the key's note is out; returns when the pass has stopped with its
    // message, which the answerer keeps. The watch runs from the kill on.
    void killDuringPass(int key, KVmodalAnswerer& answerer, KVstallWatch& stalls)
    {
        const std::string path = freshKey(key);
        RecordDialog dialog(&model_, "Record selected Multi-Sample", RecordScope::SelectedMultisample, nullptr);
        // A take's notes go out from the input callback, which tells the
        // dialog.
        bool noteOut = false;
        QObject::connect(&dialog, &RecordDialog::takeNoteSent,
                         [&noteOut](int status, int, int velocity, int) { noteOut |= (status & 0xF0) == 0x90 && velocity > 0; });
        dialog.show();
        const int boxes = answerer.texts.size();
        dialog.findChild<QPushButton*>("pushButton_startRecording")->click();
        ASSERT_TRUE(processEventsUntil([&] { return noteOut; })) << "no note went out";
        ASSERT_TRUE(kvKillServer());
        stalls.watch();
        ASSERT_TRUE(processEventsUntil([&] { return answerer.texts.size() > boxes; })) << "the pass did not stop";
        stalls.pause();
        EXPECT_FALSE(KVutil_fileExists(path.c_str())) << "a take of the stopped key was saved";
    }
    // A project "P" with one layer "A" that records key 60 from the
    // instrument in `format`, played as a flute, in short takes (the timing,
    // not the length, is under test).
    void addFluteLayer(const char* format)
    {
        addProject("P", {"A"});
        KVmsl* layer = model_.multisampleForEdit(0);
        kvSetExampleRecording(layer, 60);
        layer->recordsettings.notelength1 = 0.6;
        layer->recordsettings.releaselength1 = 0.4;
        layer->recordsettings.recpause = 0.5;
        setAudio(layer, kvFluidClient().c_str(), format);
        setMidi(layer, kvFluidPort("midi_00").c_str(), 0, 73, false, {});
    }
    // The server killed once per entry, while the program idles or during a
    // pass, and started again: the window's thread never waits while the
    // server is gone, whatever it asks of the engine, nor while it comes
    // back; the messages name the server; each return brings the streams and
    // the MIDI output back as a new client on the devices of the same names,
    // and a pass then records the key as the untouched pass did: the same
    // markers within the notes' timing (a period each way) and the same
    // levels.
    void recordAcrossKills(const std::vector<KillAt>& kills)
    {
        ASSERT_TRUE(ownServer.ok()) << "the test's JACK server \"" << ownServer.name() << "\" did not start";
        const std::string server = KVaudio_serverName();
        ASSERT_EQ(server, ownServer.name());
        // PipeWire is named as itself, and starts again by itself.
        const std::string title = kvOnPipeWire() ? "PipeWire" : "The JACK server \"" + server + "\"";
        const std::string stopped = title + " stopped.";
        const std::string back = title + " is running again; the audio devices are connected again.";
        const QString passStopped = QString::fromStdString(
            title + " stopped: recording stopped before NOTE 60 (c3) of the Multi-Sample \"A\"; nothing of this key "
                    "was saved.\n\n"
            + (kvOnPipeWire() ? "PipeWire starts again by itself; the status bar tells whether the audio devices "
                                "could be connected again. Then record the remaining keys."
                              : "Start the server again; the status bar tells whether the audio devices could be "
                                "connected again. Then record the remaining keys."));
        addFluteLayer(kFormat16);
        AudioManager audio(&model_);
        MidiManager midi(&model_);
        audio.setLevelsShown(true);
        model_.selectMultisample(0, false);
        ASSERT_TRUE(KVaudio_isInputRunning());
        const int tolerance = 2 * period();
        ASSERT_GT(tolerance, 0);

        const Take untouched = recordPass(60);
        ASSERT_TRUE(untouched.ok);
        ASSERT_GT(untouched.notePeak, 0.05 * 32768) << "the untouched take is silent";

        // What the window's thread may ask meanwhile; each of these once waited
        // for good on the dead server's streams.
        auto askTheEngine = [&] {
            model_.setStringParameter("msl_AudioInFormat", kFormat24);
            model_.setStringParameter("msl_AudioInFormat", kFormat16);
            model_.notifyMultisampleDevicesChanged();
            char error[KV_MSG_SIZE];
            EXPECT_EQ(KVaudio_openStreams(KVaudio_getRecorder()->inputParams, KVaudio_getRecorder()->outputParams, error), 0);
            EXPECT_EQ(std::string(error), title + " is not running.\n");
            EXPECT_EQ(KVaudio_closeStreams(error), 1);
            EXPECT_FALSE(KVaudio_isInputRunning());
        };
        // Running the harness blocks this thread for the test, not the program:
        // the watch counts only the program's stretches.
        KVstallWatch stalls;
        KVmodalAnswerer answerer;
        bool killedDuringAPass = false;
        for (size_t kill = 1; kill <= kills.size(); ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill));
            const bool duringAPass = kills[kill - 1] == KillAt::DuringAPass;
            killedDuringAPass |= duringAPass;
            const long stoppedBefore = status.count(stopped), backBefore = status.count(back);
            if (duringAPass) {
                ASSERT_NO_FATAL_FAILURE(killDuringPass(60, answerer, stalls));
                EXPECT_TRUE(answerer.texts.back().startsWith(passStopped)) << answerer.texts.back().toStdString();
            } else {
                ASSERT_TRUE(kvKillServer());
            }
            stalls.watch();
            ASSERT_TRUE(processEventsUntil([&] { return status.count(stopped) > stoppedBefore; }))
                << status.messages.back();
            EXPECT_TRUE(KVaudio_isServerLost());
            askTheEngine();
            stalls.pause();

            ASSERT_TRUE(kvRestartServer());
            stalls.watch();
            ASSERT_TRUE(processEventsUntil([&] { return status.count(back) > backBefore; })) << status.messages.back();
            stalls.pause();
            ASSERT_TRUE(KVaudio_isInputRunning());
            EXPECT_FALSE(KVaudio_isServerLost());

            const Take take = recordPass(60);
            ASSERT_TRUE(take.ok);
            EXPECT_NEAR(take.noteIn, untouched.noteIn, tolerance);
            EXPECT_NEAR(take.noteOut, untouched.noteOut, tolerance);
            EXPECT_LT(take.leadInPeak, 0.01 * 32768);
            // Within 2 dB of the untouched take's level (two healthy passes differ
            // by up to 1 dB; a lost program change makes another instrument).
            EXPECT_NEAR(20.0 * std::log10(static_cast<double>(take.notePeak) / untouched.notePeak), 0.0, 2.0)
                << take.notePeak << " against " << untouched.notePeak;
            // The pass's finished job is the test's own work: freed here, not
            // inside the next watched stretch.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The window's thread waits on nothing for a loss or a return (the
        // longest it slept inside one event), and no stretch of the program's own
        // work on it holds the loop longer either (the timer's lateness). The
        // error box of a stopped pass is built on the window's thread, which takes
        // its time on a sanitizer build: there the waits alone count.
        std::printf("window's thread: longest timer lateness %.1f ms; longest wait %.1f ms, in event %s; "
                    "longest event %s\n",
                    stalls.longestMs(), stalls.longestWaitMs(), stalls.longestWaitEvent().c_str(),
                    stalls.longestEvent().c_str());
        EXPECT_GE(stalls.longestWaitMs(), 0.0) << "the kernel tells no thread times";
        EXPECT_LE(stalls.longestWaitMs(), 50.0) << "in event " << stalls.longestWaitEvent();
        // ThreadSanitizer runs our code many times slower: the length of the
        // program's own work says nothing there, and only its waits count.
    #if defined(__SANITIZE_THREAD__)
        const bool timedWork = false;
    #else
        const bool timedWork = true;
    #endif
        if (!killedDuringAPass && timedWork) {
            EXPECT_LE(stalls.longestMs(), 50.0) << "longest event " << stalls.longestEvent();
        }
    }
    // A project "P" with two layers "A" and "B" that record their keys from
    // the instrument in short takes (the steps, not the sound, are under
    // test), "B" in another format, so that its streams open anew there; the
    // dialog closes after recording.
    void addTwoLayers(const std::vector<int> (&keys)[2])
    {
        addProject("P", {"A", "B"});
        for (int m = 0; m < 2; ++m) {
            KVmsl* layer = model_.multisampleForEdit(m);
            kvSetExampleRecording(layer, 60);
            for (int key : keys[m])
                layer->keys[key].selected = 1;
            layer->recordsettings.notelength1 = 0.4;
            layer->recordsettings.releaselength1 = 0.3;
            layer->recordsettings.recpause = 0.2;
            setAudio(layer, kvFluidClient().c_str(), m == 0 ? kFormat16 : kFormat24);
            setMidi(layer, kvFluidPort("midi_00").c_str(), 0, 73, false, {});
        }
        QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
        settings.setValue("RecordDialog/CloseDialogAfterRecording", true);
    }
    void removeTwoLayersTakes(const std::vector<int> (&keys)[2])
    {
        for (int m = 0; m < 2; ++m) {
            for (int key : keys[m])
                KVutil_removeFile(KVkey_samplePath(key, model_.currentProject(), model_.multisample(m)->name).c_str());
        }
        KVkey_refreshSampleFlags(false);
    }
    // The server's period, within which the notes of two takes may differ.
    static int period()
    {
        jack_client_t* client = jack_client_open(kvJackClientName("kvtest period").c_str(), JackNoStartServer, nullptr);
        const int frames = client ? static_cast<int>(jack_get_buffer_size(client)) : 0;
        kvCloseJackClient(client);
        return frames;
    }
    // Before the fixture's set-up: the device watch and the MIDI clients start on it.
    KVownJackServer ownServer;
    StatusLog status;
};

class ServerJack : public ServerJackTest, public testing::WithParamInterface<KillAt> {};

} // namespace

// Five kills and returns of the server in one run, all while the program
// idles or all during a pass (recordAcrossKills says what each must show).
TEST_P(ServerJack, EachReturnOfTheServerRecordsAsBeforeAndTheWindowNeverWaits)
{
    if (!firstKillInThisProgram())
        GTEST_SKIP() << "a JACK server was killed before in this program: run this test alone";
    recordAcrossKills(std::vector<KillAt>(5, GetParam()));
}

// The same on PipeWire's JACK library (the PipeWire rig), where PipeWire is
// the server killed: once at rest and once during a pass. On the JACK rig the
// cases above cover it.
TEST_F(ServerJackTest, PipeWireKilledAtRestAndDuringAPassComesBackAndRecords)
{
    if (!kvOnPipeWire())
        GTEST_SKIP() << "runs on the PipeWire rig (ctest's PipeWire. entries)";
    if (!firstKillInThisProgram())
        GTEST_SKIP() << "a JACK server was killed before in this program: run this test alone";
    recordAcrossKills({KillAt::Idle, KillAt::DuringAPass});
}

INSTANTIATE_TEST_SUITE_P(Kills, ServerJack, testing::Values(KillAt::Idle, KillAt::DuringAPass),
                         [](const testing::TestParamInfo<KillAt>& info) { return std::string(name(info.param)); });

// The server killed at each step of a pass over two layers: during a capture
// (in either layer), while a take saves (the first layer's last), idle
// between two keys, and as the pass moves to the next layer, where the
// streams of the next layer open on the dying server, that one five times.
// Each time the pass stops with the box naming the server, the program
// lives on, and the server's return brings the streams back; a whole pass
// over both layers then records every key. What the ten dead servers left
// behind stays within what each of them had of the program's.
TEST_F(ServerJackTest, APassOverTwoLayersSurvivesTheServerKilledAtEachOfItsSteps)
{
    if (!firstKillInThisProgram())
        GTEST_SKIP() << "a JACK server was killed before in this program: run this test alone";
    ASSERT_TRUE(ownServer.ok()) << "the test's JACK server \"" << ownServer.name() << "\" did not start";
    const std::string server = KVaudio_serverName();
    const std::string stopped = "The JACK server \"" + server + "\" stopped.";
    const std::string back = "The JACK server \"" + server + "\" is running again; the audio devices are connected again.";
    const QString passStopped = QString::fromStdString("The JACK server \"" + server + "\" stopped");
    const std::vector<int> keys[2] = {{60}, {60, 62}};
    addTwoLayers(keys);
    AudioManager audio(&model_);
    MidiManager midi(&model_);
    model_.selectMultisample(0, false);
    ASSERT_TRUE(KVaudio_isInputRunning());
    auto removeTakes = [&] { removeTwoLayersTakes(keys); };

    struct Step {
        const char* name;
        const char* line; // the log line at whose writing the server is killed
        int occurrence;   // of that line in the pass
        int times;
    };
    const Step steps[] = {
        {"during a capture", "Recording NOTE 60", 1, 1},
        {"while the first layer's last take saves", "saving", 1, 2},
        {"as the pass moves to the next layer", "init MULTI-SAMPLE \"B\"", 1, 5},
        {"idle between two keys", "init MULTI-SAMPLE \"B\"", 2, 1},
        {"during a capture in the next layer", "Recording NOTE 62", 1, 1},
    };
    KVmodalAnswerer answerer;
    int kills = 0;
    for (const Step& step : steps) {
        for (int time = 1; time <= step.times; ++time) {
            SCOPED_TRACE(std::string(step.name) + ", time " + std::to_string(time));
            const long stoppedBefore = status.count(stopped), backBefore = status.count(back);
            // A busy machine may stop a pass for lost input before the step:
            // that pass says nothing of the step and is run again.
            bool killed = false;
            for (int attempt = 1; attempt <= 4 && !killed; ++attempt) {
                const int boxes = answerer.texts.size();
                removeTakes();
                RecordDialog dialog(&model_, "Record selected Project", RecordScope::SelectedProject, nullptr);
                auto* log = dialog.findChild<QPlainTextEdit*>("plainTextEdit_messages");
                ASSERT_NE(log, nullptr);
                // On the window's thread as the line is written, before the
                // pass goes on to what the line announces.
                QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
                    if (!killed && log->toPlainText().count(QString(step.line)) >= step.occurrence)
                        killed = kvKillServer();
                });
                dialog.show();
                dialog.findChild<QPushButton*>("pushButton_startRecording")->click();
                ASSERT_TRUE(processEventsUntil([&] { return killed || answerer.texts.size() > boxes; }))
                    << log->toPlainText().toStdString();
                if (!killed) {
                    std::printf("[ again   ] the pass stopped before the step: %s\n",
                                answerer.texts.back().toUtf8().constData());
                    continue;
                }
                ++kills;
                ASSERT_TRUE(processEventsUntil([&] { return answerer.texts.size() > boxes; }))
                    << "the pass did not stop\n" << log->toPlainText().toStdString();
                EXPECT_TRUE(answerer.texts.back().startsWith(passStopped)) << answerer.texts.back().toStdString();
            }
            ASSERT_TRUE(killed) << "no pass reached the step";
            ASSERT_TRUE(processEventsUntil([&] { return status.count(stopped) > stoppedBefore; }))
                << status.messages.back();
            ASSERT_TRUE(kvRestartServer());
            ASSERT_TRUE(processEventsUntil([&] { return status.count(back) > backBefore; }))
                << status.messages.back();
            ASSERT_TRUE(KVaudio_isInputRunning());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    ASSERT_EQ(kills, 10);

    // A whole pass over both layers after the last return.
    removeTakes();
    QString log;
    kvRecordRepeatingLostPasses(&model_, "Record selected Project", RecordScope::SelectedProject, nullptr, true,
                                &log);
    EXPECT_TRUE(log.contains("Finished recording.")) << log.toStdString();
    for (int m = 0; m < 2; ++m) {
        for (int key : keys[m]) {
            const std::string path = KVkey_samplePath(key, model_.currentProject(), model_.multisample(m)->name);
            KVwaveformat format;
            uint8_t* data = nullptr;
            int32_t bytes = 0;
            char error[KV_MSG_SIZE];
            ASSERT_EQ(KVwav_readData(path.c_str(), &format, &data, &bytes, error), 1) << path << ": " << error;
            // The loudest sample's top 16 bits.
            const int sampleBytes = format.wBitsPerSample / 8;
            int peak = 0;
            for (int32_t i = 0; sampleBytes >= 2 && i + sampleBytes <= bytes; i += sampleBytes) {
                int16_t v;
                std::memcpy(&v, data + i + sampleBytes - 2, 2);
                peak = std::max(peak, std::abs(static_cast<int>(v)));
            }
            KVutil_freeAndNull(&data);
            EXPECT_GT(peak, 0.05 * 32768) << path << " is silent";
        }
    }

    // Each kill leaves the watch of its server, never closed, and at most
    // the other clients the program had on it: the streams' set and the two
    // MIDI clients (a watch whose opening was given up on a dying server
    // may come too); once the server is back no call into libjack waits.
    ASSERT_TRUE(processEventsUntil([] { return KVaudio_leftBehind().calls == 0; }))
        << KVaudio_leftBehind().calls << " calls into libjack still wait";
    const KVleftBehind left = KVaudio_leftBehind();
    std::printf("left to %d dead servers: %d clients, %d stream sets, %d MIDI clients, %d calls\n", kills,
                left.clients, left.streamSets, left.midiClients, left.calls);
    EXPECT_GE(left.clients, kills);
    EXPECT_LE(left.clients, 2 * kills);
    EXPECT_LE(left.streamSets, kills);
    EXPECT_LE(left.midiClients, 2 * kills);
}

// A call into the server held past its limit while the streams open for a
// new format: opening the streams' client, and starting it (activating and
// connecting its ports). The window's thread gives up on it and the input
// stays closed; once the call returns, the streams open with what was asked
// without anything more from the test than the window's events, and a pass
// records the key.
TEST_F(ServerJackTest, AStreamCallPastItsLimitIsTriedAgainOnceItReturns)
{
    ASSERT_TRUE(ownServer.ok()) << "the test's JACK server \"" << ownServer.name() << "\" did not start";
    addFluteLayer(kFormat24);
    AudioManager audio(&model_);
    MidiManager midi(&model_);
    model_.selectMultisample(0, false);
    ASSERT_TRUE(KVaudio_isInputRunning());

    // Far above what the engine's limit of 500 ms and a reopening take on a
    // busy machine.
    const int kHoldLimitMs = 60000;
    for (const char* call : {"opening the audio streams", "starting the audio streams"}) {
        SCOPED_TRACE(call);
        model_.setStringParameter("msl_AudioInFormat", kFormat24);
        ASSERT_TRUE(processEventsUntil([] { return KVaudio_isInputRunning(); }));
        auto held = std::make_shared<KVheldStep>(kHoldLimitMs);
        auto armed = std::make_shared<std::atomic<bool>>(true);
        const std::string name = call;
        KVaudio_setServerCallHook([held, armed, name](const char* what) {
            if (name == what && armed->exchange(false))
                held->hold();
        });
        const auto asked = std::chrono::steady_clock::now();
        model_.setStringParameter("msl_AudioInFormat", kFormat16);
        // What the window's thread waited for the call (a figure, not a check).
        std::printf("window's thread held %.0f ms by the call past its limit\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        ASSERT_TRUE(processEventsUntil([&held] { return held->isInside(); })) << "the call was not made";
        EXPECT_FALSE(KVaudio_isInputRunning());
        EXPECT_GT(KVaudio_leftBehind().calls, 0);

        held->release();
        EXPECT_TRUE(processEventsUntil([] {
            return KVaudio_isInputRunning() && KVaudio_streamInputParams().bitsPerSample == 16
                && KVaudio_leftBehind().calls == 0;
        })) << "the streams did not run again";
        KVaudio_setServerCallHook({});
        EXPECT_FALSE(KVaudio_isServerLost());

        const Take take = recordPass(60);
        EXPECT_TRUE(take.ok);
        EXPECT_GT(take.notePeak, 0.05 * 32768) << "the take is silent";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The streams' start held past its limit as a pass moves to a layer of
// another format: the pass does not end; its countdown waits, the log says
// why, and once the start returns the streams are opened again without the
// user and the pass records every key.
TEST_F(ServerJackTest, AStreamStartPastItsLimitAtALayerChangeIsTriedAgainAndThePassGoesOn)
{
    ASSERT_TRUE(ownServer.ok()) << "the test's JACK server \"" << ownServer.name() << "\" did not start";
    const std::vector<int> keys[2] = {{60}, {62}};
    addTwoLayers(keys);
    AudioManager audio(&model_);
    MidiManager midi(&model_);
    model_.selectMultisample(0, false);
    ASSERT_TRUE(KVaudio_isInputRunning());
    KVaudio_setRetryPause(20);

    // A busy machine may stop a pass for lost input: that pass is run again.
    KVmodalAnswerer answerer;
    bool finished = false;
    for (int attempt = 1; attempt <= 4 && !finished; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        removeTwoLayersTakes(keys);
        model_.selectMultisample(0, false);
        ASSERT_TRUE(processEventsUntil([] { return KVaudio_isInputRunning(); }));
        auto held = std::make_shared<KVheldStep>(60000);
        auto armed = std::make_shared<std::atomic<bool>>(false);
        KVaudio_setServerCallHook([held, armed](const char* what) {
            if (std::string(what) == "starting the audio streams" && armed->exchange(false))
                held->hold();
        });
        const int boxes = answerer.texts.size();
        RecordDialog dialog(&model_, "Record selected Project", RecordScope::SelectedProject, nullptr);
        auto* log = dialog.findChild<QPlainTextEdit*>("plainTextEdit_messages");
        ASSERT_NE(log, nullptr);
        // Armed as the pass announces the next layer, before it opens it.
        bool announced = false;
        QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
            if (!announced && log->toPlainText().contains("init MULTI-SAMPLE \"B\"")) {
                announced = true;
                armed->store(true);
            }
        });
        dialog.show();
        dialog.findChild<QPushButton*>("pushButton_startRecording")->click();
        ASSERT_TRUE(processEventsUntil([&] { return held->isInside() || answerer.texts.size() > boxes; }))
            << log->toPlainText().toStdString();
        if (!held->isInside()) {
            std::printf("[ again   ] the pass stopped before the layer change: %s\n",
                        answerer.texts.back().toUtf8().constData());
            KVaudio_setServerCallHook({});
            continue;
        }
        // The start is given up on; the pass waits and says so.
        ASSERT_TRUE(processEventsUntil([&] { return log->toPlainText().contains("the countdown waits for it"); }))
            << log->toPlainText().toStdString();
        EXPECT_EQ(answerer.texts.size(), boxes) << answerer.texts.back().toStdString();
        EXPECT_FALSE(KVaudio_isInputRunning());
        held->release();
        ASSERT_TRUE(processEventsUntil([&] { return dialog.isHidden() || answerer.texts.size() > boxes; }))
            << log->toPlainText().toStdString();
        KVaudio_setServerCallHook({});
        const QString text = log->toPlainText();
        if (answerer.texts.size() > boxes) {
            const QString box = answerer.texts.back();
            ASSERT_FALSE(box.contains("No audio is coming in")) << box.toStdString() << "\n" << text.toStdString();
            std::printf("[ again   ] the pass stopped: %s\n", box.toUtf8().constData());
            continue;
        }
        EXPECT_TRUE(text.contains("Finished recording.")) << text.toStdString();
        finished = true;
    }
    ASSERT_TRUE(finished) << "no pass reached its end";
    for (int m = 0; m < 2; ++m) {
        for (int key : keys[m]) {
            const std::string path = KVkey_samplePath(key, model_.currentProject(), model_.multisample(m)->name);
            EXPECT_TRUE(KVutil_fileExists(path.c_str())) << path;
        }
    }
    EXPECT_EQ(KVaudio_streamInputParams().bitsPerSample, 24);
    EXPECT_TRUE(processEventsUntil([] { return KVaudio_leftBehind().calls == 0; }));
    KVaudio_setRetryPause(500);
}
