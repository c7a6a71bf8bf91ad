#include "dsp_pcm_fixture.h"
#include "kv_dsp.h"
#include "kv_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A caller-owned malloc buffer, as the converter expects.
struct Owned {
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    explicit Owned(const PcmBuffer& pcm)
    {
        bytes = pcm.size();
        data = static_cast<uint8_t*>(std::malloc(std::max(1, bytes)));
        std::memcpy(data, pcm.data(), pcm.bytes.size());
    }
    ~Owned() { std::free(data); }
    // The result read back in format f.
    PcmBuffer as(const KVwaveformat& f) const
    {
        PcmBuffer out(f.wBitsPerSample, f.nChannels, f.nSamplesPerSec);
        out.bytes.assign(data, data + bytes);
        return out;
    }
};

KVwaveformat formatOf(int bits, int channels, uint32_t rate)
{
    return PcmBuffer(bits, channels, rate).format;
}

// count frames of one value (or one stereo pair).
PcmBuffer filled(int bits, int channels, uint32_t rate, int count, int left, int right)
{
    PcmBuffer pcm(bits, channels, rate);
    for (int i = 0; i < count; ++i)
        pcm.frame(left, right);
    return pcm;
}

int32_t convert(Owned& buffer, KVwaveformat source, KVwaveformat destination,
                int32_t* loopStart = nullptr, int32_t* loopEnd = nullptr,
                int32_t channelMode = KV_CHANNEL_MONO_MIX, int32_t quality = 0,
                std::string* message = nullptr)
{
    char error[KV_MSG_SIZE];
    const int32_t ok = KVdsp_convertFormat(&buffer.data, &buffer.bytes, &source, &destination,
                                           loopStart, loopEnd, channelMode, quality, error);
    if (message)
        *message = error;
    return ok;
}

} // namespace

TEST(ConvertFormat, DepthValues)
{
    struct Case {
        int fromBits;
        int value;
        int toBits;
        int expected;
    } cases[] = {
        {8, 0x80, 16, 0},       {8, 0xFF, 16, 0x7F00},      {8, 0x00, 16, -32768},
        {16, -1, 8, 0x7F},      {16, 0, 8, 0x80},           {16, 0x1234, 8, 0x92},
        {16, 0x1234, 24, 0x123400}, {16, -32768, 24, -0x800000},
        {24, 0x123456, 16, 0x1234}, {24, -1, 16, -1},       // floor, no rounding
        {24, 0x7FFFFF, 8, 0xFF}, {24, -0x800000, 8, 0x00},  {24, 0xFFFF, 8, 0x80},
        {8, 0x01, 24, -0x7F0000},
    };
    for (const Case& c : cases) {
        Owned buffer(filled(c.fromBits, 1, 44100, 16, c.value, c.value));
        const KVwaveformat to = formatOf(c.toBits, 1, 44100);
        ASSERT_TRUE(convert(buffer, formatOf(c.fromBits, 1, 44100), to));
        ASSERT_EQ(buffer.bytes, 16 * c.toBits / 8);
        EXPECT_EQ(buffer.as(to).sample(15), c.expected) << c.fromBits << " -> " << c.toBits << " of " << c.value;
    }
}

TEST(ConvertFormat, ChannelModes)
{
    struct Case {
        int left;
        int right;
        int32_t mode;
        int expected;
    } cases[] = {
        {3, 0, KV_CHANNEL_MONO_RIGHT, 0}, {3, 0, KV_CHANNEL_MONO_LEFT, 3},
        {3, 0, KV_CHANNEL_MONO_MIX, 1},   {-3, 0, KV_CHANNEL_MONO_MIX, -1}, // toward zero
        {-3, 0, 0, -1},                   {3, 7, KV_CHANNEL_MONO_LEFT | KV_CHANNEL_MONO_RIGHT, 5},
    };
    for (const Case& c : cases) {
        Owned buffer(filled(24, 2, 48000, 16, c.left, c.right));
        const KVwaveformat mono = formatOf(24, 1, 48000);
        ASSERT_TRUE(convert(buffer, formatOf(24, 2, 48000), mono, nullptr, nullptr, c.mode));
        EXPECT_EQ(buffer.as(mono).sample(0), c.expected) << c.left << "/" << c.right << " mode " << c.mode;
    }
    // Mono to stereo copies the one channel to both.
    Owned buffer(filled(16, 1, 48000, 16, -1234, -1234));
    const KVwaveformat stereo = formatOf(16, 2, 48000);
    ASSERT_TRUE(convert(buffer, formatOf(16, 1, 48000), stereo));
    const PcmBuffer out = buffer.as(stereo);
    EXPECT_EQ(out.frames(), 16);
    EXPECT_EQ(out.sample(7, 0), -1234);
    EXPECT_EQ(out.sample(7, 1), -1234);
}

