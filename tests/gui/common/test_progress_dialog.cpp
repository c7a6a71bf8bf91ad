// The progress dialog: delayed show, reports, and cancelling a loop search.
#include "ProgressDialog.h"
#include "kv_job.h"
#include "kv_progress_windows.h"
#include "kv_screenshot.h"
#include "kv_dsp.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Counts how often a widget was shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, event);
    }
};

// Mono 16-bit noise, in which a loop search finds nothing quickly.
std::vector<uint8_t> noise(int frames)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>(value(random));
        data[2 * i] = static_cast<uint8_t>(v & 0xff);
        data[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
    }
    return data;
}

KVwaveformat monoFormat()
{
    KVwaveformat f{};
    f.wFormatTag = 1;
    f.nChannels = 1;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 88200;
    return f;
}

TEST(ProgressDialog, ShortJobNeverShows)
{
    // Short means ended before the delayed show falls due. A marker timer of
    // the same 500 ms started just before tells whether it was: Qt fires due
    // timers in the order they fall due. When a busy machine stalled the
    // job past it, the attempt says so and runs again.
    const int attempts = 5;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        KVjobHandle job(new KVjob());
        bool due = false;
        QTimer marker;
        marker.setSingleShot(true);
        QObject::connect(&marker, &QTimer::timeout, [&due] { due = true; });
        // A short loop search reports along the way and at its end.
        const std::vector<uint8_t> data = noise(6000);
        const KVwaveformat format = monoFormat();
        marker.start(500);
        job->start([&](std::string*) {
            KVdsp_searchLoopOut(&format, data.data(), static_cast<int>(data.size()), 100, 2000, 5000, 200, nullptr, 0,
                                0, 0);
            KVprogress_report(0.5f, 1, "half");
            KVprogress_report(1.0f, 0, "done");
            return KVjobOutcome::Done;
        });
        ShowCounter counter;
        QPointer<ProgressDialog> dialog = ProgressDialog::showFor(job.get(), nullptr);
        dialog->installEventFilter(&counter);
        EXPECT_EQ(dialog->windowTitle(), "This may take a bit ...");
        ASSERT_TRUE(QTest::qWaitFor([&] { return job->hasEnded(); }, 60000));
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
        if (!due) {
            EXPECT_EQ(counter.shows, 0);
            return;
        }
        std::printf("[ busy     ] the short job ran past the delayed show on attempt %d of %d; repeating it\n",
                    attempt, attempts);
    }
    ADD_FAILURE() << "the loop search never finished within the 500 ms delay";
}

TEST(ProgressDialog, ReportsSetBarTextAndTimeLeft)
{
    KVjobHandle job(new KVjob());
    std::atomic<int> step{0};
    job->start([&](std::string*) {
        KVprogress_report(0.0f, 12, "Loop search");
        while (step < 1 && !KVprogress_isCancelled())
            std::this_thread::yield();
        KVprogress_report(0.999f, 7, "Kl\xc3\xa4nge");
        while (step < 2 && !KVprogress_isCancelled())
            std::this_thread::yield();
        return KVjobOutcome::Done;
    });
    QPointer<ProgressDialog> dialog = ProgressDialog::showFor(job.get(), nullptr);
    auto* bar = dialog->findChild<QProgressBar*>("progressBar");
    auto* info = dialog->findChild<QLabel*>("label_info");
    auto* time = dialog->findChild<QLabel*>("label_timeLeft_value");
    ASSERT_TRUE(bar && info && time);
    EXPECT_TRUE(time->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->text() == "Loop search"; }, 60000));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(time->text(), "12 s");
    step = 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == 99; }, 60000));
    EXPECT_EQ(info->text(), QString::fromUtf8("Kl\xc3\xa4nge"));
    EXPECT_EQ(time->text(), "7 s");
    // The delayed show fires while the job runs on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 60000));
    step = 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));
}

