// A model listener that logs every notification as "operation(arguments)", so
// tests compare whole notification sequences. Every operation is overridden
// with `override`, which also pins the interface's signatures.
#pragma once

#include "KestrelvaneModelListener.h"

#include <functional>
#include <string>
#include <vector>

// Turns each model notification into one line of text: the overrides format their arguments with
// the small private helpers and hand them to add(), which stores the entry and then calls the
// test's hook. The entries therefore stand in the order the notifications arrived, and a test can
// compare the log with a list of expected strings. Changing a helper's format changes the text of
// every entry built with it, and so the strings that tests expect.
class KVrecordingListener : public KestrelvaneModelListener {
public:
    // The tag goes in front of every entry, so that entries of several listeners can be told apart
    // when their hooks gather them in one place.
    explicit KVrecordingListener(std::string tag = std::string()) : tag_(std::move(tag)) {}
    virtual ~KVrecordingListener() = default;

    std::vector<std::string> log;
    // Called after an entry is logged (re-entrancy tests act from here).
    std::function<void(const std::string&)> onEntry;
    // Logs the sample's key instead of its address.
    std::function<std::string(const KVsample*)> describeSample = [](const KVsample*) { return std::string("sample"); };

    // Empties the log alone; the tag and both callbacks stay in force, so a test can drop the
    // entries of its setup and go on.
    void clear() { log.clear(); }

