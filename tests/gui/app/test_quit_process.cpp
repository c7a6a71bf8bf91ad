// The program as a process on an X display with a window manager (run by
// tests/support/xvfb_display.sh --window-manager, see tests/gui/CMakeLists.txt).
// Quit with a dock floating, floated by a double-click on its title, dragged
// off, or restored floating from the last session, by Ctrl+Q, by the window's
// title-bar close (Alt+F4 to the window manager) and by SIGTERM: the process
// ends with code 0, and the dock comes back where it was left on the screen.
// SIGTERM while each question of a quit is open, twice, and before the window
// exists: the process ends with code 0, the layout saved and the project
// file as last saved. A question refused asks again at the next Ctrl+Q.
// Ctrl+Q and SIGTERM while a long work is held in one of its phases (a
// take's read or its peaks, an import's copy): the work gives up at its next
// piece once let go, the process ends with code 0, and no file is left
// half-written.
//
// This program is both sides: run with "--as-program <float> <close> <setup>
// <refusals>" it is the program (the start-up and event loop main() runs)
// with a user at the window who acts through the window system (xdotool);
// the tests start it so, watch the process from outside and send it real
// sigterms.
#include "ApplicationStartup.h"
#include "DockHeaderWidget.h"
#include "DockWidget.h"
#include "KestrelvaneModel.h"
#include "MainWindow.h"
#include "kv_gui_fixture.h"
#include "kv_job.h"
#include "kv_prefs.h"
#include "kv_records.h"
#include "kv_test_limit.h"
#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_keytools.h"
#include "kv_piece_hold.h"
#include "kv_sample_fixtures.h"
#include "kv_util.h"
#include "kv_wav.h"
#ifdef KV_QUIT_PROCESS_JACK
#include "wizard_driver.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWizard>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <unistd.h>

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" KV_LSAN_SUPPRESSIONS;
}

