// The recording dialog offscreen: record lists per scope and their messages,
// options in the INI file, countdown lines and note timing, skipping, offline
// bounce fields, closing during a take, write failures, semi-automatic
// takes kept and discarded through the check dialog, and takes spoilt by lost
// input or by a note left sounding; the take's saving and analysis as jobs.
#include "record_dialog_fixture.h"

#include "ProgressDialog.h"
#include "Prompt.h"
#include "RecordingCheckDialog.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_sample_fixtures.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"
#include "kv_keysample.h"
#include "kv_wav.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>

TEST_F(RecordDialogTest, RecordListPerScope)
{
    // Project A with three layers, project B with none, project C with two.
    addProject("A", 3, {60, 62});
    KVmsl* a1 = &model.currentProjectForEdit()->multisamples[1];
    a1->keys[20].selected = 1; // outside the key range 48..79: not counted
    addProject("B", 0);
    addProject("C", 2, {72});
    model.selectProject(0, true);
    model.selectMultisample(1, true);

    struct Case {
        int32_t scope;
        int entries;
        int selected;
    };
    const Case cases[] = {
        {RecordScope::SelectedMultisample, 1, 2},
        {RecordScope::SelectedProject, 3, 6},
        {RecordScope::AllProjects, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        open(c.scope);
        QString message;
        ASSERT_TRUE(RecordDialogTester::buildRecordList(*dialog, &message)) << message.toStdString();
        ASSERT_EQ(RecordDialogTester::recordCount(*dialog), c.entries);
        EXPECT_EQ(RecordDialogTester::selectedKeyCount(*dialog), c.selected);
        EXPECT_EQ(RecordDialogTester::emptyKeyCount(*dialog), c.selected);
        const RecordListEntry* list = RecordDialogTester::recordList(*dialog);
        if (c.scope == RecordScope::SelectedMultisample) {
            EXPECT_EQ(list[0].projectIndex, 0);
            EXPECT_EQ(list[0].multisampleIndex, 1);
            EXPECT_EQ(list[0].multisample, a1);
            EXPECT_EQ(list[0].keyCount, 2);
            EXPECT_EQ(list[0].keyMask[60 / 8], (1 << (60 % 8)) | (1 << (62 % 8)));
            EXPECT_EQ(list[0].keyMask[20 / 8], 0);
        }
        if (c.scope == RecordScope::AllProjects) {
            EXPECT_EQ(list[3].projectIndex, 2); // the empty project B adds nothing
            EXPECT_EQ(list[4].multisampleIndex, 1);
            EXPECT_EQ(list[4].keyMask[72 / 8], 1 << (72 % 8));
        }
    }
}

TEST_F(RecordDialogTest, RecordListFailures)
{
    open(RecordScope::SelectedProject);
    QString message;
    EXPECT_FALSE(RecordDialogTester::buildRecordList(*dialog, &message));
    EXPECT_EQ(message, "There's nothing to record.");

    addProject("Piano", 1, {});
    open(5);
    EXPECT_FALSE(RecordDialogTester::buildRecordList(*dialog, &message));
    EXPECT_EQ(message, "illegal menu id");

    open(RecordScope::SelectedMultisample);
    EXPECT_FALSE(RecordDialogTester::buildRecordList(*dialog, &message));
    EXPECT_EQ(message, "There aren't any Keys that need to be recorded.\n"
                       "Please click on \"All\" or \"Step\" on the left Keyboard Range Selector.\n"
                       "You can select single Keys to be recorded by Ctrl-clicking on them.");
    EXPECT_EQ(RecordDialogTester::recordList(*dialog), nullptr);

    model.currentMultisampleForEdit()->keys[60].selected = 1;
    KVutil_copyText(model.currentProjectForEdit()->datapath, "C:\\Samples\\Missing");
    EXPECT_FALSE(RecordDialogTester::buildRecordList(*dialog, &message));
    EXPECT_EQ(message, "The path \"C:\\Samples\\Missing\" doesn't exist.\n\n"
                       "Check the datapath in the project settings\nof the project \"Piano\"");

    // Start shows the message in an "Error" box and rejects the dialog.
    KVmodalAnswerer answerer;
    start();
    EXPECT_EQ(answerer.titles, QStringList{"Error"});
    EXPECT_EQ(answerer.texts.value(0), message);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(child<QPushButton>("pushButton_startRecording")->isEnabled());
}

TEST_F(RecordDialogTest, OptionsDefaultToTickedAndAreKeptInTheIniFile)
{
    const char* boxes[] = {"checkBox_recordOnlyEmptyKeySamples", "checkBox_keepLockedKeySamples",
                           "checkBox_closeDialogAfterRecording", "checkBox_verboseMode"};
    const char* keys[] = {"RecordDialog/RecordOnlyEmptyKeys", "RecordDialog/KeepLockedKeys",
                          "RecordDialog/CloseDialogAfterRecording", "RecordDialog/EnableVerboseMode"};
    open(RecordScope::SelectedMultisample);
    for (const char* box : boxes)
        EXPECT_TRUE(child<QCheckBox>(box)->isChecked()) << box;
    EXPECT_EQ(dialog->windowTitle(), "Record selected Multi-Sample (Automatic Mode)");
    EXPECT_FALSE(child("widget_semiAutomatic")->isVisible());

    for (int changed = 0; changed < 4; ++changed) {
        SCOPED_TRACE(keys[changed]);
        open(RecordScope::SelectedMultisample);
        for (int i = 0; i < 4; ++i)
            child<QCheckBox>(boxes[i])->setChecked(i != changed);
        child<QPushButton>("pushButton_close")->click(); // closing keeps what was set
        dialog.reset();
        const QSettings ini(KVutil_qtPath(data.recordPath("Kestrelvane.ini").c_str()), QSettings::IniFormat);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(ini.value(keys[i]).toBool(), i != changed) << keys[i];
        open(RecordScope::SelectedMultisample);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(child<QCheckBox>(boxes[i])->isChecked(), i != changed) << boxes[i];
    }
}

TEST_F(RecordDialogTest, AutomaticPassRecordsEveryKeyWithNoteTiming)
{
    KVprj* project = addProject("Organ", 1, {60, 62});
    FakeInput input(0.1); // the sound ends before the capture does
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_verboseMode")->setChecked(false);
    start();
    ASSERT_TRUE(waitForLog("Finished recording."));

    const QString file60 = KVutil_toSlashPath(
        KVutil_fromRecordText(KVkey_samplePath(60, project, "Layer 1").c_str()));
    const QStringList expected = {
        "init PROJECT \"Organ\"",
        "init MULTI-SAMPLE \"Layer 1\"",
        "recording starts in 0 second(s)",
        "Recording NOTE 60 (c3), rec.dur. = 0.2 seconds",
        "saving \"" + file60 + "\"",
        "init PROJECT \"Organ\"",
        "init MULTI-SAMPLE \"Layer 1\"",
        "recording starts in 0 second(s)",
        "Recording NOTE 62 (d3), rec.dur. = 0.2 seconds",
        "saving \"" + KVutil_toSlashPath(KVutil_fromRecordText(KVkey_samplePath(62, project, "Layer 1").c_str()))
            + "\"",
        "Finished recording.",
    };
    EXPECT_EQ(logLines(), expected);
    // Closed after recording (the option is ticked by default).
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Record selected Multi-Sample - 2 keys (2 done)");
    EXPECT_EQ(child<QProgressBar>("progressBar")->value(), 100);

    // The note-on goes out once the take holds its 0.5 s lead-in, the
    // note-off once it holds the note's 0.2 s more or has ended (timed by the
    // take's frames, not by the clock), on the layer's channel with its
    // velocities; the end of the pass silences the channel.
    const std::vector<std::string> sent = midiSent();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0], "onSendMidi(146 60 100,0)");
    EXPECT_EQ(sent[1], "onSendMidi(130 60 40,0)");
    EXPECT_EQ(sent[2], "onSendMidi(146 62 100,0)");
    EXPECT_EQ(sent[3], "onSendMidi(130 62 40,0)");
    EXPECT_EQ(sent.back(), "onSendMidi(178 123 0,0)");
    for (int on : {0, 2}) {
        EXPECT_GE(midi[on].frame, 22050);
        EXPECT_GE(midi[on + 1].frame, std::min(midi[on].frame + 8820, 30870));
        EXPECT_LE(midi[on + 1].frame, 30870); // within the take
    }

    for (int key : {60, 62}) {
        SCOPED_TRACE(key);
        const KVmsl_key& k = project->multisamples[0].keys[key];
        EXPECT_EQ(k.hasSample, 1);
        EXPECT_EQ(k.Note_In, 22049);
        EXPECT_EQ(k.Note_Out, 22050 + 4410);
        EXPECT_EQ(k.Silence_Out, 5880);
        KVwaveformat format;
        int32_t loopStart, loopEnd, unity, frames;
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVwav_readInfo(KVkey_samplePath(key, project, "Layer 1").c_str(), &format, &loopStart, &loopEnd,
                                 &unity, &frames, error),
                  1)
            << error;
        // Note + 0.5 s: the buffer was full, so no frame more.
        EXPECT_EQ(frames, KVaudio_getRecorder()->recordBuffer.frames);
        EXPECT_NEAR(frames, 44100 * 0.7, 1);
        EXPECT_EQ(format.nChannels, 2);
    }
    // The last take is chosen as it lands and shown once its read has landed.
    EXPECT_EQ(model.currentSample()->key, 62u);
    ASSERT_TRUE(kvTakeShown(model, 62));
    EXPECT_EQ(model.currentSample()->frames, KVaudio_getRecorder()->recordBuffer.frames);
}

