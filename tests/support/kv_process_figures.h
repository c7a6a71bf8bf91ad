// What the test process holds and how often its threads wake: threads, open
// descriptors and heap in use, and wake-ups counted over the JACK server's
// own cycles (frames of time, never the wall clock). Header only; the cycle
// count needs libjack (kv_jack_rig's tests have it).
#pragma once

#include "kv_jack_rig.h"
#include "kv_test_support.h"

#include <dirent.h>
#include <jack/jack.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of bytes allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

struct KVprocessFigures {
    int threads = 0;
    int descriptors = 0;
    long long heapBytes = 0; // allocated and not freed (AddressSanitizer's quarantine not counted)
};

inline std::ostream& operator<<(std::ostream& out, const KVprocessFigures& f)
{
    return out << f.threads << " threads, " << f.descriptors << " descriptors, " << f.heapBytes / 1024 << " kB heap";
}

inline int kvEntriesIn(const char* folder)
{
    int count = 0;
    DIR* dir = opendir(folder);
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        count += entry->d_name[0] != '.';
    if (dir)
        closedir(dir);
    return count;
}

inline KVprocessFigures kvProcessFigures()
{
    KVprocessFigures figures;
    figures.threads = kvEntriesIn("/proc/self/task");
    figures.descriptors = kvEntriesIn("/proc/self/fd") - 1; // the listing's own
#if defined(__SANITIZE_ADDRESS__)
    figures.heapBytes = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    figures.heapBytes = static_cast<long long>(info.uordblks + info.hblkhd);
#endif
    return figures;
}

// The figures once they are back within `bound` over `first` (what a loss
// left ends a moment after it: waited for up to 20 s), printed beside the
// first ones under `what`; the caller checks them against the bound.
inline KVprocessFigures kvFiguresBackWithin(const KVprocessFigures& first, const KVprocessFigures& bound,
                                            const std::string& what)
{
    KVprocessFigures last = kvProcessFigures();
    kvWaitUntil([&] {
        last = kvProcessFigures();
        return last.threads <= first.threads + bound.threads && last.descriptors <= first.descriptors + bound.descriptors
            && last.heapBytes <= first.heapBytes + bound.heapBytes;
    }, 20.0);
    std::ostringstream first_, last_;
    first_ << first;
    last_ << last;
    std::printf("%s: first %s; last %s\n", what.c_str(), first_.str().c_str(), last_.str().c_str());
    return last;
}

// The voluntary context switches (wake-ups after a wait) of each thread of
// the process, by thread id.
inline std::map<long, long long> kvWakeupsByThread()
{
    std::map<long, long long> wakeups;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string word;
        while (status >> word) {
            if (word == "voluntary_ctxt_switches:")
                status >> wakeups[std::atol(entry->d_name)];
        }
    }
    if (tasks)
        closedir(tasks);
    return wakeups;
}

// A thread's name as the system shows it.
inline std::string kvThreadName(long thread)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A client of the test's own that counts the server's cycles from its
// process callback, and names the thread the server wakes for it.
class KVcycleCount {
public:
    KVcycleCount()
    {
        client_ = jack_client_open(kvJackClientName("kvtest cycles").c_str(), JackNoStartServer, nullptr);
        if (client_) {
            jack_set_process_callback(client_, &KVcycleCount::process, this);
            active_ = jack_activate(client_) == 0;
        }
    }
    ~KVcycleCount() { kvCloseJackClient(client_); }
    KVcycleCount(const KVcycleCount&) = delete;
    KVcycleCount& operator=(const KVcycleCount&) = delete;
    bool ok() const { return active_; }
    long thread() const { return thread_.load(); }
    jack_nframes_t rate() const { return jack_get_sample_rate(client_); }
    jack_nframes_t period() const { return jack_get_buffer_size(client_); }
    // Waits until `count` more cycles have run (in frames of the server, on
    // a busy machine as on an idle one); false when they did not within a
    // generous limit.
    bool waitCycles(int64_t count) const
    {
        const int64_t until = cycles_.load() + count;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (cycles_.load() < until) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static int process(jack_nframes_t, void* self)
    {
        auto* count = static_cast<KVcycleCount*>(self);
        count->thread_.store(static_cast<long>(syscall(SYS_gettid)));
        count->cycles_.fetch_add(1);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    bool active_ = false;
    std::atomic<int64_t> cycles_{0};
    std::atomic<long> thread_{0};
};
