// Gain and peak on buffers, and normalise / change gain on key files in place.
#include "dsp_pcm_fixture.h"
#include "kv_dsp.h"
#include "key_project_fixture.h"
#include "kv_keysample.h"
#include "kv_sample_fixtures.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Zeroed as a whole, so a field that a test doesn't set reads as 0 and the release is off.
KVmsl_key noMarkers()
{
    KVmsl_key k;
    std::memset(&k, 0, sizeof k);
    return k;
}

// The values go in as the depth stores them, without scaling: for 8 bit they are unsigned bytes
// with silence at 128.
PcmBuffer constant(int bits, int channels, int frames, int left, int right)
{
    PcmBuffer pcm(bits, channels);
    for (int i = 0; i < frames; ++i)
        pcm.frame(left, right);
    return pcm;
}

// The frames of the left channel that differ between two buffers, as ranges.
std::vector<std::pair<int, int>> changedRanges(const PcmBuffer& before, const PcmBuffer& after)
{
    std::vector<std::pair<int, int>> ranges;
    // Both buffers must have the same length, as the loop runs over the frames of the first. A
    // processed frame is seen only if its value changes, so callers need audio that the gain
    // really alters.
    for (int i = 0; i < before.frames(); ++i) {
        if (before.sample(i) == after.sample(i))
            continue;
        // A frame next to the last range extends it, so changes at 100, 101 and 105 give {100,
        // 101} and {105, 105}.
        if (!ranges.empty() && ranges.back().second == i - 1)
            ranges.back().second = i;
        else
            ranges.push_back({i, i});
    }
    return ranges;
}

// sox's largest absolute sample, 0 .. 1.
double soxPeak(const std::string& path)
{
    QByteArray out;
    EXPECT_TRUE(kvRunTool("sox", {QString::fromStdString(path), "-n", "stat"}, &out, true));
    double largest = 0.0;
    for (const QByteArray& line : out.split('\n')) {
        // Both extremes are read because a negative peak appears only as the minimum. The two
        // labels are 18 characters long, which is what mid(18) skips.
        if (line.startsWith("Maximum amplitude:") || line.startsWith("Minimum amplitude:"))
            largest = std::max(largest, std::fabs(line.mid(18).trimmed().toDouble()));
    }
    return largest;
}

} // namespace

TEST(Gain, SamplesAreTruncatedAndLimited)
{
    struct Case {
        const char* what;
        int bits;
        int channels;
        double left, right;
        int inL, inR;
        int outL, outR;
    };
    // The 8-bit rows work around 128: 0xF0 is 112 above silence, doubled 224, limited to 127,
    // hence 0xFF; 0x40 is 64 below, halved 32, hence 0x60. The signed depths are limited
    // symmetrically, at -32767 rather than -32768, while an 8-bit sample may reach byte 0. For
    // truncation, -4000001 * 0.25 = -1000000.25 gives -1000000.
    const Case cases[] = {
        {"unity leaves the buffer", 16, 2, 1.0, 1.0, 1234, -1234, 1234, -1234},
        {"mono ignores the right factor", 16, 1, 1.0, 0.5, 1234, 1234, 1234, 1234},
        {"16 bit clips at +32767", 16, 2, 2.0, 1.0, 20000, 20000, 32767, 20000},
        {"16 bit clips at -32767", 16, 2, 1.0, 2.0, -20000, -20000, -20000, -32767},
        {"truncated toward zero", 16, 2, 0.5, 0.5, 3, -3, 1, -1},
        {"8 bit low end", 8, 1, 1.5, 1.0, 0x00, 0x00, 0x00, 0x00},
        {"8 bit high end", 8, 2, 2.0, 0.5, 0xF0, 0x40, 0xFF, 0x60},
        {"24 bit limits", 24, 2, 3.0, 3.0, 5000000, -5000000, 8388607, -8388607},
        {"24 bit scales", 24, 1, 0.25, 1.0, -4000001, 0, -1000000, 0},
    };
    for (const Case& c : cases) {
        PcmBuffer pcm = constant(c.bits, c.channels, 4, c.inL, c.inR);
        // No key and no markers: the gain runs over the whole buffer, and the last of the four
        // frames is checked.
        KVdsp_applyGain(c.left, c.right, &pcm.format, pcm.data(), pcm.size(), nullptr, false);
        EXPECT_EQ(pcm.sample(3, 0), c.outL) << c.what;
        if (c.channels == 2) {
            EXPECT_EQ(pcm.sample(3, 1), c.outR) << c.what;
        }
    }
}