namespace {

// Generous: a start and a quit of the sanitizer build on a busy machine.
constexpr int kLimitMs = 90000;

// --- The program's side -----------------------------------------------------

// Runs a tool with the arguments, its output in *output when given; false
// when it failed or hung.
bool runTool(const QString& tool, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

bool xdotool(const QStringList& arguments)
{
    return runTool("xdotool", arguments);
}

// One line to the watching test.
void tell(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Waits for the test's go-ahead (a line on standard input).
void awaitGoAhead()
{
    char line[16];
    [[maybe_unused]] const char* read = std::fgets(line, sizeof line, stdin);
}

QString rectText(const QRect& r)
{
    return QString("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Where a window stands on the screen as the X server has it, which is what
// the user sees: not what the toolkit believes.
QRect onScreen(const QWidget* window)
{
    QString info;
    runTool("xwininfo", {"-id", QString::number(window->winId())}, &info);
    auto field = [&](const QString& name) {
        const int at = info.indexOf(name);
        return at < 0 ? -1 : info.mid(at + name.size()).section('\n', 0, 0).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                 field("Height:"));
}

// What the user at the window does, from the command line:
//   float     "double-click" (on the Peak Meter's title), "drag" (its title
//             to the middle of the window), "restored" (it came back
//             floating) or "none";
//   close     "ctrl+q", "title bar" (the quit question answered Yes),
//             "sigterm" (the test sends it once the dock floats), "sigterm
//             at question" (once the quit's question is open), "sigterm
//             before window" (during the engine's start-up);
//   setup     "none", "saved" (a project saved to its file), "modified" (a
//             layer added after that save), "job" (a job runs until it is
//             cancelled), "job held" (and holds on until the test says),
//             "take read", "take peaks" (key 60's long take is read for the
//             window, held at a piece of its read or of its peaks), "import"
//             (a long WAV is imported to key 61, held at a piece of its
//             copy), "gain" (Change Gain on key 60's long take, held at a
//             piece of its rewrite): the quit comes once it is held, and the
//             work is let go once it was cancelled; "wizard save", "wizard
//             loop search" (the start-up's project wizard answered for the
//             rig's fluidsynth, its first recording pass started, and the
//             SIGTERM sent as its first take is saved, or as its loop is
//             searched; the program that built this side of the test with
//             the JACK rig only);
//             "hour take read", "hour take peaks", "hour take shown" (key
//             60's take is 60 minutes long, KV_TEST_HOUR_TAKE, and the quit
//             comes halfway through its read, as its peaks are built, or
//             once it is shown; nothing held);
//   refusals  how many quit questions are refused (Escape) first, a layer
//             added after each before Ctrl+Q comes again.
struct Script {
    QString floatHow;
    QString close;
    QString setup;
    int refusals = 0;
};

class User : public QObject {
public:
    explicit User(Script script) : script(std::move(script))
    {
        connect(&timer, &QTimer::timeout, this, [this] { step(); });
        timer.start(50);
        qApp->installEventFilter(this);
    }

    // Counts the F4 presses that reached a window of the program: Alt+F4 is
    // the window manager's, and one that reached the window closed nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWindowType()
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F4)
            ++f4Passed;
        return false;
    }

private:
    MainWindow* mainWindow() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<MainWindow*>(w))
                return window;
        return nullptr;
    }

    void fail(const QString& why)
    {
        tell("FAILED " + why);
        QApplication::exit(3);
    }

    void floatDock(DockWidget* dock)
    {
        const QPoint title = dock->header()->mapToGlobal(dock->header()->rect().center());
        xdotool({"mousemove", "--sync", QString::number(title.x()), QString::number(title.y())});
        if (script.floatHow == "double-click") {
            xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
            return;
        }
        // Dropped over the middle of the central area, away from every dock
        // area's edge, in a few steps as a hand moves.
        const QPoint target = mainWindow()->mapToGlobal(mainWindow()->rect().center());
        xdotool({"mousedown", "1"});
        for (int i = 1; i <= 8; ++i) {
            const QPoint at = title + (target - title) * i / 8;
            xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
        }
        xdotool({"mouseup", "1"});
    }

    void setUp(MainWindow* w)
    {
        KestrelvaneModel* model = w->modelFacade();
        if (script.setup == "none")
            return;
        if (model->addProject().failed)
            return fail("no project");
        if (script.setup.startsWith("job")) {
            const bool held = script.setup == "job held";
            job = model->startJobOnProject(
                model->projectId(0), -1, KestrelvaneModel::JobResult::Nothing,
                [held](KVprj*, std::string*) {
                    while (!KVprogress_isCancelled())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    tell("cancelled");
                    if (held)
                        awaitGoAhead();
                    return KVjobOutcome::Cancelled;
                },
                nullptr);
            if (!job)
                return fail("the job did not start");
            return;
        }
        const std::string folder = KVutil_fromRecordText(g_dataFolder).toStdString() + "\\Data";
        // A held work's layer is saved with the project: the quit then asks
        // only its own question.
        const bool heldWork = script.setup.startsWith("take") || script.setup.startsWith("hour take")
                              || script.setup == "import" || script.setup == "gain";
        if (heldWork && model->currentProject()->multisampleCount == 0 && model->addMultisample(true).failed)
            return fail("no layer");
        model->nameNewProject(0, "Held");
        if (model->saveProjectAs(0, "Held", folder).failed)
            return fail("the project was not saved");
        model->clearProjectModified(0);
        tell("saved " + KVutil_toSlashPath(QString::fromStdString(folder)) + "/Held.KVprj");
        if (script.setup == "modified")
            addLayer(w);
        if (heldWork)
            startHeldWork(model);
    }

    // A long take (8 MB of 16-bit stereo sound, made at once): eight
    // pieces to read, and four to summarise on each of two threads.
    static constexpr int kReadPieces = 8;
    static QByteArray longTake()
    {
        QByteArray sound(kReadPieces << 20, '\0');
        for (int i = 0; i < sound.size(); ++i)
            sound[i] = static_cast<char>(i * 7 + i / 4096);
        return kvWavPcm(2, 44100, 16, sound);
    }

    void startHeldWork(KestrelvaneModel* model)
    {
        const KVprj* project = model->currentProject();
        const char* layer = project->multisamples[0].name;
        if (script.setup.startsWith("hour take")) {
            // The test's one long take, made once per run, as key 60's file.
            const std::string take = KVutil_localPath(KVkey_samplePath(60, project, layer));
            if (::symlink(qgetenv("KV_TEST_HOUR_TAKE").constData(), take.c_str()) != 0)
                return fail("no take");
            model->addListener(&readProgress);
            model->selectMultisample(0, false);
            if (!model->selectKey(60, true))
                return fail("the key has no take");
            hourTake = true;
            return;
        }
        // The piece to hold at: one inside the read, the first of the peaks,
        // one inside the import's copy (each piece is read, written and
        // started to disk in turn).
        const int at = script.setup == "take read" ? 3 : script.setup == "take peaks" ? kReadPieces + 1 : 4;
        auto pieces = std::make_shared<std::atomic<int>>(0);
        hold = std::make_unique<KVpieceHold>([pieces, at] { return ++*pieces >= at; });
        if (script.setup == "import") {
            const std::string source = KVutil_fromRecordText(g_dataFolder).toStdString() + "/long.wav";
            if (!kvWriteFile(source, longTake()))
                return fail("no source");
            importTarget = KVkey_samplePath(61, project, layer);
            tell("target " + KVutil_toSlashPath(QString::fromStdString(importTarget)));
            const std::string target = importTarget;
            job = model->startJobOnProject(
                model->projectId(0), 0, KestrelvaneModel::JobResult::Nothing,
                [source, target](KVprj*, std::string* message) {
                    char error[KV_MSG_SIZE] = "";
                    if (KVkey_copySampleFile(source.c_str(), target.c_str(), 4096, 256, false, error))
                        return KVjobOutcome::Done;
                    *message = error;
                    return KVjobOutcome::Failed;
                },
                nullptr);
            if (!job)
                return fail("the import did not start");
        } else if (script.setup == "gain") {
            const std::string take = KVkey_samplePath(60, project, layer);
            if (!kvWriteFile(take, longTake()))
                return fail("no take");
            tell("kept " + KVutil_toSlashPath(QString::fromStdString(take)));
            model->refreshKeySamples();
            KVgainChange change;
            change.scope = {false, 0, 60};
            change.gainDb = -3.0;
            job = model->startChangeGain(change, nullptr);
            if (!job)
                return fail("the gain change did not start");
        } else {
            if (!kvWriteFile(KVkey_samplePath(60, project, layer), longTake()))
                return fail("no take");
            model->selectMultisample(0, false);
            if (!model->selectKey(60, true))
                return fail("the key has no take");
        }
        // Lets the work go once its job was cancelled: from a thread of its
        // own, as the window's thread then waits for that job.
        KVpieceHold* held = hold.get();
        letGo = std::thread([held] {
            while (!(held->job() && held->job()->isCancelled()))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            held->release();
        });
    }

public:
    ~User() override
    {
        if (letGo.joinable()) {
            letGo.join();
            tell("after release " + QString::number(hold->piecesAfterRelease()));
        }
    }

private:

    struct ReadProgress : KestrelvaneModelListener {
        std::atomic<float> fraction{0.0f};
        void onKeySampleLoading(int, float f) override { fraction = f; }
    };

    bool hourPhaseReached(KestrelvaneModel* model) const
    {
        if (script.setup == "hour take read")
            return model->isTakeLoading() && readProgress.fraction >= 0.45f;
        if (script.setup == "hour take peaks")
            return model->isTakeLoading() && readProgress.fraction >= 0.9f;
        const KVsample* shown = model->currentSample();
        return !model->isTakeLoading() && shown && shown->data && shown->key == 60u;
    }

    // A change to the project; none while a job holds it still.
    void addLayer(MainWindow* w)
    {
        if (job || w->modelFacade()->projectCount() == 0)
            return;
        if (w->modelFacade()->addMultisample(true).failed)
            fail("no layer added");
    }

    void quitByKeys(MainWindow* w)
    {
        xdotool({"windowactivate", "--sync", QString::number(w->winId())});
        xdotool({"key", "--clearmodifiers", script.close == "title bar" ? "alt+F4" : "ctrl+q"});
    }

    // The start-up's project wizard and its first pass, as the user answers
    // and starts them; every question that opens is told and refused.
    void wizardStep(MainWindow* w)
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            tell("asked " + box->windowTitle() + ": " + box->text().replace('\n', ' '));
            box->reject();
            return;
        }
#ifdef KV_QUIT_PROCESS_JACK
        if (auto* wizard = qobject_cast<QWizard*>(modal); wizard && !wizardAnswered) {
            wizardAnswered = true;
            KVwizardAnswers answers =
                kvFluidFluteAnswers(QString::fromStdString(kvFluidClient()), "44.1KHz, Mono, 16bit");
            answers.name = "Flute";
            answers.keyStep = 36;
            answers.noteLength = 0.8;
            answers.releaseLength = 0.4;
            kvAnswerWizard(wizard, answers, nullptr);
            if (wizard->isVisible()) {
                wizard->reject();
                fail("page " + QString::number(wizard->currentId()) + " of the wizard refused");
            }
            return;
        }
#endif
        if (!modal || modal->objectName() != "RecordDialog")
            return;
        if (!passStarted) {
            passStarted = true;
            const KVprj* project = w->modelFacade()->currentProject();
            tell("take " + KVutil_toSlashPath(KVutil_fromRecordText(
                               KVkey_samplePath(48, project, project->multisamples[0].name).c_str())));
            modal->findChild<QPushButton*>("pushButton_startRecording")->click();
            return;
        }
        const QString log = modal->findChild<QPlainTextEdit*>("plainTextEdit_messages")->toPlainText();
        const QString phase = script.setup == "wizard save" ? "saving \"" : "searching for loop-Out";
        if (!sigtermAsked && log.contains(phase)) {
            sigtermAsked = true;
            tell("ready");
        }
    }

    void step()
    {
        MainWindow* w = mainWindow();
        if (w && script.setup.startsWith("wizard")) {
            wizardStep(w);
            return;
        }
        if (!w || (!w->isVisible() && stage < 2))
            return;
        DockWidget* dock = w->dock("PeakLevelDock");
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && !box->isVisible())
            box = nullptr;
        switch (stage) {
        case 0:
            // Framed and placed by the window manager, and active.
            if (w->frameGeometry() == w->geometry())
                return;
            if (QApplication::activeWindow() != w) {
                xdotool({"windowactivate", "--sync", QString::number(w->winId())});
                return;
            }
            if (script.floatHow == "double-click" || script.floatHow == "drag") {
                if (dock->isFloating())
                    return fail("the dock floats at the start of a fresh layout");
                floatDock(dock);
            }
            stage = 1;
            return;
        case 1:
            if (script.floatHow != "none") {
                if (!dock->isFloating() || !dock->isVisible() || !dock->windowHandle()
                    || !dock->windowHandle()->isExposed())
                    return;
                // The window manager has placed it where the server says.
                const QRect shown = onScreen(dock);
                if (shown != lastShown) {
                    lastShown = shown;
                    return;
                }
                tell("dock " + rectText(shown));
            }
            setUp(w);
            stage = hold ? 5 : hourTake ? 6 : 2;
            if (hold || hourTake)
                return;
            if (script.close == "sigterm") {
                tell("ready");
                return;
            }
            quitByKeys(w);
            return;
        case 6:
            // The long take's read is in its phase (it reports up to 0.9 as
            // it reads, then its peaks are built), or it is shown: now the
            // quit.
            if (!hourPhaseReached(w->modelFacade()))
                return;
            stage = 5;
            [[fallthrough]];
        case 5:
            // The work is held in its phase: now the quit.
            if (hold && !hold->job())
                return;
            tell("held");
            stage = 2;
            if (script.close == "sigterm") {
                tell("ready");
                return;
            }
            quitByKeys(w);
            return;
        case 2:
            // Now and then openbox lets an Alt+F4 from xdotool pass to the
            // focused window instead of closing it (seen under load, with
            // no grab of the program's): the user presses it again.
            if (script.close == "title bar" && f4Passed > f4Answered) {
                f4Answered = f4Passed;
                tell("Alt+F4 passed the window manager by, pressed again");
                quitByKeys(w);
                return;
            }
            if (!box)
                return;
            if (refused < script.refusals) {
                ++refused;
                tell("refused " + box->text());
                xdotool({"windowactivate", "--sync", QString::number(box->winId())});
                xdotool({"key", "--clearmodifiers", "Escape"});
                stage = 3;
                return;
            }
            if (script.close == "sigterm at question") {
                tell("question " + box->text());
            } else {
                xdotool({"windowactivate", "--sync", QString::number(box->winId())});
                xdotool({"key", "--clearmodifiers", "y"});
                tell("answered");
            }
            stage = 4;
            return;
        case 3:
            // Refused: the window stays, and the next Ctrl+Q asks again.
            if (box || !w->isVisible())
                return;
            addLayer(w);
            quitByKeys(w);
            stage = 2;
            return;
        default:
            return;
        }
    }

    Script script;
    int stage = 0;
    int refused = 0;
    QRect lastShown;
    int f4Passed = 0;
    int f4Answered = 0;
    KVjob* job = nullptr;
    std::unique_ptr<KVpieceHold> hold;
    std::thread letGo;
    std::string importTarget;
    ReadProgress readProgress;
    bool hourTake = false;
    bool wizardAnswered = false;
    bool passStarted = false;
    bool sigtermAsked = false;
    QTimer timer;
};

