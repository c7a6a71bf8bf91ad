// The program's start-up: its order, the splash texts, a failing engine
// start-up, the data folder and the images for the screen's pixel ratio.
#include "ApplicationStartup.h"
#include "HeaderWidget.h"
#include "KestrelvaneStyle.h"
#include "MainWindow.h"
#include "SplashScreen.h"
#include "kv_gui_fixture.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"

#include <QApplication>
#include <QDir>

#include <string>
#include <vector>

namespace {

class Startup : public KVmainWindowTest {};

// What the splash showed at each engine step, and what existed then.
std::vector<std::string> g_seen;
KVinitStepCallback g_callback = nullptr;

void recordStep(const char* text)
{
    g_callback(text);
    g_seen.push_back(g_splashScreen ? g_splashScreen->message().toStdString() : "(no splash)");
}

bool mainWindowExists()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(w))
            return true;
    return false;
}

}  // namespace

TEST_F(Startup, SplashShowsTheEngineStepsBeforeTheWindowExists)
{
    g_seen.clear();
    bool styleBeforeEngine = false;
    bool splashVisible = false;
    bool windowBeforeEngineEnd = true;
    std::string firstMessage;
    std::string version;
    options.initializeEngine = [&](const char* app, const char* dataFolder, KVinitStepCallback callback,
                                   char* message) {
        // The tool-tip sheet wraps the style: the palette and the sheet tell
        // that the look is in place.
        styleBeforeEngine = QApplication::palette().color(QPalette::Base) == QColor(35, 35, 35)
                            && qApp->styleSheet() == KestrelvaneStyle::toolTipStyleSheet;
        splashVisible = g_splashScreen && g_splashScreen->isVisible();
        firstMessage = g_splashScreen ? g_splashScreen->message().toStdString() : "";
        version = g_splashScreen ? g_splashScreen->version().toStdString() : "";
        g_callback = callback;
        const int ok = kvStartEngineWithoutDevices(app, dataFolder, recordStep, message);
        windowBeforeEngineEnd = mainWindowExists();
        return ok;
    };
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(styleBeforeEngine);
    EXPECT_TRUE(splashVisible);
    EXPECT_EQ(firstMessage, "Start Initialization...");
    EXPECT_EQ(version, "Version 6.6.0.0");
    EXPECT_EQ(g_seen, (std::vector<std::string>{"Start Initialization ...", "Initializing MIDI Devices",
                                                 "Initialize Audio (Step 1)", "Loading Startup Projects"}));
    EXPECT_FALSE(windowBeforeEngineEnd);
    // Afterwards: the splash closed, the window shown with its title, the
    // filter on the application, the style sheet and palette in place.
    EXPECT_FALSE(startup()->splashScreen()->isVisible());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Kestrelvane 6 Pro");
    EXPECT_EQ(qApp->styleSheet(), KestrelvaneStyle::toolTipStyleSheet);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(Startup, TheRealEngineStartUpReportsItsSteps)
{
    g_seen.clear();
    options.initializeEngine = [](const char* app, const char* dataFolder, KVinitStepCallback callback,
                                  char* message) {
        g_callback = callback;
        KVinit_reset();
        return KVinit_initialize(app, dataFolder, recordStep, message);
    };
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"Start Initialization ...", "Initializing MIDI Devices",
                                                 "Initialize Audio (Step 1)", "Loading Startup Projects"}));
    EXPECT_EQ(startup()->splashScreen()->message(), "Loading Startup Projects");
    destroyWindow();
    KVinit_reset();
}

TEST_F(Startup, FailingEngineStartUpEndsWithFatalErrorAndExitCode1)
{
    StartupOptions failing;
    failing.dataFolder = QString::fromStdString(data.path());
    failing.splashPause = false;
    bool asked = false;
    failing.initializeEngine = [&](const char*, const char*, KVinitStepCallback, char* message) {
        asked = true;
        std::snprintf(message, KV_MSG_SIZE, "no memory");
        return 0;
    };
    EXPECT_EQ(KVapp_run(*qApp, failing), 1);
    EXPECT_TRUE(asked);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Fatal Error");
    EXPECT_EQ(prompts.messages[0].text, "Could not initialize application. Shutting down.");
    EXPECT_EQ(prompts.messages[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(mainWindowExists());
}

TEST_F(Startup, DataFolderIsCreatedWithItsParents)
{
    const QString folder = QString::fromStdString(data.path()) + "/elsewhere/deep/Data Folder";
    options.dataFolder = folder;
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(startup()->dataFolder(), QString(folder).replace('/', '\\'));
    EXPECT_TRUE(QFile::exists(folder + "/kv_init_log.txt"));
    // The settings' default data path for new projects, which the wizard
    // offers at the first start.
    EXPECT_TRUE(QDir(folder + "/Data").exists());
    EXPECT_EQ(QString::fromUtf8(g_prefs.datapath), QString(folder + "/Data").replace('/', '\\'));
}

TEST_F(Startup, DataFolderChoice)
{
    // Default: the Documents folder of the test's home.
    EXPECT_EQ(KVapp_defaultDataFolder(), QDir::homePath() + "/Documents/ORVANTA/Kestrelvane6");
    struct Row {
        QStringList arguments;
        const char* environment;
        const char* expected;
    };
    const Row rows[] = {
        {{"kestrelvane"}, nullptr, ""},
        {{"kestrelvane"}, "/env/folder", "/env/folder"},
        {{"kestrelvane", "--data-folder", "/a b"}, "/env/folder", "/a b"},
        {{"kestrelvane", "--data-folder=/c"}, nullptr, "/c"},
        {{"kestrelvane", "--data-folder"}, nullptr, ""},
    };
    const QByteArray old = qgetenv("KESTRELVANE_DATA_FOLDER");
    for (const Row& row : rows) {
        if (row.environment)
            qputenv("KESTRELVANE_DATA_FOLDER", row.environment);
        else
            qunsetenv("KESTRELVANE_DATA_FOLDER");
        EXPECT_EQ(KVapp_dataFolderOption(row.arguments).toStdString(), row.expected)
            << row.arguments.join(' ').toStdString();
    }
    if (old.isNull())
        qunsetenv("KESTRELVANE_DATA_FOLDER");
    else
        qputenv("KESTRELVANE_DATA_FOLDER", old);
}

// Run once at the normal ratio and once with QT_SCALE_FACTOR=2.
TEST_F(Startup, ImagesFollowThePixelRatio)
{
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    const bool high = qApp->devicePixelRatio() > 1.0;
    const double s = high ? 2.0 : 1.0;
    const QPixmap splash = startup()->splashScreen()->pixmap();
    EXPECT_EQ(splash.devicePixelRatio(), s);
    EXPECT_EQ(splash.width(), high ? 1200 : 600);
    auto* header = w->findChild<HeaderWidget*>();
    ASSERT_NE(header, nullptr);
    for (const QPixmap* p : {&header->headerImage(), &header->fillImage(), &header->typoImage(),
                             &header->versionImage(), &header->shadowImage()}) {
        EXPECT_FALSE(p->isNull());
        EXPECT_EQ(p->devicePixelRatio(), s);
    }
    EXPECT_EQ(header->headerImage().height(), high ? 300 : 150);
    kvSaveScreenshot(startup()->splashScreen(), high ? "splash_hdpi" : "splash");
    kvSaveScreenshot(w, high ? "main_window_hdpi" : "main_window_ratio1");
}
