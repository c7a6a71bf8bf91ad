// Plays a SoundFont 2 bank offline with fluidsynth, the outside check of the
// banks the program writes, and measures the rendered audio with sox.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

struct KVnote {
    int key;
    int velocity;
    double on;  // seconds
    double off;
};

// A format-0 MIDI file at 960 ticks a second (480 a quarter, 120 bpm), ending
// half a second after the last note. The channel volume starts at full
// (players start it at 100, 4 dB down), so a note sounds at its sample's level.
QByteArray kvMidiFile(const std::vector<KVnote>& notes);
// Renders the notes through the bank into the WAV file out without an audio
// driver (reverb and chorus off, so silence stays silent); returns
// fluidsynth's warnings and errors, empty when it had none.
std::string kvPlaySoundFont(const std::string& bank, const std::vector<KVnote>& notes, const std::string& out);
// The RMS amplitude of a stretch of a rendered file.
double kvRms(const std::string& file, double from, double length);
