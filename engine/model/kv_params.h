// Named parameters: the settings of the current multisample and of the
// settings block that forms edit, read and written by name.
//
// A name containing "msl_" addresses the current multisample, otherwise one
// containing "prefs_" the settings block. The name must equal a parameter key
// ("msl.recordsettings.notelength1") with every "." read as "_", whole and
// case-sensitive, in the table of the operation's own type. Values are stored
// exactly as given: no range test. `found` is set on every call. Nothing else
// changes; the project's modified flag is left alone and nobody is notified
// (the model facade wraps these and notifies).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void KVparam_setDouble(const std::string& name, double value, bool& found);
double KVparam_getDouble(const std::string& name, bool& found);
// There are no int parameters: never found, nothing written, 0 returned.
void KVparam_setInt(const std::string& name, int32_t value, bool& found);
int32_t KVparam_getInt(const std::string& name, bool& found);
void KVparam_setLong(const std::string& name, int32_t value, bool& found);
int32_t KVparam_getLong(const std::string& name, bool& found);
void KVparam_setShort(const std::string& name, int16_t value, bool& found);
int16_t KVparam_getShort(const std::string& name, bool& found);
void KVparam_setChar(const std::string& name, uint8_t value, bool& found);
uint8_t KVparam_getChar(const std::string& name, bool& found);
// Copies the text up to its first NUL, cut to fit the field with its
// terminator; bytes after the new terminator keep their contents. The
// settings block's datapath, SampleEditor and TempDir are read-only here.
void KVparam_setString(const std::string& name, const std::string& value, bool& found);
std::string KVparam_getString(const std::string& name, bool& found);

// The keys of one type's table ("msl" or "prefs"), for tests of completeness.
// type is one of "double", "int", "long", "short", "char", "string"; get-only
// string keys are included.
int KVparam_tableSize(const char* type, const char* record);

// Every parameter of the settings block by its full name ("prefs_" and the key
// with "_" for "."), with its type word as above; get-only keys are left out.
struct KVparamName {
    std::string name;
    const char* type;
};
std::vector<KVparamName> KVparam_prefsNames();
