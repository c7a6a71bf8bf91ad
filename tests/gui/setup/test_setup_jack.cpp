// The project wizard in the real main window, started as the program starts
// (the engine lists the JACK test server's devices, fluidsynth among them):
// the projects it builds for three typical sets of answers, and, at the first
// start, a wizard project recorded from fluidsynth to the end and saved.
#include "ProjectWizard.h"
#include "commands_fixture.h"
#include "wizard_driver.h"

#include "kv_modal_answerer.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <string>

namespace {

// Drives the wizard against real JACK devices and compares the layers it builds with the answers
// given. One test replaces the recording dialog and checks only the projects; the other lets a
// recording run and examines the samples. The helpers turn a layer's key flags into a list that
// can be compared with an evenly spaced one.
class SetupJack : public JackWindowTest {
protected:
    SetupJack() : JackWindowTest("kvsetuptest") {}

    static bool hasMidiOut(const QString& name)
    {
        for (int i = 0; i < g_midiOutCount; ++i)
            if (QString::fromUtf8(g_midiOutNames[i]) == name)
                return true;
        return false;
    }
    // Looks up the current project on each call, so the same index refers to another project once
    // the wizard has built a new one.
    const KVmsl& layer(int i) { return model()->currentProject()->multisamples[i]; }
    // Collects in ascending order, the order everyNth produces, so the two vectors can be compared
    // directly.
    static std::vector<int> selectedKeys(const KVmsl& ms)
    {
        std::vector<int> keys;
        for (int k = 0; k < KV_KEYS; ++k)
            if (ms.keys[k].selected)
                keys.push_back(k);
        return keys;
    }
    // The upper end is included when the steps land on it: 36 to 96 by 6 gives 11 keys, with 96
    // the last. The step must be positive or the loop would not end.
    static std::vector<int> everyNth(int low, int high, int step)
    {
        std::vector<int> keys;
        for (int k = low; k <= high; k += step)
            keys.push_back(k);
        return keys;
    }
};

} // namespace

