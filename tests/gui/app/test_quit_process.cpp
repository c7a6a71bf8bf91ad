// The program as a process on an X display with a window manager (run by
// tests/support/xvfb_display.sh --window-manager, see tests/gui/CMakeLists.txt):
// quit with a dock floating, floated by a double-click on its title or
// restored floating from the last session, by Ctrl+Q, by the window's
// title-bar close (Alt+F4 to the window manager) and by SIGTERM. The process
// ends with code 0, and the layout is kept: the dock comes back floating
// where it was left.
//
// This program is both sides: run with "--as-program <how>" it is the
// program (the start-up and event loop main() runs) with a user at the
// window who acts through the window system (xdotool); the tests start it so
// and watch the process from outside.
#include "ApplicationStartup.h"
#include "DockHeaderWidget.h"
#include "DockWidget.h"
#include "MainWindow.h"
#include "kv_gui_fixture.h"
#include "kv_prefs.h"
#include "kv_test_limit.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" KV_LSAN_SUPPRESSIONS;
}

namespace {

// Generous: a start and a quit of the sanitizer build on a busy machine.
constexpr int kLimitMs = 90000;

// --- The program's side -----------------------------------------------------

// Runs xdotool with the arguments; false when it failed or hung.
bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start("xdotool", arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One line to the watching test.
void tell(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString rectText(const QRect& r)
{
    return QString("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The user at the window: floats the Peak Meter (a double-click on its title)
// unless it came back floating, tells where it stands, then quits as `close`
// says ("ctrl+q", "title bar": the quit question answered Yes; "sigterm":
// the test sends it). Looks at the window at each turn of the loop's timer.
class User : public QObject {
public:
    User(bool floatNow, QString close) : floatNow(floatNow), close(std::move(close))
    {
        connect(&timer, &QTimer::timeout, this, [this] { step(); });
        timer.start(50);
    }

private:
    MainWindow* mainWindow() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<MainWindow*>(w))
                return window;
        return nullptr;
    }

    void step()
    {
        MainWindow* w = mainWindow();
        if (!w || !w->isVisible())
            return;
        DockWidget* dock = w->dock("PeakLevelDock");
        switch (stage) {
        case 0:
            // Framed and placed by the window manager, and active.
            if (w->frameGeometry() == w->geometry())
                return;
            if (QApplication::activeWindow() != w) {
                xdotool({"windowactivate", "--sync", QString::number(w->winId())});
                return;
            }
            if (floatNow) {
                if (dock->isFloating()) {
                    tell("FAILED the dock floats at the start of a fresh layout");
                    QApplication::exit(3);
                    return;
                }
                const QPoint title = dock->header()->mapToGlobal(dock->header()->rect().center());
                xdotool({"mousemove", "--sync", QString::number(title.x()), QString::number(title.y())});
                xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
            }
            stage = 1;
            return;
        case 1:
            if (!dock->isFloating() || !dock->isVisible() || !dock->windowHandle() ||
                !dock->windowHandle()->isExposed())
                return;
            tell("dock " + rectText(dock->frameGeometry()));
            stage = 2;
            if (close == "sigterm") {
                tell("ready");
                return;
            }
            xdotool({"windowactivate", "--sync", QString::number(w->winId())});
            xdotool({"key", "--clearmodifiers", close == "ctrl+q" ? "ctrl+q" : "alt+F4"});
            return;
        case 2:
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                box && box->windowTitle() == "Quit" && box->isVisible()) {
                xdotool({"windowactivate", "--sync", QString::number(box->winId())});
                xdotool({"key", "--clearmodifiers", "y"});
                tell("answered");
                stage = 3;
            }
            return;
        default:
            return;
        }
    }

    bool floatNow;
    QString close;
    int stage = 0;
    QTimer timer;
};

int runAsProgram(int argc, char** argv)
{
    const bool floatNow = std::strcmp(argv[2], "float") == 0;
    const QString close = QString::fromUtf8(argv[3]);
    KVapp_setAttributes();
    QApplication application(argc, argv);
    KVapp_setUpApplication();
    StartupOptions options;
    options.dataFolder = KVapp_dataFolderOption(application.arguments());
    options.splashPause = false;
    options.initializeEngine = [](const char* appFolder, const char* dataFolder, KVinitStepCallback callback,
                                  char* message) {
        const int result = kvStartEngineWithoutDevices(appFolder, dataFolder, callback, message);
        g_prefs.showPrjWizardAtStartup = 0;
        return result;
    };
    User user(floatNow, close);
    return KVapp_run(application, options);
}

// --- The test's side --------------------------------------------------------

// One start of the program in a data folder, until its process has ended.
struct ProgramRun {
    bool ended = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QRect dock;  // where the floating dock stood before the quit
    QString output;
};

ProgramRun runProgram(const QString& dataFolder, bool floatNow, const QString& close)
{
    ProgramRun run;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRELVANE_DATA_FOLDER", dataFolder);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&program, &QProcess::readyReadStandardOutput, [&] {
        while (program.canReadLine()) {
            const QString line = QString::fromUtf8(program.readLine()).trimmed();
            run.output += line + "\n";
            const QStringList words = line.split(' ');
            if (words.value(0) == "dock" && words.size() == 5)
                run.dock = QRect(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt());
            if (line == "ready")
                program.terminate();  // SIGTERM
        }
    });
    program.start(QCoreApplication::applicationFilePath(),
                  {"--as-program", floatNow ? "float" : "restored", close});
    run.ended = program.waitForStarted(kLimitMs) &&
                QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, kLimitMs);
    if (!run.ended) {
        program.kill();
        program.waitForFinished(kLimitMs);
        return run;
    }
    run.exitCode = program.exitCode();
    run.exitStatus = program.exitStatus();
    return run;
}

// Each row in a data folder of its own. A dock restored floating was left so
// by a run before, which quit by Ctrl+Q.
TEST(QuitProcess, EndsWithADockFloatingAndKeepsTheLayout)
{
    struct Row {
        const char* what;
        bool floatNow;
        const char* close;
    };
    const Row rows[] = {
        {"floated now, Ctrl+Q", true, "ctrl+q"},
        {"floated now, title bar", true, "title bar"},
        {"floated now, SIGTERM", true, "sigterm"},
        {"restored floating, Ctrl+Q", false, "ctrl+q"},
        {"restored floating, title bar", false, "title bar"},
        {"restored floating, SIGTERM", false, "sigterm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString data = folder.path() + "/Kestrelvane6";
        auto expectEnded = [](const ProgramRun& run) {
            EXPECT_TRUE(run.ended) << "still running after " << kLimitMs << " ms\n" << run.output.toStdString();
            EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output.toStdString();
            EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        };
        auto floatingSaved = [&] {
            QSettings ini(data + "/Kestrelvane.ini", QSettings::IniFormat);
            return ini.value("PeakLevelDock/IsFloating").toBool();
        };
        QRect left;
        if (!row.floatNow) {
            const ProgramRun before = runProgram(data, true, "ctrl+q");
            expectEnded(before);
            ASSERT_TRUE(floatingSaved());
            left = before.dock;
        }
        const ProgramRun run = runProgram(data, row.floatNow, row.close);
        expectEnded(run);
        EXPECT_TRUE(floatingSaved()) << "the floating dock was not saved";
        ASSERT_FALSE(run.dock.isNull()) << run.output.toStdString();
        if (!row.floatNow) {
            EXPECT_EQ(rectText(run.dock), rectText(left)) << "the dock came back elsewhere";
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--as-program") == 0)
        return runAsProgram(argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    KVtestTimeLimit::install();
    return RUN_ALL_TESTS();
}
