/*
 * Checks how multisample and project records are set up, allocated and copied. The init functions
 * work on memory the caller provides, which may hold old data, and fill it from g_prefs and fixed
 * defaults, so several tests dirty a record first and look for remains. The other tests cover the
 * two-way controller table, the project array that is allocated once and then shared, and the
 * project copy made for a job.
 */
#include "kv_prefs.h"
#include "kv_records.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

// Memory from calloc must go back through free, not through the delete that unique_ptr uses by
// default.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Runs no constructor, so it suits only plain records for which all-zero bytes are a valid state.
template <typename T>
std::unique_ptr<T, FreeDeleter> zeroed()
{
    return std::unique_ptr<T, FreeDeleter>(static_cast<T*>(std::calloc(1, sizeof(T))));
}

} // namespace

TEST(Records, NewMultisampleTakesSettingsBlockAndDefaults)
{
    KVtestDataFolder data;
    std::strcpy(g_prefs.MIDIoutDevice, "Synth Out");
    std::strcpy(g_prefs.AudioInDevice, "Card In");
    g_prefs.MIDIoutChannel = 3;
    g_prefs.recordsettings.notelength1 = 4.25;

    auto ms = zeroed<KVmsl>();
    // Every byte is nonzero, so a field that the init forgets cannot pass for a cleared one.
    std::memset(ms.get(), 0x5A, sizeof(KVmsl)); // a slot holding old data
    KVmsl_initNew(ms.get(), 5);

    EXPECT_STREQ(ms->name, "");
    EXPECT_STREQ(ms->MIDIoutDevice, "Synth Out");
    EXPECT_STREQ(ms->AudioInDevice, "Card In");
    EXPECT_STREQ(ms->AudioInFormat, "44.1KHz, Stereo, 16bit");
    EXPECT_EQ(ms->MIDIoutChannel, 3);
    EXPECT_EQ(ms->MIDIoutAttackVelocity, 64);
    EXPECT_EQ(ms->AutoSendReset, 1);
    // Compares raw bytes, padding included, so the settings block has to arrive as a whole.
    EXPECT_EQ(0, std::memcmp(&ms->recordsettings, &g_prefs.recordsettings, sizeof(KVrecordsettings)));
    EXPECT_EQ(ms->KBrangeIn, 48);
    EXPECT_EQ(ms->KBrangeOut, 79);
    EXPECT_EQ(ms->mappingsettings.range_start, 0);
    EXPECT_EQ(ms->mappingsettings.range_end, 127);
    EXPECT_EQ(ms->mappingsettings.mapTo, 0);
    for (const KVcontroller& c : ms->controllers) {
        EXPECT_EQ(c.active, 0);
        EXPECT_EQ(c.value, 0);
    }
    EXPECT_EQ(ms->AudioInChannelCount, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ms->AudioInChannelL[i], -1);
        EXPECT_EQ(ms->AudioInChannelR[i], -1);
    }
    // Each key starts out covering just itself: key 5 gets 5 as both its lowest and its highest
    // key.
    for (int k = 0; k < KV_KEYS; ++k) {
        const KVmsl_key& key = ms->keys[k];
        SCOPED_TRACE(k);
        EXPECT_STREQ(key.name, "Noname");
        EXPECT_EQ(key.lowKey, k);
        EXPECT_EQ(key.highKey, k);
        EXPECT_EQ(key.extendDown, 1);
        EXPECT_EQ(key.extendUp, 1);
        EXPECT_EQ(key.autogain, 1);
        EXPECT_EQ(key.clickPop, 1);
        EXPECT_EQ(key.zeroCrossing, 1);
        EXPECT_EQ(key.xfadeCurve, 2);
        EXPECT_EQ(key.bfXfadeCurve, 2);
        EXPECT_EQ(key.selected, 0);
        EXPECT_EQ(key.loopMode, 0);
        EXPECT_EQ(key.Note_In, 0);
        EXPECT_EQ(key.Loop_Out, 0);
        EXPECT_EQ(key.loopOutCandidates[4], 0);
        EXPECT_EQ(key.viewStateTag, 0.0f);
    }
}

TEST(Records, NewMultisampleIgnoresPreviousChannelChoicesAndCutsTable)
{
    KVtestDataFolder data;
    auto ms = zeroed<KVmsl>();
    KVmsl_initNew(ms.get(), 3);
    ms->AudioInChannelL[1] = 4;
    KVmsl_initNew(ms.get(), 3);
    EXPECT_EQ(ms->AudioInChannelL[1], -1);

    // A device count beyond the table is cut to its size, which keeps the channel entries within
    // their arrays.
    KVmsl_initNew(ms.get(), KV_MAX_AUDIO_IN_DEVICES + 40);
    EXPECT_EQ(ms->AudioInChannelCount, KV_MAX_AUDIO_IN_DEVICES);
}

