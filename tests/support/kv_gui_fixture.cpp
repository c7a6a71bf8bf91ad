/*
 * Starts the program's engine and main window for interface tests and clears the process-wide
 * state they leave behind. The base fixture empties the project array and writes settings that
 * keep start-up and quitting free of questions. The window fixture builds the window at the first
 * window() call, passing ApplicationStartup a wrapped engine start-up that decides about the
 * project wizard. Projects, g_prefs and the audio and MIDI layers are global, so each fixture
 * resets what it touched, and the window goes before the projects do. Options must be set before
 * the window is built.
 */
#include "kv_gui_fixture.h"

#include "InfoSettingsWidget.h"
#include "MainWindow.h"
#include "InputOutputWidget.h"
#include "MidiMonitorWidget.h"
#include "MultisampleWidget.h"
#include "PeakLevelWidget.h"
#include "ProjectsWidget.h"
#include "SamplesWidget.h"
#include "VstHostWidget.h"
#include "WindowStateFile.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_init_engine.h"
#include "kv_keyfiles.h"
#include "kv_midi.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_key_fixtures.h"
#include "kv_util.h"
#include "kv_take_landing.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

// Returns 1 when every checked step succeeded and 0 at the first that failed, leaving the later
// steps undone. The message buffer is only handed on to the device table calls; a failed project
// array returns 0 without passing it anywhere.
int startEngine(bool devices, const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                char* message)
{
    auto step = [callback](const char* text) {
        if (callback)
            callback(text);
    };
    // The folders come first because the log and the settings calls below take no path of their
    // own.
    KVinit_setFolders(appFolder, dataFolder);
    step("Start Initialization ...");
    KVinit_createLog();
    if (!KVprj_allocateArray())
        return 0;
    step("Initializing MIDI Devices");
    // Without devices the same kind of table is still filled, from empty lists, so later code
    // finds it set up either way.
    if (!(devices ? KVinit_buildMidiDeviceTables(message) : KVinit_fillMidiDeviceTables({}, {}, message)))
        return 0;
    step("Initialize Audio (Step 1)");
    if (!(devices ? KVinit_buildAudioDeviceTables(message) : KVinit_fillAudioDeviceTables({}, {}, message)))
        return 0;
    // Defaults go in before the load; in the other order they would overwrite what the settings
    // file gave.
    KVprefs_setDefaults();
    KVprefs_load();
    step("Loading Startup Projects");
    return 1;
}

} // namespace

int kvStartEngineWithoutDevices(const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                                char* message)
{
    return startEngine(false, appFolder, dataFolder, callback, message);
}

int kvStartEngineWithDevices(const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                             char* message)
{
    return startEngine(true, appFolder, dataFolder, callback, message);
}

// The QSettings object lives for this call only; its destructor writes the change out, so the file
// is up to date on return. A key such as "Misc/ShowWarningOnQuit" lands in the section Misc.
void kvSetWindowStateValue(const QString& key, const QVariant& value)
{
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    ini.setValue(key, value);
}

// Gives defaultValue when the key is absent. A value read from an INI file can come back as a
// string, so convert it, with toBool() for example.
QVariant kvWindowStateValue(const QString& key, const QVariant& defaultValue)
{
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    return ini.value(key, defaultValue);
}

// The members data and prompts are constructed before this body runs, so the files written here
// belong to the test's folder.
KVguiTest::KVguiTest()
{
    KVprj_allocateArray();
    KVprj_reset();
    // Saved as well as set, because the engine start-up puts the defaults back and loads the file
    // again.
    g_prefs.showPrjWizardAtStartup = 0;
    KVprefs_save();
    kvSetWindowStateValue(QStringLiteral("Misc/ShowWarningOnQuit"), false);
}

// Runs after the derived fixture's destructor, so a main window is already gone when the projects
// are emptied, and before the data folder member is destroyed.
KVguiTest::~KVguiTest()
{
    KVprj_reset();
    KVmidi_reset();
    KVaudio_resetEngineState();
}

KVmainWindowTest::KVmainWindowTest()
{
    options.initializeEngine = kvStartEngineWithoutDevices;
}

KVmainWindowTest::~KVmainWindowTest()
{
    destroyWindow();
}

