// The gate of the audio libraries' messages: libjack's error function (the
// one its threads call, set when the engine loads) and stdio's stderr while
// gated let at most a few lines a second through, however fast a library
// thread fails in a loop, and say how many they left out; the thread that
// calls libjack's function never waits for the log, and a thread's lines
// keep their order. The gate's clock is driven by the test but where the
// log's own thread is tested on the steady clock.
#include "kv_audio.h"
#include "kv_audio_private.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// At most this many lines in any second of the clock: enough to read a loss
// and its recovery.
const int kLinesPerSecond = 5;

class LibraryLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVaudio_setLibraryLogForTests([this] { return now; },
                                      [this](const std::string& line) { lines.push_back({now, line}); });
    }
    void TearDown() override { KVaudio_setLibraryLogForTests({}, {}); }

    // A message as libjack writes it, through the function it calls, and
    // passed on at once.
    static void fromJack(const char* text)
    {
        jack_error_callback(text);
        KVaudio_passLibraryMessagesForTests();
    }

    // The messages the lines account for: each passed line, plus the counts
    // of the lines that say how many were left out.
    long accountedFor() const
    {
        const std::regex leftOut(R"(\((\d+) more messages of the audio libraries were left out\))");
        long n = 0;
        for (const auto& line : lines) {
            std::smatch match;
            n += std::regex_match(line.second, match, leftOut) ? std::stol(match[1]) : 1;
        }
        return n;
    }
    // The most lines written within any second of the clock.
    int busiestSecond() const
    {
        int most = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            int n = 0;
            for (size_t j = i; j < lines.size() && lines[j].first - lines[i].first < 1000; ++j)
                ++n;
            most = std::max(most, n);
        }
        return most;
    }

    int64_t now = 1000000;
    std::vector<std::pair<int64_t, std::string>> lines;
};

} // namespace

TEST_F(LibraryLog, LibjackWritesThroughTheGate)
{
    fromJack("cannot read server event");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "JACK: cannot read server event");
}

// Messages at several paces over the clock: a thread failing in a loop (a
// line every 10 µs for 3 s), a burst that stops, and a pace the gate lets
// through whole. Each second holds at most the gate's lines, and every
// message is either written or counted in a line that says it was left out;
// the count of the last stretch is told once its second is over, with no
// message after it (the log's thread passes then, as it does here).
TEST_F(LibraryLog, KeepsAFewLinesASecondAndCountsTheRest)
{
    struct Case {
        const char* name;
        long messages;
        int64_t stepMicroseconds;
        bool allWritten;
    };
    const Case cases[] = {
        {"a thread failing in a loop", 300000, 10, false},
        {"a burst", 50, 0, false},
        {"two lines a second", 20, 500000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lines.clear();
        int64_t micro = 0;
        for (long i = 0; i < c.messages; ++i) {
            micro += c.stepMicroseconds;
            now = 1000000 + micro / 1000;
            fromJack("Expression 'self->capture.ready || self->playback.ready' failed");
        }
        now += 1000;
        KVaudio_passLibraryMessagesForTests();
        EXPECT_LE(busiestSecond(), kLinesPerSecond);
        EXPECT_EQ(accountedFor(), c.messages);
        const int64_t seconds = micro / 1000000 + 2;
        EXPECT_LE(static_cast<int64_t>(lines.size()), seconds * kLinesPerSecond);
        if (c.allWritten)
            EXPECT_EQ(static_cast<long>(lines.size()), c.messages);
        else
            EXPECT_GT(lines.size(), 1u);
    }
}

// libjack's threads may hold nothing and wait for nothing: while the log is
// stuck writing (a full disk, a stopped terminal), a thread calling libjack's
// error function in a loop still returns at once from every call. Once the
// log moves again, every message is written or counted as left out.
TEST(LibraryLogThread, ACallerNeverWaitsForTheLog)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool stuck = true;
    std::vector<std::string> written;
    std::atomic<int64_t> nowMs{1000000};
    KVaudio_setLibraryLogForTests([&] { return nowMs.load(); },
                                  [&](const std::string& line) {
                                      std::unique_lock<std::mutex> lock(mutex);
                                      written.push_back(line);
                                      changed.notify_all();
                                      changed.wait(lock, [&] { return !stuck; });
                                  },
                                  false);
    // The log's thread takes the first message and sticks in its write.
    jack_error_callback("first");
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !written.empty(); }));
    }
    const long kMessages = 1000;
    std::atomic<bool> returned{false};
    std::thread library([&] {
        for (long i = 0; i < kMessages; ++i)
            jack_error_callback("cannot read server event");
        returned = true;
    });
    const bool allReturned = kvWaitUntil([&] { return returned.load(); }, 60.0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stuck = false;
    }
    changed.notify_all();
    library.join();
    EXPECT_TRUE(allReturned) << "a caller waited for the stuck log";

    // Passing by hand waits for the log thread's pass in hand and passes
    // what is left. A second later on the gate's clock, one more message
    // tells the count.
    KVaudio_passLibraryMessagesForTests();
    nowMs += 1000;
    jack_error_callback("last");
    KVaudio_passLibraryMessagesForTests();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), "JACK: last");
    }
    KVaudio_setLibraryLogForTests({}, {});
    const std::regex leftOut(R"(\((\d+) more messages of the audio libraries were left out\))");
    long accounted = 0;
    for (const std::string& line : written) {
        std::smatch match;
        accounted += std::regex_match(line, match, leftOut) ? std::stol(match[1]) : 1;
    }
    EXPECT_EQ(accounted, kMessages + 2);
}

