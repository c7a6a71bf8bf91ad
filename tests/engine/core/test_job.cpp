// Jobs: work on a worker thread, progress and end by queued signals, a cancel
// token of each job's own that the engine's progress hooks reach.
#include "kv_job.h"
#include "kv_prefs.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

struct Ends {
    int count = 0;
    KVjobOutcome outcome = KVjobOutcome::Failed;
    QString message;
    QThread* thread = nullptr;
    void watch(KVjob* job)
    {
        QObject::connect(job, &KVjob::finished, [this](KVjobOutcome o, const QString& m) {
            ++count;
            outcome = o;
            message = m;
            thread = QThread::currentThread();
        });
    }
};

// Work that reports until its job is cancelled, through the engine's hooks as
// engine code deep inside a job does.
KVjobOutcome spinUntilCancelled(std::atomic<bool>* running)
{
    *running = true;
    for (unsigned n = 0;; ++n) {
        if (KVprogress_isCancelled())
            return KVjobOutcome::Cancelled;
        KVprogress_report(static_cast<float>(n % 100) / 100.0f, 0, "spinning");
        std::this_thread::yield();
    }
}

} // namespace

TEST(Job, RunsOnAWorkerAndEndsOnceOnTheOwnersThreadWithTheLastReportDelivered)
{
    KVjobHandle job(new KVjob());
    Ends ends;
    ends.watch(job.get());
    std::vector<float> delivered;
    QObject::connect(job.get(), &KVjob::progress, [&](float f, unsigned, const QString& text) {
        delivered.push_back(f);
        EXPECT_EQ(text, QString::fromUtf8("Kl\xc3\xa4nge"));
    });
    std::thread::id workerThread;
    ASSERT_TRUE(job->start([&](std::string* message) {
        workerThread = std::this_thread::get_id();
        EXPECT_EQ(KVjob::current(), job.get());
        for (int n = 1; n <= 1000; ++n)
            KVprogress_report(n / 1000.0f, 3, "Kl\xc3\xa4nge");
        *message = "written";
        return KVjobOutcome::Done;
    }));
    EXPECT_FALSE(job->start([](std::string*) { return KVjobOutcome::Done; })); // once only
    EXPECT_TRUE(job->isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count > 0; }, 60000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ends.count, 1);
    EXPECT_EQ(ends.outcome, KVjobOutcome::Done);
    EXPECT_EQ(ends.message, "written");
    EXPECT_EQ(ends.thread, QThread::currentThread());
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_FALSE(job->isRunning());
    EXPECT_TRUE(job->hasEnded());
    // Reports coalesce: far fewer deliveries than reports, the last one whole.
    ASSERT_FALSE(delivered.empty());
    EXPECT_LT(delivered.size(), 1000u);
    EXPECT_FLOAT_EQ(delivered.back(), 1.0f);
    EXPECT_FLOAT_EQ(job->fraction(), 1.0f);
    // The window's thread has no job: its hooks reach nothing.
    EXPECT_EQ(KVjob::current(), nullptr);
    EXPECT_FALSE(KVprogress_isCancelled());
}

TEST(Job, CancelStopsOnlyItsOwnJobAndReachesThreadsItsWorkSpawns)
{
    KVjobHandle first(new KVjob());
    KVjobHandle second(new KVjob());
    Ends firstEnds;
    Ends secondEnds;
    firstEnds.watch(first.get());
    secondEnds.watch(second.get());
    std::atomic<bool> firstRunning{false};
    std::atomic<bool> secondRunning{false};
    std::atomic<bool> helperSawCancel{false};
    first->start([&](std::string*) {
        // A thread the work spawns polls the same token.
        KVjob* own = KVjob::current();
        std::thread helper([&, own] {
            KVjobScope scope(own);
            while (!KVprogress_isCancelled())
                std::this_thread::yield();
            helperSawCancel = true;
        });
        const KVjobOutcome outcome = spinUntilCancelled(&firstRunning);
        helper.join();
        return outcome;
    });
    second->start([&](std::string* message) {
        spinUntilCancelled(&secondRunning);
        *message = "stopped late";
        return KVjobOutcome::Done;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstRunning && secondRunning; }, 60000));

    // The window's thread has no job: nothing is cancelled there.
    EXPECT_FALSE(KVprogress_isCancelled());
    first->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstEnds.count > 0; }, 60000));
    EXPECT_EQ(firstEnds.outcome, KVjobOutcome::Cancelled);
    EXPECT_TRUE(helperSawCancel);
    EXPECT_FALSE(second->isCancelled());
    EXPECT_TRUE(second->isRunning());

    second->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondEnds.count > 0; }, 60000));
    // The outcome is the work's: one that finishes anyway is done.
    EXPECT_EQ(secondEnds.outcome, KVjobOutcome::Done);
    EXPECT_EQ(secondEnds.message, "stopped late");
}

