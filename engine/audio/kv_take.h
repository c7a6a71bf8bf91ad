// Takes: a finished capture of the recording buffer stored as its key's WAV
// file and analysed into the key record's markers.
//
// A recording pass runs these (through KVrecordedTake, kv_recording_pass.h)
// in order once the capture has ended (the recording flag is clear, so no
// audio thread writes the buffer any more): KVtake_prepare on the recording
// buffer, then, as a job over a copy of the take and of its project,
// KVtake_write and KVtake_analyse, and for a forward loop the loop search
// through KVtake_placeLoopOut as a second job behind a progress window. The
// analysis works on the take in memory, in the capture format, even when the
// file is rewritten in the multisample's format. Apart from KVtake_prepare
// they touch only what they are given.
#pragma once

#include "kv_audio.h"
#include "kv_records.h"
#include "kv_wav.h"

#include <cstdint>
#include <string>
#include <vector>

// The part of the recording buffer that becomes the take.
struct KVtake {
    KVwaveformat format; // the capture format
    uint8_t* data;       // the recording buffer's own data, not a copy
    int32_t bytes;       // the captured frames and one frame more, within the buffer
    int32_t frames;      // bytes / block alignment
};

// The take of a recording buffer: its captured frames and the one frame after
// them (limited to the buffer), which is made silent first so that nothing of
// an earlier, longer take in the reused buffer reaches the file.
KVtake KVtake_prepare(KVaudiosegment* recordBuffer);

// Whether a take holds the instrument's sound. It has none when its peak
// from the note-on on is below -90 dBFS or less than 6 dB above the peak of
// the lead-in before the note-on: a stopped or unplugged instrument gives
// silence or the input's noise, which must not be saved as the key.
struct KVtakeSignal {
    double leadInPeak = 0.0; // 0..1 of full scale, every channel
    double notePeak = 0.0;
    bool hasSignal = false;
};
inline constexpr double KV_TAKE_SIGNAL_FLOOR_DB = -90.0;
inline constexpr double KV_TAKE_SIGNAL_MARGIN_DB = 6.0;
// noteOnFrame 0: no lead-in (a take the user plays), the floor alone decides.
KVtakeSignal KVtake_checkSignal(const KVtake& take, int32_t noteOnFrame);

