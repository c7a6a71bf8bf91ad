// Rendering a key sample into its note buffer.
#include "dsp_pcm_fixture.h"
#include "key_project_fixture.h"
#include "kv_dsp.h"
#include "kv_keysample.h"
#include "kv_prefs.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The result of one render. All positions count frames of the rendered buffer, not of the take,
// and start at -1 to expose any that were not written.
struct Render {
    int ok = 0;
    std::string message;
    PcmBuffer out{16, 1};
    int32_t bytes = 0;
    int32_t noteStart = -1, noteEnd = -1, loopStart = -1, loopEnd = -1;

    // Counted from the note end rather than from the bytes, so a padding byte at the end is not
    // taken for audio.
    int frames() const { return noteEnd + 1; }
    int at(int frame, int channel = 0) const { return out.sample(frame, channel); }
};

// Renders one key and checks what holds for each call, successful or not: the release output is
// reset to null and 0, and a failure gives no note buffer. The buffers are freed here, so callers
// get a copy of the audio.
Render render(const KeyProject& p, int key, bool keepTail, bool ignoreLoop = false)
{
    KVwaveformat inFormat{};
    KVwaveformat outFormat{};
    uint8_t* input = nullptr;
    int32_t inputBytes = 0;
    uint8_t* note = nullptr;
    int32_t noteBytes = 0;
    uint8_t dummy = 0;
    // Points at a local byte with a length of -1, so the checks below fail unless the call resets
    // both. It must not be freed.
    uint8_t* release = &dummy;
    int32_t releaseBytes = -1;
    char error[KV_MSG_SIZE] = "stale";
    Render r;
    r.ok = KVdsp_renderKeySample(p.get(), p.multisample(), p.key(key), key, p.recordPath(key).c_str(),
                                 &inFormat, &input, &inputBytes, keepTail, &outFormat, &note, &noteBytes,
                                 &release, &releaseBytes, &r.noteStart, &r.noteEnd, &r.loopStart,
                                 &r.loopEnd, error, ignoreLoop);
    r.message = error;
    EXPECT_EQ(release, nullptr);
    EXPECT_EQ(releaseBytes, 0);
    if (r.ok) {
        EXPECT_EQ(input, nullptr) << "the input is released on success";
        EXPECT_TRUE(KVwav_sameFormat(&inFormat, &outFormat));
        r.out = PcmBuffer(outFormat.wBitsPerSample, outFormat.nChannels, outFormat.nSamplesPerSec);
        r.out.bytes.assign(note, note + noteBytes);
        r.bytes = noteBytes;
    } else {
        EXPECT_EQ(note, nullptr);
    }
    // Both come from the engine and belong to the caller. The input may still be there after a
    // failure; on success it is null, which free accepts.
    std::free(note);
    std::free(input);
    return r;
}

// 16-bit mono whose sample value is its frame index.
PcmBuffer ramp(int frames)
{
    // With the frame number as its value, each rendered sample tells which input frame it came
    // from.
    PcmBuffer pcm(16, 1);
    for (int i = 0; i < frames; ++i)
        pcm.frame(i);
    return pcm;
}

// A note of 901 frames, 100..1000, with a loop 400..800: 300 frames lie before the loop and 200
// between its end and the note's.
enum { NI = 100, LI = 400, LO = 800, NO = 1000 };

// Writes all four markers along with the loop settings, so markers moved by an earlier case are
// put back. Click removal and level compensation are left as they are.
void setLoop(KVmsl_key* k, int mode, int xfade, int bfXfade, uint8_t curve = 0, uint8_t bfCurve = 0)
{
    k->Note_In = NI;
    k->Note_Out = NO;
    k->Loop_In = LI;
    k->Loop_Out = LO;
    k->loopMode = static_cast<uint8_t>(mode);
    k->xfadeLength = xfade;
    k->bfXfadeLength = bfXfade;
    k->xfadeCurve = curve;
    k->bfXfadeCurve = bfCurve;
}

// The gains come from the engine, so the tests using this check which frames are mixed, at what
// position, and that the sum is cut toward zero, not the shape of the curves.
int blend(double position, int curve, int own, int other)
{
    double a, b;
    KVdsp_crossfadeGains(position, static_cast<unsigned>(curve), &a, &b);
    return static_cast<int>(a * own + b * other);
}

} // namespace

