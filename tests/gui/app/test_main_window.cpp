// The main window frame: what it holds, its state in "Kestrelvane.ini", the
// quit question, and its destruction.
#include "CentralWidgetHolder.h"
#include "DockHeaderWidget.h"
#include "DockWidget.h"
#include "HeaderWidget.h"
#include "LogoWidget.h"
#include "WindowStateFile.h"
#include "kv_filesystem.h"
#include "MainWindow.h"
#include "KestrelvaneModel.h"
#include "PeakLevelWidget.h"
#include "kv_gui_fixture.h"
#include "kv_job.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"
#include "kv_util.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QElapsedTimer>
#include <QStatusBar>
#include <QScrollBar>
#include <QLayout>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

class MainWindowFrame : public KVmainWindowTest {};

// The docks in creation order: title, key, area.
struct DockRow {
    const char* title;
    const char* key;
    Qt::DockWidgetArea area;
};
const DockRow kDocks[] = {
    {"Input/Output", "InputOutputDock", Qt::LeftDockWidgetArea},
    {"Projects", "ProjectsDock", Qt::LeftDockWidgetArea},
    {"Multi-Samples", "MultisampleDock", Qt::LeftDockWidgetArea},
    {"Samples", "SamplesDock", Qt::LeftDockWidgetArea},
    {"Peak Meter", "PeakLevelDock", Qt::RightDockWidgetArea},
    {"Info and Settings", "", Qt::RightDockWidgetArea},
    {"Keyboard", "KeyboardDock", Qt::BottomDockWidgetArea},
};

// A window size shrunk to the screen's available area less a frame (the
// offscreen screen, 800 x 600, is smaller than the window's smallest size,
// which the window then keeps).
QSize fittedToScreen(const MainWindow* w, const QSize& wanted)
{
    const QSize room = w->screen()->availableGeometry().size() - QSize(8, 34);
    return wanted.boundedTo(room).expandedTo(w->minimumSize());
}

// The main window's and the docks' native windows shown while it lives, in
// order.
class ShownWindows : public QObject {
public:
    ShownWindows() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QString name = watched->objectName();
        if (event->type() == QEvent::Show && watched->isWindowType()
            && (name == "MainWindowWindow" || name.endsWith("DockWindow")))
            names << name;
        return false;
    }
    QStringList names;
};

}  // namespace

TEST_F(MainWindowFrame, BuildsTheWindowAsTheProgramDoes)
{
    MainWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Kestrelvane 6 Pro");
    EXPECT_EQ(w->objectName(), "MainWindow");
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), fittedToScreen(w, QSize(1280, 834)));
    // The window's smallest size comes from its docks and central area
    // (checked on a small screen below), never from a fixed number.
    EXPECT_LE(w->minimumSize().width(), 1024);
    EXPECT_LE(w->minimumSize().height(), 700);
    EXPECT_EQ(w->dockOptions(), QMainWindow::AnimatedDocks);
    EXPECT_EQ(w->statusBar()->minimumWidth(), 0);
    EXPECT_EQ(w->styleSheet(), "QPushButton:checked{ background-color: rgb(42, 130, 218);}");
    EXPECT_EQ(static_cast<QMainWindow*>(w)->centralWidget(), w->centralHolderWidget());
    // The form's placeholder goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->findChild<QWidget*>("centralwidget"), nullptr);
    // The holder starts with the header above the logo.
    CentralWidgetHolder* holder = w->centralHolderWidget();
    EXPECT_TRUE(holder->isHeaderVisible());
    EXPECT_TRUE(holder->logo()->isVisible());
    EXPECT_FALSE(holder->central()->isVisible());
    // The banner is 150 high from its image's width up and shrinks in
    // proportion where the central area is narrower.
    HeaderWidget* header = holder->header();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), header->heightForWidth(header->width()));
    EXPECT_EQ(header->heightForWidth(720), 150);
    kvSaveScreenshot(w, "main_window");
}

