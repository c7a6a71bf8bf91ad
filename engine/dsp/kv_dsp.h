// Sample processing: note edges and zero crossings, loop search, crossfade
// curves and fades, depth/channel/rate conversion.
//
// A PCM buffer is a KVwaveformat, a pointer to interleaved little-endian data
// and its length in bytes; frames = bytes / block alignment. Only 8-, 16- and
// 24-bit mono or stereo PCM is handled; 8-bit samples are unsigned (128 is
// silence). A format whose block alignment is not channels x bytes per sample
// counts as holding no frames, so no function reads past a buffer.
// Everything here runs on the GUI thread; only the loop search's speed factors
// are state.
#pragma once

#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Note edges and zero crossings.

// Finds where a note rises out of (direction 1) or, walking backward (any
// other direction), sinks back into the noise floor measured over the quiet
// window noiseStart..noiseEnd (made at least rate / 20 frames long). Returns
// the frame just before the first run of five samples that stand out, in
// walking direction; frames - 1 (forward) or 0 (backward) when none does.
// sensitivity is clamped to 0.01 .. 1.0; 1.0 is the most sensitive.
int KVdsp_detectNoteEdge(const KVwaveformat* format, const uint8_t* data, int byteLength,
                         int noiseStart, int noiseEnd, int startFrame, int direction,
                         double sensitivity);

// Moves frame to a zero crossing: direction -1 backward, +1 forward, 0 the
// nearer of both (backward on a tie). bothChannels 0: a crossing in either
// channel counts; non-zero: both channels must cross at the same place. Of the
// two frames enclosing a crossing the one closer to zero is returned; without
// a crossing the search stops at the first or last frame.
int KVdsp_findZeroCrossing(const KVwaveformat* format, const uint8_t* data, int byteLength,
                           int frame, int direction, int bothChannels);

// ---------------------------------------------------------------------------
// Loop search.

// Scores each loop end in searchStart .. searchEnd by the mean absolute
// difference between the windowLength frames after it and those after
// loopStart, and returns the best (the later frame on equal scores); -1 when
// cancelled through the progress hooks, which then leaves candidates as they
// were. candidates (may be null) receives the candidateCount best picks, best
// first, each at least min(window, rate / 10) frames clear of the ones before.
// snapToZero moves every pick to the nearest zero crossing; zeroStepping
// scores only zero crossings when loopStart lies on one. Invalid arguments
// return searchStart untouched.
int KVdsp_searchLoopOut(const KVwaveformat* format, const uint8_t* data, int byteLength,
                        int loopStart, int searchStart, int searchEnd, int windowLength,
                        int* candidates, int candidateCount, int snapToZero, int zeroStepping);

// Seconds the reference search (10,000,000 frame comparisons) takes in the
// format of bits (8, 16, 24) and channels (1 mono, else stereo); divided by 15
// with the zero-crossing flag; 0.0 for other depths; -1.0 until measured.
double KVdsp_loopSearchTimeFactor(int bits, int channels, int zeroCrossing);
// Estimated seconds of a search: window x (end - start) / 10,000,000 x factor,
// in double precision (the product exceeds 32 bits for long notes).
double KVdsp_loopSearchSeconds(int windowLength, int searchStart, int searchEnd, double factor);
// Stores the measured factor of one format (the recording estimates' benchmark).
void KVdsp_setLoopSearchTimeFactor(int bits, int channels, double seconds);
// The area's state back to program start: every speed factor unmeasured (tests).
void KVdsp_reset();

// ---------------------------------------------------------------------------
// Crossfade curves and fades.

enum : int { KV_CURVE_COUNT = 14 };

// The curve names; the position is the code that key samples store
// (KV_CURVE_NONE when none), settings store the name.
extern const char g_crossfadeCurveNames[KV_CURVE_COUNT][KV_CURVE_NAME_SIZE];

// The code of a curve name (exact comparison), KV_CURVE_NONE when it is none.
uint8_t KVdsp_curveCode(const char* name);
// The name of a code, "" when the code is outside the table.
const char* KVdsp_curveName(int code);

// Gains of a loop crossfade at position 0..1 (clamped): fadeOut multiplies the
// audio being left, fadeIn the audio blended in; (1, 0) at 0 and (0, 1) at 1.
// Codes outside the table act as the default curve.
void KVdsp_crossfadeGains(double position, unsigned curve, double* fadeOut, double* fadeIn);

// Linear fade-in over the first and fade-out over the last frames of the
// buffer, in place (the first and last frame become silent). Lengths are cut
// to the frame count.
void KVdsp_applyFades(const KVwaveformat* format, uint8_t* data, int byteLength,
                      int fadeInFrames, int fadeOutFrames);

// ---------------------------------------------------------------------------
// Depth, channel and rate conversion.

// Channel modes for stereo to mono (the export settings' channel values) and
// the one quality value that lowers the rate by weighted averaging.
enum : int32_t {
    KV_CHANNEL_MONO_MIX = 0x40000,
    KV_CHANNEL_MONO_LEFT = 0x80000,
    KV_CHANNEL_MONO_RIGHT = 0x100000,
    KV_RESAMPLE_HIGH_QUALITY = 0x2000000,
};

// The working memory of one thread's rendering and conversion, kept from key
// to key (see KVgrowBuffer). What is rendered or converted with it lives in
// it until its next use; nothing of it is freed by the caller.
struct KVdspScratch {
    KVgrowBuffer input;     // the take's data
    KVgrowBuffer note;      // the rendered note
    KVgrowBuffer work;      // conversion: both channels as 24-bit values
    KVgrowBuffer converted; // conversion: the result
};

// Converts *data (*dataBytes bytes in format source) to format destination:
// depth, channels (stereo to mono by channelMode, mono to stereo by copy) and
// rate (linear interpolation, or averaging when lowering with quality exactly
// KV_RESAMPLE_HIGH_QUALITY). Both records are normalised (block alignment,
// bytes per second). When the rate changes, loopStart and loopEnd (each may be
// null) move to the new time base and stay on zero crossings where they were
// on one. On success the caller owns the new *data (the old one is freed);
// on failure *data, *dataBytes and the loop points are as they were.
// error (KV_MSG_SIZE bytes, may be null) gets "convert sample error: " and, on
// failure, the reason. Returns 1 or 0. With scratch, the work and the result
// are in its buffers: the old *data is not freed and the new one points into
// scratch->converted (so *data must not already be there).
int32_t KVdsp_convertFormat(uint8_t** data, int32_t* dataBytes, KVwaveformat* source,
                            KVwaveformat* destination, int32_t* loopStart, int32_t* loopEnd,
                            int32_t channelMode, int32_t quality, char* error,
                            KVdspScratch* scratch = nullptr, const char* fileName = nullptr);
// The conversion refuses to take more working memory than a quarter of the
// machine's physical memory (naming fileName and the sizes); tests lower
// that limit here (0: the machine's).
void KVdsp_setWorkingMemoryLimitForTests(uint64_t bytes);
// Where the processor has them, conversions take 24-bit stereo frames apart
// with SSSE3 shuffles and average with 256-bit (AVX) divisions, giving the
// same bytes as the plain code; tests forbid them to compare the two.
void KVdsp_forbidWideInstructionsForTests(bool forbidden);

// Rewrites the WAV file at path in target's rate, channels and depth (mixing
// stereo down, averaging when lowering the rate), without "smpl" chunk and
// through a temporary file. A file already in that format is left untouched.
// Returns 1 when the file is in the target format afterwards, else 0.
int32_t KVwav_convertFile(const char* path, KVwaveformat* target);
