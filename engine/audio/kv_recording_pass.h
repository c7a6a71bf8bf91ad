// The rules of a recording pass, apart from any window: which keys of which
// multisamples are recorded and which are skipped, when a take is recorded
// again, what becomes of a key that gives no signal, and which key record a
// saved take lands on.
//
// The pass reads and writes only the projects it is given (the loaded ones in
// the recording session, copies in tests). GUI thread only. A take's saving
// and analysis (KVrecordedTake) run as jobs over copies of their own.
#pragma once

#include "kv_estimate.h"
#include "kv_job.h"
#include "kv_records.h"
#include "kv_take.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a pass records, as the caller's menu command gives it.
namespace RecordScope {
enum : int32_t {
    SelectedProject = 32796,     // every multisample of the current project
    SelectedMultisample = 32798, // the current multisample
    AllProjects = 32799,         // every multisample of every loaded project
};
}

// One multisample to visit and its keys.
struct RecordListEntry {
    int32_t projectIndex;
    KVprj* project;
    int32_t multisampleIndex;
    KVmsl* multisample;
    int16_t keyCount;    // bits set in keyMask
    uint8_t keyMask[16]; // key k is bit k % 8 of byte k / 8
    // Keys whose take was kept without its loop search by no one's choice:
    // recorded as empty keys are.
    uint8_t unfinishedMask[16];

    bool hasKey(int key) const { return (keyMask[key / 8] >> (key % 8)) & 1; }
    bool isUnfinished(int key) const { return (unfinishedMask[key / 8] >> (key % 8)) & 1; }
};

// Silence captured before the note-on: the analysis measures the noise floor
// in it, and a note still sounding shows in it.
inline constexpr double KV_TAKE_LEAD_IN_SECONDS = 0.5;

// The layer's audio comes from the hosted plug-in, not an input device.
bool KVmsl_isPluginInput(const KVmsl* multisample);

class KVrecordingPass {
public:
    // A spoilt take of a key is recorded again at most this often.
    static constexpr int32_t kMaxRetakes = 3;

    enum class ListError { None, IllegalScope, NothingToRecord, NoMemory, MissingDataPath, NoKeys };
    // The record list for the scope over the given projects (the current
    // project and multisample as the window has them). Each listed key's
    // sample flag is set from its file first: layers other than the current
    // one may not have been looked at since their files changed. On
    // MissingDataPath, failedProject() names the project. `unfinished`
    // tells the keys (by project index, layer and key) whose take was kept
    // without its loop search by no one's choice: they count as empty.
    using Unfinished = KVunfinishedTakes;
    ListError buildList(int32_t scope, KVprj* const* projects, int32_t projectCount, int32_t currentProject,
                        int32_t currentMultisample, const Unfinished& unfinished = Unfinished());
    const std::vector<RecordListEntry>& list() const { return list_; }
    const KVprj* failedProject() const { return failedProject_; }
    int32_t selectedKeyCount() const { return selectedKeyCount_; }
    int32_t emptyKeyCount() const { return emptyKeyCount_; }

    // From the first key again, nothing done, nothing silent.
    void restart(bool onlyEmpty, bool keepLocked);
    // The options as the user may change them between keys.
    void setOptions(bool onlyEmpty, bool keepLocked)
    {
        onlyEmpty_ = onlyEmpty;
        keepLocked_ = keepLocked;
    }
    // The keys the progress counts: the empty ones when only those are recorded.
    int32_t totalKeys() const { return onlyEmpty_ ? emptyKeyCount_ : selectedKeyCount_; }
    // Moves to the next key to record; false at the end of the list. A key
    // that has a sample is skipped when only empty keys are recorded (unless
    // its take is unfinished), or when it is locked and locked keys are
    // kept; each skipped key is appended to `skipped`.
    bool nextKey(std::vector<int32_t>* skipped);
    // The entry and key being recorded (after the end: the last entry, -1).
    const RecordListEntry* currentEntry() const;
    int32_t currentKey() const { return currentKey_; }
    // The current key is about to be recorded: its lock is kept aside, and
    // its sample flag and lock are cleared while its takes run.
    void beginKey();
    uint8_t keyWasLocked() const { return keyWasLocked_; }
    // The current key as it was before its takes: its flag follows its file
    // (left untouched), its lock comes back.
    void keepKeyAsItWas();
    // The current key's take is on it.
    void keyDone() { ++doneCount_; }
    int32_t doneCount() const { return doneCount_; }

    // How the current key's take is captured: as the user plays it, with its
    // notes sent by the audio side at the take's frames (a lead-in, then the
    // note's length), or rendered offline by the hosted plug-in.
    enum class Capture { Played, CallbackNotes, Bounce };
    // Starts the current key's take of `seconds` in the recorder; 0 when its
    // buffer cannot be allocated.
    int startTake(Capture capture, double seconds, double noteSeconds, double releaseSeconds) const;
    // The notes of a take whose notes the audio side sends, in the input's
    // format, and the offline bounce of the key.
    static KVtakeNotes takeNotes(const KVmsl& layer, int32_t key, double noteSeconds, const KVaudioparams& input);
    static KVbounce bounce(const KVmsl& layer, int32_t key, double noteSeconds, double releaseSeconds);

