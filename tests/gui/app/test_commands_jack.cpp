// End to end in the real main window on the JACK test server: the project
// wizard builds a project with fluidsynth as the instrument, the real
// recording dialog records its keys, the project is saved, closed and opened
// again, and its key samples and markers are back; a MIDI keyboard's keys
// reach the monitor and the model.
#include "commands_fixture.h"

#include "ProjectWizardResult.h"
#include "kv_jack_rig.h"
#include "kv_modal_answerer.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <rtmidi/RtMidi.h>

#include <functional>
#include <map>

namespace {

class CommandsJack : public JackWindowTest {
protected:
    CommandsJack() : JackWindowTest("kvcommandstest") {}
};

}  // namespace

TEST_F(CommandsJack, AWizardProjectIsRecordedSavedAndOpenedAgain)
{
    ASSERT_NE(window(), nullptr);
    repeatPassesStoppedByXruns(w());
    const QString fluid = JackWindowTest::fluid();
    const int row = audioInRow(fluid);
    ASSERT_GE(row, 0) << "fluidsynth is not an audio input device";

    // A flute (program 73, wizard program 74) on three keys of a 37-key
    // range, auto-looped.
    ProjectWizardResult answers;
    answers.name = "Flute";
    answers.automaticRecording = true;
    answers.dataPath = folder("Samples");
    answers.audioInDevice = fluid;
    answers.audioInDeviceRow = row;
    answers.audioInChannelLeft = 0;
    answers.audioInChannelRight = 1;
    answers.sampleFormat = "44.1KHz, Mono, 16bit";
    answers.midiOutDevice = QString(fluid) + ":midi_00";
    answers.midiOutChannel = 1;
    answers.midiOutProgram = 74;
    answers.keyCount = 37;
    answers.keyStep = 18;
    answers.noteLength = 0.8f;
    answers.releaseLength = 0.4f;
    answers.autoLoop = true;
    answers.loopTemplate = 0;
    answers.loopStartPercent = 50;
    w()->dialogs.projectWizard = [&](ProjectWizardResult* result) {
        *result = answers;
        return true;
    };

    // The real recording dialog: started once it shows; given up after a
    // generous time so a broken road fails instead of hanging.
    bool started = false;
    bool shot = false;
    QString recordLog;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (modal->objectName() != "RecordDialog")
            return;
        if (auto* log = modal->findChild<QPlainTextEdit*>("plainTextEdit_messages"))
            recordLog = log->toPlainText();
        if (!started) {
            started = true;
            modal->findChild<QPushButton*>("pushButton_startRecording")->click();
        } else if (!shot && recordLog.count("recording starts") >= 2) {
            shot = true;
            kvSaveScreenshot(modal, "wizard_recording");
        }
    });
    giveUpAfter(120000);

    const QString target = folder("Projects");
    prompts.choose(target + "/Flute.KVprj");
    w()->findChild<QAction*>("action_openProjectWizard")->trigger();
    stopGivingUp();
    ASSERT_TRUE(started) << "the recording dialog did not open";

    // Recorded to the end (the dialog closed itself, accepted), then saved
    // where the user chose.
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    ASSERT_EQ(prompts.choosers.size(), 1) << recordLog.toStdString();
    ASSERT_TRUE(QFileInfo::exists(target + "/Flute.KVprj")) << recordLog.toStdString();
    KVprj* project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    const KVmsl& layer = project->multisamples[0];
    EXPECT_EQ(layer.MIDIoutProgram, 73);
    EXPECT_EQ(layer.MIDIoutProgram_active, 1);
    std::map<int, KVmsl_key> recorded;
    std::map<int, QByteArray> audio;
    for (int key : {48, 66, 84}) {
        SCOPED_TRACE(key);
        const KVmsl_key& k = layer.keys[key];
        ASSERT_EQ(k.hasSample, 1) << recordLog.toStdString();
        EXPECT_LT(k.Note_In, k.Loop_In);
        EXPECT_LT(k.Loop_In, k.Loop_Out);
        EXPECT_LE(k.Loop_Out, k.Note_Out);
        EXPECT_EQ(k.loopMode, KV_LOOP_FORWARD);
        recorded[key] = k;
        audio[key] = kvReadFile(keySamplePath(folder("Samples"), "Flute", "Velocity 127", key));
        EXPECT_GT(audio[key].size(), 44100) << "at least half a second of 16-bit mono";
    }
    EXPECT_EQ(layer.keys[49].hasSample, 0);

    // Closed, then opened again from its file.
    ASSERT_FALSE(model()->removeProject().failed);
    ASSERT_EQ(model()->projectCount(), 0);
    prompts.choose(target + "/Flute.KVprj");
    w()->findChild<QAction*>("action_openProject")->trigger();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project->name, "Flute");
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(folder("Samples")));
    for (const auto& entry : recorded) {
        SCOPED_TRACE(entry.first);
        const KVmsl_key& k = project->multisamples[0].keys[entry.first];
        const KVmsl_key& was = entry.second;
        EXPECT_EQ(k.hasSample, 1);
        EXPECT_EQ(k.selected, 1);
        EXPECT_EQ(k.Note_In, was.Note_In);
        EXPECT_EQ(k.Note_Out, was.Note_Out);
        EXPECT_EQ(k.Loop_In, was.Loop_In);
        EXPECT_EQ(k.Loop_Out, was.Loop_Out);
        EXPECT_EQ(k.Release_In, was.Release_In);
        EXPECT_EQ(k.Release_Out, was.Release_Out);
        EXPECT_EQ(k.loopMode, was.loopMode);
        EXPECT_STREQ(k.name, was.name);
        EXPECT_EQ(kvReadFile(keySamplePath(folder("Samples"), "Flute", "Velocity 127", entry.first)),
                  audio[entry.first]);
    }
    kvSaveScreenshot(w(), "reopened_project");
}

