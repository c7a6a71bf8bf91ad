// Project files (".KVprj"): a magic text, a version, then the project's values
// and every multisample with its 128 keys, field by field, little-endian, with
// length-prefixed strings. Version 2980 is written; every version up to 2980
// is read. The key-sample audio is not in the file (see kv_keyfiles.h).
#pragma once

#include "kv_records.h"

#include <memory>
#include <string>
#include <vector>

enum : uint32_t { KV_PROJECT_FILE_VERSION = 2980 };

// Writes "<folder>\<name>.KVprj" through a temporary file that replaces the
// old file only when everything was written. The name is stored in the project
// first (cut to 47 characters); on success the folder is stored and modified
// cleared. 1 on success; 0 with "unable to open: %s" or "write error: %s".
int KVprj_saveAs(KVprj* project, const char* folder, const char* name, char* message,
                 size_t messageSize = KV_MSG_SIZE);
// Saves into the project's own folder under its own name; a project that was
// never saved (no folder) is not written and the answer is 1.
int KVprj_save(KVprj* project, char* message, size_t messageSize = KV_MSG_SIZE);

// Where a key sample stands: its multisample by name and its key.
struct KVkeyRef {
    std::string multisample;
    int key = 0;
};
// What jobs made of a key's record, kept for a Discard: the fields they
// changed (marked byte by byte in `changed`, whole fields at a time) with the
// values they left, and the last job's layer as that job left it, whose
// settings go in where the saved file has no layer of that name (its keys need
// them). Fields no job changed are not kept: a hand edit never is. How the
// window showed the key when a job that wrote its file ended is kept too, so
// that the take stays shown and exported: inside its layer's key range, and
// selected as well.
struct KVkeptKeyRecord {
    KVkeyRef ref;
    KVmsl_key record{};
    uint8_t changed[sizeof(KVmsl_key)] = {};
    std::shared_ptr<const KVmsl> layer;
    bool inKeyRange = false;
    bool selected = false;
};
// Keeps the fields in which after differs from before (the key's selection
// excepted: choosing keys is no edit), with after's values; the others stay as
// kept. True when any field differed.
bool KVprj_keepChangedKeyFields(KVkeptKeyRecord* kept, const KVmsl_key& before, const KVmsl_key& after);
// Keeps the bytes [offset, offset + size) of the record with from's values.
void KVprj_keepKeyBytes(KVkeptKeyRecord* kept, const KVmsl_key& from, size_t offset, size_t size);
// Keeps how the key stands in the layer as a job that wrote its file left
// both: once inside the layer's key range (and selected), always so.
void KVprj_keepKeyShown(KVkeptKeyRecord* kept, const KVmsl& layer);
// Writes the kept fields of those records into the project's saved file and
// leaves every other value of the file as it was saved; the project gives the
// file's folder and name only. A layer the file does not hold goes in with
// the settings the first record of it carries and every key as a new layer's,
// the kept fields of each record over its key. A key kept as shown whose take
// is on disk widens its layer's key range just enough to hold it, and is
// selected when it was kept so. A project
// never saved (no folder) writes nothing. 1 on success; 0 with the message
// when the file cannot be read or written.
int KVprj_saveKeyRecords(const KVprj* project, const std::vector<KVkeptKeyRecord>& keys, char* message,
                         size_t messageSize = KV_MSG_SIZE);
// Reads the project file at path into a project record initialised and named
// as for KVprj_readContents. Failed with the message for the user: "unable to
// open: <path>" and the system's words, or "Cannot read the project file
// <path>: " and why (what the path names instead, its size, its contents).
KVresult KVprj_readFile(KVprj* project, const char* path);

// Reads the named files of a folder, in order, into new projects of the
// project array (the last one loaded becomes current) and returns them. An
// empty list means failure with the message in the buffer; the project that
// failed is removed again, projects read before it stay loaded.
// skipDataPathCheck is accepted for the callers' sake and changes nothing.
// With allowDuplicateNames off, a name already loaded (ignoring case) stops.
std::vector<KVprj*> KVprj_loadProjects(const char* folder, const std::vector<std::string>& fileNames,
                                       bool skipDataPathCheck, bool allowDuplicateNames, char* message,
                                       size_t messageSize = KV_MSG_SIZE);

// The file contents of a project (version 2980), as the save writes them.
std::vector<uint8_t> KVprj_serialize(const KVprj* project);
// Reads the contents of a project file into a project record that
// KVprj_create has just initialised and named (the name is used for the WAV
// look-ups of old files; folder is where the file lies, for relative data
// paths). 0 when the contents are not a readable project file.
int KVprj_readContents(KVprj* project, const uint8_t* data, size_t size);