// Every frame of a 24-bit stereo buffer, the last one included, gives each
// channel's own value, at both ends of the range and across the byte borders.
TEST(ConvertFormat, TwentyFourBitStereoFramesKeepBothChannels)
{
    const int left[] = {-0x800000, 0x7FFFFF, -1, 0x123456, -0x654321, 0x0000FF};
    const int right[] = {0x7FFFFF, -0x800000, 0x00FF00, -2, 0x400000, -0x800000};
    const int frames = static_cast<int>(sizeof left / sizeof left[0]);
    PcmBuffer pcm(24, 2, 48000);
    for (int i = 0; i < frames; ++i)
        pcm.frame(left[i], right[i]);
    const struct {
        int32_t mode;
        const int* expected;
    } cases[] = {{KV_CHANNEL_MONO_LEFT, left}, {KV_CHANNEL_MONO_RIGHT, right}};
    for (const auto& c : cases) {
        Owned buffer(pcm);
        const KVwaveformat mono = formatOf(24, 1, 48000);
        ASSERT_TRUE(convert(buffer, pcm.format, mono, nullptr, nullptr, c.mode));
        const PcmBuffer out = buffer.as(mono);
        ASSERT_EQ(out.frames(), frames);
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(out.sample(i), c.expected[i]) << "frame " << i << " mode " << c.mode;
    }
}