TEST_F(SetupJack, ThreeTypicalProjects)
{
    giveUpAfter(120000);
    ASSERT_NE(w(), nullptr);
    const int row = audioInRow(fluid());
    // Has to stop the test, because row is used further down as an index into the layer's channel
    // arrays.
    ASSERT_GE(row, 0) << "fluidsynth is not an audio input device";
    const QString midiOut = fluid() + ":midi_00";
    ASSERT_TRUE(hasMidiOut(midiOut));
    int recordings = 0;
    // Returning Rejected keeps the test to building projects. The counter, checked after each
    // trigger, shows that every wizard run led to the recording step exactly once.
    w()->dialogs.record = [&](KestrelvaneModel* m, const QString&, int32_t, QWidget*) {
        ++recordings;
        EXPECT_FALSE(m->isSemiAutomatic());
        return int(QDialog::Rejected);
    };
    KVwizardAnswers answers;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* wizard = qobject_cast<ProjectWizard*>(modal))
            kvFinishWizard(wizard, answers, &prompts);
    });
    const QString samples = folder("Samples");

    // One layer over 61 keys, fluidsynth's two outputs, program 1.
    answers.name = "Piano 61";
    answers.dataPath = samples;
    answers.audioInDevice = fluid();
    // These are positions in the page's channel boxes, counted from 0, and they reach the layer
    // unchanged.
    answers.leftChannel = 0;
    answers.rightChannel = 1;
    answers.sampleFormat = "44.1KHz, Stereo, 16bit";
    answers.midiOutDevice = midiOut;
    // Channel and program are entered counting from 1 but stored counting from 0, so both are
    // expected as 0 in the layer.
    answers.midiOutChannel = 1;
    answers.midiOutProgram = 1;
    answers.keys = "61 Keys";
    answers.noteLength = 2.0;
    answers.releaseLength = 0.5;
    w()->findChild<QAction*>("action_openProjectWizard")->trigger();
    ASSERT_EQ(recordings, 1);
    KVprj* project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project->name, "Piano 61");
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(samples));
    ASSERT_EQ(project->multisampleCount, 1);
    {
        const KVmsl& ms = layer(0);
        // A single layer spans all velocities and is named after the highest, 127.
        EXPECT_STREQ(ms.name, "Velocity 127");
        EXPECT_EQ(ms.mappingsettings.range_start, 0);
        EXPECT_EQ(ms.mappingsettings.range_end, 127);
        EXPECT_EQ(text(ms.AudioInDevice), fluid());
        // Channels are kept per input device, so they are read at fluidsynth's row.
        EXPECT_EQ(ms.AudioInChannelL[row], 0);
        EXPECT_EQ(ms.AudioInChannelR[row], 1);
        EXPECT_STREQ(ms.AudioInFormat, "44.1KHz, Stereo, 16bit");
        EXPECT_EQ(text(ms.MIDIoutDevice), midiOut);
        EXPECT_EQ(ms.MIDIoutChannel, 0);
        EXPECT_EQ(ms.MIDIoutProgram, 0);
        EXPECT_EQ(ms.MIDIoutProgram_active, 1);
        EXPECT_EQ(ms.KBrangeIn, 36);
        EXPECT_EQ(ms.KBrangeOut, 96);
        // keyStep was left at -1, so the spacing of 6 is the page's own default. The range 36 to
        // 96 makes up the 61 keys.
        EXPECT_EQ(selectedKeys(ms), everyNth(36, 96, 6));
        EXPECT_DOUBLE_EQ(ms.recordsettings.notelength1, 2.0);
        EXPECT_DOUBLE_EQ(ms.recordsettings.releaselength1, 0.5);
        EXPECT_EQ(ms.recordsettings.autoloop, 0);
    }

    // Three velocity layers over 88 keys, every third key, looped (complex, 70 %).
    answers.name = "Strings 88";
    // Answers not set again, such as the devices, folder and lengths, carry over from the first
    // project on purpose.
    answers.keys = "88 Keys";
    answers.velocityLayers = 3;
    answers.keyStep = 3;
    answers.autoLoop = true;
    answers.loopTemplate = "Complex";
    answers.loopStart = "70%";
    answers.midiOutProgram = 49;
    w()->findChild<QAction*>("action_openProjectWizard")->trigger();
    ASSERT_EQ(recordings, 2);
    ASSERT_EQ(model()->currentProject()->multisampleCount, 3);
    // 128 velocities do not divide evenly by three, so the layers hold 42, 43 and 43 values, with
    // no gap or overlap between them.
    const int ranges[3][2] = {{0, 41}, {42, 84}, {85, 127}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const KVmsl& ms = layer(i);
        EXPECT_EQ(ms.mappingsettings.range_start, ranges[i][0]);
        EXPECT_EQ(ms.mappingsettings.range_end, ranges[i][1]);
        // Each layer is played at the top of its range, and its name uses the same number: 41, 84
        // and 127.
        EXPECT_EQ(ms.MIDIoutAttackVelocity, ranges[i][1]);
        EXPECT_EQ(text(ms.name), QString("Velocity %1").arg(ranges[i][1]));
        EXPECT_EQ(ms.KBrangeIn, 21);
        EXPECT_EQ(ms.KBrangeOut, 108);
        // From 21 to 108 is 88 keys; every third one makes 30, with both ends included.
        EXPECT_EQ(selectedKeys(ms), everyNth(21, 108, 3));
        EXPECT_EQ(ms.MIDIoutProgram, 48);
        EXPECT_EQ(text(ms.AudioInDevice), fluid());
        EXPECT_EQ(ms.recordsettings.autoloop, 1);
        EXPECT_DOUBLE_EQ(ms.recordsettings.loopsearchlength, 1.5);
        // The one loop value that can be read straight off an answer, "70%". The others are what
        // the "Complex" template is expected to give together with that start.
        EXPECT_DOUBLE_EQ(ms.recordsettings.loopstart, 70.0);
        EXPECT_DOUBLE_EQ(ms.recordsettings.loopoutsearchstart, 83.5);
        EXPECT_DOUBLE_EQ(ms.recordsettings.xfadelength, 24.5);
        EXPECT_DOUBLE_EQ(ms.recordsettings.bfxfadelength, 25.0);
        EXPECT_STREQ(ms.recordsettings.xfadetype, "Exponential^2");
        EXPECT_STREQ(ms.recordsettings.bfxfadetype, "Exponential^2");
    }

    // A plug-in layer: no audio or MIDI device pages; the hosted plug-in both
    // ways, no program change.
    answers = KVwizardAnswers();
    answers.mode = KVwizardAnswers::Plugin;
    answers.name = "Plugin Layer";
    answers.dataPath = samples;
    // Zero counts as an answer for the driver, which skips only negative numbers. The layer must
    // end up with its program change switched off.
    answers.midiOutProgram = 0;
    answers.sampleFormat = "48KHz, Stereo, 24bit";
    w()->findChild<QAction*>("action_openProjectWizard")->trigger();
    ASSERT_EQ(recordings, 3);
    ASSERT_EQ(model()->currentProject()->multisampleCount, 1);
    const KVmsl& plugin = layer(0);
    EXPECT_STREQ(model()->currentProject()->name, "Plugin Layer");
    EXPECT_STREQ(plugin.AudioInDevice, "-Vst Plugin-");
    EXPECT_STREQ(plugin.MIDIoutDevice, "-Vst Plugin-");
    EXPECT_STREQ(plugin.AudioInFormat, "48KHz, Stereo, 24bit");
    EXPECT_EQ(plugin.MIDIoutProgram_active, 0);
    // No key range was answered, so the page's default applies, and it is the same range as "61
    // Keys".
    EXPECT_EQ(plugin.KBrangeIn, 36);
    EXPECT_EQ(plugin.KBrangeOut, 96);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
}

