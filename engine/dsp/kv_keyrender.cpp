// Rendering a key sample into the note buffer that playback and every export
// writer use: the note from Note_In, its loop made seamless by crossfades.
#include "kv_keysample.h"

#include "kv_dsp.h"
#include "kv_dsp_pcm.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int fail(char* error, const char* text)
{
    if (error)
        KVutil_copyText(error, KV_MSG_SIZE, text);
    return 0;
}

// The output buffer: frames of the input format, its byte length made even
// with one byte more when odd. The renderings copy into it; what they leave
// (the padding, a forward-backward render's last frame) is made silent (128
// in 8 bit).
struct NoteBuffer {
    uint8_t* data = nullptr;
    int32_t frames = 0;
    int32_t bytes = 0;       // the frames' bytes
    int32_t paddedBytes = 0; // what the caller gets
    int align = 0;
    int silence = 0;

    // In kept memory when given, else in a new block the caller frees.
    bool allocate(int64_t frameCount, const KVwaveformat& format, KVgrowBuffer* kept)
    {
        align = format.nBlockAlign;
        const int64_t length = frameCount * align;
        const int64_t padded = length + (length & 1);
        if (frameCount < 1 || padded > INT32_MAX)
            return false;
        data = kept ? kept->reserve(static_cast<size_t>(padded))
                    : static_cast<uint8_t*>(std::malloc(static_cast<size_t>(padded)));
        if (!data)
            return false;
        frames = static_cast<int32_t>(frameCount);
        bytes = static_cast<int32_t>(length);
        paddedBytes = static_cast<int32_t>(padded);
        silence = format.wBitsPerSample == 8 ? 128 : 0;
        silenceFrom(frames);
        return true;
    }
    // The frames where they already are in the kept input, when they fill an
    // even number of bytes (no padding to write past them).
    bool within(uint8_t* input, int64_t first, int64_t frameCount, const KVwaveformat& format)
    {
        align = format.nBlockAlign;
        const int64_t length = frameCount * align;
        if (frameCount < 1 || (length & 1) || length > INT32_MAX)
            return false;
        data = input + first * align;
        frames = static_cast<int32_t>(frameCount);
        bytes = paddedBytes = static_cast<int32_t>(length);
        silence = format.wBitsPerSample == 8 ? 128 : 0;
        return true;
    }
    // Silence from a frame to the end of the padded buffer.
    void silenceFrom(int64_t index)
    {
        std::memset(frame(index), silence, static_cast<size_t>(paddedBytes - index * align));
    }
    uint8_t* frame(int64_t index) const { return data + index * align; }
};

// Blends frame `into` with frame `from`: trunc(a x into + b x from) per channel,
// limited to the sample range (raised curves sum to more than 1).
void blendFrame(uint8_t* into, const uint8_t* from, int channels, int bits, double a, double b)
{
    const int bytes = bits / 8;
    for (int c = 0; c < channels; ++c) {
        uint8_t* p = into + c * bytes;
        const double mixed = a * KVdsp_sampleValue(p, bits) + b * KVdsp_sampleValue(from + c * bytes, bits);
        KVdsp_storeLimited(p, bits, KVdsp_truncate(mixed));
    }
}

// Crossfades `length` output frames from `out` on with the input frames from
// `in` on; the position of frame i is position(i).
template <typename Position>
void crossfade(uint8_t* out, const uint8_t* in, int32_t length, const KVwaveformat& format,
               unsigned curve, Position position)
{
    const int align = format.nBlockAlign;
    for (int32_t i = 0; i < length; ++i) {
        double a;
        double b;
        KVdsp_crossfadeGains(position(i), curve, &a, &b);
        blendFrame(out + static_cast<int64_t>(i) * align, in + static_cast<int64_t>(i) * align,
                   format.nChannels, format.wBitsPerSample, a, b);
    }
}