TEST_F(CommandsJack, KeysOfAMidiKeyboardReachTheMonitorAndTheModel)
{
    ASSERT_NE(window(), nullptr);
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok());
    const std::string keyboardName = kvJackClientName("kvcommands keyboard");
    RtMidiOut keyboard(RtMidi::UNIX_JACK, keyboardName);
    keyboard.openVirtualPort("out");
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    model()->setMidiInDevice((keyboardName + ":out").c_str());
    w()->findChild<QAction*>("action_openMidiMonitor")->trigger();
    QWidget* monitor = MainWindowTester::midiMonitor(*w());
    auto* rows = monitor->findChild<QTreeWidget*>("treeWidget_midiCommands");
    ASSERT_NE(rows, nullptr);
    log();
    // The window's thread runs while the test waits.
    auto untilShown = [](const std::function<bool()>& done) {
        return kvWaitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return done();
        }, 20);
    };

    // Sent from the keyboard's JACK port; the program's input callback only
    // queues them for the window's thread, where both the monitor and the
    // MIDI bridge (which auditions the key) take them.
    kvRepeatOnXrun(watch, "a key from the MIDI keyboard", [&] {
        rows->clear();
        listener.clear();
        std::vector<unsigned char> program{0xC1, 7}, note{0x91, 64, 90};
        keyboard.sendMessage(&program);
        keyboard.sendMessage(&note);
        ASSERT_TRUE(untilShown([&] { return rows->topLevelItemCount() >= 2 && logged("onKeyPlayed(64)"); }));
        ASSERT_EQ(rows->topLevelItemCount(), 2);
        EXPECT_EQ(rows->topLevelItem(0)->text(3), "note 64 on, vel=90 channel=2");
        EXPECT_EQ(rows->topLevelItem(1)->text(3), "program change: ID=7 channel=2");
    });
    kvSaveScreenshot(monitor, "midi_monitor_keyboard");
    std::vector<unsigned char> off{0x81, 64, 0};
    keyboard.sendMessage(&off);
    EXPECT_TRUE(untilShown([&] { return rows->topLevelItemCount() == 3; }));
    model()->setMidiInDevice(KV_NO_MIDI_IN);
}