// Whether a take from a device's input is whole, or recorded again. It is
// not whole when the engine counted lost frames; when the server reported
// an xrun near it and a period there repeats the one before it exactly
// while the signal moves: the stale buffer of a client that ran late; or
// when the input held exact digital zeros inside the sounding note just
// where a cycle the instrument's client skipped leaves them, which no server
// reports: whole buffers of the input, from one of the take's cycle
// boundaries to another. A signal that stands still (silence, a constant
// level, every sample within the -90 dBFS floor of its middle) repeats
// itself rightly. The stale search reaches KV_TAKE_XRUN_REACH_PERIODS
// periods either side of the xruns' buffers, as the server's report may
// come some cycles after the period it spoilt; a take beside an xrun with
// nothing repeated is whole.
inline constexpr int32_t KV_TAKE_XRUN_REACH_PERIODS = 16;
// A run of zeros counts as lost only between sounding signal: within
// KV_TAKE_ZERO_EDGE_FRAMES frames before it and after it the signal reaches
// KV_TAKE_ZERO_EDGE_DB. A release that fades to digital zero has no signal
// after its zeros, a quiet note's quantisation never reaches the level, and
// a signal that fades into its zeros stays below it just before them.
inline constexpr double KV_TAKE_ZERO_EDGE_DB = -60.0;
inline constexpr int32_t KV_TAKE_ZERO_EDGE_FRAMES = 64;
// And only where it holds whole buffers of the input: it begins on a cycle
// boundary, or at most KV_TAKE_ZERO_BOUNDARY_FRAMES frames before one, and
// ends as far after another (the signal beside a lost buffer may cross zero
// just there). Zeros anywhere else are the instrument's own sound: a gate,
// an arpeggio's rests, a tremolo, an echo's gaps.
inline constexpr int32_t KV_TAKE_ZERO_BOUNDARY_FRAMES = 3;
// A run of zeros as it lay in its take: its first frame after the note-on,
// and its length.
struct KVtakeZeros {
    int32_t afterNoteOn = 0;
    int32_t frames = 0;
};
// A retake holds zeros at the same place as an earlier take of its key when
// they begin within KV_TAKE_ZERO_SAME_PLACE_SECONDS (or one period, if that
// is longer: the note-on reaches the instrument a cycle earlier or later) of
// the earlier ones after the note-on, and are as long within twice the
// boundary's reach. Zeros that come back there are the instrument's.
inline constexpr double KV_TAKE_ZERO_SAME_PLACE_SECONDS = 0.010;
// What the engine saw of a take as it arrived.
struct KVtakeArrival {
    KVinputLoss loss;         // KVaudio_takeLoss()
    KVtakeXruns xruns;        // KVaudio_takeXruns()
    int32_t periodFrames = 0; // the input's period (KVaudio_takePeriodFrames()); 0: zeros not looked for
    KVtakeCycles cycles;      // KVaudio_takeCycles()
    int32_t noteOnFrame = 0;  // zeros are looked for from the note-on on
    // Zeros earlier takes of the key were recorded again for: found at the
    // same place again, they are the instrument's own, and the take is kept.
    std::vector<KVtakeZeros> earlierZeros;
    // Rendered rather than arrived (an offline bounce, the plug-in's own
    // input): nothing of it can be lost, and its silences are its own.
    bool rendered = false;
};
struct KVtakeWhole {
    enum Fault { None, LostFrames, StalePeriod, ZeroPeriod };
    Fault fault = None;
    int64_t lostFrames = 0;
    KVinputLoss::Seen lostSeen = KVinputLoss::None;
    int32_t lostAtFrame = -1; // where the first lost frame belonged
    int32_t staleFrame = -1;  // the repeated period's first frame
    int32_t periodFrames = 0; // of the repeated period; of the buffers the zeros fill
    int32_t zeroFrame = -1;   // the first frame of the zeros
    int32_t zeroFrames = 0;   // and how many there are in a row
    int32_t zeroCycleFrame = -1; // the cycle boundary the zeros' whole buffers begin at
    int32_t zeroCycleFrames = 0; // and their frames, to the boundary they end at
    // The first zeros on cycle boundaries kept as the instrument's own, as
    // an earlier take held them at the same place (-1: none).
    int32_t ownZeroFrame = -1;
    int32_t ownZeroFrames = 0;
    // Every run of zeros on cycle boundaries that no earlier take held at
    // its place, the first of them above: a retake that holds them all again
    // shows them to be the instrument's (KVtakeArrival::earlierZeros).
    std::vector<KVtakeZeros> newZeros;
    bool recordAgain() const { return fault != None; }
};
KVtakeWhole KVtake_checkWhole(const KVtake& take, const KVtakeArrival& arrival);
// What the engine saw of the last take of the recording buffer as it came
// in, its note sent at noteOnFrame (below 0: no note, zeros not looked for).
KVtakeArrival KVtake_arrival(int32_t noteOnFrame);

// Writes the take as the key's WAV file of the multisample into the project's
// data folder (through a temporary file), then rewrites it in the
// multisample's audio format when the sample rates agree and the channels or
// the depth differ; a take at another rate keeps the capture format. A
// project without a data path is refused, so a take never lands outside its
// data folder. 1 on success; 0 with the writer's message in error
// (KV_MSG_SIZE bytes), any previous file of the key intact.
int KVtake_write(const KVprj* project, const KVmsl* multisample, int key, const KVtake& take,
                 char* error);

// Fills the key record from the take with the multisample's recording
// settings: noise window, note start and end, release, loop start and
// loop-search window, crossfade lengths and curves, and zero-crossing
// snapping. With a release (releaseSeconds > 0) the note ends heldSeconds
// (less the input latency) after its start; without one it ends where the
// take sinks back into the noise. The loop end is left to
// KVtake_placeLoopOut.
void KVtake_analyse(KVmsl_key* key, const KVrecordsettings& settings, const KVtake& take,
                    double releaseSeconds, double heldSeconds);

// Estimated seconds of the forward loop's search over the key's window.
double KVtake_loopSearchSeconds(const KVmsl_key& key, const KVtake& take);

// Places the loop end by the key's loop mode (forward: the loop search over
// the search window, which reports progress and may be cancelled; forward-
// backward: the middle of the compare window after the search start), then
// applies the marker rules and clears the stored view state. A loop shorter
// than the loop search's compare window as the analysis set it (at least one
// frame) is left off: loop mode none, its markers kept where they fell, as a
// click or a loop of no length is no loop.
void KVtake_placeLoopOut(KVmsl_key* key, const KVtake& take);

// Whether the analysis left off the loop that the settings ask for.
bool KVtake_loopLeftOff(const KVmsl_key& key, const KVrecordsettings& settings);
