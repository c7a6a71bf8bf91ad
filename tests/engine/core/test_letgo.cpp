// The letting-go thread: what is handed over is freed on its thread, never the
// caller's, a holder kept elsewhere keeps it alive, and what is still handed
// over when it stops is freed before its owner goes.
#include "kv_letgo.h"

#include <gtest/gtest.h>

#include <memory>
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

} // namespace
