// The project wizard's flow and the preset manager, with both dialogs and the
// recording dialog replaced by doubles.
#include "commands_fixture.h"

#include "PresetManagerResult.h"
#include "ProjectWizardResult.h"
#include "RecordDialog.h"
#include "kv_prefs.h"

#include <QAction>
#include <QDialog>

#include <algorithm>
#include <vector>

namespace {

// One opening of the recording dialog: its arguments, plus the model state copied at that moment,
// so that later changes to the selection do not alter what a test compares.
struct RecordCall {
    QString title;
    int32_t scope;
    QWidget* parent;
    bool semiAutomatic;
    int level;
    int multisample;
};

// Drives the real wizard command while two callbacks stand in for the dialogs. A test edits
// `answers`, calls runWizard() and then inspects the model. Answers carry over from one run to the
// next within a test, so each run changes only what differs.
class WizardCommands : public CommandsTest {
protected:
    void SetUp() override
    {
        answers.name = "Wizard";
        answers.dataPath = folder("Samples");
        answers.audioInDevice = KV_NO_AUDIO_IN;
        answers.sampleFormat = "44.1KHz, Mono, 16bit";
        answers.midiOutDevice = "-No MIDI Out-";
        // The callback captures `this` and reads the members when it is called, so answers edited
        // after SetUp() still count. It fills the result even when it reports an unfinished
        // wizard.
        w()->dialogs.projectWizard = [this](ProjectWizardResult* result) {
            *result = answers;
            return wizardFinished;
        };
        w()->dialogs.record = [this](KestrelvaneModel* m, const QString& title, int32_t scope, QWidget* parent) {
            // The initializers follow the field order of RecordCall; reordering the struct means
            // reordering them here.
            records.push_back({title, scope, parent, m->isSemiAutomatic(), m->selectionLevel(),
                               m->currentMultisampleIndex()});
            return recordResult;
        };
    }
    // Runs the wizard command with `answers`; the new project.
    KVprj* runWizard()
    {
        // The callers inspect the project and `records` right after this, so the command has to
        // finish within trigger(). If it is refused, the returned pointer is whatever project is
        // current, not a new one.
        w()->findChild<QAction*>("action_openProjectWizard")->trigger();
        return model()->currentProjectForEdit();
    }
    // Looks up the current project on each call, so after another runWizard() it refers to the
    // newest project. The index is not checked; compare multisampleCount first when it is in
    // doubt.
    const KVmsl& layer(int i) { return model()->currentProject()->multisamples[i]; }

    ProjectWizardResult answers;
    bool wizardFinished = true;
    // With Rejected as the default, a run ends after the recording dialog without saving, so tests
    // that look only at the built project need no answer for a file chooser.
    int recordResult = QDialog::Rejected;
    // Grows by one entry for each recording dialog opened and is not cleared between runs of the
    // same test.
    std::vector<RecordCall> records;
};

// A velocity range with both ends included. The equality operator lets whole vectors of ranges be
// compared at once.
struct Range {
    int low, high;
    bool operator==(const Range& o) const { return low == o.low && high == o.high; }
};
// Lets GoogleTest print a failing range as "42-84" instead of raw bytes. It has to stay in the
// namespace of Range to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Range& r) { return os << r.low << "-" << r.high; }

}  // namespace