TEST(ConvertFormat, RateChangeFrameCountsAndEnds)
{
    struct Case {
        uint32_t from;
        uint32_t to;
        int quality;
        int frames;
        int expected;
    } cases[] = {
        {44100, 48000, 0, 1000, 1088},
        {48000, 44100, 0, 1000, 918},
        {48000, 44100, KV_RESAMPLE_HIGH_QUALITY, 1000, 918},
        {22050, 192000, 0, 100, 870},
        {192000, 11025, KV_RESAMPLE_HIGH_QUALITY, 1000, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        PcmBuffer ramp(16, 2, c.from);
        for (int i = 0; i < c.frames; ++i)
            ramp.frame(-20000 + 37 * i, 30000 - 41 * i);
        Owned buffer(ramp);
        const KVwaveformat to = formatOf(16, 2, c.to);
        ASSERT_TRUE(convert(buffer, ramp.format, to, nullptr, nullptr, 0, c.quality));
        const PcmBuffer out = buffer.as(to);
        ASSERT_EQ(out.frames(), c.expected);
        for (int ch : {0, 1}) {
            EXPECT_EQ(out.sample(0, ch), ramp.sample(0, ch));
            EXPECT_EQ(out.sample(out.frames() - 1, ch), ramp.sample(c.frames - 1, ch));
        }
    }
}

TEST(ConvertFormat, InterpolationAndAveraging)
{
    // Tripling the rate: two frames between each pair of source frames.
    PcmBuffer ramp(16, 1, 14700);
    for (int i = 0; i < 20; ++i)
        ramp.frame(100 * i);
    Owned up(ramp);
    const KVwaveformat tripled = formatOf(16, 1, 44100);
    ASSERT_TRUE(convert(up, ramp.format, tripled));
    const PcmBuffer high = up.as(tripled);
    ASSERT_EQ(high.frames(), 60);
    EXPECT_EQ(high.sample(6), 200);
    EXPECT_EQ(high.sample(7), 233);
    // Past the last source frame the blend goes toward silence (1900 x 2/3),
    // then the last frame takes the source's last value.
    EXPECT_EQ(high.sample(58), 1266);
    EXPECT_EQ(high.sample(59), 1900);

    // Halving an alternating signal: linear picks every other frame, averaging
    // takes in the frames between.
    PcmBuffer alternating(16, 1, 48000);
    for (int i = 0; i < 40; ++i)
        alternating.frame(i % 2 ? -3000 : 3000);
    const KVwaveformat halved = formatOf(16, 1, 24000);
    for (int32_t quality : {int32_t{0}, int32_t{0x6000000}, int32_t{KV_RESAMPLE_HIGH_QUALITY}}) {
        Owned down(alternating);
        ASSERT_TRUE(convert(down, alternating.format, halved, nullptr, nullptr, 0, quality));
        const PcmBuffer low = down.as(halved);
        ASSERT_EQ(low.frames(), 20);
        // Frame 5 covers source 10..12: 3000 x 1 + (-3000) + 3000, weight 3.
        EXPECT_EQ(low.sample(5), quality == KV_RESAMPLE_HIGH_QUALITY ? 1000 : 3000) << quality;
    }
}

TEST(ConvertFormat, GuardsAndNormalisedRecords)
{
    std::string message;
    // Same format: nothing changes but the records are normalised.
    {
        Owned buffer(filled(16, 2, 44100, 16, 5, 6));
        uint8_t* before = buffer.data;
        KVwaveformat source = formatOf(16, 2, 44100);
        source.nBlockAlign = 9;
        source.nAvgBytesPerSec = 1;
        source.cbSize = 22;
        KVwaveformat destination = source;
        int32_t loopStart = 3;
        int32_t loopEnd = 9;
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVdsp_convertFormat(&buffer.data, &buffer.bytes, &source, &destination,
                                        &loopStart, &loopEnd, 0, 0, error));
        EXPECT_STREQ(error, "convert sample error: ");
        EXPECT_EQ(buffer.data, before);
        EXPECT_EQ(buffer.bytes, 64);
        EXPECT_EQ(loopStart, 3);
        EXPECT_EQ(loopEnd, 9);
        for (const KVwaveformat& f : {source, destination}) {
            EXPECT_EQ(f.nBlockAlign, 4);
            EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
            EXPECT_EQ(f.cbSize, 0);
        }
    }
    // No frame at all is too few, also when nothing would change; a single
    // frame converts (loop-only exports hand over loops of a few frames).
    {
        Owned buffer(filled(16, 1, 44100, 1, 1, 1));
        buffer.bytes = 1;
        EXPECT_FALSE(convert(buffer, formatOf(16, 1, 44100), formatOf(16, 1, 44100), nullptr,
                             nullptr, 0, 0, &message));
        EXPECT_EQ(message, "convert sample error: sample too small or buffer=NULL");
        EXPECT_EQ(buffer.bytes, 1);
        KVwaveformat f = formatOf(16, 1, 44100);
        int32_t bytes = 64;
        EXPECT_FALSE(KVdsp_convertFormat(nullptr, &bytes, &f, &f, nullptr, nullptr, 0, 0, nullptr));

        Owned one(filled(16, 1, 44100, 1, 1000, 1000));
        ASSERT_TRUE(convert(one, formatOf(16, 1, 44100), formatOf(16, 2, 48000)));
        ASSERT_EQ(one.bytes, 4);
        EXPECT_EQ(one.data[0] | (one.data[1] << 8), 1000);
        EXPECT_EQ(one.data[2] | (one.data[3] << 8), 1000);
    }
    // Rates up to 768,000 Hz, as the readers take them; a rate of 0 or above
    // is refused, as are other depths.
    struct Rejected {
        KVwaveformat source;
        KVwaveformat destination;
        const char* reason;
    } rejected[] = {
        {formatOf(16, 1, 768001), formatOf(16, 1, 44100), "unsupported wave format (source)"},
        {formatOf(16, 1, 44100), formatOf(16, 1, 768001), "unsupported wave format (destination)"},
        {formatOf(16, 1, 0), formatOf(16, 1, 44100), "unsupported wave format (source)"},
        {formatOf(32, 1, 44100), formatOf(16, 1, 44100), "unsupported wave format (source)"},
        {formatOf(16, 3, 44100), formatOf(16, 1, 44100), "unsupported wave format (source)"},
        {formatOf(16, 1, 44100), formatOf(12, 1, 44100), "unsupported wave format (destination)"},
    };
    for (const Rejected& r : rejected) {
        Owned buffer(filled(16, 1, 44100, 32, 1, 1));
        EXPECT_FALSE(convert(buffer, r.source, r.destination, nullptr, nullptr, 0, 0, &message));
        EXPECT_EQ(message, std::string("convert sample error: ") + r.reason);
    }
    KVwaveformat tagged = formatOf(16, 1, 44100);
    tagged.wFormatTag = 3;
    Owned buffer(filled(16, 1, 44100, 32, 1, 1));
    EXPECT_FALSE(convert(buffer, tagged, formatOf(16, 1, 44100)));
    EXPECT_TRUE(convert(buffer, formatOf(16, 1, 44100), formatOf(16, 1, 384000)));
    EXPECT_EQ(buffer.bytes, 2 * static_cast<int>(32 * (384000.0 / 44100)));
}

