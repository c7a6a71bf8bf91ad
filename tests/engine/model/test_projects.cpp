/*
 * Exercises the lists of projects and multisamples, the key selection within a multisample, and
 * the name checks. The functions under test act on whichever project or multisample is current,
 * and that selection is global state along with the project array. A test therefore creates and
 * selects first, then acts, then reads back through the getters. Multisamples belong to a project,
 * so one has to exist before they can be created, and selecting another project changes the list
 * in view. The tables of limits, deletions and list rows reset the array for each row.
 */
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The project array is global and outlives a test, so it is reset at both ends. As a member, data_
// is constructed before SetUp and destroyed after TearDown.
class Projects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        // New multisamples take their AudioInChannelCount from this global. TearDown sets it back
        // to 0 so that the 3 does not reach other tests.
        g_audioInCount = 3;
    }
    void TearDown() override
    {
        KVprj_reset();
        g_audioInCount = 0;
    }

    // Creates n projects named P0, P1, ...
    static void createProjects(int n)
    {
        // A created project becomes current, so its name can be set through KVprj_current(). A
        // failing ASSERT leaves this helper but not the calling test.
        for (int i = 0; i < n; ++i) {
            ASSERT_FALSE(KVprj_create().failed);
            KVutil_formatText(KVprj_current()->name, KV_NAME_SIZE, "P%d", i);
        }
    }
    // Creates n multisamples named M0, M1, ... in the current project.
    static void createMultisamples(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_FALSE(KVmsl_create().failed);
            KVutil_formatText(KVmsl_current()->name, KV_NAME_SIZE, "M%d", i);
        }
    }
    // Puts a space after each name, the last one included: three projects give "P0 P1 P2 " and an
    // empty list gives an empty string.
    static std::string projectOrder()
    {
        std::string order;
        for (int i = 0; i < KVprj_count(); ++i)
            order += std::string(KVprj_get(i)->name) + " ";
        return order;
    }
    static std::string multisampleOrder()
    {
        std::string order;
        for (int i = 0; i < KVmsl_count(); ++i)
            order += std::string(KVmsl_get(i)->name) + " ";
        return order;
    }

    KVtestDataFolder data_;
};