// alsa-lib writes to stderr itself: while gated, stderr's lines go through
// the same gate to what stderr was. A thread failing in a loop (twenty
// thousand lines, a millisecond apart on the gate's clock) leaves a few
// lines a second and the counts of the rest; afterwards stderr is what it
// was, and a line written then reaches it whole.
TEST_F(LibraryLog, StderrWhileGatedKeepsAFewLinesASecond)
{
    std::atomic<int64_t> clockMs{0};
    KVaudio_setLibraryLogForTests([&clockMs] { return clockMs.fetch_add(1); }, {});
    KVresult gated;
    const long messages = 20000;
    std::string text;
    ASSERT_TRUE(kvCaptureStderr([&] {
        gated = KVaudio_gateStandardError();
        if (!gated.failed) {
            for (long i = 0; i < messages; ++i)
                std::fprintf(stderr, "Expression 'self->capture.ready || self->playback.ready' failed\n");
            KVaudio_ungateStandardError();
        }
        std::fprintf(stderr, "after the gate\n");
    }, &text));
    ASSERT_FALSE(gated.failed) << gated.message;

    std::istringstream in(text);
    std::vector<std::string> written;
    for (std::string line; std::getline(in, line);)
        written.push_back(line);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "after the gate");
    const long seconds = messages / 1000 + 2;
    EXPECT_LE(static_cast<long>(written.size()), seconds * kLinesPerSecond + 1);
    EXPECT_GE(static_cast<long>(written.size()), kLinesPerSecond);
    const std::regex leftOut(R"(\((\d+) more messages of the audio libraries were left out\))");
    long counted = 0;
    long accounted = 0;
    for (const std::string& line : written) {
        std::smatch match;
        if (std::regex_match(line, match, leftOut)) {
            counted += std::stol(match[1]);
            accounted += std::stol(match[1]);
        } else if (line != "after the gate") {
            ++accounted;
        }
    }
    EXPECT_GT(counted, messages / 2);
    EXPECT_EQ(accounted, messages) << "a count was never told";
}

