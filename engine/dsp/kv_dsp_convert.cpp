// Depth, channel and rate conversion of PCM buffers and WAV files.
#include "kv_dsp.h"
#include "kv_dsp_pcm.h"
#include "kv_util.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cstdlib>
#include <unistd.h>

namespace {

uint64_t g_memoryLimitForTests = 0;
bool g_wideForbiddenForTests = false;

// The most working memory one conversion may take: a quarter of the
// machine's physical memory, so a file stretched to a far higher rate is
// refused with its sizes instead of pushing the machine into swap.
uint64_t workingMemoryLimit()
{
    if (g_memoryLimitForTests)
        return g_memoryLimitForTests;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t{1} << 31; // unknown: 2 GiB
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

bool supported(const KVwaveformat* f)
{
    // A rate of 0 would make the rate ratio meaningless.
    return f && f->wFormatTag == 1 && (f->nChannels == 1 || f->nChannels == 2) &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16 || f->wBitsPerSample == 24) &&
           f->nSamplesPerSec >= 1 && f->nSamplesPerSec <= KV_MAX_SAMPLE_RATE;
}

void normalise(KVwaveformat* f)
{
    f->nBlockAlign = static_cast<uint16_t>(f->nChannels * f->wBitsPerSample / 8);
    f->nAvgBytesPerSec = f->nSamplesPerSec * f->nBlockAlign;
    f->cbSize = 0;
}

// Both channels of a frame as doubles, computed lane by lane exactly as two
// scalar computations would be (the same operations in the same order, no
// fused multiply-add), two at a time where the processor allows.
#if defined(__SSE2__)
struct Pair {
    __m128d v;
    static Pair of(const int32_t* frame)
    {
        return {_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)))};
    }
    Pair operator*(double f) const { return {_mm_mul_pd(v, _mm_set1_pd(f))}; }
    Pair operator+(Pair o) const { return {_mm_add_pd(v, o.v)}; }
    Pair operator/(double w) const { return {_mm_div_pd(v, _mm_set1_pd(w))}; }
    // Truncated toward zero, as a cast to int32_t does.
    void store(int32_t* frame) const { _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), _mm_cvttpd_epi32(v)); }
};
// (k + 1) / m and (k + 2) / m in one division.
inline void nextPositions(int64_t k, double m, double* two)
{
    _mm_storeu_pd(two, _mm_div_pd(_mm_set_pd(static_cast<double>(k + 2), static_cast<double>(k + 1)),
                                  _mm_set1_pd(m)));
}
#else
struct Pair {
    double l;
    double r;
    static Pair of(const int32_t* frame) { return {static_cast<double>(frame[0]), static_cast<double>(frame[1])}; }
    Pair operator*(double f) const { return {l * f, r * f}; }
    Pair operator+(Pair o) const { return {l + o.l, r + o.r}; }
    Pair operator/(double w) const { return {l / w, r / w}; }
    void store(int32_t* frame) const
    {
        frame[0] = static_cast<int32_t>(l);
        frame[1] = static_cast<int32_t>(r);
    }
};
inline void nextPositions(int64_t k, double m, double* two)
{
    two[0] = static_cast<double>(k + 1) / m;
    two[1] = static_cast<double>(k + 2) / m;
}
#endif

// Frame i of the working frames: left then right.
inline int32_t* frameAt(int32_t* frames, int64_t i)
{
    return frames + 2 * i;
}

// samples[i] x (1 - f) + samples[i + 1] x f, both channels.
inline Pair between(int32_t* frames, double f, int64_t i)
{
    return Pair::of(frameAt(frames, i)) * (1.0 - f) + Pair::of(frameAt(frames, i + 1)) * f;
}

#if defined(__SSE2__) && defined(__GNUC__) && !defined(__SSSE3__)
// 24-bit stereo frames to 32-bit values, two frames a step: each sample's
// three bytes go to the top of its word, and an arithmetic shift brings them
// down with their sign, the values KVdsp_read24 gives. The 16 bytes loaded
// for the last step end inside the data. Returns the frames done.
__attribute__((target("ssse3"))) int64_t unpack24StereoSsse3(const uint8_t* data, int64_t frames, int32_t* out)
{
    const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    int64_t i = 0;
    for (; i + 2 < frames; i += 2, data += 12) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_srai_epi32(_mm_shuffle_epi8(bytes, order), 8));
    }
    return i;
}

// Asked while statics start, so the processor is looked at first.
bool hasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
const bool g_hasSsse3 = hasSsse3();
#endif

