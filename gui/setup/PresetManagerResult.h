// The choice made in the preset manager: which preset project to load, and
// the data path and devices the new project gets.
#pragma once

#include <QString>

struct PresetManagerResult {
    // Absolute path of the presets folder ("/" form).
    QString presetsFolder;
    // The chosen preset's file name in that folder; empty when none is chosen.
    QString presetFile;
    QString dataPath;
    // The chosen entries' texts; empty when none is chosen.
    QString audioInDevice;
    QString audioFormat;
    QString midiOutDevice;
    // As entered, counted from 0: channel 0..15, program 0..127.
    int midiOutChannel = 0;
    int midiOutProgram = 0;
    bool programChangeActive = false;
};
