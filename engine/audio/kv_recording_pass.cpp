// The recording pass's key list, retake and silence rules, and the take's way
// from the recording buffer to its key record.
#include "kv_recording_pass.h"

#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_keyfiles.h"
#include "kv_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// The comparison stops at the field's size, so a device name that fills the field without a
// terminator is not read past its end. A null layer counts as not plug-in input.
bool KVmsl_isPluginInput(const KVmsl* multisample)
{
    return multisample
        && std::strncmp(multisample->AudioInDevice, KV_VST_PLUGIN, sizeof multisample->AudioInDevice) == 0;
}

// ---------------------------------------------------------------------------
// Record list

KVrecordingPass::ListError KVrecordingPass::buildList(int32_t scope, KVprj* const* projects, int32_t projectCount,
                                                      int32_t currentProject, int32_t currentMultisample,
                                                      const Unfinished& unfinished)
{
    // Pointers handed out earlier by currentEntry() and silentKeys() point into this list and end
    // here. The position and options are left alone, so restart() has to follow before nextKey()
    // is used.
    list_.clear();
    failedProject_ = nullptr;
    selectedKeyCount_ = 0;
    emptyKeyCount_ = 0;
    lastNoteEntry_ = -1;
    lastNoteKey_ = -1;
    const bool hasCurrent = currentProject >= 0 && currentProject < projectCount;
    int count = 0;
    switch (scope) {
    case RecordScope::SelectedProject:
    case RecordScope::SelectedMultisample:
        // For a single multisample this count only shows that the project has layers and sizes the
        // reservation; one entry is added, with currentMultisample used as an index as given.
        count = hasCurrent ? projects[currentProject]->multisampleCount : 0;
        break;
    case RecordScope::AllProjects:
        for (int p = 0; p < projectCount; ++p)
            count += projects[p]->multisampleCount;
        break;
    default:
        return ListError::IllegalScope;
    }
    if (count <= 0)
        return ListError::NothingToRecord;
    // Reserving up front keeps the one possible allocation inside this try: the adds below never
    // exceed count, so push_back does not grow the list.
    try {
        list_.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return ListError::NoMemory;
    }
    auto add = [&](int projectIndex, int multisampleIndex) {
        RecordListEntry entry{};
        entry.projectIndex = projectIndex;
        entry.project = projects[projectIndex];
        entry.multisampleIndex = multisampleIndex;
        entry.multisample = &entry.project->multisamples[multisampleIndex];
        list_.push_back(entry);
    };
    if (scope == RecordScope::SelectedMultisample) {
        add(currentProject, currentMultisample);
    } else if (scope == RecordScope::SelectedProject) {
        for (int m = 0; m < count; ++m)
            add(currentProject, m);
    } else {
        for (int p = 0; p < projectCount; ++p)
            for (int m = 0; m < projects[p]->multisampleCount && static_cast<int>(list_.size()) < count; ++m)
                add(p, m);
    }

    // Every data path is checked before any key is touched, so a missing folder leaves all sample
    // flags as they were.
    for (const RecordListEntry& entry : list_) {
        if (!KVutil_isDirectory(entry.project->datapath)) {
            failedProject_ = entry.project;
            list_.clear();
            return ListError::MissingDataPath;
        }
    }

    for (RecordListEntry& entry : list_) {
        KVmsl* multisample = entry.multisample;
        // A range reaching outside the keyboard is cut to it. When the range is reversed the loop
        // does not run, and the entry stays listed with no keys.
        const int first = std::max<int>(0, multisample->KBrangeIn);
        const int last = std::min<int>(KV_KEYS - 1, multisample->KBrangeOut);
        for (int k = first; k <= last; ++k) {
            KVmsl_key& key = multisample->keys[k];
            if (!key.selected)
                continue;
            // The flag is refreshed before the unfinished test and the empty count below, which
            // both depend on it.
            key.hasSample = KVkey_sampleFileExists(entry.project, multisample, k) ? 1 : 0;
            // Key 61, for example, sets bit 5 (0x20) of byte 7.
            entry.keyMask[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
            const bool isUnfinished = key.hasSample && unfinished && unfinished(entry.projectIndex, *multisample, k);
            if (isUnfinished)
                entry.unfinishedMask[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
            ++entry.keyCount;
            ++selectedKeyCount_;
            // Asked as for a pass over empty keys that does not keep locked ones, whatever options
            // restart() sets later.
            if (KVmsl_passRecordsKey(key, false, true, isUnfinished))
                ++emptyKeyCount_;
        }
    }
    if (selectedKeyCount_ == 0) {
        list_.clear();
        return ListError::NoKeys;
    }
    return ListError::None;
}

// ---------------------------------------------------------------------------
// Keys

void KVrecordingPass::restart(bool onlyEmpty, bool keepLocked)
{
    // The last note sent is not forgotten here: only buildList() clears it, so a note still
    // sounding from before the restart can be found.
    onlyEmpty_ = onlyEmpty;
    keepLocked_ = keepLocked;
    entryIndex_ = 0;
    currentEntry_ = -1;
    currentKey_ = -1;
    doneCount_ = 0;
    retakes_ = 0;
    keyZeros_.clear();
    silentTakes_ = 0;
    silentKeysInARow_ = 0;
    silentKeys_.clear();
}

// Null before the first nextKey() after a restart, since the index is then -1.
const RecordListEntry* KVrecordingPass::currentEntry() const
{
    return currentEntry_ >= 0 && currentEntry_ < static_cast<int32_t>(list_.size()) ? &list_[currentEntry_] : nullptr;
}

// The search resumes one past currentKey_, which also moves over skipped keys, so no key is
// reported twice. With keys 60, 64 and 67 listed, 60 current and 64 to be skipped, one call
// appends 64 and stops at 67.
bool KVrecordingPass::nextKey(std::vector<int32_t>* skipped)
{
    const int32_t count = static_cast<int32_t>(list_.size());
    while (entryIndex_ < count) {
        currentEntry_ = entryIndex_;
        const RecordListEntry& entry = list_[entryIndex_];
        for (int k = currentKey_ + 1; k < KV_KEYS; ++k) {
            if (!entry.hasKey(k))
                continue;
            currentKey_ = k;
            // The key's record and the options are read at this moment, not when the list was
            // built, so changes made between keys count.
            if (!KVmsl_passRecordsKey(entry.multisample->keys[k], keepLocked_, onlyEmpty_, entry.isUnfinished(k))) {
                if (skipped)
                    skipped->push_back(k);
                continue;
            }
            // These counts belong to one key. silentKeysInARow_ spans keys and is left alone.
            retakes_ = 0;
            keyZeros_.clear();
            silentTakes_ = 0;
            return true;
        }
        ++entryIndex_;
        currentKey_ = -1;
    }
    // currentKey_ is -1 here, so beginKey() and keepKeyAsItWas() do nothing after the end, and
    // further calls return false again.
    return false;
}

// Call it once per key, not once per retake: a second call would store the lock it has already
// cleared.
void KVrecordingPass::beginKey()
{
    const RecordListEntry* entry = currentEntry();
    if (!entry || currentKey_ < 0)
        return;
    KVmsl_key& key = entry->multisample->keys[currentKey_];
    keyWasLocked_ = key.locked;
    key.hasSample = 0;
    key.locked = 0;
}

// Needs beginKey() to have run for this same key, because the lock comes from the one value kept
// there.
void KVrecordingPass::keepKeyAsItWas()
{
    const RecordListEntry* entry = currentEntry();
    if (!entry || currentKey_ < 0)
        return;
    KVmsl_key& key = entry->multisample->keys[currentKey_];
    key.hasSample = KVkey_sampleFileExists(entry->project, entry->multisample, currentKey_) ? 1 : 0;
    key.locked = keyWasLocked_;
}

// ---------------------------------------------------------------------------
// Capture

KVtakeNotes KVrecordingPass::takeNotes(const KVmsl& layer, int32_t key, double noteSeconds, const KVaudioparams& input)
{
    KVtakeNotes notes;
    const double rate = input.sampleRate;
    // At 48000 Hz the half-second lead-in puts the note-on at frame 24000, and a two-second note
    // lasts 96000 frames.
    notes.noteOnFrame = static_cast<int32_t>(std::lround(KV_TAKE_LEAD_IN_SECONDS * rate));
    notes.noteFrames = static_cast<int32_t>(std::lround(noteSeconds * rate));
    // Channel and velocities were clamped when they were read: sent as stored.
    const uint8_t channel = static_cast<uint8_t>(layer.MIDIoutChannel);
    const uint8_t note = static_cast<uint8_t>(key);
    // The channel fills the low four bits of the status byte: channel 2 gives 0x92 for note-on and
    // 0x82 for note-off.
    const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), note, static_cast<uint8_t>(layer.MIDIoutAttackVelocity)};
    const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), note,
                            static_cast<uint8_t>(layer.MIDIoutReleaseVelocity)};
    std::memcpy(notes.noteOn, on, 3);
    std::memcpy(notes.noteOff, off, 3);
    notes.silenceLevel = KVaudio_silenceLevel(input.bitsPerSample);
    notes.toPlugin = KVmsl_isPluginInput(&layer);
    return notes;
}