TEST_F(MainWindowFrame, SevenDocksInTheirAreas)
{
    MainWindow* w = window();
    const QList<DockWidget*> docks = w->findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(docks.size(), 7);
    for (int i = 0; i < 7; ++i) {
        const DockRow& row = kDocks[i];
        SCOPED_TRACE(row.title);
        DockWidget* dock = docks[i];
        EXPECT_EQ(dock->windowTitle(), row.title);
        EXPECT_EQ(dock->header()->title(), row.title);
        EXPECT_EQ(dock->allowedAreas(), Qt::DockWidgetAreas(row.area));
        EXPECT_EQ(w->dockWidgetArea(dock), row.area);
        EXPECT_EQ(dock->objectName(), *row.key ? row.key : "InfoSettingsDock");
        EXPECT_EQ(dock->contextMenuPolicy(), Qt::PreventContextMenu);
        EXPECT_EQ(dock->titleBarWidget(), dock->header());
        EXPECT_NE(dock->widget(), nullptr);
        if (*row.key)
            EXPECT_EQ(w->dock(row.key), dock);
        else
            EXPECT_EQ(w->infoSettingsDock(), dock);
        // The bar: 22 pixels, no close button, a disabled "D".
        EXPECT_EQ(dock->header()->height(), 22);
        EXPECT_TRUE(dock->header()->findChild<QPushButton*>("pushButton_close")->isHidden());
        EXPECT_FALSE(dock->header()->findChild<QPushButton*>("pushButton_dock")->isEnabled());
    }
    EXPECT_EQ(w->dock("PeakLevelDock")->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(w->dock("PeakLevelDock")->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    // Placeholders of the panels: one per dock.
    EXPECT_EQ(w->dock("ProjectsDock")->widget(), MainWindowTester::projectsWidget(*w));
    EXPECT_EQ(w->dock("KeyboardDock")->widget(), MainWindowTester::keyboardWidget(*w));
    EXPECT_EQ(w->infoSettingsDock()->widget(), MainWindowTester::infoSettingsWidget(*w));
}

TEST_F(MainWindowFrame, F12TogglesTheHeaderThroughTheWindow)
{
    MainWindow* w = window();
    QTest::keyClick(w->windowHandle(), Qt::Key_F12);
    EXPECT_FALSE(w->centralHolderWidget()->isHeaderVisible());
    QTest::keyClick(w->windowHandle(), Qt::Key_F12);
    EXPECT_TRUE(w->centralHolderWidget()->isHeaderVisible());
}

TEST_F(MainWindowFrame, WindowAndDockStateSurviveARestart)
{
    MainWindow* w = window();
    DockWidget* samples = w->dock("SamplesDock");
    samples->setFloating(true);
    samples->move(200, 150);
    QTest::keyClick(w->windowHandle(), Qt::Key_F12);
    ASSERT_FALSE(w->centralHolderWidget()->isHeaderVisible());
    const QSize closedSize = w->size();
    ASSERT_TRUE(w->close());

    EXPECT_EQ(kvWindowStateValue("MainWindow/ShowHeader").toBool(), false);
    EXPECT_EQ(kvWindowStateValue("SamplesDock/IsFloating").toBool(), true);
    EXPECT_EQ(kvWindowStateValue("ProjectsDock/IsFloating").toBool(), false);
    for (const char* key : {"MainWindow/Geometry", "MainWindow/State", "SamplesDock/Geometry",
                            "InputOutputDock/Geometry", "KeyboardDock/Geometry"})
        EXPECT_FALSE(kvWindowStateValue(key).toByteArray().isEmpty()) << key;

    // The floating dock reaches the screen once, after the window: each
    // show and hide of it before then was a map and an unmap that a busy
    // window manager could take out of order, leaving it unmapped.
    ShownWindows shown;
    w = restartWindow();
    EXPECT_EQ(shown.names.join(' ').toStdString(), "MainWindowWindow SamplesDockWindow");
    EXPECT_FALSE(w->centralHolderWidget()->isHeaderVisible());
    samples = w->dock("SamplesDock");
    EXPECT_TRUE(samples->isFloating());
    EXPECT_TRUE(samples->header()->findChild<QPushButton*>("pushButton_dock")->isEnabled());
    EXPECT_FALSE(w->dock("ProjectsDock")->isFloating());
    EXPECT_EQ(w->size(), fittedToScreen(w, closedSize));
}

TEST_F(MainWindowFrame, BrokenStateValuesRestoreNothing)
{
    kvSetWindowStateValue("MainWindow/Geometry", QByteArray("not a geometry"));
    kvSetWindowStateValue("MainWindow/State", QByteArray("\x01\x02\x03"));
    kvSetWindowStateValue("SamplesDock/Geometry", QByteArray("x"));
    MainWindow* w = window();
    EXPECT_EQ(w->size(), fittedToScreen(w, QSize(1280, 834)));
    EXPECT_FALSE(w->dock("SamplesDock")->isFloating());
    EXPECT_TRUE(w->centralHolderWidget()->isHeaderVisible());
}

// The quit question: (ShowWarningOnQuit absent / true / false) x (Yes / No).
TEST_F(MainWindowFrame, QuitQuestionTable)
{
    struct Row {
        const char* name;
        QVariant warning;  // invalid: the key is absent
        QMessageBox::StandardButton answer;
        bool asked;
        bool closes;
    };
    const Row rows[] = {
        {"absent, No", QVariant(), QMessageBox::No, true, false},
        {"absent, Yes", QVariant(), QMessageBox::Yes, true, true},
        {"true, No", true, QMessageBox::No, true, false},
        {"true, Yes", true, QMessageBox::Yes, true, true},
        {"false", false, QMessageBox::No, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MainWindow* w = restartWindow();
        {
            QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
            ini.clear();
            if (row.warning.isValid())
                ini.setValue("Misc/ShowWarningOnQuit", row.warning);
        }
        const std::string prefsPath = KVprefs_filePath();
        std::remove(KVutil_localPath(prefsPath).c_str());
        const QByteArray iniBefore = kvReadFile(KVgui_windowStateFile().toStdString());

        prompts.messages.clear();
        prompts.answer(row.answer);
        const bool closed = w->close();
        prompts.buttonAnswers.clear();

        EXPECT_EQ(closed, row.closes);
        EXPECT_EQ(w->isVisible(), !row.closes);
        if (row.asked) {
            ASSERT_EQ(prompts.messages.size(), 1);
            const Prompt::Message& m = prompts.messages[0];
            EXPECT_EQ(m.kind, Prompt::Kind::Question);
            EXPECT_EQ(m.title, "Quit");
            EXPECT_EQ(m.text, "Do you really want to quit?");
            EXPECT_EQ(m.buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(m.defaultButton, QMessageBox::NoButton);
        } else {
            EXPECT_TRUE(prompts.messages.isEmpty());
        }
        if (row.closes) {
            EXPECT_TRUE(kvWindowStateValue("MainWindow/ShowHeader").isValid());
            EXPECT_TRUE(KVutil_exists(prefsPath.c_str())) << "the settings are saved";
        } else {
            // Nothing saved: the INI unchanged, no settings file written.
            EXPECT_EQ(kvReadFile(KVgui_windowStateFile().toStdString()), iniBefore);
            EXPECT_FALSE(KVutil_exists(prefsPath.c_str()));
        }
    }
}

// The one way out, read by every question of a close. A question the user
// refuses leaves nothing armed: the next close asks again. The system's
// request to end (quitWithoutQuestions, as SIGTERM makes it) while one is
// open makes it unasked whatever the box returns: the window closes without
// another question, the layout is saved, a running job is cancelled first,
// and nothing is saved; further requests and closes join that quit.
TEST_F(MainWindowFrame, EveryQuestionOfACloseReadsTheOneWayOut)
{
    struct Row {
        const char* what;
        const char* setup;  // "none", "modified" or "job"
        const char* title;
        const char* textStart;
        QMessageBox::StandardButton refusal;
    };
    const Row rows[] = {
        {"Quit", "none", "Quit", "Do you really want to quit?", QMessageBox::No},
        {"Unsaved Changes", "modified", "Unsaved Changes", "The project ", QMessageBox::Cancel},
        {"an operation still running", "job", "Quit", "An operation is still running.", QMessageBox::No},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MainWindow* w = restartWindow();
        KestrelvaneModel* model = w->modelFacade();
        {
            QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
            ini.remove("MainWindow");
            ini.setValue("Misc/ShowWarningOnQuit", true);
        }
        std::atomic<bool> cancelled{false};
        if (std::strcmp(row.setup, "none") != 0) {
            ASSERT_FALSE(model->addProject().failed);
            ASSERT_FALSE(model->addMultisample(true).failed);
            ASSERT_TRUE(model->isProjectModified(0));
        }
        if (std::strcmp(row.setup, "job") == 0) {
            ASSERT_NE(model->startJobOnProject(
                          model->projectId(0), -1, KestrelvaneModel::JobResult::Nothing,
                          [&](KVprj*, std::string*) {
                              while (!KVprogress_isCancelled())
                                  std::this_thread::yield();
                              cancelled = true;
                              return KVjobOutcome::Cancelled;
                          },
                          nullptr),
                      nullptr);
        }
        QStringList asked;
        bool endRequested = false;
        const Prompt::MessageHandler previous =
            Prompt::setMessageHandler([&](QWidget*, const Prompt::Message& message) {
                asked << message.title;
                EXPECT_EQ(message.title, row.title);
                EXPECT_TRUE(message.text.startsWith(row.textStart)) << message.text.toStdString();
                if (endRequested) {
                    w->quitWithoutQuestions();
                    w->quitWithoutQuestions();
                }
                return row.refusal;
            });

        EXPECT_FALSE(w->close());
        EXPECT_EQ(w->quitState(), MainWindow::QuitState::Idle) << "a refusal left the close armed";
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(cancelled);

        endRequested = true;
        w->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 60000)) << "the request to end was lost";
        EXPECT_EQ(asked.size(), 2) << asked.join('|').toStdString();
        EXPECT_EQ(w->quitState(), MainWindow::QuitState::Quitting);
        EXPECT_EQ(cancelled, std::strcmp(row.setup, "job") == 0);
        EXPECT_FALSE(model->isJobRunning());
        EXPECT_TRUE(kvWindowStateValue("MainWindow/State").isValid()) << "the layout was not saved";
        if (std::strcmp(row.setup, "none") != 0) {
            EXPECT_TRUE(model->isProjectModified(0)) << "the project was saved";
        }

        // Later requests join the quit that has run: nothing more is asked.
        w->quitWithoutQuestions();
        w->close();
        EXPECT_EQ(asked.size(), 2);
        Prompt::setMessageHandler(previous);
    }
}

TEST_F(MainWindowFrame, DestroyedWithAProjectLoaded)
{
    MainWindow* w = window();
    KestrelvaneModel* model = w->modelFacade();
    ASSERT_FALSE(model->addProject().failed);
    ASSERT_FALSE(model->addMultisample(true).failed);
    ASSERT_FALSE(model->addMultisample(true).failed);
    model->setSelectionLevel(1);
    w->updateMenuStates();
    destroyWindow();
    // A second window in the same process starts clean.
    w = window();
    EXPECT_NE(w, nullptr);
}

namespace {

// Counts the timer events that reach objects of the window's thread, with
// the class and name of each receiver.
struct TimerWakeUps : QObject {
    int count = 0;
    QStringList receivers;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && watched->thread() == thread()) {
            ++count;
            receivers << QString::fromLatin1(watched->metaObject()->className()) + " " + watched->objectName();
        }
        return false;
    }
};

TEST_F(MainWindowFrame, AtRestTheWindowsThreadMakesNoTimerWakeUps)
{
    MainWindow* w = window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 30000));
    auto* meter = qobject_cast<PeakLevelWidget*>(MainWindowTester::peakLevelWidget(*w));
    ASSERT_NE(meter, nullptr);
    ASSERT_TRUE(meter->isVisible());
    // The meter's bars settle once after it is shown, then its timer sleeps.
    QTRY_VERIFY_WITH_TIMEOUT(!meter->updateTimer()->isActive(), 5000);
    EXPECT_FALSE(MainWindowTester::audioManager(*w)->findChild<QTimer*>()->isActive());

    // The lists' one-off delayed layouts after the show may still come; each
    // wake-up starts the second again. A timer that keeps ticking never
    // leaves a quiet second.
    TimerWakeUps wakeUps;
    qApp->installEventFilter(&wakeUps);
    QElapsedTimer quiet;
    quiet.start();
    int seen = 0;
    const auto quietSecond = [&] {
        if (wakeUps.count != seen) {
            seen = wakeUps.count;
            quiet.restart();
        }
        return quiet.elapsed() >= 1000;
    };
    const bool rested = QTest::qWaitFor(quietSecond, 10000);
    qApp->removeEventFilter(&wakeUps);
    EXPECT_TRUE(rested) << wakeUps.count << " timer events: " << wakeUps.receivers.mid(0, 20).join(", ").toStdString();
    // Only the one-off work after the show woke the thread at all.
    EXPECT_LE(wakeUps.count, 8) << wakeUps.receivers.join(", ").toStdString();
}

} // namespace