    // A spoilt take (lost input, a note sounding into the lead-in, a take
    // without signal): true when the key is recorded again (retakes() counts
    // it), false when it has been recorded again as often as allowed.
    bool retake();
    int32_t retakes() const { return retakes_; }
    // Zeros on the input's cycle boundaries that a take of the current key
    // was recorded again for: found at the same place in a retake, they are
    // the instrument's own (KVtakeArrival::earlierZeros).
    void takeHeldZeros(const std::vector<KVtakeZeros>& zeros)
    {
        keyZeros_.insert(keyZeros_.end(), zeros.begin(), zeros.end());
    }
    const std::vector<KVtakeZeros>& keyZeros() const { return keyZeros_; }

    // A take without signal is recorded once more; a key silent twice is left
    // as it was (its older file kept) and listed; after three such keys in a
    // row the pass asks whether to stop.
    enum class Silence { RecordAgain, LeftAsItWas, AskWhetherToStop };
    Silence takeWithoutSignal();
    void takeWithSignal() { silentKeysInARow_ = 0; }
    struct SilentKey {
        const RecordListEntry* entry;
        int32_t key;
    };
    const std::vector<SilentKey>& silentKeys() const { return silentKeys_; }
    void clearSilentKeys() { silentKeys_.clear(); }

    // The take's note-on went out: a note found sounding into a later lead-in
    // of the same layer gets its note-off again.
    void noteOnSent();
    // The key whose note-on the pass sent last on the current layer; -1 when
    // none was sent on it.
    int32_t soundingKey() const;

private:
    std::vector<RecordListEntry> list_;
    const KVprj* failedProject_ = nullptr;
    int32_t selectedKeyCount_ = 0;
    int32_t emptyKeyCount_ = 0;
    bool onlyEmpty_ = true;
    bool keepLocked_ = true;
    int32_t entryIndex_ = 0;   // the entry the key search is in
    int32_t currentEntry_ = -1; // the entry last looked at
    int32_t currentKey_ = -1;
    int32_t doneCount_ = 0;
    uint8_t keyWasLocked_ = 0;
    int32_t retakes_ = 0;
    std::vector<KVtakeZeros> keyZeros_;
    int32_t silentTakes_ = 0;
    int32_t silentKeysInARow_ = 0;
    std::vector<SilentKey> silentKeys_;
    int32_t lastNoteEntry_ = -1;
    int32_t lastNoteKey_ = -1;
};

// A take on its way to its key: copies of the captured frames and of the
// project, which its jobs write and analyse, and where the result goes. The
// jobs touch nothing else, so nothing can be taken away under them.
struct KVrecordedTake {
    // The key the take is for: its project by its session identity (as
    // every job names its project), the multisample by index and name, the
    // key.
    uint64_t projectId = 0;
    int32_t multisampleIndex = -1;
    int32_t key = -1;
    uint8_t keyWasLocked = 0;
    std::unique_ptr<KVprj> records;
    std::vector<uint8_t> samples;
    KVtake take{};
    bool written = false;
    // The record as the analysis left it, before the loop search.
    KVmsl_key analysed{};
    bool searchBegan = false;
    // The loop mode the analysis chose, before its loop end was placed.
    uint8_t loopMode = KV_LOOP_NONE;
    bool loopNotSearched = false;
    // Kept without its loop search, and not because the user chose so (the
    // session went under it): a pass over empty keys records the key again.
    bool unfinished = false;

    // The take of the recording buffer (copied: the buffer is the next
    // take's) for the key of the entry, whose project has the identity
    // projectId; null when there is no memory for it.
    static std::shared_ptr<KVrecordedTake> capture(const RecordListEntry& entry, uint64_t projectId, int32_t key,
                                                   uint8_t keyWasLocked, KVaudiosegment* recordBuffer);

    KVmsl_key& keyRecord() { return records->multisamples[multisampleIndex].keys[key]; }
    // A job's work: writes the take as the key's file and analyses it (the
    // note ends heldSeconds after its start when releaseSeconds > 0). A
    // forward loop's end is left to searchLoop.
    KVjobOutcome saveAndAnalyse(double releaseSeconds, double heldSeconds, std::string* message);
    bool needsLoopSearch() { return written && !searchBegan && keyRecord().loopMode == KV_LOOP_FORWARD; }
    // Another job's work: the forward loop's search, which may be cancelled.
    void beginLoopSearch();
    KVjobOutcome searchLoop();
    // Without its search the loop has no end: left off, the markers as the
    // analysis placed them.
    void leaveLoopOff();

    // The key record the take goes to in its project (found by identity; null
    // when it was closed), while its multisample still has the take's name;
    // null otherwise.
    KVmsl_key* findKey(KVprj* project) const;
    // A written take's record lands on its key; a take that was not written
    // leaves the key as it was before its takes. True when the key's record
    // was replaced (its project is then modified).
    bool applyTo(KVprj* project);
};
