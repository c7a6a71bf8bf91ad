// The program's start-up: its order, the splash texts, a failing engine
// start-up, the data folder and the images for the screen's pixel ratio.
#include "ApplicationStartup.h"
#include "HeaderWidget.h"
#include "KestrelvaneStyle.h"
#include "MainWindow.h"
#include "SplashScreen.h"
#include "kv_gui_fixture.h"
#include "kv_message_shot.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"

#include <QApplication>
#include <QDir>
#include <QSettings>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The tests set the fixture's options before their first window() call, because start-up runs
// inside that call; a change made later would come after the engine function has already been
// used.
class Startup : public KVmainWindowTest {};

// What the splash showed at each engine step, and what existed then.
std::vector<std::string> g_seen;
// The engine takes a plain function pointer that receives only the text, so the callback to
// forward to has to sit in a global. It must be set before the engine starts, since recordStep
// calls it without a null check.
KVinitStepCallback g_callback = nullptr;

void recordStep(const char* text)
{
    // Forward first, then read the splash. In the other order the list would lag one step behind:
    // its first entry would be the splash's own "Start Initialization..." instead of the engine's
    // "Start Initialization ...".
    g_callback(text);
    // The placeholder keeps one entry per step even without a splash, so the comparison of the
    // lists fails readably instead of dereferencing null.
    g_seen.push_back(g_splashScreen ? g_splashScreen->message().toStdString() : "(no splash)");
}

bool mainWindowExists()
{
    // topLevelWidgets() also returns hidden widgets, so a main window that is built but not yet
    // shown counts as existing.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(w))
            return true;
    return false;
}

}  // namespace

TEST_F(Startup, SplashShowsTheEngineStepsBeforeTheWindowExists)
{
    // The list is global and outlives a single test, so leftovers of an earlier one have to go
    // first.
    g_seen.clear();
    bool styleBeforeEngine = false;
    bool splashVisible = false;
    // This starts at the failing value, as the two flags above do, so the test cannot pass if the
    // engine function is never run.
    bool windowBeforeEngineEnd = true;
    std::string firstMessage;
    std::string version;
    // The lambda captures locals by reference, so it may only run while this test body is active;
    // window() below runs it.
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
        // recordStep goes to the engine in place of the callback from start-up and passes the
        // texts on, so the splash changes as it would without the test in between.
        const int ok = kvStartEngineWithoutDevices(app, dataFolder, recordStep, message);
        // Sampled after the last engine step but before start-up gets the result back, so a window
        // built during any of the steps would be seen here.
        windowBeforeEngineEnd = mainWindowExists();
        return ok;
    };
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(styleBeforeEngine);
    EXPECT_TRUE(splashVisible);
    // Read before the first engine step, so this is the splash's initial text, without the space
    // that the engine's first step has before its dots.
    EXPECT_EQ(firstMessage, "Start Initialization...");
    EXPECT_EQ(version, "Version 6.6.0.0");
    // Comparing whole lists checks the order as well, and a missing or repeated step fails too.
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
        // Resetting first keeps the start independent of engine state that an earlier test in this
        // process may have left.
        KVinit_reset();
        return KVinit_initialize(app, dataFolder, recordStep, message);
    };
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"Start Initialization ...", "Initializing MIDI Devices",
                                                 "Initialize Audio (Step 1)", "Loading Startup Projects"}));
    // The splash object stays alive after start-up and keeps the text of the last step.
    EXPECT_EQ(startup()->splashScreen()->message(), "Loading Startup Projects");
    // Taken down in the reverse order of start-up: the window was built after the engine, so it
    // goes before the engine state is reset.
    destroyWindow();
    KVinit_reset();
}