// The optional second project passes on its reserved value; with null that field becomes 0.
TEST(Records, NewProjectStartsEmptyWithSettingsDataPath)
{
    KVtestDataFolder data;
    auto current = zeroed<KVprj>();
    current->reserved = 77;
    auto project = zeroed<KVprj>();
    std::strcpy(project->name, "old");
    project->multisampleCount = 9;

    KVprj_initNew(project.get(), nullptr);
    EXPECT_STREQ(project->name, "");
    EXPECT_STREQ(project->datapath, g_prefs.datapath);
    EXPECT_EQ(project->multisampleCount, 0);
    EXPECT_EQ(project->reserved, 0);
    // Key 0 is a real key, so -1 stands for none.
    EXPECT_EQ(project->currentKey, -1);
    EXPECT_EQ(project->modified, 0);

    KVprj_initNew(project.get(), current.get());
    EXPECT_EQ(project->reserved, 77);
}

// Controllers 0 to 31 and 32 to 63 are interleaved in pairs: 0, 32, 1, 33 and so on. Controller 31
// thus lands at 2 * 31 = 62 and 63 at 2 * 31 + 1 = 63, while 64 and 120 keep their own number as
// index and 121 has none.
TEST(Records, ControllerTableOrder)
{
    struct Case {
        int controller;
        int index;
    };
    const Case cases[] = {{0, 0}, {32, 1}, {1, 2}, {31, 62}, {63, 63}, {64, 64}, {120, 120}, {121, -1}, {-1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(KVmsl_controllerIndex(c.controller), c.index) << c.controller;
        if (c.index >= 0) {
            EXPECT_EQ(KVmsl_controllerAtIndex(c.index), c.controller);
        }
    }
    // Every index maps back to a distinct controller.
    bool seen[KV_CONTROLLERS] = {};
    for (int i = 0; i < KV_CONTROLLERS; ++i) {
        const int c = KVmsl_controllerAtIndex(i);
        // Ends the test before a negative number could be used as an index into seen.
        ASSERT_GE(c, 0);
        EXPECT_FALSE(seen[c]);
        seen[c] = true;
    }
}

// Later calls return the same array, so the zero checks also rely on no earlier test in the
// process having filled it.
TEST(Records, ProjectArrayIsZeroedAndAllocatedOnce)
{
    KVprj* a = KVprj_allocateArray();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KVprj_allocateArray(), a);
    EXPECT_EQ(KVprj_array(), a);
    EXPECT_EQ(a[127].multisampleCount, 0);
    EXPECT_EQ(a[127].name[0], '\0');
}

TEST(Records, AJobsCopyHoldsTheMultisamplesInUseAndEveryOtherField)
{
    auto project = zeroed<KVprj>();
    // The step of 7 gives 256 neighbouring bytes 256 different values, so a shifted or partly made
    // copy does not compare equal.
    auto filled = [](void* p, size_t size, int seed) {
        auto* b = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < size; ++i)
            b[i] = static_cast<unsigned char>(seed + i * 7);
    };
    // A count of 3 with a fourth slot left over from a removed multisample,
    // the last slot in use, and an odd count read from a file.
    const int most = KV_MAX_MULTISAMPLES;
    for (const int count : {3, most, -2, most + 5}) {
        SCOPED_TRACE(count);
        filled(project.get(), sizeof(KVprj), count);
        // Set after the fill, which overwrites the count along with everything else.
        project->multisampleCount = count;
        const std::shared_ptr<KVprj> copy = KVprj_copyOf(project.get());
        ASSERT_NE(copy, nullptr);
        // Clamps the count as the copy must: 3 stays 3, -2 becomes 0 and most + 5 becomes most.
        const int used = std::max(0, std::min(count, most));
        EXPECT_EQ(std::memcmp(copy->multisamples, project->multisamples, used * sizeof(KVmsl)), 0);
        // Relies on the multisamples lying before name in the record, so that the bytes from name
        // to the end are the other fields.
        const size_t fields = offsetof(KVprj, name);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(copy.get()) + fields,
                              reinterpret_cast<const char*>(project.get()) + fields, sizeof(KVprj) - fields),
                  0);
        // Slots past the count must be zero in the copy although the source holds old bytes there.
        auto zero = zeroed<KVmsl>();
        for (int m = used; m < most; ++m)
            ASSERT_EQ(std::memcmp(&copy->multisamples[m], zero.get(), sizeof(KVmsl)), 0) << m;
    }
    EXPECT_EQ(KVprj_copyOf(nullptr), nullptr);
}