TEST_F(RecordDialogTest, CountdownAnnouncesWholeSecondsThenCloseSilencesWithoutSaving)
{
    KVprj* project = addProject("Organ", 1, {60});
    KVmsl* layer = model.currentMultisampleForEdit();
    layer->recordsettings.recpause = 3.5;
    layer->recordsettings.notelength1 = 4.0;
    layer->recordsettings.releaselength1 = 1.0;
    open(RecordScope::SelectedMultisample);
    start();
    ASSERT_TRUE(waitForLog("Recording NOTE"));
    const qint64 captureAt = clock.elapsed();
    QStringList lines = logLines();
    lines = lines.mid(lines.indexOf("recording starts in 3.5 second(s)"));
    EXPECT_EQ(lines, (QStringList{"recording starts in 3.5 second(s)", "recording starts in 3 second(s)",
                                  "recording starts in 2 second(s)", "recording starts in 1 second(s)",
                                  "Recording NOTE 60 (c3), rec.dur. = 5 seconds"}));
    EXPECT_GE(captureAt, 3500);
    EXPECT_TRUE(KVaudio_isRecording());
    EXPECT_EQ(KVaudio_getRecorder()->recordBuffer.frames, static_cast<int>(44100 * 5.5));

    // Closed before the note-on: the note-off and All Notes Off go out, the
    // pending note-on never does (nothing is left to send it), and nothing is
    // saved.
    dialog->reject();
    EXPECT_FALSE(KVaudio_isRecording());
    EXPECT_EQ(midiSent(), (std::vector<std::string>{"onSendMidi(130 60 40,0)", "onSendMidi(178 123 0,0)"}));
    EXPECT_TRUE(RecordDialogTester::idle(*dialog));
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
}

TEST_F(RecordDialogTest, ShortPauseIsAnnouncedOnceAndClosingDuringTheCountdownStartsNoCapture)
{
    addProject("Organ", 1, {60});
    model.currentMultisampleForEdit()->recordsettings.recpause = 0.4;
    open(RecordScope::SelectedMultisample);
    start();
    ASSERT_TRUE(waitForLog("Recording NOTE 60 (c3), rec.dur. = 0.2 seconds"));
    EXPECT_EQ(logLines().filter("recording starts").join('|'), "recording starts in 0.4 second(s)");
    dialog->reject();

    model.currentMultisampleForEdit()->recordsettings.recpause = 1.0;
    open(RecordScope::SelectedMultisample);
    midi.clear();
    start();
    ASSERT_TRUE(waitForLog("recording starts in 1 second(s)"));
    dialog->reject();
    EXPECT_EQ(midiSent(), (std::vector<std::string>{"onSendMidi(130 60 40,0)", "onSendMidi(178 123 0,0)"}));
    EXPECT_TRUE(RecordDialogTester::idle(*dialog)); // no countdown left to start a capture
    EXPECT_FALSE(logLines().join('\n').contains("Recording NOTE"));
    EXPECT_FALSE(KVaudio_isRecording());
}

// A pass that would record no key says why before it starts, in the
// dialog's log and the status bar, where before it ran through to "0 key
// samples recorded". The dialog stays open where its options are the cause;
// recorded keys beside an empty one are skipped as the pass goes.
TEST_F(RecordDialogTest, APassThatWouldRecordNothingSaysWhyBeforeItStarts)
{
    const QString noKeys = "There aren't any Keys that need to be recorded.\n"
                           "Please click on \"All\" or \"Step\" on the left Keyboard Range Selector.\n"
                           "You can select single Keys to be recorded by Ctrl-clicking on them.";
    const QString allRecorded = "There aren't any Keys that need to be recorded: every selected Key already has a "
                                "Key-Sample, and \"Record only empty Key-Samples\" is checked.";
    struct Case {
        const char* what;
        std::vector<int> keys;     // selected
        std::vector<int> recorded; // with a take
        std::vector<int> locked;
        bool onlyEmpty;
        QString status; // the status bar's line; empty: the pass starts
        QStringList log;
        const char* box; // the box's title, null for none
    };
    const Case cases[] = {
        {"no key selected", {}, {}, {}, true,
         "There aren't any Keys that need to be recorded: no Key is selected for recording.", noKeys.split('\n'),
         "Error"},
        {"every selected key recorded, only empty ones", {60, 64}, {60, 64}, {}, true, allRecorded,
         {allRecorded, "Uncheck \"Record only empty Key-Samples\" to record them again."}, nullptr},
        {"every selected key locked", {60, 64}, {60, 64}, {60, 64}, false,
         "There aren't any Keys that need to be recorded: every selected Key is locked.",
         {"There aren't any Keys that need to be recorded: every selected Key is locked."}, nullptr},
        {"one of two recorded, only empty ones", {60, 64}, {60}, {}, true, QString(),
         {"Skipping NOTE 60 (c3)", "init PROJECT \"Organ 4\""}, nullptr},
    };
    struct StatusLines : KestrelvaneModelListener {
        explicit StatusLines(KestrelvaneModel& model) : model(model) { model.addListener(this); }
        ~StatusLines() { model.removeListener(this); }
        void onStatusMessage(const std::string& text) override { lines << QString::fromStdString(text); }
        KestrelvaneModel& model;
        QStringList lines;
    } status(model);
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVprj_reset();
        // A project of its own: the takes of the rows before stay on disk.
        addProject(("Organ " + std::to_string(++row)).c_str(), 1, c.keys);
        model.currentMultisampleForEdit()->recordsettings.recpause = 1.0;
        for (int key : c.recorded)
            writeKeyFile(key);
        for (int key : c.locked)
            model.currentMultisampleForEdit()->keys[key].locked = 1;
        open(RecordScope::SelectedMultisample, "Record all");
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(c.onlyEmpty);
        child<QCheckBox>("checkBox_closeDialogAfterRecording")->setChecked(false);
        status.lines.clear();
        midi.clear();
        KVmodalAnswerer answerer;
        start();
        if (c.status.isEmpty()) {
            ASSERT_TRUE(waitForLog("recording starts in 1 second(s)")) << logLines().join('\n').toStdString();
            EXPECT_EQ(logLines().mid(0, c.log.size()), c.log);
            EXPECT_TRUE(status.lines.isEmpty()) << status.lines.join(" | ").toStdString();
            dialog->reject();
            continue;
        }
        EXPECT_EQ(logLines(), c.log);
        EXPECT_EQ(status.lines, QStringList{c.status});
        EXPECT_EQ(answerer.titles, c.box ? QStringList{c.box} : QStringList());
        // No note went out and nothing started (the dialog that closes
        // silences the instrument).
        EXPECT_EQ(midiSent(), c.box ? std::vector<std::string>{"onSendMidi(178 123 0,0)"} : std::vector<std::string>{});
        EXPECT_TRUE(RecordDialogTester::idle(*dialog));
        EXPECT_FALSE(KVaudio_isRecording());
        if (!c.box) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(child<QPushButton>("pushButton_startRecording")->isEnabled());
            EXPECT_EQ(dialog->windowTitle(), "Record all (Automatic Mode)");
            if (c.onlyEmpty)
                kvSaveScreenshot(dialog.get(), "record-dialog-nothing-left-to-record");
        }
    }
}

TEST_F(RecordDialogTest, LockedKeysAreSkippedAndExternalLayersRecordNormallyWithOfflineBouncing)
{
    addProject("Organ", 1, {60, 62});
    writeKeyFile(60);
    writeKeyFile(62);
    model.currentMultisampleForEdit()->keys[60].locked = 1;
    model.currentMultisampleForEdit()->recordsettings.recpause = 1.0;
    FakeInput input(0.2);
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    start();
    ASSERT_TRUE(waitForLog("Recording NOTE 62"));
    const QStringList lines = logLines();
    EXPECT_EQ(lines.value(0), "Skipping NOTE 60 (c3)");
    EXPECT_TRUE(lines.contains("recording starts in 1 second(s)"));
    EXPECT_TRUE(lines.contains("Opening Audio In Device \"system\""));
    EXPECT_TRUE(lines.contains("with \"44.1KHz, Stereo, 16bit\""));
    EXPECT_EQ(model.currentMultisample()->keys[62].locked, 0);
    EXPECT_EQ(model.currentMultisample()->keys[62].hasSample, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !midiSent().empty(); }, 60000));
    EXPECT_EQ(midiSent().front(), "onSendMidi(146 62 100,0)");
    dialog->reject();
}