TEST_F(Startup, FailingEngineStartUpEndsWithFatalErrorAndExitCode1)
{
    // KVapp_run is called directly here, without window(), so the test fills its own options
    // instead of the fixture's.
    StartupOptions failing;
    failing.dataFolder = QString::fromStdString(data.path());
    failing.splashPause = false;
    bool asked = false;
    // Returning 0 is how an engine function reports failure; the step callback stays unused, so
    // the splash gets no engine step.
    failing.initializeEngine = [&](const char*, const char*, KVinitStepCallback, char* message) {
        asked = true;
        std::snprintf(message, KV_MSG_SIZE, "no memory");
        return 0;
    };
    // The call has to come back with the exit code by itself; if it entered the event loop after
    // the failure, the test would hang here.
    EXPECT_EQ(KVapp_run(*qApp, failing), 1);
    EXPECT_TRUE(asked);
    // Fatal on purpose, because the lines below index the first message.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(prompts.messages[0].title, "Fatal Error");
    // The text is fixed: the engine's "no memory" is not part of what this prompt shows.
    EXPECT_EQ(prompts.messages[0].text, "Could not initialize application. Shutting down.");
    EXPECT_EQ(prompts.messages[0].buttons, QMessageBox::Ok);
    EXPECT_FALSE(mainWindowExists());
}

