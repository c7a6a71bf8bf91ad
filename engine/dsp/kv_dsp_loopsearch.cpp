// Loop search and its speed factors.
#include "kv_dsp.h"
#include "kv_dsp_pcm.h"
#include "kv_util.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finds where a loop should end by comparing the window of samples at the loop start with the
// window at each candidate frame and preferring the smallest mean absolute difference.
// KVdsp_searchLoopOut first fills an array of scores, using the 16-bit or 8-bit summing kernel,
// and then picks the best frames from it. 24-bit data is reduced to its upper 16 bits beforehand
// so that it can share the 16-bit kernel. The table of time factors is state shared by all calls;
// it affects the remaining time reported, not the result, and has to be set before a search for
// that estimate to mean anything.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the comparison kernels read little-endian samples in place");

namespace {

// kScoreMax is both the cap on a score and the mark for frames not scored or already masked; it
// has to fit int16_t.
enum { kScoreMax = 32000, kPollEvery = 513 };

// Measured seconds of the reference search: 8, 16, 24 bit x mono, stereo.
double g_timeFactors[6] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};

// Mono and stereo of one depth lie side by side, so 24-bit stereo gives 2 * 2 + 1 = 5. An
// unsupported depth gives -1, which callers must test before indexing.
int factorIndex(int bits, int channels)
{
    const int depth = bits == 8 ? 0 : bits == 16 ? 1 : bits == 24 ? 2 : -1;
    if (depth < 0)
        return -1;
    return depth * 2 + (channels == 1 ? 0 : 1);
}

// Sum of |a[i] - b[i]| over count signed 16-bit samples (unaligned, in place).
uint64_t sumAbsDiff16(const uint8_t* a, const uint8_t* b, int count)
{
    uint64_t total = 0;
    int i = 0;
#if defined(__SSE2__)
    // |a - b| is exact as an unsigned 16-bit max - min; biased by -32768 it
    // fits madd's signed lanes, which add neighbouring pairs into 32 bits.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i ones = _mm_set1_epi16(1);
    while (count - i >= 16) {
        // Each 32-bit lane gains at most 2 x 65536 per pass: flush well before overflow.
        const int chunkEnd = i + std::min((count - i) & ~15, 16 * 8192);
        __m128i acc0 = _mm_setzero_si128();
        __m128i acc1 = _mm_setzero_si128();
        const int chunkStart = i;
        for (; i < chunkEnd; i += 16) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i + 16));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i + 16));
            // The subtraction may wrap as signed but is right as unsigned: 30000 and -30000 give
            // 60000, which the bias turns into 27232, a value madd can take.
            __m128i d0 = _mm_sub_epi16(_mm_max_epi16(a0, b0), _mm_min_epi16(a0, b0));
            __m128i d1 = _mm_sub_epi16(_mm_max_epi16(a1, b1), _mm_min_epi16(a1, b1));
            d0 = _mm_xor_si128(d0, bias);
            d1 = _mm_xor_si128(d1, bias);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(d0, ones));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(d1, ones));
        }
        int32_t lanes[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), acc1);
        int64_t sum = 0;
        for (int32_t lane : lanes)
            sum += lane;
        // Gives back the 32768 that the bias took from each sample of this chunk. The lane sum
        // alone is negative when the differences are small.
        total += static_cast<uint64_t>(sum + static_cast<int64_t>(i - chunkStart) * 32768);
    }
#endif
    // Handles the last samples, fewer than 16, or all of them when SSE2 is not available.
    for (; i < count; ++i)
        total += static_cast<uint64_t>(std::abs(KVdsp_read16(a + 2 * i) - KVdsp_read16(b + 2 * i)));
    return total;
}

// Sum of |a[i] - b[i]| over count unsigned bytes.
uint64_t sumAbsDiff8(const uint8_t* a, const uint8_t* b, int count)
{
    uint64_t total = 0;
    int i = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; count - i >= 16; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // The byte differences are summed into two 64-bit lanes, so this loop needs no flushing in
        // between.
        acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    total = lanes[0] + lanes[1];
#endif
    for (; i < count; ++i)
        total += static_cast<uint64_t>(std::abs(a[i] - b[i]));
    return total;
}

