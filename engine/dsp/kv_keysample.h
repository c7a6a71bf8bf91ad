// Key-sample processing: the loaded key sample, marker rules and detection,
// key zones and the export pre-check, gain and peak, rendering.
#pragma once

#include "kv_records.h"
#include "kv_wav.h"

#include <cstdint>

// The key sample loaded for display and playback. One instance, owned by the
// model facade and reused for every key.
struct KVsample {
    KVwaveformat format;
    uint8_t* data;     // the WAV data chunk; null while nothing is loaded
    int32_t dataBytes;
    int32_t frames;
    int16_t* left;     // display copy of the left (or only) channel
    int16_t* right;    // display copy of the right channel; null for mono
    KVmsl_key* keyRecord;
    uint32_t key;
};

// Keeps a key's markers in order and inside a file of `frames` frames: the note
// inside the file, the loop inside the note, the crossfades inside the loop,
// the loop-search window inside the note. A null record does nothing.
void KVkey_clampMarkers(KVmsl_key* key, int32_t frames);

// Recomputes the key zones (lowKey, highKey) of the selected keys within the
// key range; a null multisample does every multisample of the project.
void KVmsl_assignKeyZones(KVprj* project, KVmsl* multisample);

// Loads a key's WAV file into sample (format, data and the 16-bit display
// copies). The caller has freed the previous buffers (KVkey_freeSample).
KVresult KVkey_loadSample(const char* path, KVsample* sample);
// Frees the sample's buffers and empties it; the key fields stay.
void KVkey_freeSample(KVsample* sample);
