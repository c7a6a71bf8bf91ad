// The model facade's commands on the loaded key sample and on key files:
// deleting, markers, detection, loop end and loop mode, release, playback.
#include "KestrelvaneModel.h"

#include "kv_audio.h"
#include "kv_init.h"
#include "kv_init_engine.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projects.h"
#include "kv_util.h"

#include <cstring>
#include <memory>
#include <vector>

// Carries out the editor's commands on the loaded key's record and tells the listeners what
// changed. An edit fetches the record through loadedKey(), gives up when there is none, writes the
// new value, marks the project modified and notifies last, so listeners find the value already
// stored. The long searches run as jobs on a copy of the record and merge their result at the end,
// provided the same key is still loaded. The play commands for the loaded sample stop earlier
// playback first and then pass through checkAudioOut(), which also maintains the status text about
// the output.
void KestrelvaneModel::addModifiedListener(KestrelvaneModifiedListener* listener)
{
    modifiedListeners.add(listener);
}

void KestrelvaneModel::removeModifiedListener(KestrelvaneModifiedListener* listener)
{
    modifiedListeners.remove(listener);
}

namespace {

// Sets the mark; true when it changed.
bool setModifiedMark(int projectIndex, bool on)
{
    // A negative index never reaches KVprj_get() and counts as no change.
    KVprj* prj = projectIndex >= 0 ? KVprj_get(projectIndex) : nullptr;
    if (!prj || (prj->modified != 0) == on)
        return false;
    prj->modified = on ? 1 : 0;
    return true;
}

} // namespace

// Listeners hear of the step from unmodified to modified, not of each edit: with the flag already
// set, setModifiedMark() returns false and the call ends silently.
void KestrelvaneModel::markProjectModified(int projectIndex)
{
    if (setModifiedMark(projectIndex, true))
        modifiedListeners.forEach(
            [&](KestrelvaneModifiedListener* l) { l->onProjectModifiedChanged(projectIndex, true); });
}

void KestrelvaneModel::clearProjectModified(int projectIndex)
{
    // The engine's save clears the record's flag itself: announced all the same.
    setModifiedMark(projectIndex, false);
    // The list of written keys goes before the listeners are told, so one that asks
    // writtenKeyCount() from its callback gets 0.
    writtenKeys.erase(KVprj_id(projectIndex));
    if (KVprj_get(projectIndex))
        modifiedListeners.forEach(
            [&](KestrelvaneModifiedListener* l) { l->onProjectModifiedChanged(projectIndex, false); });
}

bool KestrelvaneModel::isProjectModified(int projectIndex) const
{
    const KVprj* prj = projectIndex >= 0 ? KVprj_get(projectIndex) : nullptr;
    return prj && prj->modified;
}

// The map is keyed by the project's id, not by its index. A project without an entry counts as 0,
// and looking it up with find() adds none.
int KestrelvaneModel::writtenKeyCount(int projectIndex) const
{
    const auto found = writtenKeys.find(KVprj_id(projectIndex));
    return found == writtenKeys.end() ? 0 : static_cast<int>(found->second.size());
}

// Saves the key records listed for this project; having none listed, or no such project, counts as
// success. The modified mark is not touched here.
KVresult KestrelvaneModel::keepWrittenKeyRecords(int projectIndex)
{
    const KVprj* project = KVprj_get(projectIndex);
    const auto found = writtenKeys.find(KVprj_id(projectIndex));
    if (!project || found == writtenKeys.end())
        return KVresult::ok();
    char message[KV_MSG_SIZE] = {};
    if (!KVprj_saveKeyRecords(project, found->second, message, sizeof message))
        return KVresult::fail(message);
    // Dropped after a successful save. The failure return above leaves the list in place, so a
    // later call tries the same keys again.
    writtenKeys.erase(found);
    return KVresult::ok();
}

bool KestrelvaneModel::anyProjectModified() const
{
    for (int i = 0; i < KVprj_count(); ++i) {
        if (isProjectModified(i))
            return true;
    }
    return false;
}

void KestrelvaneModel::markModified()
{
    markProjectModified(KVprj_currentIndex());
}