TEST(Render, PlainNoteWhenThereIsNoLoop)
{
    KeyProject p;
    p.writeTake(60, ramp(1200));
    struct Case {
        const char* what;
        int mode;
        int loopOut;
        bool ignoreLoop;
    };
    // Four ways to end up without a loop, each rendered with the tail kept: the whole note must
    // come out and the loop positions must both be 0.
    const Case cases[] = {
        {"no loop mode", 0, LO, false},
        {"ignore-loop flag", 1, LO, true},
        {"empty loop", 2, LI, false},
        {"unknown loop mode", 3, LO, false},
    };
    for (const Case& c : cases) {
        setLoop(p.key(60), c.mode, 50, 0);
        // Set after setLoop, which has just written the usual loop end; for the third case it
        // equals the loop start.
        p.key(60)->Loop_Out = c.loopOut;
        const Render r = render(p, 60, true, c.ignoreLoop);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.message;
        EXPECT_EQ(r.message, "") << c.what;
        EXPECT_EQ(r.frames(), NO - NI + 1) << c.what;
        // Two bytes a frame: 901 frames make 1802 bytes, already even, so no padding is added.
        EXPECT_EQ(r.bytes, 2 * (NO - NI + 1)) << c.what;
        EXPECT_EQ(r.at(0), NI) << c.what;
        EXPECT_EQ(r.at(r.noteEnd), NO) << c.what;
        EXPECT_EQ(r.noteStart, 0);
        EXPECT_EQ(r.loopStart, 0) << c.what;
        EXPECT_EQ(r.loopEnd, 0) << c.what;
    }
}

TEST(Render, ForwardLoopCopiesAndCrossfadesEveryCurve)
{
    KeyProject p;
    p.writeTake(60, ramp(1200));
    setLoop(p.key(60), KV_LOOP_FORWARD, 0, 0);
    Render r = render(p, 60, false);
    ASSERT_TRUE(r.ok) << r.message;
    // Without the tail the buffer ends at LO, one frame after the loop end.
    ASSERT_EQ(r.frames(), LO - NI + 1);
    for (int i = 0; i < r.frames(); ++i)
        ASSERT_EQ(r.at(i), NI + i) << i;
    EXPECT_EQ(r.loopStart, LI - NI);
    // The loop end is the last frame played: 699 in the buffer is input frame 799, and the jump
    // goes back to 300, input frame 400. The loop is thus 400 frames long, LO - LI.
    EXPECT_EQ(r.loopEnd, LO - NI - 1);

    r = render(p, 60, true);
    ASSERT_EQ(r.frames(), NO - NI + 1);
    EXPECT_EQ(r.at(r.noteEnd), NO);

    // The frames before the loop end are blended with those before the loop start.
    const int X = 50;
    for (int curve = 0; curve < KV_CURVE_COUNT; ++curve) {
        SCOPED_TRACE(testing::Message() << "curve " << curve);
        setLoop(p.key(60), KV_LOOP_FORWARD, X, 0, static_cast<uint8_t>(curve));
        r = render(p, 60, true);
        ASSERT_TRUE(r.ok) << r.message;
        for (int i = 0; i < r.frames(); ++i) {
            const int f = NI + i; // input frame at this place
            const int k = f - (LO - X);
            // At place 650 input frame 750 meets 350 at position 0; at 699 frame 799 meets 399 at
            // 49/50. The fade so ends on the audio just before the loop start, which the jump to
            // 400 continues.
            const int expected = k >= 0 && k < X ? blend(static_cast<double>(k) / X, curve, f, LI - X + k) : f;
            ASSERT_EQ(r.at(i), expected) << i;
        }
    }
}