TEST(Job, DeletingARunningJobCancelsItAndWaitsForItsWorker)
{
    std::atomic<bool> running{false};
    std::atomic<bool> returned{false};
    KVjobHandle job(new KVjob());
    job->start([&](std::string*) {
        const KVjobOutcome outcome = spinUntilCancelled(&running);
        returned = true;
        return outcome;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.load(); }, 60000));
    job.reset();
    EXPECT_TRUE(returned);
    QCoreApplication::sendPostedEvents(); // its queued end goes nowhere
}

TEST(Job, WorkThatRunsOutOfMemoryFails)
{
    KVjobHandle job(new KVjob());
    Ends ends;
    ends.watch(job.get());
    job->start([](std::string*) -> KVjobOutcome { throw std::bad_alloc(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count > 0; }, 60000));
    EXPECT_EQ(ends.outcome, KVjobOutcome::Failed);
    EXPECT_EQ(ends.message, "not enough memory");
}

// Work that fails after it gave up a piece for the cancel failed for the
// cancel (its file given up at its next piece): the job ends cancelled with
// no error to show. A failure of the work's own, met after the cancel but
// before any piece saw it (a full disk), is told as the failure, with its
// message. Work that finished before it saw the cancel keeps its outcome.
TEST(Job, WorkThatFailsOnceCancelledEndsCancelledWithoutItsMessage)
{
    struct Case {
        const char* what;
        bool cancel;
        bool pieceAfterCancel;
        KVjobOutcome returned;
        KVjobOutcome ends;
        const char* message;
    };
    const Case cases[] = {
        {"failed at a piece after the cancel", true, true, KVjobOutcome::Failed, KVjobOutcome::Cancelled, ""},
        {"failed of its own after the cancel", true, false, KVjobOutcome::Failed, KVjobOutcome::Failed, "note"},
        {"done after the cancel", true, true, KVjobOutcome::Done, KVjobOutcome::Done, "note"},
        {"failed, never cancelled", false, true, KVjobOutcome::Failed, KVjobOutcome::Failed, "note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVjobHandle job(new KVjob());
        Ends ends;
        ends.watch(job.get());
        job->start([&c](std::string* message) {
            if (c.cancel)
                KVjob::current()->cancel();
            if (c.pieceAfterCancel && KVprogress_nextPiece() == c.cancel)
                *message = "a piece went on after the cancel";
            else
                *message = "note";
            return c.returned;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count > 0; }, 60000));
        EXPECT_EQ(ends.outcome, c.ends);
        EXPECT_EQ(ends.message, c.message);
    }
}