int runAsProgram(int argc, char** argv)
{
    Script script{QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), QString::fromUtf8(argv[4]),
                  std::atoi(argv[5])};
    KVapp_catchTerminate();
    KVapp_setAttributes();
    QApplication application(argc, argv);
    KVapp_setUpApplication();
    StartupOptions options;
    options.dataFolder = KVapp_dataFolderOption(application.arguments());
    options.splashPause = false;
    const bool beforeWindow = script.close == "sigterm before window";
    // A wizard's pass records from the rig's fluidsynth: the devices are
    // listed, and the wizard opens at the start as it does for a new user.
    const bool wizardPass = script.setup.startsWith("wizard");
    options.initializeEngine = [beforeWindow, wizardPass](const char* appFolder, const char* dataFolder,
                                                          KVinitStepCallback callback, char* message) {
        const int result = wizardPass ? kvStartEngineWithDevices(appFolder, dataFolder, callback, message)
                                      : kvStartEngineWithoutDevices(appFolder, dataFolder, callback, message);
        g_prefs.showPrjWizardAtStartup = wizardPass ? 1 : 0;
        if (beforeWindow) {
            tell("starting");
            awaitGoAhead();
        }
        return result;
    };
    User user(script);
    return KVapp_run(application, options);
}

// --- The test's side --------------------------------------------------------

