// Batch work over many key samples: a runner that spreads independent per-key
// jobs over the machine's cores, and the per-key automatic note and loop
// detection that the key tools run.
#pragma once

#include "kv_records.h"
#include "kv_wav.h"

#include <functional>

// Runs job(i) for i = 0 .. count - 1 on up to `threads` worker threads (0: one
// per core). Jobs are handed out in ascending order. The calling thread waits
// and calls progress(finished) after each finished job; progress returns false
// to stop handing out further jobs. At most `threads` jobs run ahead of the
// progress calls, so with one thread a stop at progress(n) leaves exactly n
// jobs done. Jobs must not report progress themselves. Returns the number of
// jobs that ran.
int KVbatch_run(int count, const std::function<void(int)>& job, const std::function<bool(int)>& progress,
                int threads = 0);
// The number of workers KVbatch_run uses for threads = 0.
int KVbatch_threadCount();

// Runs produce(i, slot) for i = 0 .. count - 1 on up to `threads` worker
// threads (0: one per core), ahead of the calling thread, which takes the
// jobs in order: admit(i), then, once job i is produced, consume(i, slot).
// Job i has slot i % slotCount, which is handed to a later job only after
// consume of job i returned, so what produce leaves in its slot waits there
// for consume; at most `slotCount` jobs are produced ahead. The calling thread
// does all admitting and consuming itself, so no step of the ordered part
// waits for another thread to wake. admit or consume returning false stops:
// no further job is admitted, produced or consumed, the workers finish the
// jobs in hand and the call returns once they have. Returns the number of
// jobs consumed.
int KVbatch_runInOrder(int count, int slotCount, const std::function<void(int, int)>& produce,
                       const std::function<bool(int)>& admit, const std::function<bool(int, int)>& consume,
                       int threads = 0);

// The values one multisample's keys are detected with (from its record
// settings or from the loaded key sample's markers); percentages are of the
// note (loop start, search start and end, window) or of the loop (crossfades).
struct KVautoSettings {
    bool autoNote = false;
    bool autoLoop = true;
    bool releaseOff = true;
    bool copySilence = false;   // the loaded key's Silence_In/Out
    bool copyNoteLength = false; // the loaded key's note length in seconds
    bool fromLoadedKey = false;  // the search end is a percentage, not Note_Out
    uint8_t clickPop = 0;
    uint8_t zeroCrossing = 0;
    double sensitivityIn = 1.0;
    double sensitivityOut = 1.0;
    int loopMode = 1;
    double loopStart = 0.0;
    double searchStart = 0.0;
    double searchEnd = 100.0;
    double window = 1.0;
    double xfade1 = 0.0;
    double xfade2 = 0.0;
    char curve1[KV_CURVE_NAME_SIZE] = {};
    char curve2[KV_CURVE_NAME_SIZE] = {};
    // The loaded key sample, for copying silence and note length.
    int32_t loadedSilenceIn = 0;
    int32_t loadedSilenceOut = 0;
    int32_t loadedNoteFrames = 0; // Note_Out - Note_In
    uint32_t loadedRate = 0;
};

// The settings of one multisample: its record settings, or (loadedKey not
// null) the percentages of the loaded key's markers. False when the loaded
// key's note or loop is too short to take percentages of.
bool KVauto_settingsFor(const KVmsl* multisample, const KVmsl_key* loadedKey, uint32_t loadedRate,
                        KVautoSettings* settings);

// Detects one key's note and places its loop from its WAV file. The key record
// is replaced only when the whole key succeeded, so a key is either as it was
// or fully detected. Safe to run for different keys at once. Returns 1, or 0
// with the reader's message in error (KV_MSG_SIZE bytes).
int KVauto_detectKey(const KVprj* project, KVmsl* multisample, int key, const KVautoSettings& settings,
                     char* error);