// The expected upper ends equal 128 * (i + 1) / layers, rounded down, less one. For five layers
// 25.6, 51.2, 76.8, 102.4 and 128 give 24, 50, 75, 101 and 127. Each range starts one above the
// end of the previous, so the layers cover 0 to 127 without overlap.
TEST_F(WizardCommands, VelocityLayersSplitTheRangeWithoutGaps)
{
    struct Row {
        int layers;
        std::vector<Range> ranges; // empty: checked by the rule below
    } rows[] = {
        {1, {{0, 127}}},
        {2, {{0, 63}, {64, 127}}},
        {3, {{0, 41}, {42, 84}, {85, 127}}},
        {5, {{0, 24}, {25, 50}, {51, 75}, {76, 101}, {102, 127}}},
        {7, {{0, 17}, {18, 35}, {36, 53}, {54, 72}, {73, 90}, {91, 108}, {109, 127}}},
        {11, {{0, 10}, {11, 22}, {23, 33}, {34, 45}, {46, 57}, {58, 68}, {69, 80}, {81, 92}, {93, 103},
              {104, 115}, {116, 127}}},
        {127, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layers);
        answers.velocityLayers = row.layers;
        answers.name = QString("Split %1").arg(row.layers);
        KVprj* project = runWizard();
        ASSERT_NE(project, nullptr);
        // Stops the test on a wrong count, because the loop below indexes the layers by
        // row.layers.
        ASSERT_EQ(project->multisampleCount, row.layers);
        std::vector<Range> ranges;
        for (int i = 0; i < row.layers; ++i) {
            const KVmsl& ms = layer(i);
            ranges.push_back({ms.mappingsettings.range_start, ms.mappingsettings.range_end});
            // The velocity sent to the instrument and the layer's name both come from the top of
            // the range, so a change to the split moves all three together.
            EXPECT_EQ(ms.MIDIoutAttackVelocity, ms.mappingsettings.range_end);
            EXPECT_EQ(text(ms.name), QString("Velocity %1").arg(ms.mappingsettings.range_end));
        }
        if (!row.ranges.empty()) {
            EXPECT_EQ(ranges, row.ranges);
        } else {
            // 126 layers of one velocity, and the last one takes 126 and 127.
            for (int i = 0; i < 126; ++i)
                EXPECT_EQ(ranges[i], (Range{i, i}));
            EXPECT_EQ(ranges[126], (Range{126, 127}));
        }
    }
    // Three layers: named and played by their highest velocity.
    answers.velocityLayers = 3;
    runWizard();
    // The loop above compares names with the computed range ends; these literals pin the actual
    // text and numbers.
    EXPECT_STREQ(layer(0).name, "Velocity 41");
    EXPECT_STREQ(layer(1).name, "Velocity 84");
    EXPECT_STREQ(layer(2).name, "Velocity 127");
    EXPECT_EQ(layer(1).MIDIoutAttackVelocity, 84);
}

// The sampling range is a number of keys that selects a fixed key range with both ends included:
// 61 gives 36 to 96, and 96 - 36 + 1 = 61. A number that matches none of the known sizes, here
// 100, falls back to the full range of 0 to 127.
TEST_F(WizardCommands, SamplingRangeBecomesTheKeyRange)
{
    struct Row {
        int samplingRange;
        int low, high;
    } rows[] = {{37, 48, 84}, {49, 36, 84}, {61, 36, 96}, {76, 28, 103}, {88, 21, 108}, {128, 0, 127}, {100, 0, 127}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.samplingRange);
        answers.keyCount = row.samplingRange;
        answers.keyStep = 6;
        runWizard();
        EXPECT_EQ(layer(0).KBrangeIn, row.low);
        EXPECT_EQ(layer(0).KBrangeOut, row.high);
        for (int k = 0; k < KV_KEYS; ++k) {
            // Steps count from the lowest key of the range, not from key 0. With 88 keys and step
            // 6 the selection is 21, 27 and so on up to 105; the top key 108 is left out, as 87 is
            // not a multiple of 6.
            const bool selected = k >= row.low && k <= row.high && (k - row.low) % 6 == 0;
            ASSERT_EQ(layer(0).keys[k].selected, selected ? 1 : 0) << "key " << k;
        }
    }
    // "128 Keys" with step 6: keys 0, 6, ... 126.
    answers.keyCount = 128;
    runWizard();
    EXPECT_EQ(layer(0).keys[126].selected, 1);
    EXPECT_EQ(layer(0).keys[127].selected, 0);
    EXPECT_EQ(layer(0).keys[0].selected, 1);
}