void KestrelvaneModel::refreshKeySamples()
{
    KVkey_refreshSampleFlags(false);
    notify([](KestrelvaneModelListener* l) { l->onKeySamplesChanged(); });
}

// The file is deleted first and the record follows once that has succeeded: a refused deletion
// leaves the project, the flags and the editor as they were.
void KestrelvaneModel::deleteKeySample(int key)
{
    KVprj* prj = KVprj_current();
    KVmsl* ms = KVmsl_current();
    if (key < 0 || key >= KV_KEYS || !prj || !ms || !KVkey_deleteSampleFile(key, prj, ms->name))
        return;
    markModified();
    ms->keys[key].hasSample = 0;
    KVkey_refreshSampleFlags(false);
    notify([](KestrelvaneModelListener* l) { l->onKeySamplesChanged(); });

    // A take on its way is the editor's as much as one shown.
    if (!loadedKey() && !isTakeLoading())
        return;
    // The editor moves on to a neighbour: first above, then below. The
    // outermost keys 127 and 0 are not searched.
    for (int k = key + 1; k <= KV_KEYS - 2; ++k) {
        // With key 60 deleted and samples on 58 and 64, this walk picks 64 although 58 is nearer.
        // Key 58 gets its turn when nothing is found above.
        if (ms->keys[k].hasSample) {
            selectKey(k, true);
            return;
        }
    }
    for (int k = key - 1; k >= 1; --k) {
        if (ms->keys[k].hasSample) {
            selectKey(k, true);
            return;
        }
    }
    // No neighbour has a sample, so the multisample itself is selected again instead of a key.
    selectMultisample(KVmsl_currentIndex(), true);
}

// Maps the marker to a field of the record and turns the position into the value that field holds.
// Where the field stays null, as for the play positions or a crossfade the loop mode does not use,
// nothing is changed or announced.
void KestrelvaneModel::setMarker(KVmarker marker, int position)
{
    KVmsl_key* k = loadedKey();
    if (!k)
        return;
    int32_t* field = nullptr;
    int32_t value = position;
    switch (marker) {
    case KVmarker::SilenceIn: field = &k->Silence_In; break;
    case KVmarker::SilenceOut: field = &k->Silence_Out; break;
    case KVmarker::NoteIn: field = &k->Note_In; break;
    case KVmarker::NoteOut: field = &k->Note_Out; break;
    case KVmarker::LoopIn: field = &k->Loop_In; break;
    case KVmarker::LoopOut: field = &k->Loop_Out; break;
    case KVmarker::LoopSearchIn: field = &k->LoopSearch_In; break;
    case KVmarker::LoopSearchOut: field = &k->LoopSearch_Out; break;
    case KVmarker::ReleaseIn: field = &k->Release_In; break;
    case KVmarker::ReleaseOut: field = &k->Release_Out; break;
    case KVmarker::Cursor: field = &k->Cursor; break;
    // Three markers are stored as lengths measured from a loop marker.
    case KVmarker::LoopSearchLen:
        field = &k->LoopSearch_Len;
        // With Loop_In at 1000 and the marker put at 1400, the stored length is 400.
        value = position - k->Loop_In;
        break;
    case KVmarker::LoopXFade1:
        // In the other loop modes the field stays null, and moving this marker has no effect.
        if (k->loopMode == KV_LOOP_FORWARD_BACKWARD) {
            field = &k->xfadeLength;
            value = position - k->Loop_In;
        }
        break;
    case KVmarker::LoopXFade2:
        // In forward-backward mode xfadeLength belongs to LoopXFade1, so this marker has a field
        // of its own. In forward mode it is the one that sets xfadeLength.
        if (k->loopMode == KV_LOOP_FORWARD_BACKWARD)
            field = &k->bfXfadeLength;
        else if (k->loopMode == KV_LOOP_FORWARD)
            field = &k->xfadeLength;
        // Measured back from the loop end: Loop_Out at 5000 and a position of 4700 give 300.
        value = k->Loop_Out - position;
        break;
    // The play positions are the player's, not the record's.
    case KVmarker::Play:
    case KVmarker::Play2:
        break;
    }
    if (!field || *field == value)
        return;
    // Read before the write, for the listeners. For a marker stored as a length this is the
    // previous length, while the position they get is the place passed in.
    const int32_t old = *field;
    *field = value;
    markModified();
    const std::string name = KVmarker_name(marker);
    notify([&](KestrelvaneModelListener* l) { l->onMarkerChanged(name, position, old); });
}