TEST_F(Projects, LimitsRefuseTheOneTooManyAndChangeNothing)
{
    struct Case {
        const char* what;
        bool multisample;
        bool duplicate;
        const char* message;
    };
    const Case cases[] = {
        {"create project", false, false, "You cannot have more than 128 Projects."},
        {"duplicate project", false, true, "You cannot have more than 128 Projects."},
        {"create multisample", true, false, "You cannot have more than 128 Multi-Samples."},
        {"duplicate multisample", true, true, "You cannot have more than 128 Multi-Samples."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVprj_reset();
        // All four cases need this project, either to hold the multisamples or as the source of
        // the first duplicate. The project cases thus start at 1 and succeed 127 more times.
        ASSERT_FALSE(KVprj_create().failed);
        auto count = [&] { return c.multisample ? KVmsl_count() : KVprj_count(); };
        auto current = [&] { return c.multisample ? KVmsl_currentIndex() : KVprj_currentIndex(); };
        auto act = [&] {
            if (c.multisample)
                return c.duplicate ? KVmsl_duplicateCurrent() : KVmsl_create();
            return c.duplicate ? KVprj_duplicateCurrent() : KVprj_create();
        };
        if (c.multisample) {
            ASSERT_FALSE(KVmsl_create().failed);
        }
        // An early refusal fails the ASSERT and leaves the test, so the loop cannot spin on a
        // count that has stopped growing.
        while (count() < 128)
            ASSERT_FALSE(act().failed);
        // Something other than the last one is current when the refusal comes.
        if (c.multisample)
            KVmsl_select(5);
        else
            KVprj_select(5);
        const KVresult refused = act();
        EXPECT_TRUE(refused.failed);
        EXPECT_EQ(refused.message, c.message);
        EXPECT_EQ(count(), 128);
        // A successful create or duplicate selects the new entry, so an index still at 5 shows
        // that the refusal left the selection alone.
        EXPECT_EQ(current(), 5);
    }
}

TEST_F(Projects, NewProjectsAndMultisamples)
{
    // Without any project the multisample getters have to answer 0 or null.
    EXPECT_EQ(KVprj_current(), nullptr);
    EXPECT_EQ(KVmsl_count(), 0);
    EXPECT_EQ(KVmsl_current(), nullptr);
    EXPECT_EQ(KVmsl_currentKeys(), nullptr);

    const KVresult created = KVprj_create();
    EXPECT_FALSE(created.failed);
    EXPECT_EQ(created.message, "");
    KVprj* first = KVprj_current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->reserved, 0);
    EXPECT_EQ(first->currentKey, -1);
    EXPECT_STREQ(first->datapath, g_prefs.datapath);
    // A first project starts with 0 here, so a 77 in the second one can only be inherited.
    first->reserved = 77;
    ASSERT_FALSE(KVprj_create().failed);
    EXPECT_EQ(KVprj_current()->reserved, 77); // taken from the project current before

    ASSERT_FALSE(KVmsl_create().failed);
    const KVmsl* ms = KVmsl_current();
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(ms->AudioInChannelCount, 3); // one per audio input device
    EXPECT_EQ(KVmsl_currentKeys(), ms->keys);
    // Two projects exist, at 0 and 1, so 2 and -1 lie just outside the list. Selecting 7 below is
    // ignored and leaves index 1.
    EXPECT_EQ(KVprj_get(2), nullptr);
    EXPECT_EQ(KVprj_get(-1), nullptr);
    KVprj_select(7);
    EXPECT_EQ(KVprj_currentIndex(), 1);
}

TEST_F(Projects, DeleteTables)
{
    // (count, current) -> order afterwards and current name
    struct Case {
        int count;
        int current;
        const char* order;
        const char* currentName;
    };
    const Case projectCases[] = {
        {3, 0, "P1 P2 ", "P1"},
        {3, 1, "P0 P2 ", "P0"}, // the previous one becomes current
        {3, 2, "P0 P1 ", "P1"},
        {1, 0, "", nullptr},
    };
    // The selection goes to current - 1 but not below 0: from 2 to 1, which is P1, and from 0 it
    // stays at 0, where P1 has moved up.
    for (const Case& c : projectCases) {
        SCOPED_TRACE(testing::Message() << "project " << c.count << "/" << c.current);
        KVprj_reset();
        createProjects(c.count);
        KVprj_select(c.current);
        EXPECT_FALSE(KVprj_deleteCurrent().failed);
        EXPECT_EQ(projectOrder(), c.order);
        if (c.currentName)
            EXPECT_STREQ(KVprj_current()->name, c.currentName);
        else
            EXPECT_EQ(KVprj_current(), nullptr);
    }
    EXPECT_EQ(KVmsl_count(), 0);

    const Case multisampleCases[] = {
        {3, 0, "M1 M2 ", "M1"},
        {3, 1, "M0 M2 ", "M2"}, // the next one becomes current
        {3, 2, "M0 M1 ", "M1"},
        {1, 0, "", nullptr},
    };
    // Here the index stays while the list closes up, so 1 then means M2. Past the end it falls
    // back to the last entry: 2 becomes 1, which is M1.
    for (const Case& c : multisampleCases) {
        SCOPED_TRACE(testing::Message() << "multisample " << c.count << "/" << c.current);
        KVprj_reset();
        createProjects(1);
        createMultisamples(c.count);
        KVmsl_select(c.current);
        EXPECT_FALSE(KVmsl_deleteCurrent().failed);
        EXPECT_EQ(multisampleOrder(), c.order);
        if (c.currentName)
            EXPECT_STREQ(KVmsl_current()->name, c.currentName);
        else
            EXPECT_EQ(KVmsl_current(), nullptr);
    }
}

