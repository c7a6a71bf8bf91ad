// Recording plan and estimates: the note and release lengths each key is
// recorded with, how long recording takes and how much it stores, how much an
// export writes, the layers' automatic velocity ranges and whether a project
// loops. Plain functions of the records; they touch no device. GUI thread.
#pragma once

#include "kv_records.h"

#include <cstdint>
#include <functional>

// Recording scopes of the estimates.
enum : int {
    KV_SCOPE_MULTISAMPLE = 1, // the current project's current multisample
    KV_SCOPE_PROJECT = 2,     // every multisample of the current project
    KV_SCOPE_ALL = 3,         // every multisample of every loaded project
};

// Loop states of a project's recorded keys.
enum : int {
    KV_LOOPS_NONE = 0,
    KV_LOOPS_ALL = 1,
    KV_LOOPS_MIXED = 2,
};

// The note and release seconds one key is recorded with: the multisample's
// first lengths at its lowest selected key, changing linearly to the second
// lengths (when active) at its highest. 0 for a key that is not selected or
// lies outside the key range. Either output may be null.
void KVmsl_keyRecordingLengths(const KVmsl* multisample, int key, double* noteSeconds,
                               double* releaseSeconds);

// Tells the keys (by their project's index among the loaded ones, the layer
// and the key) whose take was kept without its loop search by no one's
// choice: a pass over empty keys records them as it records empty keys.
using KVunfinishedTakes = std::function<bool(int32_t projectIndex, const KVmsl& layer, int32_t key)>;

// Whether a recording pass records a key it lists: not when the key has a
// file and only empty keys are recorded, unless its take is unfinished; nor
// when it is locked and locked keys are kept.
bool KVmsl_passRecordsKey(const KVmsl_key& key, bool keepLocked, bool onlyEmpty, bool unfinished);

// Time and stored bytes of recording one key; 0 for a key the recording skips
// (not recorded, or one KVmsl_passRecordsKey skips; `unfinished` is whether
// its take is).
void KVmsl_estimateKeyRecording(const KVmsl* multisample, int key, bool keepLocked, bool onlyEmpty,
                                double* seconds, double* bytes, bool unfinished = false);

// The sums over a scope, a key with an unfinished take counted as a pass
// counts it. While a loop-search speed factor is unmeasured, the call first
// times one reference search per 44.1 kHz format and stores the whole seconds
// each took; the factors are zeroed before, so that runs once.
void KVprj_estimateRecording(int scope, bool keepLocked, bool onlyEmpty, double* seconds,
                             double* bytes, const KVunfinishedTakes& unfinished = KVunfinishedTakes());

// Bytes of audio an export of the project writes at the given rate, depth and
// channel count; UINT64_MAX when a key's WAV file cannot be read.
uint64_t KVexport_estimateSize(const KVprj* project, uint32_t rate, int bitsPerSample,
                               int channels, bool loopsOnly);

// Velocity (or after-touch) ranges of the layers that map like the selected
// multisample, from the values they are recorded with, widened by overlap.
// Sets every such layer when all is true, else only the selected one.
void KVprj_autoMappingRanges(KVprj* project, int selected, bool all, int overlap);

// Whether the recorded, selected keys of the project loop: KV_LOOPS_*.
int KVprj_loopState(const KVprj* project);
