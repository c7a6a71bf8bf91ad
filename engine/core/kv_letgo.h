// Frees what the window's thread lets go of on a thread of its own. A long
// take's data and summaries are hundreds of megabytes; giving their pages
// back to the system costs a hundred milliseconds and more, which the window
// would otherwise spend frozen on a click.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KVletGo {
public:
    KVletGo() = default;
    KVletGo(const KVletGo&) = delete;
    KVletGo& operator=(const KVletGo&) = delete;
    // Frees what is still handed over, then stops and joins the thread.
    ~KVletGo();

    // Takes a holder of something big; when it was the last one, the thing is
    // freed on the letting-go thread. Its thread starts with the first hand-over,
    // so a program that never lets a take go has none. When the system has no
    // thread to give (KVjob's point hook makes it so at Starting), what is
    // handed over is freed on the caller's thread instead, before it returns.
    void letGo(std::shared_ptr<const void> held);
    // Returns once everything handed over before the call has been let go,
    // wherever it is being freed.
    void settle();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable settled;
    std::vector<std::shared_ptr<const void>> handed;
    // Hand-overs being freed outside the lock (the thread's, callers' without a thread).
    int freeing = 0;
    bool stopping = false;
    std::thread thread;
};