// Every sample is held as a signed 24-bit value while converting, the two
// channels of a frame side by side (a mono frame twice).
template <int Bits, int Channels>
void unpackAs(const uint8_t* data, int64_t frames, int32_t* out)
{
    constexpr int bytes = Bits / 8;
    if (Bits == 24 && Channels == 2 && frames > 0) {
        // A frame a load; the last one, with nothing after it, byte by byte.
        int64_t i = 0;
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__SSSE3__)
        if (g_hasSsse3 && !g_wideForbiddenForTests) {
            i = unpack24StereoSsse3(data, frames, out);
            data += 6 * i;
        }
#endif
        for (; i < frames - 1; ++i, data += 6)
            KVdsp_read24Stereo(data, &out[2 * i], &out[2 * i + 1]);
        out[2 * i] = KVdsp_read24(data);
        out[2 * i + 1] = KVdsp_read24(data + 3);
        return;
    }
    auto value = [](const uint8_t* p) -> int32_t {
        if (Bits == 8)
            return (p[0] - 128) * 65536;
        if (Bits == 16)
            return KVdsp_read16(p) * 256;
        return KVdsp_read24(p);
    };
    for (int64_t i = 0; i < frames; ++i, data += Channels * bytes) {
        out[2 * i] = value(data);
        out[2 * i + 1] = value(data + (Channels - 1) * bytes);
    }
}

void unpack(const uint8_t* data, const KVwaveformat* f, int64_t frames, int32_t* out)
{
    const bool stereo = f->nChannels == 2;
    switch (f->wBitsPerSample) {
    case 8: return stereo ? unpackAs<8, 2>(data, frames, out) : unpackAs<8, 1>(data, frames, out);
    case 16: return stereo ? unpackAs<16, 2>(data, frames, out) : unpackAs<16, 1>(data, frames, out);
    default: return stereo ? unpackAs<24, 2>(data, frames, out) : unpackAs<24, 1>(data, frames, out);
    }
}

