#include "kv_letgo.h"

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
    {
        std::lock_guard<std::mutex> lock(mutex);
        handed.push_back(std::move(held));
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }
    wake.notify_one();
}

void KVletGo::settle()
{
    std::unique_lock<std::mutex> lock(mutex);
    settled.wait(lock, [this] { return handed.empty() && !busy; });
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
        busy = true;
        lock.unlock();
        // The holders go here, outside the lock: a hand-over never waits for
        // pages being given back.
        now.clear();
        lock.lock();
        busy = false;
        settled.notify_all();
    }
}