// On a small screen and a large one every dock keeps at least its smallest
// size, none overlaps another or the central area, the Samples list shows
// several rows and the key's info box shows its text whole where there is
// room for it.
TEST_F(MainWindowFrame, EveryDockWorksFromSmallToLargeScreens)
{
    MainWindow* w = window();
    for (int key = 48; key <= 72; ++key)
        loadExampleKey(key);
    w->modelFacade()->refreshKeySamples();
    loadExampleKey(60);
    const QSize smallScreen(1024, 700);
    ASSERT_LE(w->minimumSizeHint().width(), smallScreen.width());
    ASSERT_LE(w->minimumSizeHint().height(), smallScreen.height());

    struct Screen {
        QSize size;
        int sampleRows;
        bool wholeInfo;
    };
    for (const Screen& screen : {Screen{smallScreen, 5, false}, Screen{QSize(1280, 760), 6, false},
                                 Screen{QSize(1920, 1080), 12, true}}) {
        SCOPED_TRACE(QString("%1x%2").arg(screen.size.width()).arg(screen.size.height()).toStdString());
        w->resize(screen.size);

        kvGrab(w);
        EXPECT_EQ(w->size(), screen.size);
        QList<QRect> taken{w->centralHolderWidget()->geometry()};
        for (DockWidget* dock : w->findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(dock->windowTitle().toStdString());
            ASSERT_TRUE(dock->isVisible());
            EXPECT_TRUE(w->rect().contains(dock->geometry()));
            EXPECT_GE(dock->widget()->width(), dock->widget()->minimumSizeHint().width());
            EXPECT_GE(dock->widget()->height(), dock->widget()->minimumSizeHint().height());
            for (const QRect& other : taken)
                EXPECT_FALSE(other.intersects(dock->geometry()));
            taken << dock->geometry();
        }
        auto* list = MainWindowTester::samplesWidget(*w)->findChild<QTreeWidget*>("treeWidget_sampleList");
        ASSERT_GT(list->topLevelItemCount(), 0);
        const int rowHeight = list->visualItemRect(list->topLevelItem(0)).height();
        ASSERT_GT(rowHeight, 0);
        EXPECT_GE(list->viewport()->height() / rowHeight, screen.sampleRows);
        auto* info = MainWindowTester::infoSettingsWidget(*w)->findChild<QTextEdit*>("textEdit");
        EXPECT_GE(info->viewport()->height(), 6 * info->fontMetrics().lineSpacing());
        auto* settings = MainWindowTester::infoSettingsWidget(*w)->findChild<QWidget*>("scrollArea_settings");
        EXPECT_GE(settings->height(), 8 * info->fontMetrics().lineSpacing());
        EXPECT_LE(settings->mapTo(w, QPoint(0, settings->height())).y(),
                  w->infoSettingsDock()->geometry().bottom() + 1);
        if (screen.wholeInfo) {
            EXPECT_EQ(info->verticalScrollBar()->maximum(), 0);
        }
        // The banner shrinks with the central area instead of cutting the name.
        auto* header = w->findChild<HeaderWidget*>();
        ASSERT_NE(header, nullptr);
        EXPECT_LE(header->width(), w->centralHolderWidget()->width());
        EXPECT_EQ(header->height(), header->heightForWidth(header->width()));
        // The keyboard's buttons show their whole text, inside the window.
        for (auto* button : MainWindowTester::keyboardWidget(*w)->findChildren<QPushButton*>()) {
            if (!button->isVisible())
                continue;
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 4);
            EXPECT_TRUE(w->rect().contains(QRect(button->mapTo(w, QPoint()), button->size())));
        }
        kvSaveScreenshot(w, QString("main_window_%1x%2").arg(screen.size.width()).arg(screen.size.height()));
    }
}