TEST_F(RecordDialogTest, OfflineBounceWritesTheRecorderFieldsAndSendsNoNote)
{
    addProject("Synth", 1, {60});
    KVmsl* layer = model.currentMultisampleForEdit();
    KVutil_copyText(layer->AudioInDevice, KV_VST_PLUGIN);
    layer->recordsettings.recpause = 3.0; // no countdown for a bounce
    layer->recordsettings.releaselength1 = 0.3;

    model.setAudioOutDevice(KV_NO_AUDIO_OUT);
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    start();
    EXPECT_EQ(answerer.titles, QStringList{"Info"});
    EXPECT_EQ(answerer.texts, QStringList{"Please select a valid audio out device to sample your plugin."});
    EXPECT_FALSE(dialog->isVisible());

    model.setAudioOutDevice("system");
    open(RecordScope::SelectedMultisample);
    midi.clear();
    start();
    // No countdown of the layer's 3 s pause: no announcement but the 0 s one.
    ASSERT_TRUE(waitForLog("Recording NOTE 60 (c3), rec.dur. = 0.5 seconds"));
    EXPECT_EQ(logLines().filter("recording starts"), QStringList{"recording starts in 0 second(s)"});
    KVaudioengine* recorder = KVaudio_getRecorder();
    EXPECT_TRUE(KVaudio_isRecording());
    EXPECT_EQ(recorder->bounceNote, 60);
    EXPECT_FLOAT_EQ(recorder->bouncePreSeconds, 0.5f);
    EXPECT_FLOAT_EQ(recorder->bounceNoteSeconds, 0.2f);
    EXPECT_FLOAT_EQ(recorder->bounceReleaseSeconds, 0.3f);
    EXPECT_EQ(recorder->bounceVelocityOn, 100);
    EXPECT_EQ(recorder->bounceVelocityOff, 40);
    EXPECT_EQ(recorder->bounceChannel, 2);

    // The render thread would fill the take; the take is then analysed with
    // the planned note length as the held time. No note went through the
    // model, however far the take came.
    FakeInput input(0.2);
    ASSERT_TRUE(waitForLog("Finished recording."));
    for (const std::string& sent : midiSent())
        EXPECT_NE(sent.rfind("onSendMidi(146 ", 0), 0u) << sent;
    const KVmsl_key& k = layer->keys[60];
    EXPECT_EQ(k.Note_In, 22049);
    EXPECT_EQ(k.Note_Out, 22049 + static_cast<int>(44100 * (0.2 - layer->recordsettings.latency * 0.001)));
    EXPECT_EQ(recorder->bounceNoteSeconds, 0.0f); // cleared by the stop
}

TEST_F(RecordDialogTest, FailedWriteShowsTheErrorAndRecordsNoFurtherKey)
{
    const std::string folder = data.recordPath("takes");
    ASSERT_TRUE(KVutil_makeDirectories(folder.c_str()));
    KVprj* project = addProject("Organ", 1, {60, 62});
    KVutil_copyText(project->datapath, folder.c_str());
    FakeInput input(0.2);
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    start();
    ASSERT_TRUE(waitForLog("Recording NOTE 60"));
    // The disk goes away under the first take.
    ASSERT_TRUE(QDir(KVutil_qtPath(folder.c_str())).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 60000));
    EXPECT_EQ(answerer.titles, QStringList{"Error"});
    EXPECT_TRUE(answerer.texts[0].startsWith("unable to open ")) << answerer.texts[0].toStdString();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecordDialogTester::idle(*dialog); }, 60000));
    EXPECT_FALSE(logLines().join('\n').contains("NOTE 62"));
    EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 0); // refreshed from the missing file
}

// The bridge could not open the layer's input device: the capture would wait
// for audio that never comes, so the pass stops with an error instead.
TEST_F(RecordDialogTest, DeviceLayerWithoutInputStreamGetsAnErrorAndSavesNothing)
{
    for (const bool semi : {false, true}) {
        SCOPED_TRACE(semi ? "semi-automatic" : "automatic");
        KVprj* project = addProject("Organ", 1, {60, 62});
        model.setSemiAutomatic(semi);
        KVaudio_getRecorder()->inputRunning = false;
        KVmodalAnswerer answerer;
        open(RecordScope::SelectedMultisample);
        child<QDoubleSpinBox>("doubleSpinBox_countdown")->setValue(0.1);
        midi.clear();
        start();
        if (semi)
            child<QPushButton>("pushButton_startCountdown")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 60000));
        EXPECT_EQ(answerer.titles, QStringList{"Error"});
        EXPECT_EQ(answerer.texts.value(0), "No audio is coming in for the Multi-Sample \"Layer 1\": "
                                           "its audio input device \"system\" could not be opened.");
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_TRUE(RecordDialogTester::idle(*dialog));
        EXPECT_FALSE(KVaudio_isRecording());
        EXPECT_FALSE(logLines().join('\n').contains("NOTE 62"));
        // The stop's note-off and all-notes-off, and no note-on before them.
        EXPECT_EQ(midiSent(), (std::vector<std::string>{"onSendMidi(130 60 40,0)", "onSendMidi(178 123 0,0)"}));
        EXPECT_FALSE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
        EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 0);
        EXPECT_EQ(answerer.texts.size(), 1);
    }
}

// ---------------------------------------------------------------------------
// Semi-automatic mode

TEST_F(RecordDialogTest, SemiAutomaticTakeDiscardedThenKeptThroughTheCheckDialog)
{
    KVprj* project = addProject("Guitar", 1, {60});
    model.setSemiAutomatic(true);
    FakeInput input(0.3);
    int checks = 0;
    bool loopEnabled = true;
    size_t toldFrom = 0;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        auto* check = qobject_cast<RecordingCheckDialog*>(modal);
        if (!check)
            return;
        ++checks;
        EXPECT_EQ(check->windowTitle(), "Check recorded Keysample");
        loopEnabled = check->findChild<QPushButton*>("pushButton_prehearLoop")->isEnabled();
        if (checks == 1) {
            check->findChild<QPushButton*>("pushButton_discard")->click();
        } else {
            toldFrom = listener.log.size();
            check->findChild<QLineEdit*>("lineEdit_keyName")->setText("Open E");
            check->findChild<QPushButton*>("pushButton_keep")->click();
        }
    });
    open(RecordScope::SelectedMultisample);
    EXPECT_EQ(dialog->windowTitle(), "Record selected Multi-Sample (Semi Automatic Mode)");
    EXPECT_TRUE(child("widget_semiAutomatic")->isVisible());
    EXPECT_FALSE(child("widget_semiAutomatic")->isEnabled());
    EXPECT_EQ(child<QPushButton>("pushButton_startRecording")->text(), "Start");
    child<QDoubleSpinBox>("doubleSpinBox_countdown")->setValue(0.2);
    child<QCheckBox>("checkBox_closeDialogAfterRecording")->setChecked(false);
    start();
    EXPECT_TRUE(child("widget_semiAutomatic")->isEnabled());
    auto* info = child<QLabel>("label_semiAutoRecInfo");
    auto* countdown = child<QPushButton>("pushButton_startCountdown");
    EXPECT_EQ(info->text(), "Next Key: 60");

    for (int take = 1; take <= 2; ++take) {
        SCOPED_TRACE(take);
        countdown->click();
        EXPECT_EQ(countdown->text(), "Stop Recording");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return logLines().count("Recording NOTE 60 (c3), rec.dur. = manual (max. 20 seconds)") == take; },
            60000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return KVaudio_isRecording() && KVaudio_takeProgress().frames > 44100
                    && info->text().startsWith("Recording: ");
            },
            60000));
        countdown->click(); // "Stop Recording"
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks == take; }, 60000));
        if (take == 1) {
            // The discarded take leaves the key to record again.
            ASSERT_TRUE(QTest::qWaitFor([&] { return info->text() == "Next Key: 60"; }, 60000));
            EXPECT_EQ(RecordDialogTester::doneCount(*dialog), 0);
            EXPECT_EQ(info->text(), "Next Key: 60");
            EXPECT_EQ(countdown->text(), "Start Countdown");
            EXPECT_FALSE(logLines().join('\n').contains("Finished"));
        }
    }
    ASSERT_TRUE(waitForLog("Finished recording."));
    EXPECT_EQ(RecordDialogTester::doneCount(*dialog), 1);
    EXPECT_FALSE(loopEnabled); // no automatic loop, nothing to prehear as a loop
    const KVmsl_key& k = project->multisamples[0].keys[60];
    EXPECT_STREQ(k.name, "Open E");
    // The name kept in the check dialog reaches the views once.
    EXPECT_EQ(std::count(listener.log.begin() + toldFrom, listener.log.end(), "onKeyRecordChanged(60)"), 1);
    kvSaveScreenshot(dialog.get(), "record_dialog_semi_automatic_kept");
    EXPECT_EQ(k.Note_In, 22049);
    EXPECT_EQ(k.Note_Out, 22050 + 13230); // where the sound ends: no note-off time here
    EXPECT_EQ(k.releaseEnabled, 0);
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
    EXPECT_FALSE(child("widget_semiAutomatic")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("pushButton_startRecording")->isEnabled());
}