template <int Bits>
inline void put(uint8_t* p, int32_t v)
{
    if (Bits == 8) {
        p[0] = static_cast<uint8_t>(((v >> 16) & 0xFF) ^ 0x80);
    } else if (Bits == 16) {
        const int32_t s = v >> 8;
        p[0] = static_cast<uint8_t>(s);
        p[1] = static_cast<uint8_t>(s >> 8);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
}

template <int Bits>
void packAs(const int32_t* in, int64_t frames, int channels, int32_t channelMode, uint8_t* out)
{
    constexpr int bytes = Bits / 8;
    if (channels == 2) {
        for (int64_t i = 0; i < frames; ++i, out += 2 * bytes) {
            put<Bits>(out, in[2 * i]);
            put<Bits>(out + bytes, in[2 * i + 1]);
        }
        return;
    }
    // A mono source fills both channels alike, so every mode copies its channel.
    for (int64_t i = 0; i < frames; ++i, out += bytes) {
        const int32_t left = in[2 * i];
        const int32_t right = in[2 * i + 1];
        int32_t v;
        if (channelMode == KV_CHANNEL_MONO_RIGHT)
            v = right;
        else if (channelMode == KV_CHANNEL_MONO_LEFT)
            v = left;
        else
            v = (left + right) / 2;
        put<Bits>(out, v);
    }
}

void pack(const int32_t* in, int64_t frames, const KVwaveformat* f, int32_t channelMode, uint8_t* out)
{
    switch (f->wBitsPerSample) {
    case 8: return packAs<8>(in, frames, f->nChannels, channelMode, out);
    case 16: return packAs<16>(in, frames, f->nChannels, channelMode, out);
    default: return packAs<24>(in, frames, f->nChannels, channelMode, out);
    }
}

// Raising the rate, in place from the end backward: output k reads source
// frames at or below k, which are still unwritten. Past the last source frame
// the array's zero tail is read.
void raiseRate(int32_t* work, int64_t frames, int64_t n, double m)
{
    frameAt(work, n - 1)[0] = frameAt(work, frames - 1)[0];
    frameAt(work, n - 1)[1] = frameAt(work, frames - 1)[1];
    for (int64_t k = n - 2; k >= 0; --k) {
        const double x = static_cast<double>(k) / m;
        const int64_t i = static_cast<int64_t>(std::floor(x));
        const double f = x - static_cast<double>(i);
        between(work, f, i).store(frameAt(work, k));
    }
}

// The averaged output frame whose span of source frames ends at b (the span
// starts at a, the previous frame's end, which moves on to b): the frames in
// the span weighted by coverage, left unscaled, with their total weight.
inline Pair spanSum(int32_t* work, double* a, int64_t* ia, double b, double* weight)
{
    const int64_t ib = static_cast<int64_t>(b);
    const double fa = *a - static_cast<double>(*ia);
    const double fb = b - static_cast<double>(ib);
    Pair sum = between(work, fa, *ia) * (1.0 - fa) + between(work, fb, ib) * fb;
    *weight = (1.0 - fa) + fb;
    for (int64_t s = *ia + 1; s <= ib; ++s) {
        sum = sum + Pair::of(frameAt(work, s));
        *weight += 1.0;
    }
    *a = b;
    *ia = ib;
    return sum;
}

// Averaging frames 1 .. n - 2; their ends come two at a time.
void averageFrames(int32_t* work, int64_t n, double m)
{
    double a = 1.0 / m;
    int64_t ia = static_cast<int64_t>(a);
    double ends[2] = {0.0, 0.0};
    for (int64_t k = 1; k <= n - 2; ++k) {
        if ((k & 1) == 1)
            nextPositions(k, m, ends);
        double weight;
        const Pair sum = spanSum(work, &a, &ia, ends[(k & 1) == 1 ? 0 : 1], &weight);
        (sum / weight).store(frameAt(work, k));
    }
}

#if defined(__SSE2__) && defined(__GNUC__) && !defined(__AVX__)
// The same frames with the 256-bit divider where the processor has one: the
// divisions are most of the work, and one that takes four values gives each
// exactly what four separate divisions give (IEEE division is correctly
// rounded at every width), so the results are the same bit for bit. Only
// "avx" is enabled: with fused multiply-adds the compiler could contract the
// sums and round them differently.
__attribute__((target("avx"))) void averageFramesAvx(int32_t* work, int64_t n, double m)
{
    double a = 1.0 / m;
    int64_t ia = static_cast<int64_t>(a);
    alignas(32) double ends[4] = {0.0, 0.0, 0.0, 0.0};
    const __m256d rate = _mm256_set1_pd(m);
    int64_t k = 1;
    // The ends of frames k .. k + 3 are (k + 1) / m .. (k + 4) / m.
    for (; k + 1 <= n - 2; k += 2) {
        if (((k - 1) & 3) == 0)
            _mm256_store_pd(ends, _mm256_div_pd(_mm256_set_pd(static_cast<double>(k + 4), static_cast<double>(k + 3),
                                                              static_cast<double>(k + 2), static_cast<double>(k + 1)),
                                                rate));
        const double* e = ends + ((k - 1) & 3);
        double first;
        double second;
        const Pair one = spanSum(work, &a, &ia, e[0], &first);
        const Pair two = spanSum(work, &a, &ia, e[1], &second);
        // Frame k + 1 reads source frames at or above k + 1 only, so both are written
        // after both are read, as one after the other would be.
        const __m256d quotients = _mm256_div_pd(_mm256_set_m128d(two.v, one.v),
                                                _mm256_set_m128d(_mm_set1_pd(second), _mm_set1_pd(first)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frameAt(work, k)), _mm256_cvttpd_epi32(quotients));
    }
    if (k <= n - 2) {
        const double b = ((k - 1) & 3) == 0 ? static_cast<double>(k + 1) / m : ends[2];
        double weight;
        const Pair sum = spanSum(work, &a, &ia, b, &weight);
        (sum / weight).store(frameAt(work, k));
    }
}

bool hasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
const bool g_hasAvx = hasAvx();
#endif

// Lowering the rate of both channels, in place from the start forward: output
// k reads source frames at or above k only. The arrays hold one zero frame
// after the source. Every position is at least 0, so truncation is the floor;
// the two channels share their positions and weights.
void lowerRate(int32_t* work, int64_t frames, int64_t n, double m, bool averaging)
{
    const int32_t last[2] = {frameAt(work, frames - 1)[0], frameAt(work, frames - 1)[1]};
    if (!averaging) {
        for (int64_t k = 1; k <= n - 2; ++k) {
            const double x = static_cast<double>(k) / m;
            const int64_t i = static_cast<int64_t>(x);
            const double f = x - static_cast<double>(i);
            between(work, f, i).store(frameAt(work, k));
        }
    } else {
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__AVX__)
        if (g_hasAvx && !g_wideForbiddenForTests)
            averageFramesAvx(work, n, m);
        else
#endif
            averageFrames(work, n, m);
    }
    if (n >= 1) {
        frameAt(work, n - 1)[0] = last[0];
        frameAt(work, n - 1)[1] = last[1];
    }
}

} // namespace

