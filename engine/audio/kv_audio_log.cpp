// The log of the audio libraries' messages.
//
// libjack writes its errors and notices through functions the program may
// set; a library thread that fails in a loop (a client of a server that went
// away, retrying) can write the same line millions of times a second, and
// stderr is often a file. So every line goes through one gate that lets a
// few lines a second through and counts the rest, saying how many it left
// out once that second is over.
//
// libjack calls these functions on any of its threads, the process thread
// and the notification threads included, which it may cancel at any
// instruction. Those may neither lock, allocate nor write to a file, so a
// message is only copied into a free slot (or counted when none is free)
// and the log's own thread woken, which passes it through the gate.
//
// alsa-lib writes its errors through stdio's stderr itself (a plug-in's
// lines included), and so do Qt's messages (RtMidi's through std::cerr). While gated, stdio's stderr is a stream of ours whose lines
// pass through the gate on the writer's own thread, in the order written. Descriptor 2 stays the
// console: a child process inherits it, and what is written to it directly
// (the sanitizers' reports, the C library's fatal errors) is never held.
// A dying program's last words (an abort, std::terminate, a fatal Qt
// message) are written whole, past the gate.
#include "kv_audio_private.h"
#include "kv_wakeup_fd.h"

#include <ext/stdio_sync_filebuf.h>
#include <jack/jack.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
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
    writeAll(STDERR_FILENO, text.data(), text.size());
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

std::string leftOutLine(long count)
{
    return "(" + std::to_string(count) + " more messages of the audio libraries were left out)";
}

// The gate's lock held: says how many were left out, and begins a second.
void tellLeftOutLocked(int64_t now)
{
    const long dropped = g_gate.dropped;
    g_gate.started = true;
    g_gate.windowStart = now;
    g_gate.written = dropped > 0 ? 1 : 0;
    g_gate.dropped = 0;
    if (dropped > 0)
        g_gate.sink(leftOutLine(dropped));
}

// The gate's lock held: the line written, or counted as left out.
bool passLocked(const std::string& line)
{
    const int64_t now = g_gate.clock();
    if (!g_gate.started || now - g_gate.windowStart >= kSecondMs)
        tellLeftOutLocked(now);
    if (g_gate.written >= kLinesPerSecond) {
        // The log's thread tells the count once the second is over, also
        // when no line follows.
        if (g_gate.dropped++ == 0)
            KVwakeup_signal(g_waiting.wakeFd);
        return false;
    }
    g_gate.written++;
    g_gate.sink(line);
    return true;
}

void pass(const std::string& line)
{
    KVaudio_withoutCancel([&line] {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        passLocked(line);
    });
}

// The count of a second that is over, with no line after it.
void tellLeftOutOfAnEndedSecond()
{
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    if (g_gate.dropped == 0)
        return;
    const int64_t now = g_gate.clock();
    if (now - g_gate.windowStart >= kSecondMs)
        tellLeftOutLocked(now);
}

// Any thread, also one that may be cancelled at any instruction: no lock, no
// allocation, one write to the log thread's eventfd.
void post(const char* prefix, const char* text)
{
    KVaudio_withoutCancel([prefix, text] {
        const uint64_t order = g_waiting.next.fetch_add(1);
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
            slot.state.store(kSlotFull);
            KVwakeup_signal(g_waiting.wakeFd);
            return;
        }
        g_waiting.overflow.fetch_add(1, std::memory_order_relaxed);
        KVwakeup_signal(g_waiting.wakeFd);
    });
}

// Our threads only: the messages waiting, in the order they came, through the
// gate; those that found no slot are counted as left out. Only messages
// numbered before the pass began are taken: a thread's earlier message is
// then full too (it was stored before the later one took its number), so a
// scan that passed its slot too early cannot put a later one first.
std::mutex g_passMutex;
void passWaiting()
{
    std::lock_guard<std::mutex> lock(g_passMutex);
    KVwakeup_take(g_waiting.wakeFd);
    const uint64_t before = g_waiting.next.load();
    std::vector<std::pair<uint64_t, std::string>> taken;
    bool later = false;
    for (Slot& slot : g_waiting.slots) {
        if (slot.state.load() != kSlotFull)
            continue;
        if (slot.order >= before) {
            later = true;
            continue;
        }
        taken.emplace_back(slot.order, slot.text);
        slot.state.store(kSlotFree, std::memory_order_release);
    }
    if (later)
        KVwakeup_signal(g_waiting.wakeFd);
    std::sort(taken.begin(), taken.end());
    const long overflow = g_waiting.overflow.exchange(0, std::memory_order_relaxed);
    if (overflow > 0) {
        KVaudio_withoutCancel([overflow] {
            std::lock_guard<std::mutex> gate(g_gate.mutex);
            g_gate.dropped += overflow;
        });
    }
    for (const auto& message : taken)
        pass(message.second);
    tellLeftOutOfAnEndedSecond();
}

