// Gain and peak of key samples: on buffers, and on key files in place.
#include "kv_keysample.h"

#include "kv_dsp_pcm.h"
#include "kv_keyfiles.h"
#include "kv_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

struct Region {
    int32_t first;
    int32_t last;
};

// The audible part of a key: the note, and the release when it is on and not
// empty (their union once where they touch). Limited to the buffer, so
// markers that were never clamped cannot reach outside it.
int audibleRegions(int32_t frames, const KVmsl_key* key, bool useMarkers, Region regions[2])
{
    const int32_t last = frames - 1;
    auto limited = [last](int32_t v) { return std::max(0, std::min(last, v)); };
    if (!useMarkers || !key) {
        regions[0] = {0, last};
        return 1;
    }
    Region note = {key->Note_In, key->Note_Out};
    int count = 0;
    if (key->releaseEnabled && key->Release_In < key->Release_Out) {
        const Region release = {key->Release_In, key->Release_Out};
        if (release.first <= note.last && release.last >= note.first) {
            regions[count++] = {std::min(note.first, release.first), std::max(note.last, release.last)};
        } else {
            regions[count++] = note;
            regions[count++] = release;
        }
    } else {
        regions[count++] = note;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const Region r = {limited(regions[i].first), limited(regions[i].last)};
        if (r.first <= r.last)
            regions[kept++] = r;
    }
    return kept;
}

// Calls body with the depth as a constant of the program for the depths a
// take can have (so that the loops over samples carry no test of it), and as
// a plain number otherwise.
template <typename Body>
void withDepth(int bits, Body body)
{
    switch (bits) {
    case 8: return body(std::integral_constant<int, 8>());
    case 16: return body(std::integral_constant<int, 16>());
    case 24: return body(std::integral_constant<int, 24>());
    default: return body(bits);
    }
}

// Both channels of 16-bit stereo frames first .. last scaled eight samples at
// a time, exactly as the sample-by-sample loop does: the same product of the
// value and the factor in double, cut toward zero, limited to +-32767. Gives
// the frame to go on with (all of them where there is no such path).
int32_t scaleStereo16(uint8_t* data, int32_t first, int32_t last, double leftFactor, double rightFactor)
{
#if defined(__SSE2__)
    // Products stay inside the converter's 32-bit range only for such factors.
    auto fits = [](double f) { return std::isfinite(f) && std::fabs(f) < 65535.0; };
    if (!fits(leftFactor) || !fits(rightFactor))
        return first;
    const __m128d factors = _mm_set_pd(rightFactor, leftFactor);
    const __m128i lowest = _mm_set1_epi16(-32767);
    int32_t i = first;
    for (; i + 3 <= last; i += 4) {
        uint8_t* p = data + static_cast<int64_t>(i) * 4;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        auto scaled = [&](__m128i four) {
            const __m128i a = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(four), factors));
            const __m128i b = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(four, 8)), factors));
            return _mm_unpacklo_epi64(a, b);
        };
        const __m128i out = _mm_max_epi16(_mm_packs_epi32(scaled(lo), scaled(hi)), lowest);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
    }
    return i;
#else
    (void)data;
    (void)last;
    (void)leftFactor;
    (void)rightFactor;
    return first;
#endif
}

} // namespace

