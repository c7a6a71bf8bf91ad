// A job: one long piece of work (an export, a batch over keys, an import, a
// loop search) run on a worker thread of its own, over copies of the records
// it needs, taken when it starts. It reports progress and its end by queued
// signals to the thread that owns it (the window's), and it has its own
// cancel token, so two jobs never share a flag or a listener.
//
// Engine code deep inside a job needs no job argument: KVprogress_report and
// KVprogress_isCancelled (kv_util.h) reach the job of the calling thread.
// Threads that the work spawns take the job along with KVjobScope.
//
// A job goes only one way: its owner calls release(), usually from a receiver
// of finished. A release (or a deleteLater) that arrives while one of the
// job's own deliveries (a report, its end, an observer's call) is still on the
// stack, as it does when a receiver runs what the event queue holds, waits
// until that delivery has returned, so nothing the job posted or called ever
// reaches it freed. No other deletion can come in the middle of one: its
// destructor is private, so it lives on no stack and in no plain smart
// pointer, and it has no parent to take it along (one given through QObject
// is refused by start and dropped at each delivery).
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct KVprefs;

enum class KVjobOutcome { Done, Failed, Cancelled };
Q_DECLARE_METATYPE(KVjobOutcome)

class KVjob : public QObject {
    Q_OBJECT
public:
    // The work runs on the worker; it returns its outcome and leaves the text
    // for the user (an error, or a note on success) in *message. Work that
    // throws ends the job as Failed with the exception's text.
    using Work = std::function<KVjobOutcome(std::string* message)>;

    KVjob();
    KVjob(const KVjob&) = delete;
    KVjob& operator=(const KVjob&) = delete;
    // No parent: a parent's end would delete the job in the middle of a
    // delivery. (One given through QObject is refused by start and dropped
    // at each delivery.)
    void setParent(QObject*) = delete;

    // The one way a job goes, on the owner's thread: deleted now, which asks
    // a running job to stop and waits for its worker; or, during one of its
    // own deliveries, once that delivery has returned. The caller uses the
    // job no more.
    void release();

    // Starts the work once; false when this job already ran or runs, when it
    // has a parent, or when its thread cannot start (it then never runs nor
    // ends). Call it on the window's thread: the job copies the settings
    // block then, and its work reads that copy (KVprefs_current).
    bool start(Work work);
    // The settings as they were when the job started; null before.
    const KVprefs* settings() const { return settings_.get(); }
    // Any thread. Work that polls sees it at its next poll, work on a large
    // file at its next piece (KVprogress_nextPiece); the job then ends as
    // Cancelled unless its work had already finished. Work that fails after
    // it gave up a piece for the cancel ends Cancelled too, with no message:
    // the file it gave up is no error. A failure of its own (a full disk met
    // before a piece saw the cancel) is told as the failure, with its message.
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Any thread: a piece of its work was given up for the cancel.
    void noteGaveUp() { gaveUp_.store(true, std::memory_order_relaxed); }
    bool gaveUp() const { return gaveUp_.load(std::memory_order_relaxed); }
    // Its thread exists and its finished() is not yet emitted.
    bool isRunning() const { return running_; }
    bool hasEnded() const { return ended_; }
    KVjobOutcome outcome() const { return outcome_; }
    QString message() const { return message_; }

    // Any thread: the latest report replaces any not yet delivered, so a fast
    // worker never floods the window's event queue.
    void report(float fraction, unsigned secondsLeft, const std::string& message);
    // Before the work reports (before start, or on the thread it runs on):
    // called on the reporting thread at each report, before it is posted, so
    // its caller can act at an exact report (cancel the job there).
    using ReportHook = std::function<void(float fraction, unsigned secondsLeft, const std::string& message)>;
    void setReportHook(ReportHook hook) { reportHook_ = std::move(hook); }
    // The last report delivered by progress().
    float fraction() const { return fraction_; }
    QString progressText() const { return progressText_; }

    // The job whose work runs on the calling thread; null on other threads.
    static KVjob* current();

    // For tests that act at a given report: the observer sees every report
    // on the owner's thread right after progress() was emitted, and while one
    // is set each worker's report waits until it was delivered (or the job
    // cancelled), so what the observer does comes before the work goes on.
    using Observer = std::function<void(KVjob* job, float fraction, const QString& text)>;
    static void setReportObserver(Observer observer);