int32_t KVdsp_convertFormat(uint8_t** data, int32_t* dataBytes, KVwaveformat* source,
                            KVwaveformat* destination, int32_t* loopStart, int32_t* loopEnd,
                            int32_t channelMode, int32_t quality, char* error, KVdspScratch* scratch,
                            const char* fileName)
{
    if (error)
        KVutil_copyText(error, KV_MSG_SIZE, "convert sample error: ");
    auto fail = [error](const char* reason) {
        if (error)
            KVutil_appendText(error, KV_MSG_SIZE, reason);
        return 0;
    };
    if (!supported(source))
        return fail("unsupported wave format (source)");
    if (!supported(destination))
        return fail("unsupported wave format (destination)");
    normalise(source);
    normalise(destination);

    const int64_t frames = data && *data && dataBytes ? *dataBytes / source->nBlockAlign : 0;
    // Any frame at all converts: a loop-only export hands over loops of a few
    // frames.
    if (frames < 1)
        return fail("sample too small or buffer=NULL");
    const uint32_t sourceRate = source->nSamplesPerSec;
    const uint32_t destinationRate = destination->nSamplesPerSec;
    if (sourceRate == destinationRate && source->nChannels == destination->nChannels &&
        source->wBitsPerSample == destination->wBitsPerSample)
        return 1;

    const bool rateChanges = sourceRate != destinationRate;
    const double m = static_cast<double>(destinationRate) / sourceRate;
    const int64_t n = rateChanges ? static_cast<int64_t>(static_cast<double>(frames) * m) : frames;
    const int64_t outBytes = n * destination->nBlockAlign;
    // The result's length is a signed 32-bit byte count.
    if (outBytes > INT32_MAX)
        return fail("unable to allocate memory for output buffer.");

    // Raising the rate works in place, so the arrays hold the longer result.
    const int64_t width = m > 1.0
        ? (frames * destinationRate + sourceRate - 1) / sourceRate + 16
        : frames + 1;
    // Eight bytes a frame: a result that fits its byte count may still ask for
    // a working buffer of many gigabytes (an 8-bit sample stretched to a far
    // higher rate). Refused before anything is allocated.
    const uint64_t needed = static_cast<uint64_t>(2 * width) * sizeof(int32_t) + static_cast<uint64_t>(outBytes);
    const uint64_t limit = workingMemoryLimit();
    if (needed > limit) {
        if (error) {
            const double mib = 1024.0 * 1024.0;
            KVutil_formatText(error, KV_MSG_SIZE,
                              "convert sample error: %s%s%sconverting %lld frames from %u Hz to %u Hz needs %.1f MB "
                              "of working memory, more than a quarter of this computer's memory (%.1f MB).",
                              fileName ? "\"" : "", fileName ? fileName : "", fileName ? "\": " : "",
                              static_cast<long long>(frames), sourceRate, destinationRate, needed / mib,
                              limit / mib);
        }
        return 0;
    }
    const size_t workBytes = static_cast<size_t>(2 * width) * sizeof(int32_t);
    int32_t* work = scratch ? reinterpret_cast<int32_t*>(scratch->work.reserve(workBytes))
                            : static_cast<int32_t*>(std::calloc(static_cast<size_t>(2 * width), sizeof(int32_t)));
    if (!work)
        return fail("unable to allocate memory for temporary buffer");
    auto release = [&] {
        if (!scratch)
            std::free(work);
    };
    // A cancel of the job is seen between the passes over the sound, as
    // between the pieces of a file: the caller's buffer stays as it was.
    auto cancelled = [&] {
        if (KVprogress_nextPiece())
            return false;
        release();
        if (error)
            KVutil_copyText(error, KV_MSG_SIZE, KV_CANCELLED_TEXT);
        return true;
    };
    unpack(*data, source, frames, work);
    // The frames past the source are zero (a kept buffer is cleared there).
    if (scratch)
        std::fill(work + 2 * frames, work + 2 * width, 0);
    if (cancelled())
        return 0;

    if (m > 1.0) {
        raiseRate(work, frames, n, m);
    } else if (m < 1.0) {
        const bool averaging = quality == KV_RESAMPLE_HIGH_QUALITY;
        lowerRate(work, frames, n, m, averaging);
    }
    if (rateChanges && cancelled())
        return 0;

    // Loop points move to the new time base; whether each sat on a zero
    // crossing is judged on the source data.
    int64_t newStart = loopStart ? *loopStart : 0;
    int64_t newEnd = loopEnd ? *loopEnd : 0;
    bool startOnZero = false;
    bool endOnZero = false;
    if (rateChanges) {
        if (loopStart) {
            if (newStart <= 0) {
                newStart = 0;
            } else {
                startOnZero = KVdsp_findZeroCrossing(source, *data, *dataBytes, *loopStart, 0, 0) == *loopStart;
                newStart = static_cast<int64_t>(static_cast<double>(newStart) * m);
            }
        }
        if (loopEnd) {
            if (newEnd <= 0) {
                newEnd = 0;
            } else if (newEnd >= frames - 1) {
                newEnd = n - 1;
            } else {
                const int after = *loopEnd + 1;
                endOnZero = KVdsp_findZeroCrossing(source, *data, *dataBytes, after, 0, 0) == after;
                newEnd = static_cast<int64_t>(static_cast<double>(after) * m) - 1;
            }
        }
    }

    // The new buffer exists before the caller's is given up. A zero-frame
    // result still gets a (one-byte) allocation so it reads as a buffer.
    const size_t outSize = static_cast<size_t>(std::max<int64_t>(outBytes, 1));
    uint8_t* out = scratch ? scratch->converted.reserve(outSize) : static_cast<uint8_t*>(std::malloc(outSize));
    if (!out) {
        release();
        return fail("unable to allocate memory for output buffer.");
    }
    pack(work, n, destination, channelMode, out);
    release();

    if (rateChanges) {
        const int outLength = static_cast<int>(outBytes);
        if (n == 0) {
            newStart = 0;
            newEnd = 0;
        } else {
            if (loopStart) {
                if (startOnZero)
                    newStart = KVdsp_findZeroCrossing(destination, out, outLength, static_cast<int>(newStart), 0, 0);
                newStart = std::max<int64_t>(0, std::min(n - 1, newStart));
            }
            if (loopEnd) {
                if (endOnZero)
                    newEnd = KVdsp_findZeroCrossing(destination, out, outLength, static_cast<int>(newEnd + 1), 0, 0) - 1;
                const int64_t lowest = loopStart ? newStart : 0;
                newEnd = std::max(lowest, std::min(n - 1, newEnd));
            }
        }
        if (loopStart)
            *loopStart = static_cast<int32_t>(newStart);
        if (loopEnd)
            *loopEnd = static_cast<int32_t>(newEnd);
    }
    if (!scratch)
        std::free(*data);
    *data = out;
    *dataBytes = static_cast<int32_t>(outBytes);
    return 1;
}