void KestrelvaneModel::notifyMarkerHovered(const std::string& name, const std::string& displayName, int position)
{
    notify([&](KestrelvaneModelListener* l) { l->onMarkerHovered(name, displayName, position); });
}

// Returns null when there is no key or audio data, no loop, or a job already running. Otherwise
// the worker fills the result, and the end handler, which shares it, merges it into the live
// record.
KVjob* KestrelvaneModel::findLoopOut()
{
    KVmsl_key* key = loadedKey();
    if (!key || !sample->data || key->loopMode == KV_LOOP_NONE || isJobRunning())
        return nullptr;
    // The search reads the loaded data through its own reference to the
    // display (nothing is copied on this thread, and the data stays while the
    // key is left, played or unloaded) and writes a copy of the record.
    auto take = std::make_shared<KVsample>(*sample);
    // The record as it stood at the start; the end handler compares against it to learn whether
    // the key was edited while the search ran.
    const KVmsl_key before = *key;
    auto result = std::make_shared<KVmsl_key>(before);
    const uint32_t keyNumber = sample->key;
    KVjob* started = startJob(
        [take, result](std::string*) {
            return KVkey_searchLoopOutIn(take->format, take->data, take->dataBytes, result.get())
                       ? KVjobOutcome::Done
                       : KVjobOutcome::Cancelled;
        },
        [this, key, keyNumber, before, result](KVjobOutcome outcome, const QString&) {
            // A cancelled search is no change: nothing is marked or announced;
            // nor is one whose key is no longer the loaded one.
            if (outcome != KVjobOutcome::Done || loadedKey() != key || sample->key != keyNumber)
                return;
            // Only what the search changed: edits made meanwhile stay.
            if (std::memcmp(key, &before, sizeof before) == 0) {
                *key = *result;
            } else {
                // Had Note_In been moved during the search, copying the whole result would put the
                // old Note_In back.
                key->Loop_Out = result->Loop_Out;
                std::memcpy(key->loopOutCandidates, result->loopOutCandidates, sizeof key->loopOutCandidates);
            }
            markModified();
            loopSearched(projectId(currentProjectIndex()), currentMultisampleIndex(), static_cast<int>(keyNumber));
            notify([](KestrelvaneModelListener* l) { l->onLoopOutChanged(); });
        });
    return KVjob::titled(started, QStringLiteral("Find Loop-Out"), true);
}

// Moves the loop end to the candidate after the current one. With candidates 4000, -1 and 5200, an
// end at 4000 goes to 5200, and the next call returns it to 4000.
void KestrelvaneModel::selectNextLoopOut()
{
    KVmsl_key* k = loadedKey();
    if (!k)
        return;
    // Unused candidates hold -1 (0 in records never searched): they are
    // skipped, so the loop end never becomes one of them and the cycle always
    // comes back to the first real candidate.
    int32_t valid[KV_LOOP_CANDIDATES];
    int count = 0;
    for (int32_t candidate : k->loopOutCandidates) {
        if (candidate > 0)
            valid[count++] = candidate;
    }
    if (count == 0)
        return;
    // The first candidate serves two cases: a loop end that matches no candidate, and one on the
    // last candidate, which the loop below does not test because nothing follows it.
    int32_t next = valid[0];
    for (int i = 0; i + 1 < count; ++i) {
        if (k->Loop_Out == valid[i]) {
            next = valid[i + 1];
            break;
        }
    }
    // Compared before the write. With a single candidate already in use the project is not marked,
    // though the listeners are still told.
    if (k->Loop_Out != next)
        markModified();
    k->Loop_Out = next;
    notify([](KestrelvaneModelListener* l) { l->onLoopOutChanged(); });
}

