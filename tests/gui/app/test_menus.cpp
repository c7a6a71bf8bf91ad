// Every menu entry of the main window: object name, text, shortcut, and the
// menu it sits in, in order. The export command tells the formats apart by
// these texts.
#include "MainWindow.h"
#include "kv_gui_fixture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// One expected row of a menu. The tables below are compared with the real menus position by
// position, so adding, moving or removing an entry in the window means changing the matching table
// at the same place. A missing text or shortcut is written as "" and not as null, since expectMenu
// compares these fields as strings.
struct Entry {
    const char* objectName;  // "-" for a separator
    // Compared exactly, so case, spacing and any "&" mnemonic in the action's text count. Ignored
    // for separators.
    const char* text;
    // Written in Qt's portable form with the modifiers in Qt's order, Ctrl before Alt before
    // Shift, as in "Ctrl+Alt+Shift+R". "Shift+Ctrl+R" would name the same keys but fail the string
    // comparison.
    const char* shortcut;
};

// Separators are actions too and count towards the size: 8 commands and 3 separators make the 11
// rows that expectMenu requires.
const Entry kFile[] = {
    {"action_openProject", "Open Project", "Ctrl+O"},
    {"action_saveSelectedProject", "Save selected Project", "Ctrl+S"},
    {"action_saveSelectedProjectAs", "Save selected Project as", "Ctrl+Shift+S"},
    {"action_saveAllProjects", "Save all Projects", "Ctrl+Alt+S"},
    {"-", "", ""},
    {"action_openPresetManager", "Preset Manager", "Ctrl+P"},
    {"action_openProjectWizard", "Project Wizard", "Ctrl+W"},
    {"-", "", ""},
    {"action_openInstrumentCopier", "Instrument Copier", "Ctrl+Shift+C"},
    {"-", "", ""},
    {"action_quit", "Quit", "Ctrl+Q"},
};
const Entry kEdit[] = {
    {"action_normalize", "Normalize", "Ctrl+N"},
    {"action_changeGain", "Change Gain", "Ctrl+G"},
    {"action_autoNoteLoopForAll", "Auto-Note/Auto-Loop for all", "Ctrl+A"},
};
// The last row is a sub-menu, so its name is that of the QMenu and not of an action. Its own
// entries are in kExport.
const Entry kImportExport[] = {
    {"action_importAudioFiles", "Import Audio Files", "Ctrl+I"},
    {"action_importSingleSampleSoundlibrary", "Import Single-Sample-Soundlibrary", ""},
    {"-", "", ""},
    {"menuExport_selected_Project_as", "Export selected Project as ...", ""},
};
// Neither half of a text identifies a format alone: the two Yamaha Montage rows differ only in the
// extension, while several rows share (*.sfz) or (*.xml).
const Entry kExport[] = {
    {"action_export_YamahaMontage", "Yamaha Montage (*.X7U)", ""},
    {"action_export_YamahaMontageLib", "Yamaha Montage (*.X7L)", ""},
    {"-", "", ""},
    {"action_export_WAV", "WAV-Files", ""},
    {"action_export_WAVLoopOnly", "WAV-Files (Loop only)", ""},
    {"action_export_AIFF", "AIFF-Files", ""},
    {"action_export_AIFFLoopOnly", "AIFF-Files (Loop only)", ""},
    {"-", "", ""},
    {"action_export_CamelAudioAlchemy", "Camel Audio Alchemy (*.sfz)", ""},
    {"-", "", ""},
    {"action_export_BitwigStudio", "Bitwig Studio (*.multisample)", ""},
    {"action_export_CakewalkDimension", "Cakewalk Dimension (*.sfz)", ""},
    {"action_export_SoundFont2", "SoundFont2 (*.sf2)", ""},
    {"action_export_SteinbergHALion", "Steinberg HALion (*.xml)", ""},
    {"action_export_AppleLogicProEXS24", "Apple Logic Pro EXS 24 (*.sf2)", ""},
    {"action_export_TascamGigastudio", "Tascam Gigastudio (*.wav)", ""},
    {"action_export_PropellerheadSoftwareReasonNNXT", "Propellerhead Software Reason NN-XT (*.sxt)", ""},
    {"action_export_EmuEmulatorX", "Emu Emulator X (*.wav)", ""},
    {"action_export_YellowToolsIndependence", "Yellow Tools Independence (*.SF2)", ""},
    {"action_export_MOTUMachfive", "MOTU Machfive (*.wav)", ""},
    {"action_export_NIKontakt", "NI Kontakt (*.sxt)", ""},
    {"action_export_WaldorfBlofeld", "Waldorf Blofeld (*.xml)", ""},
    {"action_export_KorgKronos", "Korg Kronos (*.KMP)", ""},
    {"action_export_rgcaudio", "rgc:audio (*.sfz)", ""},
    {"action_export_MazStudioToolsVSampler", "Maz Studio Tools VSampler (*.sf2)", ""},
    {"action_export_KorgVolcaSample", "Volca Sample", ""},
    {"action_export_KorgMicrosampler", "Korg Microsampler (*.msmpl_bank)", ""},
    {"action_export_SynthstromDeluge", "Synthstrom Deluge (*.xml)", ""},
    {"action_export_SequentialProphetX", "Sequential Prophet-X (*.zip)", ""},
    {"action_export_WaldorfQuantumIridium", "Waldorf Quantum and Iridium (*.map)", ""},
};
const Entry kRecording[] = {
    {"action_openEstimationDialog", "Estimate Time and Size", "Ctrl+E"},
    {"action_recordSelectedMultisample", "Record selected Multi-Sample", "Ctrl+R"},
    {"action_recordSelectedProject", "Record selected Project", "Alt+R"},
    {"action_recordAllProjects", "Record all Projects", "Ctrl+Alt+R"},
    {"-", "", ""},
    {"action_semiAutomaticRecordSelectedMultisample", "Semi-automatic Record selected Multi-Sample", "Ctrl+Shift+R"},
    {"action_semiAutomaticRecordSelectedProject", "Semi-automatic Record selected Project", "Alt+Shift+R"},
    {"action_semiAutomaticRecordAllProjects", "Semi-automatic Record all Projects", "Ctrl+Alt+Shift+R"},
};
const Entry kExtras[] = {
    {"action_openMidiMonitor", "MIDI Monitor", "Ctrl+M"},
    {"action_openVstHost", "VST Host", "Ctrl+H"},
    {"-", "", ""},
    {"action_openPreferencesDialog", "Open Preference Dialog", "Alt+P"},
};
const Entry kHelp[] = {
    {"action_about", "About Kestrelvane", ""},
    {"action_privacyPolicy", "Privacy Policy", ""},
    {"-", "", ""},
    {"action_checkForUpdates", "Check for Updates", ""},
    {"-", "", ""},
    {"action_support", "Support", ""},
    {"-", "", ""},
    {"action_manuals", "Manuals", ""},
    {"-", "", ""},
    {"action_premiumInstruments", "Premium Instruments", ""},
    {"-", "", ""},
    {"action_versionHistory", "Version History", ""},
    {"-", "", ""},
    {"action_keyCommands", "Quick Help: Key Commands", ""},
};