TEST_F(Projects, DuplicateAndMove)
{
    createProjects(3);
    // The source sits in the middle, so a copy appended at index 3 can be told from one inserted
    // next to it.
    KVprj_select(1);
    KVprj_current()->reserved = 9;
    KVutil_copyText(KVprj_current()->folder, "/saved/here");
    createMultisamples(2);
    KVmsl_current()->keys[60].Note_In = 1234;

    ASSERT_FALSE(KVprj_duplicateCurrent().failed);
    EXPECT_EQ(projectOrder(), "P0 P1 P2 P1 ");
    EXPECT_EQ(KVprj_currentIndex(), 3);
    KVprj* copy = KVprj_current();
    // The folder is not carried over, while reserved and the multisamples with their keys are. The
    // source keeps its folder.
    EXPECT_STREQ(copy->folder, "");
    EXPECT_EQ(copy->reserved, 9);
    EXPECT_EQ(copy->multisampleCount, 2);
    EXPECT_EQ(copy->multisamples[1].keys[60].Note_In, 1234);
    EXPECT_STREQ(KVprj_get(1)->folder, "/saved/here");

    // A duplicate keeps its name, so without this the two P1 entries would look alike in the order
    // strings.
    KVutil_copyText(copy->name, "Copy");
    EXPECT_FALSE(KVprj_moveCurrentDown().failed); // already last
    EXPECT_EQ(projectOrder(), "P0 P1 P2 Copy ");
    EXPECT_FALSE(KVprj_moveCurrentUp().failed);
    EXPECT_EQ(projectOrder(), "P0 P1 Copy P2 ");
    EXPECT_EQ(KVprj_currentIndex(), 2);
    EXPECT_EQ(KVprj_current()->multisamples[1].keys[60].Note_In, 1234);
    KVprj_select(0);
    EXPECT_FALSE(KVprj_moveCurrentUp().failed); // already first
    EXPECT_FALSE(KVprj_moveCurrentDown().failed);
    EXPECT_EQ(projectOrder(), "P1 P0 Copy P2 ");
    EXPECT_EQ(KVprj_currentIndex(), 1);

    // Multisamples: the duplicate keeps the name; moves follow the current one.
    KVprj_select(0);
    KVmsl_select(0);
    ASSERT_FALSE(KVmsl_duplicateCurrent().failed);
    EXPECT_EQ(multisampleOrder(), "M0 M1 M0 ");
    EXPECT_EQ(KVmsl_currentIndex(), 2);
    KVutil_copyText(KVmsl_current()->name, "C");
    KVmsl_current()->AudioInChannelL[0] = 4;
    EXPECT_EQ(KVmsl_get(0)->AudioInChannelL[0], -1); // the lists are not shared
    // Two moves take index 2 to the top; the third has nowhere to go and must change nothing.
    KVmsl_moveCurrentUp();
    KVmsl_moveCurrentUp();
    KVmsl_moveCurrentUp();
    EXPECT_EQ(multisampleOrder(), "C M0 M1 ");
    EXPECT_EQ(KVmsl_currentIndex(), 0);
    KVmsl_moveCurrentDown();
    EXPECT_EQ(multisampleOrder(), "M0 C M1 ");
    EXPECT_EQ(KVmsl_findByName("C"), 1);
    EXPECT_EQ(KVmsl_findByName("c"), -1);
}

