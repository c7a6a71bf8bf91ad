// Recording plan and estimates: the note and release lengths each key is
// recorded with, how long recording takes and how much it stores, how much an
// export writes, the layers' automatic velocity ranges and whether a project
// loops. Plain functions of the records; they touch no device. GUI thread.
#pragma once

#include "kv_records.h"

#include <cstdint>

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

// Time and stored bytes of recording one key; 0 for a key the recording skips
// (not recorded, or it has a file and onlyEmpty, or keepLocked and it is locked).
void KVmsl_estimateKeyRecording(const KVmsl* multisample, int key, bool keepLocked, bool onlyEmpty,
                                double* seconds, double* bytes);

// The sums over a scope. While a loop-search speed factor is unmeasured, the
// call first times one reference search per 44.1 kHz format and stores the
// whole seconds each took; the factors are zeroed before, so that runs once.
void KVprj_estimateRecording(int scope, bool keepLocked, bool onlyEmpty, double* seconds,
                             double* bytes);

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