// Stereo 16-bit takes with both factors changing go eight samples at a time;
// every value, at every offset of the tail, must come out as the one-sample
// rule gives: the product cut toward zero and limited to +-32767.
TEST(Gain, StereoSixteenBitFollowsTheOneSampleRuleForEveryValue)
{
    // The pairs cover factors just beside 1, where 100 * 0.999999 must be cut to 99, a negative
    // factor, zero, and 1e9, whose products no longer fit in 32 bits and must still be limited
    // instead of wrapping.
    const double factors[][2] = {{0.5, 0.5},      {1.7, 0.3},  {-1.25, 2.0}, {0.999999, 1.000001},
                                 {40000.0, -3.0}, {1e9, 0.75}, {0.0, 0.1},   {1.0 / 3.0, 3.0}};
    for (const auto& f : factors) {
        // The main loop writes 32768 frames, 65536 samples, a multiple of eight; the extra frames
        // leave 0, 2, 4 or 6 samples over for the tail.
        for (int extra = 0; extra < 4; ++extra) {
            PcmBuffer pcm(16, 2);
            // Left takes the even values and right the odd ones, so together they run through all
            // 65536 values of 16 bits. The last pair is 32766 and 32767.
            for (int v = -32768; v <= 32767; v += 2)
                pcm.frame(v, v + 1);
            for (int i = 0; i < extra; ++i)
                pcm.frame(-32768 + i, 32767 - i);
            const PcmBuffer before = pcm;
            KVdsp_applyGain(f[0], f[1], &pcm.format, pcm.data(), pcm.size(), nullptr, false);
            int wrong = 0;
            for (int i = 0; i < pcm.frames(); ++i) {
                for (int c = 0; c < 2; ++c) {
                    const double product = before.sample(i, c) * f[c];
                    // Converting a double outside the int64 range is undefined, so a huge product
                    // is replaced by the limit of its sign before the cast.
                    const int64_t cut = std::fabs(product) > 1e15 ? (product > 0 ? 32767 : -32767)
                                                                  : static_cast<int64_t>(product);
                    const int expected = static_cast<int>(std::max<int64_t>(-32767, std::min<int64_t>(32767, cut)));
                    // The counter goes up for mismatches only, and just the first is printed in
                    // detail; a broken rule would otherwise report thousands of samples.
                    if (pcm.sample(i, c) != expected && wrong++ == 0)
                        ADD_FAILURE() << "factors " << f[0] << ", " << f[1] << ": frame " << i << " channel " << c
                                      << " from " << before.sample(i, c) << " gave " << pcm.sample(i, c)
                                      << " instead of " << expected;
                }
            }
            EXPECT_EQ(wrong, 0) << "factors " << f[0] << ", " << f[1] << " with " << extra << " frames past eight";
        }
    }
}

