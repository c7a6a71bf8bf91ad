// The choice made in the preset manager: which preset project to load and the
// data path and devices the new project gets.
#pragma once

#include <QString>

struct PresetManagerResult {
    // Absolute path of the presets folder.
    QString presetsFolder;
    // The chosen entry followed by ".KVprj"; empty when none.
    QString presetFileName;
    QString dataPath;
    // The chosen entries' texts; empty when none was chosen.
    QString audioInDevice;
    QString audioFormat;
    QString midiOutDevice;
    // The spin boxes' values as they stand; the command keeps them in range.
    int midiChannel = 0;
    int midiProgram = 0;
    bool programChange = false;
};