// A start-up that failed is kept too: later calls do not try again but return whatever
// mainWindow() gives, until destroyWindow() clears it.
MainWindow* KVmainWindowTest::window()
{
    if (!startup_) {
        StartupOptions o = options;
        if (o.dataFolder.isEmpty())
            o.dataFolder = QString::fromStdString(data.path());
        // Set on the copy after the test's options are taken, so a test cannot turn the pause on.
        o.splashPause = false;
        // A data folder without a settings file starts with the project wizard,
        // as a first start does; a test that wants that writes a settings file
        // with the flag on, or sets firstStart. Every other window starts
        // without it.
        o.initializeEngine = [engine = o.initializeEngine, keepWizard = firstStart](
                                 const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                                 char* message) {
            const QString prefs = QString::fromUtf8(dataFolder).replace('\\', '/') + "/Kestrelvane.prefs";
            // Looked up before the engine runs, so it tells how the start-up found the folder.
            const bool noSettingsFile = !QFile::exists(prefs);
            const int result = engine(appFolder, dataFolder, callback, message);
            // Has to follow the engine call, whose settings load would otherwise replace the flag.
            // It changes memory only, and nothing when the start-up failed.
            if (result && noSettingsFile && !keepWizard)
                g_prefs.showPrjWizardAtStartup = 0;
            return result;
        };
        startup_ = std::make_unique<ApplicationStartup>(o);
        if (!startup_->start())
            ADD_FAILURE() << "the start-up failed";
    }
    return startup_->mainWindow();
}

MainWindow* KVmainWindowTest::activeWindow()
{
    MainWindow* w = window();
    if (!w)
        return nullptr;
    w->activateWindow();
    // Activation is up to the window system and arrives later, so the wait runs the event loop for
    // up to 30 seconds.
    if (!QTest::qWaitForWindowActive(w, 30000)) {
        ADD_FAILURE() << "the main window did not become active";
        return nullptr;
    }
    return w;
}

// Also works with no window built, so a test may call it before the destructor does. The window
// goes first, then the layers forget it.
void KVmainWindowTest::destroyWindow()
{
    startup_.reset();
    // The audio and MIDI layers keep their listeners for the process's life:
    // forget the bridges of the window that went.
    KVmidi_reset();
    KVaudio_resetEngineState();
}

MainWindow* KVmainWindowTest::restartWindow()
{
    destroyWindow();
    return window();
}

// A project and multisample are added only when none is current, so calls with 60 and then 62 fill
// two keys of one layer. The key indexes the keys array unchecked, and the returned pointer refers
// into that array.
KVmsl_key* KVmainWindowTest::loadExampleKey(int key)
{
    KestrelvaneModel* model = window()->modelFacade();
    if (!model->currentProject()) {
        EXPECT_FALSE(model->addProject().failed);
        KVutil_copyText(model->currentProjectForEdit()->name, "Project");
        KVutil_copyText(model->currentProjectForEdit()->datapath, data.path().c_str());
    }
    if (!model->currentMultisample()) {
        EXPECT_FALSE(model->addMultisample(true).failed);
        KVutil_copyText(model->currentMultisampleForEdit()->name, "Layer 1");
    }
    // The path is derived from the project and the layer name, so both must be filled in by now.
    const std::string path = KVkey_samplePath(key, model->currentProject(), model->currentMultisample()->name);
    EXPECT_TRUE(kvWriteFile(path, kvExampleKeyWav()));
    // Follows the write, so that the refresh can find the new file.
    KVkey_refreshSampleFlags(false);
    KVmsl_key& k = model->currentMultisampleForEdit()->keys[key];
    kvSetExampleMarkers(k);
    EXPECT_TRUE(kvShowKey(*model, key, true));
    return &k;
}

// These accessors read private members, so MainWindow must keep this class as a friend. Handing a
// panel out as QWidget* needs its full class, hence the panel headers above.
bool MainWindowTester::textInputHasFocus(const MainWindow& w) { return w.textInputHasFocus; }
CentralWidget* MainWindowTester::centralWidget(const MainWindow& w) { return w.centralWidget; }
QWidget* MainWindowTester::projectsWidget(const MainWindow& w) { return w.projectsWidget; }
QWidget* MainWindowTester::multisampleWidget(const MainWindow& w) { return w.multisampleWidget; }
QWidget* MainWindowTester::samplesWidget(const MainWindow& w) { return w.samplesWidget; }
QWidget* MainWindowTester::infoSettingsWidget(const MainWindow& w) { return w.infoSettingsWidget; }
QWidget* MainWindowTester::keyboardWidget(const MainWindow& w) { return w.keyboardWidget; }
QWidget* MainWindowTester::peakLevelWidget(const MainWindow& w) { return w.peakLevelWidget; }
QWidget* MainWindowTester::inputOutputWidget(const MainWindow& w) { return w.inputOutputWidget; }
// The address of an object inside the window, which dangles once the window is destroyed.
AudioManager* MainWindowTester::audioManager(MainWindow& w) { return &w.audioManager; }
QString MainWindowTester::lastOpenFolder(const MainWindow& w) { return w.lastOpenFolder; }
QWidget* MainWindowTester::midiMonitor(const MainWindow& w) { return w.midiMonitor; }
QWidget* MainWindowTester::vstHost(const MainWindow& w) { return w.vstHost; }