namespace {

// The ways in: libjack's function (a slot, passed by the log's thread),
// stdio's stderr while gated (passed on the writer's thread), and by turns
// on one thread the engine's own lines, stderr and std::cerr (RtMidi's way).
enum class Way { Libjack, Stderr, ByTurns };

const char* nameOf(Way way)
{
    return way == Way::Libjack ? "libjack" : way == Way::Stderr ? "stderr" : "the engine's lines, stderr and std::cerr";
}

void writeThrough(Way way, const std::string& text, int turn = 0)
{
    if (way == Way::Libjack)
        jack_error_callback(text.c_str());
    else if (way == Way::ByTurns && turn % 3 == 0)
        KVaudio_logLibraryMessage(text.c_str());
    else if (way == Way::ByTurns && turn % 3 == 1)
        std::cerr << text + '\n'; // one write, as a line to stdio
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// What the gate wrote, kept for a test; read while the log's thread writes.
struct Written {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

long accountedFor(const std::vector<std::string>& lines)
{
    const std::regex leftOut(R"(\((\d+) more messages of the audio libraries were left out\))");
    long n = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        n += std::regex_match(line, match, leftOut) ? std::stol(match[1]) : 1;
    }
    return n;
}

} // namespace

// Several threads write numbered lines each, every way in, while the gate
// lets every line through (each on a second of its own on the gate's clock,
// so none is left out but for a slot's overflow, which is counted). Each
// thread's lines come out whole and in the order it wrote them.
TEST(LibraryLogThread, EachThreadsLinesKeepTheirOrder)
{
    for (const Way way : {Way::Libjack, Way::Stderr, Way::ByTurns}) {
        SCOPED_TRACE(nameOf(way));
        Written written;
        std::atomic<int64_t> clockMs{0};
        KVaudio_setLibraryLogForTests([&clockMs] { return clockMs.fetch_add(1000); },
                                      [&written](const std::string& line) { written.add(line); }, false);
        if (way != Way::Libjack) {
            ASSERT_FALSE(KVaudio_gateStandardError().failed);
        }
        const int kThreads = 4;
        const int kLines = 2000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, way] {
                for (int i = 0; i < kLines; ++i)
                    writeThrough(way, "thread " + std::to_string(t) + " line " + std::to_string(i), i);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        if (way != Way::Libjack)
            KVaudio_ungateStandardError();
        const long total = kThreads * kLines;
        EXPECT_TRUE(kvWaitUntil([&] { return accountedFor(written.copy()) >= total; }));
        KVaudio_setLibraryLogForTests({}, {});

        const std::regex numbered(R"((JACK: )?thread (\d+) line (\d+))");
        std::map<int, int> last;
        long passed = 0;
        std::string firstOutOfOrder;
        for (const std::string& line : written.copy()) {
            std::smatch match;
            if (!std::regex_match(line, match, numbered)) {
                EXPECT_TRUE(std::regex_match(line, std::regex(R"(\(\d+ more .* left out\))"))) << line;
                continue;
            }
            ++passed;
            const int t = std::stoi(match[2]);
            const int i = std::stoi(match[3]);
            const auto seen = last.find(t);
            if (seen != last.end() && i <= seen->second && firstOutOfOrder.empty())
                firstOutOfOrder = "thread " + std::to_string(t) + " line " + std::to_string(i) + " after line "
                    + std::to_string(seen->second);
            last[t] = i;
        }
        EXPECT_TRUE(firstOutOfOrder.empty()) << firstOutOfOrder;
        EXPECT_EQ(accountedFor(written.copy()), total);
        EXPECT_GT(passed, 0);
    }
}

// On the steady clock, with the log's own thread: a stretch of lines past
// the gate's few, then silence. The count of those left out is told once
// their second is over, with no line after them, both ways in.
TEST(LibraryLogThread, TellsTheLastCountOnceItsSecondIsOver)
{
    for (const Way way : {Way::Libjack, Way::Stderr}) {
        SCOPED_TRACE(nameOf(way));
        Written written;
        KVaudio_setLibraryLogForTests({}, [&written](const std::string& line) { written.add(line); }, false);
        if (way == Way::Stderr) {
            ASSERT_FALSE(KVaudio_gateStandardError().failed);
        }
        const long kMessages = 40; // fewer than the slots: none overflows
        for (long i = 0; i < kMessages; ++i)
            writeThrough(way, "cannot read server event");
        const bool told = kvWaitUntil([&] { return accountedFor(written.copy()) == kMessages; });
        if (way == Way::Stderr)
            KVaudio_ungateStandardError();
        KVaudio_setLibraryLogForTests({}, {});
        EXPECT_TRUE(told) << "the last count was never told";
        const std::vector<std::string> lines = written.copy();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\(\d+ more .* left out\))"))) << lines.back();
    }
}