// How long the log's thread may sleep: until the second that left lines out
// is over, or until woken.
int sleepMs()
{
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    if (g_gate.dropped == 0)
        return -1;
    return static_cast<int>(std::clamp<int64_t>(g_gate.windowStart + kSecondMs - g_gate.clock(), 0, kSecondMs));
}

// stdio's stderr while gated: a stream whose lines pass through the gate on
// the writer's thread. Never destroyed: a thread may write until the process
// ends. The line not yet ended is kept under the gate's lock.
const size_t kLongestLine = 4096; // longer lines are passed on in pieces
struct StderrStream {
    std::atomic<bool> gated{false};
    FILE* real = nullptr; // stdio's own stderr
    FILE* stream = nullptr; // made once, never closed
    char pending[kLongestLine];
    size_t pendingSize = 0;
    struct sigaction previousAbort = {};
    std::terminate_handler previousTerminate = nullptr;
    // std::cerr and std::clog (RtMidi's warnings) write to the same stream.
    std::streambuf* streamBuffer = nullptr;
    std::streambuf* realCerr = nullptr;
    std::streambuf* realClog = nullptr;
};
StderrStream& g_stderr = *new StderrStream;

// A thread's last line, while the gate left it out: written if the thread
// dies next (an assertion's message during a flood).
struct LastLeftOut {
    char text[kSlotText];
    size_t size;
};
thread_local LastLeftOut t_lastLeftOut;

void passWritten(const char* data, size_t size)
{
    const std::string line(data, size);
    if (passLocked(line)) {
        t_lastLeftOut.size = 0;
        return;
    }
    t_lastLeftOut.size = std::min(size, kSlotText);
    std::memcpy(t_lastLeftOut.text, data, t_lastLeftOut.size);
}

ssize_t writeStderrStream(void*, const char* data, size_t size)
{
    KVaudio_withoutCancel([data, size] {
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        const char* p = data;
        const char* const end = data + size;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* stop = newline ? newline : end;
            while (p < stop) {
                const size_t n = std::min(static_cast<size_t>(stop - p), kLongestLine - g_stderr.pendingSize);
                std::memcpy(g_stderr.pending + g_stderr.pendingSize, p, n);
                g_stderr.pendingSize += n;
                p += n;
                if (g_stderr.pendingSize == kLongestLine) {
                    passWritten(g_stderr.pending, g_stderr.pendingSize);
                    g_stderr.pendingSize = 0;
                }
            }
            if (newline) {
                passWritten(g_stderr.pending, g_stderr.pendingSize);
                g_stderr.pendingSize = 0;
                ++p;
            }
        }
    });
    return static_cast<ssize_t>(size);
}

// The gate's lock held: a line not yet ended goes through as it is.
void passPendingLocked()
{
    if (g_stderr.pendingSize == 0)
        return;
    passWritten(g_stderr.pending, g_stderr.pendingSize);
    g_stderr.pendingSize = 0;
}

void writeLine(const char* text, size_t size)
{
    writeAll(STDERR_FILENO, text, size);
    writeAll(STDERR_FILENO, "\n", 1);
}

void onAbort(int)
{
    const int savedErrno = errno;
    KVaudio_standardErrorForLastWords();
    // Blocked while this runs: the signal ends the process as it would have
    // once the handler returns.
    ::sigaction(SIGABRT, &g_stderr.previousAbort, nullptr);
    ::raise(SIGABRT);
    errno = savedErrno;
}

void onTerminate()
{
    KVaudio_standardErrorForLastWords();
    if (g_stderr.previousTerminate)
        g_stderr.previousTerminate();
    std::abort();
}