TEST_F(RecordDialogTest, SemiAutomaticStopBeforeTheCountdownEndsStartsNoTake)
{
    addProject("Guitar", 1, {60});
    model.setSemiAutomatic(true);
    open(RecordScope::SelectedMultisample);
    child<QDoubleSpinBox>("doubleSpinBox_countdown")->setValue(5.0);
    start();
    auto* countdown = child<QPushButton>("pushButton_startCountdown");
    auto* info = child<QLabel>("label_semiAutoRecInfo");
    countdown->click();
    // The countdown shows the seconds still to go, below zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->text().startsWith("Countdown: -"); }, 60000));
    bool number = false;
    const double toGo = info->text().mid(QString("Countdown: ").size()).toDouble(&number);
    EXPECT_TRUE(number) << info->text().toStdString();
    EXPECT_GT(toGo, -5.0);
    EXPECT_LT(toGo, 0.0);
    countdown->click();
    EXPECT_EQ(countdown->text(), "Start Countdown");
    EXPECT_EQ(info->text(), "Next Key: 60");
    EXPECT_EQ(child<QLabel>("label_recordedSize")->text(), "0.0 MB");
    EXPECT_TRUE(RecordDialogTester::idle(*dialog)); // the countdown cannot start a take any more
    EXPECT_FALSE(KVaudio_isRecording());
    EXPECT_FALSE(logLines().join('\n').contains("Recording NOTE"));

    // The recorded-size display of a 10 s take in 44.1 kHz stereo 16 bit.
    KVaudio_getRecorder()->recordBuffer.params = KVaudio_getRecorder()->inputParams;
    KVaudio_getRecorder()->recordBuffer.position = 441000;
    KVaudio_getRecorder()->capturedFrames = 441000; // the count the callback publishes
    RecordDialogTester::recordingTick(*dialog);
    EXPECT_EQ(child<QLabel>("label_recordedSize")->text(), "1.68 MB");
}

TEST_F(RecordDialogTest, CheckDialogAuditionsThroughTheModelAndStopsWhenItGoes)
{
    addProject("Guitar", 1, {60});
    KVmsl* layer = model.currentMultisampleForEdit();
    struct Case {
        bool loaded;
        int loopMode;
        bool loopButton;
        bool opensWhileTheTakeIsRead; // the check follows the take's landing
    };
    for (const Case c : {Case{false, 0, false, false}, Case{true, KV_LOOP_NONE, false, false},
                         Case{true, KV_LOOP_FORWARD, true, false}, Case{true, KV_LOOP_FORWARD, true, true}}) {
        SCOPED_TRACE(c.loopMode);
        SCOPED_TRACE(c.opensWhileTheTakeIsRead);
        auto landed = [&] { return !model.isTakeLoading() && model.currentSample()->data; };
        if (c.loaded) {
            const std::string path = KVkey_samplePath(60, model.currentProject(), layer->name);
            ASSERT_TRUE(kvWriteFile(KVutil_localPath(path), kvWavPcm(1, 44100, 16, QByteArray(4000, '\0'))));
            layer->keys[60].loopMode = static_cast<uint8_t>(c.loopMode);
            ASSERT_TRUE(model.selectKey(60, true));
            if (!c.opensWhileTheTakeIsRead) {
                ASSERT_TRUE(QTest::qWaitFor(landed, 60000));
            }
        }
        auto check = std::make_unique<RecordingCheckDialog>(&model);
        auto* loop = check->findChild<QPushButton*>("pushButton_prehearLoop");
        if (c.opensWhileTheTakeIsRead) {
            EXPECT_FALSE(loop->isEnabled()) << "no loop to hear before the take is there";
            ASSERT_TRUE(QTest::qWaitFor(landed, 60000));
        }
        listener.clear();
        EXPECT_TRUE(check->isModal());
        EXPECT_TRUE(check->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(loop->isEnabled(), c.loopButton);
        EXPECT_EQ(check->findChild<QLineEdit*>("lineEdit_keyName")->maxLength(), 48);
        EXPECT_EQ(check->keyName(), "");
        check->findChild<QPushButton*>("pushButton_prehearStop")->click();
        EXPECT_EQ(listener.log, std::vector<std::string>{"onSamplePlayStopped()"});
        // Closing the window discards the take; going away stops playback.
        check->show();
        check->close();
        EXPECT_EQ(check->result(), QDialog::Rejected);
        listener.clear();
        check.reset();
        EXPECT_EQ(listener.log, std::vector<std::string>{"onSamplePlayStopped()"});
    }
}

TEST_F(RecordDialogTest, LoopLinesFollowTheSavingLineWithTheirLeadingBlanks)
{
    addProject("Organ", 1, {60});
    FakeInput input(0.15);
    struct Case {
        int mode;
        const char* line;
    };
    const Case cases[] = {{KV_LOOP_FORWARD, "\n        searching for loop-Out, search dur. = "},
                          {KV_LOOP_FORWARD_BACKWARD, "\n       setting loop-Out\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        model.currentMultisampleForEdit()->recordsettings.autoloop = static_cast<uint8_t>(c.mode);
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
        start();
        ASSERT_TRUE(waitForLog("Finished recording."));
        const QString text = child<QPlainTextEdit>("plainTextEdit_messages")->toPlainText();
        const int saving = text.indexOf("saving \"");
        ASSERT_GE(saving, 0);
        EXPECT_GT(text.indexOf(c.line), saving) << text.toStdString();
        const KVmsl_key& k = model.currentMultisample()->keys[60];
        EXPECT_EQ(k.loopMode, c.mode);
        EXPECT_LT(k.Loop_In, k.Loop_Out);
    }
}

// ---------------------------------------------------------------------------
// Spoilt takes: lost input frames and notes left sounding

namespace {

// The peak magnitude of the first `frames` frames of a 16-bit WAV file.
int leadInPeak(const std::string& path, int frames)
{
    KVwaveformat format;
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    char error[KV_MSG_SIZE];
    if (KVwav_readData(path.c_str(), &format, &data, &bytes, error) != 1)
        return -1;
    int peak = 0;
    const int samples = std::min(bytes / 2, frames * format.nChannels);
    for (int i = 0; i < samples; ++i) {
        int16_t v;
        std::memcpy(&v, data + 2 * i, 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    KVutil_freeAndNull(&data);
    return peak;
}

// An instrument played through the model's MIDI: a square wave while any note
// is held, fed to the take in blocks of 0.1 s like FakeInput. It may lose the
// first note-off of one key (that note sounds on until a later note-off or All
// Notes Off) or be stuck on that key whatever it is sent. Chosen captures
// (counted from 1, the waits for silence among them) lose their second block.
class FakeInstrument {
public:
    enum class Fault { LosesFirstNoteOff, Stuck };
    FakeInstrument(Fault fault, int faultyKey) : fault_(fault), faultyKey_(faultyKey)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { feed(); });
        timer_.start(10);
    }
    void dropInputInCaptures(std::set<int> captures) { dropIn_ = std::move(captures); }
    // One entry of the recording listener, "onSendMidi(status data1 data2,0)".
    void midi(const std::string& entry)
    {
        int status = 0, data1 = 0, data2 = 0, delay = 0;
        if (std::sscanf(entry.c_str(), "onSendMidi(%d %d %d,%d)", &status, &data1, &data2, &delay) != 4)
            return;
        const bool stuck = fault_ == Fault::Stuck && data1 == faultyKey_;
        if ((status & 0xF0) == 0x90 && data2 > 0) {
            held_.insert(data1);
        } else if ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90) {
            if (fault_ == Fault::LosesFirstNoteOff && data1 == faultyKey_ && !lostOne_)
                lostOne_ = true;
            else if (!stuck)
                held_.erase(data1);
        } else if ((status & 0xF0) == 0xB0 && data1 == 123) {
            const bool keep = fault_ == Fault::Stuck && held_.count(faultyKey_);
            held_.clear();
            if (keep)
                held_.insert(faultyKey_);
        }
    }

private:
    void feed()
    {
        if (!KVaudio_isRecording())
            return;
        const int frames = 4410;
        const int first = KVaudio_takeProgress().frames;
        if (first == 0)
            ++captures_;
        std::vector<int16_t> block(static_cast<size_t>(frames) * 2, 0);
        if (!held_.empty())
            for (int i = 0; i < frames; ++i)
                block[2 * i] = block[2 * i + 1] = ((first + i) / 50) % 2 ? -12000 : 12000;
        KVinputStatus status;
        status.xrun = first == frames && dropIn_.count(captures_);
        KVaudio_inputBuffer(KVaudio_getRecorder(), block.data(), frames, status);
    }

    Fault fault_;
    int faultyKey_;
    bool lostOne_ = false;
    std::set<int> held_;
    std::set<int> dropIn_;
    int captures_ = 0;
    QTimer timer_;
};

// The instrument hears what the model sends, for as long as the listener
// lives: the dialog still sends when the fixture destroys it.
std::shared_ptr<FakeInstrument> playOn(KVrecordingListener& listener, FakeInstrument::Fault fault, int faultyKey)
{
    auto instrument = std::make_shared<FakeInstrument>(fault, faultyKey);
    listener.onEntry = [instrument, record = listener.onEntry](const std::string& entry) {
        record(entry);
        instrument->midi(entry);
    };
    return instrument;
}

} // namespace

TEST_F(RecordDialogTest, TakeThatLostInputIsRecordedAgainAndNeverSaved)
{
    KVprj* project = addProject("Organ", 1, {60, 62});
    FakeInput input(0.1);
    input.dropInputInTakes({1}); // the first take of key 60
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_verboseMode")->setChecked(false);
    start();
    ASSERT_TRUE(waitForLog("Finished recording."));

    const QString file60 =
        KVutil_toSlashPath(KVutil_fromRecordText(KVkey_samplePath(60, project, "Layer 1").c_str()));
    const QStringList lines = logLines();
    const QStringList expected = {
        "init PROJECT \"Organ\"",
        "init MULTI-SAMPLE \"Layer 1\"",
        "recording starts in 0 second(s)",
        "Recording NOTE 60 (c3), rec.dur. = 0.2 seconds",
        "Lost 4410 frame(s) of audio input at frame 4410 during NOTE 60 (c3) (the device reported them dropped): recording it again (1 of 3)",
        "recording starts in 0 second(s)",
        "Recording NOTE 60 (c3), rec.dur. = 0.2 seconds",
        "saving \"" + file60 + "\"",
    };
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    EXPECT_EQ(lines.filter("saving").size(), 2); // the spoilt take was never written
    EXPECT_EQ(lines.filter("Lost ").size(), 1);
    EXPECT_EQ(input.takesStarted(), 3);
    // Both notes of key 60 were played twice; the pass counts each key once.
    const std::vector<std::string> sent = midiSent();
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6),
              (std::vector<std::string>{"onSendMidi(146 60 100,0)", "onSendMidi(130 60 40,0)",
                                        "onSendMidi(146 60 100,0)", "onSendMidi(130 60 40,0)",
                                        "onSendMidi(146 62 100,0)", "onSendMidi(130 62 40,0)"}));
    EXPECT_EQ(dialog->windowTitle(), "Record selected Multi-Sample - 2 keys (2 done)");
    EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 1);
    EXPECT_EQ(project->multisamples[0].keys[60].Note_In, 22049);
}

