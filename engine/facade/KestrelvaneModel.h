// The model facade: the one object through which the interface reads and
// changes the engine's projects, multisamples and key samples.
//
// Every change goes through the engine's functions and is then announced to
// every registered KestrelvaneModelListener, synchronously and in registration
// order. A listener may call the facade again from inside a notification; the
// nested change is announced to everybody before the outer pass goes on.
//
// GUI thread only. Engine threads reach the facade through
// the audio and MIDI bridges, whose queued slots run on the GUI thread.
//
// The facade lives in a library of its own above the engine libraries,
// because its playback and loop-end commands need the audio engine, which
// itself builds on the project model.
#pragma once

#include "KestrelvaneModelListener.h"
#include "kv_listeners.h"
#include "kv_marker_ids.h"
#include "kv_param_ids.h"
#include "kv_projectfile.h"
#include "kv_recording_pass.h"
#include "kv_records.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KVjob;
class KVjobOwner;
enum class KVjobOutcome;
struct KVprefs;
struct KVsample;
struct KVlevelScan;
struct KVgainChange;
struct KVnormalizing;
struct KVautoDetection;
struct KVkeyToolOutcome;

// Told when a project's modified mark is set or cleared. Kept apart from the
// model listener, whose operations stay as they are.
class KestrelvaneModifiedListener {
public:
    virtual void onProjectModifiedChanged(int projectIndex, bool modified) = 0;

protected:
    ~KestrelvaneModifiedListener() = default;
};

// The fields of a key record a view edits; every one is stored in the
// project file.
enum class KVkeyField {
    Autogain,
    ExtendDown,
    LowKey,
    ExtendUp,
    HighKey,
    ClickPop,
    ZeroCrossing,
    XfadeCurve,
    BfXfadeCurve,
};

class KestrelvaneModel {
public:
    KestrelvaneModel();
    ~KestrelvaneModel();
    KestrelvaneModel(const KestrelvaneModel&) = delete;
    KestrelvaneModel& operator=(const KestrelvaneModel&) = delete;

    // Appends without a duplicate test: a listener added twice is called twice.
    void addListener(KestrelvaneModelListener* listener);
    // Forgets every registration of the listener; every view calls it from its
    // destructor. Safe inside a notification: a listener removed then is not
    // called or touched any more, the others are all reached.
    void removeListener(KestrelvaneModelListener* listener);
    void addModifiedListener(KestrelvaneModifiedListener* listener);
    void removeModifiedListener(KestrelvaneModifiedListener* listener);

    // The modified mark of a project: set by every change of its records or
    // files made through the facade (and by whoever applies a job's result),
    // cleared by a save. Marking announces only a real change; clearing is
    // always announced (the engine's save has cleared the record already). An
    // index out of range does nothing.
    void markProjectModified(int projectIndex);
    void clearProjectModified(int projectIndex);
    bool isProjectModified(int projectIndex) const;
    bool anyProjectModified() const;
    // Key samples whose files a job (a recording take, an import, a
    // Normalize, a Change Gain) wrote since the project's last save: their
    // files stay changed whatever becomes of the records. A save clears them.
    int writtenKeyCount(int projectIndex) const;
    // Discarding the project's changes: the records of those keys, as the
    // job that wrote each file left them (a later hand edit is discarded like
    // any other), go into its saved file, so that reopening shows each file
    // with the markers its job found, on a key the keyboard draws and the
    // export writes when the job left it so (the layer's key range widened
    // for it, the key selected). A project never saved writes nothing.
    // On failure nothing was written and the message says why.
    KVresult keepWrittenKeyRecords(int projectIndex);

    // Selection level: 0 project, 1 multisample, 2 key sample, 3 nothing.
    int selectionLevel() const;
    void setSelectionLevel(int level);

