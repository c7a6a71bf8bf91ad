// A time limit inside every test program, below ctest's: a test that waits
// forever (a modal box nobody answers, a lock a library thread never gives
// back) ends its program with a line naming where it stood, so ctest reports
// a failure with a reason instead of a time-out, and the tests after it find
// the rig as a finished program leaves it.
//
// The limit restarts at the start and the end of every test, so it holds for
// each test and for what runs between them (a suite's tear-down, the exit).
// KV_TEST_TIME_LIMIT sets it in seconds (ctest passes its time-out less a
// minute); 240 when unset, 0 switches it off.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class KVtestTimeLimit : public testing::EmptyTestEventListener {
public:
    // Installs the limit for this program; call once, after InitGoogleTest.
    static void install()
    {
        const char* text = std::getenv("KV_TEST_TIME_LIMIT");
        const long seconds = text && *text ? std::strtol(text, nullptr, 10) : 240;
        if (seconds <= 0)
            return;
        // The watch outlives the listener (gtest deletes its listeners at
        // exit) and is never freed: the program's exit ends its thread.
        auto* watch = new Watch(seconds);
        testing::UnitTest::GetInstance()->listeners().Append(new KVtestTimeLimit(watch));
        std::thread([watch] { watch->run(); }).detach();
    }

private:
    struct Watch {
        explicit Watch(long s) : seconds(s) { restart("before the first test"); }
        void restart(const std::string& where)
        {
            std::lock_guard<std::mutex> lock(mutex);
            place = where;
            deadline = now() + seconds * 1000;
        }
        static long long now()
        {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        }
        void run()
        {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::lock_guard<std::mutex> lock(mutex);
                if (now() < deadline)
                    continue;
                std::fprintf(stderr,
                             "[ limit    ] the test program waited longer than %ld s %s; it stops here "
                             "(KV_TEST_TIME_LIMIT)\n",
                             seconds, place.c_str());
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }

        const long seconds;
        std::mutex mutex;
        std::string place;
        long long deadline = 0;
    };

    explicit KVtestTimeLimit(Watch* watch) : watch_(watch) {}
    void OnTestStart(const testing::TestInfo& test) override
    {
        watch_->restart(std::string("in ") + test.test_suite_name() + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        watch_->restart(std::string("after ") + test.test_suite_name() + "." + test.name()
                        + " (in its suite's tear-down or the program's exit)");
    }

    Watch* watch_;
};
