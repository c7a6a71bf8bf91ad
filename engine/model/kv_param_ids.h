// The named parameters the facade sets and the forms' widgets are bound to:
// each identity once, with the name it is known by (in a bound widget's
// object name and in the listeners' reports) and its value type. The name
// is the identity itself spelt out, so the two cannot part; a test holds the
// list and the table that finds each parameter's field to each other.
#pragma once

#include <string>

enum class KVparamType { Double, Int, Long, Short, Char, String };

// X(identity, type): "msl_" parameters belong to the current multisample,
// "prefs_" ones to the settings block. The two int parameters have no field:
// setting one stores nothing and only tells the listeners.
#define KV_PARAMETERS(X) \
    X(msl_MIDIoutDevice, String) \
    X(msl_MIDIoutChannel, Short) \
    X(msl_AutoSendReset, Short) \
    X(msl_MIDIoutProgram_active, Short) \
    X(msl_MIDIoutProgram, Short) \
    X(msl_MIDIoutAttackVelocity, Short) \
    X(msl_MIDIoutReleaseVelocity, Short) \
    X(msl_MIDIoutAfterTouch, Short) \
    X(msl_AudioInDevice, String) \
    X(msl_AudioInFormat, String) \
    X(msl_AudioInChannelL, Int) \
    X(msl_AudioInChannelR, Int) \
    X(msl_recordsettings_notelength1, Double) \
    X(msl_recordsettings_notelength2_active, Char) \
    X(msl_recordsettings_notelength2, Double) \
    X(msl_recordsettings_releaselength1, Double) \
    X(msl_recordsettings_releaselength2_active, Char) \
    X(msl_recordsettings_releaselength2, Double) \
    X(msl_recordsettings_clickpopred, Char) \
    X(msl_recordsettings_zerocrossing, Char) \
    X(msl_recordsettings_latency, Long) \
    X(msl_recordsettings_thresPrecisionIn, Double) \
    X(msl_recordsettings_thresPrecisionOut, Double) \
    X(msl_recordsettings_recpause, Double) \
    X(msl_recordsettings_autoloop, Char) \
    X(msl_recordsettings_autogain, Char) \
    X(msl_recordsettings_loopsearchlength, Double) \
    X(msl_recordsettings_loopstart, Double) \
    X(msl_recordsettings_loopoutsearchstart, Double) \
    X(msl_recordsettings_xfadelength, Double) \
    X(msl_recordsettings_xfadetype, String) \
    X(msl_recordsettings_bfxfadelength, Double) \
    X(msl_recordsettings_bfxfadetype, String) \
    X(msl_mappingsettings_range_start, Long) \
    X(msl_mappingsettings_range_end, Long) \
    X(msl_mappingsettings_mapTo, Long) \
    X(msl_KBrangeIn, Short) \
    X(msl_KBrangeOut, Short) \
    X(prefs_MIDIoutDevice, String) \
    X(prefs_MIDIoutChannel, Short) \
    X(prefs_AutoSendReset, Short) \
    X(prefs_MIDIoutProgram_active, Short) \
    X(prefs_MIDIoutProgram, Short) \
    X(prefs_MIDIoutAttackVelocity, Short) \
    X(prefs_MIDIoutReleaseVelocity, Short) \
    X(prefs_MIDIoutAfterTouch, Short) \
    X(prefs_AudioInDevice, String) \
    X(prefs_AudioInFormat, String) \
    X(prefs_recordsettings_notelength1, Double) \
    X(prefs_recordsettings_notelength2_active, Char) \
    X(prefs_recordsettings_notelength2, Double) \
    X(prefs_recordsettings_releaselength1, Double) \
    X(prefs_recordsettings_releaselength2_active, Char) \
    X(prefs_recordsettings_releaselength2, Double) \
    X(prefs_recordsettings_clickpopred, Char) \
    X(prefs_recordsettings_zerocrossing, Char) \
    X(prefs_recordsettings_latency, Long) \
    X(prefs_recordsettings_thresPrecisionIn, Double) \
    X(prefs_recordsettings_thresPrecisionOut, Double) \
    X(prefs_recordsettings_recpause, Double) \
    X(prefs_recordsettings_autoloop, Char) \
    X(prefs_recordsettings_autogain, Char) \
    X(prefs_recordsettings_loopsearchlength, Double) \
    X(prefs_recordsettings_loopstart, Double) \
    X(prefs_recordsettings_loopoutsearchstart, Double) \
    X(prefs_recordsettings_xfadelength, Double) \
    X(prefs_recordsettings_xfadetype, String) \
    X(prefs_recordsettings_bfxfadelength, Double) \
    X(prefs_recordsettings_bfxfadetype, String) \
    X(prefs_datapath, String) \
    X(prefs_SampleEditor, String) \
    X(prefs_TempDir, String) \
    X(prefs_promptWhenDeleting, Short) \
    X(prefs_showPrjWizardAtStartup, Short) \
    X(prefs_ClickPopRedFade_in, Short) \
    X(prefs_ClickPopRedFade_out, Short) \
    X(prefs_loadPrjAtStartup, Short)

enum class KVparam {
#define KV_PARAM_IDENTITY(name, type) name,
    KV_PARAMETERS(KV_PARAM_IDENTITY)
#undef KV_PARAM_IDENTITY
};

struct KVparamEntry {
    KVparam param;
    const char* name;
    KVparamType type;
};

// Every parameter once, in the order above.
extern const KVparamEntry kKVparams[77];

// The parameter's name ("msl_AudioInDevice" for KVparam::msl_AudioInDevice).
const char* KVparam_name(KVparam param);
// The parameter of a name; false for a name no parameter has (the case counts).
bool KVparam_fromName(const std::string& name, KVparam* param);
// Whether a reported name is the parameter's.
bool KVparam_is(const std::string& name, KVparam param);