void KVdsp_setWorkingMemoryLimitForTests(uint64_t bytes)
{
    g_memoryLimitForTests = bytes;
}

void KVdsp_forbidWideInstructionsForTests(bool forbidden)
{
    g_wideForbiddenForTests = forbidden;
}

bool KVdsp_wideInstructionsAllowed()
{
    return !g_wideForbiddenForTests;
}

int32_t KVwav_convertFile(const char* path, KVwaveformat* target)
{
    char message[KV_MSG_SIZE];
    KVwaveformat format{};
    int32_t loopStart;
    int32_t loopEnd;
    int32_t unityNote;
    int32_t frames;
    if (!KVwav_readInfo(path, &format, &loopStart, &loopEnd, &unityNote, &frames, message))
        return 0;
    if (format.nSamplesPerSec == target->nSamplesPerSec && format.nChannels == target->nChannels &&
        format.wBitsPerSample == target->wBitsPerSample)
        return 1;
    uint8_t* data = nullptr;
    int32_t dataBytes = 0;
    if (!KVwav_readData(path, &format, &data, &dataBytes, message))
        return 0;
    int32_t result = KVdsp_convertFormat(&data, &dataBytes, &format, target, nullptr, nullptr,
                                         KV_CHANNEL_MONO_MIX, KV_RESAMPLE_HIGH_QUALITY, nullptr, nullptr, path);
    if (result)
        result = KVwav_writeFile(path, target, data, static_cast<uint32_t>(dataBytes), nullptr, 0,
                                 nullptr, 0, message);
    KVutil_freeAndNull(&data);
    return result;
}
