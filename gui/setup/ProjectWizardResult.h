// The answers of the project wizard, as the main window builds a new project
// from them: one multisample per velocity layer, each with these devices, key
// range, recording lengths and loop settings.
#pragma once

#include <QString>

struct ProjectWizardResult {
    QString name;
    // The folder of the project's key-sample files, as shown ("/" form).
    QString dataPath;
    QString audioInDevice;
    // The device's row in the audio input table; -1 for none.
    int audioInDeviceRow = -1;
    // Input channel indices into the device's channel names; -1 for none.
    int audioInChannelLeft = -1;
    int audioInChannelRight = -1;
    QString sampleFormat;
    // Neither of the two: semi-automatic recording, played by the user.
    bool automaticRecording = false;
    bool pluginRecording = false;
    QString midiOutDevice;
    int midiOutChannel = 0;  // 1 to 16 as shown
    int midiOutProgram = 0;  // 0: no program change, else the program + 1
    int keyCount = 33;       // 37, 49, 61, 76, 88 or 128
    int velocityLayers = 1;  // 1 to 127
    int keyStep = 6;
    float noteLength = 10.0f;   // seconds
    float releaseLength = 2.5f; // seconds
    bool autoLoop = false;
    int loopTemplate = 1;       // 0 simple, 1 intermediate, 2 complex
    int loopStartPercent = 50;  // 30, 50 or 70
};
