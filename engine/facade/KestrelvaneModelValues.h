// What the views compute from records, names and files: nothing a view
// shows changes and nobody is told. The facade's door for these, so that
// gui/ calls no engine function of the records directly.
#pragma once

#include "kv_records.h"

#include <memory>
#include <string>

namespace ModelValues {

// "c", "c#", ... "h" for key modulo 12, then key / 12 - 2: 60 is "c3".
std::string noteName(int key);
// The index of a MIDI controller's entry in a multisample's controller table.
int controllerIndex(int controller);
// A layer recorded from the hosted plug-in rather than an audio input.
bool isPluginInput(const KVmsl* multisample);
// False for the sentinels "-No Audio In-" and "-No MIDI Out-".
bool hasAudioInDevice(const KVmsl* multisample);
bool hasMidiOutDevice(const KVmsl* multisample);
// The note and release seconds a key is recorded with (0 for a key that is
// not recorded); either output may be null.
void keyRecordingLengths(const KVmsl* multisample, int key, double* noteSeconds, double* releaseSeconds);
// The key's sample file in the project's data folder (record form).
std::string keySamplePath(int key, const KVprj* project, const char* multisampleName);
// Whether a selected key's file lies in the folder (also true when no key is
// selected).
bool keySamplesFoundIn(const KVprj* project, const char* folder);
// Whether the recorded, selected keys of the project loop: KV_LOOPS_*.
int loopState(const KVprj* project);
// An owned copy of a project for work off the window's thread; null when it
// does not fit in memory.
std::shared_ptr<KVprj> copyOf(const KVprj* project);

// Names among the loaded projects and files.
// Whether no loaded project has the name, compared ignoring case.
bool isProjectNameFree(const std::string& name);
// The name when free, else base-1, base-2 ...; empty when all are taken.
std::string uniqueProjectName(const std::string& name);
// The same among the multisamples of the current project.
std::string uniqueMultisampleName(const std::string& name);
// Whether a project file of that name lies beside the current project's.
bool projectFileExists(const std::string& name);

// The lowest and highest key of a keyboard of keyCount keys (37, 49, 61, 76,
// 88); false, with nothing stored, for a size that has no range of its own.
bool keyRangeOfKeyCount(int keyCount, short* lowest, short* highest);

} // namespace ModelValues