TEST_F(RecordDialogTest, KeyThatLosesInputInFourTakesStopsThePassAndKeepsItsOldFile)
{
    KVprj* project = addProject("Organ", 1, {60, 62, 64});
    writeKeyFile(62);
    const QByteArray old62 = kvReadFile(KVutil_localPath(KVkey_samplePath(62, project, "Layer 1")));
    FakeInput input(0.1);
    input.dropInputInTakes({2, 3, 4, 5}); // every take of key 62
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    start();
    EXPECT_EQ(stopMessage(answerer),
              "NOTE 62 (d3) of the Multi-Sample \"Layer 1\" still lost audio input after 3 retakes. Recording stopped.\n\n"
              "The computer did not keep up with the audio input device \"system\". Close other programs, then "
              "record the remaining keys again.");

    const QStringList lost = logLines().filter("Lost ");
    EXPECT_EQ(lost, (QStringList{"Lost 4410 frame(s) of audio input at frame 4410 during NOTE 62 (d3) (the device reported them dropped): recording it again (1 of 3)",
                                 "Lost 4410 frame(s) of audio input at frame 4410 during NOTE 62 (d3) (the device reported them dropped): recording it again (2 of 3)",
                                 "Lost 4410 frame(s) of audio input at frame 4410 during NOTE 62 (d3) (the device reported them dropped): recording it again (3 of 3)",
                                 "Lost 4410 frame(s) of audio input at frame 4410 during NOTE 62 (d3) (the device reported them dropped)"}));
    EXPECT_EQ(input.takesStarted(), 5);
    EXPECT_FALSE(logLines().join('\n').contains("NOTE 64"));
    // Key 60 was kept; key 62's file from before is untouched.
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePath(62, project, "Layer 1"))), old62);
    EXPECT_EQ(logLines().filter("saving").size(), 1);
    // The stop silenced the channel.
    EXPECT_EQ(midiSent().back(), "onSendMidi(178 123 0,0)");
}

// Takes that hold a block of digital zeros inside the note, from one of the
// input's cycle boundaries (its blocks) to the next. Key 60's retake holds
// them at the same place after its note-on: they are the instrument's own,
// and the retake is kept, the log saying so. Key 62's takes hold them at
// another place each time: lost input, and after the retakes a key may have
// the pass stops with a box that says what was seen and blames nothing the
// user could close.
TEST_F(RecordDialogTest, ZerosOnTheInputsCycleBoundariesAreRecordedAgainUnlessTheRetakeHoldsThemAtTheSamePlace)
{
    KVprj* project = addProject("Organ", 1, {60, 62, 64});
    project->multisamples[0].recordsettings.notelength1 = 1.0;
    FakeInput input(1.0);
    input.zerosInTakes({{1, 30870}, {2, 30870}, {3, 26460}, {4, 35280}, {5, 44100}, {6, 52920}});
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    start();
    EXPECT_EQ(stopMessage(answerer),
              "NOTE 62 (d3) of the Multi-Sample \"Layer 1\" still lost audio input after 3 retakes. Recording stopped.\n\n"
              "The last take held digital zeros in whole periods from the input's cycle boundary at frame 52920 to "
              "the one at frame 57330, where no earlier take held any: cycles of the instrument's output into the "
              "audio input device \"system\" were lost. A silence the instrument plays itself falls at the same "
              "place in every take and is kept. Check the instrument, then record the remaining keys again.");
    auto zeros = [](const char* note, int frame, const QString& end) {
        return QString("The audio input held 4410 frame(s) of digital zeros at frame %1 inside the sounding note "
                       "during %2 (whole periods of 4410 frame(s) between the input's cycle boundaries at frames %1 "
                       "and %3, as a cycle the instrument's client skipped leaves them)%4")
            .arg(frame)
            .arg(note)
            .arg(frame + 4410)
            .arg(end);
    };
    const QStringList lines = logLines();
    EXPECT_EQ(lines.filter("digital zeros"),
              (QStringList{zeros("NOTE 60 (c3)", 30870, ": recording it again (1 of 3)"),
                           "The take of NOTE 60 (c3) holds 4410 frame(s) of digital zeros at frame 30870 on the "
                           "input's cycle boundaries, 8820 frame(s) after its note-on, as an earlier take did: the "
                           "instrument's own sound, kept",
                           zeros("NOTE 62 (d3)", 26460, ": recording it again (1 of 3)"),
                           zeros("NOTE 62 (d3)", 35280, ": recording it again (2 of 3)"),
                           zeros("NOTE 62 (d3)", 44100, ": recording it again (3 of 3)"),
                           zeros("NOTE 62 (d3)", 52920, "")}))
        << lines.join('\n').toStdString();
    EXPECT_EQ(input.takesStarted(), 6);
    EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 1);
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(62, project, "Layer 1").c_str()));
    EXPECT_EQ(lines.filter("saving").size(), 1);
}

// A JACK input: the server reports an xrun during key 60's first take, whose
// block after the note's first one is that block again (a late client's
// stale buffer): the key is recorded again, and its second take, beside an
// xrun too but whole, is kept. Key 62 takes the stale block every time: the
// pass stops after the retakes a key may have, as for lost input.
TEST_F(RecordDialogTest, TakeWithAStalePeriodBesideAnXrunIsRecordedAgainAndAWholeOneKept)
{
    KVprj* project = addProject("Organ", 1, {60, 62, 64});
    project->multisamples[0].recordsettings.notelength1 = 0.5;
    FakeInput input(0.3);
    input.xrunInTakes({1, 3, 4, 5, 6}, {2});
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_verboseMode")->setChecked(false);
    start();
    EXPECT_EQ(stopMessage(answerer),
              "NOTE 62 (d3) of the Multi-Sample \"Layer 1\" still lost audio input after 3 retakes. Recording stopped.\n\n"
              "The computer did not keep up with the audio input device \"system\". Close other programs, then "
              "record the remaining keys again.");

    const QString file60 =
        KVutil_toSlashPath(KVutil_fromRecordText(KVkey_samplePath(60, project, "Layer 1").c_str()));
    const QString stale = "The audio input repeated a period of 4410 frame(s) at frame 26460 after an xrun during ";
    const QStringList expected = {
        "init PROJECT \"Organ\"",
        "init MULTI-SAMPLE \"Layer 1\"",
        "recording starts in 0 second(s)",
        "Recording NOTE 60 (c3), rec.dur. = 0.5 seconds",
        stale + "NOTE 60 (c3): recording it again (1 of 3)",
        "recording starts in 0 second(s)",
        "Recording NOTE 60 (c3), rec.dur. = 0.5 seconds",
        "saving \"" + file60 + "\"",
    };
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(0, expected.size()), expected) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("repeated a period"),
              (QStringList{stale + "NOTE 60 (c3): recording it again (1 of 3)",
                           stale + "NOTE 62 (d3): recording it again (1 of 3)",
                           stale + "NOTE 62 (d3): recording it again (2 of 3)",
                           stale + "NOTE 62 (d3): recording it again (3 of 3)", stale + "NOTE 62 (d3)"}));
    EXPECT_EQ(input.takesStarted(), 6);
    EXPECT_EQ(lines.filter("saving").size(), 1);
    EXPECT_FALSE(lines.join('\n').contains("NOTE 64"));
    EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 1);
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(62, project, "Layer 1").c_str()));
}