// One start of the program in a data folder, until its process has ended.
struct ProgramRun {
    bool ended = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QRect dock;  // where the floating dock stood on the screen before the quit
    QString savedFile;  // the project file saved before the quit
    QByteArray savedBytes;  // its bytes then
    QStringList questions;  // the questions refused, then the one open at SIGTERM
    int sigterms = 0;
    QString output;
    bool held = false;           // a long work was held in its phase before the quit
    int piecesAfterRelease = -1; // its pieces once let go after its cancel
    QString target;              // the file an import writes
    QString kept;                // a take a cancelled tool leaves as it was
    QByteArray keptBytes;        // its bytes before
    QString take;                // the file a wizard's first take is saved to
};

ProgramRun runProgram(const QString& dataFolder, const Script& script)
{
    ProgramRun run;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRELVANE_DATA_FOLDER", dataFolder);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto terminate = [&] {
        program.terminate();  // SIGTERM
        ++run.sigterms;
    };
    QObject::connect(&program, &QProcess::readyReadStandardOutput, [&] {
        while (program.canReadLine()) {
            const QString line = QString::fromUtf8(program.readLine()).trimmed();
            run.output += line + "\n";
            const QString word = line.section(' ', 0, 0);
            const QString rest = line.section(' ', 1);
            if (word == "dock") {
                const QStringList n = rest.split(' ');
                run.dock = QRect(n.value(0).toInt(), n.value(1).toInt(), n.value(2).toInt(), n.value(3).toInt());
            } else if (word == "saved") {
                run.savedFile = rest;
                QFile file(rest);
                if (file.open(QIODevice::ReadOnly))
                    run.savedBytes = file.readAll();
            } else if (line == "held") {
                run.held = true;
            } else if (line.startsWith("after release ")) {
                run.piecesAfterRelease = line.section(' ', 2).toInt();
            } else if (word == "target") {
                run.target = rest;
            } else if (word == "kept") {
                run.kept = rest;
                QFile file(rest);
                if (file.open(QIODevice::ReadOnly))
                    run.keptBytes = file.readAll();
            } else if (word == "take") {
                run.take = rest;
            } else if (word == "refused" || word == "asked") {
                run.questions << rest;
            } else if (word == "question") {
                run.questions << rest;
                terminate();
            } else if (line == "ready") {
                terminate();
            } else if (line == "starting") {
                terminate();
                program.write("go\n");
            } else if (line == "cancelled" && script.setup == "job held") {
                // A second SIGTERM while the quit waits for the job's end.
                terminate();
                program.write("go\n");
            }
        }
    });
    program.start(QCoreApplication::applicationFilePath(), {"--as-program", script.floatHow, script.close,
                                                            script.setup, QString::number(script.refusals)});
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