TEST_F(Projects, ListWindowFollowsTheCurrentRow)
{
    // In the notes below, c is the current index after the operation. The top row changes when c
    // leaves the six rows from top to top + 5. Create then uses the new count: 8 + 1 - 6 = 3, or 2
    // + 1 - 6 = -3, as negative results are not clamped.
    struct Case {
        const char* what;
        int count;   // multisamples before the operation
        int current; // current before
        int top;     // listTopRow before
        int expectedTop;
    };
    enum { Create, Delete, Up, Down };
    const struct {
        int op;
        Case c;
    } cases[] = {
        {Create, {"create inside", 3, 0, 0, 0}},
        {Create, {"create below window", 8, 0, 0, 3}},       // c=8 > 5 -> count-6 = 3
        {Create, {"create above window", 2, 0, 4, -3}},      // c=2 < 4 -> count-6 = -3
        {Delete, {"delete above window", 10, 2, 5, 1}},      // c stays 2 < 5 -> c-1
        {Delete, {"delete below window", 12, 9, 0, 5}},      // c 9 > 5 -> c-4
        {Delete, {"delete last above window", 5, 4, 6, 2}},  // c 3 < 6 -> c-1
        {Up, {"up out of window", 10, 3, 3, -2}},            // c 2 < 3 -> c-4
        {Up, {"up below window", 10, 9, 0, 4}},              // c 8 > 5 -> c-4
        {Down, {"down out of window", 10, 5, 0, 5}},         // c 6 > 5 -> c-1
        {Down, {"down above window", 10, 0, 3, 0}},          // c 1 < 3 -> c-1
    };
    for (const auto& entry : cases) {
        const Case& c = entry.c;
        SCOPED_TRACE(c.what);
        KVprj_reset();
        createProjects(1);
        createMultisamples(c.count);
        KVmsl_select(c.current);
        // Has to come after the creations, which move listTopRow themselves once the current row
        // leaves the window.
        KVprj_current()->listTopRow = c.top;
        switch (entry.op) {
        case Create: KVmsl_create(); break;
        case Delete: KVmsl_deleteCurrent(); break;
        case Up: KVmsl_moveCurrentUp(); break;
        case Down: KVmsl_moveCurrentDown(); break;
        }
        EXPECT_EQ(KVprj_current()->listTopRow, c.expectedTop);
    }
}

TEST_F(Projects, KeySelectionStaysInsideTheKeys)
{
    createProjects(1);
    createMultisamples(1);
    KVmsl* ms = KVmsl_current();
    // Both ends, 36 and 96, belong to the range. Setting a single key checks the upper end but not
    // the lower one.
    ms->KBrangeIn = 36;
    ms->KBrangeOut = 96;

    KVkey_setSelected(20, true); // below the range: accepted
    EXPECT_EQ(ms->keys[20].selected, 1);
    KVkey_setSelected(97, true); // above: ignored
    EXPECT_EQ(ms->keys[97].selected, 0);

    // Key 37 is off the step of 12 and key 20 is below the range. Both must survive, since
    // stepping adds keys and clears none.
    ms->keys[37].selected = 1;
    KVkey_selectEveryNth(12);
    std::vector<int> selected;
    for (int k = 0; k < KV_KEYS; ++k) {
        if (ms->keys[k].selected)
            selected.push_back(k);
    }
    EXPECT_EQ(selected, (std::vector<int>{20, 36, 37, 48, 60, 72, 84, 96}));

    KVkey_deselectAll();
    KVkey_invertSelectionInRange();
    EXPECT_EQ(ms->keys[35].selected, 0);
    EXPECT_EQ(ms->keys[36].selected, 1);
    EXPECT_EQ(ms->keys[96].selected, 1);
    // Undoes the first inversion, so key 50 is off again before the whole range is selected.
    KVkey_invertSelectionInRange();
    KVkey_selectAllInRange();
    EXPECT_EQ(ms->keys[50].selected, 1);
    EXPECT_EQ(ms->keys[97].selected, 0);

    // A range from a file or a named parameter beyond the keys: nothing outside
    // the 128 records is touched (the sanitizers watch), and the loops end.
    ms->KBrangeIn = -5;
    ms->KBrangeOut = 200;
    KVkey_deselectAll();
    // 150 lies inside the range up to 200 but past the last key, so checking the range alone would
    // let it through.
    KVkey_setSelected(150, true);
    KVkey_setSelected(127, true);
    EXPECT_EQ(ms->keys[127].selected, 1);
    // A step of 0 or less would never reach the upper end, so these calls have to return without
    // stepping.
    KVkey_selectEveryNth(0);
    KVkey_selectEveryNth(-3);
    KVkey_deselectAll();
    KVkey_selectEveryNth(4); // from -5: -1, 3, 7, ...
    // Steps count from the lower end even when it is negative: -5 + 4 * 33 = 127 is hit, 0 is not.
    EXPECT_EQ(ms->keys[3].selected, 1);
    EXPECT_EQ(ms->keys[0].selected, 0);
    EXPECT_EQ(ms->keys[127].selected, 1);
    KVkey_selectAllInRange();
    KVkey_invertSelectionInRange();
    for (const KVmsl_key& key : ms->keys)
        EXPECT_EQ(key.selected, 0);
    // The lower end is now above the upper end of 200 and beyond the keys, so there is nothing to
    // select.
    ms->KBrangeIn = 300;
    KVkey_selectEveryNth(1);
    KVkey_selectAllInRange();
}