// Keeps the loudness through a forward crossfade where the two blended parts
// do not add up as the curve expects (partly cancelling or reinforcing
// audio): each blended frame is scaled towards the level the curve would give
// the two parts' envelopes. Nothing happens for crossfades shorter than the
// envelope needs (256 frames).
// `before` holds the crossfade's frames as they were before the blend.
void compensateLevels(const KVwaveformat& format, const uint8_t* input, const uint8_t* before, uint8_t* mixed,
                      int32_t loopIn, int32_t length, unsigned curve)
{
    if (length < 256)
        return;
    const int align = format.nBlockAlign;
    const int bits = format.wBitsPerSample;
    // One bin per 100 ms of crossfade, at least three.
    const double perBin = 0.1 * format.nSamplesPerSec;
    const double wanted = perBin > 0.0 ? length / perBin : 0.0;
    const int bins = static_cast<int>(std::max(3.0, std::min<double>(length, wanted)));
    std::vector<double> levels;
    try {
        levels.assign(static_cast<size_t>(6) * bins, 0.0);
    } catch (...) {
        return;
    }
    double* inL = levels.data();
    double* inR = inL + bins;
    double* outL = inR + bins;
    double* outR = outL + bins;
    double* mixL = outR + bins;
    double* mixR = mixL + bins;
    const int32_t span = length * align;
    if (!KVdsp_peakEnvelope(input + static_cast<int64_t>(loopIn - length) * align, span, &format, 0,
                            length - 1, inL, inR, bins) ||
        !KVdsp_peakEnvelope(before, span, &format, 0, length - 1, outL, outR, bins) ||
        !KVdsp_peakEnvelope(mixed, span, &format, 0, length - 1, mixL, mixR, bins))
        return;
    const double* inLevels[2] = {inL, inR};
    const double* outLevels[2] = {outL, outR};
    const double* mixLevels[2] = {mixL, mixR};
    const int bytes = bits / 8;
    for (int32_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / length;
        double a;
        double b;
        KVdsp_crossfadeGains(t, curve, &a, &b);
        uint8_t* frame = mixed + static_cast<int64_t>(i) * align;
        for (int c = 0; c < format.nChannels; ++c) {
            const double target = a * KVdsp_interpolateTable(t, outLevels[c], bins) +
                                  b * KVdsp_interpolateTable(t, inLevels[c], bins);
            const double mix = KVdsp_interpolateTable(t, mixLevels[c], bins);
            if (mix > 0.0) {
                uint8_t* p = frame + c * bytes;
                KVdsp_storeLimited(p, bits, KVdsp_truncate(KVdsp_sampleValue(p, bits) * target / mix));
            }
        }
    }
}

// Click/pop fades, each cut to the frames it may touch.
void clickPopFades(const KVwaveformat& format, const NoteBuffer& note, int32_t fadeInRoom,
                   int32_t fadeOutRoom)
{
    const int fadeIn = std::min<int32_t>(KVprefs_current().ClickPopRedFade_in, fadeInRoom);
    const int fadeOut = std::min<int32_t>(KVprefs_current().ClickPopRedFade_out, fadeOutRoom);
    KVdsp_applyFades(&format, note.data, note.bytes, fadeIn, fadeOut);
}

} // namespace