// A button that shows only an icon says in its tool tip what it does: every
// such button of the window, its docks and the dialogs it holds.
TEST_F(MainWindowFrame, EveryIconButtonHasATooltip)
{
    MainWindow* w = window();
    int iconButtons = 0;
    for (QAbstractButton* button : w->findChildren<QAbstractButton*>()) {
        // The toolkit's own buttons ("qt_...") are not the program's.
        if (button->icon().isNull() || !button->text().isEmpty() || button->objectName().startsWith("qt_"))
            continue;
        ++iconButtons;
        EXPECT_FALSE(button->toolTip().trimmed().isEmpty()) << button->objectName().toStdString();
    }
    EXPECT_GT(iconButtons, 0);
    // The list panels' rows, with the names their commands carry elsewhere.
    const struct {
        const char* button;
        const char* tip;
    } rows[] = {
        {"pushButton_addProject", "Add Project"},
        {"pushButton_removeProject", "Remove Project"},
        {"pushButton_duplicateProject", "Duplicate Project"},
        {"pushButton_recordProject", "Record all Multi-Samples in selected Project"},
        {"pushButton_addMultisample", "Add Multisample"},
        {"pushButton_recordMultisample", "Record selected Multi-Sample"},
        {"pushButton_removeSample", "Remove Key-Sample"},
    };
    for (const auto& row : rows) {
        auto* button = w->findChild<QAbstractButton*>(row.button);
        ASSERT_NE(button, nullptr) << row.button;
        EXPECT_EQ(button->toolTip(), row.tip);
    }
}

