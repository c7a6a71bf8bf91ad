/*
 * Checks two rules on key records: how marker positions are forced into a file of a given length,
 * and how selected keys share out the keyboard. The marker tests build a zeroed key, clamp it in
 * place and compare what is left with literal numbers. The zone tests set up a one-multisample
 * project, select keys, adjust their flags or ranges, and only then assign zones, because the
 * assignment works from that state. Zones are compared as inclusive low and high key numbers.
 */
#include "kv_keysample.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The member order is a contract: the case table and markersOf fill this struct by position, so a
// reordered member would silently shift their values.
struct Markers {
    int32_t noteIn, noteOut, loopIn, loopOut, xfade, bfXfade, searchLen, searchIn, searchOut, cursor;
};

KVmsl_key keyWith(const Markers& m)
{
    KVmsl_key k;
    // Fields that Markers does not carry, such as the silence and release positions, start at
    // zero, so the clamp never reads indeterminate values.
    std::memset(&k, 0, sizeof k);
    k.Note_In = m.noteIn;
    k.Note_Out = m.noteOut;
    k.Loop_In = m.loopIn;
    k.Loop_Out = m.loopOut;
    k.xfadeLength = m.xfade;
    k.bfXfadeLength = m.bfXfade;
    k.LoopSearch_Len = m.searchLen;
    k.LoopSearch_In = m.searchIn;
    k.LoopSearch_Out = m.searchOut;
    k.Cursor = m.cursor;
    return k;
}

Markers markersOf(const KVmsl_key& k)
{
    return {k.Note_In, k.Note_Out, k.Loop_In, k.Loop_Out, k.xfadeLength, k.bfXfadeLength,
            k.LoopSearch_Len, k.LoopSearch_In, k.LoopSearch_Out, k.Cursor};
}

bool operator==(const Markers& a, const Markers& b)
{
    // A byte comparison works because all the members are int32_t, which leaves no padding. A
    // member of another size could bring in padding bytes that differ between equal values.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// GoogleTest finds this operator through the argument's namespace and prints readable markers when
// a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Markers& m)
{
    return os << "{note " << m.noteIn << ".." << m.noteOut << " loop " << m.loopIn << ".." << m.loopOut
              << " xf " << m.xfade << "/" << m.bfXfade << " search " << m.searchLen << " " << m.searchIn
              << ".." << m.searchOut << " cursor " << m.cursor << "}";
}

} // namespace