// Works directly on the loaded sample and returns when the detection is finished;
// startNoteDetection() runs the same functions as a job on a copy.
void KestrelvaneModel::detectNoteMarkers(bool noteIn, bool noteOut)
{
    if (!loadedKey())
        return;
    if (noteIn && noteOut)
        KVkey_detectNote(sample);
    else if (noteIn)
        KVkey_detectNoteIn(sample);
    else if (noteOut)
        KVkey_detectNoteOut(sample);
    markModified();
    notify([](KestrelvaneModelListener* l) { l->onNoteMarkersDetected(); });
}

void KestrelvaneModel::detectReleaseMarkers(bool releaseIn, bool releaseOut)
{
    if ((!releaseIn && !releaseOut) || !loadedKey())
        return;
    if (releaseIn && releaseOut)
        KVkey_detectRelease(sample);
    else if (releaseIn)
        KVkey_placeReleaseIn(sample);
    else
        KVkey_detectReleaseOut(sample);
    markModified();
    notify([](KestrelvaneModelListener* l) { l->onReleaseMarkersDetected(); });
}

KVjob* KestrelvaneModel::startNoteDetection(bool noteIn, bool noteOut)
{
    if (!noteIn && !noteOut)
        return nullptr;
    // Both flags choose the joint detection. As neither was ruled out above, the last branch means
    // noteOut alone.
    return startDetection(noteIn && noteOut ? KVkey_detectNote : noteIn ? KVkey_detectNoteIn : KVkey_detectNoteOut,
                          false);
}

KVjob* KestrelvaneModel::startReleaseDetection(bool releaseIn, bool releaseOut)
{
    if (!releaseIn && !releaseOut)
        return nullptr;
    return startDetection(releaseIn && releaseOut ? KVkey_detectRelease
                          : releaseIn             ? KVkey_placeReleaseIn
                                                  : KVkey_detectReleaseOut,
                          true);
}

// Runs the given function on a copy of the sample and merges the moved markers back one by one.
// The release flag chooses the job's title and which of the two listener calls ends it.
KVjob* KestrelvaneModel::startDetection(void (*detect)(KVsample*), bool release)
{
    KVmsl_key* key = loadedKey();
    if (!key || !sample->data || isJobRunning())
        return nullptr;
    // The worker reads the loaded data through its own reference to the
    // display (the data stays while the key is left or unloaded) and writes
    // a copy of the record.
    auto copy = std::make_shared<KVsample>(*sample);
    const KVmsl_key before = *key;
    auto result = std::make_shared<KVmsl_key>(before);
    // Points the copied sample at the copied record, so what the worker detects lands in the
    // result and the live record stays with this thread until the merge.
    copy->setKeyRecord(result.get());
    const uint32_t keyNumber = sample->key;
    KVjob* started = startJob(
        [copy, result, detect](std::string*) {
            // The walk over a long take outlasts the progress window's delay:
            // the window follows the job from its start.
            KVprogress_report(0.0f, 0, std::string());
            detect(copy.get());
            // The detection returns nothing, so a cancel has to be asked for here; the end handler
            // then drops whatever markers were already placed in the result.
            return KVprogress_isCancelled() ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
        },
        [this, key, keyNumber, before, result, release](KVjobOutcome outcome, const QString&) {
            if (outcome != KVjobOutcome::Done || loadedKey() != key || sample->key != keyNumber)
                return;
            // Only the markers the detection moved: other edits made
            // meanwhile (the view's stored zoom, a flag) stay.
            auto take = [&](auto field) {
                // Note_In at 500 before and 620 in the result gives 620. Had the detection left it
                // at 500, a value of 550 set meanwhile would stay. Where both changed the field,
                // the detection wins.
                if (result.get()->*field != before.*field)
                    key->*field = result.get()->*field;
            };
            for (int32_t KVmsl_key::*field :
                 {&KVmsl_key::Silence_In, &KVmsl_key::Silence_Out, &KVmsl_key::Note_In, &KVmsl_key::Note_Out,
                  &KVmsl_key::Release_In, &KVmsl_key::Release_Out, &KVmsl_key::Loop_In, &KVmsl_key::Loop_Out,
                  &KVmsl_key::LoopSearch_In, &KVmsl_key::LoopSearch_Out, &KVmsl_key::LoopSearch_Len,
                  &KVmsl_key::xfadeLength, &KVmsl_key::bfXfadeLength})
                take(field);
            take(&KVmsl_key::releaseEnabled);
            markModified();
            if (release)
                notify([](KestrelvaneModelListener* l) { l->onReleaseMarkersDetected(); });
            else
                notify([](KestrelvaneModelListener* l) { l->onNoteMarkersDetected(); });
        });
    return KVjob::titled(started, release ? QStringLiteral("Release detection") : QStringLiteral("Note detection"),
                         true);
}