    // Projects.
    int projectCount() const;
    int findProject(const char* name) const;
    const KVprj* project(int index) const;
    int currentProjectIndex() const;
    const KVprj* currentProject() const;
    void selectProject(int index, bool setLevel);
    KVresult addProject();
    KVresult removeProject();
    KVresult duplicateProject(const std::string& name);
    KVresult moveProjectUp();
    // Nobody is notified: the listener interface has no such operation.
    KVresult moveProjectDown();
    void notifyProjectRenamed();
    // Sets a project's data path (record form, cut to the field), moving its
    // key-sample files there when asked: all or nothing, on failure the path
    // stays as it was and the message names the file. A net change marks the
    // project; the key flags then follow the folder and onKeySamplesChanged
    // announces it once, whatever the outcome.
    KVresult setProjectDataPath(int projectIndex, const std::string& path, bool moveKeySamples);
    // Renames the current project; its project file and key-sample files
    // follow the name (replacing files of the new name), the project is marked
    // modified and the rename is notified. All or nothing: on failure nothing
    // changed and the message names the file that could not be moved.
    KVresult renameProject(const std::string& name);
    // Whether that rename would replace key-sample files of the new name.
    bool projectRenameReplacesFiles(const std::string& name) const;

    // Names a project built from the wizard or a preset, which has no project
    // file of its own yet: the record takes the name (cut to its field) and
    // forgets the folder it was read from, so its first save asks where. No
    // file moves. Marks the project and announces the rename.
    void nameNewProject(int projectIndex, const std::string& name);
    // Whether another loaded project has that name (ignoring case).
    bool projectNameTaken(int projectIndex, const std::string& name);
    // Whether saving the project under that name would replace key-sample
    // files that exist under it.
    bool saveAsReplacesKeySamples(int projectIndex, const std::string& name);
    // Saves the project as "<folder>\<name>.KVprj"; a new name first copies
    // its key samples to that name (all or nothing). On failure the project
    // keeps its name and the message says why. The caller clears the mark.
    KVresult saveProjectAs(int projectIndex, const std::string& name, const std::string& folder);

    void setSemiAutomatic(bool on);
    bool isSemiAutomatic() const;

    // ------------------------------------------------------------------
    // Project files read and written as they are, by the window's open,
    // start-up, preset and save commands.

    // Reads the named files of a folder (record form), in order, into new
    // projects (the last one read becomes current) and gives their indices.
    // Empty on failure, the message then says why; projects read before the
    // one that failed stay loaded. Nobody is told: the caller selects what
    // it shows once it has checked their data paths.
    std::vector<int> loadProjectFiles(const std::string& folder, const std::vector<std::string>& fileNames,
                                      bool allowDuplicateNames, std::string* message);
    // Recomputes which keys have a sample file: of the current multisample,
    // or of every multisample of the current project. Nobody is told: the
    // callers select the project next, which shows them.
    void refreshKeySampleFlags(bool allMultisamples);
    // Saves the project into its own folder under its own name; a project
    // never saved (no folder) writes nothing and succeeds. The caller clears
    // the mark, as after saveProjectAs.
    KVresult saveProject(int projectIndex);
    // The index of a loaded project's record, -1 when none holds it.
    int indexOfProject(const KVprj* project) const;

    // The records as the engine and test set-ups change them. Views read the
    // records above, which are const, and change them through the commands:
    // scripts/check_engine_door.sh fails on a call of these from gui/.
    KVprj* projectForEdit(int index) const;
    KVprj* currentProjectForEdit() const;
    KVmsl* multisampleForEdit(int index) const;
    KVmsl* currentMultisampleForEdit() const;
    KVmsl_key* currentKeySamplesForEdit() const;
    KVmsl_key* loadedKeyRecordForEdit() const { return loadedKey(); }

    // The export's pre-check of a project: brings its keys' sample flags up
    // to date from the files and gives the check's KV_EXPORT_CHECK_* code,
    // with its message (KV_MSG_SIZE bytes) unless it is OK. The flags follow
    // the files only: nothing is marked and nobody is told.
    int checkProjectForExport(int projectIndex, char* message);
    // The recording pass's list for the scope over the loaded projects and
    // the current project and multisample; the listed keys' sample flags
    // follow their files (nobody is told, as above). A key whose take was
    // kept without its loop search by no one's choice is listed as empty.
    KVrecordingPass::ListError buildRecordList(KVrecordingPass& pass, int32_t scope);
    // Time and stored bytes of recording a scope (KV_SCOPE_*), counting the
    // keys a pass over it records: with onlyEmpty, a key whose take is
    // unfinished too, as the list above has it. The first call times the loop
    // search once and keeps its speed in the settings.
    void estimateRecording(int scope, bool keepLocked, bool onlyEmpty, double* seconds, double* bytes) const;
    // A take's result lands on its key in its project, found by identity
    // wherever it stands (a closed project's take is dropped: its job's end
    // said so); the project whose key record it replaced is marked. True
    // when the record was replaced. An unfinished take (kept without its
    // loop search by no one's choice) is remembered for the session, until
    // a take or a job writes that key's file again or the user runs its loop
    // search.
    bool applyRecordedTake(KVrecordedTake& take);
    // Whether the key's take was kept unfinished (by project identity, the
    // layer's name and the key).
    bool isTakeUnfinished(uint64_t projectId, const std::string& multisample, int key) const;
    // One device of every multisample of the current project, set at once
    // (record text, cut to the field): marks the project and announces it
    // once, as setEveryMultisampleDevices does.
    enum class LayerDevice { AudioIn, AudioFormat, MidiOut };
    void setEveryMultisampleDevice(LayerDevice which, const std::string& name);

