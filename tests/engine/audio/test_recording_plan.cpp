// Recording lengths per key, automatic layer ranges and the loop state.
#include "kv_estimate.h"
#include "kv_prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A zero-filled project, as the engine's project array holds them.
std::unique_ptr<KVprj> newProject(int multisamples)
{
    // No constructor runs on this raw memory, so the zero fill that follows gives every field its
    // starting value.
    std::unique_ptr<KVprj> p(static_cast<KVprj*>(::operator new(sizeof(KVprj))));
    std::memset(static_cast<void*>(p.get()), 0, sizeof(KVprj));
    // The preferences are global and outlive a test, so each project starts by putting them back
    // to the defaults, whatever an earlier test left there.
    KVprefs_reset();
    KVprefs_setDefaults();
    for (int i = 0; i < multisamples; ++i)
        KVmsl_initNew(&p->multisamples[i], 0);
    p->multisampleCount = multisamples;
    return p;
}

// Makes the listed keys the whole selection. The old flags are cleared first because the callers
// reuse one multisample over many cases. The numbers index the key array unchecked, so they must
// be real keys.
void selectKeys(KVmsl* m, std::initializer_list<int> keys)
{
    for (KVmsl_key& k : m->keys)
        k.selected = 0;
    for (int k : keys)
        m->keys[k].selected = 1;
}

} // namespace

TEST(RecordingPlan, LengthsInterpolatedBetweenLowestAndHighestSelectedKey)
{
    auto p = newProject(1);
    KVmsl* m = &p->multisamples[0];
    m->KBrangeIn = 36;
    m->KBrangeOut = 96;
    // The note length falls from 4 to 2 while the release length rises from 1 to 3, so swapped
    // ends or swapped outputs would show. Key 60 lies halfway between 48 and 72: 4 + (2 - 4) x
    // 12/24 = 3 and 1 + (3 - 1) x 12/24 = 2.
    m->recordsettings.notelength1 = 4.0;
    m->recordsettings.notelength2 = 2.0;
    m->recordsettings.releaselength1 = 1.0;
    m->recordsettings.releaselength2 = 3.0;

    const struct {
        std::initializer_list<int> selected;
        bool secondActive;
        int key;
        double note, release;
    } cases[] = {
        {{48, 60, 72}, true, 48, 4.0, 1.0},
        {{48, 60, 72}, true, 60, 3.0, 2.0},
        {{48, 60, 72}, true, 72, 2.0, 3.0},
        {{48, 60, 72}, false, 60, 4.0, 1.0},
        {{48, 60, 72}, false, 72, 4.0, 1.0},
        {{60}, true, 60, 4.0, 1.0},            // a single key takes the first lengths
        {{48, 60, 72}, true, 61, 0.0, 0.0},    // not selected
        {{30, 48, 60}, true, 30, 0.0, 0.0},    // outside the key range
        {{30, 48, 60}, true, 48, 4.0, 1.0},    // 30 does not count as the lowest
        {{48, 60, 100}, true, 60, 2.0, 3.0},   // nor 100 as the highest: 60 is
    };
    for (const auto& c : cases) {
        selectKeys(m, c.selected);
        m->recordsettings.notelength2_active = c.secondActive;
        m->recordsettings.releaselength2_active = c.secondActive;
        // -1 is no valid length, so the expected zeros prove that the call writes its outputs even
        // for a key that is not recorded.
        double note = -1, release = -1;
        KVmsl_keyRecordingLengths(m, c.key, &note, &release);
        EXPECT_DOUBLE_EQ(note, c.note) << "key " << c.key;
        EXPECT_DOUBLE_EQ(release, c.release) << "key " << c.key;
    }
    // Both outputs are optional; returning at all is the check here.
    KVmsl_keyRecordingLengths(m, 60, nullptr, nullptr);
}

TEST(RecordingPlan, EmptyOrBrokenKeyRangeGivesNoLengths)
{
    auto p = newProject(1);
    KVmsl* m = &p->multisamples[0];
    selectKeys(m, {60});
    m->recordsettings.notelength1 = 4.0;
    // First a reversed range around the selected key 60, then numbers that are no keys. -1 and 128
    // do lie within -5..200, so comparing with the range alone would let them through.
    const struct {
        int in, out, key;
    } cases[] = {{72, 48, 60}, {-5, 200, -1}, {-5, 200, 128}, {0, 127, 1000}};
    for (const auto& c : cases) {
        m->KBrangeIn = static_cast<int16_t>(c.in);
        m->KBrangeOut = static_cast<int16_t>(c.out);
        double note = -1;
        KVmsl_keyRecordingLengths(m, c.key, &note, nullptr);
        EXPECT_EQ(note, 0.0);
    }
    // A range that reaches past the keys is cut to them.
    m->KBrangeIn = -5;
    m->KBrangeOut = 200;
    double note = 0;
    KVmsl_keyRecordingLengths(m, 60, &note, nullptr);
    EXPECT_EQ(note, 4.0);
}

