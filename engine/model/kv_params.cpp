/*
 * Reads and writes fields of the current multisample or the settings block by name, driven by one
 * table of field offsets. Each access that can succeed goes through resolve, which picks the
 * record from the name, finds the row of the requested type and returns the address of the field's
 * bytes. The setters and getters then copy to or from that address. The functions at the end walk
 * the same table to count or list its rows.
 */
#include "kv_params.h"

#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <cstddef>
#include <cstring>

namespace {

// The order must match kTypeWords, which is indexed by these values.
enum class Type { Double, Int, Long, Short, Char, String };

// Zero cannot mark a missing field, because it is a valid offset: that of a record's first member.
constexpr size_t kNone = static_cast<size_t>(-1);

// One setting: its offset in the multisample and in the settings block (kNone
// where the record has no such parameter) and the field's size.
struct Setting {
    const char* key; // without the record, "." between parts
    Type type;
    size_t mslOffset;
    size_t prefsOffset;
    size_t size;
    // Checked by KVparam_setString alone, which is enough while the get-only rows are all strings.
    bool prefsGetOnly;
};

// The operand of sizeof is not evaluated, so the null pointer is never dereferenced.
#define KV_FIELD_SIZE(record, field) sizeof(static_cast<record*>(nullptr)->field)
// The size is taken from KVmsl but used for both records, so a field listed this way must have the
// same size in KVprefs. The key is the field's spelling, dots included, and offsetof reaches into
// nested members.
#define KV_BOTH(type, field) \
    { #field, type, offsetof(KVmsl, field), offsetof(KVprefs, field), KV_FIELD_SIZE(KVmsl, field), false }
#define KV_MSL(type, field) { #field, type, offsetof(KVmsl, field), kNone, KV_FIELD_SIZE(KVmsl, field), false }
#define KV_PREFS(type, field) \
    { #field, type, kNone, offsetof(KVprefs, field), KV_FIELD_SIZE(KVprefs, field), false }
#define KV_PREFS_GET(type, field) \
    { #field, type, kNone, offsetof(KVprefs, field), KV_FIELD_SIZE(KVprefs, field), true }

// The type in a row must fit the real width of the field, as the numeric accessors copy the size
// of their own value type: 4 bytes for Long, 2 for Short, 1 for Char.
const Setting kSettings[] = {
    KV_BOTH(Type::String, MIDIoutDevice),
    KV_BOTH(Type::Short, MIDIoutChannel),
    KV_BOTH(Type::Short, AutoSendReset),
    KV_BOTH(Type::Short, MIDIoutProgram_active),
    KV_BOTH(Type::Short, MIDIoutProgram),
    KV_BOTH(Type::Short, MIDIoutAttackVelocity),
    KV_BOTH(Type::Short, MIDIoutReleaseVelocity),
    KV_BOTH(Type::Short, MIDIoutAfterTouch),
    KV_BOTH(Type::String, AudioInDevice),
    KV_BOTH(Type::String, AudioInFormat),
    KV_BOTH(Type::Double, recordsettings.notelength1),
    KV_BOTH(Type::Char, recordsettings.notelength2_active),
    KV_BOTH(Type::Double, recordsettings.notelength2),
    KV_BOTH(Type::Double, recordsettings.releaselength1),
    KV_BOTH(Type::Char, recordsettings.releaselength2_active),
    KV_BOTH(Type::Double, recordsettings.releaselength2),
    KV_BOTH(Type::Char, recordsettings.clickpopred),
    KV_BOTH(Type::Char, recordsettings.zerocrossing),
    KV_BOTH(Type::Long, recordsettings.latency),
    KV_BOTH(Type::Double, recordsettings.thresPrecisionIn),
    KV_BOTH(Type::Double, recordsettings.thresPrecisionOut),
    KV_BOTH(Type::Double, recordsettings.recpause),
    KV_BOTH(Type::Char, recordsettings.autoloop),
    KV_BOTH(Type::Char, recordsettings.autogain),
    KV_BOTH(Type::Double, recordsettings.loopsearchlength),
    KV_BOTH(Type::Double, recordsettings.loopstart),
    KV_BOTH(Type::Double, recordsettings.loopoutsearchstart),
    KV_BOTH(Type::Double, recordsettings.xfadelength),
    KV_BOTH(Type::String, recordsettings.xfadetype),
    KV_BOTH(Type::Double, recordsettings.bfxfadelength),
    KV_BOTH(Type::String, recordsettings.bfxfadetype),
    KV_MSL(Type::Long, mappingsettings.range_start),
    KV_MSL(Type::Long, mappingsettings.range_end),
    KV_MSL(Type::Long, mappingsettings.mapTo),
    KV_MSL(Type::Short, KBrangeIn),
    KV_MSL(Type::Short, KBrangeOut),
    KV_PREFS_GET(Type::String, datapath),
    KV_PREFS_GET(Type::String, SampleEditor),
    KV_PREFS_GET(Type::String, TempDir),
    KV_PREFS(Type::Short, promptWhenDeleting),
    KV_PREFS(Type::Short, showPrjWizardAtStartup),
    KV_PREFS(Type::Short, ClickPopRedFade_in),
    KV_PREFS(Type::Short, ClickPopRedFade_out),
    KV_PREFS(Type::Short, loadPrjAtStartup),
};

#undef KV_BOTH
#undef KV_MSL
#undef KV_PREFS
#undef KV_PREFS_GET
#undef KV_FIELD_SIZE

// Whether name equals prefix + key with every "." of the key read as "_".
bool keyMatches(const std::string& name, const char* prefix, const char* key)
{
    // Comparing the lengths first rules out partial matches and keeps the loop inside name.
    // "msl_recordsettings_latency" has 26 characters: 4 for the prefix and 22 for the key. A dot
    // in the name itself never matches.
    const size_t prefixLength = std::strlen(prefix);
    const size_t keyLength = std::strlen(key);
    if (name.size() != prefixLength + keyLength || name.compare(0, prefixLength, prefix) != 0)
        return false;
    for (size_t i = 0; i < keyLength; ++i) {
        const char c = key[i] == '.' ? '_' : key[i];
        if (name[prefixLength + i] != c)
            return false;
    }
    return true;
}

// Null bytes mean that nothing was found. Otherwise they point into the live record, which is why
// the field is resolved anew for every access.
struct Field {
    char* bytes = nullptr;
    size_t size = 0;
    bool getOnly = false;
};

// The field a name addresses in the table of one type, or none.
Field resolve(const std::string& name, Type type)
{
    Field field;
    // The marker may stand anywhere for this choice, and "msl_" wins if both occur. keyMatches
    // still wants the prefix at the start, so "x_msl_KBrangeIn" finds nothing.
    const bool multisample = name.find("msl_") != std::string::npos;
    if (!multisample && name.find("prefs_") == std::string::npos)
        return field;
    char* record = nullptr;
    if (multisample) {
        KVmsl* ms = KVmsl_current();
        // Without a current multisample, every "msl_" name counts as not found.
        if (!ms)
            return field;
        record = reinterpret_cast<char*>(ms);
    } else {
        record = reinterpret_cast<char*>(&g_prefs);
    }
    for (const Setting& s : kSettings) {
        const size_t offset = multisample ? s.mslOffset : s.prefsOffset;
        // The type is part of the match: asking for "msl_KBrangeIn" as Long finds nothing, because
        // its row is Short.
        if (s.type != type || offset == kNone || !keyMatches(name, multisample ? "msl_" : "prefs_", s.key))
            continue;
        field.bytes = record + offset;
        field.size = s.size;
        field.getOnly = !multisample && s.prefsGetOnly;
        return field;
    }
    return field;
}

// Copies the value's bytes with memcpy, so the char pointer need not be cast to the field's type.
// T must have the width of the fields listed under type.
template <typename T>
void setValue(const std::string& name, Type type, T value, bool& found)
{
    const Field field = resolve(name, type);
    found = field.bytes != nullptr;
    if (found)
        std::memcpy(field.bytes, &value, sizeof value);
}

template <typename T>
T getValue(const std::string& name, Type type, bool& found)
{
    const Field field = resolve(name, type);
    found = field.bytes != nullptr;
    // Value-initialised, so a name that is not found returns zero.
    T value{};
    if (found)
        std::memcpy(&value, field.bytes, sizeof value);
    return value;
}

} // namespace

void KVparam_setDouble(const std::string& name, double value, bool& found)
{
    setValue(name, Type::Double, value, found);
}

double KVparam_getDouble(const std::string& name, bool& found)
{
    return getValue<double>(name, Type::Double, found);
}

void KVparam_setInt(const std::string& name, int32_t value, bool& found)
{
    found = false;
}

int32_t KVparam_getInt(const std::string& name, bool& found)
{
    found = false;
    return 0;
}

void KVparam_setLong(const std::string& name, int32_t value, bool& found)
{
    setValue(name, Type::Long, value, found);
}

int32_t KVparam_getLong(const std::string& name, bool& found)
{
    return getValue<int32_t>(name, Type::Long, found);
}

void KVparam_setShort(const std::string& name, int16_t value, bool& found)
{
    setValue(name, Type::Short, value, found);
}

int16_t KVparam_getShort(const std::string& name, bool& found)
{
    return getValue<int16_t>(name, Type::Short, found);
}

void KVparam_setChar(const std::string& name, uint8_t value, bool& found)
{
    setValue(name, Type::Char, value, found);
}

uint8_t KVparam_getChar(const std::string& name, bool& found)
{
    return getValue<uint8_t>(name, Type::Char, found);
}

void KVparam_setString(const std::string& name, const std::string& value, bool& found)
{
    const Field field = resolve(name, Type::String);
    // A get-only field is reported as not found here, although KVparam_getString finds it under
    // the same name.
    found = field.bytes != nullptr && !field.getOnly;
    if (found)
        KVutil_copyText(field.bytes, field.size, value.c_str());
}

std::string KVparam_getString(const std::string& name, bool& found)
{
    const Field field = resolve(name, Type::String);
    found = field.bytes != nullptr;
    if (!found)
        return std::string();
    return std::string(field.bytes, KVutil_textLength(field.bytes, field.size));
}

static const char* const kTypeWords[] = {"double", "int", "long", "short", "char", "string"};

// Any record word other than "msl" counts the settings block. Rows present in both records count
// for either one, and an unknown type word gives 0.
int KVparam_tableSize(const char* type, const char* record)
{
    const bool multisample = std::strcmp(record, "msl") == 0;
    int count = 0;
    for (const Setting& s : kSettings) {
        if (std::strcmp(kTypeWords[static_cast<int>(s.type)], type) == 0
            && (multisample ? s.mslOffset : s.prefsOffset) != kNone)
            ++count;
    }
    return count;
}

std::vector<KVparamName> KVparam_prefsNames()
{
    std::vector<KVparamName> names;
    for (const Setting& s : kSettings) {
        if (s.prefsOffset == kNone || s.prefsGetOnly)
            continue;
        std::string name = std::string("prefs_") + s.key;
        // Turns the key into the form keyMatches accepts, so each name works with the accessors of
        // its type: "recordsettings.latency" becomes "prefs_recordsettings_latency" with the word
        // "long".
        for (char& c : name)
            if (c == '.')
                c = '_';
        // The type word points to a string literal, so it stays valid for as long as the program
        // runs.
        names.push_back({name, kTypeWords[static_cast<int>(s.type)]});
    }
    return names;
}
