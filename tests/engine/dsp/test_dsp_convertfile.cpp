/*
 * Exercises in-place conversion of WAV files through KVwav_convertFile, which takes a path and a
 * target format. Each test writes its takes into its own temporary folder, converts them by record
 * path, then checks the outcome on disk. Where the file must stay untouched, its raw bytes are
 * compared before and after; where it is rewritten, its header and samples are read back through
 * the WAV readers.
 */
#include "dsp_pcm_fixture.h"
#include "kv_dsp.h"
#include "kv_records.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QDir>

#include <string>

namespace {

// Writes a take with a "smpl" chunk (unity note 60, loop 4..40).
void writeTake(const std::string& path, const PcmBuffer& pcm)
{
    uint8_t smpl[KV_SMPL_CHUNK_SIZE];
    KVwav_initSmplChunk(smpl, &pcm.format, 60, 4, 40);
    char error[KV_MSG_SIZE];
    // A failed ASSERT leaves only this helper, so the calling test would carry on without its
    // file.
    ASSERT_TRUE(KVwav_writeFile(path.c_str(), &pcm.format, pcm.data(), pcm.bytes.size(), smpl,
                                KV_SMPL_CHUNK_SIZE, nullptr, 0, error))
        << error;
}

PcmBuffer stereoTake(uint32_t rate, int frames)
{
    PcmBuffer pcm(16, 2, rate);
    // The channels differ in sign and size, so a mono mix can't be mistaken for either one: frame
    // 49 holds 4900 and -1960, mean 1470.
    for (int i = 0; i < frames; ++i)
        pcm.frame(100 * (i % 50), -40 * (i % 50));
    return pcm;
}

} // namespace

TEST(ConvertFile, MatchingFileIsLeftAlone)
{
    KVtestDataFolder folder;
    const std::string path = folder.recordPath("take.wav");
    writeTake(path, stereoTake(44100, 100));
    const QByteArray before = kvReadFile(folder.localPath("take.wav"));
    // Only rate, channels and depth count; the record's other fields are not compared.
    KVwaveformat target = PcmBuffer(16, 2, 44100).format;
    // A marker value: the constructor set 176400, so finding 7 afterwards shows that a matching
    // file leaves the caller's record as it was.
    target.nAvgBytesPerSec = 7;
    ASSERT_TRUE(KVwav_convertFile(path.c_str(), &target));
    EXPECT_EQ(kvReadFile(folder.localPath("take.wav")), before);
    EXPECT_EQ(target.nAvgBytesPerSec, 7u);
}

TEST(ConvertFile, RewritesInTheTargetFormatWithoutSmpl)
{
    KVtestDataFolder folder;
    const std::string path = folder.recordPath("take.wav");
    const PcmBuffer source = stereoTake(48000, 1000);
    writeTake(path, source);

    KVwaveformat target = PcmBuffer(16, 1, 44100).format;
    // Cleared so that the check below proves the conversion fills it in: 1 channel x 16 bits / 8 =
    // 2, and 2 x 44100 = 88200 bytes a second.
    target.nBlockAlign = 0;
    ASSERT_TRUE(KVwav_convertFile(path.c_str(), &target));
    EXPECT_EQ(target.nBlockAlign, 2);
    EXPECT_EQ(target.nAvgBytesPerSec, 88200u);

    KVwaveformat format{};
    int32_t loopStart = 0, loopEnd = 0, unityNote = 0, frames = 0;
    char error[KV_MSG_SIZE];
    ASSERT_TRUE(KVwav_readInfo(path.c_str(), &format, &loopStart, &loopEnd, &unityNote, &frames, error)) << error;
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    // 1000 x 44100 / 48000 = 918.75, cut down to whole frames.
    EXPECT_EQ(frames, 918);
    EXPECT_EQ(unityNote, -1);
    EXPECT_EQ(loopStart, -1);
    EXPECT_EQ(loopEnd, -1);

    // Stereo is mixed down: the first frame is the mean of 0 and 0, the last
    // the mean of the last source frame's channels.
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    ASSERT_TRUE(KVwav_readData(path.c_str(), &format, &data, &bytes, error)) << error;
    ASSERT_EQ(bytes, 918 * 2);
    PcmBuffer mono(16, 1, 44100);
    mono.bytes.assign(data, data + bytes);
    KVutil_freeAndNull(&data);
    EXPECT_EQ(mono.sample(0), 0);
    // Source frame 999 repeats frame 49, so the expected value is (4900 - 1960) / 2 = 1470.
    EXPECT_EQ(mono.sample(917), (source.sample(999, 0) + source.sample(999, 1)) / 2);

    // The file is inside the folder, and no temporary file is left beside it.
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::Files),
              QStringList{"take.wav"});
}

TEST(ConvertFile, UnreadableFilesFailAndStayAsTheyWere)
{
    KVtestDataFolder folder;
    KVwaveformat target = PcmBuffer(16, 1, 44100).format;
    EXPECT_FALSE(KVwav_convertFile(folder.recordPath("missing.wav").c_str(), &target));

    // The explicit length is needed because the literal contains zero bytes, where a plain C
    // string would end.
    const QByteArray junk("RIFF\x10\0\0\0WAVEjunk", 16);
    ASSERT_TRUE(kvWriteFile(folder.localPath("junk.wav"), junk));
    EXPECT_FALSE(KVwav_convertFile(folder.recordPath("junk.wav").c_str(), &target));
    EXPECT_EQ(kvReadFile(folder.localPath("junk.wav")), junk);

    // No frame to convert: refused, the file kept; ten frames convert.
    const std::string path = folder.recordPath("short.wav");
    writeTake(path, stereoTake(44100, 0));
    const QByteArray before = kvReadFile(folder.localPath("short.wav"));
    EXPECT_FALSE(KVwav_convertFile(path.c_str(), &target));
    EXPECT_EQ(kvReadFile(folder.localPath("short.wav")), before);
    writeTake(path, stereoTake(44100, 10));
    EXPECT_TRUE(KVwav_convertFile(path.c_str(), &target));
    KVwaveformat format{};
    int32_t frames = 0;
    char error[KV_MSG_SIZE];
    ASSERT_TRUE(KVwav_readInfo(path.c_str(), &format, nullptr, nullptr, nullptr, &frames, error)) << error;
    EXPECT_EQ(format.nChannels, 1);
    // The rate is unchanged, so only the channels are mixed and all ten frames remain.
    EXPECT_EQ(frames, 10);
}