int KVdsp_renderKeySample(KVprj* p, KVmsl* m, KVmsl_key* k, int ki, const char* fname_in,
                          KVwaveformat* wft_in, uint8_t** buff_in, int32_t* nbuff_in, bool keepTail,
                          KVwaveformat* wft_out, uint8_t** buff_note_out, int32_t* nbuff_note_out,
                          uint8_t** buff_release_out, int32_t* nbuff_release_out,
                          int32_t* noteStart, int32_t* noteEnd, int32_t* loopStart,
                          int32_t* loopEnd, char* error, bool ignoreLoop, KVdspScratch* scratch)
{
    if (error)
        error[0] = '\0';
    if (!p || !m || !k)
        return fail(error, "illegal pointers (p, m or k is equal NULL");
    if (ki < 0 || ki >= KV_KEYS || &m->keys[ki] != k)
        return fail(error, "(*m).key+ki!=k");
    if (!wft_in || !buff_in || !nbuff_in)
        return fail(error, "illegal pointers (wft_in, buff_in or nbuff_in is equal NULL");
    if (!fname_in)
        return fail(error, "illegal pointer (fname_in==NULL)");
    if (!wft_out || !buff_note_out || !nbuff_note_out || !buff_release_out || !nbuff_release_out)
        return fail(error, "illegal pointers (wft_out, buff_note_out, nbuff_note_out, "
                           "buff_release_out or nbuff_release_out is equal NULL");
    int32_t* indices[4] = {noteStart, noteEnd, loopStart, loopEnd};
    for (int32_t* index : indices)
        if (index)
            *index = 0;
    *buff_note_out = nullptr;
    *nbuff_note_out = 0;
    *buff_release_out = nullptr;
    *nbuff_release_out = 0;

    // The reader names the file and why it cannot be opened.
    if (scratch ? !KVwav_readDataInto(fname_in, wft_in, &scratch->input, buff_in, nbuff_in, error)
                : !KVwav_readData(fname_in, wft_in, buff_in, nbuff_in, error))
        return 0;
    const KVwaveformat format = *wft_in;
    const uint8_t* input = *buff_in;
    const int32_t frames = KVdsp_frameCount(&format, input, *nbuff_in);
    if (frames < 1)
        return fail(error, "the number of samples is less or equal 0");
    KVkey_clampMarkers(k, frames);
    const int32_t NI = k->Note_In;
    const int32_t NO = k->Note_Out;
    const int32_t LI = k->Loop_In;
    const int32_t LO = k->Loop_Out;
    const int32_t X = k->xfadeLength;
    const int32_t B = k->bfXfadeLength;
    if (NO <= NI)
        return fail(error, "the note's length is equal 0");
    *wft_out = format;

    const int align = format.nBlockAlign;
    auto in = [&](int64_t frame) { return input + frame * align; };
    KVgrowBuffer* kept = scratch ? &scratch->note : nullptr;
    const bool looped = !ignoreLoop && LO > LI &&
                        (k->loopMode == KV_LOOP_FORWARD || k->loopMode == KV_LOOP_FORWARD_BACKWARD);
    NoteBuffer note;
    int32_t loopFirst = 0;
    int32_t loopLast = 0;

    // A kept input is the caller's scratch: a note that is a stretch of it,
    // blended at most where nothing reads it later, is rendered where it is.
    uint8_t* own = scratch ? *buff_in : nullptr;
    if (!looped) {
        if (!(own && note.within(own, NI, static_cast<int64_t>(NO) - NI + 1, format))) {
            if (!note.allocate(static_cast<int64_t>(NO) - NI + 1, format, kept))
                return fail(error, "unable to allocate memory for rendered audio data (note)");
            std::memcpy(note.data, in(NI), static_cast<size_t>(note.bytes));
        }
        if (k->clickPop)
            clickPopFades(format, note, note.frames, note.frames);
    } else if (k->loopMode == KV_LOOP_FORWARD) {
        const int32_t end = keepTail ? NO : LO;
        // The blend reads the audio before the loop start: in place only
        // where it does not overlap the frames it blends.
        const bool inPlace = own && LI <= LO - X && note.within(own, NI, static_cast<int64_t>(end) - NI + 1, format);
        if (!inPlace) {
            if (!note.allocate(static_cast<int64_t>(end) - NI + 1, format, kept))
                return fail(error, "unable to allocate memory for rendered audio data (note with x-fade)");
            std::memcpy(note.data, in(NI), static_cast<size_t>(note.bytes));
        }
        // The loop's end runs into a copy of the audio leading up to its start,
        // so the jump back lands where the audio already is.
        uint8_t* blended = note.frame(LO - NI - X);
        const bool compensated = k->autogain && X >= 256;
        std::vector<uint8_t> unblended;
        if (compensated && inPlace)
            unblended.assign(blended, blended + static_cast<int64_t>(X) * align);
        crossfade(blended, in(LI - X), X, format, k->xfadeCurve,
                  [X](int32_t i) { return static_cast<double>(i) / X; });
        if (compensated)
            compensateLevels(format, input, inPlace ? unblended.data() : in(LO - X), blended, LI, X, k->xfadeCurve);
        loopFirst = LI - NI;
        loopLast = LO - NI - 1;
        if (k->clickPop)
            clickPopFades(format, note, LI - NI, keepTail ? NO - LO : 0);
    } else {
        // Forward up to the turn, the loop backward, the tail when kept, and
        // one silent frame.
        const int32_t end = keepTail ? NO : LO;
        const int64_t length = static_cast<int64_t>(LO - LI) + (end - NI + 1) - B;
        if (!note.allocate(length, format, kept))
            return fail(error, "unable to allocate memory for rendered audio data (note with x-fade)");
        const int32_t forward = LO - B - NI;
        std::memcpy(note.data, in(NI), static_cast<size_t>(forward) * align);
        uint8_t* out = note.frame(forward);
        for (int32_t f = LO; f > LI; --f, out += align)
            std::memcpy(out, in(f), static_cast<size_t>(align));
        if (keepTail)
            std::memcpy(out, in(LO), static_cast<size_t>(NO - LO) * align);
        note.silenceFrom(note.frames - 1);
        // The backward pass runs into the audio before the loop start ...
        const int32_t backwardEnd = 2 * LO - LI - NI - B;
        crossfade(note.frame(backwardEnd - X), in(LI - X), X, format, k->xfadeCurve,
                  [X](int32_t i) { return static_cast<double>(i) / X; });
        // ... and starts from the forward audio the turn left out.
        crossfade(note.frame(forward), in(LO - B), B, format, k->bfXfadeCurve,
                  [B](int32_t i) { return static_cast<double>(B - i) / B; });
        loopFirst = LI - NI;
        loopLast = backwardEnd - 1;
        if (k->clickPop)
            clickPopFades(format, note, LI - NI, keepTail ? NO - LO : 0);
    }

    *buff_note_out = note.data;
    *nbuff_note_out = note.paddedBytes;
    if (noteEnd)
        *noteEnd = note.frames - 1;
    if (loopStart)
        *loopStart = loopFirst;
    if (loopEnd)
        *loopEnd = loopLast;
    if (scratch)
        *buff_in = nullptr;
    else
        KVutil_freeAndNull(buff_in);
    return 1;
}