TEST_F(WizardCommands, LoopTemplatesAndLengths)
{
    struct Row {
        int loopTemplate;
        double searchLength, crossfade;
        bool backwardForwardSet;
    } rows[] = {{0, 1.5, 0.75, false}, {1, 3.0, 25.0, false}, {2, 1.5, 24.5, true}};
    // Copied before the first run, so the comparisons do not depend on what a run might do to the
    // preferences.
    const KVrecordsettings defaults = g_prefs.recordsettings;
    // Template 2 expects 25.0 and the other two expect the default. Were the default 25.0 as well,
    // the check on bfxfadelength would pass whichever template had been applied.
    ASSERT_NE(defaults.bfxfadelength, 25.0) << "the complex template must be told apart";
    for (const Row& row : rows) {
        for (int p : {30, 50, 70}) {
            SCOPED_TRACE(testing::Message() << "template " << row.loopTemplate << ", " << p << " %");
            answers.autoLoop = true;
            answers.loopTemplate = row.loopTemplate;
            answers.loopStartPercent = p;
            // 4.5 and 1.25 are exact in binary, so the float answers compare equal to the double
            // settings without a tolerance.
            answers.noteLength = 4.5f;
            answers.releaseLength = 1.25f;
            runWizard();
            const KVrecordsettings& rs = layer(0).recordsettings;
            EXPECT_EQ(rs.notelength1, 4.5);
            EXPECT_EQ(rs.releaselength1, 1.25);
            EXPECT_EQ(rs.autoloop, 1);
            EXPECT_EQ(rs.loopsearchlength, row.searchLength);
            EXPECT_EQ(rs.loopstart, p);
            // The search for the loop end starts 45 % of the way from the loop start to the end of
            // the note: a start of 30 gives 30 + 70 * 0.45 = 61.5.
            EXPECT_DOUBLE_EQ(rs.loopoutsearchstart, p + (100 - p) * 0.45);
            EXPECT_EQ(rs.xfadelength, row.crossfade);
            EXPECT_STREQ(rs.xfadetype, "Exponential^2");
            EXPECT_EQ(rs.bfxfadelength, row.backwardForwardSet ? 25.0 : defaults.bfxfadelength);
            EXPECT_STREQ(rs.bfxfadetype, "Exponential^2");
        }
    }
    // The last run of the loops above used a start of 70, so the current project has to show 83.5.
    EXPECT_DOUBLE_EQ(layer(0).recordsettings.loopoutsearchstart, 70 + 30 * 0.45);
    answers.loopStartPercent = 50;
    runWizard();
    EXPECT_DOUBLE_EQ(layer(0).recordsettings.loopoutsearchstart, 72.5);

    // Without the automatic loop the loop settings keep their defaults.
    answers.autoLoop = false;
    // The answers still hold template 2 and a start of 50, so defaults in the new project show
    // that the automatic loop flag alone decides whether they are used.
    runWizard();
    const KVrecordsettings& rs = layer(0).recordsettings;
    EXPECT_EQ(rs.autoloop, 0);
    EXPECT_EQ(rs.loopsearchlength, defaults.loopsearchlength);
    EXPECT_EQ(rs.loopstart, defaults.loopstart);
    EXPECT_EQ(rs.xfadelength, defaults.xfadelength);
    EXPECT_STREQ(rs.xfadetype, defaults.xfadetype);
}

