#include "dsp_pcm_fixture.h"
#include "kv_dsp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A take at 8 kHz (noise window at least 400 frames): low noise, an alternating
// tone from noteIn to noteOut inclusive, low noise again.
PcmBuffer take(int bits, int channels, int noise16, int tone16, int noteIn, int noteOut, int frames,
               bool toneRightOnly = false)
{
    PcmBuffer pcm(bits, channels, 8000);
    for (int i = 0; i < frames; ++i) {
        const int sign = i % 2 ? -1 : 1;
        const int level = i >= noteIn && i <= noteOut ? tone16 : noise16;
        const int value = pcm.scaled(sign * level);
        const int quiet = pcm.scaled(sign * noise16);
        pcm.frame(toneRightOnly ? quiet : value, value);
    }
    return pcm;
}

int detect(const PcmBuffer& pcm, int noiseStart, int noiseEnd, int start, int direction,
           double sensitivity)
{
    return KVdsp_detectNoteEdge(&pcm.format, pcm.data(), pcm.size(), noiseStart, noiseEnd, start,
                                direction, sensitivity);
}

} // namespace

TEST(NoteEdge, FindsNoteStartAndEndInEveryDepth)
{
    struct Case {
        int bits;
        int channels;
        bool rightOnly;
    } cases[] = {{8, 1, false}, {16, 1, false}, {24, 1, false},
                 {8, 2, false}, {16, 2, false}, {24, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bit, " << c.channels << " ch");
        const PcmBuffer pcm = take(c.bits, c.channels, 512, 10000, 2000, 5000, 7000, c.rightOnly);
        // Forward from the end of the quiet window: the frame before the note.
        EXPECT_EQ(detect(pcm, 0, 1599, 1600, 1, 0.9), 1999);
        // Backward from the frame count: the frame after the note.
        EXPECT_EQ(detect(pcm, 0, 1599, pcm.frames(), -1, 0.5), 5001);
    }
}

TEST(NoteEdge, SensitivityIsClampedAndScalesTheLevel)
{
    // Floor 512 (16-bit scale); the tone is 40 times louder.
    const PcmBuffer pcm = take(16, 1, 512, 20480, 2000, 5000, 7000);
    const int last = pcm.frames() - 1;
    struct Case {
        double sensitivity;
        int forward;
    } cases[] = {
        {1.0, 1999}, {5.0, 1999},                 // above 1 acts as 1
        {0.03, 1999},                             // 20480 * 0.03 = 614 > 512
        {0.01, last}, {0.0, last}, {-1.0, last},  // 204.8 is not above 512
    };
    for (const Case& c : cases)
        EXPECT_EQ(detect(pcm, 0, 1599, 1600, 1, c.sensitivity), c.forward) << c.sensitivity;
}

TEST(NoteEdge, ShortOrReversedNoiseWindowStillCoversATwentiethSecond)
{
    // Level 50 for 100 frames, then level 500 until frame 999, then a note at 800.
    PcmBuffer pcm(16, 1, 8000);
    for (int i = 0; i < 3000; ++i) {
        const int level = i < 100 ? 50 : i < 1000 ? 500 : i < 2000 ? 800 : 50;
        pcm.frame(i % 2 ? -level : level);
    }
    // The window 0..5 (or 10..5) grows to 400 frames and takes in the 500s, so
    // only the 800s stand out.
    EXPECT_EQ(detect(pcm, 0, 5, 6, 1, 1.0), 999);
    EXPECT_EQ(detect(pcm, 10, 5, 6, 1, 1.0), 999);
    // A window over the quiet start alone makes the 500s the note.
    PcmBuffer quietFirst(16, 1, 200); // rate / 20 = 10 frames
    quietFirst.bytes = pcm.bytes;
    EXPECT_EQ(detect(quietFirst, 0, 5, 6, 1, 1.0), 99);
}

TEST(NoteEdge, Edges)
{
    PcmBuffer one(16, 1);
    one.frame(20000);
    EXPECT_EQ(detect(one, 0, 0, 0, 1, 1.0), 0);
    PcmBuffer none(16, 1);
    EXPECT_EQ(KVdsp_detectNoteEdge(&none.format, nullptr, 0, 0, 0, 0, 1, 1.0), 0);

    // Digital silence: floor 0; nothing stands out.
    PcmBuffer silent(16, 2, 8000);
    for (int i = 0; i < 1000; ++i)
        silent.frame(0);
    EXPECT_EQ(detect(silent, 0, 400, 401, 1, 1.0), 999);
    EXPECT_EQ(detect(silent, 0, 400, 1000, -1, 1.0), 0);
    // Silence then anything above zero: a level of 1 is enough.
    for (int i = 500; i < 510; ++i)
        silent.bytes[i * 4] = 1;
    EXPECT_EQ(detect(silent, 0, 400, 401, 1, 1.0), 499);

    // A note from frame 0 walked from 0: the hit at 0 gives -1, clamped to 0.
    const PcmBuffer loud = take(16, 1, 100, 20000, 0, 499, 1000);
    EXPECT_EQ(detect(loud, 600, 990, 0, 1, 1.0), 0);
    // The start frame beyond the end is clamped; a run reaching outside never counts.
    const PcmBuffer tail = take(16, 1, 100, 10000, 996, 999, 1000);
    EXPECT_EQ(detect(tail, 0, 400, 5000, -1, 1.0), 0);
    EXPECT_EQ(detect(tail, 0, 400, 995, 1, 1.0), 999);
}

TEST(ZeroCrossing, Choices)
{
    struct Case {
        std::vector<int> samples;
        int frame;
        int direction;
        int expected;
    } cases[] = {
        {{5, 3, 0, -2, -4}, 0, 1, 2},       // an exact zero is itself
        {{5, 3, -1, -4}, 0, 1, 2},          // the side closer to zero wins
        {{5, 3, -3, -4}, 0, 1, 1},          // equal magnitudes: the frame reached first
        {{5, 2, -2, -5}, 3, -1, 2},
        {{1, 2, 3, 4, 5}, 2, -1, 0},        // no crossing: the first frame
        {{1, 2, 3, 4, 5}, 2, 1, 4},         // ... or the last
        {{1, 2, 3, 4, 5}, 2, 0, 0},         // nearest, tie: backward
        {{5, 4, 3, -1, -2, -3, -4, -5, -6, 7}, 5, 0, 3}, // nearest: the closer side
        {{5, 4, 3, -1, -2, -3, -4, -5, -6, 7}, 7, 0, 8},
        {{5, 3, -1, -4}, 100, 1, 3},        // clamped start, forward at the end
        {{5, 3, -1, -4}, 100, -1, 2},
        {{5, 3, -1, -4}, -7, -1, 0},
    };
    for (const Case& c : cases) {
        PcmBuffer pcm(16, 1);
        for (int v : c.samples)
            pcm.frame(v);
        EXPECT_EQ(KVdsp_findZeroCrossing(&pcm.format, pcm.data(), pcm.size(), c.frame, c.direction, 0),
                  c.expected)
            << "frame " << c.frame << " direction " << c.direction;
    }
}

TEST(ZeroCrossing, DepthsAndChannels)
{
    // 8 bit: 128 is zero.
    PcmBuffer eight(8, 1);
    for (int v : {200, 180, 128, 60})
        eight.frame(v);
    EXPECT_EQ(KVdsp_findZeroCrossing(&eight.format, eight.data(), eight.size(), 0, 1, 0), 2);
    // 24 bit: the sign of the whole value counts.
    PcmBuffer deep(24, 1);
    for (int v : {0x100000, 0x000100, -0x000080, -0x100000})
        deep.frame(v);
    EXPECT_EQ(KVdsp_findZeroCrossing(&deep.format, deep.data(), deep.size(), 0, 1, 0), 2);

    // Stereo: the left crosses between 1 and 2, the right never.
    PcmBuffer stereo(16, 2);
    const int left[] = {5, 3, -1, -4};
    const int rightNever[] = {5, 6, 7, 8};
    for (int i = 0; i < 4; ++i)
        stereo.frame(left[i], rightNever[i]);
    EXPECT_EQ(KVdsp_findZeroCrossing(&stereo.format, stereo.data(), stereo.size(), 0, 1, 0), 2);
    EXPECT_EQ(KVdsp_findZeroCrossing(&stereo.format, stereo.data(), stereo.size(), 0, 1, 1), 3);
    // Both channels crossing together: the frame with the smaller sum of magnitudes.
    PcmBuffer both(16, 2);
    const int right[] = {5, 2, -3, -4};
    for (int i = 0; i < 4; ++i)
        both.frame(left[i], right[i]);
    EXPECT_EQ(KVdsp_findZeroCrossing(&both.format, both.data(), both.size(), 0, 1, 1), 2);

    EXPECT_EQ(KVdsp_findZeroCrossing(nullptr, both.data(), both.size(), 2, 1, 0), 0);
    EXPECT_EQ(KVdsp_findZeroCrossing(&both.format, both.data(), 0, 2, 1, 0), 0);
}
