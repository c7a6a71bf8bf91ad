// Importing audio files onto the keys of a multisample: which key gets which
// file (the file's root key, the key its name ends in, or keys counted up from
// a start key), the check of every file before anything is written, and the
// copy of each file with the frames before and after that the editor expects.
// It works on a copy of the project (a job's work): the caller puts the key
// records it changed into the project.
#pragma once

#include "kv_aiff.h"
#include "kv_job.h"
#include "kv_records.h"

#include <QString>
#include <QStringList>
#include <QVector>

enum class KVimportMode { FileRootKey, FileNameKey, FileRootKeyElseName, Sequential };

// What a file says about itself: its frames, root key and loop, or why our
// readers refuse it.
struct KVimportProbe {
    bool readable = false;
    bool isAiff = false;
    QString error;
    // The file's claims as it has them (unsigned 32-bit fields), checked
    // against the program's limits by importRefusal().
    int64_t frames = 0;
    int frameBytes = 0;
    int rootKey = -1;
    int64_t loopStart = -1; // -1: no loop
    int64_t loopEnd = -1;   // its last frame; below loopStart when reversed
    AiffFileInfo aiff;

    static KVimportProbe of(const QString& path, bool isAiff);
    bool loopUsable() const { return loopStart >= 0 && loopStart < loopEnd && loopEnd < frames && frames > 0; }
    // Why a file our readers take cannot be imported as it claims to be (no
    // sound, other frames claimed than its sound data holds, an AIFF format
    // the conversion cannot write, too long for the key's markers or file, a
    // reversed loop or one past its sound when the file's loop is used);
    // empty when it can.
    QString importRefusal(bool useFileLoop) const;
};

// One list of files of one kind.
struct KVimportBatch {
    QString folder;
    QStringList files;
    bool aiff = false;
    bool other = false; // neither WAV nor AIFF: each is listed as not imported
};

struct KVimportOptions {
    KVimportMode mode = KVimportMode::Sequential;
    bool useFileLoop = false;
    bool keepExisting = false;
    bool nameKeys = false;
    int firstKey = 0;    // of the sequential mode
    int multisample = 0; // index in the project
};

// What an import leaves for the window's thread.
struct KVimportOutcome {
    QString refusal; // a file without the key the mode needs: nothing written
    QStringList problems; // "path: reason" of each file left out (also beside a refusal)
    int lastKey = -1;
    bool anyItem = false; // a file passed its checks
};

// The files by ending: an AIFF batch (.aiff, .aif) before a WAV batch, then
// the other files (listed as not imported); empty batches are left out.
QVector<KVimportBatch> KVimport_batchesOf(const QStringList& files);

// Checks every file (files our readers refuse are left out with the reader's
// message; so are files whose key is taken under keepExisting), then copies
// and syncs them one after the other onto the keys of
// the project's multisample options.multisample, in its data folder. Reports
// progress to and polls the cancel of the calling thread's job. Failed, with
// outcome->refusal and nothing written, when a file lacks the key the mode
// needs; every other file is then listed in outcome->problems all the same.
KVjobOutcome KVimport_run(KVprj* project, const QVector<KVimportBatch>& batches, const KVimportOptions& options,
                          KVimportOutcome* outcome);