TEST(ConvertFormat, TooLargeResultKeepsTheCallersData)
{
    // 11 M frames of 11,025 Hz mono 8 bit would become 2.3 GB at 384 kHz
    // stereo 24 bit, more than a byte count can hold.
    PcmBuffer big(8, 1, 11025);
    big.bytes.assign(11000000, 0x90);
    Owned buffer(big);
    uint8_t* before = buffer.data;
    int32_t loopStart = 100;
    int32_t loopEnd = 5000;
    std::string message;
    EXPECT_FALSE(convert(buffer, big.format, formatOf(24, 2, 384000), &loopStart, &loopEnd, 0, 0, &message));
    EXPECT_EQ(message, "convert sample error: unable to allocate memory for output buffer.");
    EXPECT_EQ(buffer.data, before);
    EXPECT_EQ(buffer.bytes, 11000000);
    EXPECT_EQ(buffer.data[10999999], 0x90);
    EXPECT_EQ(loopStart, 100);
    EXPECT_EQ(loopEnd, 5000);
}

TEST(ConvertFormat, WorkingBufferBeyondReachIsRefusedBeforeAllocating)
{
    // 11,000 frames of 1 Hz 8-bit mono raised to 192 kHz: a result of 2.1 GB
    // that just fits its byte count, but a working buffer of 17 GB.
    PcmBuffer tiny(8, 1, 1);
    tiny.bytes.assign(11000, 0x90);
    Owned buffer(tiny);
    uint8_t* before = buffer.data;
    std::string message;
    EXPECT_FALSE(convert(buffer, tiny.format, formatOf(8, 1, 192000), nullptr, nullptr, 0, 0, &message));
    EXPECT_EQ(message.rfind("convert sample error: converting 11000 frames from 1 Hz to 192000 Hz needs ", 0), 0u)
        << message;
    EXPECT_EQ(buffer.data, before);
    EXPECT_EQ(buffer.bytes, 11000);
}

TEST(ConvertFormat, WorkingMemoryIsBoundByAQuarterOfTheMachinesMemory)
{
    // One second of 11,025 Hz mono 8 bit raised to 192 kHz stereo 24 bit:
    // 2 x 4 bytes a frame of work plus 6 bytes a frame of result.
    PcmBuffer second(8, 1, 11025);
    second.bytes.assign(11025, 0x90);
    const uint64_t needed = (192000 + 16) * 8 + 192000 * 6;
    struct Case {
        uint64_t limit;
        bool converts;
    } cases[] = {{needed - 1, false}, {needed, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        KVdsp_setWorkingMemoryLimitForTests(c.limit);
        Owned buffer(second);
        uint8_t* before = buffer.data;
        KVwaveformat source = second.format;
        KVwaveformat destination = formatOf(24, 2, 192000);
        char error[KV_MSG_SIZE];
        const int32_t ok = KVdsp_convertFormat(&buffer.data, &buffer.bytes, &source, &destination, nullptr,
                                               nullptr, 0, 0, error, nullptr, "/data/Piano/Piano_060.wav");
        EXPECT_EQ(ok != 0, c.converts) << error;
        if (c.converts) {
            EXPECT_EQ(buffer.bytes, 192000 * 6);
            continue;
        }
        EXPECT_EQ(buffer.data, before);
        EXPECT_EQ(buffer.bytes, 11025);
        char expected[KV_MSG_SIZE];
        std::snprintf(expected, sizeof expected,
                      "convert sample error: \"/data/Piano/Piano_060.wav\": converting 11025 frames from 11025 Hz "
                      "to 192000 Hz needs %.1f MB of working memory, more than a quarter of this computer's "
                      "memory (%.1f MB).",
                      needed / 1048576.0, (needed - 1) / 1048576.0);
        EXPECT_STREQ(error, expected);
    }
    KVdsp_setWorkingMemoryLimitForTests(0);
}

TEST(ConvertFormat, ZeroFramesResult)
{
    Owned buffer(filled(16, 2, 192000, 16, 100, 100));
    int32_t loopStart = 3;
    int32_t loopEnd = 12;
    ASSERT_TRUE(convert(buffer, formatOf(16, 2, 192000), formatOf(16, 2, 11025), &loopStart, &loopEnd));
    EXPECT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.bytes, 0);
    EXPECT_EQ(loopStart, 0);
    EXPECT_EQ(loopEnd, 0);
}

