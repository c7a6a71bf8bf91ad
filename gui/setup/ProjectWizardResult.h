// The answers of the project wizard, as the main window builds a new project
// from them.
#pragma once

#include <QString>

struct ProjectWizardResult {
    QString projectName;
    // The folder of the project's key-sample files.
    QString dataPath;
    QString audioInDevice;
    // The device's row in the wizard's device list; -1 for none.
    int audioInDeviceRow = -1;
    // Input channel indices; -1 for none.
    int audioInChannelLeft = -1;
    int audioInChannelRight = -1;
    QString sampleFormat;
    bool recordingMode = false;
    // Records from the hosted plug-in instead of an audio and MIDI device.
    bool pluginRecording = false;
    QString midiOutDevice;
    int midiOutChannel = 1; // 1 to 16
    int midiProgram = 0;    // 0 none, else the program number + 1
    int samplingRange = 61; // keys: 37, 49, 61, 76, 88 or 128
    int velocityLayers = 1; // 1 to 127
    int keyStep = 6;
    float noteLength = 10.0f;   // seconds
    float releaseLength = 2.5f; // seconds
    bool autoLoop = false;
    int loopTemplate = 1;  // 0 simple, 1 intermediate, 2 complex
    int loopStart = 50;    // percent of the note: 30, 50 or 70
};