// While a job runs, every command that would start another one waits (the
// menus' entries, each export entry, the info panel's loop search and
// detections) and comes back when it ends; closing the window asks to cancel
// the job first: No keeps both, Yes cancels it and the window closes once it
// has ended.
TEST_F(MainWindowFrame, WhileAJobRunsItsCommandsWaitAndClosingAsksToCancelIt)
{
    MainWindow* w = window();
    KestrelvaneModel* model = w->modelFacade();
    ASSERT_FALSE(model->addProject().failed);
    ASSERT_FALSE(model->addMultisample(true).failed);
    QList<QAction*> entries;
    for (const char* name : {"action_normalize", "action_changeGain", "action_autoNoteLoopForAll",
                             "action_importAudioFiles", "action_recordSelectedMultisample",
                             "action_recordSelectedProject", "action_openInstrumentCopier"}) {
        QAction* action = w->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        entries << action;
    }
    for (QMenu* menu : w->findChildren<QMenu*>("menuExport_selected_Project_as"))
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                entries << action;
    for (QAction* action : entries)
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    auto* findLoopOut = w->findChild<QPushButton*>("pushButton_findLoopOut");
    ASSERT_NE(findLoopOut, nullptr);
    findLoopOut->setEnabled(true);

    std::atomic<bool> cancelled{false};
    KVjob* job = model->startJobOnProject(
        model->projectId(model->currentProjectIndex()), -1, KestrelvaneModel::JobResult::Nothing,
        [&](KVprj*, std::string*) {
            while (!KVprogress_isCancelled())
                std::this_thread::yield();
            cancelled = true;
            return KVjobOutcome::Cancelled;
        },
        nullptr);
    ASSERT_NE(job, nullptr);
    for (QAction* action : entries)
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(findLoopOut->isEnabled());
    EXPECT_EQ(model->startJobOnProject(model->projectId(model->currentProjectIndex()), -1,
                                       KestrelvaneModel::JobResult::Nothing,
                                       [](KVprj*, std::string*) { return KVjobOutcome::Done; }, nullptr),
              nullptr);

    prompts.answer(QMessageBox::No);
    EXPECT_FALSE(w->close());
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Question);
    EXPECT_EQ(prompts.messages[0].text, "An operation is still running. Do you want to cancel it and quit?");
    EXPECT_TRUE(model->isJobRunning());
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(w->isVisible());

    prompts.messages.clear();
    prompts.answer(QMessageBox::Yes); // cancel the job
    prompts.answer(QMessageBox::Discard); // the new project unsaved
    w->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 60000)) << prompts.texts().join('|').toStdString();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(model->isJobRunning());
    for (QAction* action : entries)
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    EXPECT_TRUE(findLoopOut->isEnabled());
}