TEST_F(Startup, DataFolderIsCreatedWithItsParents)
{
    // Two parents are missing, "elsewhere" and "deep", and the last name holds a space, so
    // creating a single level would not be enough.
    const QString folder = QString::fromStdString(data.path()) + "/elsewhere/deep/Data Folder";
    options.dataFolder = folder;
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(QDir(folder).exists());
    // The folder is reported with backslashes, so "/t/deep" reads "\t\deep". replace() changes the
    // string in place, hence the copy of the const folder.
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
    // A null environment means that the variable is unset for that row, which is not the same as
    // set but empty.
    struct Row {
        QStringList arguments;
        const char* environment;
        const char* expected;
    };
    // The rows fix the precedence: "/a b" on the command line beats "/env/folder" in the
    // environment. Both spellings of the option work, and an option without a value at the end
    // yields an empty string.
    const Row rows[] = {
        {{"kestrelvane"}, nullptr, ""},
        {{"kestrelvane"}, "/env/folder", "/env/folder"},
        {{"kestrelvane", "--data-folder", "/a b"}, "/env/folder", "/a b"},
        {{"kestrelvane", "--data-folder=/c"}, nullptr, "/c"},
        {{"kestrelvane", "--data-folder"}, nullptr, ""},
    };
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restore at the end relies on that difference.
    const QByteArray old = qgetenv("KESTRELVANE_DATA_FOLDER");
    for (const Row& row : rows) {
        if (row.environment)
            qputenv("KESTRELVANE_DATA_FOLDER", row.environment);
        else
            qunsetenv("KESTRELVANE_DATA_FOLDER");
        // Not fatal, so a failing row still lets the loop finish and the environment be restored.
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
    // There are only two sets of images: any ratio above 1 expects the doubled set, so 1.5 would
    // also expect 2.0.
    const bool high = qApp->devicePixelRatio() > 1.0;
    const double s = high ? 2.0 : 1.0;
    const QPixmap splash = startup()->splashScreen()->pixmap();
    EXPECT_EQ(splash.devicePixelRatio(), s);
    // QPixmap counts device pixels: 1200 at ratio 2 covers the same 600 logical pixels as the
    // normal image.
    EXPECT_EQ(splash.width(), high ? 1200 : 600);
    auto* header = w->findChild<HeaderWidget*>();
    ASSERT_NE(header, nullptr);
    for (const QPixmap* p : {&header->headerImage(), &header->fillImage(), &header->versionImage(),
                             &header->shadowImage()}) {
        EXPECT_FALSE(p->isNull());
        EXPECT_EQ(p->devicePixelRatio(), s);
    }
    EXPECT_EQ(header->headerImage().height(), high ? 300 : 150);
    // The banner holds the name: in every pixel the lighter of the two
    // images, channel by channel.
    const QString suffix = high ? "_HDPI.png" : ".png";
    // RGB32 makes the pixels opaque, so pixel() can be compared directly with the result of qRgb,
    // which sets full alpha too.
    const QImage banner = QImage(":/splashes/Bitmaps/Splashes/Kestrelvane_Header" + suffix)
                              .convertToFormat(QImage::Format_RGB32);
    const QImage name = QImage(":/splashes/Bitmaps/Splashes/Kestrelvane_Header_Typo" + suffix)
                            .convertToFormat(QImage::Format_RGB32);
    const QImage drawn = header->headerImage().toImage().convertToFormat(QImage::Format_RGB32);
    // The loop uses the banner's coordinates for all three images, so a different size must stop
    // the test before pixels out of range are read.
    ASSERT_EQ(drawn.size(), banner.size());
    ASSERT_EQ(name.size(), banner.size());
    int wrong = 0;
    for (int y = 0; y < banner.height(); ++y) {
        for (int x = 0; x < banner.width(); ++x) {
            const QRgb a = banner.pixel(x, y);
            const QRgb b = name.pixel(x, y);
            // For example, banner (10, 200, 30) and name (50, 100, 30) give (50, 200, 30), a
            // colour that neither image needs to contain.
            const QRgb lighter = qRgb(qMax(qRed(a), qRed(b)), qMax(qGreen(a), qGreen(b)), qMax(qBlue(a), qBlue(b)));
            // The comparison adds 0 or 1, so a wrong image gives one failure with a count instead
            // of one for each pixel.
            wrong += drawn.pixel(x, y) != lighter;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels of the banner that are not the lighter of banner and name";
    // The names differ by ratio, so the second run does not overwrite the pictures of the first.
    kvSaveScreenshot(startup()->splashScreen(), high ? "splash_hdpi" : "splash");
    kvSaveScreenshot(w, high ? "main_window_hdpi" : "main_window_ratio1");
}

namespace {

// The message of the prompt double with this title and kind, or null.
const Prompt::Message* messageTitled(const KVpromptDouble& prompts, const QString& title, Prompt::Kind kind)
{
    // The result points into prompts.messages, so it must not be used after that list is cleared.
    // The kind matters as well as the title: "Settings" is a warning at start and critical at
    // quit.
    for (const Prompt::Message& m : prompts.messages)
        if (m.title == title && m.kind == kind)
            return &m;
    return nullptr;
}

}  // namespace

TEST_F(Startup, DataFolderThatCannotBeWrittenIsSaidAtStartAndTheLostSaveAtQuit)
{
    // Root writes through permission bits: a folder under a regular file can
    // be written by nobody.
    ASSERT_TRUE(kvWriteFile(data.localPath("file"), "x"));
    // "file" is a regular file in the middle of the path, so creating the folder fails with "Not a
    // directory", the reason that the messages below quote.
    const QString folder = QString::fromStdString(data.path()) + "/file/Kestrelvane";
    options.dataFolder = folder;
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    const Prompt::Message* atStart = messageTitled(prompts, "Settings", Prompt::Kind::Warning);
    ASSERT_NE(atStart, nullptr) << prompts.texts().join('\n').toStdString();
    EXPECT_EQ(atStart->text, "The data folder \"" + folder +
                                 "\" cannot be written: Not a directory.\n\nChanged settings, the window layout, the "
                                 "start-up log and new projects cannot be saved there. Quit and make the folder "
                                 "writable, or start the program with another data folder (--data-folder).");
    kvSaveMessageScreenshot(*atStart, w, "settings_data_folder_not_writable");
    EXPECT_TRUE(w->isVisible()) << "said with the window up, before any work";

    // atStart dangles from here on. Clearing also makes sure that the message found next came from
    // quitting.
    prompts.messages.clear();
    w->close();
    const Prompt::Message* atQuit = messageTitled(prompts, "Settings", Prompt::Kind::Critical);
    ASSERT_NE(atQuit, nullptr) << prompts.texts().join('\n').toStdString();
    // Both failed saves share one message: the settings with the system's reason, the window
    // layout with a general one.
    EXPECT_EQ(atQuit->text, "The settings could not be saved to \"" + folder +
                                "/Kestrelvane.prefs\": Not a directory.\n\nThe window layout could not be saved to \"" +
                                folder +
                                "/Kestrelvane.ini\": the file cannot be written.\n\nChanged preferences are not kept "
                                "for the next start.");
    kvSaveMessageScreenshot(*atQuit, w, "settings_not_saved_at_quit");
}

TEST_F(Startup, ReadOnlySettingsFileIsSaidAtStartAndAtQuit)
{
    const std::string prefs = data.localPath("Kestrelvane.prefs");
    // chmod succeeds only if the file exists, so the fixture must have written it by now. The test
    // needs an ordinary user, as root could write the file all the same.
    ASSERT_EQ(::chmod(prefs.c_str(), 0444), 0);
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    const Prompt::Message* atStart = messageTitled(prompts, "Settings", Prompt::Kind::Warning);
    ASSERT_NE(atStart, nullptr);
    EXPECT_EQ(atStart->text.toStdString(), "The settings file \"" + prefs +
                                               "\" cannot be written: Permission denied.\n\nChanged settings will be "
                                               "lost when the program quits.");
    kvSaveMessageScreenshot(*atStart, w, "settings_file_read_only");

    // A changed value gives the save at quit something to lose.
    g_prefs.stepSelectInterval = 9;
    prompts.messages.clear();
    const QByteArray before = kvReadFile(prefs);
    w->close();
    const Prompt::Message* atQuit = messageTitled(prompts, "Settings", Prompt::Kind::Critical);
    ASSERT_NE(atQuit, nullptr) << prompts.texts().join('\n').toStdString();
    EXPECT_EQ(atQuit->text.toStdString(), "The settings could not be saved to \"" + prefs +
                                              "\": Permission denied.\n\nChanged preferences are not kept for the "
                                              "next start.");
    // The failed save must leave the old content alone, neither cut short nor partly rewritten.
    EXPECT_EQ(kvReadFile(prefs), before);
    ::chmod(prefs.c_str(), 0644);
}

TEST_F(Startup, DamagedSettingsAreReportedOnceBeforeAnyWork)
{
    const std::string prefs = data.localPath("Kestrelvane.prefs");
    const std::string ini = data.localPath("Kestrelvane.ini");
    // 5872 bytes is the full size of a settings file, so this one passes as complete and only the
    // checks of the values can catch it.
    QByteArray random(5872, '\0');
    // A fixed seed repeats the same bytes from run to run with the same C library.
    std::srand(4343);
    for (char& c : random)
        c = static_cast<char>(std::rand());
    // Texts and switches as a good file has them, so the list is short.
    KVprefs good = g_prefs;
    // Three values are spoilt from here on, and the first row expects exactly these three in its
    // message.
    good.recordsettings.notelength1 = -7.0;
    good.MIDIoutChannel = 99;
    std::strcpy(good.datapath, (data.path() + "\\gone").c_str());
    // The settings file is the raw image of the struct, so the bytes of a KVprefs in memory can be
    // written as a file directly.
    const QByteArray goodBytes(reinterpret_cast<const char*>(&good), sizeof good);
    const QString prefsShown = QString::fromStdString(prefs);
    // Defaults put the start-up wizard on; it is not what this test is about.
    options.initializeEngine = [](const char* app, const char* folder, KVinitStepCallback step, char* message) {
        const int result = kvStartEngineWithoutDevices(app, folder, step, message);
        // Set after the engine start, so that defaults put in place during it do not bring the
        // wizard back.
        g_prefs.showPrjWizardAtStartup = 0;
        return result;
    };
    // Null members switch parts off: a null prefs or ini leaves that file as it is, an empty
    // expected text means only a partial check, and a null shot saves no picture.
    const struct {
        const char* what;
        QByteArray prefs;
        QByteArray ini;
        QString expected;
        const char* shot;
    } rows[] = {
        {"values out of range", goodBytes, QByteArray(),
         "The settings file \"" + prefsShown +
             "\" held values that cannot be right; these settings were reset to their defaults:\n\nData Path (the "
             "folder does not exist)\nMIDI Out Channel\nNote Length (First)",
         "settings_values_reset"},
        {"random bytes", random, QByteArray(), QString(), nullptr},
        {"cut short", goodBytes.left(4096), QByteArray(),
         "The settings file \"" + prefsShown +
             "\" is damaged (4096 bytes instead of 5872); the default settings are used and replace it when the "
             "program quits.",
         "settings_file_cut_short"},
        {"garbage ini", QByteArray(), QByteArray("[Main\x01Window]\nGeo\x7fmetry\n\xff\xfe[[[\n=\n", 30),
         "The window settings file \"" + QString::fromStdString(ini) +
             "\" is damaged and was not read; the window layout and the remembered folders start from their "
             "defaults. The damaged file was kept as \"" +
             QString::fromStdString(ini) + ".damaged\".",
         "settings_ini_damaged"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The old window goes first, so that its closing cannot touch the files prepared below.
        // Then a good settings file is saved, and the row damages only what it names.
        destroyWindow();
        KVprefs_reset();
        KVprefs_setDefaults();
        g_prefs.showPrjWizardAtStartup = 0;
        ASSERT_EQ(KVprefs_save(), 1);
        // isNull, not isEmpty: an empty but non-null array would still be written, as a file of
        // zero bytes.
        if (!row.prefs.isNull()) {
            ASSERT_TRUE(kvWriteFile(prefs, row.prefs));
        }
        if (!row.ini.isNull()) {
            ASSERT_TRUE(kvWriteFile(ini, row.ini));
        }
        prompts.messages.clear();
        MainWindow* w = window();
        ASSERT_NE(w, nullptr);
        const Prompt::Message* said = messageTitled(prompts, "Settings", Prompt::Kind::Warning);
        ASSERT_NE(said, nullptr) << prompts.texts().join('\n').toStdString();
        // One message covers all findings; the first row has three bad values and still expects a
        // single prompt.
        EXPECT_EQ(prompts.titles().count("Settings"), 1) << "one message";
        // Which fields random bytes spoil is not spelled out in the row, so only the data path is
        // checked: such bytes do not name an existing folder.
        if (!row.expected.isEmpty())
            EXPECT_EQ(said->text.toStdString(), row.expected.toStdString());
        else
            EXPECT_TRUE(said->text.contains("Data Path (the folder does not exist)")) << said->text.toStdString();
        // The picture has to be taken before the list is cleared, because said points into it.
        if (row.shot)
            kvSaveMessageScreenshot(*said, w, row.shot);
        // Quitting writes good files again, and the next start says nothing.
        prompts.messages.clear();
        w->close();
        EXPECT_EQ(prompts.titles().count("Settings"), 0) << prompts.texts().join('\n').toStdString();
        // Full size again, also after the row that left only 4096 bytes.
        EXPECT_EQ(kvReadFile(prefs).size(), 5872);
        // QSettings parses the file when it is opened and would report a format error here if the
        // garbage were still in it.
        EXPECT_EQ(QSettings(QString::fromStdString(ini), QSettings::IniFormat).status(), QSettings::NoError);
        restartWindow();
        // The list was not cleared after quitting, so this count covers the quit and the new start
        // together.
        EXPECT_EQ(prompts.titles().count("Settings"), 0) << prompts.texts().join('\n').toStdString();
    }
    // The last row made this copy. It still holds the damaged bytes after a quit and another
    // start, so neither replaced it with a good file.
    EXPECT_EQ(kvReadFile(ini + ".damaged").left(5), QByteArray("[Main"));
}
