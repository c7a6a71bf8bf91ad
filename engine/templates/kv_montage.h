// The Yamaha Montage export's key samples: every exportable key of every
// multisample rendered through the export pipeline into 16-bit data at the
// word's rate and channels, its loop moved so that it ends on the last frame
// of a 16-frame block, and handed to the file builder as one key bank per
// channel. The file itself is put together by MontageExporter.
#pragma once

#include "MontageExporter.h"
#include "kv_export.h"

#include <cstdint>
#include <vector>

// Where a key sample's wave ends and loops once its loop is block-aligned.
struct KVmontageLayout {
    bool looped;
    int32_t frames;     // of the wave
    int32_t loopStart;  // frame of the wave; 0 without loop
    int32_t endFrame;   // the wave's last frame (the loop end with a loop)
    int32_t dataLoopStart; // the loop in the rendered data: its start
    int32_t dataLoopEnd;   // and its last frame, where the added frames begin
};

// frames of rendered data with the loop loopStart..loopEnd (its last frame).
// With a loop the wave holds the data up to the loop end a, then continues
// the loop for 15 - a % 16 frames, so the wave and the loop, moved by as many
// frames, end on the last frame of a 16-frame block.
KVmontageLayout KVmontage_layout(int32_t frames, bool looped, int32_t loopStart, int32_t loopEnd);
// Which frame of the rendered data frame i of the wave holds. Past the loop
// end the loop repeats, so even a loop shorter than the frames added plays
// the same audio and nothing is read beyond the loop.
int32_t KVmontage_sourceFrame(const KVmontageLayout& layout, int32_t i);
// One channel of interleaved 16-bit little-endian data laid out as the wave.
QByteArray KVmontage_wave(const uint8_t* data, int channels, int channel, const KVmontageLayout& layout);

// Adds one rendered key sample (16-bit) to the builder's last element: one
// key bank per channel, left first, with the key zone, the layer's velocity
// range and the block-aligned loop.
void KVmontage_addKeySample(const KVexportKey& key, MontageExporter* builder);

// Renders the project's key samples into the builder: one element per
// multisample (every one, in order), then assembles the file. The builder
// has taken its prototypes. Progress and cancel through the engine's hooks;
// the project's records are as before afterwards. Failed with the message
// (a pre-check's without prefix), Cancelled with none.
KVexportResult KVexport_Montage(KVprj* project, ExportSettings word, MontageExporter* builder, char* message);