void KVdsp_applyGain(double leftFactor, double rightFactor, const KVwaveformat* format,
                     uint8_t* data, int32_t dataBytes, const KVmsl_key* key, bool useMarkers)
{
    const int frames = KVdsp_frameCount(format, data, dataBytes);
    if (frames < 1)
        return;
    const int channels = format->nChannels;
    if (leftFactor == 1.0 && (rightFactor == 1.0 || channels == 1))
        return;
    const int bits = format->wBitsPerSample;
    const int bytes = bits / 8;
    const int align = format->nBlockAlign;
    const double factors[2] = {leftFactor, rightFactor};
    // Both channels in one pass where both change; a factor of 1 leaves its
    // channel untouched (not even limited).
    const bool both = channels == 2 && leftFactor != 1.0 && rightFactor != 1.0;
    Region regions[2];
    const int count = audibleRegions(frames, key, useMarkers, regions);
    for (int r = 0; r < count; ++r) {
        const Region region = regions[r];
        uint8_t* first = data + static_cast<int64_t>(region.first) * align;
        withDepth(bits, [&](auto depth) {
            auto scale = [depth](uint8_t* p, double factor) {
                KVdsp_storeLimited(p, depth, KVdsp_truncate(KVdsp_sampleValue(p, depth) * factor));
            };
            if (both) {
                int32_t from = region.first;
                if (depth == 16 && align == 4)
                    from = scaleStereo16(data, region.first, region.last, leftFactor, rightFactor);
                uint8_t* q = data + static_cast<int64_t>(from) * align;
                for (int32_t i = from; i <= region.last; ++i, q += align) {
                    scale(q, leftFactor);
                    scale(q + bytes, rightFactor);
                }
                return;
            }
            for (int c = 0; c < channels; ++c) {
                if (factors[c] == 1.0)
                    continue;
                uint8_t* q = first + c * bytes;
                for (int32_t i = region.first; i <= region.last; ++i, q += align)
                    scale(q, factors[c]);
            }
        });
    }
}

namespace {

#if defined(__SSE2__) && defined(__GNUC__) && !defined(__SSE4_1__)
// The largest magnitudes of 16- or 24-bit stereo frames first .. last, four
// samples a step, into left and right: each sample widened to 32 bits with
// its sign, as KVdsp_sampleValue reads it, so the maximum is the same.
// Every 16-byte load ends inside the frames. Gives the frame to go on with.
__attribute__((target("sse4.1"))) int32_t largestStereoSse41(const uint8_t* q, int32_t first, int32_t last,
                                                               int bits, int* left, int* right)
{
    __m128i largest = _mm_setr_epi32(*left, *right, *left, *right);
    int32_t i = first;
    if (bits == 24) {
        const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        // Two frames (12 bytes) a step, the load reaching 4 bytes into the third.
        for (; i + 2 <= last; i += 2, q += 12) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i values = _mm_srai_epi32(_mm_shuffle_epi8(bytes, order), 8);
            largest = _mm_max_epi32(largest, _mm_abs_epi32(values));
        }
    } else {
        // Four frames (16 bytes) a step.
        for (; i + 3 <= last; i += 4, q += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            largest = _mm_max_epi32(largest, _mm_max_epi32(_mm_abs_epi32(low), _mm_abs_epi32(high)));
        }
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
    *left = std::max(lanes[0], lanes[2]);
    *right = std::max(lanes[1], lanes[3]);
    return i;
}

bool hasSse41()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
const bool g_hasSse41 = hasSse41();
#endif

// The largest magnitudes so far of both channels (largest[1] only on
// stereo) raised by frames first .. last; q points at frame first, and no
// byte past frame last is read.
void raiseLargest(const uint8_t* q, int32_t first, int32_t last, int channels, int bits, int align, int largest[2])
{
    const int bytes = bits / 8;
    withDepth(bits, [&](auto depth) {
        int left = largest[0];
        int right = largest[1];
        if (channels == 2) {
            int32_t i = first;
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__SSE4_1__)
            if ((depth == 16 || depth == 24) && g_hasSse41 && KVdsp_wideInstructionsAllowed()) {
                const int32_t from = largestStereoSse41(q, first, last, depth, &left, &right);
                q += static_cast<int64_t>(from - first) * align;
                i = from;
            }
#endif
            if (depth == 24) {
                // A frame a load but the region's last, whose next bytes
                // may lie past the buffer.
                for (; i < last; ++i, q += align) {
                    int32_t l, r;
                    KVdsp_read24Stereo(q, &l, &r);
                    left = std::max(left, std::abs(l));
                    right = std::max(right, std::abs(r));
                }
            }
            for (; i <= last; ++i, q += align) {
                left = std::max(left, std::abs(KVdsp_sampleValue(q, depth)));
                right = std::max(right, std::abs(KVdsp_sampleValue(q + bytes, depth)));
            }
        } else {
            for (int32_t i = first; i <= last; ++i, q += align)
                left = std::max(left, std::abs(KVdsp_sampleValue(q, depth)));
        }
        largest[0] = left;
        largest[1] = right;
    });
}