// The wizard counts channels and programs from 1 and the layer stores them from 0: channel 10 and
// program 74 become 9 and 73. Program 0 means no program change, so it is stored as 0 with the
// active flag off, while program 1 is also stored as 0 but with the flag on.
TEST_F(WizardCommands, MidiProgramChannelAndDevices)
{
    struct Row {
        int wizardChannel, wizardProgram;
        int channel, program, active;
    } rows[] = {
        {1, 0, 0, 0, 0},   {16, 1, 15, 0, 1}, {10, 74, 9, 73, 1},
        {1, 128, 0, 127, 1},
        // Out of range answers stay inside what a MIDI message can carry.
        {0, 300, 0, 127, 1}, {17, -5, 15, 0, 0},
    };
    // Two layers, so the checks show that the settings reach every layer and not just the first.
    answers.velocityLayers = 2;
    answers.audioInDevice = "Card: in 1+2";
    answers.audioInDeviceRow = 0;
    answers.audioInChannelLeft = 3;
    answers.audioInChannelRight = 4;
    answers.midiOutDevice = "Synth Port";
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.wizardChannel << "/" << row.wizardProgram);
        answers.midiOutChannel = row.wizardChannel;
        answers.midiOutProgram = row.wizardProgram;
        runWizard();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(layer(i).MIDIoutChannel, row.channel);
            EXPECT_EQ(layer(i).MIDIoutProgram, row.program);
            EXPECT_EQ(layer(i).MIDIoutProgram_active, row.active);
            EXPECT_STREQ(layer(i).AudioInDevice, "Card: in 1+2");
            EXPECT_STREQ(layer(i).AudioInFormat, "44.1KHz, Mono, 16bit");
            EXPECT_STREQ(layer(i).MIDIoutDevice, "Synth Port");
            // Guards the reads of channel entry 0 below.
            ASSERT_GT(layer(i).AudioInChannelCount, 0);
            EXPECT_EQ(layer(i).AudioInChannelL[0], 3);
            EXPECT_EQ(layer(i).AudioInChannelR[0], 4);
        }
    }
    // A device row outside the lists changes no channel choice.
    answers.audioInDeviceRow = 1000;
    runWizard();
    // The answers still ask for left channel 3, so -1 shows that the choice was not applied.
    EXPECT_EQ(layer(0).AudioInChannelL[0], -1);

    // Recording from the plug-in: both devices are the plug-in, the channel
    // lists stay as they were.
    answers.pluginRecording = true;
    // The row is valid again, so the -1 expected below comes from plug-in recording and not from
    // the bad row of the previous run. The device names in the answers are still set too, and have
    // to give way to the plug-in.
    answers.audioInDeviceRow = 0;
    answers.midiOutProgram = 5;
    runWizard();
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(layer(i).AudioInDevice, "-Vst Plugin-");
        EXPECT_STREQ(layer(i).MIDIoutDevice, "-Vst Plugin-");
        EXPECT_EQ(layer(i).AudioInChannelL[0], -1);
        EXPECT_EQ(layer(i).MIDIoutProgram, 4);
        EXPECT_EQ(layer(i).MIDIoutProgram_active, 1);
    }
}

TEST_F(WizardCommands, TheProjectIsBuiltRecordedAndSavedOnAccept)
{
    answers.velocityLayers = 2;
    answers.keyStep = 12;
    log();
    KVprj* project = runWizard();
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(model()->projectCount(), 1);
    EXPECT_STREQ(project->name, "Wizard");
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(folder("Samples")));
    // A new project has a data path but no folder of its own yet. That empty folder is what makes
    // the save after an accepted recording ask for a place.
    EXPECT_EQ(project->folder[0], '\0');
    // The recording dialog for the whole project, the first layer shown.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, "Record all Multi-Samples in selected Project");
    EXPECT_EQ(records[0].scope, 32796);
    EXPECT_EQ(records[0].parent, w());
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[0].multisample, 0);
    EXPECT_TRUE(logged("onProjectAdded(0)"));
    EXPECT_TRUE(logged("onMultisampleAdded(1)"));
    EXPECT_TRUE(logged("onKeysSelectedByStep(12)"));
    // The test rfind(..., 0) == 0 means "starts with". The leading comma and closing parenthesis
    // in the second search pin the format as the last argument, while the arguments between are
    // left open.
    EXPECT_TRUE(std::any_of(listener.log.begin(), listener.log.end(), [](const std::string& e) {
        return e.rfind("onStringParameterChanged(msl_AudioInFormat,", 0) == 0 && e.find(",44.1KHz, Mono, 16bit)") != std::string::npos;
    })) << testing::PrintToString(listener.log);
    // Cancelled recording: nothing saved, no dialog.
    EXPECT_TRUE(prompts.choosers.isEmpty());
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Accepted: saved, and as the project is new, its save asks where.
    recordResult = QDialog::Accepted;
    answers.name = "Recorded";
    const QString target = folder("Target");
    // Has to be set before the run, because the save chooser opens inside the command.
    prompts.choose(target + "/Recorded.KVprj");
    project = runWizard();
    EXPECT_EQ(model()->projectCount(), 2);
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::SaveFile);
    // The chooser starts at the data path joined with the project name, though the user then picks
    // another folder. The project keeps the picked one.
    EXPECT_EQ(prompts.choosers[0].folder, folder("Samples") + "/Recorded");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(target + "/Recorded.KVprj"));
    EXPECT_EQ(text(project->folder), KVutil_toBackslashPath(target));
}