    // Multisamples of the current project.
    int multisampleCount() const;
    int findMultisample(const char* name) const;
    const KVmsl* multisample(int index) const;
    const KVmsl* currentMultisample() const;
    int currentMultisampleIndex() const;
    void selectMultisample(int index, bool setLevel);
    KVresult addMultisample(bool select);
    KVresult removeMultisample();
    KVresult duplicateMultisample(const std::string& name);
    KVresult moveMultisampleUp();
    KVresult moveMultisampleDown();
    void notifyMultisampleDevicesChanged();
    // Names the current multisample while a project is built (it has no key
    // files yet): the record only, nothing moves. Marks the project; the add
    // that made the layer and the selection that follows announce it.
    void nameNewMultisample(const std::string& name);
    // The devices every multisample of the current project records and plays
    // with, set at once (a project built from a preset); marks the project and
    // announces it once.
    struct LayerDevices {
        std::string audioIn;
        std::string audioFormat;
        std::string midiOut;
        int16_t midiChannel = 0; // 0..15
        int16_t program = 0;     // 0..127
        bool programActive = false;
    };
    void setEveryMultisampleDevices(const LayerDevices& devices);
    // Sets the MIDI program of a multisample of the current project by its
    // index; marks the project on a change and announces it as the
    // parameter setter does when that multisample is the current one.
    void setMultisampleProgram(int multisampleIndex, int16_t program);
    // Velocity (or after-touch) ranges of the current project's layers that
    // map like the current one, from their recorded values widened by
    // overlap: of every such layer when `all`, else of the current one.
    // Marks the project when a range changed; the panel that asked shows them.
    void setAutoMappingRanges(bool all, int overlap);
    // Gives the keys of every multisample of the current project their zones
    // again, as an export reads them. Derived from the ranges: no edit.
    void assignProjectKeyZones();
    // Whether the current multisample sends a controller reset when it is
    // selected. Stored and marked, but nobody is told: the bridge answers a
    // parameter change with a reset, and this one only acts at the next
    // selection.
    void setAutoSendReset(bool on);
    // Renames the current multisample as renameProject does, then selects it
    // again with the level, so the key flags and every view follow the files.
    KVresult renameMultisample(const std::string& name);
    // Whether key-sample files of the current multisample would replace files
    // that exist under that multisample name (by a rename or a copy).
    bool multisampleNameReplacesFiles(const std::string& name) const;
    // Copies the current multisample's key-sample files to that multisample
    // name (replacing existing files); all or nothing. Notifies nobody.
    KVresult copyKeySampleFiles(const std::string& multisampleName);

    // Keys of the current multisample.
    const KVmsl_key* currentKeySamples() const;
    // The key selection is stored with the project, yet choosing keys is no
    // edit of it: the project is not marked. A real change is announced by
    // onKeyRecordChanged.
    void setKeySelected(int key, bool selected);
    void selectKeysByStep(int step);
    // The keyboard's selection tools on the current multisample. Not marked
    // either, and nobody is told: the keyboard that asked shows the result.
    enum class KeySelection {
        AllInRange,
        None,
        InvertInRange,
        EveryNth, // every step-th key of the range, from its low end
    };
    void selectKeys(KeySelection how, int step = 0);