void peaksOf(const int largest[2], int channels, int bits, double* leftPeak, double* rightPeak)
{
    const int full = KVdsp_sampleLimit(bits);
    const double left = KVdsp_levelOf(largest[0], full);
    if (leftPeak)
        *leftPeak = left;
    if (rightPeak)
        *rightPeak = channels == 2 ? KVdsp_levelOf(largest[1], full) : left;
}

} // namespace

void KVdsp_measurePeak(double* leftPeak, double* rightPeak, const KVwaveformat* format,
                       const uint8_t* data, int32_t dataBytes, const KVmsl_key* key, bool useMarkers)
{
    if (leftPeak)
        *leftPeak = 0.0;
    if (rightPeak)
        *rightPeak = 0.0;
    const int frames = KVdsp_frameCount(format, data, dataBytes);
    if (frames < 1 || (useMarkers && key && key->Note_Out <= key->Note_In))
        return;
    const int channels = format->nChannels;
    const int bits = format->wBitsPerSample;
    const int align = format->nBlockAlign;
    Region regions[2];
    const int count = audibleRegions(frames, key, useMarkers, regions);
    int largest[2] = {0, 0};
    // Both channels in one pass over the data.
    for (int r = 0; r < count; ++r)
        raiseLargest(data + static_cast<int64_t>(regions[r].first) * align, regions[r].first, regions[r].last,
                     channels, bits, align, largest);
    peaksOf(largest, channels, bits, leftPeak, rightPeak);
}

namespace {

// A key's take read for a level operation, with its markers clamped to it.
struct KeyTake {
    char path[KV_PATH_SIZE * 2];
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t dataBytes = 0;
    double peaks[2] = {0.0, 0.0};
    KVgrowBuffer* kept = nullptr; // the data's memory when the caller keeps it

    explicit KeyTake(KVgrowBuffer* keptMemory = nullptr) : kept(keptMemory) {}
    ~KeyTake()
    {
        if (!kept)
            KVutil_freeAndNull(&data);
    }

    int32_t read(KVprj* project, KVmsl* multisample, int32_t key, bool useMarkers, char* error)
    {
        if (error)
            error[0] = '\0';
        if (!project || !multisample || key < 0 || key >= KV_KEYS) {
            if (error)
                KVutil_formatText(error, KV_MSG_SIZE, "illegal key sample (key %d)", static_cast<int>(key));
            return 0;
        }
        KVkey_buildWavPath(project, multisample->name, key, path, sizeof path);
        if (kept ? !KVwav_readDataInto(path, &format, kept, &data, &dataBytes, error)
                 : !KVwav_readData(path, &format, &data, &dataBytes, error))
            return 0;
        KVmsl_key* record = &multisample->keys[key];
        KVkey_clampMarkers(record, KVdsp_frameCount(&format, data, dataBytes));
        KVdsp_measurePeak(&peaks[0], &peaks[1], &format, data, dataBytes, record, useMarkers);
        return 1;
    }

    // Scales the take and writes it back; the writer goes through a temporary
    // file, so the old take stays whole when this fails.
    // A new level makes the stored vertical zoom wrong: it is forgotten, so
    // the editor fits the key's height again (its horizontal zoom stays).
    int32_t rewrite(KVmsl_key* record, double left, double right, bool useMarkers, char* error)
    {
        KVdsp_applyGain(left, right, &format, data, dataBytes, record, useMarkers);
        if (!KVwav_writeFile(path, &format, data, static_cast<uint32_t>(dataBytes), nullptr, 0, nullptr, 0, error))
            return 0;
        record->waveScaleY = 0.0f;
        record->waveOffsetY = 0.0f;
        return 1;
    }
};

} // namespace

