/*
 * Loads WAV files from a temporary data folder into a KVsample and compares the 16-bit display
 * values with hand-worked ones for 8, 16 and 24 bit. Freeing the sample must then clear its audio
 * pointer and frame count, so the struct can be told from a loaded one. The failing loads reuse
 * one sample and must leave it without audio or display data, with a message that names the path
 * as it was given.
 */
#include "kv_filesystem.h"
#include "kv_keysample.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

KVsample emptySample()
{
    return KVsample{};
}

} // namespace

TEST(KeySampleLoad, DisplayValuesPerDepth)
{
    KVtestDataFolder data;
    struct Case {
        uint16_t channels;
        uint16_t bits;
        QByteArray bytes;
        std::vector<int16_t> left;
        std::vector<int16_t> right;
    };
    // Display values are 16 bit at every depth: byte 0xff is 127 above silence and becomes 127 *
    // 256 = 32512, and the 24-bit bytes 12 34 56 drop the lowest one, giving 0x5634.
    const Case cases[] = {
        {1, 8, QByteArray("\x00\x80\xff", 3), {-32768, 0, 32512}, {}},
        {1, 16, QByteArray("\x34\x12\xff\xff", 4), {0x1234, -1}, {}},
        {2, 24, QByteArray("\x12\x34\x56\x00\x00\x80", 6), {0x5634}, {-32768}},
        {2, 16, QByteArray("\x01\x00\x02\x00\x03\x00\x04\x00", 8), {1, 3}, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits);
        const std::string path = data.recordPath("take.wav");
        ASSERT_TRUE(kvWriteFile(path, kvWavPcm(c.channels, 44100, c.bits, c.bytes)));
        KVsample s = emptySample();
        const KVresult r = KVkey_loadSample(path.c_str(), &s);
        ASSERT_FALSE(r.failed) << r.message;
        EXPECT_EQ(s.frames, static_cast<int32_t>(c.left.size()));
        ASSERT_NE(s.display, nullptr);
        const auto values = [](const KVsamplePeaks& channel) {
            std::vector<int16_t> v;
            for (int i = 0; i < channel.count(); ++i)
                v.push_back(channel.value(i));
            return v;
        };
        EXPECT_EQ(values(s.display->left), c.left);
        if (c.channels == 1)
            EXPECT_EQ(s.display->right.count(), 0);
        else
            EXPECT_EQ(values(s.display->right), c.right);
        KVkey_freeSample(&s);
        EXPECT_EQ(s.data, nullptr);
        EXPECT_EQ(s.frames, 0);
    }
}

TEST(KeySampleLoad, MissingAndDamagedFiles)
{
    KVtestDataFolder data;
    KVsample s = emptySample();
    const std::string missing = data.recordPath("none.wav");
    KVresult r = KVkey_loadSample(missing.c_str(), &s);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.message, "Sample file '" + missing + "' could not be found.");
    EXPECT_EQ(s.data, nullptr);

    const std::string damaged = data.recordPath("bad.wav");
    // Twelve bytes whose first tag is RIFX, not RIFF, with no chunks behind them.
    ASSERT_TRUE(kvWriteFile(damaged, QByteArray("RIFX1234WAVE")));
    r = KVkey_loadSample(damaged.c_str(), &s);
    EXPECT_TRUE(r.failed);
    // rfind with position 0 tests the beginning alone; the reader's own reason after it is left
    // open.
    EXPECT_EQ(r.message.rfind("Error reading sample file '" + damaged + "'. Error: ", 0), 0u) << r.message;
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.display, nullptr);

    // A named pipe in the take's place is named as what it is, at once.
    const std::string pipe = data.recordPath("p c3.wav");
    // Opening a pipe for reading normally blocks until a writer comes, so the load runs under a
    // guard against waiting.
    EXPECT_TRUE(kvReturnsWithoutWaitingOnAPipe(KVutil_localPath(pipe), [&] { r = KVkey_loadSample(pipe.c_str(), &s); }));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.message, "Error reading sample file '" + pipe + "'. Error: unable to open \"" + pipe +
                             "\": it is a named pipe, not a file");
    EXPECT_EQ(s.display, nullptr);
}
