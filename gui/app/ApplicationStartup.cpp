#include "ApplicationStartup.h"

#include "AudioStreams.h"
#include "KestrelvaneResources.h"
#include "KestrelvaneStyle.h"
#include "MainWindow.h"
#include "Prompt.h"
#include "SplashScreen.h"
#include "WindowStateFile.h"
#include "kv_filesystem.h"
#include "kv_prefs.h"
#include "kv_records.h"
#include "kv_wakeup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

const QString g_appVersion = QStringLiteral("6.6.0.0");
SplashScreen* g_splashScreen = nullptr;

void initProgressCallback(const char* text)
{
    if (g_splashScreen)
        g_splashScreen->setMessage(QString::fromUtf8(text));
}

QString KVapp_dataFolderOption(const QStringList& arguments)
{
    static const QString option = QStringLiteral("--data-folder");
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == option && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(option + '='))
            return arguments[i].mid(option.size() + 1);
    }
    return QString::fromLocal8Bit(qgetenv("KESTRELVANE_DATA_FOLDER"));
}

QString KVapp_defaultDataFolder()
{
    // Never the file-system root: without a Documents folder the desktop
    // reports, the home folder's Documents is used (and created).
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    if (!documents.endsWith('/'))
        documents += '/';
    return documents + QStringLiteral("ORVANTA/Kestrelvane6");
}

namespace {

// What the SIGTERM handler may touch: it marks the request and writes to a
// descriptor that is opened once and never closed, so that a signal at any
// moment of the process's life, on any thread, finds both.
std::atomic<bool> g_terminateRequested{false};
std::atomic<int> g_terminateFd{-1};

} // namespace

ApplicationStartup::ApplicationStartup(StartupOptions options) : options(std::move(options))
{
}

ApplicationStartup::~ApplicationStartup()
{
    window.reset();
    if (g_splashScreen == splash.get())
        g_splashScreen = nullptr;
    splash.reset();
}

