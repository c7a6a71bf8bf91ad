/*
 * Checks the crossfade gain curves and the linear fades of PCM buffers. The curve tests tie codes
 * to names, then compare pairs of gains at chosen positions with a table and with rules such as
 * mirror symmetry. The fade tests fill a small buffer, fade it in place and compare the resulting
 * samples as integers, so rounding counts to the last unit. Each fade starts from a fresh buffer,
 * because the one before has overwritten its own.
 */
#include "dsp_pcm_fixture.h"
#include "kv_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// As t goes from 0 to 1, out falls from 1 to 0 while in rises. The table rows fill these fields by
// position, so out must stay first.
struct Gains {
    double out;
    double in;
};

Gains gains(double t, unsigned curve)
{
    Gains g{};
    KVdsp_crossfadeGains(t, curve, &g.out, &g.in);
    return g;
}

// Expected gain of a raised curve at t = 0.5: the plain 0.5 lifted by dB. For 6 dB that is 0.5 *
// 10^0.3 = 0.99763, the number written out in the row of code 7.
double raised(double dB) { return 0.5 * std::pow(10.0, dB / 20.0); }

} // namespace

TEST(CrossfadeCurves, NamesAndCodes)
{
    const char* names[] = {"Linear",        "Sinus",         "Exponential^2", "Log2",
                           "Exp^2 +1.5dB",  "Exp^2 +3.0dB",  "Exp^2 +4.5dB",  "Exp^2 +6.0dB",
                           "Exp^2 +7.5dB",  "Exp^2 +9.0dB",  "Exponential^3", "Exponential^4",
                           "Log3",          "Log4"};
    // The loop indexes names up to KV_CURVE_COUNT, so a new curve needs its name added at the
    // position of its code.
    for (int code = 0; code < KV_CURVE_COUNT; ++code) {
        EXPECT_STREQ(g_crossfadeCurveNames[code], names[code]);
        EXPECT_STREQ(KVdsp_curveName(code), names[code]);
        EXPECT_EQ(KVdsp_curveCode(names[code]), code);
    }
    // Only the exact name matches: a missing suffix, another case or a trailing space finds
    // nothing.
    for (const char* other : {"Exponential", "linear", "", "Log2 "})
        EXPECT_EQ(KVdsp_curveCode(other), KV_CURVE_NONE) << other;
    EXPECT_EQ(KVdsp_curveCode(nullptr), KV_CURVE_NONE);
    EXPECT_STREQ(KVdsp_curveName(KV_CURVE_NONE), "");
    EXPECT_STREQ(KVdsp_curveName(-1), "");
    EXPECT_STREQ(KVdsp_curveName(KV_DEFAULT_CURVE), "Exponential^2");
}

