// Holds the worker of one job where its work has returned, until the test
// lets it go: the job's end then comes when the test wants it (while a
// question is open, say). The job held is the first one started once
// `chosen` holds, asked on the window's thread as each job starts. Lets go
// of it when it leaves scope, whatever happened.
#pragma once

#include "kv_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class KVjobHold {
public:
    explicit KVjobHold(std::function<bool()> chosen)
    {
        KVjob::setPointHook([this, chosen = std::move(chosen)](KVjob* job, KVjob::Point point) {
            if (point == KVjob::Point::Starting) { // the window's thread
                if (job && !chosen_.load() && chosen())
                    chosen_ = job;
                return;
            }
            if (point != KVjob::Point::WorkReturned || job != chosen_.load())
                return;
            holding_ = true;
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(120), [this] { return free_; });
        });
    }
    ~KVjobHold()
    {
        release();
        KVjob::setPointHook(nullptr);
    }
    KVjobHold(const KVjobHold&) = delete;
    KVjobHold& operator=(const KVjobHold&) = delete;

    // The job's work has returned and waits.
    bool holding() const { return holding_.load(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_ = true;
        }
        released_.notify_all();
    }

private:
    std::atomic<KVjob*> chosen_{nullptr};
    std::atomic<bool> holding_{false};
    std::mutex mutex_;
    std::condition_variable released_;
    bool free_ = false;
};