TEST_F(SetupJack, FirstStartWizardProjectRecordedFromFluidsynth)
{
    // The first start: the wizard flag is on in the settings file.
    g_prefs.showPrjWizardAtStartup = 1;
    // Must be saved before window() is called, since that call runs the start-up that opens the
    // wizard.
    ASSERT_EQ(KVprefs_save(), 1);
    const QString samples = folder("Samples");
    const QString target = folder("Projects");

    // A flute (program 73, wizard program 74) on three keys of 37, looped.
    KVwizardAnswers answers = kvFluidFluteAnswers(fluid(), "44.1KHz, Mono, 16bit");
    answers.name = "Flute";
    answers.dataPath = samples;
    // The 37 keys run from 48 to 84, so a step of 18 selects 48, 66 and 84.
    answers.keyStep = 18;
    answers.noteLength = 0.8;
    answers.releaseLength = 0.4;

    // Filled in by the answerer, because the wizard and the recording both run before window()
    // returns; the checks can only come afterwards.
    bool windowShownFirst = false;
    bool wizardSeen = false;
    bool started = false;
    QString recordLog;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* wizard = qobject_cast<ProjectWizard*>(modal)) {
            wizardSeen = true;
            // window() has not returned yet at this point, so the main window is fetched from the
            // start-up object, which may not exist or may not have one.
            MainWindow* window = startup() ? startup()->mainWindow() : nullptr;
            windowShownFirst = window && window->isVisible();
            if (window)
                repeatPassesStoppedByXruns(window);
            kvSaveScreenshot(wizard, "first_start_wizard");
            kvFinishWizard(wizard, answers, &prompts);
            return;
        }
        if (modal->objectName() != "RecordDialog")
            return;
        // Copied on every call while the dialog is up, so the latest text is at hand for the
        // failure messages after the dialog has gone.
        if (auto* log = modal->findChild<QPlainTextEdit*>("plainTextEdit_messages"))
            recordLog = log->toPlainText();
        // The answerer can be handed the same dialog again while it records; Start must be pressed
        // only the first time.
        if (!started) {
            started = true;
            prompts.choose(target + "/Flute.KVprj");  // the save after the recording
            modal->findChild<QPushButton*>("pushButton_startRecording")->click();
        }
    });
    // Set before window(), since the whole first start, recording included, happens inside that
    // call and could otherwise block for good.
    giveUpAfter(120000);

    ASSERT_NE(window(), nullptr);
    stopGivingUp();
    ASSERT_TRUE(wizardSeen) << "the wizard did not open at the first start";
    EXPECT_TRUE(windowShownFirst) << "the wizard must open after the window";
    ASSERT_TRUE(started) << "the recording dialog did not open";
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(target + "/Flute.KVprj")) << recordLog.toStdString();

    KVprj* project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project->name, "Flute");
    const KVmsl& ms = project->multisamples[0];
    EXPECT_EQ(ms.MIDIoutProgram, 73);
    EXPECT_EQ(ms.KBrangeIn, 48);
    EXPECT_EQ(ms.KBrangeOut, 84);
    for (int key : {48, 66, 84}) {
        SCOPED_TRACE(key);
        const KVmsl_key& k = ms.keys[key];
        // ASSERT, because the markers and the sample file checked next mean nothing without a
        // sample.
        ASSERT_EQ(k.hasSample, 1) << recordLog.toStdString();
        EXPECT_LT(k.Note_In, k.Note_Out);
        EXPECT_EQ(k.loopMode, KV_LOOP_FORWARD);
        // At 44.1KHz, 16-bit mono takes 88200 bytes a second, so 44100 bytes are half a second.
        // The 0.8 s note and 0.4 s release would come to about 105840, which leaves room for
        // trimming.
        EXPECT_GT(kvReadFile(keySamplePath(samples, "Flute", "Velocity 127", key)).size(), 44100)
            << "at least half a second of 16-bit mono";
    }
}