    // Chooses the key of the current multisample and reads its WAV file into
    // the sample on a job, whatever its length: the window's thread never
    // opens it. False when the key has no file. Unless that take is loaded
    // already, the listeners hear onKeySampleLoading at once and
    // onKeySampleLoaded (or onKeySampleUnreadable) when the read has landed;
    // choosing another key meanwhile stops that read. Code that acts on the
    // take waits for that landing.
    bool selectKey(int key, bool setLevel);
    // A take is being read for the key chosen last.
    bool isTakeLoading() const;
    // Never null. Views read the loaded audio through it on every use and keep
    // none of its buffer pointers: a later load frees them. Read-only: the
    // loaded key's record changes through the commands below.
    const KVsample* currentSample() const;
    // How many times a take was read from disk since start.
    uint64_t takeReads() const { return takeReadCount; }
    // The key of the current multisample that the editor shows or, away from
    // the editor's level, would show (the project's current key, else the
    // first with a sample), whether or not its take is read yet; -1 when none.
    int rememberedKey() const;
    // The loaded key's record while the sample still belongs to the current
    // multisample; null otherwise.
    const KVmsl_key* loadedKeyRecord() const { return loadedKey(); }
    // The one notification for a changed key of the current multisample
    // (a job's or a take's new record, a rewritten file): when it is the
    // shown key whose file changed on disk, its take is read again first;
    // then onKeyRecordChanged(key) tells every view of it.
    void announceKeyChanged(int key);

    // Devices and channels.
    void setAudioOutDevice(const std::string& name);
    std::string audioOutDevice() const;
    void setAudioInChannelLeft(const std::string& channel);
    void setAudioInChannelRight(const std::string& channel);
    // Chooses the input channel (a row of the device's channel list) of an
    // audio input device for the current multisample, then announces the
    // channel by its name as the two calls above do. The choice is not
    // stored in the project file: nothing is marked.
    void chooseAudioInChannel(int device, bool right, int row, const std::string& channel);

    // MIDI.
    void setMidiInDevice(const std::string& name);
    void setMidiController(int controller, bool active, int value);
    void sendMidi(const unsigned char* bytes, size_t length, int reserved);
    void sendControllerReset();
    void setMidiRecording(bool on);
    bool isMidiRecording() const;
    void notifyFilesDropped(int key, const std::vector<std::string>& files);

    // Typed setters of the named parameters. Each notifies with the old and the
    // new value, also when the name is unknown or the value did not change. A
    // change of a multisample's parameter ("msl_") marks the project
    // modified; the settings ("prefs_") do not. Code names a parameter by its
    // identity; the names are for the form binding, which reads them from
    // the widgets.
    void setDoubleParameter(KVparam param, double value) { setDoubleParameter(KVparam_name(param), value); }
    void setLongParameter(KVparam param, int32_t value) { setLongParameter(KVparam_name(param), value); }
    void setShortParameter(KVparam param, int16_t value) { setShortParameter(KVparam_name(param), value); }
    void setCharParameter(KVparam param, int8_t value) { setCharParameter(KVparam_name(param), value); }
    void setStringParameter(KVparam param, const std::string& value)
    {
        setStringParameter(KVparam_name(param), value);
    }
    std::string stringParameter(KVparam param) const { return stringParameter(KVparam_name(param)); }
    void setDoubleParameter(const std::string& name, double value);
    void setIntParameter(const std::string& name, int value);
    void setLongParameter(const std::string& name, int32_t value);
    void setShortParameter(const std::string& name, int16_t value);
    void setCharParameter(const std::string& name, int8_t value);
    void setStringParameter(const std::string& name, const std::string& value);
    std::string stringParameter(const std::string& name) const;
    // Writes a copy of the settings block back over it in one piece, then
    // notifies every named "prefs_" parameter whose value that changed, with
    // the value it had as the old one, so views and bridges follow the block.
    void restoreSettings(const KVprefs& saved);

    // ------------------------------------------------------------------
    // Commands on the loaded key sample and on key files. Commands on the
    // loaded key do nothing while no sample is loaded, and a sample counts as
    // loaded only while it belongs to the current project's current
    // multisample: after a project or multisample was moved, removed or
    // selected again, it counts as unloaded until a key is selected again.