TEST_F(Projects, NamesAreFoundExactlyButUniqueIgnoringCase)
{
    createProjects(2);
    KVutil_copyText(KVprj_get(0)->name, "Piano");
    KVutil_copyText(KVprj_get(1)->name, "Organ");
    EXPECT_EQ(KVprj_findByName("Piano"), 0);
    EXPECT_EQ(KVprj_findByName("piano"), -1);
    EXPECT_EQ(KVprj_isNameFree("piano"), 0);
    EXPECT_EQ(KVprj_isNameFree("Pianos"), 1);

    char message[KV_MSG_SIZE] = "old";
    // A project does not clash with itself: "Organ" is in the list, yet unique for project 1. The
    // check also has to clear the old text.
    EXPECT_EQ(KVprj_checkNameUnique(KVprj_get(1), message), 1);
    EXPECT_STREQ(message, "");
    KVutil_copyText(KVprj_get(1)->name, "piano");
    // "Piano" and "piano" differ in case alone, and the message quotes the spelling of the project
    // being checked.
    EXPECT_EQ(KVprj_checkNameUnique(KVprj_get(1), message), 0);
    EXPECT_STREQ(message, "The name \"piano\" is already used.\nPlease choose another name.");
    EXPECT_EQ(KVprj_checkNameUnique(KVprj_get(1), nullptr), 0);
    // Not only ASCII letters.
    KVutil_copyText(KVprj_get(1)->name, "Kl\xc3\xa4nge");
    // The two spellings differ in the second UTF-8 byte of the umlaut, a4 against 84, which
    // folding ASCII letters alone would not match.
    EXPECT_EQ(KVprj_isNameFree("KL\xc3\x84NGE"), 0);
}

} // namespace

TEST(KeyRanges, KeyboardSizes)
{
    struct Case {
        int keys;
        bool found;
        short lowest, highest;
    } cases[] = {
        {37, true, 48, 84}, {49, true, 36, 84},  {61, true, 36, 96}, {76, true, 28, 103},
        {88, true, 21, 108}, {128, false, -1, -1}, {33, false, -1, -1},
    };
    // Both ends count, so 84 - 48 + 1 = 37 keys. For sizes without a range, 128 and 33, both
    // values must still be -1 afterwards.
    for (const Case& c : cases) {
        short lowest = -1, highest = -1;
        EXPECT_EQ(KVmsl_keyRangeOfKeyCount(c.keys, &lowest, &highest), c.found) << c.keys;
        EXPECT_EQ(lowest, c.lowest) << c.keys;
        EXPECT_EQ(highest, c.highest) << c.keys;
    }
    short lowest = 0, highest = 0;
    KVmsl_keyRange88(&lowest, &highest);
    EXPECT_EQ(lowest, 21);
    EXPECT_EQ(highest, 108);
}