TEST_F(RecordDialogTest, SemiAutomaticTakeThatLostInputIsOfferedAgainWithoutTheCheck)
{
    KVprj* project = addProject("Guitar", 1, {60});
    model.setSemiAutomatic(true);
    FakeInput input(0.3);
    input.dropInputInTakes({1});
    int checks = 0;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* check = qobject_cast<RecordingCheckDialog*>(modal)) {
            ++checks;
            check->findChild<QPushButton*>("pushButton_keep")->click();
        }
    });
    open(RecordScope::SelectedMultisample);
    child<QDoubleSpinBox>("doubleSpinBox_countdown")->setValue(0.2);
    start();
    auto* info = child<QLabel>("label_semiAutoRecInfo");
    auto* countdown = child<QPushButton>("pushButton_startCountdown");
    for (int take = 1; take <= 2; ++take) {
        SCOPED_TRACE(take);
        countdown->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return KVaudio_isRecording() && KVaudio_takeProgress().frames > 44100; }, 60000));
        countdown->click(); // "Stop Recording"
        if (take == 1) {
            ASSERT_TRUE(waitForLog("Lost 4410 frame(s) of audio input at frame 4410 during NOTE 60 (c3) (the device reported them dropped): recording it again (1 of 3)"));
            EXPECT_EQ(checks, 0); // nothing to check: the take is gone
            EXPECT_EQ(info->text(), "Next Key: 60");
            EXPECT_EQ(countdown->text(), "Start Countdown");
            EXPECT_EQ(child<QLabel>("label_recordedSize")->text(), "0.0 MB");
            EXPECT_FALSE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
        }
    }
    ASSERT_TRUE(waitForLog("Finished recording."));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(project->multisamples[0].keys[60].hasSample, 1);
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
}

// Key 60's note-off is lost: the note sounds into key 62's lead-in, which is
// stopped before its note-on; the note is silenced and key 62 recorded again.
TEST_F(RecordDialogTest, NoteLeftSoundingIsSilencedAndTheNextKeyRecordedAgain)
{
    KVprj* project = addProject("Organ", 1, {60, 62});
    playOn(listener, FakeInstrument::Fault::LosesFirstNoteOff, 60);
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_verboseMode")->setChecked(false);
    start();
    ASSERT_TRUE(waitForLog("recording it again"));
    kvSaveScreenshot(dialog.get(), "record_note_left_sounding");
    ASSERT_TRUE(waitForLog("Finished recording."));

    QStringList lines = logLines();
    lines = lines.mid(lines.indexOf("Recording NOTE 62 (d3), rec.dur. = 0.2 seconds"));
    const QStringList expected = {
        "Recording NOTE 62 (d3), rec.dur. = 0.2 seconds",
        "The input is not silent before NOTE 62 (d3) (-8.7 dB): sending Note Off and All Notes Off",
        "The input is silent again before NOTE 62 (d3): recording it again (1 of 3)",
        "recording starts in 0 second(s)",
        "Recording NOTE 62 (d3), rec.dur. = 0.2 seconds",
    };
    EXPECT_EQ(lines.mid(0, expected.size()), expected) << logLines().join('\n').toStdString();
    // The note-off of the note left sounding again, All Notes Off on the
    // layer's channel (2), then key 62 from its lead-in.
    const std::vector<std::string> sent = midiSent();
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + std::min<size_t>(sent.size(), 6)),
              (std::vector<std::string>{"onSendMidi(146 60 100,0)", "onSendMidi(130 60 40,0)",
                                        "onSendMidi(130 60 40,0)", "onSendMidi(178 123 0,0)",
                                        "onSendMidi(146 62 100,0)", "onSendMidi(130 62 40,0)"}));
    // Key 62's take begins in silence, so its note starts where it was played.
    const std::string path = KVkey_samplePath(62, project, "Layer 1");
    EXPECT_EQ(leadInPeak(path, 22050), 0);
    const KVmsl_key& k = project->multisamples[0].keys[62];
    EXPECT_EQ(k.hasSample, 1);
    EXPECT_GE(k.Note_In, 22049);
    EXPECT_LT(k.Note_In, 22050 + 4410);
    EXPECT_EQ(dialog->windowTitle(), "Record selected Multi-Sample - 2 keys (2 done)");
}

// A note that neither its note-off nor All Notes Off stops: the pass waits for
// silence as long as the key's release, then stops naming the key.
TEST_F(RecordDialogTest, NoteThatDoesNotStopEndsThePassAfterTheReleaseTime)
{
    KVprj* project = addProject("Organ", 1, {60, 62});
    model.currentMultisampleForEdit()->recordsettings.releaselength1 = 1.5;
    playOn(listener, FakeInstrument::Fault::Stuck, 60);
    KVmodalAnswerer answerer;
    answerer.beforeAnswer = [](QMessageBox* box) { kvSaveScreenshot(box, "record_not_silent_stop"); };
    open(RecordScope::SelectedMultisample);
    start();
    EXPECT_EQ(stopMessage(answerer),
              "The input of the Multi-Sample \"Layer 1\" did not fall silent within 1.5 second(s) of All Notes Off, "
              "before NOTE 62 (d3). Recording stopped.\n\nA note may still be sounding on the instrument: silence "
              "it, then record the remaining keys again.");
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("The input did not fall silent within 1.5 second(s)")) << lines.join('\n').toStdString();
    // The wait listened for the whole release time.
    EXPECT_EQ(KVaudio_getRecorder()->recordBuffer.frames, static_cast<int>(44100 * 1.5));
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(62, project, "Layer 1").c_str()));
    const std::vector<std::string> sent = midiSent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "onSendMidi(146 62 100,0)"), 0); // never played
}

// A key gets three retakes in all, whatever spoilt its takes: here one for a
// note left sounding, then two for lost input; the next loss ends the pass.
TEST_F(RecordDialogTest, RetakesOfEveryKindCountTogether)
{
    KVprj* project = addProject("Organ", 1, {60, 62});
    // Captures: 1 key 60, 2 key 62's loud lead-in, 3 the wait for silence,
    // 4 to 6 key 62 again.
    playOn(listener, FakeInstrument::Fault::LosesFirstNoteOff, 60)->dropInputInCaptures({4, 5, 6});
    KVmodalAnswerer answerer;
    answerer.beforeAnswer = [](QMessageBox* box) { kvSaveScreenshot(box, "record_lost_input_stop"); };
    open(RecordScope::SelectedMultisample);
    start();
    EXPECT_EQ(stopMessage(answerer),
              "NOTE 62 (d3) of the Multi-Sample \"Layer 1\" still lost audio input after 3 retakes. Recording stopped.\n\n"
              "The computer did not keep up with the audio input device \"system\". Close other programs, then "
              "record the remaining keys again.");
    EXPECT_EQ(logLines().filter("recording it again"),
              (QStringList{"The input is silent again before NOTE 62 (d3): recording it again (1 of 3)",
                           "Lost 4410 frame(s) of audio input at frame 4410 during NOTE 62 (d3) (the device reported them dropped): recording it again (2 of 3)",
                           "Lost 4410 frame(s) of audio input at frame 4410 during NOTE 62 (d3) (the device reported them dropped): recording it again (3 of 3)"}));
    EXPECT_TRUE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
    EXPECT_FALSE(KVutil_exists(KVkey_samplePath(62, project, "Layer 1").c_str()));
}

// ---------------------------------------------------------------------------
// Takes without signal

// Key 62's instrument gives nothing, then only the input's noise: both takes
// are thrown away, the key keeps its older file and the pass goes on; a quiet
// but real note (-50 dBFS over a noise floor near -80 dBFS) is kept. One box
// at the end lists the silent key.
TEST_F(RecordDialogTest, SilentKeyIsRecordedOnceMoreThenLeftAndListedAtTheEnd)
{
    KVprj* project = addProject("Organ", 1, {60, 62, 64});
    writeKeyFile(62);
    FakeInput input(0.1);
    input.setTakeLevels(2, 0, 0);    // key 62: silence
    input.setTakeLevels(3, 20, 0);   // key 62 again: the input's noise alone
    input.setTakeLevels(4, 3, 104);  // key 64: a quiet note
    KVmodalAnswerer answerer;
    answerer.beforeAnswer = [](QMessageBox* box) { kvSaveScreenshot(box, "record_silent_keys_listed"); };
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    start();
    ASSERT_TRUE(waitForLog("Finished recording.")) << logLines().join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 60000));
    EXPECT_EQ(answerer.titles, QStringList{"No Signal"});
    EXPECT_EQ(answerer.texts.value(0),
              "These keys gave no signal and were not recorded (their older files were kept):\n\n"
              "Layer 1: NOTE 62 (d3)\n\nCheck that the instrument plays them, then record them again.");
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("No signal in the take of NOTE 62 (d3) (peak -inf dB, lead-in -inf dB): recording it "
                               "again (1 of 3)"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(R"(^No signal in the take of NOTE 62 \(d3\) \(peak -6\d\.\d dB, )"
                                              R"(lead-in -6\d\.\d dB\): the key is left as it was$)"))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("No signal").size(), 2);
    EXPECT_EQ(lines.filter("saving").size(), 2); // 60 and 64

    const KVmsl* layer = &project->multisamples[0];
    EXPECT_EQ(kvReadFile(KVutil_localPath(KVkey_samplePath(62, project, "Layer 1"))), QByteArray("RIFF"));
    EXPECT_EQ(layer->keys[62].hasSample, 1);
    for (int key : {60, 64}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(layer->keys[key].hasSample, 1);
        EXPECT_GT(KVutil_fileSize(KVkey_samplePath(key, project, "Layer 1").c_str()), 44 + 22050 * 4);
        EXPECT_NEAR(layer->keys[key].Note_In, 22050, 441); // where the fake instrument starts
        EXPECT_LT(layer->keys[key].Note_In, layer->keys[key].Note_Out);
    }
    EXPECT_EQ(dialog->windowTitle(), "Record selected Multi-Sample - 3 keys (2 done)");
}

