// The Korg volca sample transfer, engine side: the selected keys of the
// current multisample rendered into at most 100 sample entries (44.1 kHz,
// 16 bit, mono, within the device's memory), and one entry or one erase
// request encoded into a playable stream (kv_volca_encoder.h).
//
// An entry's index is its slot on the device: the transfer sends entry i to
// slot i, and erasing a key erases the slot its entry was sent to.
//
// GUI thread only. Messages go into caller buffers of KV_MSG_SIZE bytes,
// cleared at the start of every call.
#pragma once

#include "kv_export.h"
#include "kv_records.h"
#include "kv_volca_encoder.h"
#include "kv_wav.h"

#include <cstdint>

enum : int {
    KV_VOLCA_ENTRIES = 100,
    // Data bytes all entries together may hold; the memory use is reported
    // as a fraction of KV_VOLCA_MEMORY_BYTES.
    KV_VOLCA_BUDGET_BYTES = 4109999,
    KV_VOLCA_PAUSE_FRAMES = 44100, // one second between two streams
};

// One prepared sample.
struct VolcaSampleEntry {
    KVwaveformat format;   // PCM, 1 channel, 44100 Hz, 16 bit
    uint16_t extra;        // the format's extra field, 0
    uint8_t* data;         // 16-bit mono PCM, little-endian; owned, see KVexport_freeVolcaSamples
    int32_t bytes;
    char noteName[8];
    int32_t key;           // MIDI key
    int32_t status;        // 0 after preparation, 1 once transferred
    int32_t slot;          // the entry's index
    int64_t streamFrames;  // frames of the stream that carried it (set by the transfer)
};

// Renders the selected keys that have a WAV file in the key range of the
// project's current multisample, in key order, into entries 0, 1, ... (at
// most KV_VOLCA_ENTRIES): 44100 Hz, 16 bit, mono (the word's mono left or
// right takes that channel of a stereo key, any other choice the mix), high
// quality resampling; the word's loop-only bit and removal of the audio after
// the loop end are honoured, its rate and depth are not.
//
// The data of all entries stays within KV_VOLCA_BUDGET_BYTES: the key whose
// data would pass it and every later key are rendered, counted and dropped,
// so *memoryUse (data bytes of every rendered key / KV_VOLCA_MEMORY_BYTES)
// tells how far the selection is over. Keys past the 100th are not rendered.
// When keys were left out for either reason the result is Done with a note
// for the user in message.
//
// *lastIndex becomes the index of the last entry (untouched when none);
// *totalFrames grows by every entry's stream length and a pause of
// KV_VOLCA_PAUSE_FRAMES between two entries. No selected key is Done with no
// entry. Failed and Cancelled keep the entries filled so far for
// KVexport_freeVolcaSamples. The project's records are as before afterwards.
KVexportResult KVexport_prepareVolcaSamples(KVprj* project, ExportSettings settings, VolcaSampleEntry* entries,
                                            int* lastIndex, int64_t* totalFrames, float* memoryUse, char* message);

// Encodes one entry's sample (format, data and dataBytes) for a slot, or with
// erase an erase request for the slot (format and data ignored), into a newly
// allocated RIFF/WAVE image: a 44-byte header (PCM, 2 channels, 44100 Hz,
// 16 bit) and the stream's frames. *frames receives the stream's length; with
// lengthOnly nothing else is done (stream and streamBytes are not written).
// The image is the caller's, released with free().
bool KVexport_buildVolcaStream(uint8_t** stream, int32_t* streamBytes, const KVwaveformat* format,
                               const uint8_t* data, int32_t dataBytes, int32_t slot, int64_t* frames,
                               char* message, bool erase, bool lengthOnly);

// The same for a stream of several records (at most KV_VOLCA_MAX_RECORDS),
// as the device's clear and restore streams hold them.
bool KVexport_buildVolcaStreamOf(const KVvolcaRecord* records, int count, uint8_t** stream, int32_t* streamBytes,
                                 int64_t* frames, char* message);
// The format of every stream: PCM, 2 channels, 44100 Hz, 16 bit.
KVwaveformat KVexport_volcaStreamFormat();

// Frees the data of all KV_VOLCA_ENTRIES entries (clearing the pointers) and
// turns a status of 1 back to 0.
void KVexport_freeVolcaSamples(VolcaSampleEntry* entries);