// A thread the system cannot give: the job is never told running (neither
// while its thread is made nor after), its work never runs and is let go at
// once, no end ever comes, and it is deleted without waiting on anything.
TEST(Job, AJobWhoseThreadCannotStartNeitherRunsNorEnds)
{
    KVjobHandle job(new KVjob());
    Ends ends;
    ends.watch(job.get());
    int tries = 0;
    bool runningWhileMade = false;
    KVjob::setPointHook([&](KVjob* at, KVjob::Point point) {
        if (point != KVjob::Point::Starting)
            return;
        ++tries;
        runningWhileMade = at->isRunning();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    });
    auto heldByTheWork = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    const bool started = job->start([&ran, heldByTheWork](std::string*) {
        ran = true;
        return KVjobOutcome::Done;
    });
    KVjob::setPointHook(nullptr);
    EXPECT_FALSE(started);
    EXPECT_EQ(tries, 1);
    EXPECT_FALSE(runningWhileMade);
    EXPECT_FALSE(job->isRunning());
    EXPECT_FALSE(job->hasEnded());
    EXPECT_EQ(heldByTheWork.use_count(), 1);
    // Started once, it is never started again.
    EXPECT_FALSE(job->start([](std::string*) { return KVjobOutcome::Done; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ends.count, 0);
    EXPECT_FALSE(ran);
    job.reset();
}

// The settings a job's work reads are the block as it was when the job
// started, on its worker and on threads that work spawns, while the window's
// thread changes the block; the window's thread itself reads the block.
TEST(Job, WorkReadsTheSettingsAsTheyWereWhenItStarted)
{
    const KVprefs saved = g_prefs;
    g_prefs.noteInSensitivity = 3.0;
    KVjobHandle job(new KVjob());
    Ends ends;
    ends.watch(job.get());
    std::atomic<double> onWorker{0.0};
    std::atomic<double> onSpawned{0.0};
    // The observer holds each report until it has run on this thread.
    KVjob::setReportObserver([](KVjob*, float, const QString&) { g_prefs.noteInSensitivity = 9.0; });
    ASSERT_TRUE(job->start([&](std::string*) {
        KVprogress_report(0.5f, 0, "half");
        onWorker = KVprefs_current().noteInSensitivity;
        KVjob* self = KVjob::current();
        std::thread spawned([&, self] {
            KVjobScope scope(self);
            onSpawned = KVprefs_current().noteInSensitivity;
        });
        spawned.join();
        return KVjobOutcome::Done;
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.count == 1; }, 60000));
    KVjob::setReportObserver(nullptr);
    EXPECT_EQ(g_prefs.noteInSensitivity, 9.0);
    EXPECT_EQ(KVprefs_current().noteInSensitivity, 9.0);
    EXPECT_EQ(onWorker.load(), 3.0);
    EXPECT_EQ(onSpawned.load(), 3.0);
    g_prefs = saved;
}

namespace {

// A job's owner as the facade is one: its receiver of finished lets go of the
// job with deleteLater and reads the job afterwards; in the case that asks,
// it runs the deferred deletions in between, as a wait inside it would.
struct Owner {
    KVjob* job = new KVjob();
    int ends = 0;
    bool destroyed = false;
    bool runDeletionsAtEnd = false;
    QString titleAtEnd;
    int reportsAfterEnd = 0;
    Owner()
    {
        job->setTitle("The loop search of key 60");
        QObject::connect(job, &QObject::destroyed, [this] { destroyed = true; });
        QObject::connect(job, &KVjob::progress, [this](float, unsigned, const QString&) {
            if (ends > 0)
                ++reportsAfterEnd;
        });
        QObject::connect(job, &KVjob::finished, job, [this](KVjobOutcome, const QString&) {
            ++ends;
            job->deleteLater();
            if (runDeletionsAtEnd)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            titleAtEnd = job->title();
        });
    }
};

} // namespace

// Whatever the order of a job's last report, its end, a cancel and its
// deletion, nothing the job posted or called reaches it freed (the Debug
// build's AddressSanitizer tells when something does). Each case holds one of
// them at its point and brings another first, as a receiver or an observer
// that runs the event queue (a widget grab, a wait) does.
TEST(Job, NoReportEndOrObserverCallReachesTheJobOnceItIsFreed)
{
    enum class Order {
        EndAndDeletionInsideTheLastReport,
        CancelThenEndAndDeletionInsideAReport,
        DeletionInsideTheEnd,
        DeletionWhileTheWorkerHoldsItsEnd,
    };
    struct Case {
        Order order;
        const char* name;
    };
    const Case cases[] = {
        {Order::EndAndDeletionInsideTheLastReport, "the end and the deletion inside the last report's delivery"},
        {Order::CancelThenEndAndDeletionInsideAReport,
         "a cancel, then the end and the deletion inside a report's delivery and its observer"},
        {Order::DeletionInsideTheEnd, "the deletion inside the end's delivery, the job read after it"},
        {Order::DeletionWhileTheWorkerHoldsItsEnd, "the deletion while the worker holds its end back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        KVjob* const job = owner.job;
        owner.runDeletionsAtEnd = c.order == Order::DeletionInsideTheEnd;
        bool acted = false;
        std::atomic<bool> workerHeld{false};
        const bool cancelled = c.order == Order::CancelThenEndAndDeletionInsideAReport;
        // Runs what the event queue holds until the job's end is delivered.
        auto deliverTheEnd = [&] { EXPECT_TRUE(QTest::qWaitFor([&] { return owner.ends > 0; }, 60000)); };
        KVjob::setPointHook([&](KVjob* at, KVjob::Point point) {
            if (at != job)
                return;
            if (point == KVjob::Point::WorkReturned && c.order == Order::DeletionWhileTheWorkerHoldsItsEnd) {
                // On the worker: its end waits until the deletion has begun.
                workerHeld = true;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!at->isCancelled() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::yield();
                return;
            }
            if (point == KVjob::Point::ReportDelivered && !acted &&
                (c.order == Order::EndAndDeletionInsideTheLastReport ? at->fraction() == 1.0f : cancelled)) {
                acted = true;
                deliverTheEnd();
            }
            if (point == KVjob::Point::EndDelivered && c.order == Order::DeletionInsideTheEnd)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        if (cancelled) {
            // The recording dialog's close at a report: the observer cancels.
            KVjob::setReportObserver([&](KVjob* at, float, const QString&) {
                if (at == job)
                    at->cancel();
            });
        }
        std::atomic<bool> spinning{false};
        ASSERT_TRUE(job->start([&](std::string*) {
            if (cancelled)
                return spinUntilCancelled(&spinning);
            KVprogress_report(0.5f, 1, "half");
            KVprogress_report(1.0f, 0, "all");
            return KVjobOutcome::Done;
        }));

        if (c.order == Order::DeletionWhileTheWorkerHoldsItsEnd) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return workerHeld.load(); }, 60000));
            job->deleteLater();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return owner.destroyed; }, 60000));
        KVjob::setReportObserver(nullptr);
        KVjob::setPointHook(nullptr);
        // Whatever was still queued for it goes nowhere.
        QCoreApplication::sendPostedEvents();
        if (c.order == Order::DeletionWhileTheWorkerHoldsItsEnd) {
            EXPECT_EQ(owner.ends, 0);
        } else {
            EXPECT_TRUE(acted || c.order == Order::DeletionInsideTheEnd);
            EXPECT_EQ(owner.ends, 1);
            EXPECT_EQ(owner.titleAtEnd, "The loop search of key 60");
            EXPECT_EQ(owner.reportsAfterEnd, 0);
        }
    }
}