void KestrelvaneModel::setLoopMode(int mode)
{
    KVmsl_key* k = loadedKey();
    if (!k)
        return;
    // Must come before the write, which would make the two equal. The clamping and the notice
    // below also run when the mode is the same.
    if (mode != k->loopMode)
        markModified();
    k->loopMode = static_cast<uint8_t>(mode);
    // The markers stay in order for the new mode before anybody redraws them.
    if (sample && sample->data && sample->keyRecord() == k)
        KVkey_clampMarkers(k, sample->frames);
    notify([&](KestrelvaneModelListener* l) { l->onLoopModeChanged(mode); });
}

void KestrelvaneModel::setReleaseEnabled(bool on)
{
    KVmsl_key* k = loadedKey();
    if (!k)
        return;
    // The stored flag is reduced to a bool first, so any nonzero value counts as on.
    if ((k->releaseEnabled != 0) != on)
        markModified();
    k->releaseEnabled = on ? 1 : 0;
    notify([&](KestrelvaneModelListener* l) { l->onReleaseEnabledChanged(on); });
}

// ---------------------------------------------------------------------------
// Playback

void KestrelvaneModel::stopForPlay()
{
    // Every start for the loaded sample passes here, so a flag left from an earlier cursor start
    // does not outlive it.
    playingFromCursorFlag = false;
    KVaudio_stopKeySample();
    notify([](KestrelvaneModelListener* l) { l->onSamplePlayStopped(); });
}

// Tells whether the output runs and keeps the status text in step. The first failed check sets the
// text; later ones return false quietly until a check finds the output running and resets
// noAudioOutTold.
bool KestrelvaneModel::checkAudioOut()
{
    if (KVaudio_getRecorder()->outputRunning) {
        noAudioOutTold = false;
        // An empty text removes this state from the status line.
        setStatusState(StatusState::AudioOut, std::string());
        return true;
    }
    if (noAudioOutTold)
        return false;
    noAudioOutTold = true;
    const std::string device = audioOutDevice();
    setStatusState(StatusState::AudioOut,
                   device == KV_NO_AUDIO_OUT || device.empty()
                       ? "No audio output is chosen: choose an Audio Out Device in the Input/Output panel."
                       : "The audio output \"" + device + "\" is not playing: choose it again in the Input/Output panel.");
    return false;
}

void KestrelvaneModel::notifyAudioDevicesChanged()
{
    notify([](KestrelvaneModelListener* l) { l->onAudioDevicesChanged(); });
}

KVresult KestrelvaneModel::refreshMidiDeviceLists(bool onlyWhenChanged)
{
    bool changed = false;
    KVresult made = KVinit_refreshMidiDeviceTables(&changed);
    // Without onlyWhenChanged the listeners are told after every successful refresh. A failed one
    // announces nothing and goes back to the caller.
    if (!made.failed && (changed || !onlyWhenChanged))
        notify([](KestrelvaneModelListener* l) { l->onMidiDeviceListsChanged(); });
    return made;
}

void KestrelvaneModel::notifyStatusMessage(const std::string& text)
{
    notify([&](KestrelvaneModelListener* l) { l->onStatusMessage(text); });
}

