// The log of the audio libraries' messages.
//
// libjack writes its errors and notices through functions the program may
// set; a library thread that fails in a loop (a client of a server that went
// away, retrying) can write the same line millions of times a second, and
// stderr is often a file. So every line goes through one gate that lets a
// few lines a second through and counts the rest, saying how many it left
// out once the next second begins.
//
// libjack calls these functions on any of its threads, the process thread
// and the notification threads included, which it may cancel at any
// instruction. Those may neither lock, allocate nor write to a file, so a
// message is only copied into a free slot (or counted when none is free)
// and the log's own thread woken, which passes it through the gate.
//
// PortAudio writes its errors to stderr itself, and Debian's build exports
// no function to route them; its ALSA thread fails in a loop once the
// server behind a device such as PipeWire's goes. So the program can turn
// stderr into a pipe that a thread of ours reads line by line into the
// same gate, which writes to what stderr was.
#include "kv_audio_private.h"
#include "kv_wakeup_fd.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lines let through per second: enough for a loss and its recovery to be
// read, far too few to fill a disk.
const int kLinesPerSecond = 5;
const int64_t kSecondMs = 1000;

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the gate's lines go: stderr, or what stderr was while it is a pipe.
std::atomic<int> g_outputFd{STDERR_FILENO};

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void toStderr(const std::string& line)
{
    const std::string text = line + "\n";
    writeAll(g_outputFd.load(), text.data(), text.size());
}

// Never destroyed: a library thread may still write while statics end.
struct Gate {
    std::mutex mutex;
    std::function<int64_t()> clock = steadyMs;
    std::function<void(const std::string&)> sink = toStderr;
    int64_t windowStart = 0;
    bool started = false;
    int written = 0;
    long dropped = 0;
};
Gate& g_gate = *new Gate;

void pass(const char* prefix, const char* text)
{
    KVaudio_withoutCancel([prefix, text] {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        const int64_t now = g_gate.clock();
        if (!g_gate.started || now - g_gate.windowStart >= kSecondMs) {
            if (g_gate.dropped > 0)
                g_gate.sink("(" + std::to_string(g_gate.dropped)
                            + " more messages of the audio libraries were left out)");
            g_gate.started = true;
            g_gate.windowStart = now;
            g_gate.written = g_gate.dropped > 0 ? 1 : 0;
            g_gate.dropped = 0;
        }
        if (g_gate.written >= kLinesPerSecond) {
            g_gate.dropped++;
            return;
        }
        g_gate.written++;
        g_gate.sink(std::string(prefix) + (text ? text : ""));
    });
}

// The messages waiting for the log's thread. Never destroyed: a library
// thread may still write while statics end.
constexpr int kSlots = 64;
constexpr size_t kSlotText = 1024; // a longer message is cut
enum : uint32_t { kSlotFree, kSlotWriting, kSlotFull };
struct Slot {
    std::atomic<uint32_t> state{kSlotFree};
    uint64_t order = 0;
    char text[kSlotText];
};
struct Waiting {
    Slot slots[kSlots];
    std::atomic<uint64_t> next{0};
    std::atomic<long> overflow{0}; // messages that found no free slot
    int wakeFd = KVwakeup_open();
    std::atomic<bool> byHand{false}; // tests pass the messages themselves
};
Waiting& g_waiting = *new Waiting;

// Any thread, also one that may be cancelled at any instruction: no lock, no
// allocation, one write to the log thread's eventfd.
void post(const char* prefix, const char* text)
{
    KVaudio_withoutCancel([prefix, text] {
        const uint64_t order = g_waiting.next.fetch_add(1, std::memory_order_relaxed);
        for (int probe = 0; probe < kSlots; ++probe) {
            Slot& slot = g_waiting.slots[(order + static_cast<uint64_t>(probe)) % kSlots];
            uint32_t free = kSlotFree;
            if (!slot.state.compare_exchange_strong(free, kSlotWriting, std::memory_order_acquire))
                continue;
            slot.order = order;
            size_t n = 0;
            for (const char* p = prefix; *p && n + 1 < kSlotText; ++p)
                slot.text[n++] = *p;
            for (const char* p = text ? text : ""; *p && n + 1 < kSlotText; ++p)
                slot.text[n++] = *p;
            slot.text[n] = '\0';
            slot.state.store(kSlotFull, std::memory_order_release);
            KVwakeup_signal(g_waiting.wakeFd);
            return;
        }
        g_waiting.overflow.fetch_add(1, std::memory_order_relaxed);
        KVwakeup_signal(g_waiting.wakeFd);
    });
}

// Our threads only: the messages waiting, in the order they came, through the
// gate; those that found no slot are counted as left out.
std::mutex g_passMutex;
void passWaiting()
{
    std::lock_guard<std::mutex> lock(g_passMutex);
    KVwakeup_take(g_waiting.wakeFd);
    std::vector<std::pair<uint64_t, std::string>> taken;
    for (Slot& slot : g_waiting.slots) {
        if (slot.state.load(std::memory_order_acquire) != kSlotFull)
            continue;
        taken.emplace_back(slot.order, slot.text);
        slot.state.store(kSlotFree, std::memory_order_release);
    }
    std::sort(taken.begin(), taken.end());
    const long overflow = g_waiting.overflow.exchange(0, std::memory_order_relaxed);
    if (overflow > 0) {
        KVaudio_withoutCancel([overflow] {
            std::lock_guard<std::mutex> gate(g_gate.mutex);
            g_gate.dropped += overflow;
        });
    }
    for (const auto& message : taken)
        pass("", message.second.c_str());
}