    void refreshKeySamples();
    // Deletes the key's WAV file and moves the editor to a neighbouring key.
    void deleteKeySample(int key);
    // Stores the value as given (no marker rules); notifies only on a change.
    void setMarker(KVmarker marker, int position);
    void notifyMarkerHovered(const std::string& name, const std::string& displayName, int position);
    // Searches the loop end of the loaded key as a job (null when nothing is
    // to be searched or another job runs); the result lands when it ends.
    KVjob* findLoopOut();
    void selectNextLoopOut();
    void detectNoteMarkers(bool noteIn, bool noteOut);
    void detectReleaseMarkers(bool releaseIn, bool releaseOut);
    // The same detections as jobs on a copy of the loaded key's record over
    // its loaded data (null when nothing is loaded or another job runs). When
    // one ends, the markers it moved land on the key if it is still the
    // loaded one, and are announced as above; a cancelled one changes nothing.
    KVjob* startNoteDetection(bool noteIn, bool noteOut);
    KVjob* startReleaseDetection(bool releaseIn, bool releaseOut);
    void setLoopMode(int mode);
    void setReleaseEnabled(bool on);
    // Sets a field of the loaded key's record (flags as 0/1, keys clamped to
    // 0..127, curves to their indices or KV_CURVE_NONE). A real change marks
    // the project modified and is announced once by onKeyRecordChanged; a
    // range change first gives the multisample's keys their zones again.
    // False when nothing is loaded or the value is refused.
    bool setKeyField(KVkeyField field, int value);
    // Names a key of the current multisample (record text, cut to the field);
    // a real change marks the project and is announced by onKeyRecordChanged.
    bool setKeyName(int key, const std::string& name);
    // The same for a key of any loaded multisample (a recording pass names
    // the keys of its layers): marks that project; announced when the
    // multisample is the current one, the only one the views show.
    bool setKeyName(int projectIndex, int multisampleIndex, int key, const std::string& name);
    // The loaded key's waveform view state (scroll, zooms). Stored with the
    // project but, like the key selection, no edit of it: nothing is marked
    // and nobody is told (the view that keeps it is the one that reads it).
    void storeKeyViewState(int32_t scroll, float scaleX, float scaleY, float waveScaleY, float waveOffsetY);

    // ------------------------------------------------------------------
    // Jobs (kv_job.h): long work over copies of the records, on a worker.
    // One runs at a time; commands that would start another are disabled
    // while onJobRunningChanged(true) holds.

    // The session identity of the project at an index (0 when none) and the
    // index of the project with an identity (-1 when it was closed).
    uint64_t projectId(int index) const;
    int projectIndexOfId(uint64_t id) const;

    // What a job on a project leaves in the project when it ends.
    enum class JobResult {
        KeyRecords, // the key records its work changed in the copy
        Nothing,    // the copy is the work's alone (an export)
    };
    // Works on a copy of the project, taken now; `message` is for the user.
    using ProjectWork = std::function<KVjobOutcome(KVprj* copy, std::string* message)>;
    // Runs on this thread once the job has ended, whatever the outcome, after
    // its result went into the project: projectIndex is where that project
    // stands now, -1 when it was closed meanwhile (nothing was applied);
    // copy is the work's copy as it left it.
    using ProjectEnded =
        std::function<void(KVjobOutcome outcome, const QString& message, int projectIndex, const KVprj& copy)>;
    // Starts work on a copy of the project of that identity. When it ends,
    // its result goes into that project wherever it stands then: for
    // multisample >= 0 the key records of that multisample only (by its index
    // in the project, while it still has the copy's name), else of every
    // multisample; the project is marked modified and the key samples
    // announced when anything changed. A project closed meanwhile drops the
    // result and the status bar says so, naming the files the job wrote. The
    // listeners hear onJobRunningChanged(false) before `ended`. Returns the
    // job (owned by the facade, gone after its end), or null when another
    // runs, the project is not loaded, or no copy or thread fits in memory
    // (*noMemory then set, when given: the caller tells the user).
    KVjob* startJobOnProject(uint64_t projectId, int multisample, JobResult keeps, ProjectWork work,
                             ProjectEnded ended, bool* noMemory = nullptr);
    bool isJobRunning() const;
    KVjob* runningJob() const;
    // The project a running job works on (0 when none runs or it works on
    // the loaded key alone).
    uint64_t jobProjectId() const;
    // Whether a running job works on the project at that index. The project
    // then holds still: every command that renames, moves on disk, relocates,
    // removes, closes or replaces it, or renames, removes, moves or copies its
    // multisamples, is refused with busyRefusal's message, and the views grey
    // those controls. Its place in the list may change: the job finds it by
    // its identity.
    bool isProjectBusy(int index) const;
    // Failed, with a message naming the running job and the project, while
    // the project at that index is busy; ok otherwise.
    KVresult busyRefusal(int index) const;
    // The running job as the window names it; empty when none runs.
    std::string runningJobName() const;