KVbounce KVrecordingPass::bounce(const KVmsl& layer, int32_t key, double noteSeconds, double releaseSeconds)
{
    KVbounce offline;
    offline.note = key;
    // The same lead-in as in takeNotes(), so the note starts at the same time in a bounced take as
    // in a played-out one.
    offline.preSeconds = static_cast<float>(KV_TAKE_LEAD_IN_SECONDS);
    offline.noteSeconds = static_cast<float>(noteSeconds);
    offline.releaseSeconds = static_cast<float>(releaseSeconds);
    offline.velocityOn = layer.MIDIoutAttackVelocity;
    offline.velocityOff = layer.MIDIoutReleaseVelocity;
    offline.channel = layer.MIDIoutChannel;
    return offline;
}

int KVrecordingPass::startTake(Capture capture, double seconds, double noteSeconds, double releaseSeconds) const
{
    const RecordListEntry* entry = currentEntry();
    // Without a current key, or when the user plays, the recorder starts with no notes at all.
    if (!entry || currentKey_ < 0 || capture == Capture::Played)
        return KVaudio_startRecording(seconds);
    const KVmsl& layer = *entry->multisample;
    // One copy of the stream's parameters sizes the take and times its notes.
    const KVaudioparams input = KVaudio_streamInputParams();
    // A bounce's note is in the recorder from the take's start on: the render
    // thread begins rendering as soon as the take records.
    if (capture == Capture::Bounce) {
        const KVbounce offline = bounce(layer, currentKey_, noteSeconds, releaseSeconds);
        return KVaudio_startTake(seconds, input, nullptr, &offline);
    }
    const KVtakeNotes notes = takeNotes(layer, currentKey_, noteSeconds, input);
    return KVaudio_startTake(seconds, input, &notes, nullptr);
}