    void onSelectionLevelChanged(int level) override { add("onSelectionLevelChanged", n(level)); }
    void onCurrentProjectChanged(int i) override { add("onCurrentProjectChanged", n(i)); }
    void onProjectRenamed() override { add("onProjectRenamed", ""); }
    void onProjectAdded(int i) override { add("onProjectAdded", n(i)); }
    void onProjectRemoved(int i) override { add("onProjectRemoved", n(i)); }
    void onProjectDuplicated(int i) override { add("onProjectDuplicated", n(i)); }
    void onProjectMovedUp() override { add("onProjectMovedUp", ""); }
    void onReserved7() override { add("onReserved7", ""); }
    void onSemiAutomaticModeChanged(bool on) override { add("onSemiAutomaticModeChanged", b(on)); }
    void onCurrentMultisampleChanged(int i) override { add("onCurrentMultisampleChanged", n(i)); }
    void onMultisampleDevicesChanged() override { add("onMultisampleDevicesChanged", ""); }
    void onKeysSelectedByStep(int step) override { add("onKeysSelectedByStep", n(step)); }
    void onReserved12() override { add("onReserved12", ""); }
    void onReserved13() override { add("onReserved13", ""); }
    void onReserved14() override { add("onReserved14", ""); }
    void onMultisampleAdded(int i) override { add("onMultisampleAdded", n(i)); }
    void onMultisampleRemoved(int i) override { add("onMultisampleRemoved", n(i)); }
    void onMultisampleDuplicated(int i) override { add("onMultisampleDuplicated", n(i)); }
    void onMultisampleMovedUp() override { add("onMultisampleMovedUp", ""); }
    void onMultisampleMovedDown() override { add("onMultisampleMovedDown", ""); }
    void onKeySamplesChanged() override { add("onKeySamplesChanged", ""); }
    void onKeyRecordChanged(int key) override { add("onKeyRecordChanged", n(key)); }
    // The default description ignores the pointer, so the entry reads the same in every run. A
    // replacement must be callable, since it is called here without the check that onEntry gets.
    void onKeySampleLoaded(const KVsample* sample) override { add("onKeySampleLoaded", describeSample(sample)); }
    void onReserved22() override { add("onReserved22", ""); }
    // The float is left out of the entry, so calls for one key log the same text whatever its
    // value.
    void onKeySampleLoading(int key, float) override { add("onKeySampleLoading", n(key)); }
    void onMarkerChanged(const std::string& name, int position, int oldValue) override
    {
        add("onMarkerChanged", name + "," + n(position) + "," + n(oldValue));
    }
    void onMarkerHovered(const std::string& name, const std::string& displayName, int position) override
    {
        add("onMarkerHovered", name + "," + displayName + "," + n(position));
    }
    void onSamplePlayStarted(int offset) override { add("onSamplePlayStarted", n(offset)); }
    void onSamplePlayStopped() override { add("onSamplePlayStopped", ""); }
    void onKeyPlayed(int key) override { add("onKeyPlayed", n(key)); }
    void onLoopOutChanged() override { add("onLoopOutChanged", ""); }
    void onNoteMarkersDetected() override { add("onNoteMarkersDetected", ""); }
    void onReleaseMarkersDetected() override { add("onReleaseMarkersDetected", ""); }
    void onLoopModeChanged(int mode) override { add("onLoopModeChanged", n(mode)); }
    void onReleaseEnabledChanged(bool on) override { add("onReleaseEnabledChanged", b(on)); }
    void onAudioOutDeviceChanged(const std::string& name) override { add("onAudioOutDeviceChanged", name); }
    void onAudioInChannelLeftChanged(const std::string& c) override { add("onAudioInChannelLeftChanged", c); }
    void onAudioInChannelRightChanged(const std::string& c) override { add("onAudioInChannelRightChanged", c); }
    void onPlayingChanged(bool playing) override { add("onPlayingChanged", b(playing)); }
    void onPlayPositionChanged(int frame) override { add("onPlayPositionChanged", n(frame)); }
    void onMidiInDeviceChanged(const std::string& name) override { add("onMidiInDeviceChanged", name); }
    void onReserved39() override { add("onReserved39", ""); }
    void onReserved40() override { add("onReserved40", ""); }
    void onMidiControllerChanged(int controller, bool active, int value) override
    {
        add("onMidiControllerChanged", n(controller) + "," + b(active) + "," + n(value));
    }
    // The bytes are written in decimal with spaces between them, then a comma and the last
    // argument: 144, 60, 100 with 0 gives "onSendMidi(144 60 100,0)". With a length of 0 the
    // pointer is not read and the entry is "onSendMidi(,0)".
    void onSendMidi(const unsigned char* bytes, size_t length, int reserved) override
    {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += (i ? " " : "") + n(bytes[i]);
        add("onSendMidi", text + "," + n(reserved));
    }
    void onSendControllerReset() override { add("onSendControllerReset", ""); }
    void onReserved44() override { add("onReserved44", ""); }
    void onMidiRecordingChanged(bool on) override { add("onMidiRecordingChanged", b(on)); }
    void onReserved46() override { add("onReserved46", ""); }
    void onSampleFilesDropped(int key, const std::vector<std::string>& files) override
    {
        // The key comes first and each file brings its own comma, so key 60 with a.wav and b.wav
        // gives "60,a.wav,b.wav", and an empty list just "60".
        std::string text = n(key);
        for (const std::string& f : files)
            text += "," + f;
        add("onSampleFilesDropped", text);
    }
    void onDoubleParameterChanged(const std::string& name, double oldValue, double newValue) override
    {
        add("onDoubleParameterChanged", name + "," + d(oldValue) + "," + d(newValue));
    }
    void onIntParameterChanged(const std::string& name, int oldValue, int newValue) override
    {
        add("onIntParameterChanged", name + "," + n(oldValue) + "," + n(newValue));
    }
    void onLongParameterChanged(const std::string& name, int32_t oldValue, int32_t newValue) override
    {
        add("onLongParameterChanged", name + "," + n(oldValue) + "," + n(newValue));
    }
    void onShortParameterChanged(const std::string& name, int16_t oldValue, int16_t newValue) override
    {
        add("onShortParameterChanged", name + "," + n(oldValue) + "," + n(newValue));
    }
    // Widening to long long in n() makes the values print as numbers; an int8_t of 65 is logged as
    // "65", not as the letter A.
    void onCharParameterChanged(const std::string& name, int8_t oldValue, int8_t newValue) override
    {
        add("onCharParameterChanged", name + "," + n(oldValue) + "," + n(newValue));
    }
    void onStringParameterChanged(const std::string& name, std::string oldValue, std::string newValue) override
    {
        // Logged before the two strings are overwritten, so the entry keeps the texts as they were
        // received.
        add("onStringParameterChanged", name + "," + oldValue + "," + newValue);
        // The texts are the listener's own copies.
        oldValue.assign("changed by listener");
        newValue.assign("changed by listener");
    }

private:
    // Takes the widest type so that the int, int32_t, int16_t, int8_t and unsigned char arguments
    // all share one format, with the sign kept.
    static std::string n(long long v) { return std::to_string(v); }
    static std::string b(bool v) { return v ? "true" : "false"; }
    // Gives the shortest form of the six decimals that std::to_string writes, so 0.5 is "0.5" and
    // 4.0 is "4". Differences beyond the sixth decimal don't show: 0.0000001 becomes "0".
    static std::string d(double v)
    {
        std::string s = std::to_string(v);
        // Cuts the zeros after the last other character. The decimal point stops the cut, so 100.0
        // goes from "100.000000" to "100." and keeps the zeros of its whole part.
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
    void add(const char* op, const std::string& args)
    {
        // A local copy, so the hook's reference stays valid even if the hook clears the log or
        // sets off notifications that make the vector grow.
        const std::string entry = tag_ + op + "(" + args + ")";
        // Stored before the hook runs: a notification that the hook itself causes is logged after
        // the one that led to it.
        log.push_back(entry);
        if (onEntry)
            onEntry(entry);
    }

    std::string tag_;
};
