// How many bytes of audio an export will write, for the free-space check
// that runs before it: every key sample the export walks, at the rate, depth
// and channels it will be written with, over the span it will be rendered.
#pragma once

#include "kv_export.h"

#include <cstdint>
#include <string>
#include <vector>

struct KVexportEstimate {
    std::vector<int> multisamples;  // walked, as the writer walks them
    int lowestKey = 0;
    int highestKey = KV_KEYS - 1;
    int fixedBits = 0;              // a depth the format imposes; 0: by the word
    uint32_t fixedRate = 0;         // a rate the format imposes; 0: by the word
    bool loopOnly = false;          // keys with a loop are rendered as their loop only
};

// Keys whose WAV file is gone count nothing; UINT64_MAX when a key's WAV file
// is there but cannot be read, and then `unreadable` (when given) names the
// key, its multisample and the reader's message with the file.
uint64_t KVexport_estimateBytes(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                                std::string* unreadable = nullptr);

// One key file of a set: the bytes it takes on the folder's volume (its
// headers and chunks as written, in the volume's whole blocks) and what they
// add to the file of its name already there (counted once per name).
struct KVexportSetFile {
    int multisample;
    int key;
    uint64_t bytes;
    uint64_t growth;
};

// A set of key files (one per key, named from nameTemplate, in folder) as
// its writer will write it: its files in the writer's order, the largest of
// them, and what the set needs of the free space beside the files already
// there: every file's growth, and room for the largest file, which is
// written under a temporary name beside the file it replaces.
struct KVexportSetPlan {
    std::vector<KVexportSetFile> files;
    uint64_t largest = 0;
    uint64_t needed = 0;
};

// False when a key's WAV file is there but cannot be read, with `unreadable`
// as KVexport_estimateBytes gives it.
bool KVexport_planSet(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                      const char* folder, const char* nameTemplate, const char* extension, KVnameRule rule,
                      KVexportSetPlan* plan, std::string* unreadable = nullptr);

// The plan's `needed` for plain names; UINT64_MAX as KVexport_estimateBytes
// gives it.
uint64_t KVexport_setBytesNeeded(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                                 const char* folder, const char* nameTemplate, const char* extension,
                                 std::string* unreadable = nullptr);
