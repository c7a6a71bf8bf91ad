/*
 * Checks access to settings by text name: a prefix chooses the current multisample or the global
 * preferences, and the type of the function chooses the table that is searched. Getters and
 * setters report through a found flag, so the tests look at that flag as well as at the field
 * itself. The last test ties the enum of identities, their names and the tables together, so that
 * an entry added to one of them but not to the others is noticed. The fixture resets the projects
 * around each test because the multisample names depend on which one is current.
 */
#include "kv_param_ids.h"
#include "kv_params.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace {

class Params : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
    }
    void TearDown() override { KVprj_reset(); }
    // Creates a project only if there is none, then a multisample that becomes the current one.
    // Names starting with "msl_" refer to the newest multisample after each call.
    static KVmsl* addMultisample()
    {
        if (!KVprj_current())
            KVprj_create();
        KVmsl_create();
        return KVmsl_current();
    }
    KVtestDataFolder data_;
};

TEST_F(Params, NameResolution)
{
    addMultisample();
    bool found = true;
    struct Case {
        const char* name;
        bool expected;
    };
    const Case doubles[] = {
        {"msl_recordsettings_notelength1", true},
        {"prefs_recordsettings_notelength1", true},
        {"msl.recordsettings.notelength1", false},
        {"MSL_recordsettings_notelength1", false},
        {"xmsl_recordsettings_notelength1", false},
        {"prefs_msl_recordsettings_notelength1", false}, // contains msl_: never tried as prefs
        {"msl_MIDIoutChannel", false},                   // a short
        {"msl_recordsettings_notelength", false},
        {"", false},
    };
    for (const Case& c : doubles) {
        SCOPED_TRACE(c.name);
        // The value is ignored here; only the flag tells an unknown name from a setting that
        // happens to be 0.
        KVparam_getDouble(c.name, found);
        EXPECT_EQ(found, c.expected);
    }
    // KBrangeIn and mapTo exist for multisamples only, so the prefs form of the name is refused.
    // Type, prefix and field must all match.
    KVparam_setShort("prefs_KBrangeIn", 3, found);
    EXPECT_FALSE(found);
    KVparam_setLong("prefs_mappingsettings_mapTo", 2, found);
    EXPECT_FALSE(found);
    KVparam_setLong("msl_mappingsettings_mapTo", 2, found);
    EXPECT_TRUE(found);
    // AudioInChannelL has an identity of type int, but the int table is empty. The setter is
    // refused, the getter returns 0, and the field itself keeps its initial -1.
    KVparam_setInt("msl_AudioInChannelL", 3, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(KVparam_getInt("msl_AudioInChannelL", found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(KVmsl_current()->AudioInChannelL[0], -1);

    // Every table holds exactly its settings.
    const struct {
        const char* type;
        int msl;
        int prefs;
    } sizes[] = {{"double", 12, 12}, {"int", 0, 0}, {"long", 4, 1}, {"short", 9, 12}, {"char", 6, 6}, {"string", 5, 8}};
    for (const auto& s : sizes) {
        EXPECT_EQ(KVparam_tableSize(s.type, "msl"), s.msl) << s.type;
        EXPECT_EQ(KVparam_tableSize(s.type, "prefs"), s.prefs) << s.type;
    }
}

TEST_F(Params, WritesOnlyTheAddressedField)
{
    bool found = true;
    // No project: multisample names are not found.
    KVparam_setDouble("msl_recordsettings_notelength1", 3.0, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(KVparam_getDouble("msl_recordsettings_notelength1", found), 0.0);
    EXPECT_FALSE(found);

    KVmsl* first = addMultisample();
    KVparam_setDouble("msl_recordsettings_notelength1", 3.0, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(first->recordsettings.notelength1, 3.0);
    EXPECT_EQ(KVparam_getDouble("msl_recordsettings_notelength1", found), 3.0);

    // The settings block's default reaches only the next new multisample.
    KVparam_setDouble("prefs_recordsettings_notelength1", 7.5, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(first->recordsettings.notelength1, 3.0);
    // This also makes the second multisample current, so the msl_ writes below go to it and no
    // longer to the first.
    EXPECT_EQ(addMultisample()->recordsettings.notelength1, 7.5);

    KVparam_setShort("msl_MIDIoutChannel", 20, found); // no range test
    EXPECT_EQ(KVmsl_current()->MIDIoutChannel, 20);
    KVparam_setShort("msl_KBrangeOut", 200, found);
    EXPECT_EQ(KVparam_getShort("msl_KBrangeOut", found), 200);
    KVparam_setChar("msl_recordsettings_autoloop", 2, found);
    EXPECT_EQ(KVmsl_current()->recordsettings.autoloop, 2);
    KVparam_setLong("msl_recordsettings_latency", -7, found);
    EXPECT_EQ(KVparam_getLong("msl_recordsettings_latency", found), -7);
    KVparam_setShort("prefs_loadPrjAtStartup", 0, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(g_prefs.loadPrjAtStartup, 0);
    // The setters change the field and nothing else; a caller that wants the project marked as
    // modified has to do that itself.
    EXPECT_FALSE(KVprj_current()->modified);
}

TEST_F(Params, Strings)
{
    KVmsl* ms = addMultisample();
    bool found = false;
    KVparam_setString("msl_recordsettings_xfadetype", "Exponential^3", found);
    EXPECT_TRUE(found);
    KVparam_setString("msl_recordsettings_xfadetype", "Log2", found);
    // The new text and its terminator; the old bytes after it stay.
    EXPECT_EQ(std::memcmp(ms->recordsettings.xfadetype, "Log2\0ential^3\0", 14), 0);
    EXPECT_EQ(KVparam_getString("msl_recordsettings_xfadetype", found), "Log2");

    KVparam_setString("msl_recordsettings_xfadetype", "123456789012345", found); // 15 fits
    EXPECT_STREQ(ms->recordsettings.xfadetype, "123456789012345");
    // The 19 characters are cut to 15 and the call does not overrun the field, whose last byte is
    // needed for the terminator. The device name below is cut from 100 to 67 characters in the
    // same way.
    KVparam_setString("msl_recordsettings_xfadetype", "1234567890123456789", found); // stays terminated
    EXPECT_STREQ(ms->recordsettings.xfadetype, "123456789012345");
    const std::string longName(100, 'a');
    KVparam_setString("msl_AudioInDevice", longName, found);
    EXPECT_EQ(std::strlen(ms->AudioInDevice), 67u);

    // A copy is kept, because comparing the field with itself later would prove nothing.
    const std::string datapath = g_prefs.datapath;
    EXPECT_EQ(KVparam_getString("prefs_datapath", found), datapath);
    EXPECT_TRUE(found);
    // The data path can be read by name but not set by name: the flag turns false and the stored
    // path stays.
    KVparam_setString("prefs_datapath", "/elsewhere", found);
    EXPECT_FALSE(found);
    EXPECT_EQ(std::string(g_prefs.datapath), datapath);
    KVparam_getString("prefs_SampleEditor", found);
    EXPECT_TRUE(found);
    EXPECT_EQ(KVparam_getString("prefs_nothing", found), "");
    EXPECT_FALSE(found);
}

// Whether the parameter table finds a field for the entry's name in the table
// of the entry's type.
bool findsField(const KVparamEntry& entry)
{
    // Only getters are called, so asking about an entry changes no setting. The flag starts as
    // false, so a type without a case here would count as not found.
    bool found = false;
    switch (entry.type) {
    case KVparamType::Double: KVparam_getDouble(entry.name, found); break;
    case KVparamType::Int: KVparam_getInt(entry.name, found); break;
    case KVparamType::Long: KVparam_getLong(entry.name, found); break;
    case KVparamType::Short: KVparam_getShort(entry.name, found); break;
    case KVparamType::Char: KVparam_getChar(entry.name, found); break;
    case KVparamType::String: KVparam_getString(entry.name, found); break;
    }
    return found;
}

// Walks the entry list in both directions: from each entry to its name, identity and field, then
// from the enum and the tables back to the entries. The enum loop relies on consecutive values
// between msl_MIDIoutDevice and prefs_loadPrjAtStartup, so a value added outside these two needs
// the bounds changed.
TEST_F(Params, EveryIdentityRoundTripsThroughItsNameAndEachIsListedOnce)
{
    addMultisample();
    // The order must be that of KVparamType, because the type's numeric value is used as the index
    // below.
    static const char* const kWords[] = {"double", "int", "long", "short", "char", "string"};
    std::set<KVparam> params;
    std::set<std::string> names;
    std::map<std::pair<std::string, std::string>, int> perTable; // (type word, record) -> identities
    for (const KVparamEntry& entry : kKVparams) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(params.insert(entry.param).second) << "listed twice";
        EXPECT_TRUE(names.insert(entry.name).second) << "name given twice";
        EXPECT_STREQ(KVparam_name(entry.param), entry.name);
        KVparam back = KVparam::prefs_loadPrjAtStartup;
        // This has to be an ASSERT: back starts with a real identity, which would otherwise be
        // compared as if it had been looked up.
        ASSERT_TRUE(KVparam_fromName(entry.name, &back));
        EXPECT_EQ(back, entry.param);
        EXPECT_TRUE(KVparam_is(entry.name, entry.param));
        // Every identity reaches a field of its type; the int ones have none.
        EXPECT_EQ(findsField(entry), entry.type != KVparamType::Int);
        const std::string name = entry.name;
        // Whatever does not start with "msl_" is counted as prefs, and the next check makes sure
        // that it really has that prefix.
        const std::string record = name.compare(0, 4, "msl_") == 0 ? "msl" : "prefs";
        EXPECT_TRUE(record == "msl" || name.compare(0, 6, "prefs_") == 0);
        ++perTable[{kWords[static_cast<int>(entry.type)], record}];
    }
    // Every value of the enum, from the first to the last, has its entry.
    for (int i = static_cast<int>(KVparam::msl_MIDIoutDevice); i <= static_cast<int>(KVparam::prefs_loadPrjAtStartup);
         ++i)
        EXPECT_EQ(params.count(static_cast<KVparam>(i)), 1u) << i;
    // And every field the table finds has an identity.
    for (const char* word : {"double", "long", "short", "char", "string"}) {
        // The word "int" is left out of the outer loop because its identities have no fields, so
        // the two counts would differ there on purpose.
        for (const char* record : {"msl", "prefs"}) {
            // Indexing the map yields 0 for a pair that no entry had, so a table with fields but
            // no identities fails the comparison.
            const int identities = perTable[std::make_pair(std::string(word), std::string(record))];
            EXPECT_EQ(identities, KVparam_tableSize(word, record)) << word << " " << record;
        }
    }
    // The names forms and reports go by, byte for byte; other spellings name none.
    const struct {
        KVparam param;
        const char* name;
    } known[] = {{KVparam::msl_MIDIoutDevice, "msl_MIDIoutDevice"},
                 {KVparam::msl_recordsettings_notelength2_active, "msl_recordsettings_notelength2_active"},
                 {KVparam::msl_mappingsettings_range_start, "msl_mappingsettings_range_start"},
                 {KVparam::msl_AudioInChannelL, "msl_AudioInChannelL"},
                 {KVparam::prefs_ClickPopRedFade_out, "prefs_ClickPopRedFade_out"},
                 {KVparam::prefs_datapath, "prefs_datapath"}};
    for (const auto& k : known)
        EXPECT_STREQ(KVparam_name(k.param), k.name);
    // The variable starts with a known value so that the check after the loop can show that a
    // failed lookup leaves the output untouched.
    KVparam none = KVparam::msl_KBrangeIn;
    for (const char* wrong : {"msl.recordsettings.notelength1", "MSL_KBrangeIn", "msl_KBrangein", "", "KBrangeIn",
                              "prefs_KBrangeIn", "msl_datapath"})
        EXPECT_FALSE(KVparam_fromName(wrong, &none)) << wrong;
    EXPECT_EQ(none, KVparam::msl_KBrangeIn);
}

} // namespace
