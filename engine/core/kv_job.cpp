#include "kv_job.h"

#include "kv_filesystem.h"
#include "kv_prefs.h"

#include <QEvent>
#include <QMetaObject>

#include <exception>
#include <new>
#include <system_error>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local KVjob* t_currentJob = nullptr;

std::mutex g_observerLock;
KVjob::Observer g_observer;
std::atomic<bool> g_lockstep{false};

std::mutex g_pointLock;
KVjob::PointHook g_pointHook;
std::atomic<bool> g_anyPointHook{false};

const int kWorkerNice = 5;

const int kOutcomeType = qRegisterMetaType<KVjobOutcome>("KVjobOutcome");

} // namespace

class KVjob::Delivery {
public:
    explicit Delivery(KVjob* job) : job_(job)
    {
        ++job_->delivering_;
        // A parent given through QObject after start would delete the job
        // with itself, perhaps inside this delivery: the owner releases it.
        if (job_->parent())
            job_->QObject::setParent(nullptr);
    }
    ~Delivery()
    {
        // Posted again from here, the deletion comes once the event queue's
        // delivery of this call has returned, at whatever depth it ran.
        if (--job_->delivering_ == 0 && job_->deleteWhenDelivered_) {
            job_->deleteWhenDelivered_ = false;
            job_->deleteLater();
        }
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

private:
    KVjob* job_;
};

KVjob::KVjob()
{
    (void)kOutcomeType;
}

KVjob::~KVjob()
{
    atPoint(this, Point::Deleting);
    cancel();
    if (worker_.joinable())
        worker_.join();
}

KVjob* KVjob::current()
{
    return t_currentJob;
}

void KVjob::release()
{
    if (delivering_ > 0) {
        deleteWhenDelivered_ = true;
        return;
    }
    delete this;
}

bool KVjob::start(Work work)
{
    if (started_ || !work || parent())
        return false;
    started_ = true;
    settings_ = std::make_unique<const KVprefs>(g_prefs);
    try {
        atPoint(this, Point::Starting);
        worker_ = std::thread([this, work = std::move(work)] {
            // Below the window's thread, so that work spread over every core
            // leaves the window its share; threads the work starts inherit it.
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWorkerNice);
            KVjobScope scope(this);
            std::string message;
            KVjobOutcome outcome = KVjobOutcome::Failed;
            try {
                outcome = work(&message);
            } catch (const std::bad_alloc&) {
                outcome = KVjobOutcome::Failed;
                message = "not enough memory";
            } catch (const std::exception& error) {
                // Whatever the work meets (a thread that cannot start, a file
                // system's error) ends this job, never the program.
                outcome = KVjobOutcome::Failed;
                message = error.what();
            } catch (...) {
                outcome = KVjobOutcome::Failed;
                message = "an unknown error";
            }
            // Work that failed after giving up a piece failed for the cancel:
            // its file in hand was given up there. A failure met before any
            // piece saw the cancel is the work's own, and is told.
            if (outcome == KVjobOutcome::Failed && isCancelled() && gaveUp()) {
                outcome = KVjobOutcome::Cancelled;
                message.clear();
            }
            {
                std::lock_guard<std::mutex> lock(reportLock_);
                workOutcome_ = outcome;
                workMessage_ = std::move(message);
            }
            atPoint(this, Point::WorkReturned);
            QMetaObject::invokeMethod(this, "deliverEnd", Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread, no job: it neither runs nor ends, and its owner drops it.
        return false;
    }
    // Only now: a job told running has a worker that ends it.
    running_ = true;
    return true;
}

void KVjob::setReportObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(g_observerLock);
    g_lockstep = static_cast<bool>(observer);
    g_observer = std::move(observer);
}

void KVjob::setPointHook(PointHook hook)
{
    std::lock_guard<std::mutex> lock(g_pointLock);
    g_anyPointHook = static_cast<bool>(hook);
    g_pointHook = std::move(hook);
}

void KVjob::atPoint(KVjob* job, Point point)
{
    if (!g_anyPointHook)
        return;
    PointHook hook;
    {
        std::lock_guard<std::mutex> lock(g_pointLock);
        hook = g_pointHook;
    }
    if (hook)
        hook(job, point);
}

bool KVjob::event(QEvent* event)
{
    if (event->type() == QEvent::DeferredDelete && delivering_ > 0) {
        deleteWhenDelivered_ = true;
        return true;
    }
    return QObject::event(event);
}

void KVjob::cancel()
{
    std::lock_guard<std::mutex> lock(reportLock_);
    cancelled_.store(true, std::memory_order_relaxed);
    delivered_.notify_all();
}

void KVjob::report(float fraction, unsigned secondsLeft, const std::string& message)
{
    if (reportHook_)
        reportHook_(fraction, secondsLeft, message);
    std::unique_lock<std::mutex> lock(reportLock_);
    pendingFraction_ = fraction;
    pendingSeconds_ = secondsLeft;
    pendingText_ = message;
    if (!reportPosted_) {
        reportPosted_ = true;
        ++postedCount_;
        QMetaObject::invokeMethod(this, "deliverProgress", Qt::QueuedConnection);
    }
    if (g_lockstep) {
        const uint64_t mine = postedCount_;
        delivered_.wait(lock, [&] { return deliveredCount_ >= mine || isCancelled(); });
    }
}

void KVjob::deliverProgress()
{
    const Delivery delivery(this);
    unsigned seconds = 0;
    {
        std::lock_guard<std::mutex> lock(reportLock_);
        reportPosted_ = false;
        fraction_ = pendingFraction_;
        seconds = pendingSeconds_;
        progressText_ = KVutil_fromRecordText(pendingText_.c_str());
    }
    if (!ended_) {
        emit progress(fraction_, seconds, progressText_);
        Observer observer;
        {
            std::lock_guard<std::mutex> lock(g_observerLock);
            observer = g_observer;
        }
        if (observer)
            observer(this, fraction_, progressText_);
    }
    atPoint(this, Point::ReportDelivered);
    std::lock_guard<std::mutex> lock(reportLock_);
    ++deliveredCount_;
    delivered_.notify_all();
}

void KVjob::deliverEnd()
{
    const Delivery delivery(this);
    KVjobOutcome outcome;
    std::string message;
    {
        std::lock_guard<std::mutex> lock(reportLock_);
        outcome = workOutcome_;
        message = workMessage_;
    }
    end(outcome, message);
}

void KVjob::end(KVjobOutcome outcome, const std::string& message)
{
    if (worker_.joinable())
        worker_.join();
    running_ = false;
    ended_ = true;
    outcome_ = outcome;
    message_ = KVutil_fromRecordText(message.c_str());
    emit ending();
    emit finished(outcome_, message_);
    atPoint(this, Point::EndDelivered);
}

void KVjob::countFileWritten(const std::string& path)
{
    std::lock_guard<std::mutex> lock(writtenLock_);
    if (++filesWritten_ == 1) {
        writtenPlace_ = path;
        return;
    }
    // The longest common leading part that ends at a separator.
    size_t same = 0;
    while (same < writtenPlace_.size() && same < path.size() && writtenPlace_[same] == path[same])
        ++same;
    const size_t cut = writtenPlace_.find_last_of("/\\", same == 0 ? 0 : same - 1);
    const bool wholeFolder =
        same == writtenPlace_.size() && same < path.size() && (path[same] == '/' || path[same] == '\\');
    if (!wholeFolder)
        writtenPlace_ = cut == std::string::npos ? std::string() : writtenPlace_.substr(0, cut == 0 ? 1 : cut);
}

KVjob* KVjob::titled(KVjob* job, const QString& title, bool quiet)
{
    if (job) {
        job->setTitle(title);
        job->setQuiet(quiet);
    }
    return job;
}

void KVjob::countKeyDone()
{
    keysDone_.fetch_add(1, std::memory_order_relaxed);
}

int KVjob::filesWritten() const
{
    std::lock_guard<std::mutex> lock(writtenLock_);
    return filesWritten_;
}

int KVjob::keysDone() const
{
    return keysDone_.load(std::memory_order_relaxed);
}

std::string KVjob::writtenPlace() const
{
    std::lock_guard<std::mutex> lock(writtenLock_);
    return writtenPlace_;
}

KVjobScope::KVjobScope(KVjob* job) : previous_(t_currentJob)
{
    t_currentJob = job;
}

KVjobScope::~KVjobScope()
{
    t_currentJob = previous_;
}
