// The program's start-up and shut-down around the event loop: splash, style,
// folders, engine start-up, main window. main() builds the application object
// and hands over; tests run the same steps in their own process.
#pragma once

#include "kv_init_engine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class MainWindow;
class QApplication;
class SplashScreen;

// "6.6.0.0": the toolkit's application version, the splash's version line
// and the main window's version.
extern const QString g_appVersion;
// The splash that the engine's step texts go to while it is registered.
extern SplashScreen* g_splashScreen;
void initProgressCallback(const char* text);

struct StartupOptions {
    // The data folder; empty: "ORVANTA/Kestrelvane6" in the Documents folder.
    QString dataFolder;
    // A person reads the splash for 1.5 s; tests skip the pause.
    bool splashPause = true;
    // The engine start-up; tests put a stand-in here.
    std::function<int(const char* appFolder, const char* dataFolder, KVinitStepCallback callback, char* message)>
        initializeEngine = KVinit_initialize;
};

// The data folder from the command line ("--data-folder <path>" or
// "--data-folder=<path>"), else from the environment (KESTRELVANE_DATA_FOLDER),
// else empty.
QString KVapp_dataFolderOption(const QStringList& arguments);
// The default data folder: "ORVANTA/Kestrelvane6" in the Documents folder as
// the desktop reports it (~/Documents when it reports none).
QString KVapp_defaultDataFolder();

class ApplicationStartup {
public:
    explicit ApplicationStartup(StartupOptions options = StartupOptions());
    // Destroys the main window (which stops the audio streams), then the splash.
    ~ApplicationStartup();
    ApplicationStartup(const ApplicationStartup&) = delete;
    ApplicationStartup& operator=(const ApplicationStartup&) = delete;

    // Everything up to the shown main window with its start-up projects and
    // the optional wizard. False when the engine start-up failed: the
    // "Fatal Error" box was shown and no main window exists.
    bool start();

    MainWindow* mainWindow() const { return window.get(); }
    SplashScreen* splashScreen() const { return splash.get(); }
    // The data folder in the engine's form (backslashes).
    QString dataFolder() const { return dataFolderText; }

private:
    StartupOptions options;
    std::unique_ptr<SplashScreen> splash;
    std::unique_ptr<MainWindow> window;
    QString dataFolderText;
};

// The console from now to the process's end, called first in main(), before
// the application object (whose failure to start is a fatal message): stdio's
// stderr passes through the audio libraries' gate, and a dying program's last
// words (an abort, std::terminate, a fatal Qt message) reach the console
// whole. Again, it does nothing.
void KVapp_takeConsole();
// From now to the process's end SIGTERM quits as File > Quit does, without
// its questions (once the main window's event loop runs; a request before
// it is kept for it). Called early in main(); again, it does nothing.
void KVapp_catchTerminate();
// Sets the application attributes that must precede the application object.
void KVapp_setAttributes();
// Names and version of the application object and the number locale.
void KVapp_setUpApplication();
// The whole program after the application object: start-up, event loop,
// shut-down. Returns the exit code: 1 when the engine start-up failed.
// SIGTERM quits as Quit does, without its questions (KVapp_catchTerminate).
int KVapp_run(QApplication& application, const StartupOptions& options);
