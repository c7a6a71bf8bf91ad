// The set-up dialogs opened by the real main window's commands: preferences
// kept on OK and written when the window closes, undone on Cancel; a project
// started from a preset; copies made by the instrument copier; and projects
// built from the real wizard's answers.
#include "InstrumentCopierDialog.h"
#include "PreferencesDialog.h"
#include "PresetManagerDialog.h"
#include "ProjectWizard.h"
#include "commands_fixture.h"
#include "prefs_edits.h"
#include "setup_fixture.h"
#include "wizard_driver.h"

#include "WindowStateFile.h"
#include "kv_modal_answerer.h"
#include "kv_prefs.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <cstring>

namespace {

// The start-up without devices, then the test devices' tables.
int startWithCards(const char* appFolder, const char* dataFolder, KVinitStepCallback callback, char* message)
{
    // The && keeps the order: the tables are filled only once the engine has started, and a
    // failure of either step makes the whole start-up return 0. Both steps report through the same
    // message buffer.
    return kvStartEngineWithoutDevices(appFolder, dataFolder, callback, message) && kvFillTestDeviceTables(message);
}

// Runs the window's own commands against made-up devices. A test installs a modal answerer,
// triggers an action, and looks at g_prefs or the model afterwards. The dialog is handled inside
// the trigger call, so the answerer has to exist before it.
class SetupInWindow : public CommandsTest {
protected:
    // Set in the constructor so that the replacement start-up is in place before a test body first
    // asks for the window.
    SetupInWindow() { options.initializeEngine = startWithCards; }
    // The action must exist under exactly this object name, since the pointer from findChild is
    // used directly.
    void trigger(const char* action) { w()->findChild<QAction*>(action)->trigger(); }
    static QByteArray iniBytes()
    {
        // A settings file that cannot be opened reads as empty, so "no file before" and "no file
        // after" compare as equal.
        QFile file(KVgui_windowStateFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    KVprefsEditPaths paths() { return {folder("New Data"), folder("Temp"), folder("Tools") + "/editor"}; }
    // Edits every preference in the dialog the command opens, then presses
    // the button; the block as the edits left it.
    KVprefs editPreferences(QDialogButtonBox::StandardButton button)
    {
        // Zeroed so that the return value is defined even when the dialog never opens.
        KVprefs expected{};
        bool edited = false;
        KVmodalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<PreferencesDialog*>(modal);
            if (!dialog || edited)
                return;
            // Set before the edits, not after them, so a call that arrives while they are still
            // running returns at once instead of starting them again.
            edited = true;
            // Starting from the live block gives fields the edits leave alone their current
            // values, which the callers' whole-block comparisons need.
            expected = g_prefs;
            kvEditEveryPreference(dialog, &prompts, paths(), &expected);
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(button)->click();
        });
        trigger("action_openPreferencesDialog");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // method has to return one.
        EXPECT_TRUE(edited) << "the preferences dialog did not open";
        return expected;
    }
};

}  // namespace

TEST_F(SetupInWindow, PreferencesKeptOnOkAndSavedWhenTheWindowCloses)
{
    w();
    const KVprefs expected = editPreferences(QDialogButtonBox::Ok);
    // Comparing the whole block also catches a field that OK changed without being asked to.
    EXPECT_EQ(std::memcmp(&g_prefs, &expected, sizeof expected), 0);
    // The settings file is written when the window closes (the quit question,
    // switched on by the edits, is answered Yes).
    ASSERT_TRUE(w()->close());
    EXPECT_EQ(prompts.texts().last(), "Do you really want to quit?");
    const QByteArray file = kvReadFile(KVprefs_filePath());
    // Must come before the memcpy, which reads sizeof readBack bytes whatever the array holds; a
    // missing or short file ends the test here.
    ASSERT_EQ(file.size(), 5872);
    KVprefs readBack;
    std::memcpy(&readBack, file.constData(), sizeof readBack);
    EXPECT_EQ(std::memcmp(&readBack, &expected, sizeof readBack), 0);
    // These two settings are looked up by key in the window state file, not in the block just
    // compared.
    EXPECT_TRUE(kvWindowStateValue("Misc/ShowWarningOnQuit").toBool());
    EXPECT_FALSE(kvWindowStateValue("UpdateServiceDialog/ShowUpdateNotifications").toBool());
}

TEST_F(SetupInWindow, PreferencesUndoneOnCancel)
{
    w();
    // Both snapshots are taken after w(), so whatever start-up itself changes is already in them
    // and cannot be mistaken for an effect of Cancel.
    const KVprefs before = g_prefs;
    const QByteArray ini = iniBytes();
    const KVprefs edited = editPreferences(QDialogButtonBox::Cancel);
    // Guards against an empty success: if the edits had changed nothing, the check that Cancel
    // restored the block would pass without proving anything.
    EXPECT_NE(std::memcmp(&edited, &before, sizeof before), 0) << "the edits reached the block";
    EXPECT_EQ(std::memcmp(&g_prefs, &before, sizeof before), 0) << "and Cancel took all of them back";
    EXPECT_EQ(iniBytes(), ini);
}

