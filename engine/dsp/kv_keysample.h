// Key-sample processing: the loaded key sample, marker rules and detection,
// key zones and the export pre-check, gain and peak, rendering.
#pragma once

#include "kv_records.h"
#include "kv_samplepeaks.h"
#include "kv_wav.h"

#include <cstdint>
#include <memory>

class KVgrowBuffer;
struct KVdspScratch;

// The key sample loaded for display and playback. One instance, owned by the
// model facade and reused for every key.
struct KVsample {
    KVwaveformat format{};
    const uint8_t* data = nullptr; // the WAV data chunk (owned by display); null while nothing is loaded
    int32_t dataBytes = 0;
    int32_t frames = 0;
    // The data and its min/max summaries, shared with the views that show
    // the key; freed when the last of them lets go.
    std::shared_ptr<const KVsampleDisplay> display;
    uint32_t key = 0;

    // The loaded key's record. Whoever holds the take const (every view) reads
    // it const; the engine's detections and the facade change it.
    const KVmsl_key* keyRecord() const { return record; }
    KVmsl_key* keyRecordForEdit() { return record; }
    void setKeyRecord(KVmsl_key* keyRecord) { record = keyRecord; }

private:
    KVmsl_key* record = nullptr;
};

// Keeps a key's markers in order and inside a file of `frames` frames: the note
// inside the file, the loop inside the note, the crossfades inside the loop,
// the loop-search window inside the note. A null record does nothing.
void KVkey_clampMarkers(KVmsl_key* key, int32_t frames);

// Searches the loop end of the loaded key sample (its record's loop-search
// window and candidates) and stores the best one as Loop_Out; nothing happens
// without a current multisample, without a key record or with loop mode none.
// False when the user cancelled the search: the record is then untouched.
bool KVkey_searchLoopOut(KVsample* sample);
// The same search in a take's PCM data for a key record (a job's copies).
bool KVkey_searchLoopOutIn(const KVwaveformat& format, const uint8_t* data, int32_t dataBytes, KVmsl_key* key);

// Recomputes the key zones (lowKey, highKey) of the selected keys within the
// key range; a null multisample does every multisample of the project.
void KVmsl_assignKeyZones(KVprj* project, KVmsl* multisample);

// A take read for display: its format and its data with the summaries, made
// where it is read (a job's worker for a long take) and put into the loaded
// sample on the window's thread.
struct KVtakeRead {
    KVwaveformat format{};
    int32_t frames = 0;
    std::shared_ptr<const KVsampleDisplay> display;
};
// Reads a key's WAV file and builds its summaries. The data is read in
// pieces; between them it reports to the calling thread's job and stops when
// that job is cancelled (failing with the message "cancelled").
KVresult KVkey_readTake(const char* path, KVtakeRead* take);
// Puts a read take into sample; the caller has freed the previous buffers.
void KVkey_installTake(KVsample* sample, KVtakeRead take);
// Both at once: loads a key's WAV file into sample (format, data and its
// display summaries). The caller has freed the previous buffers.
KVresult KVkey_loadSample(const char* path, KVsample* sample);
// Frees the sample's buffers and empties it; the key fields stay.
void KVkey_freeSample(KVsample* sample);

// ---------------------------------------------------------------------------
// Re-detection of the loaded sample's markers, against the noise floor of its
// Silence_In .. Silence_Out window and with the settings' note-in and note-out
// sensitivities. Each changes the sample's key record only and ends with the
// marker rules; a null sample, one without data or without a key record does
// nothing.

// Note_In forward from the end of the silence, Note_Out backward from the end
// of the take; the whole take when the two do not leave a note between them.
void KVkey_detectNote(KVsample* sample);
void KVkey_detectNoteIn(KVsample* sample);
void KVkey_detectNoteOut(KVsample* sample);
// Switches the release on; it starts at Note_Out and ends where the take sinks
// back into the noise.
void KVkey_detectRelease(KVsample* sample);
// Switches the release on and starts it at Note_Out, without detection.
void KVkey_placeReleaseIn(KVsample* sample);
// Switches the release on and re-detects Release_Out only.
void KVkey_detectReleaseOut(KVsample* sample);

// ---------------------------------------------------------------------------
// Export pre-check.

enum : int {
    KV_EXPORT_CHECK_OK = 0,
    KV_EXPORT_CHECK_NOTHING = 1,    // "There is nothing to export."
    KV_EXPORT_CHECK_EMPTY_NOTE = 2, // a selected key whose note has no length
};

// Brings every key's hasSample flag up to date from the WAV files on disk and
// counts the exportable keys (selected, in the key range, with a file), those
// of them with a release, and the multisamples without any. Any count pointer
// may be null; all are set to 0 first, and an empty note stops the counting. Returns one of the codes
// above, with its message in `message` (KV_MSG_SIZE bytes) unless it is OK.
int KVexport_checkProject(KVprj* project, int* exportableKeys, int* releaseKeys,
                          int* emptyMultisamples, char* message);

// ---------------------------------------------------------------------------
// Gain and peak.
//
// The buffer operations work on the audible part of a key: with useMarkers,
// the note Note_In .. Note_Out and, when the release is on and not empty,
// Release_In .. Release_Out (once, as their union, where the two touch);
// without it, or without a key record, on the whole buffer.