TEST(Render, ForwardBackwardLoop)
{
    KeyProject p;
    p.writeTake(60, ramp(1200));
    setLoop(p.key(60), KV_LOOP_FORWARD_BACKWARD, 0, 0);
    Render r = render(p, 60, false);
    ASSERT_TRUE(r.ok) << r.message;
    // 700 frames forward, 400 backward and one silent frame make 1101.
    ASSERT_EQ(r.frames(), 2 * LO - LI - NI + 1);
    for (int i = 0; i < LO - NI; ++i)
        ASSERT_EQ(r.at(i), NI + i) << i;
    for (int j = 0; j < LO - LI; ++j)
        ASSERT_EQ(r.at(LO - NI + j), LO - j) << j; // the backward pass, LO down to LI + 1
    EXPECT_EQ(r.at(r.noteEnd), 0);                // one silent frame
    EXPECT_EQ(r.loopStart, LI - NI);
    EXPECT_EQ(r.loopEnd, 2 * LO - LI - NI - 1);
    // The backward pass stops at 401, next to the loop start at 400, so no frame is played twice
    // at the jump.
    EXPECT_EQ(r.at(r.loopEnd), LI + 1);

    // Both crossfades, the tail kept.
    const int X = 40, B = 30;
    setLoop(p.key(60), KV_LOOP_FORWARD_BACKWARD, X, B, 5, 12);
    r = render(p, 60, true);
    ASSERT_TRUE(r.ok) << r.message;
    // The turn lays 30 frames of the backward pass over the end of the forward one, which shortens
    // the result by 30: 400 + 901 - 30 = 1271.
    ASSERT_EQ(r.frames(), (LO - LI) + (NO - NI + 1) - B);
    // The turn starts at 670 and the backward pass, 400 frames long, ends before 1070.
    const int turn = LO - B - NI;
    const int backwardEnd = 2 * LO - LI - NI - B;
    EXPECT_EQ(r.loopEnd, backwardEnd - 1);
    for (int i = 0; i < turn; ++i)
        ASSERT_EQ(r.at(i), NI + i) << i;
    EXPECT_EQ(r.at(turn), LO - B); // the turn starts on the forward audio
    // The position runs down from 1 to 1/30, so the forward audio, 770 and up, fades out while the
    // backward audio from 800 down fades in. At the last step 771 is mixed with a little of 799.
    for (int i = 0; i < B; ++i)
        ASSERT_EQ(r.at(turn + i), blend(static_cast<double>(B - i) / B, 12, LO - i, LO - B + i)) << i;
    // Between the two fades the backward pass is untouched, from 770 down to 441.
    for (int i = B; i < LO - LI - X; ++i)
        ASSERT_EQ(r.at(turn + i), LO - i) << i;
    // The last 40 frames, 440 down to 401, fade into 360..399, the audio leading up to the loop
    // start.
    for (int i = 0; i < X; ++i)
        ASSERT_EQ(r.at(backwardEnd - X + i), blend(static_cast<double>(i) / X, 5, LI + X - i, LI - X + i)) << i;
    // The tail takes up at input frame 800 and runs to 999; the silent frame then takes the last
    // place.
    for (int i = 0; i < NO - LO; ++i)
        ASSERT_EQ(r.at(backwardEnd + i), LO + i) << i; // the tail
    EXPECT_EQ(r.at(r.noteEnd), 0);
}

namespace {

// A stereo sine of period 100 frames at 80 % of full scale, right channel
// inverted; the loop starts on a crest and ends at an unrelated phase, so
// only the crossfade can join them.
PcmBuffer sineTake(int bits)
{
    PcmBuffer pcm(bits, 2);
    // Taken as a distance from silence, because scaled values of an 8-bit take are centred on 128.
    const int amplitude = pcm.scaled(26000) - pcm.scaled(0);
    for (int i = 0; i < 20000; ++i) {
        const int v = static_cast<int>(std::lround(std::sin(2 * M_PI * i / 100.0) * amplitude));
        pcm.frame(pcm.scaled(0) + v, pcm.scaled(0) - v);
    }
    return pcm;
}

// The steepest step between neighbours in the take is the yardstick for a junction: a step no
// larger than this can't stand out as a click.
int largestStep(const PcmBuffer& pcm, int channel)
{
    int largest = 0;
    for (int i = 1; i < pcm.frames(); ++i)
        largest = std::max(largest, std::abs(pcm.sample(i, channel) - pcm.sample(i - 1, channel)));
    return largest;
}

// The step heard when playback jumps from the last loop frame back to the first.
int junctionStep(const Render& r, int channel)
{
    return std::abs(r.at(r.loopStart, channel) - r.at(r.loopEnd, channel));
}

} // namespace