TEST_F(SetupInWindow, ProjectFromAPresetWithItsDescriptionAndDevices)
{
    w();
    const QString presets = folder("Data/Presets");
    KVprojectRecord preset = makeProject("Organ", folder("Organ Samples"), {60, 72}, 2);
    // Makes the second layer differ from the channel chosen in the dialog, so the loop below shows
    // that the choice replaces the preset's value in that layer too.
    preset->multisamples[1].MIDIoutChannel = 7;
    writeProjectFile(presets, *preset);
    // The description is a text file beside the project file, tied to it by the shared base name
    // "Organ".
    ASSERT_TRUE(kvWriteFile((presets + "/Organ.txt").toStdString(), "Drawbars 888000000, Leslie fast."));
    const QString samples = folder("My Organ");

    QString shownDescription;
    // Held by pointer so that it can be destroyed before the cancelling answerer takes over at the
    // end of the test.
    auto answerer = std::make_unique<KVmodalAnswerer>([&](QWidget* modal) {
        auto* dialog = qobject_cast<PresetManagerDialog*>(modal);
        if (!dialog)
            return;
        // Nothing has been clicked yet, so this is the description of the preset that the dialog
        // has selected on opening.
        shownDescription = dialog->findChild<QPlainTextEdit*>("plainTextEdit_description")->toPlainText();
        auto choose = [dialog](const char* list, const char* text) {
            auto* w = dialog->findChild<QListWidget*>(list);
            // value(0) yields a null item when there is no match, where indexing an empty list
            // would be out of range. A missing entry then shows up in the layer checks.
            w->setCurrentItem(w->findItems(text, Qt::MatchExactly).value(0));
        };
        choose("listWidget_audioInDevice", "Card B");
        choose("listWidget_audioFormat", "48KHz, Stereo, 24bit");
        choose("listWidget_midiOutDevice", "Synth Port");
        dialog->findChild<QSpinBox*>("spinBox_midiOutChannel")->setValue(2);
        dialog->findChild<QSpinBox*>("spinBox_midiOutProgram")->setValue(10);
        dialog->findChild<QCheckBox*>("checkBox_midiOutProgram_active")->setChecked(true);
        // Queued before the click, because Browse asks for the folder while click() is still
        // running.
        prompts.choose(samples);
        dialog->findChild<QPushButton*>("pushButton_browseDataPath")->click();
        dialog->accept();
    });
    trigger("action_openPresetManager");
    EXPECT_EQ(shownDescription, "Drawbars 888000000, Leslie fast.");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('\n').toStdString();
    KVprj* project = model()->currentProjectForEdit();
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project->name, "Organ");
    // The project stores its folder with backslashes, so the expected path is converted the same
    // way.
    EXPECT_EQ(text(project->datapath), KVutil_toBackslashPath(samples));
    ASSERT_EQ(project->multisampleCount, 2);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const KVmsl& layer = project->multisamples[m];
        EXPECT_STREQ(layer.AudioInDevice, "Card B");
        EXPECT_STREQ(layer.AudioInFormat, "48KHz, Stereo, 24bit");
        EXPECT_STREQ(layer.MIDIoutDevice, "Synth Port");
        // Channel and program arrive as entered here, 2 as 2 and 10 as 10. The wizard's program
        // number is stored one lower, for example 74 as 73.
        EXPECT_EQ(layer.MIDIoutChannel, 2);
        EXPECT_EQ(layer.MIDIoutProgram, 10);
        EXPECT_EQ(layer.MIDIoutProgram_active, 1);
        // Key 72 comes from the preset: loading replaces the devices but keeps the key selection.
        EXPECT_EQ(layer.keys[72].selected, 1);
    }
    EXPECT_EQ(model()->selectionLevel(), 0);

    // The same preset again: a name of its own.
    trigger("action_openPresetManager");
    ASSERT_EQ(model()->projectCount(), 2);
    // The new copy takes the suffix and becomes current, while the project loaded first keeps its
    // name.
    EXPECT_STREQ(model()->currentProject()->name, "Organ-1");
    EXPECT_STREQ(model()->project(0)->name, "Organ");
    // Cancel loads nothing.
    answerer.reset();
    KVmodalAnswerer cancel([](QWidget* modal) {
        if (auto* dialog = qobject_cast<PresetManagerDialog*>(modal))
            dialog->reject();
    });
    trigger("action_openPresetManager");
    EXPECT_EQ(model()->projectCount(), 2);
}