// An instrument that stays silent for three keys in a row: the pass pauses on
// a question naming the input device. Stopping leaves the remaining keys;
// going on records them (and lists every silent key at the end).
TEST_F(RecordDialogTest, ThreeSilentKeysInARowAskWhetherToStop)
{
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "go on");
        KVprj* project = addProject("Organ", 1, {60, 62, 64, 65});
        FakeInput input(0.1);
        for (int take = 1; take <= 6; ++take)
            input.setTakeLevels(take, 0, 0);
        KVmodalAnswerer answerer;
        answerer.prefer = stop ? QMessageBox::Yes : QMessageBox::No;
        answerer.beforeAnswer = [&](QMessageBox* box) {
            if (stop)
                kvSaveScreenshot(box, "record_three_silent_keys_question");
        };
        open(RecordScope::SelectedMultisample);
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return RecordDialogTester::idle(*dialog); }, 60000));
        ASSERT_GE(answerer.texts.size(), 1);
        EXPECT_EQ(answerer.titles.value(0), "No Signal");
        EXPECT_EQ(answerer.texts.value(0),
                  "Three keys in a row gave no signal, the last NOTE 64 (e3).\n\nIs the instrument on, and does it "
                  "reach the audio input device \"system\"?\n\nStop recording?");
        EXPECT_EQ(input.takesStarted(), stop ? 6 : 7);
        for (int key : {60, 62, 64})
            EXPECT_FALSE(KVutil_exists(KVkey_samplePath(key, project, "Layer 1").c_str())) << key;
        EXPECT_EQ(KVutil_exists(KVkey_samplePath(65, project, "Layer 1").c_str()), !stop);
        if (stop) {
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            EXPECT_EQ(answerer.texts.size(), 1);
            EXPECT_TRUE(logLines().contains("Recording stopped: no signal"));
        } else {
            EXPECT_TRUE(logLines().contains("Finished recording."));
            EXPECT_EQ(answerer.texts.value(1),
                      "These keys gave no signal and were not recorded (their older files were kept):\n\n"
                      "Layer 1: NOTE 60 (c3)\nLayer 1: NOTE 62 (d3)\nLayer 1: NOTE 64 (e3)\n\n"
                      "Check that the instrument plays them, then record them again.");
        }
        dialog.reset();
    }
}

// The layer's input device went away before its key began (the engine's
// watch flagged it): the pass stops before any countdown, naming the device.
// The dialog closes only when it is to close after recording; otherwise it
// stays with its log, ready to start again.
TEST_F(RecordDialogTest, LostInputDeviceStopsThePassBeforeTheCountdown)
{
    const QString message =
        "The audio input device \"system\" is gone. Recording stopped before NOTE 60 (c3) of the Multi-Sample "
        "\"Layer 1\"; nothing of this key was saved.\n\nConnect the device again, or choose it again under "
        "Audio In in the Input/Output panel, then record the remaining keys.";
    for (const bool closeAfter : {true, false}) {
        SCOPED_TRACE(closeAfter ? "close after recording" : "stay open");
        KVprj_reset();
        KVprj* project = addProject("Organ", 1, {60});
        project->multisamples[0].recordsettings.recpause = 30.0; // never reached
        KVaudio_getRecorder()->inputRunning = true;
        FakeInput input(0.1);
        KVaudio_getRecorder()->inputLost = true;
        KVmodalAnswerer answerer;
        answerer.beforeAnswer = [closeAfter](QMessageBox* box) {
            kvSaveScreenshot(box, closeAfter ? "record_input_device_gone" : "record_input_device_gone_stays");
        };
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_closeDialogAfterRecording")->setChecked(closeAfter);
        start();
        if (closeAfter) {
            EXPECT_EQ(stopMessage(answerer), message);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 60000));
            EXPECT_EQ(answerer.texts.value(0), message);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(QTest::qWaitFor([&] { return RecordDialogTester::idle(*dialog); }, 60000));
            EXPECT_TRUE(logLines().contains("The audio input device \"system\" is gone"));
            EXPECT_TRUE(child<QPushButton>("pushButton_startRecording")->isEnabled());
            kvSaveScreenshot(dialog.get(), "record_dialog_after_device_gone");
        }
        EXPECT_FALSE(logLines().join('\n').contains("recording starts in"));
        EXPECT_EQ(input.takesStarted(), 0);
        EXPECT_FALSE(KVutil_exists(KVkey_samplePath(60, project, "Layer 1").c_str()));
        dialog.reset();
        KVaudio_getRecorder()->inputLost = false;
    }
}

TEST_F(RecordDialogTest, AShortLoopIsLoggedAndLeftOffAndThePassTellsItsEnd)
{
    // The loop start so late in the note that less than the compare window
    // remains: the log says so after the loop line, and the key has no loop.
    addProject("Organ", 1, {60});
    FakeInput input(0.15);
    model.currentMultisampleForEdit()->recordsettings.autoloop = KV_LOOP_FORWARD_BACKWARD;
    model.currentMultisampleForEdit()->recordsettings.loopstart = 99.99;
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    QSignalSpy finished(dialog.get(), &RecordDialog::passFinished);
    start();
    ASSERT_TRUE(waitForLog("Finished recording."));
    const QString text = child<QPlainTextEdit>("plainTextEdit_messages")->toPlainText();
    const int setting = text.indexOf("\n       setting loop-Out\n");
    const int leftOff = text.indexOf(
        QRegularExpression("\n        loop of \\d+ frames is shorter than the compare window of the loop search: "
                           "loop left off\n"));
    ASSERT_GE(setting, 0) << text.toStdString();
    EXPECT_GT(leftOff, setting) << text.toStdString();
    EXPECT_EQ(model.currentMultisample()->keys[60].loopMode, KV_LOOP_NONE);
    kvSaveScreenshot(dialog.get(), "record_dialog_short_loop_log");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 1);
}

// ---------------------------------------------------------------------------
// Saving and analysis as jobs

TEST_F(RecordDialogTest, NextKeyStartsOnlyOnceTheTakeBeforeIsSavedAndAnalysed)
{
    const std::vector<int> keys = {60, 62, 64};
    addProject("Organ", 1, keys);
    FakeInput input(0.2);
    KVmsl* layer = model.currentMultisampleForEdit();
    layer->recordsettings.autoloop = KV_LOOP_FORWARD; // a save job and a loop-search job per take
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    TakeOrderWatch order;
    order.watch(dialog.get(), &model, layer, keys);
    start();
    ASSERT_TRUE(waitForLog("Finished recording.")) << logLines().join('\n').toStdString();
    EXPECT_EQ(order.noteOns, keys);
    EXPECT_TRUE(order.early.empty()) << order.early.front();
    EXPECT_TRUE(model.isProjectModified(model.currentProjectIndex()));
}

// A loop search of many seconds runs behind its progress window while the
// window's thread goes on (a zero-timer keeps firing, the progress window
// follows the search); closing the dialog stops the pass, Cancel in the
// progress window only the search. Either way the saved take stays, its loop
// left off, and the project is marked.
TEST_F(RecordDialogTest, LongLoopSearchLeavesTheWindowRunningAndStopsCleanly)
{
    enum class Stop { CloseDialog, CancelSearch };
    for (const Stop how : {Stop::CloseDialog, Stop::CancelSearch}) {
        SCOPED_TRACE(how == Stop::CloseDialog ? "close" : "cancel");
        KVprj_reset();
        addProject("Organ", 1, {60});
        FakeInput input(8.0);
        KVrecordsettings& r = model.currentMultisampleForEdit()->recordsettings;
        r.notelength1 = 8.0;
        r.autoloop = KV_LOOP_FORWARD;
        r.zerocrossing = 0;
        r.loopstart = 10.0;
        r.loopoutsearchstart = 20.0;
        r.loopsearchlength = 25.0; // every candidate of 80 % of the note compares a quarter of it
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
        QSignalSpy finished(dialog.get(), &RecordDialog::passFinished);
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start();
        start();

        ProgressDialog* progress = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                progress = dialog->findChild<ProgressDialog*>();
                return progress && progress->isVisible();
            },
            60000))
            << logLines().join('\n').toStdString();
        EXPECT_EQ(progress->windowTitle(), "Loop Detection - This may take a bit...");
        EXPECT_TRUE(waitForLog("searching for loop-Out, search dur. = "));
        QPointer<QProgressBar> bar = progress->findChild<QProgressBar*>("progressBar");
        const int ticksAtShow = ticks;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar || (bar->value() > 0 && ticks > ticksAtShow + 200); }, 60000));
        ASSERT_TRUE(bar && model.isJobRunning())
            << "the search was not long enough to act during it\n" << logLines().join('\n').toStdString();
        kvSaveImage(dialogWithWindowOver(dialog.get(), progress),
                    how == Stop::CloseDialog ? "record_dialog_loop_search_progress" : "record_dialog_loop_search_cancel");

        // Asked whether to wait for the search, the user keeps the take
        // without its loop.
        KVmodalAnswerer keep;
        keep.prefer = QMessageBox::Yes;
        if (how == Stop::CloseDialog)
            child<QPushButton>("pushButton_close")->click();
        else
            progress->findChild<QPushButton*>("pushButton_cancel")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isJobRunning(); }, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->findChild<ProgressDialog*>() == nullptr; }, 60000));

        const KVmsl* layer = &model.currentProject()->multisamples[0];
        const KVmsl_key& k = layer->keys[60];
        EXPECT_TRUE(KVkey_sampleFileExists(model.currentProject(), layer, 60));
        EXPECT_EQ(k.hasSample, 1);
        EXPECT_EQ(k.loopMode, KV_LOOP_NONE);
        EXPECT_LT(k.Note_In, k.Note_Out);
        EXPECT_TRUE(waitForLog("loop search cancelled: loop left off"));
        EXPECT_FALSE(logLines().join('\n').contains("shorter than the compare window"));
        EXPECT_TRUE(model.isProjectModified(model.currentProjectIndex()));
        if (how == Stop::CloseDialog) {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_TRUE(RecordDialogTester::idle(*dialog));
            EXPECT_FALSE(logLines().join('\n').contains("Finished recording."));
            EXPECT_EQ(finished.size(), 0);
            kvSaveScreenshot(dialog.get(), "record_dialog_after_loop_search_stopped");
        } else {
            ASSERT_TRUE(waitForLog("Finished recording."));
            ASSERT_EQ(finished.size(), 1);
            EXPECT_EQ(finished.first().first().toInt(), 1);
            kvSaveScreenshot(dialog.get(), "record_dialog_after_loop_search_cancelled");
        }
        EXPECT_GT(ticks, ticksAtShow);
        dialog.reset();
    }
}

