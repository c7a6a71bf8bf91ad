// Two versions of each file the program saves whole (project, settings, key
// sample), written through the program's own writers: the crash test's child
// writes them over and over until it is killed, the test writes the same
// versions as references.
#pragma once

#include <string>

enum class KVwriteKind { Project, Settings, Wav };

// The target's file name in the folder.
std::string kvWriteTargetName(KVwriteKind kind);
// Writes version 0 or 1 of kind into folder; false with a message on failure.
// The settings file goes to the engine's data folder, which the caller sets to
// folder.
bool kvWriteVersion(KVwriteKind kind, int version, const std::string& folder, std::string* message);