bool ApplicationStartup::start()
{
    KVresources_init();
    // Qt converts larger images on its global thread pool (the window icon's
    // several threads at once); the program itself does not use the pool.
    // Its idle threads end after a second instead of half a minute, and start
    // again when next needed.
    QThreadPool::globalInstance()->setExpiryTimeout(1000);
    const bool highDensity = qApp->devicePixelRatio() > 1.0;
    // The window icon at the sizes title bars and task bars show it, not the
    // file's 256 pixels: the window system keeps a copy of every size too.
    // Read once at the largest size, halved for the smaller ones.
    const int largest = highDensity ? 128 : 64;
    QImage iconImage = KVresources_readPng(QStringLiteral(":/icons/Bitmaps/Icons/png/Kestrelvane_Icon_Pro.png"),
                                           QSize(largest, largest));
    QIcon windowIcon;
    for (;;) {
        windowIcon.addPixmap(QPixmap::fromImage(iconImage));
        if (iconImage.width() <= 32)
            break;
        iconImage = iconImage.scaled(iconImage.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QApplication::setWindowIcon(windowIcon);
    splash = std::make_unique<SplashScreen>(
        highDensity ? QStringLiteral(":/splashes/Bitmaps/Splashes/Kestrelvane_Splash_Pro_HDPI.png")
                    : QStringLiteral(":/splashes/Bitmaps/Splashes/Kestrelvane_Splash_Pro.png"),
        highDensity ? 2.0 : 1.0);
    splash->setWindowFlags(splash->windowFlags() | Qt::WindowStaysOnTopHint);
    splash->setMessage(QStringLiteral("Start Initialization..."));
    splash->setVersion(QStringLiteral("Version ") + g_appVersion);
    splash->show();
    g_splashScreen = splash.get();

    KestrelvaneStyle::install(qApp);

    // Files read beside the program (licences, templates) are found from any
    // working directory.
    const QString appFolder = KVutil_toBackslashPath(QCoreApplication::applicationDirPath());
    QString folder = options.dataFolder.isEmpty() ? KVapp_defaultDataFolder() : options.dataFolder;
    QDir().mkpath(folder);
    // New projects keep their key samples in the settings' data path, by
    // default "Data" in the data folder. The wizard and the preset manager
    // accept only an existing folder, so the first start makes it.
    QDir().mkpath(folder + QStringLiteral("/Data"));
    dataFolderText = KVutil_toBackslashPath(folder);

    char message[KV_MSG_SIZE] = {};
    if (!options.initializeEngine(appFolder.toUtf8().constData(), dataFolderText.toUtf8().constData(),
                                  initProgressCallback, message)) {
        // The reason is in the start-up log in the data folder.
        splash->close();
        Prompt::critical(nullptr, QStringLiteral("Fatal Error"),
                         QStringLiteral("Could not initialize application. Shutting down."));
        return false;
    }
    if (options.splashPause) {
        // The GUI thread sleeps without processing events: the splash keeps
        // its last step text for a person to read.
        for (int i = 0; i < 50; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    splash->close();
    splash->releaseWindow();
    const QString settingsProblems = KVgui_settingsProblemsAtStart();

    window = std::make_unique<MainWindow>(g_appVersion);
    qApp->installEventFilter(window.get());
    window->setWindowTitle(QStringLiteral("Kestrelvane 6 Pro"));
    window->restoreWindowState();
    window->show();
    // Asked to end meanwhile (SIGTERM): nothing more is asked; the window
    // quits as soon as the event loop runs. A request that comes while a
    // dialog is open here ends that dialog.
    if (!settingsProblems.isEmpty() && !g_terminateRequested)
        Prompt::warning(window.get(), QStringLiteral("Settings"), settingsProblems);
    window->loadStartupProjects();
    if (g_prefs.showPrjWizardAtStartup != 0 && !g_terminateRequested)
        window->openProjectWizard();
    return true;
}

void KVapp_setAttributes()
{
    QApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
}

void KVapp_setUpApplication()
{
    // The names become the X11 window class and the desktop's name of the
    // program. No settings path depends on them: every settings file is
    // named explicitly inside the data folder.
    QApplication::setOrganizationName(QStringLiteral("ORVANTA"));
    QApplication::setApplicationName(QStringLiteral("Kestrelvane"));
    QApplication::setApplicationVersion(g_appVersion);
    // Everything the program writes formats numbers the same way, whatever
    // the user's locale.
    std::setlocale(LC_NUMERIC, "C");
}

namespace {

extern "C" void wakeOnTerminate(int)
{
    const int savedErrno = errno;
    g_terminateRequested = true;
    // The one write a handler may make; the wake-up watching it reads it.
    const uint64_t one = 1;
    if (const int fd = g_terminateFd.load(); fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
    errno = savedErrno;
}

// Hands SIGTERM to the window. Before the event loop runs there is no quit
// to start: the request waits for the loop's first turn, and the start-up's
// own dialogs end meanwhile. From then on each SIGTERM asks the window to
// quit without questions, which joins a quit already under way.
class QuitOnTerminate : public QObject {
public:
    QuitOnTerminate() : wakeup(g_terminateFd.load(), nullptr)
    {
        connect(&wakeup, &KVwakeup::woken, this, &QuitOnTerminate::act);
    }

    // The window SIGTERM quits, from the event loop's first turn.
    void attach(MainWindow* mainWindow)
    {
        QMetaObject::invokeMethod(
            this,
            [this, mainWindow] {
                window = mainWindow;
                if (g_terminateRequested)
                    act();
            },
            Qt::QueuedConnection);
    }

private:
    void act()
    {
        if (window) {
            window->quitWithoutQuestions();
            return;
        }
        // Still in the start-up (a project wizard's first recording pass
        // runs there): nothing more is asked from here on, so a dialog that
        // ends asks nothing as it closes, and the window quits at the loop's
        // first turn.
        Prompt::setNobodyAnswers(true);
        Prompt::endModalDialogs();
    }

    KVwakeup wakeup;
    QPointer<MainWindow> window;
};

QtMessageHandler g_previousMessageHandler = nullptr;

// A fatal message ends the program right after it is written: it goes to the
// console whole, past the gate, as Qt writes it.
void writeMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        AudioStreams::standardErrorForLastWords();
    g_previousMessageHandler(type, context, text);
}

} // namespace

void KVapp_takeConsole()
{
    static const bool taken = [] {
        const KVresult gated = AudioStreams::gateStandardError();
        if (gated.failed)
            std::fprintf(stderr, "%s\n", gated.message.c_str());
        g_previousMessageHandler = qInstallMessageHandler(writeMessage);
        return true;
    }();
    (void)taken;
}

void KVapp_catchTerminate()
{
    static const bool installed = [] {
        g_terminateFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        struct sigaction action = {};
        action.sa_handler = wakeOnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return sigaction(SIGTERM, &action, nullptr) == 0;
    }();
    (void)installed;
}

int KVapp_run(QApplication& application, const StartupOptions& options)
{
    KVapp_catchTerminate();
    // Declared first, so that it lives through the window's teardown too.
    QuitOnTerminate quitOnTerminate;
    ApplicationStartup startup(options);
    if (!startup.start())
        return 1;
    quitOnTerminate.attach(startup.mainWindow());
    const int code = application.exec();
    // The window's teardown and the engine's end at exit close the clients
    // on the server: a server slow or stopped holds the process no longer
    // than one call's limit from here.
    AudioStreams::beginProgramEnd();
    return code;
}