void expectEnded(const ProgramRun& run)
{
    EXPECT_TRUE(run.ended) << "still running after " << kLimitMs << " ms\n" << run.output.toStdString();
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}

// The window-state file of a data folder, read whole.
struct SavedLayout {
    explicit SavedLayout(const QString& data) : ini(data + "/Kestrelvane.ini", QSettings::IniFormat) {}
    bool readable() const { return ini.status() == QSettings::NoError; }
    bool dockFloats() const { return ini.value("PeakLevelDock/IsFloating").toBool(); }
    bool windowSaved() const { return !ini.value("MainWindow/State").toByteArray().isEmpty(); }
    QSettings ini;
};

// Each row in a data folder of its own, a ctest entry of its own
// (tests/gui/CMakeLists.txt names the rows). A dock restored floating was
// left so by a run before, which floated it as the row says and quit the same
// way; it must come back at the same place on the screen.
struct DockRow {
    const char* id;
    const char* what;
    const char* floatHow;  // "restored": floated so by the run before
    const char* before;
    const char* close;
};
const DockRow kDockRows[] = {
    {"DoubleClickCtrlQ", "double-click, Ctrl+Q", "double-click", "", "ctrl+q"},
    {"DoubleClickTitleBar", "double-click, title bar", "double-click", "", "title bar"},
    {"DoubleClickSigterm", "double-click, SIGTERM", "double-click", "", "sigterm"},
    {"RestoredAfterADoubleClickCtrlQ", "restored after a double-click, Ctrl+Q", "restored", "double-click", "ctrl+q"},
    {"RestoredAfterADoubleClickTitleBar", "restored after a double-click, title bar", "restored", "double-click",
     "title bar"},
    {"RestoredAfterADoubleClickSigterm", "restored after a double-click, SIGTERM", "restored", "double-click",
     "sigterm"},
    {"RestoredAfterADragCtrlQ", "restored after a drag, Ctrl+Q", "restored", "drag", "ctrl+q"},
    {"RestoredAfterADragSigterm", "restored after a drag, SIGTERM", "restored", "drag", "sigterm"},
};