// The frames from..to-1 of a 24-bit buffer as their upper 16 bits (the floor
// of the value / 256), which is all the comparison uses.
void upper16Of24(const uint8_t* data, int channels, int from, int to, uint8_t* out)
{
    const int64_t count = static_cast<int64_t>(to - from) * channels;
    const uint8_t* p = data + static_cast<int64_t>(from) * channels * 3;
    for (int64_t i = 0; i < count; ++i) {
        // Dropping the low byte leaves a little-endian signed 16-bit value, which sumAbsDiff16
        // reads like ordinary samples.
        out[2 * i] = p[3 * i + 1];
        out[2 * i + 1] = p[3 * i + 2];
    }
}

unsigned secondsLeft(float fraction, double total)
{
    const double seconds = (1.0 - fraction) * total;
    // Written as a negated test so that NaN also ends up as 0, along with the negative total that
    // an unset factor of -1 produces.
    if (!(seconds > 0.0))
        return 0;
    // Converting a double beyond the range of unsigned is undefined, hence the cap first.
    return seconds >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(seconds);
}

} // namespace

// An unsupported depth gives 0, while a factor not yet set comes back negative: -1, or -1/15 with
// zeroCrossing.
double KVdsp_loopSearchTimeFactor(int bits, int channels, int zeroCrossing)
{
    const int index = factorIndex(bits, channels);
    if (index < 0)
        return 0.0;
    return zeroCrossing ? g_timeFactors[index] / 15.0 : g_timeFactors[index];
}

double KVdsp_loopSearchSeconds(int windowLength, int searchStart, int searchEnd, double factor)
{
    // The factor is the time for 10,000,000 window-frame comparisons: a window of 1000 over
    // 100,000 candidates with a factor of 2 gives 20 seconds.
    return static_cast<double>(windowLength) *
           (static_cast<double>(searchEnd) - static_cast<double>(searchStart)) / 10000000.0 * factor;
}

void KVdsp_setLoopSearchTimeFactor(int bits, int channels, double seconds)
{
    const int index = factorIndex(bits, channels);
    if (index >= 0)
        g_timeFactors[index] = seconds;
}

void KVdsp_reset()
{
    std::fill(std::begin(g_timeFactors), std::end(g_timeFactors), -1.0);
}