// The log's thread: it sleeps until a message is posted and passes what
// waits; its end at exit passes what is left. A child forked from the
// program has no such thread and leaves it alone.
std::atomic<bool> g_logStopping{false};
struct LogThread {
    const pid_t owner = ::getpid();
    // Held by pointer: a forked child must not destroy the thread object of
    // a thread it does not have.
    std::thread* thread = new std::thread([] {
        while (!g_logStopping.load()) {
            pollfd woken{g_waiting.wakeFd, POLLIN, 0};
            // Without an eventfd the thread looks ten times a second.
            ::poll(&woken, g_waiting.wakeFd >= 0 ? 1 : 0, g_waiting.wakeFd >= 0 ? -1 : 100);
            if (g_waiting.byHand.load())
                KVwakeup_take(g_waiting.wakeFd);
            else
                passWaiting();
        }
    });
    ~LogThread()
    {
        if (::getpid() != owner)
            return;
        g_logStopping = true;
        KVwakeup_signal(g_waiting.wakeFd);
        thread->join();
        delete thread;
        if (!g_waiting.byHand.load())
            passWaiting();
    }
};

void jackMessage(const char* text)
{
    post("JACK: ", text);
}

// libjack's functions are set before any client opens: at load, the log's
// thread first.
LogThread g_logThread;
struct Route {
    Route()
    {
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
    }
} g_route;

} // namespace

void KVaudio_logLibraryMessage(const char* text)
{
    post("", text);
}

void KVaudio_passLibraryMessagesForTests()
{
    passWaiting();
}

namespace {

// The reader of stderr's pipe; owned by the gate's two functions, which the
// program calls at its start and its end.
struct StderrPipe {
    std::mutex mutex;
    std::condition_variable ended;
    bool reading = false;
    int savedFd = -1;
    std::thread reader;
};
StderrPipe& g_pipe = *new StderrPipe;

// Lines longer than this are passed on in pieces of this length.
const size_t kLongestLine = 4096;

void readStderrPipe(int fd)
{
    std::string pending;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t end = pending.find('\n', start);
            if (end == std::string::npos) {
                if (pending.size() - start >= kLongestLine) {
                    pass("", pending.substr(start, kLongestLine).c_str());
                    start += kLongestLine;
                    continue;
                }
                break;
            }
            pass("", pending.substr(start, end - start).c_str());
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty())
        pass("", pending.c_str());
    ::close(fd);
    std::lock_guard<std::mutex> lock(g_pipe.mutex);
    g_pipe.reading = false;
    g_pipe.ended.notify_all();
}

} // namespace

KVresult KVaudio_gateStandardError()
{
    std::lock_guard<std::mutex> lock(g_pipe.mutex);
    if (g_pipe.savedFd >= 0)
        return KVresult::ok();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return KVresult::fail(std::string("stderr could not be gated: ") + std::strerror(errno));
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
        const std::string reason = std::strerror(errno);
        if (saved >= 0)
            ::close(saved);
        ::close(ends[0]);
        ::close(ends[1]);
        return KVresult::fail("stderr could not be gated: " + reason);
    }
    ::close(ends[1]);
    g_pipe.savedFd = saved;
    g_outputFd = saved;
    g_pipe.reading = true;
    g_pipe.reader = std::thread(readStderrPipe, ends[0]);
    return KVresult::ok();
}

void KVaudio_ungateStandardError()
{
    std::unique_lock<std::mutex> lock(g_pipe.mutex);
    if (g_pipe.savedFd < 0)
        return;
    // Putting stderr back closes the pipe's last writing end of ours: the
    // reader passes on what the pipe holds and ends. A child process that
    // inherited the pipe would keep it open, so the wait has a limit and the
    // reader is then left to end with the process.
    ::dup2(g_pipe.savedFd, STDERR_FILENO);
    const bool ended = g_pipe.ended.wait_for(lock, std::chrono::seconds(2), [] { return !g_pipe.reading; });
    std::thread reader = std::move(g_pipe.reader);
    g_outputFd = STDERR_FILENO;
    ::close(g_pipe.savedFd);
    g_pipe.savedFd = -1;
    lock.unlock();
    if (ended)
        reader.join();
    else
        reader.detach();
}

void KVaudio_setLibraryLogForTests(std::function<int64_t()> clockMs, std::function<void(const std::string&)> sink,
                                   bool byHand)
{
    g_waiting.byHand = (clockMs || sink) && byHand;
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.clock = clockMs ? std::move(clockMs) : std::function<int64_t()>(steadyMs);
    g_gate.sink = sink ? std::move(sink) : std::function<void(const std::string&)>(toStderr);
    g_gate.started = false;
    g_gate.written = 0;
    g_gate.dropped = 0;
}