int32_t KVkey_measurePeak(double* leftPeak, double* rightPeak, KVprj* project, KVmsl* multisample,
                          int32_t key, bool useMarkers, char* error, KVgrowBuffer* kept)
{
    if (error)
        error[0] = '\0';
    if (!project || !multisample || key < 0 || key >= KV_KEYS) {
        if (error)
            KVutil_formatText(error, KV_MSG_SIZE, "illegal key sample (key %d)", static_cast<int>(key));
        return 0;
    }
    // The take is only read over once, so it comes a piece at a time into a
    // small buffer that stays in the processor's cache: what KeyTake::read
    // measures, without the copy of the whole take.
    char path[KV_PATH_SIZE * 2];
    KVkey_buildWavPath(project, multisample->name, key, path, sizeof path);
    KVgrowBuffer own;
    KVmsl_key* record = &multisample->keys[key];
    KVwaveformat format{};
    int32_t frames = 0;
    int count = 0;
    Region regions[2];
    int largest[2] = {0, 0};
    auto start = [&](uint32_t size) {
        // As KVdsp_frameCount counts them: none in a format the loops do not take.
        const uint8_t any = 0;
        frames = KVdsp_frameCount(&format, &any, static_cast<int>(size));
        KVkey_clampMarkers(record, frames);
        if (frames >= 1 && !(useMarkers && record->Note_Out <= record->Note_In))
            count = audibleRegions(frames, record, useMarkers, regions);
    };
    auto piece = [&](const uint8_t* bytes, uint32_t size, uint32_t offset) {
        const int align = format.nBlockAlign;
        const int32_t first = static_cast<int32_t>(offset / align);
        const int32_t last = first + static_cast<int32_t>(size / align) - 1;
        for (int r = 0; r < count; ++r) {
            const int32_t from = std::max(first, regions[r].first);
            const int32_t to = std::min(last, regions[r].last);
            if (from <= to)
                raiseLargest(bytes + static_cast<int64_t>(from - first) * align, from, to, format.nChannels,
                             format.wBitsPerSample, align, largest);
        }
    };
    constexpr uint32_t kPiece = 128u << 10;
    if (!KVwav_readDataInPieces(path, &format, kept ? kept : &own, kPiece, start, piece, error))
        return 0;
    if (count > 0) {
        peaksOf(largest, format.nChannels, format.wBitsPerSample, leftPeak, rightPeak);
    } else {
        if (leftPeak)
            *leftPeak = 0.0;
        if (rightPeak)
            *rightPeak = 0.0;
    }
    return 1;
}

int32_t KVkey_normalize(KVprj* project, KVmsl* multisample, int32_t key, double targetDb,
                        bool useMarkers, bool linked, char* error)
{
    KeyTake take;
    if (!take.read(project, multisample, key, useMarkers, error))
        return 0;
    double* peaks = take.peaks;
    if (linked)
        peaks[0] = peaks[1] = std::max(peaks[0], peaks[1]);
    const double target = KVutil_dbToLinear(targetDb);
    const double left = peaks[0] > 0.0 ? target / peaks[0] : 1.0;
    const double right = peaks[1] > 0.0 ? target / peaks[1] : 1.0;
    return take.rewrite(&multisample->keys[key], left, right, useMarkers, error);
}

int32_t KVkey_changeGain(KVprj* project, KVmsl* multisample, int32_t key, double gainDb,
                         bool useMarkers, int32_t channelMode, char* error)
{
    KeyTake take;
    if (!take.read(project, multisample, key, useMarkers, error))
        return 0;
    if (take.format.nChannels == 1)
        channelMode = KV_GAIN_BOTH;
    const bool chosen[2] = {(channelMode & KV_GAIN_LEFT) != 0, (channelMode & KV_GAIN_RIGHT) != 0};
    double factors[2] = {1.0, 1.0};
    for (int c = 0; c < 2; ++c) {
        const double peak = take.peaks[c];
        // Through the dB scale, so that a channel below its floor lands at
        // -72 dB + gain rather than staying inaudible.
        if (chosen[c] && peak > 0.0)
            factors[c] = KVutil_dbToLinear(KVutil_linearToDb(peak) + gainDb) / peak;
    }
    return take.rewrite(&multisample->keys[key], factors[0], factors[1], useMarkers, error);
}
