// Crossfade curves and linear fades.
#include "kv_dsp.h"
#include "kv_dsp_pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Translates crossfade curve names to codes and back, turns a position within a crossfade into two
// gains, and fades sample data in place. A code is an index into this table, and the switch in
// KVdsp_crossfadeGains picks its formula by the same number, so a reordered or inserted name must
// be matched there. The linear fades at the end use no curve; they scale whole frames by an
// integer ratio.
const char g_crossfadeCurveNames[KV_CURVE_COUNT][KV_CURVE_NAME_SIZE] = {
    "Linear",        "Sinus",         "Exponential^2", "Log2",          "Exp^2 +1.5dB",
    "Exp^2 +3.0dB",  "Exp^2 +4.5dB",  "Exp^2 +6.0dB",  "Exp^2 +7.5dB",  "Exp^2 +9.0dB",
    "Exponential^3", "Exponential^4", "Log3",          "Log4",
};

// The match is exact, case included; a null or unknown name gives KV_CURVE_NONE.
uint8_t KVdsp_curveCode(const char* name)
{
    if (name)
        for (int i = 0; i < KV_CURVE_COUNT; ++i)
            if (std::strcmp(name, g_crossfadeCurveNames[i]) == 0)
                return static_cast<uint8_t>(i);
    return KV_CURVE_NONE;
}

const char* KVdsp_curveName(int code)
{
    return code >= 0 && code < KV_CURVE_COUNT ? g_crossfadeCurveNames[code] : "";
}

void KVdsp_crossfadeGains(double position, unsigned curve, double* fadeOut, double* fadeIn)
{
    const double t = std::max(0.0, std::min(1.0, position));
    if (curve >= KV_CURVE_COUNT)
        curve = KV_DEFAULT_CURVE;
    double a;
    double b;
    // Power curves: a = 1 - t^p, b = 1 - (1 - t)^p.
    auto power = [&](double p) {
        a = 1.0 - std::pow(t, p);
        b = 1.0 - std::pow(1.0 - t, p);
    };
    switch (curve) {
    case 0:
        a = 1.0 - t;
        b = t;
        break;
    case 1:
        a = 0.5 + 0.5 * std::cos(3.141592654 * t);
        b = 1.0 - a;
        break;
    case 3:
        power(0.5);
        break;
    case 10:
        power(3.0);
        break;
    case 11:
        power(4.0);
        break;
    case 12:
        power(0.3333);
        break;
    case 13:
        power(0.25);
        break;
    default: // 2 and the raised forms of it, 4..9
        power(2.0);
        break;
    }
    // Dividing by the sum makes the two gains add up to 1. For curve 2 at t = 0.5 both start as
    // 0.75, the sum is 1.5 and each becomes 0.5. The sum is never zero, since a reaches 0 only at
    // t = 1, where b is 1.
    if (curve >= 2) {
        const double sum = a + b;
        a /= sum;
        b /= sum;
    }
    if (curve >= 4 && curve <= 9) {
        // Raised in the middle by 1.5 dB steps, nothing at the ends.
        const double dB = 1.5 * (curve - 3);
        // With a + b = 1, w is 0 at both ends and 1 where the gains meet. Curve 5 at t = 0.5 has
        // dB = 3 and a factor of about 1.41, so both gains rise from 0.5 to about 0.71.
        const double w = 2.0 * std::min(a, 1.0 - a);
        const double factor = (1.0 - w) + std::pow(10.0, dB / 20.0) * w;
        a *= factor;
        b *= factor;
    }
    *fadeOut = a;
    *fadeIn = b;
}

namespace {

// Scales every sample of one frame by num / den, truncating toward zero
// (8-bit around its silence value 128).
void scaleFrame(uint8_t* frame, int channels, int bits, int num, int den)
{
    // value * num / den in this order, as the fades are defined.
    auto scaled = [&](int value) { return static_cast<int>(static_cast<double>(value) * num / den); };
    for (int c = 0; c < channels; ++c) {
        uint8_t* p = frame + c * (bits / 8);
        if (bits == 8) {
            // A byte of 28 scaled by 1/4 goes from -100 to -25 and is stored as 103.
            p[0] = static_cast<uint8_t>(scaled(p[0] - 128) + 128);
        } else if (bits == 16) {
            const int v = scaled(KVdsp_read16(p));
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        } else {
            const int v = scaled(KVdsp_read24(p));
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
        }
    }
}

} // namespace

void KVdsp_applyFades(const KVwaveformat* format, uint8_t* data, int byteLength, int fadeInFrames,
                      int fadeOutFrames)
{
    const int frames = KVdsp_frameCount(format, data, byteLength);
    const int fadeIn = std::max(0, std::min(frames, fadeInFrames));
    const int fadeOut = std::max(0, std::min(frames, fadeOutFrames));
    // A null or unsupported format counts as 0 frames and leaves here, before format is read
    // below.
    if (fadeIn == 0 && fadeOut == 0)
        return;
    const int channels = format->nChannels;
    const int bits = format->wBitsPerSample;
    const int align = format->nBlockAlign;
    // A length of 4 scales by 0, 1/4, 2/4 and 3/4, so the first frame left at full level is frame
    // fadeIn.
    for (int k = 0; k < fadeIn; ++k)
        scaleFrame(data + static_cast<int64_t>(k) * align, channels, bits, k, fadeIn);
    // Counts back from the last frame, which becomes silent. Frames covered by both fades are
    // scaled twice.
    for (int k = 0; k < fadeOut; ++k)
        scaleFrame(data + static_cast<int64_t>(frames - 1 - k) * align, channels, bits, k, fadeOut);
}