void PrintTo(const DockRow& row, std::ostream* out)
{
    *out << row.what;
}

class QuitWithADock : public testing::TestWithParam<DockRow> {};

TEST_P(QuitWithADock, EndsWithADockFloatingAndKeepsTheLayout)
{
    const DockRow& row = GetParam();
    SCOPED_TRACE(row.what);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.path() + "/Kestrelvane6";
    QRect left;
    if (*row.before) {
        const ProgramRun before = runProgram(data, {row.before, row.close, "none", 0});
        expectEnded(before);
        ASSERT_TRUE(SavedLayout(data).dockFloats());
        left = before.dock;
    }
    const ProgramRun run = runProgram(data, {row.floatHow, row.close, "none", 0});
    expectEnded(run);
    EXPECT_TRUE(SavedLayout(data).dockFloats()) << "the floating dock was not saved";
    ASSERT_FALSE(run.dock.isNull()) << run.output.toStdString();
    if (*row.before) {
        EXPECT_EQ(rectText(run.dock), rectText(left)) << "the dock came back elsewhere";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitWithADock, testing::ValuesIn(kDockRows),
                         [](const testing::TestParamInfo<DockRow>& info) { return std::string(info.param.id); });

// SIGTERM while each question of a quit is open ends the program as a
// quit without questions: the layout is saved (the dock floated in this run
// floats in it), and a modified project keeps its last saved file. A question
// refused leaves nothing armed: a layer added, Ctrl+Q asks again. A second
// SIGTERM while the quit waits for a cancelled job, and one before the
// window exists, end it cleanly too. Each row a ctest entry of its own.
const QString kQuitText = "Do you really want to quit?";
const QString kUnsavedText =
    "The project \"Held\" has changes that are not saved. Do you want to save them?";
const QString kJobText = "An operation is still running. Do you want to cancel it and quit?";
struct SigtermRow {
    const char* id;
    const char* what;
    const char* setup;
    int refusals;
    QStringList questions;  // the refused ones, then the one SIGTERM met
    int sigterms;
};
const SigtermRow kSigtermRows[] = {
    {"Quit", "Quit", "saved", 0, {kQuitText}, 1},
    {"UnsavedChanges", "Unsaved Changes", "modified", 0, {kUnsavedText}, 1},
    {"AnOperationStillRunning", "an operation still running", "job", 0, {kJobText}, 1},
    {"ASecondSigtermAtTheOperationsEnd", "an operation still running, a second SIGTERM at its end", "job held", 0,
     {kJobText}, 2},
    {"QuitRefusedALayerAdded", "Quit refused, a layer added", "saved", 1, {kQuitText, kUnsavedText}, 1},
    {"UnsavedChangesRefusedALayerAdded", "Unsaved Changes refused, a layer added", "modified", 1,
     {kUnsavedText, kUnsavedText}, 1},
    {"AnOperationRefused", "an operation refused", "job", 1, {kJobText, kJobText}, 1},
};

void PrintTo(const SigtermRow& row, std::ostream* out)
{
    *out << row.what;
}

class QuitBySigterm : public testing::TestWithParam<SigtermRow> {};

TEST_P(QuitBySigterm, SigtermAnswersTheOpenQuestionAsUnasked)
{
    const SigtermRow& row = GetParam();
    SCOPED_TRACE(row.what);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.path() + "/Kestrelvane6";
    const ProgramRun run = runProgram(data, {"double-click", "sigterm at question", row.setup, row.refusals});
    expectEnded(run);
    EXPECT_EQ(run.questions, row.questions) << run.output.toStdString();
    EXPECT_EQ(run.sigterms, row.sigterms) << run.output.toStdString();
    SavedLayout layout(data);
    EXPECT_TRUE(layout.readable());
    EXPECT_TRUE(layout.dockFloats()) << "the layout was not saved";
    if (!run.savedFile.isEmpty()) {
        QFile file(run.savedFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << run.savedFile.toStdString();
        EXPECT_FALSE(run.savedBytes.isEmpty());
        EXPECT_EQ(file.readAll(), run.savedBytes) << "the project file is not the one last saved";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitBySigterm, testing::ValuesIn(kSigtermRows),
                         [](const testing::TestParamInfo<SigtermRow>& info) { return std::string(info.param.id); });

TEST(QuitProcess, SigtermBeforeTheWindowExists)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.path() + "/Kestrelvane6";
    const ProgramRun run = runProgram(data, {"none", "sigterm before window", "none", 0});
    expectEnded(run);
    EXPECT_EQ(run.sigterms, 1);
    EXPECT_TRUE(SavedLayout(data).windowSaved()) << "the layout was not saved";
}

// Every temporary file a safe write would leave under a folder.
QStringList temporaryFilesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.kvtmp"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// A long work held in a phase (a piece of it) when the quit comes, by Ctrl+Q
// (its question answered) or SIGTERM: the work, let go once its job was
// cancelled, gives up at its next piece (the other thread of a take's
// peaks at its own), the process ends with code 0 and its layout saved, and
// nothing is left half-written: no import target, a take a batch tool was
// rewriting as it was, no temporary file.
TEST(QuitProcess, ALongWorkHeldInAnyPhaseEndsAtItsNextPieceWhenTheProgramQuits)
{
    struct Row {
        const char* what;
        const char* setup;
        const char* close;
        int mostPieces; // after it was let go
    };
    const Row rows[] = {
        {"a take's read, SIGTERM", "take read", "sigterm", 0},
        {"a take's peaks, SIGTERM", "take peaks", "sigterm", 1},
        {"a take's peaks, Ctrl+Q", "take peaks", "ctrl+q", 1},
        {"an import's copy, SIGTERM", "import", "sigterm", 0},
        {"an import's copy, Ctrl+Q", "import", "ctrl+q", 0},
        {"a batch tool's rewrite, SIGTERM", "gain", "sigterm", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString data = folder.path() + "/Kestrelvane6";
        const ProgramRun run = runProgram(data, {"none", row.close, row.setup, 0});
        expectEnded(run);
        EXPECT_TRUE(run.held) << run.output.toStdString();
        EXPECT_GE(run.piecesAfterRelease, 0) << run.output.toStdString();
        EXPECT_LE(run.piecesAfterRelease, row.mostPieces) << run.output.toStdString();
        EXPECT_TRUE(SavedLayout(data).windowSaved()) << "the layout was not saved";
        if (!run.target.isEmpty()) {
            EXPECT_FALSE(QFile::exists(run.target)) << "the import's target was left";
        }
        if (!run.kept.isEmpty()) {
            QFile file(run.kept);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << run.kept.toStdString();
            EXPECT_FALSE(run.keptBytes.isEmpty());
            EXPECT_TRUE(file.readAll() == run.keptBytes) << "the take is not as it was";
        }
        EXPECT_TRUE(temporaryFilesUnder(folder.path()).isEmpty())
            << temporaryFilesUnder(folder.path()).join(' ').toStdString();
    }
}

// A WAV of 60 minutes of 16-bit stereo silence (606 MiB), made once per run
// at once: its header, its sound a hole the file system reads as zeros.
QString hourTake()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.path() + "/hour.wav";
        const uint32_t bytes = 60u * 60u * 44100u * 4u;
        QByteArray header = kvWavPcm(2, 44100, 16, QByteArray());
        header.resize(44);
        qToLittleEndian<quint32>(36 + bytes, header.data() + 4);
        qToLittleEndian<quint32>(bytes, header.data() + 40);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size() || !out.resize(44 + qint64(bytes)))
            return QString();
        return file;
    }();
    return path;
}