    // Tests: the points where a job's start, and the order of its last
    // report, its end and its deletion, are decided. The hook runs at each,
    // on that point's thread, and may hold it there (wait for the test) or
    // act first: cancel the job, deliver what the event queue holds as a
    // nested loop does, delete it; at Starting it may throw std::system_error
    // as the thread's creation does when the system has no thread to give.
    // The letting-go thread (kv_letgo.h) passes Starting too, with no job,
    // before its thread is made.
    enum class Point {
        Starting,        // the owner's thread: in start, before the worker's thread is made
        WorkReturned,    // the worker: its work returned, its last report posted, its end not yet
        ReportDelivered, // the owner's thread: inside a report's delivery, after progress() and the observer
        EndDelivered,    // the owner's thread: inside the end's delivery, after finished()
        Deleting,        // the thread that deletes it: before its worker is asked to stop and joined
    };
    using PointHook = std::function<void(KVjob* job, Point point)>;
    static void setPointHook(PointHook hook);
    // Runs the hook, if any, at a point.
    static void atPoint(KVjob* job, Point point);

    // What the job did, for the window to tell when it has ended: a title
    // given by whoever starts it (every job has one: the status bar and the
    // refusals of a busy project name the running job by it), the files the
    // safe writer put in place on the job's threads (KVsafeFile counts them)
    // and the keys a batch finished.
    void setTitle(const QString& title) { title_ = title; }
    QString title() const { return title_; }
    // A quiet job's end is told by the view that started it (a level scan, a
    // loop search, an import's own box): the status bar does not repeat it,
    // but names the job when its result is dropped.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool isQuiet() const { return quiet_; }
    // Titles a job just started (null passes through) and gives it back.
    static KVjob* titled(KVjob* job, const QString& title, bool quiet);
    void countFileWritten(const std::string& path); // any thread
    void countKeyDone();                            // any thread
    int filesWritten() const;
    int keysDone() const;
    // The one file written, or the deepest folder that holds every file.
    std::string writtenPlace() const;

signals:
    // fraction runs from 0 to 1; the text is in the records' form (UTF-8).
    void progress(float fraction, unsigned secondsLeft, const QString& text);
    // Once, on the owner's thread, just before finished: windows that only
    // show the job's progress close then, before a receiver of finished can
    // open a message box they would cover.
    void ending();
    // Once, on the owner's thread, after the worker has ended.
    void finished(KVjobOutcome outcome, const QString& message);

protected:
    bool event(QEvent* event) override;

private:
    // Reached through release() or a deferred deletion only.
    ~KVjob() override;

    // Posted by name from the worker: the queued call then carries no functor
    // that the worker built, so its hand-over through the event queue holds
    // nothing unguarded (what they read is behind reportLock_).
    Q_INVOKABLE void deliverProgress();
    Q_INVOKABLE void deliverEnd();
    void end(KVjobOutcome outcome, const std::string& message);
    // Counts the job's own deliveries on the stack; the last one to return
    // passes on a deletion that arrived meanwhile.
    class Delivery;
    friend class Delivery;

    std::thread worker_;
    std::unique_ptr<const KVprefs> settings_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> gaveUp_{false};
    bool running_ = false;
    bool started_ = false;
    bool ended_ = false;
    int delivering_ = 0;
    bool deleteWhenDelivered_ = false;
    KVjobOutcome outcome_ = KVjobOutcome::Failed;
    QString message_;

    ReportHook reportHook_;
    std::mutex reportLock_;
    float pendingFraction_ = 0.0f;
    unsigned pendingSeconds_ = 0;
    std::string pendingText_;
    bool reportPosted_ = false;
    std::condition_variable delivered_;
    uint64_t postedCount_ = 0;
    uint64_t deliveredCount_ = 0;
    KVjobOutcome workOutcome_ = KVjobOutcome::Failed;
    std::string workMessage_;
    float fraction_ = 0.0f;
    QString progressText_;

    QString title_;
    bool quiet_ = false;
    mutable std::mutex writtenLock_;
    int filesWritten_ = 0;
    std::string writtenPlace_;
    std::atomic<int> keysDone_{0};
};

// Releases the job it holds when it goes: for a job held for a scope (tests,
// a helper thread's own job).
struct KVjobRelease {
    void operator()(KVjob* job) const
    {
        if (job)
            job->release();
    }
};
using KVjobHandle = std::unique_ptr<KVjob, KVjobRelease>;

// Makes `job` the calling thread's job for the scope's lifetime (a thread that
// a job's work spawns); the previous one comes back at its end.
class KVjobScope {
public:
    explicit KVjobScope(KVjob* job);
    ~KVjobScope();
    KVjobScope(const KVjobScope&) = delete;
    KVjobScope& operator=(const KVjobScope&) = delete;

private:
    KVjob* previous_;
};