TEST_F(WizardCommands, NothingHappensWithoutAFinishedWizardOrWithABadName)
{
    // The callback still fills in a complete set of answers, so the command has to go by the
    // return value and not by the content of the result.
    wizardFinished = false;
    runWizard();
    EXPECT_EQ(model()->projectCount(), 0);
    EXPECT_TRUE(records.empty());

    wizardFinished = true;
    // Each row spoils one answer and leaves the other usable, so the message can be traced to a
    // single cause: a name of 48 characters, a path of 261, or a name that stands for the parent
    // folder.
    struct Row {
        QString name;
        QString dataPath;
        QString refusal;
    } rows[] = {
        {QString(48, 'w'), folder("Samples"), "Filename/Projectname is too long!"},
        {"Fine", "/" + QString(260, 'p'), "Filepath is too long!"},
        {"..", folder("Samples"), "The name \"..\" cannot be used as a file name."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.refusal.toStdString());
        prompts.messages.clear();
        answers.name = row.name;
        answers.dataPath = row.dataPath;
        runWizard();
        EXPECT_EQ(prompts.texts(), QStringList{row.refusal});
        // The refusal comes before anything is added to the model and before the recording dialog
        // opens, so nothing has to be undone.
        EXPECT_EQ(model()->projectCount(), 0);
        EXPECT_TRUE(records.empty());
    }
}

// ---------------------------------------------------------------------------
// Presets

namespace {

class PresetCommands : public WizardCommands {
protected:
    void SetUp() override
    {
        WizardCommands::SetUp();
        presets = folder("Data/Presets");
        KVprojectRecord preset = makeProject("Strings", KVutil_toBackslashPath(presets), {60}, 2);
        // The tests expect channels 4, 15 and 0 after loading, so a multisample that kept the 3
        // from the file would be noticed.
        preset->multisamples[1].MIDIoutChannel = 3;
        presetFile = writeProjectFile(presets, *preset);
        choice.presetsFolder = presets;
        choice.presetFile = "Strings.KVprj";
        choice.dataPath = folder("Mine");
        choice.audioInDevice = "Card: in 1+2";
        choice.audioFormat = "48KHz, Stereo, 24bit";
        choice.midiOutDevice = "Synth Port";
        // Channel and program count from 0 here and are stored unchanged, unlike the wizard's
        // answers, which count from 1.
        choice.midiOutChannel = 4;
        choice.midiOutProgram = 10;
        choice.programChangeActive = true;
        w()->dialogs.presetManager = [this](PresetManagerResult* result) {
            *result = choice;
            return presetChosen;
        };
    }
    void runPresets() { w()->findChild<QAction*>("action_openPresetManager")->trigger(); }

    QString presets;
    // The full path of the preset as written, used to read its bytes back; choice.presetFile is
    // only the name within the presets folder.
    QString presetFile;
    PresetManagerResult choice;
    bool presetChosen = true;
};

}  // namespace