TEST(MarkerRules, ClampTable)
{
    struct Case {
        const char* what;
        int32_t frames;
        Markers in;
        Markers out;
    };
    // Later limits depend on earlier results. With a loop of 1000..1100, a crossfade of 80 leaves
    // 100 - 80 = 20 frames for the second one, so 50 becomes 20. With 1000 frames and a search
    // length of 200, the search start of 900 drops to 1000 - 200 = 800, and the end follows it.
    const Case cases[] = {
        {"already in order", 10000,
         {100, 9000, 2000, 6000, 300, 0, 500, 5000, 7000, 50},
         {100, 9000, 2000, 6000, 300, 0, 500, 5000, 7000, 50}},
        {"note outside the file", 1000,
         {-50, 5000, 0, 0, 0, 0, 0, 0, 0, 2000},
         {0, 999, 0, 0, 0, 0, 0, 0, 0, 999}},
        {"note end before note start", 1000,
         {600, 100, 0, 0, 0, 0, 0, 0, 0, 0},
         {600, 600, 600, 600, 0, 0, 0, 600, 600, 0}},
        {"cancelled loop search left -1", 10000,
         {100, 9000, 2000, -1, 0, 0, 0, 0, 0, 0},
         {100, 9000, 2000, 2000, 0, 0, 0, 2000, 2000, 0}},
        {"crossfades cut to the loop", 10000,
         {0, 9000, 1000, 1100, 80, 50, 0, 0, 0, 0},
         {0, 9000, 1000, 1100, 80, 20, 0, 1000, 1000, 0}},
        {"crossfade longer than the loop start", 10000,
         {0, 9000, 30, 3000, 100, 0, 0, 0, 0, 0},
         {0, 9000, 30, 3000, 30, 0, 0, 30, 30, 0}},
        {"negative crossfades", 10000,
         {0, 9000, 1000, 2000, -5, -7, -9, 0, 0, 0},
         {0, 9000, 1000, 2000, 0, 0, 0, 1000, 1000, 0}},
        {"search window of a short note", 10000,
         {0, 1010, 1000, 1005, 0, 0, 500, 0, 0, 0},
         {0, 1010, 1000, 1005, 0, 0, 2, 1002, 1002, 0}},
        {"search range reversed", 10000,
         {0, 9000, 1000, 2000, 0, 0, 100, 5000, 3000, 0},
         {0, 9000, 1000, 2000, 0, 0, 100, 5000, 5000, 0}},
        {"search window near the file end", 1000,
         {0, 999, 0, 500, 0, 0, 200, 900, 990, 0},
         {0, 999, 0, 500, 0, 0, 200, 800, 800, 0}},
        {"empty file", 0,
         {10, 20, 30, 40, 5, 5, 5, 5, 5, 5},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        KVmsl_key k = keyWith(c.in);
        KVkey_clampMarkers(&k, c.frames);
        EXPECT_EQ(markersOf(k), c.out) << c.what;
    }
}

TEST(MarkerRules, SilenceReleaseAndCandidates)
{
    KVmsl_key k;
    std::memset(&k, 0, sizeof k);
    k.Silence_In = -3;
    k.Silence_Out = -9;
    k.Release_In = 800;
    k.Release_Out = 5000;
    k.Note_Out = 100; // the release is clamped to the file, not to the note
    // With 1000 frames, 1 and 999 are the outermost candidates kept. Both 0 and 1000 become -1,
    // the same value as the entry that was already -1.
    const int32_t candidates[5] = {0, 1, 999, 1000, -1};
    std::memcpy(k.loopOutCandidates, candidates, sizeof candidates);
    // Nonzero values show that clamping positions leaves the mode and the release switch alone.
    k.loopMode = 2;
    k.releaseEnabled = 1;
    KVkey_clampMarkers(&k, 1000);
    EXPECT_EQ(k.Silence_In, 0);
    EXPECT_EQ(k.Silence_Out, 0);
    EXPECT_EQ(k.Release_In, 800);
    EXPECT_EQ(k.Release_Out, 999);
    const int32_t expected[5] = {-1, 1, 999, -1, -1};
    EXPECT_EQ(0, std::memcmp(k.loopOutCandidates, expected, sizeof expected));
    EXPECT_EQ(k.loopMode, 2);
    EXPECT_EQ(k.releaseEnabled, 1);
    KVkey_clampMarkers(nullptr, 10); // nothing happens
}

namespace {

// The fixture owns the project, and ms points into that same allocation, so ms is valid only as
// long as the fixture lives.
struct ZoneFixture {
    KVprj* project;
    KVmsl* ms;
    ZoneFixture()
    {
        // The zeroed heap block must be released with free, as the destructor does.
        project = static_cast<KVprj*>(std::calloc(1, sizeof(KVprj)));
        project->multisampleCount = 1;
        ms = &project->multisamples[0];
        for (int k = 0; k < KV_KEYS; ++k)
            KVkey_initNew(&ms->keys[k], k);
        // This range gives the outer limits of the zones: the lowest selected key can reach down
        // to 36 and the highest up to 96.
        ms->KBrangeIn = 36;
        ms->KBrangeOut = 96;
    }
    ~ZoneFixture() { std::free(project); }
    // Adds to the selection; keys selected by an earlier call stay selected.
    void select(std::initializer_list<int> keys)
    {
        for (int k : keys)
            ms->keys[k].selected = 1;
    }
    std::pair<int, int> zone(int key) const { return {ms->keys[key].lowKey, ms->keys[key].highKey}; }
};

using Zone = std::pair<int, int>;

} // namespace

TEST(KeyZones, ExtendingNeighboursSplitInTheMiddle)
{
    ZoneFixture f;
    f.select({48, 52, 60, 65});
    KVmsl_assignKeyZones(f.project, f.ms);
    // The middle key goes to the lower neighbour, and halves round down: 48 and 52 meet at 50,
    // while 60 and 65 give 62.5, so 60 ends at 62 and 65 starts at 63.
    EXPECT_EQ(f.zone(48), Zone(36, 50));
    EXPECT_EQ(f.zone(52), Zone(51, 56));
    EXPECT_EQ(f.zone(60), Zone(57, 62));
    EXPECT_EQ(f.zone(65), Zone(63, 96));
}

TEST(KeyZones, SingleKeyAndAdjacentKeys)
{
    ZoneFixture f;
    f.select({60});
    // A null multisample still updates the zones of the project's own multisample.
    KVmsl_assignKeyZones(f.project, nullptr);
    EXPECT_EQ(f.zone(60), Zone(36, 96));

    ZoneFixture g;
    g.select({47, 49});
    KVmsl_assignKeyZones(g.project, g.ms);
    // The single key between the two, 48, goes to the lower one.
    EXPECT_EQ(g.zone(47), Zone(36, 48));
    EXPECT_EQ(g.zone(49), Zone(49, 96));
}

TEST(KeyZones, SidesThatDoNotExtend)
{
    ZoneFixture f;
    f.select({48, 60});
    // Only the inner sides are switched off, so the outer sides still reach 36 and 96.
    f.ms->keys[48].extendUp = 0;
    f.ms->keys[60].extendDown = 0;
    KVmsl_assignKeyZones(f.project, f.ms);
    // Neither side fills the gap: each keeps its own key.
    EXPECT_EQ(f.zone(48), Zone(36, 48));
    EXPECT_EQ(f.zone(60), Zone(60, 96));

    // One side extends towards a neighbour that does not: it meets its zone.
    ZoneFixture g;
    g.select({48, 60});
    g.ms->keys[60].extendDown = 0;
    KVmsl_assignKeyZones(g.project, g.ms);
    // The zone runs up to 60 - 1 = 59 rather than stopping at the midpoint, 54.
    EXPECT_EQ(g.zone(48), Zone(36, 59));
    EXPECT_EQ(g.zone(60), Zone(60, 96));
}

TEST(KeyZones, UnselectedKeysAndBadStoredValues)
{
    ZoneFixture f;
    f.select({50, 70});
    f.ms->keys[60].lowKey = 5; // not selected: untouched and invisible
    f.ms->keys[60].highKey = 6;
    f.ms->keys[50].lowKey = 200; // from a damaged file
    // Without downward extension the low end is set to the key itself, so the stored 200 is
    // replaced by 50.
    f.ms->keys[50].extendDown = 0;
    f.ms->KBrangeIn = -20;
    f.ms->KBrangeOut = 400;
    KVmsl_assignKeyZones(f.project, nullptr);
    EXPECT_EQ(f.zone(60), Zone(5, 6));
    // The midpoint of 50 and 70 is 60, although the unselected key 60 lies there with a zone of
    // its own.
    EXPECT_EQ(f.zone(50), Zone(50, 60));
    // The upper range of 400 is cut to 127, the highest MIDI key.
    EXPECT_EQ(f.zone(70), Zone(61, 127));
}
