// Note-edge detection and zero-crossing search.
#include "kv_dsp.h"
#include "kv_dsp_pcm.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Detection works on a 16-bit scale whatever the depth.
int noiseLevel(const uint8_t* p, int bits)
{
    if (bits == 16)
        return std::abs(KVdsp_read16(p));
    if (bits == 24)
        return std::abs(KVdsp_read24(p)) / 256;
    return std::abs((p[0] - 128) * 256);
}

// Magnitude of a sample at its own depth (8-bit on the 16-bit scale).
int magnitude(const uint8_t* p, int bits)
{
    if (bits == 8)
        return std::abs((p[0] - 128) * 256);
    return std::abs(KVdsp_signedSample(p, bits));
}

// Whether a sample of this magnitude, scaled by the precision, lies above the
// floor. 24-bit samples are scaled at full resolution and judged on the
// 16-bit scale afterwards.
bool standsOut(int mag, int bits, double precision, int floor)
{
    int value = static_cast<int>(mag * precision);
    if (bits == 24)
        value /= 256;
    return value > floor;
}

// The smallest magnitude that stands out (the test is monotonic in the
// magnitude), so the walk compares integers only; above the largest possible
// magnitude when none does.
int smallestLoudMagnitude(int bits, double precision, int floor)
{
    const int largest = bits == 24 ? 8388608 : 32768;
    int low = 0;
    int high = largest + 1;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (standsOut(mid, bits, precision, floor))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

int noiseFloor(const KVwaveformat* format, const uint8_t* data, int frames, int noiseStart,
               int noiseEnd)
{
    const int bits = format->wBitsPerSample;
    const int channels = format->nChannels;
    const int bytes = bits / 8;
    const int align = format->nBlockAlign;
    const int64_t lastAllowed = frames - 5;
    const int64_t first = std::max<int64_t>(0, std::min<int64_t>(lastAllowed, noiseStart));
    // The window is at least a twentieth of a second, however short the caller's.
    int64_t last = std::max<int64_t>(first + format->nSamplesPerSec / 20u,
                                     std::min<int64_t>(lastAllowed, noiseEnd));
    last = std::min(last, lastAllowed);
    int floor = 0;
    for (int c = 0; c < channels; ++c) {
        if (last < first)
            break;
        const uint8_t* p = data + c * bytes;
        int sum = 0;
        for (int64_t i = first; i < first + 5; ++i)
            sum += noiseLevel(p + i * align, bits);
        for (int64_t i = first;; ++i) {
            floor = std::max(floor, sum / 5);
            if (i == last)
                break;
            sum += noiseLevel(p + (i + 5) * align, bits) - noiseLevel(p + i * align, bits);
        }
    }
    return floor;
}

} // namespace

int KVdsp_detectNoteEdge(const KVwaveformat* format, const uint8_t* data, int byteLength,
                         int noiseStart, int noiseEnd, int startFrame, int direction,
                         double sensitivity)
{
    const int frames = KVdsp_frameCount(format, data, byteLength);
    if (frames < 2)
        return 0;
    const int bits = format->wBitsPerSample;
    const int channels = format->nChannels;
    const int bytes = bits / 8;
    const int align = format->nBlockAlign;

    const int floor = noiseFloor(format, data, frames, noiseStart, noiseEnd);
    const double precision = std::max(0.01, std::min(1.0, sensitivity));
    const int loud = smallestLoudMagnitude(bits, precision, floor);

    // A hit is a run of five loud samples in one channel starting at pos and
    // going in walking direction; the first run met ends at the first frame q
    // where a channel has counted five in a row since the walk began.
    const int step = direction == 1 ? 1 : -1;
    const int start = std::max(0, std::min(frames - 1, startFrame));
    int run[2] = {0, 0};
    int result = step > 0 ? frames - 1 : 0;
    for (int q = start; q >= 0 && q < frames; q += step) {
        const uint8_t* frame = data + static_cast<int64_t>(q) * align;
        bool hit = false;
        for (int c = 0; c < channels; ++c) {
            run[c] = magnitude(frame + c * bytes, bits) >= loud ? run[c] + 1 : 0;
            hit = hit || run[c] >= 5;
        }
        if (hit) {
            const int pos = q - 4 * step;
            result = pos - step;
            break;
        }
    }
    return std::max(0, std::min(frames - 1, result));
}

int KVdsp_findZeroCrossing(const KVwaveformat* format, const uint8_t* data, int byteLength,
                           int frame, int direction, int bothChannels)
{
    if (!format || !data || byteLength <= 0)
        return 0;
    if (direction == 0) {
        const int back = KVdsp_findZeroCrossing(format, data, byteLength, frame, -1, bothChannels);
        const int forward = KVdsp_findZeroCrossing(format, data, byteLength, frame, 1, bothChannels);
        const int64_t backDistance = std::llabs(static_cast<int64_t>(back) - frame);
        const int64_t forwardDistance = std::llabs(static_cast<int64_t>(forward) - frame);
        return forwardDistance < backDistance ? forward : back;
    }
    const int frames = KVdsp_frameCount(format, data, byteLength);
    if (frames < 1)
        return 0;
    const int step = direction > 0 ? 1 : -1;
    int pos = std::max(0, std::min(frames - 1, frame));
    if (step < 0 && pos <= 0)
        return 0;
    if (step > 0 && pos >= frames - 1)
        return frames - 1;

    const int bits = format->wBitsPerSample;
    const int bytes = bits / 8;
    const int align = format->nBlockAlign;
    const int rightOffset = format->nChannels == 2 ? bytes : 0;
    for (;;) {
        const uint8_t* current = data + static_cast<int64_t>(pos) * align;
        const int next = pos + step;
        const bool inside = next >= 0 && next < frames;
        const uint8_t* neighbour = inside ? current + step * align : current;
        const int cL = KVdsp_signedSample(current, bits);
        const int cR = KVdsp_signedSample(current + rightOffset, bits);
        const int nL = KVdsp_signedSample(neighbour, bits);
        const int nR = KVdsp_signedSample(neighbour + rightOffset, bits);
        if (!bothChannels) {
            if (cL == 0 || cR == 0)
                return pos;
            if (nL == 0 || nR == 0)
                return next;
            if ((cL > 0 && nL < 0) || (cL < 0 && nL > 0))
                return std::abs(nL) < std::abs(cL) ? next : pos;
            if ((cR > 0 && nR < 0) || (cR < 0 && nR > 0))
                return std::abs(nR) < std::abs(cR) ? next : pos;
        } else {
            if (cL == 0 && cR == 0)
                return pos;
            if (nL == 0 && nR == 0)
                return next;
            const bool leftCrosses = (cL >= 0 && nL <= 0) || (cL <= 0 && nL >= 0);
            const bool rightCrosses = (cR >= 0 && nR <= 0) || (cR <= 0 && nR >= 0);
            if (leftCrosses && rightCrosses)
                return std::abs(nL) + std::abs(nR) < std::abs(cL) + std::abs(cR) ? next : pos;
        }
        if (!inside)
            return pos;
        pos = next;
    }
}