// A job goes only through its release: it cannot be deleted directly, live on
// a stack or in a plain smart pointer, or take a parent through its own
// interface.
namespace {
template <typename T, typename = void>
struct TakesAParent : std::false_type {};
template <typename T>
struct TakesAParent<T, std::void_t<decltype(std::declval<T&>().setParent(nullptr))>> : std::true_type {};
template <typename T, typename = void>
struct MadeWithAParent : std::false_type {};
template <typename T>
struct MadeWithAParent<T, std::void_t<decltype(new T(std::declval<QObject*>()))>> : std::true_type {};
} // namespace
static_assert(!std::is_destructible<KVjob>::value, "a job is deleted by its release only");
static_assert(std::is_destructible<QObject>::value, "the check sees a destructor that can be called");
static_assert(!MadeWithAParent<KVjob>::value, "a job is made without a parent");
static_assert(MadeWithAParent<QObject>::value, "the check sees a parent where one is taken");
static_assert(!TakesAParent<KVjob>::value, "a job takes no parent");
static_assert(TakesAParent<QObject>::value, "the check sees a parent where one is taken");

namespace {

// The places inside a job's deliveries where its owner's code runs: the
// receivers of its signals, the report observer, and the points of the hook.
enum class Inside { ProgressReceiver, Observer, ReportDelivered, FinishedReceiver, EndDelivered };
struct Place {
    Inside inside;
    const char* name;
};
const Place kPlaces[] = {
    {Inside::ProgressReceiver, "a receiver of a report"},
    {Inside::Observer, "the observer of a report"},
    {Inside::ReportDelivered, "the end of a report's delivery"},
    {Inside::FinishedReceiver, "a receiver of the end"},
    {Inside::EndDelivered, "the end of the end's delivery"},
};
bool duringAReport(Inside inside)
{
    return inside == Inside::ProgressReceiver || inside == Inside::Observer || inside == Inside::ReportDelivered;
}

// Runs `act` once at that place of the job's deliveries, on the owner's
// thread. Lives longer than the job.
struct ActInside {
    ActInside(KVjob* job, Inside inside, std::function<void()> act) : act_(std::move(act))
    {
        switch (inside) {
        case Inside::ProgressReceiver:
            QObject::connect(job, &KVjob::progress, [this](float, unsigned, const QString&) { once(); });
            break;
        case Inside::Observer:
            KVjob::setReportObserver([this, job](KVjob* at, float, const QString&) {
                if (at == job)
                    once();
            });
            break;
        case Inside::FinishedReceiver:
            QObject::connect(job, &KVjob::finished, [this](KVjobOutcome, const QString&) { once(); });
            break;
        case Inside::ReportDelivered:
        case Inside::EndDelivered: {
            const KVjob::Point wanted =
                inside == Inside::ReportDelivered ? KVjob::Point::ReportDelivered : KVjob::Point::EndDelivered;
            KVjob::setPointHook([this, job, wanted](KVjob* at, KVjob::Point point) {
                if (at == job && point == wanted)
                    once();
            });
            break;
        }
        }
    }
    ~ActInside()
    {
        KVjob::setReportObserver(nullptr);
        KVjob::setPointHook(nullptr);
    }
    void once()
    {
        if (!std::exchange(acted, true))
            act_();
    }
    std::function<void()> act_;
    bool acted = false;
};

// Work that reports once and then runs until it is cancelled, for a job
// released during a report; otherwise it ends at once.
KVjob::Work reportThen(bool runOn)
{
    return [runOn](std::string*) {
        KVprogress_report(0.5f, 1, "half");
        while (runOn && !KVprogress_isCancelled())
            std::this_thread::yield();
        return runOn ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
    };
}

} // namespace