TEST(ConvertFormat, LoopPointsFollowTheRate)
{
    // A tone with zero crossings at multiples of 50 frames (and 1000 frames).
    PcmBuffer tone(16, 1, 44100);
    for (int i = 0; i < 1000; ++i)
        tone.frame(static_cast<int>(std::lround(10000 * std::sin(2 * M_PI * i / 100.0))));
    const KVwaveformat to = formatOf(16, 1, 48000);
    const double m = 48000.0 / 44100.0;
    struct Case {
        int32_t start;
        int32_t end;
        int32_t expectedStart;
        int32_t expectedEnd;
    } cases[] = {
        // Off crossings: only scaled; the end through the frame after it.
        {110, 530, static_cast<int32_t>(110 * m), static_cast<int32_t>(531 * m) - 1},
        {0, 999, 0, 1087},   // start 0 stays; an end at the last frame becomes n - 1
        {-5, 5000, 0, 1087}, // out of range
    };
    for (const Case& c : cases) {
        Owned buffer(tone);
        int32_t start = c.start;
        int32_t end = c.end;
        ASSERT_TRUE(convert(buffer, tone.format, to, &start, &end));
        EXPECT_EQ(start, c.expectedStart) << c.start;
        EXPECT_EQ(end, c.expectedEnd) << c.end;
    }
    // On crossings (the start, and the frame after the end): back onto the
    // nearest crossing of the new data.
    {
        Owned buffer(tone);
        int32_t start = 300;
        int32_t end = 399;
        ASSERT_TRUE(convert(buffer, tone.format, to, &start, &end));
        const PcmBuffer out = buffer.as(to);
        EXPECT_NEAR(start, 300 * m, 1.0);
        EXPECT_NEAR(end + 1, 400 * m, 1.0);
        EXPECT_EQ(KVdsp_findZeroCrossing(&out.format, out.data(), out.size(), start, 0, 0), start);
        EXPECT_EQ(KVdsp_findZeroCrossing(&out.format, out.data(), out.size(), end + 1, 0, 0), end + 1);
    }
    // The end never lies before the start.
    {
        Owned buffer(tone);
        int32_t start = 700;
        int32_t end = 300;
        ASSERT_TRUE(convert(buffer, tone.format, to, &start, &end));
        EXPECT_NEAR(start, 700 * m, 1.0);
        EXPECT_EQ(end, start);
    }
    // Without a rate change the loop points stay, whatever they are.
    Owned buffer(tone);
    int32_t start = 300;
    int32_t end = 5000;
    ASSERT_TRUE(convert(buffer, tone.format, formatOf(8, 2, 44100), &start, &end));
    EXPECT_EQ(start, 300);
    EXPECT_EQ(end, 5000);
}

