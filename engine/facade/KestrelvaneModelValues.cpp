/*
 * Forwards the facade's value queries to the engine's KV functions and returns their answers. It
 * keeps no state and checks no arguments, so whatever those functions require of a pointer, key or
 * name is required of the caller here too.
 */
#include "KestrelvaneModelValues.h"

#include "kv_estimate.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_recording_pass.h"

namespace ModelValues {

std::string noteName(int key) { return KVkey_noteName(key); }
int controllerIndex(int controller) { return KVmsl_controllerIndex(controller); }
bool isPluginInput(const KVmsl* multisample) { return KVmsl_isPluginInput(multisample); }
bool hasAudioInDevice(const KVmsl* multisample) { return KVmsl_hasAudioInDevice(multisample); }
bool hasMidiOutDevice(const KVmsl* multisample) { return KVmsl_hasMidiOutDevice(multisample); }

void keyRecordingLengths(const KVmsl* multisample, int key, double* noteSeconds, double* releaseSeconds)
{
    KVmsl_keyRecordingLengths(multisample, key, noteSeconds, releaseSeconds);
}

std::string keySamplePath(int key, const KVprj* project, const char* multisampleName)
{
    return KVkey_samplePath(key, project, multisampleName);
}

bool keySamplesFoundIn(const KVprj* project, const char* folder) { return KVprj_keySamplesFoundIn(project, folder); }
int loopState(const KVprj* project) { return KVprj_loopState(project); }
// The result is a shared_ptr, so the caller has nothing to delete.
std::shared_ptr<KVprj> copyOf(const KVprj* project) { return KVprj_copyOf(project); }

// Any nonzero answer becomes true and 0 becomes false. The name is passed as a C string, so it
// ends at its first null character.
bool isProjectNameFree(const std::string& name) { return KVprj_isNameFree(name.c_str()) != 0; }
std::string uniqueProjectName(const std::string& name) { return KVprj_uniqueName(name); }
std::string uniqueMultisampleName(const std::string& name) { return KVmsl_uniqueName(name); }
bool projectFileExists(const std::string& name) { return KVprj_fileExists(name.c_str()); }

// Both bounds are written through short pointers, so an int variable, as keys use elsewhere here,
// cannot receive them.
bool keyRangeOfKeyCount(int keyCount, short* lowest, short* highest)
{
    return KVmsl_keyRangeOfKeyCount(keyCount, lowest, highest);
}

} // namespace ModelValues