// ---------------------------------------------------------------------------
// Spoilt and silent takes

bool KVrecordingPass::retake()
{
    // The count stops at the limit: three calls for a key return true, the fourth and later ones
    // false, until nextKey() starts another key.
    if (retakes_ >= kMaxRetakes)
        return false;
    ++retakes_;
    return true;
}

KVrecordingPass::Silence KVrecordingPass::takeWithoutSignal()
{
    // Silent takes are counted per key and need not follow each other: a take with signal in
    // between does not reset this count.
    if (++silentTakes_ < 2)
        return Silence::RecordAgain;
    // Some instruments have silent keys: the key keeps what it had.
    keepKeyAsItWas();
    silentKeys_.push_back({currentEntry(), currentKey_});
    // The row starts again after the question, so going on brings the next one after three more
    // silent keys. takeWithSignal() breaks the row.
    if (++silentKeysInARow_ >= 3) {
        silentKeysInARow_ = 0;
        return Silence::AskWhetherToStop;
    }
    return Silence::LeftAsItWas;
}

void KVrecordingPass::noteOnSent()
{
    lastNoteEntry_ = currentEntry_;
    lastNoteKey_ = currentKey_;
}

int32_t KVrecordingPass::soundingKey() const
{
    // A note sent on another entry is not reported, since the channel and velocities are each
    // layer's own. After key 60 on entry 0, entry 1 gives -1 until its first note-on.
    return lastNoteEntry_ >= 0 && lastNoteEntry_ == currentEntry_ ? lastNoteKey_ : -1;
}

// ---------------------------------------------------------------------------
// Take