TEST_F(PresetCommands, LoadsThePresetUnderAFreeNameWithTheChosenDevices)
{
    runPresets();
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    ASSERT_EQ(model()->projectCount(), 1);
    KVprj* project = model()->currentProjectForEdit();
    EXPECT_STREQ(project->name, "Strings");
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(folder("Mine")));
    // Although the project came from a file, it does not keep the preset's folder. This is why the
    // plain save further down has to ask where.
    EXPECT_EQ(project->folder[0], '\0');
    EXPECT_EQ(model()->selectionLevel(), 0);
    ASSERT_EQ(project->multisampleCount, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const KVmsl& ms = project->multisamples[i];
        EXPECT_STREQ(ms.AudioInDevice, "Card: in 1+2");
        EXPECT_STREQ(ms.AudioInFormat, "48KHz, Stereo, 24bit");
        EXPECT_STREQ(ms.MIDIoutDevice, "Synth Port");
        EXPECT_EQ(ms.MIDIoutChannel, 4);
        EXPECT_EQ(ms.MIDIoutProgram, 10);
        EXPECT_EQ(ms.MIDIoutProgram_active, 1);
    }

    // Again: the next free name, and values the dialog's spin boxes allow but
    // MIDI does not are kept in range; nothing chosen: empty names.
    choice.midiOutChannel = 99;
    choice.midiOutProgram = 200;
    choice.programChangeActive = false;
    choice.audioInDevice.clear();
    choice.audioFormat.clear();
    choice.midiOutDevice.clear();
    runPresets();
    ASSERT_EQ(model()->projectCount(), 2);
    project = model()->currentProjectForEdit();
    // "Strings" is taken by the first load, which is still in the model, so the second gets a
    // suffix.
    EXPECT_STREQ(project->name, "Strings-1");
    EXPECT_EQ(project->multisamples[1].MIDIoutChannel, 15);
    EXPECT_EQ(project->multisamples[1].MIDIoutProgram, 127);
    // The number is kept, limited to 127, even with the program change off; here a separate flag
    // decides that, not a program of 0.
    EXPECT_EQ(project->multisamples[1].MIDIoutProgram_active, 0);
    EXPECT_STREQ(project->multisamples[0].AudioInDevice, "");
    EXPECT_STREQ(project->multisamples[0].MIDIoutDevice, "");
    // The lower limits: negative values become 0.
    choice.midiOutChannel = -3;
    choice.midiOutProgram = -1;
    runPresets();
    EXPECT_EQ(model()->currentProject()->multisamples[0].MIDIoutChannel, 0);
    EXPECT_EQ(model()->currentProject()->multisamples[0].MIDIoutProgram, 0);

    // The first plain save asks where: the preset file is never overwritten.
    const QByteArray preset = kvReadFile(presetFile.toStdString());
    w()->saveSelectedProject();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::SaveFile);
    EXPECT_EQ(kvReadFile(presetFile.toStdString()), preset);
}

TEST_F(PresetCommands, RefusalsEndTheCommand)
{
    // Cancelling is silent, unlike the refusals below, which each show a message.
    presetChosen = false;
    runPresets();
    EXPECT_EQ(model()->projectCount(), 0);
    EXPECT_TRUE(prompts.messages.isEmpty());

    // OK with nothing selected, and a preset file that went away: each says so.
    presetChosen = true;
    choice.presetFile.clear();
    runPresets();
    choice.presetFile = "Missing.KVprj";
    runPresets();
    // The messages of both runs are still in the list, so this checks their order as well as their
    // text.
    EXPECT_EQ(prompts.texts(), (QStringList{"No preset is selected. Choose one in the list of presets, or Cancel.",
                                            "The preset file " + QDir::cleanPath(presets + "/Missing.KVprj")
                                                + " does not exist."}));
    EXPECT_EQ(prompts.titles(), (QStringList{"Error", "Error"}));
    EXPECT_EQ(model()->projectCount(), 0);

    // The file exists but holds no project, so the failure comes from reading it and not from the
    // check for a missing file.
    EXPECT_TRUE(kvWriteFile((presets + "/Broken.KVprj").toStdString(), QByteArray("no project")));
    choice.presetFile = "Broken.KVprj";
    prompts.messages.clear();
    runPresets();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Could not open preset file: \nCannot read the project file "))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(model()->projectCount(), 0);

    // Twenty-one loads of one preset: the twenty-second name is not free.
    choice.presetFile = "Strings.KVprj";
    // The plain name and its numbered variants give 21 names in all, each taken by a project that
    // stays in the model.
    for (int i = 0; i < 21; ++i)
        runPresets();
    ASSERT_EQ(model()->projectCount(), 21);
    prompts.messages.clear();
    runPresets();
    EXPECT_EQ(prompts.texts(),
              QStringList{"Cannot duplicate this project. There are too many projects with the same base name!"});
    // The refused load leaves no half-loaded project behind.
    EXPECT_EQ(model()->projectCount(), 21);
}
