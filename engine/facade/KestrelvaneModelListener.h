// The change-notification interface of the model facade.
//
// The facade changes the engine's records and then calls the matching
// operation of every registered listener, synchronously on the GUI thread and
// in registration order. Every operation has an empty default, so a view
// overrides only what it shows. A view registers with addListener(this) and
// calls removeListener(this) in its destructor. The order of the operations is kept as it is,
// reserved ones included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KVsample;

class KestrelvaneModelListener {
public:
    KestrelvaneModelListener() = default;
    // Passed by in every notification while set.
    bool skip = false;

    virtual void onSelectionLevelChanged(int level) {}
    virtual void onCurrentProjectChanged(int projectIndex) {}
    virtual void onProjectRenamed() {}
    virtual void onProjectAdded(int projectIndex) {}
    virtual void onProjectRemoved(int projectIndex) {}
    virtual void onProjectDuplicated(int projectIndex) {}
    virtual void onProjectMovedUp() {}
    virtual void onReserved7() {}
    virtual void onSemiAutomaticModeChanged(bool semiAutomatic) {}
    virtual void onCurrentMultisampleChanged(int multisampleIndex) {}
    virtual void onMultisampleDevicesChanged() {}
    virtual void onKeysSelectedByStep(int step) {}
    virtual void onReserved12() {}
    virtual void onReserved13() {}
    virtual void onReserved14() {}
    virtual void onMultisampleAdded(int multisampleIndex) {}
    virtual void onMultisampleRemoved(int multisampleIndex) {}
    virtual void onMultisampleDuplicated(int multisampleIndex) {}
    virtual void onMultisampleMovedUp() {}
    virtual void onMultisampleMovedDown() {}
    virtual void onKeySamplesChanged() {}
    virtual void onKeySampleLoaded(const KVsample* sample) {}
    // The shown take is about to be freed for another key's: views let go of
    // it, so that it is gone before the next one is read.
    virtual void onKeySampleReleasing() {}
    // A long take is being read for the key: fraction (0 .. 1) of it so far.
    // onKeySampleLoaded or onKeySampleUnreadable follows once it is there.
    virtual void onKeySampleLoading(int key, float fraction) {}
    virtual void onReserved22() {}
    virtual void onMarkerChanged(const std::string& name, int position, int oldValue) {}
    virtual void onMarkerHovered(const std::string& name, const std::string& displayName, int position) {}
    virtual void onSamplePlayStarted(int offset) {}
    virtual void onSamplePlayStopped() {}
    virtual void onKeyPlayed(int key) {}
    virtual void onLoopOutChanged() {}
    virtual void onNoteMarkersDetected() {}
    virtual void onReleaseMarkersDetected() {}
    virtual void onLoopModeChanged(int mode) {}
    virtual void onReleaseEnabledChanged(bool enabled) {}
    virtual void onAudioOutDeviceChanged(const std::string& name) {}
    virtual void onAudioInChannelLeftChanged(const std::string& channel) {}
    virtual void onAudioInChannelRightChanged(const std::string& channel) {}
    virtual void onPlayingChanged(bool playing) {}
    virtual void onPlayPositionChanged(int frameIndex) {}
    virtual void onMidiInDeviceChanged(const std::string& name) {}
    virtual void onReserved39() {}
    virtual void onReserved40() {}
    virtual void onMidiControllerChanged(int controller, bool active, int value) {}
    virtual void onSendMidi(const unsigned char* bytes, size_t length, int reserved) {}
    virtual void onSendControllerReset() {}
    virtual void onReserved44() {}
    virtual void onMidiRecordingChanged(bool recording) {}
    virtual void onReserved46() {}
    virtual void onSampleFilesDropped(int key, const std::vector<std::string>& files) {}
    virtual void onDoubleParameterChanged(const std::string& name, double oldValue, double newValue) {}
    virtual void onIntParameterChanged(const std::string& name, int oldValue, int newValue) {}
    virtual void onLongParameterChanged(const std::string& name, int32_t oldValue, int32_t newValue) {}
    virtual void onShortParameterChanged(const std::string& name, int16_t oldValue, int16_t newValue) {}
    virtual void onCharParameterChanged(const std::string& name, int8_t oldValue, int8_t newValue) {}
    virtual void onStringParameterChanged(const std::string& name, std::string oldValue, std::string newValue) {}
    // A job (long work on a worker) started or ended.
    virtual void onJobRunningChanged(bool running) {}
    // A device of the open streams went away or came back.
    virtual void onAudioDevicesChanged() {}
    // The MIDI In and MIDI Out lists (g_midiInNames, g_midiOutNames) were made
    // again of the ports there now.
    virtual void onMidiDeviceListsChanged() {}
    // A short note for the status bar (why a command did nothing, what just
    // happened): it clears after its time.
    virtual void onStatusMessage(const std::string& text) {}
    // A key was chosen whose WAV file cannot be read: nothing is loaded now
    // (views showing the previous key clear); reason names the file and what
    // is wrong with it.
    virtual void onKeySampleUnreadable(int key, const std::string& reason) {}
    // A stored field of a key record changed through the facade (its curves,
    // flags or range).
    virtual void onKeyRecordChanged(int key) {}
    // The status bar's line on a state (no output chosen, the server gone):
    // it stands until the state ends, then this comes with an empty text.
    virtual void onStatusStateChanged(const std::string& text) {}

protected:
    // Implementers are destroyed through their own classes; the facade never
    // deletes a listener.
    ~KestrelvaneModelListener() = default;
};
