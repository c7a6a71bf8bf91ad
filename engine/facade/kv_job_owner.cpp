#include "kv_job_owner.h"

#include "kv_util.h"

KVjobOwner::KVjobOwner(std::function<void(bool running)> runningChanged)
    : runningChanged_(std::move(runningChanged))
{
}

KVjobOwner::~KVjobOwner()
{
    queued_.reset();
    if (job_)
        job_->release();
    if (takeRead_)
        takeRead_->release();
}

KVjob* KVjobOwner::start(KVjob::Work work, Ended ended, uint64_t project)
{
    if (job_ || !work)
        return nullptr;
    KVjob* started = new KVjob();
    job_ = started;
    project_ = project;
    QObject::connect(started, &KVjob::finished, started,
                     [this, started, ended = std::move(ended)](KVjobOutcome outcome, const QString& message) {
                         job_ = nullptr;
                         project_ = 0;
                         // Inside its end's delivery: it goes once that returns,
                         // so `ended` may still ask it what it did.
                         started->release();
                         if (runningChanged_)
                             runningChanged_(false);
                         if (ended)
                             ended(outcome, message);
                     });
    if (!started->start(std::move(work))) {
        // No thread for it: nothing runs, and no end will come.
        job_ = nullptr;
        project_ = 0;
        started->release();
        return nullptr;
    }
    if (runningChanged_)
        runningChanged_(true);
    return started;
}

std::string KVjobOwner::runningName() const
{
    if (!job_)
        return std::string();
    return job_->title().isEmpty() ? std::string("An operation") : job_->title().toStdString();
}

void KVjobOwner::readTake(TakeRead read)
{
    if (takeRead_)
        queued_ = std::make_unique<TakeRead>(std::move(read));
    else
        startTakeRead(std::move(read));
}

void KVjobOwner::stopTakeRead()
{
    if (takeRead_)
        takeRead_->cancel();
    queued_.reset();
}

void KVjobOwner::startTakeRead(TakeRead read)
{
    auto take = std::make_shared<KVtakeRead>();
    auto result = std::make_shared<KVresult>();
    auto asked = std::make_shared<TakeRead>(std::move(read));
    KVjob* job = new KVjob();
    takeRead_ = job;
    QObject::connect(job, &KVjob::progress, job, [asked](float fraction, unsigned, const QString&) {
        if (asked->progress)
            asked->progress(fraction);
    });
    QObject::connect(job, &KVjob::finished, job,
                     [this, job, asked, take, result](KVjobOutcome outcome, const QString& message) {
                         job->release();
                         if (takeRead_ == job)
                             takeRead_ = nullptr;
                         const bool wanted = asked->wanted && asked->wanted(outcome);
                         // Handed over before a read asked while this one was
                         // stopping starts: that read settles the letting-go
                         // thread first, so the two takes are never in memory
                         // together.
                         if (!wanted)
                             letGo_.letGo(std::move(take->display));
                         if (queued_) {
                             std::unique_ptr<TakeRead> next = std::move(queued_);
                             startTakeRead(std::move(*next));
                         }
                         if (asked->landed)
                             asked->landed(outcome, wanted, *take,
                                           outcome == KVjobOutcome::Done ? *result
                                                                         : KVresult::fail(message.toStdString()));
                     });
    KVletGo* letGo = &letGo_;
    const std::string path = asked->path;
    const bool started = job->start([letGo, path, take, result](std::string*) {
        // The two takes are never in memory together: the one let go is
        // freed first. The owner joins this job before its letting-go thread.
        letGo->settle();
        *result = KVkey_readTake(path.c_str(), take.get());
        return KVprogress_isCancelled() ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
    });
    if (!started) {
        // No thread for it: told as a read that failed, as the job would.
        takeRead_ = nullptr;
        job->release();
        KVtakeRead none;
        if (asked->landed)
            asked->landed(KVjobOutcome::Failed, true, none, KVresult::fail("not enough memory"));
    }
}