TEST(Render, LoopJunctionIsSeamlessForEveryCurveAndDepth)
{
    KeyProject p;
    for (int bits : {8, 16, 24}) {
        const PcmBuffer take = sineTake(bits);
        p.writeTake(60, take);
        for (int mode : {KV_LOOP_FORWARD, KV_LOOP_FORWARD_BACKWARD}) {
            for (int curve = 0; curve < KV_CURVE_COUNT; ++curve) {
                SCOPED_TRACE(testing::Message() << bits << " bit, mode " << mode << ", curve " << curve);
                KVmsl_key* k = p.key(60);
                k->Note_In = 1000;
                k->Note_Out = 19000;
                // Frame 5025 is a quarter into its period, the crest, while 12060 is 60 frames
                // into its own. There are 4025 note frames before the loop, enough for the 2000 of
                // the crossfade.
                k->Loop_In = 5025;
                k->Loop_Out = 12060;
                k->loopMode = static_cast<uint8_t>(mode);
                k->xfadeLength = 2000;
                k->bfXfadeLength = 1000;
                k->xfadeCurve = static_cast<uint8_t>(curve);
                // Counts the curves from the other end, so one pass over them exercises each for
                // the turn as well, mostly paired with a different curve.
                k->bfXfadeCurve = static_cast<uint8_t>(KV_CURVE_COUNT - 1 - curve);
                const Render r = render(p, 60, mode == KV_LOOP_FORWARD);
                ASSERT_TRUE(r.ok) << r.message;
                // The allowance of 1 covers the rounding of the mixed samples.
                for (int c = 0; c < 2; ++c)
                    EXPECT_LE(junctionStep(r, c), largestStep(take, c) + 1) << "channel " << c;
            }
        }
        // Without a crossfade the same loop jumps.
        p.key(60)->loopMode = KV_LOOP_FORWARD;
        p.key(60)->xfadeLength = 0;
        const Render hard = render(p, 60, false);
        // The sine stands at 1 at the loop start and about -0.54 at frame 12059, a jump of about
        // 1.5 amplitudes against a normal step of 0.06, so the test above can really fail.
        EXPECT_GT(junctionStep(hard, 0), 10 * largestStep(take, 0)) << bits << " bit";
    }
}

TEST(Render, BlendsAreLimitedNeverWrapped)
{
    // Loud, identical audio under the +9 dB curve sums to nearly three times
    // full scale in the middle of the crossfade.
    struct Case {
        int bits;
        int value;
        int limit;
    };
    // The 8-bit value 250 is 122 above silence and is limited at 255; the others are signed and
    // stop at the top of their range.
    const Case cases[] = {{8, 250, 255}, {16, 30000, 32767}, {24, 8000000, 8388607}};
    KeyProject p;
    for (const Case& c : cases) {
        PcmBuffer take(c.bits, 1);
        for (int i = 0; i < 1200; ++i)
            take.frame(c.value);
        p.writeTake(60, take);
        setLoop(p.key(60), KV_LOOP_FORWARD, 100, 0, 9);
        const Render r = render(p, 60, false);
        ASSERT_TRUE(r.ok) << r.message;
        // A sum that wrapped round would come out far below the constant input, so no frame may be
        // lower than it.
        for (int i = 0; i < r.frames(); ++i)
            ASSERT_GE(r.at(i), c.value) << c.bits << " bit, frame " << i;
        // Place 650 is the middle of the crossfade over 600..699, where the sum is largest.
        EXPECT_EQ(r.at(LO - NI - 50), c.limit) << c.bits << " bit";
    }
}