TEST(RecordingPlan, AutoMappingRanges)
{
    // Sorted, the velocities are 40, 80 and 127. Without overlap a layer ends at its own velocity
    // and the next starts one above. An overlap is split across each border, the odd step going to
    // the upper end: 5 moves the end 40 up to 43 and the start 41 down to 39, so 39..43 is shared.
    // The outer limits 0 and 127 stay.
    const struct {
        int overlap;
        int ranges[3][2];
    } cases[] = {
        {0, {{0, 40}, {41, 80}, {81, 127}}},
        {4, {{0, 42}, {39, 82}, {79, 127}}},
        {5, {{0, 43}, {39, 83}, {79, 127}}},
    };
    for (const auto& c : cases) {
        // Layers listed out of order; the ranges follow the velocities.
        auto p = newProject(4);
        const int velocities[4] = {80, 127, 40, 60};
        for (int i = 0; i < 4; ++i)
            p->multisamples[i].MIDIoutAttackVelocity = static_cast<int16_t>(velocities[i]);
        p->multisamples[3].mappingsettings.mapTo = 2; // maps after-touch: not a velocity layer
        p->multisamples[3].mappingsettings.range_start = 7;
        KVprj_autoMappingRanges(p.get(), 0, true, c.overlap);
        // Indices by rising velocity: 40, 80, 127.
        const int order[3] = {2, 0, 1};
        for (int j = 0; j < 3; ++j) {
            const KVmappingsettings& ms = p->multisamples[order[j]].mappingsettings;
            EXPECT_EQ(ms.range_start, c.ranges[j][0]) << "overlap " << c.overlap << ", layer " << j;
            EXPECT_EQ(ms.range_end, c.ranges[j][1]) << "overlap " << c.overlap << ", layer " << j;
        }
        EXPECT_EQ(p->multisamples[3].mappingsettings.range_start, 7);
    }
}

TEST(RecordingPlan, AutoMappingRangesOfOneLayerOrAfterTouch)
{
    auto p = newProject(3);
    const int pressures[3] = {100, 20, 60};
    for (int i = 0; i < 3; ++i) {
        p->multisamples[i].mappingsettings.mapTo = 2;
        p->multisamples[i].MIDIoutAfterTouch = static_cast<int16_t>(pressures[i]);
        p->multisamples[i].mappingsettings.range_start = -1;
        p->multisamples[i].mappingsettings.range_end = -1;
    }
    // With false only multisample 2 is written, yet the others still set its lower limit: the next
    // pressure below 60 is 20, so it starts at 21.
    KVprj_autoMappingRanges(p.get(), 2, false, 0);
    EXPECT_EQ(p->multisamples[2].mappingsettings.range_start, 21);
    EXPECT_EQ(p->multisamples[2].mappingsettings.range_end, 60);
    EXPECT_EQ(p->multisamples[0].mappingsettings.range_start, -1); // not asked for
    EXPECT_EQ(p->multisamples[1].mappingsettings.range_end, -1);

    // A huge overlap never leaves 0..127 and never turns a range around.
    KVprj_autoMappingRanges(p.get(), 2, true, 500);
    for (int i = 0; i < 3; ++i) {
        const KVmappingsettings& ms = p->multisamples[i].mappingsettings;
        EXPECT_GE(ms.range_start, 0);
        EXPECT_LE(ms.range_end, 127);
        EXPECT_LE(ms.range_start, ms.range_end);
    }
    KVprj_autoMappingRanges(p.get(), 3, true, 0); // no such multisample: nothing
    KVprj_autoMappingRanges(nullptr, 0, true, 0);
}

TEST(RecordingPlan, LoopState)
{
    auto p = newProject(2);
    EXPECT_EQ(KVprj_loopState(p.get()), KV_LOOPS_NONE);

    // References into the project, so later changes to either key reach the next call. The keys
    // sit in different multisamples, which makes the state a result over both.
    KVmsl_key& a = p->multisamples[0].keys[60];
    KVmsl_key& b = p->multisamples[1].keys[62];
    a.selected = b.selected = 1;
    a.hasSample = b.hasSample = 1;
    a.loopMode = KV_LOOP_FORWARD;
    b.loopMode = KV_LOOP_FORWARD_BACKWARD;
    // Two different loop modes still count as all looped; only a counted key without a loop makes
    // the state mixed.
    EXPECT_EQ(KVprj_loopState(p.get()), KV_LOOPS_ALL);
    b.loopMode = KV_LOOP_NONE;
    EXPECT_EQ(KVprj_loopState(p.get()), KV_LOOPS_MIXED);
    b.hasSample = 0; // a key without a file does not count
    EXPECT_EQ(KVprj_loopState(p.get()), KV_LOOPS_ALL);
    // Key 60 drops out with its range and the other key has no file, so no key is left to count
    // and the result is none, not all.
    p->multisamples[0].KBrangeIn = 90; // an empty key range holds no key
    EXPECT_EQ(KVprj_loopState(p.get()), KV_LOOPS_NONE);
    EXPECT_EQ(KVprj_loopState(nullptr), KV_LOOPS_NONE);
}