// The quit, by Ctrl+Q (its question answered) or SIGTERM, while a 60-minute
// take shown at key 60 is read, while its peaks are built, and once it is
// shown: the process ends with code 0 within the quit's limit, the layout
// saved and nothing left half-written. (The time the quit takes is the quit
// benchmark's.)
TEST(QuitProcess, WithAnHourLongTakeShownEndsInEveryPhase)
{
    const QString take = hourTake();
    ASSERT_FALSE(take.isEmpty()) << "the long take could not be made";
    qputenv("KV_TEST_HOUR_TAKE", take.toUtf8());
    struct Row {
        const char* what;
        const char* setup;
        const char* close;
    };
    const Row rows[] = {
        {"its read, Ctrl+Q", "hour take read", "ctrl+q"},
        {"its read, SIGTERM", "hour take read", "sigterm"},
        {"its peaks, Ctrl+Q", "hour take peaks", "ctrl+q"},
        {"its peaks, SIGTERM", "hour take peaks", "sigterm"},
        {"shown, Ctrl+Q", "hour take shown", "ctrl+q"},
        {"shown, SIGTERM", "hour take shown", "sigterm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString data = folder.path() + "/Kestrelvane6";
        const ProgramRun run = runProgram(data, {"none", row.close, row.setup, 0});
        expectEnded(run);
        EXPECT_TRUE(run.held) << "the phase was not reached\n" << run.output.toStdString();
        EXPECT_TRUE(SavedLayout(data).windowSaved()) << "the layout was not saved";
        EXPECT_TRUE(temporaryFilesUnder(folder.path()).isEmpty())
            << temporaryFilesUnder(folder.path()).join(' ').toStdString();
    }
}

#ifdef KV_QUIT_PROCESS_JACK
// SIGTERM during the first recording pass of a project straight from the
// start-up's wizard, never saved: at its first take's save and during that
// take's loop search. Nothing is asked (the loop's question included), the
// process ends with code 0, the take is in its file (without its loop, as
// when the pass ends before an answer), the layout is saved and no file is
// left half-written. Each row a ctest entry of its own on the JACK rig.
struct WizardPassRow {
    const char* id;
    const char* what;
    const char* setup;
};
const WizardPassRow kWizardPassRows[] = {
    {"AtTheTakesSave", "SIGTERM at the first take's save", "wizard save"},
    {"DuringItsLoopSearch", "SIGTERM during the first take's loop search", "wizard loop search"},
};

void PrintTo(const WizardPassRow& row, std::ostream* out)
{
    *out << row.what;
}

class QuitDuringAWizardPass : public testing::TestWithParam<WizardPassRow> {};

TEST_P(QuitDuringAWizardPass, SigtermAsksNothingAndTheTakeLandsInItsFile)
{
    const WizardPassRow& row = GetParam();
    SCOPED_TRACE(row.what);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.path() + "/Kestrelvane6";
    const ProgramRun run = runProgram(data, {"none", "sigterm", row.setup, 0});
    expectEnded(run);
    EXPECT_TRUE(run.questions.isEmpty()) << run.output.toStdString();
    EXPECT_EQ(run.sigterms, 1) << run.output.toStdString();
    ASSERT_FALSE(run.take.isEmpty()) << run.output.toStdString();
    KVwaveformat format{};
    int32_t loopStart = 0, loopEnd = 0, unityNote = 0, frames = 0;
    char message[KV_MSG_SIZE] = "";
    EXPECT_TRUE(KVwav_readInfo(run.take.toUtf8().constData(), &format, &loopStart, &loopEnd, &unityNote, &frames,
                               message))
        << message << "\n" << run.output.toStdString();
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(SavedLayout(data).windowSaved()) << "the layout was not saved";
    EXPECT_TRUE(temporaryFilesUnder(folder.path()).isEmpty())
        << temporaryFilesUnder(folder.path()).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitDuringAWizardPass, testing::ValuesIn(kWizardPassRows),
                         [](const testing::TestParamInfo<WizardPassRow>& info) { return std::string(info.param.id); });
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--as-program") == 0)
        return runAsProgram(argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    KVtestTimeLimit::install();
    return RUN_ALL_TESTS();
}