TEST(Render, OddLengthsArePaddedWithSilence)
{
    KeyProject p;
    PcmBuffer take8(8, 1);
    for (int i = 0; i < 1200; ++i)
        take8.frame(200);
    p.writeTake(60, take8);
    setLoop(p.key(60), KV_LOOP_NONE, 0, 0);
    Render r = render(p, 60, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.frames(), 901);
    // 901 one-byte frames get one byte more to make the length even. It must be 128, as 0 would be
    // a full negative swing in 8 bit.
    EXPECT_EQ(r.bytes, 902);
    EXPECT_EQ(r.out.bytes.back(), 128);

    // The last frame of a forward-backward render is 8-bit silence too.
    setLoop(p.key(60), KV_LOOP_FORWARD_BACKWARD, 10, 10);
    r = render(p, 60, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.at(r.noteEnd), 128);
    EXPECT_EQ(r.bytes % 2, 0);

    PcmBuffer take24(24, 1);
    for (int i = 0; i < 1200; ++i)
        take24.frame(-5);
    p.writeTake(61, take24);
    setLoop(p.key(61), KV_LOOP_NONE, 0, 0);
    r = render(p, 61, false);
    ASSERT_TRUE(r.ok) << r.message;
    // 901 frames of 3 bytes are 2703, so one byte is added; it is not a whole frame, and the note
    // end still points at the last real sample.
    EXPECT_EQ(r.bytes, 3 * 901 + 1);
    EXPECT_EQ(r.at(r.noteEnd), -5);
}

TEST(Render, ClickPopFadesStayOutOfTheLoop)
{
    KVtestDataFolder settings; // the default fade lengths, 25 frames
    ASSERT_EQ(g_prefs.ClickPopRedFade_in, 25);
    KeyProject p;
    PcmBuffer take(16, 1);
    for (int i = 0; i < 1200; ++i)
        take.frame(1000);
    p.writeTake(60, take);
    KVmsl_key* k = p.key(60);
    setLoop(k, KV_LOOP_NONE, 0, 0);
    k->clickPop = 1;
    Render r = render(p, 60, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.at(0), 0);
    // The fade rises linearly over 25 frames: 12 / 25 of 1000 is 480, and frame 25 is the first at
    // full level.
    EXPECT_EQ(r.at(12), 480);
    EXPECT_EQ(r.at(25), 1000);
    EXPECT_EQ(r.at(r.noteEnd), 0);
    EXPECT_EQ(r.at(r.noteEnd - 25), 1000);

    // A loop 10 frames after the note start and 5 before its end: the fades
    // are cut to those frames, and none without the tail.
    setLoop(k, KV_LOOP_FORWARD, 0, 0);
    // The fade-in now has 10 frames, so place 5 stands at 5 / 10 of 1000. A longer one would reach
    // into the loop and be heard at each repeat.
    k->Loop_In = NI + 10;
    k->Loop_Out = NO - 5;
    r = render(p, 60, false);
    EXPECT_EQ(r.at(5), 500);
    EXPECT_EQ(r.at(10), 1000);
    // Without the tail the buffer ends at the loop end, where a fade would damage the loop.
    EXPECT_EQ(r.at(r.noteEnd), 1000);
    r = render(p, 60, true);
    // With the tail the five frames after the loop end carry the fade-out, and the loop's last
    // frame keeps its level.
    EXPECT_EQ(r.at(r.noteEnd), 0);
    EXPECT_EQ(r.at(r.noteEnd - 5), 1000);
    EXPECT_EQ(r.at(r.loopEnd), 1000);
}