void KestrelvaneModel::setStatusState(StatusState kind, const std::string& text)
{
    const auto was = statusStates.find(kind);
    // A missing entry counts as an empty text: clearing a state that is not set, or setting the
    // same text again, ends here without a notice.
    if (was == statusStates.end() ? text.empty() : was->second == text)
        return;
    if (text.empty())
        statusStates.erase(kind);
    else
        statusStates[kind] = text;
    // Listeners get the joined line of the states still set, because others may remain when this
    // one is cleared.
    const std::string line = statusStateText();
    notify([&](KestrelvaneModelListener* l) { l->onStatusStateChanged(line); });
    // A state that begins is news as well.
    if (!text.empty())
        notifyStatusMessage(text);
}

std::string KestrelvaneModel::statusStateText() const
{
    std::string line;
    // The separator goes in once the line has text: "A" and "B" give "A  B", and a single state
    // stands without leading spaces.
    for (const auto& state : statusStates)
        line += (line.empty() ? "" : "  ") + state.second;
    return line;
}

// Callers that start at a marker subtract Note_In from it, so the offset counts from there. The
// start is announced once the player has accepted it.
void KestrelvaneModel::playAtOffset(int key, int32_t offset)
{
    if (!checkAudioOut())
        return;
    if (KVaudio_playKeySample(key, offset))
        notify([&](KestrelvaneModelListener* l) { l->onSamplePlayStarted(offset); });
}

void KestrelvaneModel::playKey(int key)
{
    if (checkAudioOut())
        KVaudio_playKeySample(key, 0);
    // Sent even when no output runs or the player refuses: it reports the key, not a sound.
    notify([&](KestrelvaneModelListener* l) { l->onKeyPlayed(key); });
}

void KestrelvaneModel::playAll()
{
    stopForPlay();
    // Before the first load the sample has no key, and nothing plays.
    if (sample->key < static_cast<uint32_t>(KV_KEYS))
        playAtOffset(static_cast<int>(sample->key), 0);
}

void KestrelvaneModel::playNote()
{
    stopForPlay();
    const KVmsl_key* k = loadedKey();
    // An empty or reversed note range starts nothing, but earlier playback has been stopped by
    // then.
    if (k && k->Note_In < k->Note_Out)
        playAtOffset(static_cast<int>(sample->key), 0);
}

void KestrelvaneModel::playLoop()
{
    stopForPlay();
    const KVmsl_key* k = loadedKey();
    if (!k)
        return;
    // Without a loop the command falls back to the note, along with that command's own range
    // check.
    if (k->loopMode == KV_LOOP_NONE) {
        playNote();
        return;
    }
    // Loop_In at 9000 and Note_In at 1000 start the playback at offset 8000.
    if (k->Loop_In < k->Loop_Out)
        playAtOffset(static_cast<int>(sample->key), k->Loop_In - k->Note_In);
}

void KestrelvaneModel::playRelease()
{
    stopForPlay();
    const KVmsl_key* k = loadedKey();
    if (k && k->Release_In < k->Release_Out)
        playAtOffset(static_cast<int>(sample->key), k->Release_In - k->Note_In);
}

bool KestrelvaneModel::playFromCursor()
{
    stopForPlay();
    const KVmsl_key* k = loadedKey();
    if (k) {
        // The cursor must lie strictly inside the note: between markers at 1000 and 5000, 1001 to
        // 4999 are accepted. A refusal still leaves the earlier playback stopped.
        if (k->Cursor <= k->Note_In || k->Cursor >= k->Note_Out)
            return false;
        playAtOffset(static_cast<int>(sample->key), k->Cursor - k->Note_In);
    }
    // Has to follow stopForPlay(), which clears the flag.
    playingFromCursorFlag = true;
    return true;
}

bool KestrelvaneModel::isPlayingFromCursor() const
{
    return playingFromCursorFlag;
}

void KestrelvaneModel::stopPlayback()
{
    stopForPlay();
}

void KestrelvaneModel::notifyPlayingChanged(bool playing)
{
    notify([&](KestrelvaneModelListener* l) { l->onPlayingChanged(playing); });
}

void KestrelvaneModel::notifyPlayPosition(int frameIndex)
{
    notify([&](KestrelvaneModelListener* l) { l->onPlayPositionChanged(frameIndex); });
}