// The owner releases the job inside each of its deliveries, then runs the
// deferred deletions as a nested loop would: the job is freed only once that
// delivery has returned, and nothing of the delivery reaches it freed (the
// Debug build's AddressSanitizer tells when something does). Released during
// a report, the running job is cancelled and never tells an end.
TEST(Job, ItsReleaseInsideEachOfItsDeliveriesFreesItOnlyAfterThatDelivery)
{
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        KVjob* job = new KVjob();
        bool destroyed = false;
        bool freedInside = false;
        int ends = 0;
        QObject::connect(job, &QObject::destroyed, [&] { destroyed = true; });
        QObject::connect(job, &KVjob::finished, [&](KVjobOutcome, const QString&) { ++ends; });
        ActInside act(job, place.inside, [&] {
            job->release();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            freedInside = destroyed;
        });
        ASSERT_TRUE(job->start(reportThen(duringAReport(place.inside))));
        EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed; }, 60000));
        QCoreApplication::sendPostedEvents(); // whatever was still queued for it goes nowhere
        EXPECT_TRUE(act.acted);
        EXPECT_FALSE(freedInside);
        EXPECT_EQ(ends, duringAReport(place.inside) ? 0 : 1);
    }
}

// A parent given through QObject: start refuses it, and one given after start
// is dropped when a delivery begins, so the parent's end inside any delivery
// leaves the job to its owner's release.
TEST(Job, NoParentTakesAJobAlongInsideOneOfItsDeliveries)
{
    bool gone = false;
    {
        QObject parent;
        KVjob* job = new KVjob();
        QObject::connect(job, &QObject::destroyed, [&] { gone = true; });
        static_cast<QObject*>(job)->setParent(&parent);
        EXPECT_FALSE(job->start([](std::string*) { return KVjobOutcome::Done; }));
        EXPECT_FALSE(job->isRunning());
    }
    // It went with its parent, no delivery of it on the stack.
    EXPECT_TRUE(gone);

    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        QPointer<QObject> parent = new QObject();
        KVjob* job = new KVjob();
        bool destroyed = false;
        bool freedWithParent = true;
        int ends = 0;
        QObject::connect(job, &QObject::destroyed, [&] { destroyed = true; });
        ActInside act(job, place.inside, [&] {
            delete parent.data();
            freedWithParent = destroyed;
        });
        // The owner's release, after whatever acted inside the end.
        QObject::connect(job, &KVjob::finished, [&](KVjobOutcome, const QString&) {
            ++ends;
            job->release();
        });
        ASSERT_TRUE(job->start(reportThen(false)));
        static_cast<QObject*>(job)->setParent(parent);
        if (!duringAReport(place.inside)) {
            // Given again inside the report: the end's delivery meets it.
            QObject::connect(job, &KVjob::progress, [&](float, unsigned, const QString&) {
                if (parent)
                    static_cast<QObject*>(job)->setParent(parent);
            });
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed; }, 60000));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(act.acted);
        EXPECT_TRUE(parent.isNull());
        EXPECT_FALSE(freedWithParent);
        EXPECT_EQ(ends, 1);
    }
}