TEST(CrossfadeCurves, GainsAtSeveralPositions)
{
    struct Row {
        unsigned code;
        Gains quarter; // t = 0.25
        Gains half;    // t = 0.5
    } rows[] = {
        {0, {0.75, 0.25}, {0.5, 0.5}},
        {1, {0.85355, 0.14645}, {0.5, 0.5}},
        {2, {0.68182, 0.31818}, {0.5, 0.5}},
        {3, {0.78868, 0.21132}, {0.5, 0.5}},
        {4, {0.76361, 0.35635}, {raised(1.5), raised(1.5)}},
        {5, {0.86081, 0.40171}, {raised(3.0), raised(3.0)}},
        {6, {0.97634, 0.45563}, {raised(4.5), raised(4.5)}},
        {7, {1.11365, 0.51970}, {0.99763, 0.99763}},
        {8, {1.27684, 0.59586}, {raised(7.5), raised(7.5)}},
        {9, {1.47079, 0.68637}, {raised(9.0), raised(9.0)}},
        {10, {0.63, 0.37}, {0.5, 0.5}},
        {11, {0.59302, 0.40698}, {0.5, 0.5}},
        {12, {0.80186, 0.19814}, {0.5, 0.5}},
        {13, {0.80845, 0.19155}, {0.5, 0.5}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(g_crossfadeCurveNames[r.code]);
        const Gains q = gains(0.25, r.code);
        // The table is rounded to five decimals, hence 1e-5; relations between computed gains are
        // held to 1e-9.
        EXPECT_NEAR(q.out, r.quarter.out, 1e-5);
        EXPECT_NEAR(q.in, r.quarter.in, 1e-5);
        const Gains h = gains(0.5, r.code);
        EXPECT_NEAR(h.out, r.half.out, 1e-5);
        EXPECT_NEAR(h.in, r.half.in, 1e-5);
        // Every curve is symmetric: at 1 - t the gains swap.
        const Gains mirrored = gains(0.75, r.code);
        EXPECT_NEAR(mirrored.out, q.in, 1e-9);
        EXPECT_NEAR(mirrored.in, q.out, 1e-9);
        // Ends, and positions outside 0..1 clamped to them.
        for (double t : {0.0, -1.0}) {
            EXPECT_NEAR(gains(t, r.code).out, 1.0, 1e-9);
            EXPECT_NEAR(gains(t, r.code).in, 0.0, 1e-9);
        }
        for (double t : {1.0, 2.0}) {
            EXPECT_NEAR(gains(t, r.code).out, 0.0, 1e-9);
            EXPECT_NEAR(gains(t, r.code).in, 1.0, 1e-9);
        }
        // All but the raised curves keep the sum at 1.
        if (r.code < 4 || r.code > 9) {
            // A raised curve would fail here: code 4 gives 0.76361 + 0.35635 = 1.11996.
            EXPECT_NEAR(q.out + q.in, 1.0, 1e-9);
        }
    }
    // A code outside the table acts as the default curve.
    const Gains unknown = gains(0.3, KV_CURVE_NONE);
    // The position must not be 0.5, where all the unraised curves give 0.5 and a wrong fallback
    // would go unnoticed.
    const Gains fallback = gains(0.3, KV_DEFAULT_CURVE);
    EXPECT_EQ(unknown.out, fallback.out);
    EXPECT_EQ(unknown.in, fallback.in);
}

namespace {

std::vector<int> samples(const PcmBuffer& pcm, int channel = 0)
{
    std::vector<int> out;
    for (int i = 0; i < pcm.frames(); ++i)
        out.push_back(pcm.sample(i, channel));
    return out;
}

PcmBuffer constant(int bits, int channels, int frames, int value)
{
    PcmBuffer pcm(bits, channels);
    for (int i = 0; i < frames; ++i)
        pcm.frame(value);
    return pcm;
}

void fade(PcmBuffer& pcm, int in, int out)
{
    KVdsp_applyFades(&pcm.format, pcm.data(), pcm.size(), in, out);
}

} // namespace

TEST(Fades, LinearRampsAtBothEnds)
{
    // Frame i of a fade-in over n frames is scaled by i / n, so full level comes at frame n. A
    // fade-out mirrors this and ends on 0: 750, 500, 250, 0 for n = 4. A fade longer than the
    // buffer is shortened first, so 10 over 3 frames steps by thirds, not tenths. Where both
    // overlap, frame 1 of 4 gets 1/4 * 2/4, which turns 1000 into 125.
    struct Case {
        int bits;
        int value;
        int frames;
        int in;
        int out;
        // Raw sample values, with fractions dropped toward silence. In 8 bit the distance from 128
        // is scaled: 228 at 1/3 is 128 + 33 = 161, and 28 is 128 - 33 = 95.
        std::vector<int> expected;
    } cases[] = {
        {16, 1000, 8, 4, 0, {0, 250, 500, 750, 1000, 1000, 1000, 1000}},
        {16, 1000, 8, 0, 4, {1000, 1000, 1000, 1000, 750, 500, 250, 0}},
        {16, -1000, 5, 3, 0, {0, -333, -666, -1000, -1000}},          // toward zero
        {16, 1000, 4, 4, 4, {0, 125, 125, 0}},                         // overlap: both factors
        {16, 1000, 3, 10, 0, {0, 333, 666}},                           // cut to the buffer
        {16, 1000, 4, 1, 1, {0, 1000, 1000, 0}},                       // one frame each
        {24, 0x400000, 4, 2, 0, {0, 0x200000, 0x400000, 0x400000}},
        {24, -0x400001, 3, 3, 0, {0, -0x155555, -0x2AAAAB}},
        {8, 228, 4, 3, 0, {128, 161, 194, 228}},                       // around 128
        {8, 28, 4, 3, 0, {128, 95, 62, 28}},
        {8, 128, 4, 4, 4, {128, 128, 128, 128}},                       // silence stays
        {16, 1000, 3, 0, 0, {1000, 1000, 1000}},
    };
    for (const Case& c : cases) {
        PcmBuffer pcm = constant(c.bits, 1, c.frames, c.value);
        fade(pcm, c.in, c.out);
        EXPECT_EQ(samples(pcm), c.expected) << c.bits << " bit " << c.value << " in " << c.in << " out " << c.out;
    }
}

TEST(Fades, StereoFramesShareTheFactor)
{
    PcmBuffer pcm(16, 2);
    for (int i = 0; i < 6; ++i)
        pcm.frame(800, -400);
    // The ramps meet without overlapping: frame 3 still has 3/4 from the fade-in, frame 4 has 1/2
    // from the fade-out.
    fade(pcm, 4, 2);
    EXPECT_EQ(samples(pcm, 0), (std::vector<int>{0, 200, 400, 600, 400, 0}));
    EXPECT_EQ(samples(pcm, 1), (std::vector<int>{0, -100, -200, -300, -200, 0}));

    // Nothing outside the buffer's whole frames is touched.
    PcmBuffer odd = constant(16, 1, 4, 1000);
    // Half a 16-bit frame at the end: the fade-out must still reach 0 on frame 3, the last whole
    // one.
    odd.bytes.push_back(0x55);
    fade(odd, 0, 2);
    EXPECT_EQ(odd.bytes.back(), 0x55);
    EXPECT_EQ(odd.sample(3), 0);
}
