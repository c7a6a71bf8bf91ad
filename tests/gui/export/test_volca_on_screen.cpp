// The volca sample dialog on an X display with a window manager (run by
// tests/support/xvfb_display.sh --window-manager, see CMakeLists.txt): the
// preparation's progress window stays above the dialog it belongs to until
// the job's end, the "Cancelling" state after Escape included (in the dialog
// or in the progress window itself), also when the user clicks the dialog.
#include "ProgressDialog.h"
#include "facade_fixture.h"
#include "kv_piece_hold.h"
#include "kv_screenshot.h"
#include "kv_window_stacking.h"
#include "volca_fixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using VolcaOnScreen = VolcaTestOn<FacadeTest>;

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start("xdotool", arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// A click of the window system's pointer on the dialog, beside the window
// over it.
bool clickBeside(const QWidget* dialog, const QWidget* over)
{
    for (const QPoint& inside : {QPoint(8, 8), QPoint(dialog->width() - 8, 8), QPoint(8, dialog->height() - 8),
                                 QPoint(dialog->width() - 8, dialog->height() - 8)}) {
        const QPoint at = dialog->mapToGlobal(inside);
        if (!over->frameGeometry().contains(at))
            return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    return false;
}

// Notes that the window system delivered an Escape to the program.
class EscapeSeen : public QObject {
public:
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            seen = true;
        return false;
    }
};

ProgressDialog* shownProgress(const QWidget* dialog)
{
    for (ProgressDialog* p : dialog->findChildren<ProgressDialog*>())
        if (p->isVisible() && p->windowHandle() && p->windowHandle()->isExposed())
            return p;
    return nullptr;
}

} // namespace

TEST_F(VolcaOnScreen, TheCancellingProgressStaysAboveTheDialog)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under tests/support/xvfb_display.sh";
    addKeys({48, 50, 52, 53, 55});
    // The preparation's end waits for the test: the job runs, as a long one
    // does, until the test has looked.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    KVjob::setPointHook([&](KVjob*, KVjob::Point point) {
        if (point != KVjob::Point::WorkReturned)
            return;
        std::unique_lock<std::mutex> held(lock);
        changed.wait_for(held, std::chrono::minutes(3), [&] { return released; });
    });
    auto release = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            released = true;
        }
        changed.notify_all();
    };

    // Opened by exec() over a window, as the export command opens it.
    QWidget window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    VolcaExportDialog d(kVolcaWord, &model_, &window);
    auto lookAtTheProgress = [&] {
        ProgressDialog* progress = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (progress = shownProgress(&d)) != nullptr; }, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return progress && kvStackedAbove(progress, &d); }, 30000))
            << "the progress window came up behind its dialog";

        if (!progress) {
            release();
            return;
        }
        // The user clicks the dialog and presses Escape in it.
        EXPECT_TRUE(clickBeside(&d, progress));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &d; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return kvStackedAbove(progress, &d); }, 30000))
            << "a click on the dialog put it over its progress window";
        EXPECT_TRUE(xdotool({"key", "--clearmodifiers", "Escape"}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                progress = shownProgress(&d);
                return progress && progress->findChild<QLabel*>("label_info")->text() == "Cancelling ...";
            },
            30000));
        if (!progress) {
            release();
            return;
        }
        EXPECT_TRUE(d.isVisible() && d.isPreparing());
        EXPECT_TRUE(QTest::qWaitFor([&] { return kvStackedAbove(progress, &d); }, 30000))
            << "the cancelling progress window is behind its dialog";
        // A click on the waiting dialog gives the keyboard to the progress
        // window and leaves it above; Escape there keeps it.
        EXPECT_TRUE(clickBeside(&d, progress));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == progress; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return kvStackedAbove(progress, &d); }, 30000))
            << "a click on the waiting dialog put it over its progress window";
        EscapeSeen escape;
        qApp->installEventFilter(&escape);
        EXPECT_TRUE(xdotool({"key", "--clearmodifiers", "Escape"}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return escape.seen; }, 30000));
        qApp->removeEventFilter(&escape);
        EXPECT_TRUE(progress->isVisible() && d.isPreparing()) << "Escape hid the progress of a running job";
        kvSaveImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "volca_cancelling_above_its_dialog");

        release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isPreparing() && !d.isVisible(); }, 60000));
    };
    bool looked = false;
    QTimer::singleShot(0, &d, [&] {
        looked = true;
        lookAtTheProgress();
    });
    d.exec();
    EXPECT_TRUE(looked);
    KVjob::setPointHook(nullptr);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isPrepared());
    EXPECT_FALSE(model_.isJobRunning());
}

// Escape pressed in the progress window itself: it stays on the screen above
// its dialog, reading "Cancelling ...", until the preparation has ended; then
// both go.
TEST_F(VolcaOnScreen, EscapeInTheProgressWindowLeavesItInSightUntilTheEnd)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under tests/support/xvfb_display.sh";
    addKeys({48, 50, 52, 53, 55});
    // The preparation waits in the middle of its first take until the test
    // has looked.
    KVpieceHold held;
    auto release = [&] { held.release(); };

    QWidget window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    VolcaExportDialog d(kVolcaWord, &model_, &window);
    bool looked = false;
    QTimer::singleShot(0, &d, [&] {
        looked = true;
        ProgressDialog* progress = nullptr;
        EXPECT_TRUE(held.waitHeld(60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return (progress = shownProgress(&d)) != nullptr; }, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return progress && kvStackedAbove(progress, &d); }, 30000));
        if (!progress) {
            release();
            return;
        }
        // The user clicks the progress window and presses Escape there.
        const QPoint inside = progress->mapToGlobal(QPoint(progress->width() / 2, 8));
        EXPECT_TRUE(xdotool({"mousemove", "--sync", QString::number(inside.x()), QString::number(inside.y()),
                             "click", "1"}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == progress; }, 30000));
        // What the screen shows of it, to see the change reach the screen.
        auto onScreen = [&] { return QGuiApplication::primaryScreen()->grabWindow(progress->winId()).toImage(); };
        const QImage before = onScreen();
        EXPECT_TRUE(xdotool({"key", "--clearmodifiers", "Escape"}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return progress->findChild<QLabel*>("label_info")->text() == "Cancelling ..."; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen() != before; }, 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownProgress(&d) == progress; }, 30000))
            << "Escape hid the progress of a running job";
        EXPECT_TRUE(QTest::qWaitFor([&] { return kvStackedAbove(progress, &d); }, 30000))
            << "the cancelling progress window is behind its dialog";
        EXPECT_TRUE(d.isVisible() && d.isPreparing());
        kvSaveImage(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                    "volca_progress_cancelling_after_escape_in_it");
        release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isPreparing() && !d.isVisible(); }, 60000));
    });
    d.exec();
    EXPECT_TRUE(looked);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isPrepared());
    EXPECT_FALSE(model_.isJobRunning());
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('|').toStdString();
}