    // ------------------------------------------------------------------
    // The key tools (kv_keytools.h): each command one job on a copy of the
    // current project, started as startJobOnProject starts one (null when
    // it cannot start, *noMemory then set when no copy fits). The changed
    // key records go into the project; `ended` runs on this thread once the
    // job has ended, with what the work left, also when the project was
    // closed meanwhile (nothing was applied then).
    using KeyToolEnded = std::function<void(const KVkeyToolOutcome& outcome)>;
    KVjob* startLevelScan(const KVlevelScan& scan, KeyToolEnded ended, bool* noMemory = nullptr);
    KVjob* startChangeGain(const KVgainChange& change, KeyToolEnded ended, bool* noMemory = nullptr);
    KVjob* startNormalize(const KVnormalizing& normalizing, KeyToolEnded ended, bool* noMemory = nullptr);
    // Brings the key flags of every multisample of the current project up to
    // date from the files first.
    KVjob* startAutoDetection(const KVautoDetection& detection, KeyToolEnded ended, bool* noMemory = nullptr);
    // The peaks (0..1) of a key of the current multisample, measured at
    // once; its markers are kept inside its file. False with the reader's
    // message.
    bool measureKeyPeak(int key, bool noteOnly, double* left, double* right, std::string* error);
    // Whether the loop rules can be taken from the markers of a key of the
    // current multisample, whose file has that rate (its note and loop have
    // a length).
    bool keyGivesAutoSettings(int key, uint32_t rate) const;

    // ------------------------------------------------------------------
    // Playback.
    void playKey(int key);
    void playAll();
    void playNote();
    void playLoop();
    void playRelease();
    // False when the cursor of the loaded key is not inside its note (callers
    // then ask the user to place it there).
    bool playFromCursor();
    bool isPlayingFromCursor() const;
    // Whether the audio engine plays anything (a key, a note, a stream).
    bool isPlaying() const;
    // Whether the input device of the open streams went away.
    bool isAudioInputLost() const;
    void stopPlayback();
    void notifyPlayingChanged(bool playing);
    void notifyPlayPosition(int frameIndex);
    // False when no audio output runs: the window is then told once, until
    // another output is chosen, where to choose one.
    bool checkAudioOut();
    void notifyAudioDevicesChanged();
    // Makes the MIDI In and MIDI Out lists again of the ports there now (a
    // list opened, a device come or gone) and tells every view of them
    // (onlyWhenChanged: only when other ports are there now); on failure the
    // lists stay as they were.
    KVresult refreshMidiDeviceLists(bool onlyWhenChanged = false);
    // An event for the status bar: it clears after its time.
    void notifyStatusMessage(const std::string& text);
    // A state for the status bar, by its kind: it stands until the kind is
    // set again, with an empty text once the state has ended. Announced only
    // on a change, as the line of every kind that stands; a text that begins
    // a state is announced as an event too.
    enum class StatusState { AudioOut, Devices };
    void setStatusState(StatusState kind, const std::string& text);
    std::string statusStateText() const;

private:
    // Calls op on every listener whose skip flag is clear. Listeners may
    // register, leave and call the facade from inside a notification.
    template <typename Op>
    void notify(Op op)
    {
        listeners.forEach([&](KestrelvaneModelListener* listener) {
            if (!listener->skip)
                op(listener);
        });
    }