TEST_F(SetupInWindow, InstrumentCopierCopiesTheCurrentProject)
{
    ASSERT_FALSE(model()->addProject().failed);
    KVutil_copyText(model()->currentProjectForEdit()->name, "Synth");
    ASSERT_FALSE(model()->addMultisample(true).failed);
    model()->currentMultisampleForEdit()->MIDIoutProgram_active = 1;
    const QString names = folder("Lists") + "/bank.txt";
    // A line's position is its number: Brass is 1, Strings 2, Bells 3.
    ASSERT_TRUE(kvWriteFile(names.toStdString(), "Brass\nStrings\nBells\n"));
    QString title;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<InstrumentCopierDialog*>(modal);
        if (!dialog)
            return;
        title = dialog->windowTitle();
        prompts.choose(names);
        dialog->findChild<QPushButton*>("pushButton_browse")->click();
        // Leaves out number 1, so Brass must not turn up among the copies.
        dialog->findChild<QLineEdit*>("lineEdit_numbersToProcess")->setText("2-3");
        dialog->findChild<QPushButton*>("pushButton_preview")->click();
        dialog->findChild<QPushButton*>("pushButton_ok")->click();
    });
    trigger("action_openInstrumentCopier");
    EXPECT_EQ(title, "Instrument Copier (Template: Synth)");
    // The template stays in place as project 0 and the two copies follow it.
    ASSERT_EQ(model()->projectCount(), 3);
    EXPECT_STREQ(model()->project(1)->name, "NonamePrj 002 Strings");
    EXPECT_STREQ(model()->project(2)->name, "NonamePrj 003 Bells");
    // Programs count from 0, so the copy numbered 003 gets program 2.
    EXPECT_EQ(model()->project(2)->multisamples[0].MIDIoutProgram, 2);
    EXPECT_EQ(model()->currentProjectIndex(), 2);
}

TEST_F(SetupInWindow, WizardAnswersBuildTheProjectAndItsRecordingMode)
{
    w();
    struct RecordCall {
        bool semiAutomatic;
        int projects;
    };
    std::vector<RecordCall> records;
    // Stands in for the recording dialog: it notes the model's state at the moment of the call and
    // returns Rejected, so nothing is recorded.
    w()->dialogs.record = [&](KestrelvaneModel* m, const QString&, int32_t, QWidget*) {
        records.push_back({m->isSemiAutomatic(), m->projectCount()});
        return int(QDialog::Rejected);
    };
    // The answerer captures this by reference, so one answerer serves every round of the loop with
    // that round's answers.
    KVwizardAnswers answers;
    auto answerer = std::make_unique<KVmodalAnswerer>([&](QWidget* modal) {
        if (auto* wizard = qobject_cast<ProjectWizard*>(modal))
            kvFinishWizard(wizard, answers, &prompts);
    });
    // The last two columns are the devices expected in the built layer, not answers given. "Card
    // B" is answered in every round, yet the plug-in project must hold "-Vst Plugin-" for both.
    const struct {
        KVwizardAnswers::Mode mode;
        const char* name;
        bool semiAutomatic;
        const char* audioIn;
        const char* midiOut;
    } modes[] = {
        {KVwizardAnswers::Automatic, "Automatic", false, "Card B", "Synth Port"},
        {KVwizardAnswers::SemiAutomatic, "Played", true, "Card B", ""},
        {KVwizardAnswers::Plugin, "Plugin", false, "-Vst Plugin-", "-Vst Plugin-"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        // Starts each round from defaults so that no answer carries over from the mode before.
        answers = KVwizardAnswers();
        answers.mode = m.mode;
        answers.name = m.name;
        answers.dataPath = folder("Samples");
        answers.audioInDevice = "Card B";
        trigger("action_openProjectWizard");
        ASSERT_FALSE(records.empty()) << "the recording dialog did not open";
        EXPECT_EQ(records.back().semiAutomatic, m.semiAutomatic);
        const KVprj* project = model()->currentProject();
        EXPECT_STREQ(project->name, m.name);
        EXPECT_STREQ(project->multisamples[0].AudioInDevice, m.audioIn);
        EXPECT_STREQ(project->multisamples[0].MIDIoutDevice, m.midiOut);
    }
    // A name taken by a loaded project is refused on its page; the user types another.
    answerer.reset();
    answers = KVwizardAnswers();
    // Differs from the loaded "Played" only in case, so the test also requires the name check to
    // ignore case.
    answers.name = "played";
    answers.dataPath = folder("Samples");
    KVmodalAnswerer renamer([&](QWidget* modal) {
        auto* wizard = qobject_cast<ProjectWizard*>(modal);
        if (!wizard)
            return;
        // kvFinishWizard would count the refusal as a failure and cancel the wizard; this call
        // just stops when Next leaves the page unchanged.
        kvAnswerWizard(wizard, answers, &prompts);
        // Page 2 asks for the name. The wizard is still there, so the second call carries on from
        // this page with the new name instead of starting over.
        if (wizard->isVisible() && wizard->currentId() == 2) {
            answers.name = "Played Again";
            kvFinishWizard(wizard, answers, &prompts);
        }
    });
    // Drops earlier messages so that the comparison below sees this run's alone and proves the
    // refusal was shown exactly once.
    prompts.messages.clear();
    trigger("action_openProjectWizard");
    EXPECT_EQ(prompts.texts(),
              QStringList{"A project with that name already exists. Please enter a different name."});
    EXPECT_STREQ(model()->currentProject()->name, "Played Again");
}