// Taking the table by array reference lets the compiler deduce N, for example 3 for kEdit, so no
// row count has to be kept in step by hand. A failed ASSERT leaves only this function, and the
// caller goes on to the next menu.
template <size_t N>
void expectMenu(QMenu* menu, const Entry (&entries)[N])
{
    // findChild yields null when no menu has the requested name; stopping here keeps the following
    // lines from dereferencing it.
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // Must come before the loop, which uses one index for both the actions and the table.
    ASSERT_EQ(actions.size(), int(N)) << menu->objectName().toStdString();
    for (size_t i = 0; i < N; ++i) {
        // Adds the row and menu to each failure message, as in "action_quit in menu_file", because
        // the line number is the same for every row.
        SCOPED_TRACE(entries[i].objectName + std::string(" in ") + menu->objectName().toStdString());
        QAction* a = actions[int(i)];
        // The conversion to std::string compares characters; comparing the two const char* values
        // would compare addresses.
        if (std::string(entries[i].objectName) == "-") {
            EXPECT_TRUE(a->isSeparator());
            continue;
        }
        // An entry that opens a sub-menu is the action owned by that QMenu, and the name is set on
        // the menu, so it is read from there. The text still comes from the action, which carries
        // the menu's title.
        const QString name = a->menu() ? a->menu()->objectName() : a->objectName();
        EXPECT_EQ(name.toStdString(), entries[i].objectName);
        EXPECT_EQ(a->text().toStdString(), entries[i].text);
        // An action without a shortcut has an empty key sequence, which turns into "" and so
        // matches the tables.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText).toStdString(), entries[i].shortcut);
    }
}

class MainWindowMenus : public KVmainWindowTest {};

}  // namespace