TEST(Render, LevelCompensationKeepsTheLoudness)
{
    // The loop start and end regions are a quarter period apart: a linear
    // crossfade of the two dips to 71 % in its middle, the compensation
    // brings it back towards full level.
    KeyProject p;
    const int X = 44100;
    // The crossfade also reads the 44100 frames before the loop start, which 50000 leaves room
    // for.
    const int loopIn = 50000;
    // 50025 is 500 periods of 100 frames and a quarter, which sets the two regions 90 degrees
    // apart.
    const int loopOut = loopIn + 50025;
    for (int bits : {16, 24}) {
        PcmBuffer take(bits, 2);
        const int amplitude = take.scaled(20000);
        for (int i = 0; i < 150000; ++i) {
            const int v = static_cast<int>(std::lround(std::sin(2 * M_PI * i / 100.0) * amplitude));
            // Right has half the level of left, so it is checked against its own amplitude.
            take.frame(v, v / 2);
        }
        p.writeTake(60, take);
        KVmsl_key* k = p.key(60);
        k->Loop_In = loopIn;
        k->Loop_Out = loopOut;
        k->loopMode = KV_LOOP_FORWARD;
        k->xfadeLength = X;
        k->xfadeCurve = 0;
        auto middlePeak = [&](bool autogain, int channel) {
            k->autogain = autogain;
            const Render r = render(p, 60, false);
            EXPECT_TRUE(r.ok) << r.message;
            int largest = 0;
            // 200 frames around the middle of the crossfade, two periods of the sine, so a crest
            // is surely among them. The index is an input frame, which fits as long as the note
            // starts at frame 0.
            for (int i = loopOut - X / 2 - 100; i < loopOut - X / 2 + 100; ++i)
                largest = std::max(largest, std::abs(r.at(i, channel)));
            return static_cast<double>(largest);
        };
        SCOPED_TRACE(testing::Message() << bits << " bit");
        EXPECT_LT(middlePeak(false, 0), 0.75 * amplitude);
        EXPECT_GT(middlePeak(true, 0), 0.9 * amplitude);
        EXPECT_GT(middlePeak(true, 1), 0.9 * amplitude / 2);
        // An upper bound as well: the compensation may not overshoot the original level.
        EXPECT_LT(middlePeak(true, 0), 1.1 * amplitude);
    }

    // Below 256 frames of crossfade there is nothing to measure.
    KVmsl_key* k = p.key(60);
    k->xfadeLength = 255;
    k->autogain = 0;
    const Render plain = render(p, 60, false);
    k->autogain = 1;
    const Render compensated = render(p, 60, false);
    // The bytes must be identical, so with 255 frames the switch has no effect at all.
    EXPECT_EQ(plain.out.bytes, compensated.out.bytes);
}

TEST(Render, FailuresAndClampedMarkers)
{
    KeyProject p;
    p.writeTake(60, ramp(1200));

    // Markers past the file are clamped first, in the record.
    setLoop(p.key(60), KV_LOOP_NONE, 0, 0);
    p.key(60)->Note_Out = 5000000;
    Render r = render(p, 60, false);
    ASSERT_TRUE(r.ok) << r.message;
    // The render writes the clamped marker back: the last of 1200 frames is 1199.
    EXPECT_EQ(p.key(60)->Note_Out, 1199);
    EXPECT_EQ(r.at(r.noteEnd), 1199);

    // A take that cannot be opened: the file and the system's reason.
    r = render(p, 61, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "unable to open \"" + p.recordPath(61) + "\": " + std::strerror(ENOENT));
    // A folder in the place of the take gets a message of its own instead of a system error.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(p.localPath(62))));
    r = render(p, 62, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "unable to open \"" + p.recordPath(62) + "\": it is a folder, not a file");

    p.key(60)->Note_In = p.key(60)->Note_Out = 300;
    r = render(p, 60, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "the note's length is equal 0");

    // Arguments that do not fit together.
    KVwaveformat f{}, g{};
    uint8_t* in = nullptr;
    uint8_t* note = nullptr;
    uint8_t* release = nullptr;
    int32_t n = 0, nn = 0, nr = 0;
    char error[KV_MSG_SIZE];
    const std::string path = p.recordPath(60);
    // The record handed over must be the one the key number selects in the multi-sample. Key 61
    // with number 60 is refused, and so is number 200 below. The messages are compared literally,
    // so their wording is part of what is tested.
    EXPECT_FALSE(KVdsp_renderKeySample(p.get(), p.multisample(), p.key(61), 60, path.c_str(), &f, &in, &n,
                                       false, &g, &note, &nn, &release, &nr, nullptr, nullptr, nullptr,
                                       nullptr, error, false));
    EXPECT_STREQ(error, "(*m).key+ki!=k");
    EXPECT_FALSE(KVdsp_renderKeySample(p.get(), p.multisample(), p.key(60), 200, path.c_str(), &f, &in, &n,
                                       false, &g, &note, &nn, &release, &nr, nullptr, nullptr, nullptr,
                                       nullptr, error, false));
    EXPECT_STREQ(error, "(*m).key+ki!=k");
    EXPECT_FALSE(KVdsp_renderKeySample(nullptr, p.multisample(), p.key(60), 60, path.c_str(), &f, &in, &n,
                                       false, &g, &note, &nn, &release, &nr, nullptr, nullptr, nullptr,
                                       nullptr, error, false));
    EXPECT_STREQ(error, "illegal pointers (p, m or k is equal NULL");
    EXPECT_FALSE(KVdsp_renderKeySample(p.get(), p.multisample(), p.key(60), 60, nullptr, &f, &in, &n, false,
                                       &g, &note, &nn, &release, &nr, nullptr, nullptr, nullptr, nullptr,
                                       error, false));
    EXPECT_STREQ(error, "illegal pointer (fname_in==NULL)");
    EXPECT_FALSE(KVdsp_renderKeySample(p.get(), p.multisample(), p.key(60), 60, path.c_str(), &f, &in, &n,
                                       false, &g, &note, &nn, nullptr, &nr, nullptr, nullptr, nullptr,
                                       nullptr, error, false));
    EXPECT_STREQ(error, "illegal pointers (wft_out, buff_note_out, nbuff_note_out, buff_release_out or "
                        "nbuff_release_out is equal NULL");
    // None of the refused calls left an input buffer behind, so there is nothing to free here.
    EXPECT_EQ(in, nullptr);
}

