// Holds a job's work in the middle of a file: at a piece (KVprogress_nextPiece)
// where `when` first holds, the job's worker waits until the test lets it go;
// every piece that job takes after that is counted. One hold at a time.
#pragma once

#include "kv_job.h"
#include "kv_util.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class KVpieceHold {
public:
    // Asked on the worker, at each piece of a job, until it says yes.
    using When = std::function<bool()>;

    explicit KVpieceHold(When when = nullptr) : when_(std::move(when))
    {
        instance().store(this);
        KVprogress_setPieceHook(atPiece);
    }
    ~KVpieceHold()
    {
        release();
        KVprogress_setPieceHook(nullptr);
        instance().store(nullptr);
        // A piece that found this hold before it went has left it.
        std::lock_guard<std::mutex> guard(lock_);
    }
    KVpieceHold(const KVpieceHold&) = delete;
    KVpieceHold& operator=(const KVpieceHold&) = delete;

    // On the window's thread: delivers events until a job is held.
    bool waitHeld(int limitMs)
    {
        return QTest::qWaitFor([this] { return job() != nullptr; }, limitMs);
    }
    KVjob* job()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return job_;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }
    int piecesAfterRelease()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return piecesAfterRelease_;
    }

private:
    static std::atomic<KVpieceHold*>& instance()
    {
        static std::atomic<KVpieceHold*> hold{nullptr};
        return hold;
    }
    static void atPiece()
    {
        KVpieceHold* self = instance().load();
        KVjob* job = KVjob::current();
        if (!self || !job)
            return;
        std::unique_lock<std::mutex> guard(self->lock_);
        if (self->released_) {
            if (job == self->job_)
                ++self->piecesAfterRelease_;
            return;
        }
        if (self->job_ || (self->when_ && !self->when_()))
            return;
        self->job_ = job;
        self->changed_.wait_for(guard, std::chrono::minutes(3), [self] { return self->released_; });
    }

    When when_;
    std::mutex lock_;
    std::condition_variable changed_;
    KVjob* job_ = nullptr;
    bool released_ = false;
    int piecesAfterRelease_ = 0;
};
