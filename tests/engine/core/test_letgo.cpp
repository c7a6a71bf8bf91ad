// The letting-go thread: what is handed over is freed on its thread, never the
// caller's, a holder kept elsewhere keeps it alive, and what is still handed
// over when it stops is freed before its owner goes. Without a thread to give,
// the caller frees it and nothing waits.
#include "kv_job.h"
#include "kv_letgo.h"

#include <gtest/gtest.h>

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A holder whose freeing records the thread it ran on.
std::shared_ptr<const void> watched(std::vector<std::thread::id>* freedOn)
{
    return std::shared_ptr<const int>(new int(0), [freedOn](const int* p) {
        freedOn->push_back(std::this_thread::get_id());
        delete p;
    });
}

TEST(LetGo, TheLastHolderIsFreedOffTheCallersThreadAndAKeptOneStays)
{
    std::vector<std::thread::id> freedOn;
    KVletGo letGo;
    letGo.letGo(watched(&freedOn));
    std::shared_ptr<const void> kept = watched(&freedOn);
    letGo.letGo(kept);
    letGo.letGo(nullptr);
    letGo.settle();
    ASSERT_EQ(freedOn.size(), 1u);
    EXPECT_NE(freedOn[0], std::this_thread::get_id());
    // The caller's holder was the last: it goes where the caller lets it go.
    kept.reset();
    ASSERT_EQ(freedOn.size(), 2u);
    EXPECT_EQ(freedOn[1], std::this_thread::get_id());
}

TEST(LetGo, WhatIsHandedOverWhenItStopsIsFreedBeforeItGoes)
{
    std::vector<std::thread::id> freedOn;
    {
        KVletGo letGo;
        for (int i = 0; i < 100; ++i)
            letGo.letGo(watched(&freedOn));
    }
    EXPECT_EQ(freedOn.size(), 100u);
}

// The system has no thread to give at the first hand-over: the holder is
// freed on the caller's thread before letGo returns, nothing is thrown and
// settle returns. A later hand-over with threads to give starts the thread.
TEST(LetGo, WithoutAThreadTheCallerFreesAndSettleReturns)
{
    std::vector<std::thread::id> freedOn;
    KVletGo letGo;
    int tries = 0;
    KVjob::setPointHook([&](KVjob* job, KVjob::Point point) {
        if (point != KVjob::Point::Starting || job)
            return;
        ++tries;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    });
    for (int i = 0; i < 2; ++i) {
        EXPECT_NO_THROW(letGo.letGo(watched(&freedOn)));
        ASSERT_EQ(freedOn.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(freedOn[i], std::this_thread::get_id());
        letGo.settle();
    }
    KVjob::setPointHook(nullptr);
    EXPECT_EQ(tries, 2) << "each hand-over without a thread tries to start one";

    letGo.letGo(watched(&freedOn));
    letGo.settle();
    ASSERT_EQ(freedOn.size(), 3u);
    EXPECT_NE(freedOn[2], std::this_thread::get_id());
}

} // namespace