int KVdsp_peakEnvelope(const uint8_t* data, int32_t byteLength, const KVwaveformat* format,
                       int32_t first, int32_t last, double* left, double* right, int bins)
{
    if (!left || !right || bins < 3 || !data || byteLength <= 0 || first < 0 ||
        static_cast<int64_t>(last) - first < 255)
        return 0;
    const int frames = KVdsp_frameCount(format, data, byteLength);
    if (last >= frames)
        return 0;
    std::fill(left, left + bins, 0.0);
    std::fill(right, right + bins, 0.0);
    const int channels = format->nChannels;
    const int bits = format->wBitsPerSample;
    const int bytes = bits / 8;
    const int align = format->nBlockAlign;
    // Every depth on the 16-bit scale (8 bit on its own, 127 full scale);
    // 24-bit by the magnitude of its upper 16 bits, like the other depths.
    const int full = bits == 8 ? 127 : 32767;
    const int shift = bits == 24 ? 8 : 0;
    const int64_t span = static_cast<int64_t>(last) - first + 1;
    for (int j = 0; j < bins; ++j) {
        const int64_t from = first + span * j / bins;
        const int64_t to = std::min<int64_t>(first + span * (j + 1) / bins, frames);
        int largest[2] = {0, 0};
        for (int64_t f = from; f < to; ++f) {
            const uint8_t* frame = data + f * align;
            for (int c = 0; c < channels; ++c)
                largest[c] = std::max(largest[c], std::abs(KVdsp_sampleValue(frame + c * bytes, bits)) >> shift);
        }
        const double l = KVdsp_levelOf(largest[0], full);
        const double r = KVdsp_levelOf(largest[1], full);
        left[j] = l;
        right[j] = channels == 2 ? r : l;
    }
    return 1;
}

double KVdsp_interpolateTable(double position, const double* table, int count)
{
    if (!table)
        return 0.0;
    if (count < 2 || position <= 0.0)
        return table[0];
    if (position >= 1.0)
        return table[count - 1];
    const double p = (count - 1) * position;
    const int i = static_cast<int>(std::floor(p));
    const double f = p - i;
    return f * table[i + 1] + (1.0 - f) * table[i];
}