// The log's thread: it sleeps until a message is posted or a second that
// left lines out is over, and passes what waits; its end at exit passes what
// is left and tells the last count. A child forked from the program has no
// such thread and leaves it alone.
std::atomic<bool> g_logStopping{false};
struct LogThread {
    const pid_t owner = ::getpid();
    // Held by pointer: a forked child must not destroy the thread object of
    // a thread it does not have.
    std::thread* thread = new std::thread([] {
        while (!g_logStopping.load()) {
            const bool byHand = g_waiting.byHand.load();
            int timeout = byHand ? -1 : sleepMs();
            // Without an eventfd the thread looks ten times a second.
            if (g_waiting.wakeFd < 0)
                timeout = timeout < 0 ? 100 : std::min(timeout, 100);
            pollfd woken{g_waiting.wakeFd, POLLIN, 0};
            ::poll(&woken, g_waiting.wakeFd >= 0 ? 1 : 0, timeout);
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
        if (g_waiting.byHand.load())
            return;
        passWaiting();
        std::lock_guard<std::mutex> lock(g_gate.mutex);
        passPendingLocked();
        tellLeftOutLocked(g_gate.clock());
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
    pass(text ? text : "");
}

void KVaudio_passLibraryMessagesForTests()
{
    passWaiting();
}

KVresult KVaudio_gateStandardError()
{
    if (g_stderr.gated.load())
        return KVresult::ok();
    if (!g_stderr.stream) {
        cookie_io_functions_t io = {};
        io.write = writeStderrStream;
        FILE* stream = ::fopencookie(nullptr, "w", io);
        if (!stream)
            return KVresult::fail(std::string("stderr could not be gated: ") + std::strerror(errno));
        // Each write reaches the gate at once, as stderr's would the console.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        g_stderr.stream = stream;
        struct sigaction action = {};
        action.sa_handler = onAbort;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGABRT, &action, &g_stderr.previousAbort);
        g_stderr.previousTerminate = std::set_terminate(onTerminate);
        g_stderr.streamBuffer = new __gnu_cxx::stdio_sync_filebuf<char>(stream);
    }
    std::fflush(stderr);
    g_stderr.real = stderr;
    stderr = g_stderr.stream;
    g_stderr.realCerr = std::cerr.rdbuf(g_stderr.streamBuffer);
    g_stderr.realClog = std::clog.rdbuf(g_stderr.streamBuffer);
    g_stderr.gated = true;
    return KVresult::ok();
}

void KVaudio_ungateStandardError()
{
    if (!g_stderr.gated.load())
        return;
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    passPendingLocked();
    if (g_gate.dropped > 0)
        tellLeftOutLocked(g_gate.clock());
    stderr = g_stderr.real;
    std::cerr.rdbuf(g_stderr.realCerr);
    std::clog.rdbuf(g_stderr.realClog);
    g_stderr.gated = false;
}

// Called where the process may be dying anywhere (a signal handler): only
// writes, and the gate's lock only when it is free.
void KVaudio_standardErrorForLastWords()
{
    if (!g_stderr.gated.load())
        return;
    const bool locked = g_gate.mutex.try_lock();
    if (locked && g_gate.dropped > 0) {
        // The count's line, as leftOutLine says it, without allocating.
        char digits[24];
        size_t n = 0;
        for (long left = g_gate.dropped; left > 0 && n < sizeof digits; left /= 10)
            digits[n++] = static_cast<char>('0' + left % 10);
        char count[96] = "(";
        size_t size = 1;
        while (n > 0)
            count[size++] = digits[--n];
        static const char rest[] = " more messages of the audio libraries were left out)";
        std::memcpy(count + size, rest, sizeof rest - 1);
        writeLine(count, size + sizeof rest - 1);
        g_gate.dropped = 0;
    }
    if (t_lastLeftOut.size > 0) {
        writeLine(t_lastLeftOut.text, t_lastLeftOut.size);
        t_lastLeftOut.size = 0;
    }
    if (locked && g_stderr.pendingSize > 0) {
        writeLine(g_stderr.pending, g_stderr.pendingSize);
        g_stderr.pendingSize = 0;
    }
    stderr = g_stderr.real;
    std::cerr.rdbuf(g_stderr.realCerr);
    std::clog.rdbuf(g_stderr.realClog);
    g_stderr.gated = false;
    if (locked)
        g_gate.mutex.unlock();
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
