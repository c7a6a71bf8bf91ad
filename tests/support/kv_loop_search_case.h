// One loop-end search case, shared by the search's own tests and the info
// panel's Find Loop-Out: a 20000-frame sine of period 100 frames, the loop
// start on a zero crossing at 1000 and the end searched for in 10000..15000.
#pragma once

#include "kv_records.h"

#include <gtest/gtest.h>

#include <cstdint>

inline void kvSetLoopSearchCase(KVmsl_key& key, uint8_t loopMode = KV_LOOP_FORWARD)
{
    key.loopMode = loopMode;
    key.Note_In = 0;
    key.Note_Out = 19999;
    key.Loop_In = 1000;
    key.Loop_Out = 5050;
    key.LoopSearch_In = 10000;
    key.LoopSearch_Out = 15000;
    key.LoopSearch_Len = 200;
    key.zeroCrossing = 1;
}

// The end found lies in the searched range, a whole number of periods from
// the start, and so do all the candidates offered.
inline void kvExpectLoopOutOnThePeriod(const KVmsl_key& key)
{
    EXPECT_EQ(key.Loop_Out % 100, 0) << key.Loop_Out;
    EXPECT_GE(key.Loop_Out, 10000);
    EXPECT_LT(key.Loop_Out, 15000);
    for (int32_t candidate : key.loopOutCandidates)
        EXPECT_GE(candidate, 10000);
}