TEST(Render, PeakEnvelopeAndTableInterpolation)
{
    const double table[] = {0.0, 1.0, 0.5};
    // No table, or one with a single entry, gives 0 whatever the position.
    EXPECT_EQ(KVdsp_interpolateTable(0.5, nullptr, 3), 0.0);
    EXPECT_EQ(KVdsp_interpolateTable(0.7, table, 1), 0.0);
    EXPECT_EQ(KVdsp_interpolateTable(-1.0, table, 3), 0.0);
    EXPECT_EQ(KVdsp_interpolateTable(1.0, table, 3), 0.5);
    // Positions 0..1 are spread over the table: 0.25 * 2 = 0.5 lies halfway between 0 and 1, and
    // 0.75 * 2 = 1.5 halfway between 1 and 0.5.
    EXPECT_DOUBLE_EQ(KVdsp_interpolateTable(0.25, table, 3), 0.5);
    EXPECT_DOUBLE_EQ(KVdsp_interpolateTable(0.75, table, 3), 0.75);

    // Bins of 100 frames: a quiet and a loud bin, full scale reads as 1; 24-bit
    // negative peaks count like positive ones.
    for (int bits : {8, 16, 24}) {
        PcmBuffer pcm(bits, 2);
        for (int i = 0; i < 300; ++i) {
            const int v = i < 100 ? 8192 : (i < 200 ? -32768 : 0);
            // Right is a quarter of left with the sign turned, so its middle bin holds +8192 where
            // left holds -32768.
            pcm.frame(pcm.scaled(v), pcm.scaled(-v / 4));
        }
        double left[3], right[3];
        ASSERT_TRUE(KVdsp_peakEnvelope(pcm.data(), pcm.size(), &pcm.format, 0, 299, left, right, 3)) << bits;
        // In 8 bit 8192 becomes 32 steps out of 127. The 24-bit take is held to the same ratio as
        // the 16-bit one, 8192 / 32767.
        const double quarter = bits == 8 ? 32.0 / 127 : 8192.0 / 32767;
        EXPECT_DOUBLE_EQ(left[0], quarter) << bits;
        EXPECT_DOUBLE_EQ(left[1], 1.0) << bits;
        EXPECT_DOUBLE_EQ(left[2], 0.0) << bits;
        EXPECT_DOUBLE_EQ(right[1], bits == 8 ? 32.0 / 127 : 8192.0 / 32767) << bits;

        // Refused in turn: a region of 255 frames, room for two bins where 300 frames need three,
        // an end at frame 300 when the last is 299, and a missing output array.
        EXPECT_FALSE(KVdsp_peakEnvelope(pcm.data(), pcm.size(), &pcm.format, 0, 254, left, right, 3));
        EXPECT_FALSE(KVdsp_peakEnvelope(pcm.data(), pcm.size(), &pcm.format, 0, 299, left, right, 2));
        EXPECT_FALSE(KVdsp_peakEnvelope(pcm.data(), pcm.size(), &pcm.format, 44, 300, left, right, 3));
        EXPECT_FALSE(KVdsp_peakEnvelope(pcm.data(), pcm.size(), &pcm.format, 0, 299, nullptr, right, 3));
    }
}
