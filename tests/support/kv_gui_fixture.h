// The harness of the interface tests.
//
//   KVguiTest        a temporary HOME with a Documents folder and the data
//                    folder in it, the settings block with its defaults and the
//                    start-up wizard off (also in the settings file), a
//                    "Kestrelvane.ini" with the quit warning off, the project
//                    array empty, and `prompts`, the test double that answers
//                    every message box and file chooser.
//   KVmainWindowTest the same, plus the real main window built the way the
//                    program builds it (splash, style, engine start-up, window,
//                    application-wide event filter, title, second restore,
//                    show), in the test's data folder, without the splash
//                    pause and with an engine start-up that lists no devices
//                    (options.initializeEngine = kvStartEngineWithDevices for
//                    the devices of the JACK test server and the MIDI ports).
//
// Link kv_app_test_support; with the GUI flag of kv_add_test.
#pragma once

#include "ApplicationStartup.h"
#include "kv_prompt_double.h"
#include "kv_test_support.h"

#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>

class AudioManager;
class CentralWidget;
class MainWindow;
struct KVmsl_key;

// The engine start-up without audio or MIDI devices: the folders, the log,
// the project array, device tables holding only their sentinel entries, and
// the settings loaded from the data folder. It reports the engine's four
// step texts through the callback.
int kvStartEngineWithoutDevices(const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                                char* message);
// The same start-up with the device tables of the real one: the audio devices
// the engine lists and the MIDI ports present now.
int kvStartEngineWithDevices(const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                             char* message);

// Writes "Kestrelvane.ini" keys of the test's data folder.
void kvSetWindowStateValue(const QString& key, const QVariant& value);
QVariant kvWindowStateValue(const QString& key, const QVariant& defaultValue = QVariant());

class KVguiTest : public ::testing::Test {
protected:
    KVguiTest();
    ~KVguiTest() override;

    KVtestDataFolder data;
    KVpromptDouble prompts;
};

class KVmainWindowTest : public KVguiTest {
protected:
    KVmainWindowTest();
    ~KVmainWindowTest() override;

    // Builds the window on first use; the same window afterwards.
    MainWindow* window();
    // The window, made the active one (key presses sent to its handle reach
    // its key filter); null when it could not be built or activated.
    MainWindow* activeWindow();
    // Destroys the window as the program's end does (the close handling is
    // not run: call window()->close() for that).
    void destroyWindow();
    // Builds a new window in the same data folder, as a restart does.
    MainWindow* restartWindow();
    ApplicationStartup* startup() { return startup_.get(); }

    // Builds the window if needed and loads a key through its model: a current
    // project "Project" (data in the test folder) with the multisample
    // "Layer 1", a 2000-frame 16-bit mono WAV on `key`, markers note
    // 100..1900, forward loop 500..1500, release 1900..1950, cursor 1000.
    KVmsl_key* loadExampleKey(int key = 60);

    // Options of the next window build; change them before window().
    StartupOptions options;
    // A data folder without a settings file opens the project wizard, as a
    // first start does, only when a test of the first start sets this.
    bool firstStart = false;

private:
    std::unique_ptr<ApplicationStartup> startup_;
};

// Reaches the window's private members (panels, flags) for tests. Add an
// accessor here when a test needs one.
class MainWindowTester {
public:
    static bool textInputHasFocus(const MainWindow& w);
    static CentralWidget* centralWidget(const MainWindow& w);
    static QWidget* projectsWidget(const MainWindow& w);
    static QWidget* multisampleWidget(const MainWindow& w);
    static QWidget* samplesWidget(const MainWindow& w);
    static QWidget* infoSettingsWidget(const MainWindow& w);
    static QWidget* keyboardWidget(const MainWindow& w);
    static QWidget* peakLevelWidget(const MainWindow& w);
    static QWidget* inputOutputWidget(const MainWindow& w);
    static AudioManager* audioManager(MainWindow& w);
    static QString lastOpenFolder(const MainWindow& w);
    static QWidget* midiMonitor(const MainWindow& w);
    static QWidget* vstHost(const MainWindow& w);
};