// Returns the best frame, -1 when cancelled, or searchStart when the input is unusable or memory
// runs out. The list is left alone on unusable input but filled with -1 when the allocation fails.
int KVdsp_searchLoopOut(const KVwaveformat* format, const uint8_t* data, int byteLength,
                        int loopStart, int searchStart, int searchEnd, int windowLength,
                        int* candidates, int candidateCount, int snapToZero, int zeroStepping)
{
    if (!format || !data || byteLength <= 0 || windowLength <= 0)
        return searchStart;
    const int count = candidates ? std::max(0, candidateCount) : 0;
    // The caller's list is written only once the search has run, so a
    // cancelled search leaves the candidates shown so far as they were.
    auto clearCandidates = [&] {
        for (int i = 0; i < count; ++i)
            candidates[i] = -1;
    };

    loopStart = std::max(0, loopStart);
    // Stepping from crossing to crossing is used only if the loop start is itself a zero crossing;
    // otherwise every frame in the range is scored.
    const bool stepping =
        zeroStepping && KVdsp_findZeroCrossing(format, data, byteLength, loopStart, 0, 0) == loopStart;
    const double factor = KVdsp_loopSearchTimeFactor(format->wBitsPerSample, format->nChannels, 0) /
                          (stepping ? 15.0 : 1.0);

    const int frames = KVdsp_frameCount(format, data, byteLength);
    const int bits = format->wBitsPerSample;
    const int channels = format->nChannels;
    // A candidate window may not overlap the reference window and must fit in the buffer. With
    // loopStart 1000, a window of 500, searchStart 1200, searchEnd 9800 and 10000 frames, first is
    // 1500 and end is 9500, so the last candidate is 9499.
    const int64_t first = std::max<int64_t>(searchStart, static_cast<int64_t>(loopStart) + windowLength);
    const int64_t end = std::min<int64_t>(searchEnd, static_cast<int64_t>(frames) - windowLength);
    const bool anyCandidate = first < end;

    // One score per frame, and for 24 bit the compared frames in 16-bit form,
    // allocated together before the candidate loop.
    const int64_t viewFrom = loopStart;
    // The view runs from the reference window to the end of the last candidate's window; in the
    // example above that is 9499 + 500 - 1000 = 8999 frames.
    const int64_t viewFrames = bits == 24 && anyCandidate ? end - 1 + windowLength - viewFrom : 0;
    const size_t scoreBytes = static_cast<size_t>(std::max(frames, 1)) * sizeof(int16_t);
    const size_t viewBytes = static_cast<size_t>(viewFrames) * channels * 2;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(scoreBytes + viewBytes));
    if (!block) {
        clearCandidates();
        return searchStart;
    }
    // The scores come first in the block because they need the alignment malloc gives; the view
    // behind them is read as bytes.
    int16_t* score = reinterpret_cast<int16_t*>(block);
    // Frames that stepping skips keep this worst score, so they lose to any scored frame below the
    // cap.
    std::fill(score, score + std::max(frames, 1), static_cast<int16_t>(kScoreMax));

    if (anyCandidate) {
        const int samples = windowLength * channels;
        const double divisor = static_cast<double>(windowLength) * channels;
        const double total = KVdsp_loopSearchSeconds(windowLength, searchStart, searchEnd, factor);
        // Samples compared: 16-bit data in place, 24-bit through its view, 8-bit as bytes.
        const uint8_t* base = data;
        int64_t baseFrame = 0;
        int sampleBytes = bits / 8;
        if (bits == 24) {
            base = block + scoreBytes;
            baseFrame = viewFrom;
            upper16Of24(data, channels, static_cast<int>(viewFrom),
                        static_cast<int>(viewFrom + viewFrames), block + scoreBytes);
            sampleBytes = 2;
        }
        const int64_t frameBytes = static_cast<int64_t>(sampleBytes) * channels;
        const uint8_t* reference = base + (loopStart - baseFrame) * frameBytes;

        int polled = 0;
        for (int64_t j = first; j < end;) {
            const uint8_t* candidate = base + (j - baseFrame) * frameBytes;
            double mean;
            if (bits == 8)
                mean = static_cast<double>(sumAbsDiff8(reference, candidate, samples)) * 128.0 / divisor;
            else
                mean = static_cast<double>(sumAbsDiff16(reference, candidate, samples)) / divisor;
            // The cap must come before the narrowing, as a 16-bit mean can reach 65535. The
            // fraction is dropped, so means of 12.2 and 12.9 tie.
            score[j] = static_cast<int16_t>(std::min(static_cast<double>(kScoreMax), mean));

            if (stepping) {
                const int next = KVdsp_findZeroCrossing(format, data, byteLength,
                                                        static_cast<int>(j + 1), 1, 0);
                // Taking at least j + 1 guarantees that the loop advances.
                j = std::max<int64_t>(next, j + 1);
            } else {
                ++j;
            }
            if (++polled == kPollEvery) {
                if (KVprogress_isCancelled()) {
                    std::free(block);
                    return -1;
                }
                // Progress follows the position in the range, not the number of frames scored, so
                // it also holds when stepping skips frames.
                const float fraction = static_cast<float>(j - first) / static_cast<float>(end - first);
                KVprogress_report(fraction, secondsLeft(fraction, total), std::string());
                polled = 0;
            }
        }
    }
    KVprogress_report(1.0f, 0, std::string());

    // Picks, best first; each masks its neighbourhood so the next lies apart.
    const int64_t half = std::min<int64_t>(windowLength, format->nSamplesPerSec / 10u);
    int single = 0;
    // Without a list, the loop below runs once and leaves its pick in single.
    int* picks = count > 0 ? candidates : &single;
    for (int p = 0; p < std::max(count, 1); ++p) {
        int64_t pick = end;
        if (anyCandidate) {
            pick = first;
            // On equal scores the later frame wins. Once the whole range is masked, further picks
            // therefore start from end - 1.
            for (int64_t j = first; j < end; ++j)
                if (score[j] <= score[pick])
                    pick = j;
        }
        int chosen = static_cast<int>(pick);
        if (snapToZero)
            chosen = KVdsp_findZeroCrossing(format, data, byteLength, chosen, 0, 0);
        picks[p] = chosen;
        // The mask is centred on the frame after snapping and clipped to the scored range. At
        // 44100 Hz it reaches at most 4410 frames to either side, less if the window is shorter.
        const int64_t maskFrom = std::max<int64_t>(first, static_cast<int64_t>(chosen) - half);
        const int64_t maskTo = std::min<int64_t>(end, static_cast<int64_t>(chosen) + half);
        for (int64_t j = maskFrom; j < maskTo; ++j)
            score[j] = kScoreMax;
    }
    std::free(block);
    return picks[0];
}
