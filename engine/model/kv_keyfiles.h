// Key-sample files: every recorded or imported key sample is one WAV file in
// its project's data folder, named
//   <data path>\<project> - <multisample> - <key, 3 digits> - <note name>.wav
// This area names them, finds them, and deletes, renames, moves and copies
// them, also when a project or multisample gets a new name. GUI thread only.
//
// Project and multisample names become parts of file names here: each "/",
// "\", ":" and control character in them is written as "_", so a name can
// never reach outside its folder. The records keep the name as typed.
#pragma once

#include "kv_records.h"

#include <functional>
#include <string>

class QDir;

// "c", "c#", ... "h" for key modulo 12, then key / 12 - 2: 0 is c-2, 60 c3.
std::string KVkey_noteName(int key);

// A name as it becomes part of a file name (see above).
std::string KVutil_fileNamePart(const char* name);
// Whether a name can stand as a whole file name: not empty, "." or "..".
bool KVutil_isUsableFileName(const std::string& part);

// The longest file or folder name, in bytes, the FAT (long names) and exFAT
// cards of the samplers hold.
const size_t KV_CARD_NAME_BYTES = 255;
// A file or folder name (UTF-8) for a device's FAT or exFAT card, which cannot
// hold '"', "*", "<", ">", "?" or "|", nor a name ending in a dot or a blank:
// besides what KVutil_fileNamePart replaces, those characters become "_" in
// the stem, and a name without extension gets "_" for its trailing dots and
// blanks. The stem is cut at a character boundary so that stem and extension
// ("" or ".wav" and the like) stay within KV_CARD_NAME_BYTES.
std::string KVutil_cardFileName(const std::string& stem, const std::string& extension = std::string());
// Whether a record name can become part of a file name (see above); false
// with the refusal text in message.
bool KVutil_checkFileName(const char* name, char* message, size_t messageSize);

// "<project> - <multisample> - 060 - c3.wav"
std::string KVkey_sampleFileName(const char* projectName, const char* multisampleName, int key);
// The file in a folder (record form, backslash; one trailing separator of the
// folder is dropped).
std::string KVkey_samplePathIn(const char* folder, const char* projectName, const char* multisampleName, int key);

// The key-sample path of a project's key into a caller's buffer (cut to fit).
void KVkey_buildWavPath(const KVprj* project, const char* multisampleName, int key, char* buffer,
                        size_t bufferSize);
// The same path as text.
std::string KVkey_samplePath(int key, const KVprj* project, const char* multisampleName);
bool KVkey_sampleFileExists(const KVprj* project, const KVmsl* multisample, int key);
// Recomputes hasSample of every key of the current multisample, or of every
// multisample of the current project; nothing without a current project.
void KVkey_refreshSampleFlags(bool allMultisamples);
// Removes the key's file; false when it was not there or could not be removed.
bool KVkey_deleteSampleFile(int key, const KVprj* project, const char* multisampleName);

// True when the file of at least one selected key lies in folder, or when no
// key is selected at all (nothing to look for).
bool KVprj_keySamplesFoundIn(const KVprj* project, const char* folder);
// Moves (or copies) the key-sample files of every multisample from the former
// project name and data folder to the project's current name and data path.
// checkOnly: changes nothing and answers false when a target file exists.
// Otherwise existing targets are replaced, all or nothing: when one file
// cannot be moved, every file is put back where it was and message says which
// file failed and why.
bool KVprj_relocateKeySamples(const KVprj* project, const char* formerName, const char* formerFolder,
                              bool checkOnly, bool copy, char* message = nullptr, size_t messageSize = 0);
bool KVmsl_relocateKeySamples(const char* targetProject, const char* targetFolder, const char* targetMultisample,
                              const char* sourceProject, const char* sourceFolder, const char* sourceMultisample,
                              bool checkOnly, bool copy, char* message = nullptr, size_t messageSize = 0);

// Gives a project or multisample a new name (cut to its field), and its files
// follow: the project file and the key samples of every multisample, or the
// multisample's key samples. Files under the new name are replaced. All or
// nothing: on failure the record keeps its name, every file is where it was
// and message says why (also for a name that cannot be a file name).
bool KVprj_rename(KVprj* project, const char* name, char* message, size_t messageSize);
bool KVmsl_rename(const KVprj* project, KVmsl* multisample, const char* name, char* message, size_t messageSize);
// Whether those renames would replace key-sample files that exist under the
// new name.
bool KVprj_renameReplacesFiles(const KVprj* project, const char* name);
bool KVmsl_renameReplacesFiles(const KVprj* project, const KVmsl* multisample, const char* name);
// Copies the multisample's key-sample files to the names they have under
// another multisample name, replacing existing ones; all or nothing.
bool KVmsl_copyKeySampleFiles(const KVprj* project, const KVmsl* multisample, const char* name, char* message,
                              size_t messageSize);

// The project file of a project lies in its folder, or in its data path while
// it has never been saved; both of these work there.
std::string KVprj_fileFolder(const KVprj* project);
// Renames the project file of the former name to the project's current name.
bool KVprj_renameFile(const KVprj* project, const char* formerName);
// Whether a project file of that name exists beside the current project's file
// (in the settings' data path when no project is loaded).
bool KVprj_fileExists(const char* name);
// The name when it is free; otherwise base-1, base-2 ... (a trailing "-N"
// continues from N), at most 20 tries; empty when all are taken. Candidates
// are tested as their name fields would hold them.
std::string KVutil_uniqueName(const std::string& name, const std::function<bool(const char*)>& isFree);
// Free: no loaded project has the name, compared ignoring case.
std::string KVprj_uniqueName(const std::string& name);
// Free: no multisample of the current project has exactly that name.
std::string KVmsl_uniqueName(const std::string& name);

// The MIDI key a file name names ("Flute c3" is 60, "PIANO_H2" 59), -1 when none.
int KVkey_keyFromFileName(const char* path);
// Copies a WAV file, with silent frames added before and after when asked.
// keepExisting: an existing target is left alone and the answer is false.
bool KVkey_copySampleFile(const char* sourcePath, const char* targetPath, int framesBefore, int framesAfter,
                          bool keepExisting, char* message);

// True when the folder exists or was created with its missing parents.
bool KVutil_ensureDir(const char* folder);
// Creates the one folder dir stands for when its parent exists.
void KVutil_makeDir(const QDir& dir);

// False for the sentinels "-No Audio In-" and "-No MIDI Out-".
bool KVmsl_hasAudioInDevice(const KVmsl* multisample);
bool KVmsl_hasMidiOutDevice(const KVmsl* multisample);
