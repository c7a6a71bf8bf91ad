#include "kv_letgo.h"

#include "kv_job.h"

#include <system_error>
#include <utility>

KVletGo::~KVletGo()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
    handed.clear();
}

void KVletGo::letGo(std::shared_ptr<const void> held)
{
    if (!held)
        return;
    std::vector<std::shared_ptr<const void>> here;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handed.push_back(std::move(held));
        if (!thread.joinable()) {
            try {
                KVjob::atPoint(nullptr, KVjob::Point::Starting);
                thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread: freed here, and a read that settles meanwhile
                // waits for it as it would for the thread.
                here.swap(handed);
                ++freeing;
            }
        }
    }
    if (here.empty()) {
        wake.notify_one();
        return;
    }
    here.clear();
    std::lock_guard<std::mutex> lock(mutex);
    --freeing;
    settled.notify_all();
}

void KVletGo::settle()
{
    std::unique_lock<std::mutex> lock(mutex);
    settled.wait(lock, [this] { return handed.empty() && freeing == 0; });
}

void KVletGo::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !handed.empty(); });
        if (handed.empty())
            return;
        std::vector<std::shared_ptr<const void>> now;
        now.swap(handed);
        ++freeing;
        lock.unlock();
        // The holders go here, outside the lock: a hand-over never waits for
        // pages being given back.
        now.clear();
        lock.lock();
        --freeing;
        settled.notify_all();
    }
}