// Multiplies each channel by its factor, truncating toward zero and limiting
// to the depth's range (8 bit -128..127 around 128, 16 bit +-32767, 24 bit
// +-8388607). A factor of exactly 1 leaves its channel untouched; on mono only
// the left factor counts.
void KVdsp_applyGain(double leftFactor, double rightFactor, const KVwaveformat* format,
                     uint8_t* data, int32_t dataBytes, const KVmsl_key* key, bool useMarkers);
// The largest magnitude per channel, 0 .. 1 (full scale reads as 1). Both are 0
// with useMarkers and a note without length; on mono right equals left.
void KVdsp_measurePeak(double* leftPeak, double* rightPeak, const KVwaveformat* format,
                       const uint8_t* data, int32_t dataBytes, const KVmsl_key* key,
                       bool useMarkers);

// Channel choices of KVkey_changeGain; a mono file always takes both.
enum : int32_t {
    KV_GAIN_RIGHT = 1,
    KV_GAIN_LEFT = 2,
    KV_GAIN_BOTH = 3,
};

// The key-level operations read the key's WAV file, clamp the key's markers to
// it (the clamped values stay in the record) and measure its peaks. Normalise
// and change gain then rewrite the file in place through a temporary file, so
// a failed write leaves the take as it was; the rewritten file carries no
// "smpl" chunk. They return 1, or 0 with the reader's or writer's message in
// `error` (KV_MSG_SIZE bytes).
// With kept, measuring reads the take into that buffer (kept from key to key).
int32_t KVkey_measurePeak(double* leftPeak, double* rightPeak, KVprj* project, KVmsl* multisample,
                          int32_t key, bool useMarkers, char* error, KVgrowBuffer* kept = nullptr);
// Scales each channel so that its peak reaches targetDb (dBFS); linked, both
// channels take the factor of the louder one.
int32_t KVkey_normalize(KVprj* project, KVmsl* multisample, int32_t key, double targetDb,
                        bool useMarkers, bool linked, char* error);
// Changes the chosen channels by gainDb; a channel quieter than -72 dB is
// scaled so that its peak lands at -72 dB + gainDb.
int32_t KVkey_changeGain(KVprj* project, KVmsl* multisample, int32_t key, double gainDb,
                         bool useMarkers, int32_t channelMode, char* error);

// ---------------------------------------------------------------------------
// Rendering.

// Renders key ki (record k of multisample m) from its WAV file fname_in into
// one note buffer in the file's format that starts at Note_In, with the loop
// made seamless by crossfades: a forward loop blends the frames before
// Loop_Out into those before Loop_In; a forward-backward loop appends the loop
// played backward, crossfaded at the turn and where it runs into the loop
// start. keepTail keeps the audio after the loop end up to Note_Out;
// ignoreLoop renders the plain note. The key's autogain flag keeps the
// loudness of a forward crossfade constant, its clickPop flag fades the ends
// (g_prefs.ClickPopRedFade_in/_out frames, never into the loop). The markers
// of k are clamped in place first. Blends are limited to the sample range;
// 8-bit silence (the padding of an odd length, a forward-backward render's
// last frame) is 128.
//
// The file's data arrives in *buff_in / *nbuff_in and is freed on success; on
// a failure after reading it stays with the caller. The caller frees
// *buff_note_out. There is no release part: *buff_release_out and
// *nbuff_release_out are always null and 0. The index outputs (each may be
// null) are frames of the note buffer: 0, its last frame, the loop start and
// the loop's last frame (0 and 0 without a loop). Returns 1, or 0 with the
// reason in error (KV_MSG_SIZE bytes). With scratch, the file's data and the
// note are in its buffers and the caller frees neither: the note is rendered
// within the file's data (scratch->input) where it is a stretch of it, else
// in scratch->note.
int KVdsp_renderKeySample(KVprj* p, KVmsl* m, KVmsl_key* k, int ki, const char* fname_in,
                          KVwaveformat* wft_in, uint8_t** buff_in, int32_t* nbuff_in, bool keepTail,
                          KVwaveformat* wft_out, uint8_t** buff_note_out, int32_t* nbuff_note_out,
                          uint8_t** buff_release_out, int32_t* nbuff_release_out,
                          int32_t* noteStart, int32_t* noteEnd, int32_t* loopStart,
                          int32_t* loopEnd, char* error, bool ignoreLoop, KVdspScratch* scratch = nullptr);

// Peak levels (0 .. 1) of bins equal parts of frames first .. last: left into
// left, right into right (mono: the same levels into both). 0 when the span is
// shorter than 256 frames, bins is below 3 or the span leaves the buffer.
int KVdsp_peakEnvelope(const uint8_t* data, int32_t byteLength, const KVwaveformat* format,
                       int32_t first, int32_t last, double* left, double* right, int bins);
// Linear interpolation in a table at position 0 .. 1 (the first entry at 0 and
// below, the last at 1 and above); 0 for a null table.
double KVdsp_interpolateTable(double position, const double* table, int count);