    void changeLevel(int newLevel);
    // The loaded key's record when the sample is loaded and still belongs to
    // the current multisample; null otherwise.
    KVmsl_key* loadedKey() const;
    // Marks the current project.
    void markModified();
    void markRecordParameter(const std::string& name, bool found, bool changed);
    // One typed setter: the old value read, the new one set, the change
    // marked and told.
    template <typename T, typename Get, typename Set, typename Tell>
    void setTypedParameter(const std::string& name, T value, Get get, Set set, Tell tell);
    bool hasAnyKeySample() const;
    // Reads the remembered key's take (a no-op when it is loaded already).
    void showCurrentKey();
    // Lets the views drop the shown take (and stops one being read), then
    // frees it.
    void releaseSample();
    // Reads a take on a job and shows it when it is there.
    void readTakeAsJob(int key, const std::string& path, const std::string& stamp, bool setLevel);
    // Makes a take read (or its failure) the loaded key's and tells the views.
    bool takeArrived(int key, const char* path, const std::string& stamp, bool setLevel, const KVresult& loaded);
    void playAtOffset(int key, int32_t offset);
    KVjob* startDetection(void (*detect)(KVsample*), bool release);
    // Starts work as the one running job; `ended` runs on this thread once
    // it has ended, after onJobRunningChanged(false). Null while one runs.
    KVjob* startJob(std::function<KVjobOutcome(std::string* message)> work,
                    std::function<void(KVjobOutcome outcome, const QString& message)> ended, uint64_t project = 0);
    // The key records that differ between before and after go into the
    // project at that index; true when any did. The keys of the current
    // multisample among them go into *currentKeys, when given.
    bool applyKeyRecords(int projectIndex, int multisample, const KVprj& before, const KVprj& after,
                         std::vector<int>* currentKeys = nullptr);
    // Keeps, for a Discard, of each key whose file a job wrote what the job
    // made of its record: the fields that differ between before and after
    // (the job's own copies), over what earlier jobs left; a field no job
    // changed is not kept, so a hand edit never is; and whether the key stood
    // inside its layer's key range, and selected, as the job left the layer.
    // Only keys of a layer the project of that identity still holds by name
    // are kept.
    void keepJobRecords(uint64_t projectId, const std::vector<KVkeyRef>& written, const KVprj& before,
                        const KVprj& after);
    // The same for one key, with the layer as the job left it; onlyKept
    // renews only a key kept already (a take that lands after its job's end).
    void keepJobRecord(uint64_t projectId, const KVkeyRef& ref, const KVmsl_key& before, const KVmsl_key& after,
                       const std::shared_ptr<const KVmsl>& layer, bool onlyKept);
    void stopForPlay();

    KVlistenerList<KestrelvaneModelListener> listeners;
    // Starts, routes and lets go of every job of the facade, the take read's
    // too; it frees the takes let go on a thread of its own.
    std::unique_ptr<KVjobOwner> jobs;
    KVlistenerList<KestrelvaneModifiedListener> modifiedListeners;
    // By project identity: the keys whose files were written since its save,
    // each with its record as the job that wrote it left it.
    std::map<uint64_t, std::vector<KVkeptKeyRecord>> writtenKeys;
    // By project identity: the keys whose take was kept without its loop
    // search by no one's choice. Not stored: the project file has no field
    // for it, and a take the log reported is the user's from a restart on.
    std::map<uint64_t, std::vector<KVkeyRef>> unfinishedTakes;
    void setTakeUnfinished(uint64_t projectId, const KVkeyRef& ref, bool unfinished);
    // The marks above by a loaded project's index, as the pass's list and the
    // estimate ask for them.
    KVunfinishedTakes unfinishedTakesOfLoaded() const;
    // A loop search the user ran on a key (Find Loop-Out, Auto-Note/Loop with
    // its loop) did what an unfinished take lacked: the key is the user's now,
    // and a pass over empty keys leaves it be. The layer by its index in the
    // project of that identity, which holds still while the job runs.
    void loopSearched(uint64_t projectId, int multisample, int key);
    int level = 3;
    KVsample* sample = nullptr;
    // Cleared whenever the project or multisample it was loaded from may have
    // changed place; set by a successful selectKey.
    bool sampleCurrent = false;
    // The loaded take's file (path, device, inode, size, times) as read: a
    // second showing of an unchanged file reads nothing.
    std::string sampleFileStamp;
    uint64_t takeReadCount = 0;
    // What tells a take read that is still wanted from one that was
    // superseded.
    uint64_t takeReadGeneration = 0;
    std::string takeReadStamp;
    const KVmsl* takeReadLayer = nullptr;
    std::string leftChannelName;
    std::string rightChannelName;
    // The chosen audio output, kept apart from the device table so the table
    // keeps every device's name. Empty until a device is chosen.
    std::string audioOutDeviceName;
    bool midiRecordingFlag = false;
    bool semiAutomaticFlag = false;
    bool playingFromCursorFlag = false;
    bool noAudioOutTold = false;
    std::map<StatusState, std::string> statusStates;
};
