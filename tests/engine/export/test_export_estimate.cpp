// The free-space estimate against what an export really writes: the audio
// bytes of every WAV a set export puts in the folder, for words that change
// rate, depth and channels, trim after the loop or keep only the loop.
#include "kv_export.h"
#include "kv_export_estimate.h"

#include "export_fixture.h"

namespace {

// Keys 48 (mono 16 bit), 60 (stereo, forward loop), 72 (stereo 24 bit at
// 48 kHz, forward-backward loop) in two layers.
struct EstimateProject : ExportProject {
    // Both layers get the same takes and loops, so each case has six takes to export, and every
    // byte total is twice that of one layer. The loops end well before the takes do (near frame
    // 3001 of 6000 and 2500 of 5000), which leaves audio for trimming to remove.
    EstimateProject()
    {
        for (int m = 0; m < 2; ++m) {
            addTake(48, m, kvSineTake(16, 1, 44100, 4410, 0.3));
            addTake(60, m, kvSineTake(16, 2, 44100, 6000, 0.3));
            addTake(72, m, kvSineTake(24, 2, 48000, 5000, 0.3));
            setLoop(60, m, 1000, 3001, 200);
            setLoop(72, m, 1500, 2500, 100, KV_LOOP_FORWARD_BACKWARD);
        }
        prepare();
    }
};

// Adds up frames times block size from each WAV header, so header and loop chunks stay out of the
// sum. A failed read is reported but does not end the loop.
uint64_t writtenAudioBytes(const ExportFolder& folder)
{
    uint64_t bytes = 0;
    for (const QString& name : folder.files()) {
        KVwaveformat f{};
        int32_t loopStart, loopEnd, unityNote, frames = 0;
        char message[KV_MSG_SIZE];
        EXPECT_TRUE(KVwav_readInfo(folder.file(name).c_str(), &f, &loopStart, &loopEnd, &unityNote, &frames, message))
            << message;
        bytes += static_cast<uint64_t>(frames) * f.nBlockAlign;
    }
    return bytes;
}

} // namespace

TEST(ExportEstimate, CountsTheAudioTheExportWrites)
{
    const ExportSettings options = KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_OFF;
    struct Case {
        ExportSettings word;
        bool loopOnly;
    };
    // The first row converts and trims nothing, so its takes come to 2 * (4410 * 2 + 6000 * 4 +
    // 5000 * 6) = 125640 bytes.
    const Case cases[] = {
        {KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_TRIM_OFF, false},
        {KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_TRIM_ON, false},
        {KV_EXPORT_RATE_22050 | KV_EXPORT_DEPTH_8 | KV_EXPORT_CHANNELS_MONO_MIX | KV_EXPORT_TRIM_OFF, false},
        {KV_EXPORT_RATE_96000 | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_STEREO | KV_EXPORT_TRIM_ON, false},
        {KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_TRIM_OFF, true},
    };
    // Each case builds its own project and folder, so files from one case never count in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << (c.loopOnly ? " loop only" : ""));
        EstimateProject p;
        ExportFolder out(p.data);
        KVexportEstimate e;
        e.multisamples = KVexport_allMultisamples(p.get());
        e.loopOnly = c.loopOnly;
        const uint64_t estimate = KVexport_estimateBytes(p.get(), c.word | options, e);
        char message[KV_MSG_SIZE];
        // The template needs both the layer index and the key number: names such as 00-048 and
        // 01-048 keep the six files from colliding.
        ASSERT_EQ(KVexport_WavFilesOfProject(out.record.c_str(), "<#msi#>-<#mn#>", p.get(), c.word | options,
                                             c.loopOnly, message),
                  KVexportResult::Done)
            << message;
        const uint64_t written = writtenAudioBytes(out);
        ASSERT_EQ(out.files().size(), 6);
        // Resampling may end a frame either way; the rest is exact.
        EXPECT_LE(estimate, written + 6 * 2 * 6);
        // The slack is 72 bytes, two frames of 24 bit stereo for each of six files. It is added to
        // one side instead of subtracted from the other because unsigned values would wrap below
        // zero.
        EXPECT_GE(estimate + 6 * 2 * 6, written);
    }
}

TEST(ExportEstimate, GoneTakesCountNothingUnreadableOnesStopIt)
{
    EstimateProject p;
    KVexportEstimate e;
    e.multisamples = {0, 1};
    const ExportSettings word = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_MONO_MIX;
    const uint64_t all = KVexport_estimateBytes(p.get(), word, e);
    ASSERT_TRUE(KVutil_removeFile(p.recordPath(48, 1).c_str()));
    // This take is already 44100 Hz mono 16 bit, so the total drops by exactly its 4410 frames at
    // 2 bytes.
    EXPECT_EQ(KVexport_estimateBytes(p.get(), word, e), all - 4410 * 2);
    e.multisamples = {0};
    // The range shuts out keys 48 and 72. The stereo take on key 60 is mixed to mono, hence 2
    // bytes a frame and not 4.
    e.lowestKey = 50;
    e.highestKey = 70;
    EXPECT_EQ(KVexport_estimateBytes(p.get(), word, e), 6000u * 2) << "one layer, key 60 only";
    ASSERT_TRUE(kvWriteFile(p.recordPath(60, 0), "no wave"));
    // The file still exists but is no WAV, so the result is the largest value and not a sum that
    // silently leaves the take out.
    EXPECT_EQ(KVexport_estimateBytes(p.get(), word, e), UINT64_MAX);
}