TEST(ProgressDialog, CancelStopsALongLoopSearch)
{
    // Far more work than fits in the test's time: only the cancel ends it.
    const std::vector<uint8_t> data = noise(44100 * 20);
    const KVwaveformat format = monoFormat();
    std::atomic<int> result{0};
    KVjobHandle job(new KVjob());
    job->start([&](std::string*) {
        result = KVdsp_searchLoopOut(&format, data.data(), static_cast<int>(data.size()), 1000, 2000,
                                     44100 * 20 - 20000, 15000, nullptr, 0, 0, 0);
        return result < 0 ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
    });
    QPointer<ProgressDialog> dialog = ProgressDialog::showFor(job.get(), nullptr);
    // Cancel once the dialog has appeared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog && dialog->isVisible(); }, 60000));
    KVprogressWatch watch(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->hasEnded(); }, 60000));
    // In sight, reading so, until the search's end; gone with it.
    EXPECT_TRUE(watch.hidden());
    EXPECT_TRUE(watch.jobHadEnded()) << "the progress went while the search ran";
    EXPECT_EQ(watch.lastText(), "Cancelling ...");
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(job->outcome(), KVjobOutcome::Cancelled);
    EXPECT_FALSE(KVprogress_isCancelled()); // the window's thread has no job

    // The next search runs normally.
    const std::vector<uint8_t> small = noise(6000);
    EXPECT_GE(KVdsp_searchLoopOut(&format, small.data(), static_cast<int>(small.size()), 100, 2000, 5000, 200,
                                  nullptr, 0, 0, 0), 0);
}

// A job whose work reports once and then waits for the test to let it end
// with a given outcome (or for its cancel).
struct HeldJob {
    KVjobHandle job{new KVjob()};
    std::atomic<bool> reported{false};
    std::atomic<int> release{-1};
    void start(float fraction, const char* text)
    {
        job->start([this, fraction, text](std::string* message) {
            KVprogress_report(fraction, 4, text);
            reported = true;
            while (release < 0 && !KVprogress_isCancelled())
                std::this_thread::yield();
            if (release < 0)
                return KVjobOutcome::Cancelled;
            *message = "end";
            return static_cast<KVjobOutcome>(release.load());
        });
    }
};

TEST(ProgressDialog, FollowsAJobAndIsGoneWhenItEndsInEveryOutcome)
{
    struct Case {
        const char* name;
        int outcome; // -1: the user presses Cancel
        KVjobOutcome expected;
    };
    const Case cases[] = {
        {"done", static_cast<int>(KVjobOutcome::Done), KVjobOutcome::Done},
        {"failed", static_cast<int>(KVjobOutcome::Failed), KVjobOutcome::Failed},
        {"cancelled", -1, KVjobOutcome::Cancelled},
    };
    QWidget window;
    window.resize(400, 300);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldJob held;
        held.start(0.42f, "Rendering Key 60 (\"C3\")");
        QPointer<ProgressDialog> dialog = ProgressDialog::showFor(held.job.get(), &window, "Export");
        EXPECT_FALSE(dialog->isVisible());         // not before its delay
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 60000));
        // The window behind stays usable: nothing modal.
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Export");
        auto* bar = dialog->findChild<QProgressBar*>("progressBar");
        auto* info = dialog->findChild<QLabel*>("label_info");
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == 42; }, 60000));
        EXPECT_EQ(info->text(), "Rendering Key 60 (\"C3\")");
        if (c.outcome == static_cast<int>(KVjobOutcome::Done))
            kvSaveScreenshot(dialog, "progress_dialog_job");

        if (c.outcome < 0)
            QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton);
        else
            held.release = c.outcome;
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.job->hasEnded(); }, 60000));
        EXPECT_EQ(held.job->outcome(), c.expected);
    }
}

TEST(ProgressDialog, AShortJobNeverShowsIt)
{
    // Short means ended before the delayed show falls due; a marker timer of
    // the same 500 ms tells whether it did (see ShortOperationNeverShows).
    for (int attempt = 1; attempt <= 5; ++attempt) {
        bool due = false;
        QTimer marker;
        marker.setSingleShot(true);
        QObject::connect(&marker, &QTimer::timeout, [&due] { due = true; });
        marker.start(500);
        KVjobHandle job(new KVjob());
        job->start([](std::string*) { return KVjobOutcome::Done; });
        QPointer<ProgressDialog> dialog = ProgressDialog::showFor(job.get(), nullptr);
        ShowCounter counter;
        dialog->installEventFilter(&counter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));
        if (!due) {
            EXPECT_EQ(counter.shows, 0);
            return;
        }
    }
    ADD_FAILURE() << "an empty job never ended within the 500 ms delay";
}

TEST(ProgressDialog, AJobThatEndedBeforeItIsFollowedClosesItAtOnce)
{
    KVjobHandle job(new KVjob());
    job->start([](std::string*) { return KVjobOutcome::Failed; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->hasEnded(); }, 60000));
    QPointer<ProgressDialog> dialog = ProgressDialog::showFor(job.get(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 60000));
}

} // namespace