TEST_F(MainWindowMenus, EveryEntryHasItsNameTextAndShortcut)
{
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    const QList<QAction*> bar = w->menuBar()->actions();
    QStringList titles;
    for (QAction* a : bar)
        titles << a->text();
    // The View menu is deleted while the window is built.
    EXPECT_EQ(titles, QStringList({"File", "Edit", "Import/Export", "Recording", "Extras", "Help"}));
    // findChild searches all descendants, so this also fails if the menu was merely taken off the
    // bar but still exists under the window.
    EXPECT_EQ(w->findChild<QMenu*>("menu_view"), nullptr);

    expectMenu(w->findChild<QMenu*>("menu_file"), kFile);
    expectMenu(w->findChild<QMenu*>("menu_edit"), kEdit);
    expectMenu(w->findChild<QMenu*>("menu_importExport"), kImportExport);
    // Found from the window although it is nested in menu_importExport, because the search is
    // recursive.
    expectMenu(w->findChild<QMenu*>("menuExport_selected_Project_as"), kExport);
    expectMenu(w->findChild<QMenu*>("menu_recording"), kRecording);
    expectMenu(w->findChild<QMenu*>("menu_options"), kExtras);
    expectMenu(w->findChild<QMenu*>("menu_help"), kHelp);
}

TEST_F(MainWindowMenus, HiddenAndShownEntries)
{
    MainWindow* w = window();
    // A hidden action stays in its menu's action list, which is why kImportExport still has a row
    // for it.
    EXPECT_FALSE(w->findChild<QAction*>("action_importSingleSampleSoundlibrary")->isVisible());
    EXPECT_TRUE(w->findChild<QAction*>("action_autoNoteLoopForAll")->isVisible());
}

TEST_F(MainWindowMenus, ModelDependentMenusFollowTheCurrentMultisample)
{
    MainWindow* w = window();
    auto menu = [w](const char* name) { return w->findChild<QMenu*>(name); };
    auto action = [w](const char* name) { return w->findChild<QAction*>(name); };
    const char* dependent[] = {"menu_edit", "menu_importExport", "menu_recording"};

    // No project: the three menus, their direct entries and the copier are off.
    for (const char* name : dependent) {
        EXPECT_FALSE(menu(name)->isEnabled()) << name;
        // Covers separators as well, and the entry that opens the export sub-menu, but not the
        // entries inside that sub-menu.
        for (QAction* a : menu(name)->actions())
            EXPECT_FALSE(a->isEnabled()) << name << " " << a->objectName().toStdString();
    }
    // Needs its own check because it sits in the File menu, which stays enabled without a project.
    EXPECT_FALSE(action("action_openInstrumentCopier")->isEnabled());
    for (const char* name : {"menu_file", "menu_options", "menu_help"})
        EXPECT_TRUE(menu(name)->isEnabled()) << name;
    EXPECT_TRUE(action("action_openProject")->isEnabled());
    // The export entries themselves stay enabled; their sub-menu's entry is off.
    for (QAction* a : menu("menuExport_selected_Project_as")->actions())
        EXPECT_TRUE(a->isSeparator() || a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(menu("menuExport_selected_Project_as")->menuAction()->isEnabled());

    KestrelvaneModel* model = w->modelFacade();
    // Setup steps are asserted, so a model failure ends the test here instead of showing up as
    // wrong menu states.
    ASSERT_FALSE(model->addProject().failed);
    ASSERT_FALSE(model->addMultisample(true).failed);
    // The model was changed directly and not through a window command, so the test asks for the
    // refresh itself before reading any state.
    w->updateMenuStates();
    for (const char* name : dependent) {
        EXPECT_TRUE(menu(name)->isEnabled()) << name;
        for (QAction* a : menu(name)->actions()) {
            // Hidden entries, such as the single-sample import, are left out: the test expects
            // nothing of their enabled state here.
            if (a->isVisible()) {
                EXPECT_TRUE(a->isEnabled()) << name << " " << a->objectName().toStdString();
            }
        }
    }
    EXPECT_TRUE(action("action_openInstrumentCopier")->isEnabled());

    // Removing the project is enough to turn the menus off again; the multisample is not removed
    // separately. One menu and the copier stand for the whole group.
    ASSERT_FALSE(model->removeProject().failed);
    w->updateMenuStates();
    EXPECT_FALSE(menu("menu_edit")->isEnabled());
    EXPECT_FALSE(action("action_openInstrumentCopier")->isEnabled());
}

TEST_F(MainWindowMenus, QuitRunsTheCloseHandling)
{
    MainWindow* w = window();
    // Switched on explicitly so that the expected prompt does not depend on a stored or default
    // setting.
    kvSetWindowStateValue("Misc/ShowWarningOnQuit", true);
    // The answer has to be in place before the trigger, since the prompt comes up while the quit
    // action is being handled.
    prompts.answer(QMessageBox::No);
    w->findChild<QAction*>("action_quit")->trigger();
    // Comparing the whole list demands exactly one prompt; none, or a second one, fails.
    EXPECT_EQ(prompts.titles(), QStringList{"Quit"});
    // Answering No must cancel the quit and leave the window open.
    EXPECT_TRUE(w->isVisible());
}