// The dialog closed at the loop search's first progress report, by its Close
// button, by Escape and by the title bar's close: it stays open until the
// search, cancelled, has ended and its take is on the key, and closes then
// with the result asked for.
TEST_F(RecordDialogTest, ClosingDuringATakeJobCancelsItAndClosesAtItsEnd)
{
    enum class Close { Button, Escape, TitleBar };
    struct Case {
        Close how;
        const char* name;
        int result;
    };
    const Case cases[] = {{Close::Button, "Close button", QDialog::Accepted},
                          {Close::Escape, "Escape", QDialog::Rejected},
                          {Close::TitleBar, "title bar", QDialog::Rejected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput input(8.0);
        openOverALoopSearch(8.0);
        // Asked whether to wait for the search, the user keeps the take
        // without its loop.
        KVmodalAnswerer keep;
        keep.prefer = QMessageBox::Yes;
        int closeAsked = 0;
        KVjob::setReportObserver([&](KVjob*, float, const QString&) {
            if (!logLines().join('\n').contains("searching for loop-Out") || closeAsked++)
                return;
            if (c.how == Close::Button)
                child<QPushButton>("pushButton_close")->click();
            else if (c.how == Close::Escape)
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            else
                dialog->close();
            EXPECT_TRUE(dialog->isVisible());
            if (c.how == Close::Button)
                if (auto* progress = dialog->findChild<ProgressDialog*>())
                    kvSaveImage(dialogWithWindowOver(dialog.get(), progress), "record_dialog_closing_during_loop_search");
        });
        std::vector<bool> jobRunningAtClose;
        QObject::connect(dialog.get(), &QDialog::finished,
                         [&](int) { jobRunningAtClose.push_back(model.isJobRunning()); });
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 60000))
            << logLines().join('\n').toStdString();
        KVjob::setReportObserver(nullptr);
        EXPECT_GT(closeAsked, 0);
        EXPECT_EQ(jobRunningAtClose, std::vector<bool>{false});
        EXPECT_EQ(dialog->result(), c.result);
        EXPECT_FALSE(model.isJobRunning());
        const KVmsl_key& k = model.currentProject()->multisamples[0].keys[60];
        EXPECT_EQ(k.hasSample, 1);
        EXPECT_EQ(k.loopMode, KV_LOOP_NONE);
        EXPECT_TRUE(logLines().contains("loop search cancelled: loop left off"));
        EXPECT_TRUE(model.isProjectModified(model.currentProjectIndex()));
        EXPECT_TRUE(RecordDialogTester::idle(*dialog));
        dialog.reset();
    }
}

// A key that loses input in every take stops the pass after its retakes;
// with "Close Dialog after Recording" off the dialog stays open with its log
// after the stop box, ready to start again, as after a finished pass.
TEST_F(RecordDialogTest, AStopWithTheCloseOptionOffLeavesTheDialogOpen)
{
    addProject("Organ", 1, {60, 62});
    FakeInput input(0.1);
    input.dropInputInTakes({1, 2, 3, 4});
    KVmodalAnswerer answerer;
    open(RecordScope::SelectedMultisample);
    child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(false);
    child<QCheckBox>("checkBox_closeDialogAfterRecording")->setChecked(false);
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.texts.isEmpty(); }, 120000)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(answerer.texts.value(0).contains("still lost audio input after 3 retakes")) << answerer.texts.value(0).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return RecordDialogTester::idle(*dialog); }, 60000));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(child<QPushButton>("pushButton_startRecording")->isEnabled());
    EXPECT_FALSE(logLines().join('\n').contains("NOTE 62"));
    kvSaveScreenshot(dialog.get(), "record_dialog_after_lost_input_stop_stays");
}

// The dialog closed at the first report of a take's loop search asks whether
// to keep the take without its loop or to wait for the search. Kept: the
// dialog closes once the search has stopped, the loop left off, and a pass
// over empty keys skips the key (the user kept it so). Waited for: the
// dialog stays until the search has ended with its loop, then closes. The
// dialog destroyed under the search (nobody asked), or closed by a quit
// without questions, before the question or while it is open: nothing is
// asked or waited for, the take lands without its loop and a pass over empty
// keys records the key again.
TEST_F(RecordDialogTest, ClosingDuringATakesLoopSearchAsksWhetherToWaitForIt)
{
    enum class Answer { Keep, Wait, NobodyAsked, QuitBeforeAsked, QuitWhileAsked };
    struct Case {
        Answer answer;
        const char* name;
        uint8_t loopMode;
        bool recordedAgain;
    };
    const Case cases[] = {{Answer::Keep, "kept without its loop", KV_LOOP_NONE, false},
                          {Answer::Wait, "waited for the search", KV_LOOP_FORWARD, false},
                          {Answer::NobodyAsked, "dialog destroyed", KV_LOOP_NONE, true},
                          {Answer::QuitBeforeAsked, "a quit without questions", KV_LOOP_NONE, true},
                          {Answer::QuitWhileAsked, "a quit without questions while asked", KV_LOOP_NONE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput input(4.0);
        openOverALoopSearch(4.0);
        KVmodalAnswerer answerer;
        answerer.prefer = c.answer == Answer::Keep ? QMessageBox::Yes : QMessageBox::No;
        answerer.beforeAnswer = [&](QMessageBox* box) {
            if (c.answer == Answer::Keep)
                kvSaveScreenshot(box, "record_dialog_wait_for_loop_search_question");
            // As the window's quit without questions ends every open dialog.
            if (c.answer == Answer::QuitWhileAsked) {
                Prompt::setNobodyAnswers(true);
                Prompt::endModalDialogs();
            }
        };
        bool closing = false, stayed = false;
        KVjob::setReportObserver([&](KVjob*, float, const QString&) {
            if (!logLines().join('\n').contains("searching for loop-Out") || std::exchange(closing, true))
                return;
            if (c.answer == Answer::NobodyAsked) {
                dialog.reset();
                return;
            }
            if (c.answer == Answer::QuitBeforeAsked) {
                Prompt::setNobodyAnswers(true);
                dialog->reject();
            } else {
                child<QPushButton>("pushButton_close")->click();
            }
            stayed = dialog->isVisible();
        });
        start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closing && !model.isJobRunning(); }, 300000))
            << (dialog ? logLines().join('\n').toStdString() : std::string());
        KVjob::setReportObserver(nullptr);
        if (dialog) {
            EXPECT_TRUE(stayed);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 60000));
            Prompt::setNobodyAnswers(false);
            if (c.answer == Answer::QuitBeforeAsked) {
                EXPECT_TRUE(answerer.titles.isEmpty()) << answerer.titles.join(", ").toStdString();
            } else {
                EXPECT_EQ(answerer.titles, QStringList{"Loop Search"});
                EXPECT_EQ(answerer.texts.value(0).toStdString(),
                          "The loop of NOTE 60 (c3) has not been searched yet.\n\nKeep the take without its loop "
                          "and close now, or wait until its loop search has ended and close then?");
            }
            EXPECT_EQ(logLines().contains("loop search cancelled: loop left off"), c.answer != Answer::Wait);
        }
        const KVmsl_key& k = model.currentProject()->multisamples[0].keys[60];
        EXPECT_EQ(k.hasSample, 1);
        EXPECT_EQ(k.loopMode, c.loopMode);

        // The next pass over empty keys.
        open(RecordScope::SelectedMultisample);
        child<QCheckBox>("checkBox_recordOnlyEmptyKeySamples")->setChecked(true);
        start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QString log = logLines().join('\n');
                return log.contains("There aren't any Keys that need to be recorded") || log.contains("Recording NOTE 60");
            },
            60000));
        EXPECT_EQ(logLines().join('\n').contains("every selected Key already has a Key-Sample"), !c.recordedAgain)
            << logLines().join('\n').toStdString();
        dialog.reset();
    }
}