std::shared_ptr<KVrecordedTake> KVrecordedTake::capture(const RecordListEntry& entry, uint64_t projectId, int32_t key,
                                                        uint8_t keyWasLocked, KVaudiosegment* recordBuffer)
{
    // One handler covers the object, the project copy and the sample copy; whatever was already
    // built is released when the exception leaves the block.
    try {
        auto t = std::make_shared<KVrecordedTake>();
        t->projectId = projectId;
        t->multisampleIndex = entry.multisampleIndex;
        t->key = key;
        t->keyWasLocked = keyWasLocked;
        t->records = std::make_unique<KVprj>(*entry.project);
        const KVtake captured = KVtake_prepare(recordBuffer);
        if (captured.data && captured.bytes > 0)
            t->samples.assign(captured.data, captured.data + captured.bytes);
        t->take = captured;
        // The description still points into the recording buffer, so it is turned to the copy.
        // samples must not be resized after this, or take.data would point to freed memory.
        t->take.data = t->samples.data();
        return t;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Works on the copied project only; the live key changes in applyTo(). The message is set only on
// failure, and written then stays false, which applyTo() relies on.
KVjobOutcome KVrecordedTake::saveAndAnalyse(double releaseSeconds, double heldSeconds, std::string* message)
{
    KVmsl* layer = &records->multisamples[multisampleIndex];
    char error[KV_MSG_SIZE];
    // A stopped pass keeps the take it recorded: its file is written whole.
    const KVpiecesGoOn whole;
    if (!KVtake_write(records.get(), layer, key, take, error)) {
        *message = error;
        return KVjobOutcome::Failed;
    }
    written = true;
    KVmsl_key* record = &layer->keys[key];
    KVtake_analyse(record, layer->recordsettings, take, releaseSeconds, heldSeconds);
    // Kept apart because leaveLoopOff() may later overwrite the record's own mode.
    loopMode = record->loopMode;
    // A forward loop's search is a job of its own, behind its progress window.
    if (record->loopMode != KV_LOOP_FORWARD)
        KVtake_placeLoopOut(record, take);
    return KVjobOutcome::Done;
}

// Must run before searchLoop(), which writes into the record: this copy is what leaveLoopOff()
// goes back to. It also makes needsLoopSearch() false, so the search is not asked for twice.
void KVrecordedTake::beginLoopSearch()
{
    analysed = keyRecord();
    searchBegan = true;
}

KVjobOutcome KVrecordedTake::searchLoop()
{
    // After a cancel the record holds whatever the search left in it, until leaveLoopOff()
    // restores it.
    KVtake_placeLoopOut(&keyRecord(), take);
    return KVprogress_isCancelled() ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
}

void KVrecordedTake::leaveLoopOff()
{
    // If no search began, the record is still as the analysis left it and is copied now; otherwise
    // beginLoopSearch() has the copy, and the record may have changed since.
    if (!searchBegan)
        analysed = keyRecord();
    loopNotSearched = true;
    KVmsl_key& record = keyRecord();
    record = analysed;
    record.loopMode = KV_LOOP_NONE;
    // With the mode now off, this is the same direct placement that saveAndAnalyse() makes for
    // loops that are not forward.
    KVtake_placeLoopOut(&record, take);
}

KVmsl_key* KVrecordedTake::findKey(KVprj* project) const
{
    if (!project || key < 0 || key >= KV_KEYS || multisampleIndex < 0 || multisampleIndex >= KV_MAX_MULTISAMPLES)
        return nullptr;
    // The project may have lost layers since the capture, so the index is checked against its
    // present count too.
    if (multisampleIndex >= project->multisampleCount)
        return nullptr;
    KVmsl& layer = project->multisamples[multisampleIndex];
    const KVmsl& recorded = records->multisamples[multisampleIndex];
    // A layer moved or renamed meanwhile is not the one the take is for.
    if (std::strncmp(layer.name, recorded.name, sizeof layer.name) != 0)
        return nullptr;
    return &layer.keys[key];
}

// A written take replaces the whole key record, so edits made to the live key since the capture
// give way to the copy.
bool KVrecordedTake::applyTo(KVprj* project)
{
    KVmsl_key* target = findKey(project);
    if (!target)
        return false;
    if (!written) {
        target->hasSample = KVkey_sampleFileExists(project, &project->multisamples[multisampleIndex], key) ? 1 : 0;
        // The take carries its own copy of the lock, because the pass may have moved to another
        // key by now.
        target->locked = keyWasLocked;
        return false;
    }
    *target = keyRecord();
    return true;
}