TEST(Gain, OnlyTheAudibleRegionsAreProcessed)
{
    using Ranges = std::vector<std::pair<int, int>>;
    // Markers are inclusive at both ends, and so are the expected ranges: a note 100..200 changes
    // 101 frames.
    struct Case {
        const char* what;
        bool useMarkers;
        int noteIn, noteOut;
        int release; // 0 off, else on
        int releaseIn, releaseOut;
        Ranges processed;
    };
    // A release that overlaps the note or shares a frame with it joins it in one range. A release
    // at 2000..3000 lies wholly past the 1000 frames and adds nothing, while a note running to
    // 5000 stops at 999.
    const Case cases[] = {
        {"no markers: everything", false, 100, 200, 1, 150, 300, {{0, 999}}},
        {"the note", true, 100, 200, 0, 150, 300, {{100, 200}}},
        {"overlapping release: the union", true, 100, 200, 1, 150, 300, {{100, 300}}},
        {"release sharing a frame", true, 100, 200, 1, 200, 300, {{100, 300}}},
        {"release apart: two regions", true, 100, 200, 1, 250, 300, {{100, 200}, {250, 300}}},
        {"release before the note", true, 500, 600, 1, 10, 20, {{10, 20}, {500, 600}}},
        {"empty release is ignored", true, 100, 200, 1, 300, 300, {{100, 200}}},
        {"markers past the end stop at the last frame", true, 900, 5000, 1, 2000, 3000, {{900, 999}}},
        {"note after its end is skipped", true, 300, 100, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // Every sample is 1000 and becomes 500, so each processed frame differs from the original.
        const PcmBuffer before = constant(16, 2, 1000, 1000, 1000);
        PcmBuffer after = before;
        KVmsl_key k = noMarkers();
        k.Note_In = c.noteIn;
        k.Note_Out = c.noteOut;
        k.releaseEnabled = static_cast<uint8_t>(c.release);
        k.Release_In = c.releaseIn;
        k.Release_Out = c.releaseOut;
        KVdsp_applyGain(0.5, 0.5, &after.format, after.data(), after.size(), &k, c.useMarkers);
        EXPECT_EQ(changedRanges(before, after), c.processed) << c.what;
    }
}

TEST(Peak, LevelsPerDepthAndRegion)
{
    struct Case {
        const char* what;
        int bits;
        int channels;
        int left, right;
        double peakL, peakR;
    };
    // Full scale is 32767, 127 or 8388607 by depth. The most negative value lies one step beyond
    // it and still reads as 1.0, not 32768 / 32767. A mono take reports its peak for both
    // channels.
    const Case cases[] = {
        {"16 bit full negative", 16, 2, -32768, 100, 1.0, 100.0 / 32767},
        {"16 bit one below full", 16, 1, 32766, 0, 32766.0 / 32767, 32766.0 / 32767},
        {"8 bit byte 0", 8, 2, 0x00, 0x80 + 63, 1.0, 63.0 / 127},
        {"8 bit 126 below silence", 8, 1, 0x80 + 126, 0, 126.0 / 127, 126.0 / 127},
        {"24 bit", 24, 2, -4194304, 8388607, 4194304.0 / 8388607, 1.0},
    };
    for (const Case& c : cases) {
        // Silence is asked of the depth itself, since it is 128 for 8 bit and 0 otherwise; a plain
        // 0 would be the loudest byte of an 8-bit take.
        const int silence = PcmBuffer(c.bits, 1).scaled(0);
        PcmBuffer pcm = constant(c.bits, c.channels, 3, silence, silence);
        // The one loud frame comes last, so a loop ending a frame early would report 0.
        pcm.frame(c.left, c.right);
        double l = -1, r = -1;
        KVdsp_measurePeak(&l, &r, &pcm.format, pcm.data(), pcm.size(), nullptr, false);
        EXPECT_DOUBLE_EQ(l, c.peakL) << c.what;
        EXPECT_DOUBLE_EQ(r, c.peakR) << c.what;
    }

    // 24-bit stereo: the loudest frame first, inside or last, of either sign,
    // in either channel.
    const struct {
        int at;
        int left;
        int right;
    } loudest[] = {{0, -8388607, 3}, {2, 5, 8388607}, {3, 8000000, -7999999}, {4, -3, -8388607}, {4, 8388607, 0}};
    for (const auto& c : loudest) {
        PcmBuffer pcm(24, 2);
        // The other frames hold 1000 times their index, negated on the right, so they are never
        // equal and the loudest of them is frame 4 with 4000.
        for (int i = 0; i < 5; ++i)
            pcm.frame(i == c.at ? c.left : 1000 * i, i == c.at ? c.right : -1000 * i);
        // When frame 4 is itself the loud one, frame 3 with 3000 is the next. The channel with the
        // small value in the loud frame then has to report this level.
        const int others = c.at == 4 ? 3000 : 4000;
        double l = -1, r = -1;
        KVdsp_measurePeak(&l, &r, &pcm.format, pcm.data(), pcm.size(), nullptr, false);
        EXPECT_DOUBLE_EQ(l, std::max(std::abs(c.left), others) / 8388607.0) << "frame " << c.at;
        EXPECT_DOUBLE_EQ(r, std::max(std::abs(c.right), others) / 8388607.0) << "frame " << c.at;
    }

    // A note without length measures nothing, even with a release.
    PcmBuffer pcm = constant(16, 1, 100, 5000, 0);
    KVmsl_key k = noMarkers();
    // The note 50..50 has no length, while the release 60..90 covers samples of 5000 that would
    // show in the result if they were measured.
    k.Note_In = k.Note_Out = 50;
    k.releaseEnabled = 1;
    k.Release_In = 60;
    k.Release_Out = 90;
    double l = -1, r = -1;
    KVdsp_measurePeak(&l, &r, &pcm.format, pcm.data(), pcm.size(), &k, true);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
}

// The peak of 16- and 24-bit stereo found several samples at a time gives
// what the sample-by-sample loop gives, whatever the length, the region and
// where the loudest sample lies (the extremes of each depth included).
TEST(Peak, WideInstructionsGiveThePlainPeaks)
{
    // A xorshift generator; its state must not be zero, as shifting and xoring zero yields zero
    // for ever.
    uint32_t x = 2463534242u;
    for (const int bits : {16, 24}) {
        const int full = bits == 16 ? 32767 : 8388607;
        // Lengths from 1 to 24 frames pass through blocks of several samples with tails of
        // different sizes, and the loudest frame visits each position.
        for (int frames = 1; frames <= 24; ++frames) {
            for (int loudest = 0; loudest < frames; ++loudest) {
                PcmBuffer pcm(bits, 2);
                for (int i = 0; i < frames; ++i) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    const int quiet = static_cast<int>(x % 2001u) - 1000;
                    // The loud value is the most negative one of the depth, -32768 or -8388608,
                    // whose magnitude doesn't fit the same signed width. The low bit of x picks
                    // the channel, and the rest stays within -1000..1000.
                    pcm.frame(i == loudest && (x & 1) ? -full - 1 : quiet, i == loudest && !(x & 1) ? -full - 1 : -quiet);
                }
                // Exactly the frames' bytes, so that a read past them is seen.
                std::unique_ptr<uint8_t[]> bytes(new uint8_t[pcm.bytes.size()]);
                std::copy(pcm.bytes.begin(), pcm.bytes.end(), bytes.get());
                KVmsl_key k = noMarkers();
                // For 24 frames the note runs from 6 to 19, so it starts and ends away from the
                // buffer's edges. For one frame it is 0..0, which has no length and measures
                // nothing.
                k.Note_In = frames / 4;
                k.Note_Out = frames - 1 - frames / 5;
                for (const bool markers : {false, true}) {
                    // The two pairs start from different values, so results that neither call
                    // wrote could not pass as equal.
                    double plain[2] = {-1, -1};
                    double wide[2] = {-2, -2};
                    KVdsp_forbidWideInstructionsForTests(true);
                    KVdsp_measurePeak(&plain[0], &plain[1], &pcm.format, bytes.get(), pcm.size(), &k, markers);
                    // Lifted again before the second measurement; the switch outlasts the call,
                    // and leaving it on would compare the plain loop with itself here and in later
                    // tests.
                    KVdsp_forbidWideInstructionsForTests(false);
                    KVdsp_measurePeak(&wide[0], &wide[1], &pcm.format, bytes.get(), pcm.size(), &k, markers);
                    EXPECT_EQ(wide[0], plain[0]) << bits << " bit, " << frames << " frames, loudest " << loudest;
                    EXPECT_EQ(wide[1], plain[1]) << bits << " bit, " << frames << " frames, loudest " << loudest;
                    // Full level is due when the whole take is measured, or when the loud frame
                    // lies inside a note that has length. Otherwise the two results merely have to
                    // agree.
                    if (!markers || (loudest >= k.Note_In && loudest <= k.Note_Out && k.Note_Out > k.Note_In)) {
                        EXPECT_EQ(std::max(wide[0], wide[1]), 1.0) << bits << " bit, loudest " << loudest;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Key files.

namespace {

// A stereo take whose channels peak at left and right (16-bit values).
PcmBuffer stereoTake(int left, int right, int bits = 16)
{
    PcmBuffer pcm(bits, 2);
    // The sine may miss its crest by a little, so one more frame after these 2000 sets the exact
    // peaks, the right one negative. The take therefore has 2001 frames, the last being 2000.
    for (int i = 0; i < 2000; ++i) {
        const double s = std::sin(i * 0.05);
        pcm.frame(pcm.scaled(static_cast<int>(s * left)), pcm.scaled(static_cast<int>(s * right)));
    }
    pcm.frame(pcm.scaled(left), pcm.scaled(-right));
    return pcm;
}

PcmBuffer readBack(const std::string& path)
{
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    char error[KV_MSG_SIZE];
    // EXPECT instead of ASSERT, since a function that returns a value can't use the latter. After
    // a failed read the data stays null and an empty buffer comes back.
    EXPECT_TRUE(KVwav_readData(path.c_str(), &format, &data, &bytes, error)) << error;
    PcmBuffer pcm(format.wBitsPerSample, format.nChannels, format.nSamplesPerSec);
    if (data)
        pcm.bytes.assign(data, data + bytes);
    // The reader hands its buffer over to the caller, so it is released once the bytes are copied.
    KVutil_freeAndNull(&data);
    return pcm;
}

double peakOf(const PcmBuffer& pcm, int channel)
{
    // Works on raw sample values around zero, so it suits the signed depths and not 8 bit, where
    // silence is 128.
    int largest = 0;
    for (int i = 0; i < pcm.frames(); ++i)
        largest = std::max(largest, std::abs(pcm.sample(i, channel)));
    return largest;
}

} // namespace

TEST(KeyGain, NormaliseReachesFullScale)
{
    KeyProject p;
    p.writeTake(60, stereoTake(16384, 8192));
    char error[KV_MSG_SIZE] = "stale";
    double l = 0, r = 0;
    ASSERT_TRUE(KVkey_measurePeak(&l, &r, p.get(), p.multisample(), 60, true, error)) << error;
    EXPECT_STREQ(error, "");
    // The levels are 16384 / 32767 and 8192 / 32767, slightly above a half and a quarter, hence
    // the tolerance.
    EXPECT_NEAR(l, 0.5, 1e-4);
    EXPECT_NEAR(r, 0.25, 1e-4);

    // Linked: both channels by the louder one's factor.
    ASSERT_TRUE(KVkey_normalize(p.get(), p.multisample(), 60, 0.0, true, true, error)) << error;
    // An independent reader confirms the file: sox divides by 32768, so a full-scale 32767 reads
    // as 0.99997.
    EXPECT_GT(soxPeak(p.localPath(60)), 0.9999);
    PcmBuffer after = readBack(p.recordPath(60));
    EXPECT_EQ(peakOf(after, 0), 32767);
    // The shared factor is 32767 / 16384, about 1.99994, which takes 8192 to 16383.5, and the cut
    // toward zero leaves 16383.
    EXPECT_NEAR(peakOf(after, 1), 16383, 2);

    // Not linked: each channel on its own.
    ASSERT_TRUE(KVkey_normalize(p.get(), p.multisample(), 60, -6.0, true, false, error)) << error;
    after = readBack(p.recordPath(60));
    // -6 dB is a factor of 0.5012, a target of about 16422. Left comes down to it from 32767 and
    // right goes up from 16383, so unlinked channels need different factors.
    const double target = 32767 * std::pow(10.0, -6.0 / 20);
    EXPECT_NEAR(peakOf(after, 0), target, 2);
    EXPECT_NEAR(peakOf(after, 1), target, 2);
    EXPECT_NEAR(soxPeak(p.localPath(60)), target / 32768, 1e-4);
}

// A key's file is measured a piece at a time: the loudest sample counts
// wherever it lies against the pieces (the last frame of one, the first of
// the next, a region's ends) and not outside the note and release, as the
// whole take measured at once gives it. Pieces are 128 KiB.
TEST(KeyGain, APeakMeasuredPieceByPieceIsTheWholeTakes)
{
    KeyProject p;
    for (const int bits : {8, 16, 24}) {
        for (const int channels : {1, 2}) {
            const int align = bits / 8 * channels;
            // Pieces hold whole frames: 24-bit stereo has 6 bytes a frame, so 131072 / 6 gives
            // 21845 frames and the remaining 2 bytes are left out.
            const int piece = (128 << 10) / align;
            const int frames = 3 * piece + 17;
            // The note ends just inside the third stretch of piece length and the release starts
            // 97 frames later, so the frames between them belong to neither region.
            const int noteOut = 2 * piece + 3;
            const int releaseIn = 2 * piece + 100;
            const int releaseOut = frames - 10;
            // Each place is a frame with a flag telling whether it lies in the note or the
            // release. Pairs such as noteOut and noteOut + 1, or 4 and 5 around the note start,
            // pin each region's edges to the frame.
            const struct {
                int at;
                bool counts;
            } places[] = {{piece - 1, true},    {piece, true},          {piece + 1, true},
                          {noteOut, true},      {noteOut + 1, false},   {releaseIn, true},
                          {releaseIn - 1, false}, {releaseOut, true},   {releaseOut + 1, false},
                          {4, false},           {5, true}};
            for (const auto& place : places) {
                for (int channel = 0; channel < channels; ++channel) {
                    PcmBuffer take(bits, channels);
                    // The quiet level is about 0.03 of full scale and the loud ones about 0.9, so
                    // the 0.5 below separates a found peak from a missed one at all three depths.
                    const int quiet = take.scaled(1000);
                    const int loud = take.scaled(channel == 0 ? -30000 : 29000);
                    for (int i = 0; i < frames; ++i)
                        take.frame(i == place.at && channel == 0 ? loud : quiet,
                                   i == place.at && channel == 1 ? loud : quiet);
                    p.writeTake(60, take);
                    KVmsl_key* k = p.key(60);
                    k->Note_In = 5;
                    k->Note_Out = noteOut;
                    k->releaseEnabled = 1;
                    k->Release_In = releaseIn;
                    k->Release_Out = releaseOut;
                    // Copied before the call, because measuring a key's file may clamp the markers
                    // in its record; the comparison uses them as they were set.
                    const KVmsl_key record = *k;
                    double l = -1, r = -1, wholeL = -2, wholeR = -2;
                    char error[KV_MSG_SIZE];
                    ASSERT_TRUE(KVkey_measurePeak(&l, &r, p.get(), p.multisample(), 60, true, error)) << error;
                    KVdsp_measurePeak(&wholeL, &wholeR, &take.format, take.data(), take.size(), &record, true);
                    const std::string what = std::to_string(bits) + " bit, " + std::to_string(channels) +
                                             " channels, frame " + std::to_string(place.at) + ", channel " +
                                             std::to_string(channel);
                    // Compared exactly, not nearly: splitting the file must not alter the value,
                    // just the way it is read.
                    EXPECT_EQ(l, wholeL) << what;
                    EXPECT_EQ(r, wholeR) << what;
                    const double level = channel == 0 ? l : r;
                    EXPECT_EQ(level > 0.5, place.counts) << what;
                }
            }
        }
    }
}

TEST(KeyGain, ChangeGainPerChannel)
{
    KeyProject p;
    p.writeTake(60, stereoTake(16384, 16384));
    char error[KV_MSG_SIZE];
    ASSERT_TRUE(KVkey_changeGain(p.get(), p.multisample(), 60, -6.0, true, KV_GAIN_BOTH, error)) << error;
    const double expected = 16384 * std::pow(10.0, -6.0 / 20);
    EXPECT_NEAR(soxPeak(p.localPath(60)), expected / 32768, 1e-4);

    // Only left is raised: 16384 falls to about 8211 and comes back to about 16383. Both passes
    // cut toward zero, hence the tolerance of 3.
    ASSERT_TRUE(KVkey_changeGain(p.get(), p.multisample(), 60, 6.0, true, KV_GAIN_LEFT, error)) << error;
    PcmBuffer after = readBack(p.recordPath(60));
    EXPECT_NEAR(peakOf(after, 0), 16384, 3);
    EXPECT_NEAR(peakOf(after, 1), expected, 1);

    // An 8-bit mono file takes both channels whatever is chosen, and silence
    // stays at 128.
    PcmBuffer mono(8, 1);
    for (int v : {128, 128 + 40, 128 - 40, 128})
        mono.frame(v);
    p.writeTake(62, mono);
    ASSERT_TRUE(KVkey_changeGain(p.get(), p.multisample(), 62, 6.0, false, KV_GAIN_RIGHT, error)) << error;
    after = readBack(p.recordPath(62));
    EXPECT_EQ(after.sample(0), 128);
    // 6 dB is a factor of 1.9953, so a swing of 40 becomes 79.8 and is cut to 79 on both sides of
    // 128.
    EXPECT_EQ(after.sample(1), 128 + 79);
    EXPECT_EQ(after.sample(2), 128 - 79);
}

TEST(KeyGain, MarkersAreClampedAndFailuresKeepTheTake)
{
    KeyProject p;
    p.writeTake(60, stereoTake(16384, 8192));
    // The take's last frame is 2000, so both markers point far past it. Measuring alone is enough
    // to pull them back, and the record itself is changed.
    p.key(60)->Note_Out = 1000000;
    p.key(60)->Loop_Out = 999999;
    char error[KV_MSG_SIZE];
    double l = 0, r = 0;
    ASSERT_TRUE(KVkey_measurePeak(&l, &r, p.get(), p.multisample(), 60, true, error));
    EXPECT_EQ(p.key(60)->Note_Out, 2000);
    EXPECT_EQ(p.key(60)->Loop_Out, 2000);

    // A missing file or a bad key: the reader's message, nothing changed.
    EXPECT_FALSE(KVkey_normalize(p.get(), p.multisample(), 61, 0.0, true, true, error));
    EXPECT_EQ(std::string(error), "unable to open \"" + p.recordPath(61) + "\": " + std::strerror(ENOENT));
    // Key numbers end at 127, so 128 must be refused with some message before a key record is
    // touched.
    EXPECT_FALSE(KVkey_changeGain(p.get(), p.multisample(), 128, 1.0, true, KV_GAIN_BOTH, error));
    EXPECT_STRNE(error, "");
    EXPECT_FALSE(KVkey_measurePeak(&l, &r, nullptr, p.multisample(), 60, true, error));

    // A write that fails half-way (the disk runs full) leaves the take as it
    // was, and no temporary file beside it.
    const QByteArray before = kvReadFile(p.localPath(60));
    int32_t result = 1;
    // With half the file's size allowed, the write starts and then breaks off with EFBIG, which
    // stands in for a full disk.
    ASSERT_TRUE(kvWithFileSizeLimit(static_cast<size_t>(before.size() / 2), [&] {
        result = KVkey_normalize(p.get(), p.multisample(), 60, 0.0, true, true, error);
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(error), "error writing " + p.recordPath(60) + "\n\n" + std::strerror(EFBIG));
    // Compared byte for byte, header included, so even a partly rewritten file would be noticed.
    EXPECT_EQ(kvReadFile(p.localPath(60)), before);
    ASSERT_TRUE(kvWithFileSizeLimit(static_cast<size_t>(before.size() / 2), [&] {
        result = KVkey_changeGain(p.get(), p.multisample(), 60, -3.0, true, KV_GAIN_BOTH, error);
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(kvReadFile(p.localPath(60)), before);
    // One take was written in this project, so a single file in the folder means neither failed
    // write left another behind.
    EXPECT_EQ(QDir(QString::fromStdString(p.data.path())).entryList(QDir::Files).size(), 1);
}