TEST(ConvertFormat, KeptScratchGivesWhatFreshBuffersGive)
{
    // One scratch through conversions of falling size, as a worker meets its
    // keys: each result equals the plain converter's, also where raising the
    // rate reads the zero tail that a larger earlier key filled.
    struct Case {
        int bits, channels;
        uint32_t from, to;
        int frames;
        int32_t quality;
    };
    const Case cases[] = {
        {24, 2, 44100, 96000, 9000, 0},
        {16, 1, 22050, 48000, 3001, 0},
        {24, 2, 48000, 44100, 7000, KV_RESAMPLE_HIGH_QUALITY},
        {24, 2, 96000, 32000, 2000, 0},
        {8, 2, 44100, 44100, 500, 0},
        {16, 2, 11025, 192000, 40, 0},
    };
    KVdspScratch scratch;
    uint32_t x = 2463534242u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        PcmBuffer source(c.bits, c.channels, c.from);
        const int full = c.bits == 8 ? 127 : c.bits == 16 ? 32767 : 8388607;
        for (int i = 0; i < c.frames; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            source.frame(static_cast<int>(x % (2u * full)) - full, static_cast<int>((x >> 7) % (2u * full)) - full);
        }
        const KVwaveformat target = formatOf(16, c.channels, c.to);
        Owned fresh(source);
        int32_t freshStart = c.frames / 3;
        int32_t freshEnd = c.frames - 5;
        ASSERT_TRUE(convert(fresh, source.format, target, &freshStart, &freshEnd, KV_CHANNEL_MONO_MIX, c.quality));

        Owned kept(source);
        uint8_t* data = kept.data;
        int32_t bytes = kept.bytes;
        int32_t start = c.frames / 3;
        int32_t end = c.frames - 5;
        KVwaveformat from = source.format;
        KVwaveformat to = target;
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVdsp_convertFormat(&data, &bytes, &from, &to, &start, &end, KV_CHANNEL_MONO_MIX, c.quality,
                                        error, &scratch))
            << error;
        // The caller's buffer is left to the caller (Owned frees it).
        EXPECT_TRUE(data == kept.data || data == scratch.converted.data());
        ASSERT_EQ(bytes, fresh.bytes);
        EXPECT_EQ(std::memcmp(data, fresh.data, static_cast<size_t>(bytes)), 0);
        EXPECT_EQ(start, freshStart);
        EXPECT_EQ(end, freshEnd);
    }
}

TEST(ConvertFormat, WideInstructionsGiveThePlainCodesBytes)
{
    // Every length from one frame up (the shuffles take two frames a step
    // and stop short of the end, the divisions take two output frames a step
    // with a frame left over), then a take long enough for every step, at
    // rates whose spans hold no, one or many whole source frames.
    struct Case {
        int bits, channels;
        uint32_t from, to;
        int32_t quality;
    };
    const Case cases[] = {
        {24, 2, 48000, 44100, KV_RESAMPLE_HIGH_QUALITY}, {24, 2, 48000, 47999, KV_RESAMPLE_HIGH_QUALITY},
        {24, 2, 192000, 11025, KV_RESAMPLE_HIGH_QUALITY}, {24, 1, 96000, 32000, KV_RESAMPLE_HIGH_QUALITY},
        {16, 2, 48000, 22050, KV_RESAMPLE_HIGH_QUALITY},  {24, 2, 44100, 48000, 0},
        {24, 2, 48000, 48000, 0},
    };
    std::vector<int> lengths;
    for (int frames = 1; frames <= 24; ++frames)
        lengths.push_back(frames);
    lengths.push_back(6001);
    uint32_t x = 88172645u;
    for (const Case& c : cases) {
        for (int frames : lengths) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels, " << c.from << " -> "
                                            << c.to << ", " << frames << " frames");
            PcmBuffer source(c.bits, c.channels, c.from);
            const int full = c.bits == 16 ? 32767 : 8388607;
            for (int i = 0; i < frames; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                source.frame(static_cast<int>(x % (2u * full)) - full, static_cast<int>((x >> 7) % (2u * full)) - full);
            }
            const KVwaveformat target = formatOf(c.bits == 24 ? 16 : 24, c.channels, c.to);
            Owned plain(source);
            int32_t plainStart = frames / 3;
            int32_t plainEnd = frames - 1;
            KVdsp_forbidWideInstructionsForTests(true);
            const int32_t plainOk =
                convert(plain, source.format, target, &plainStart, &plainEnd, KV_CHANNEL_MONO_MIX, c.quality);
            KVdsp_forbidWideInstructionsForTests(false);
            ASSERT_TRUE(plainOk);
            Owned wide(source);
            int32_t start = frames / 3;
            int32_t end = frames - 1;
            ASSERT_TRUE(convert(wide, source.format, target, &start, &end, KV_CHANNEL_MONO_MIX, c.quality));
            ASSERT_EQ(wide.bytes, plain.bytes);
            EXPECT_EQ(std::memcmp(wide.data, plain.data, static_cast<size_t>(plain.bytes)), 0);
            EXPECT_EQ(start, plainStart);
            EXPECT_EQ(end, plainEnd);
        }
    }
}
