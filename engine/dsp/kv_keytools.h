// The key tools' work on a job's copy of a project: the level scan, the gain
// change, normalising (to a level or to each multisample's loudest) and the
// automatic note and loop detection over many keys. Each runs its keys
// several at once, reports progress to and polls the cancel of the calling
// thread's job, and changes only the copy and the key files; the caller puts
// the changed key records into the project.
#pragma once

#include "kv_batch.h"
#include "kv_job.h"
#include "kv_records.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Which key samples a command takes: the keys with a sample of every
// multisample, or of the one of index multisample (none when there is no
// such one); of those, every key (key -1) or only that key (none for a key
// outside 0..127).
struct KVkeyScope {
    bool wholeProject = true;
    int multisample = -1;
    int key = -1;
};

struct KVlevelScan {
    KVkeyScope scope;
    bool noteOnly = false;
};

struct KVgainChange {
    KVkeyScope scope;
    double gainDb = 0.0;
    bool noteOnly = false;
    int32_t channelMode = 3; // KV_GAIN_*
    // A command on one key reports no progress text.
    bool withProgress = true;
};

struct KVnormalizing {
    KVkeyScope scope;
    // To each multisample's own loudest level rather than to targetDb, over
    // every multisample whatever the scope.
    bool toEachMaximum = false;
    double targetDb = 0.0;
    bool noteOnly = false;
    bool linked = false;
};

struct KVautoDetection {
    // Every multisample, or the one of index multisample.
    bool wholeProject = true;
    int multisample = -1;
    bool autoNote = false;
    bool autoLoop = true;
    bool releaseOff = true;
    // The loop rules from the loaded key's markers rather than each
    // multisample's record settings.
    bool useLoadedKey = false;
    // Silence markers and note length copied from the loaded key.
    bool copySilence = false;
    bool copyNoteLength = false;
    // The loaded key sample (key -1: none) and its file's rate.
    int loadedMultisample = -1;
    int loadedKey = -1;
    uint32_t loadedRate = 0;
};

// One key sample of a command: a multisample by its index in the project.
struct KVtoolKey {
    int multisample;
    int key;
};

// What a key tool's job leaves for the window's thread.
struct KVkeyToolOutcome {
    bool cancelled = false;
    // "<file name>: <message>" of each key that failed, in no fixed order.
    QStringList failures;
    // The highest peaks (0..1) a level scan found.
    double leftPeak = 0.0;
    double rightPeak = 0.0;
    // The keys the command set out to change.
    int total = 0;
    // Whether key files were being changed when a cancel came.
    bool changingWhenCancelled = false;
    // The keys whose loop the detection placed anew (searched, for a forward
    // loop), in no fixed order.
    std::vector<KVtoolKey> loopsPlaced;
};

// Workers of the tools' runs (0: one per core); tests use one to cancel at a
// known place.
void KVtools_setWorkerCount(int count);

// The keys with a sample in the scope, multisample by multisample.
std::vector<KVtoolKey> KVtools_keysOf(const KVprj* project, const KVkeyScope& scope);

// The highest left and right peaks of the scope's keys, with the "Searching
// for maximum Level..." progress; a key whose file cannot be read adds
// nothing and is named in the failures.
KVjobOutcome KVtools_scanLevels(KVprj* project, const KVlevelScan& scan, KVkeyToolOutcome* outcome);
// Changes the chosen channels of the scope's keys by the gain.
KVjobOutcome KVtools_changeGain(KVprj* project, const KVgainChange& change, KVkeyToolOutcome* outcome);
// Normalises the scope's keys to the level, or each multisample of two or
// more measured keys with a peak to its loudest one (a single key or silence
// has nothing to be matched to).
KVjobOutcome KVtools_normalize(KVprj* project, const KVnormalizing& normalizing, KVkeyToolOutcome* outcome);
// Detects note and loop of the selected keys with a sample inside each
// multisample's key range; with useLoadedKey the loaded key itself is left
// as it is, and a multisample whose rules cannot be had is skipped.
KVjobOutcome KVtools_autoDetect(KVprj* project, const KVautoDetection& detection, KVkeyToolOutcome* outcome);
