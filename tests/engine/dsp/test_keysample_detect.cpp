// Re-detection of the loaded sample's markers, and the export pre-check.
#include "dsp_pcm_fixture.h"
#include "key_project_fixture.h"
#include "kv_keysample.h"
#include "kv_prefs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The noise region ends at frame 4410, well short of the tone at 10000, so the silence reference
// holds noise alone. The tone ends 9999 frames before the last frame, 39999.
enum { kRate = 44100, kNoiseEnd = 4410, kToneIn = 10000, kToneOut = 30000, kFrames = 40000 };

// Quiet noise, a loud square tone from kToneIn to kToneOut (every sample
// loud), quiet noise again; values on the 16-bit scale.
PcmBuffer take(int bits, int channels, bool withTone = true)
{
    PcmBuffer pcm(bits, channels, kRate);
    // A fixed seed gives the same noise on each run; the unsigned arithmetic below wraps by
    // definition.
    unsigned seed = 12345;
    for (int i = 0; i < kFrames; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0..200, so the noise lies in -100..100, a hundredth of the tone's
        // level.
        int v = static_cast<int>((seed >> 16) % 201) - 100;
        // Both ends are inclusive, so frame 30000 is still loud. The sign flips every 50 frames
        // without passing through zero, which leaves no quiet sample for a detector to stop at.
        if (withTone && i >= kToneIn && i <= kToneOut)
            v = (i / 50) % 2 ? 10000 : -10000;
        pcm.frame(pcm.scaled(v), pcm.scaled(-v));
    }
    return pcm;
}

// Keeps the audio, its key record and the sample that refers to both in one object. The sample
// points into its siblings, so a copy would still refer to the object it was copied from.
struct Loaded {
    PcmBuffer pcm;
    KVmsl_key key;
    KVsample sample{};

    explicit Loaded(PcmBuffer buffer) : pcm(std::move(buffer))
    {
        // Zeroing leaves the release off and the loop and release markers at 0; the lines below
        // set just the silence region and the note end.
        std::memset(&key, 0, sizeof key);
        key.Silence_In = 0;
        key.Silence_Out = kNoiseEnd;
        key.Note_Out = kFrames - 1;
        sample.format = pcm.format;
        sample.data = pcm.data();
        sample.dataBytes = pcm.size();
        sample.frames = pcm.frames();
        sample.setKeyRecord(&key);
    }
};

class KeyDetect : public ::testing::Test {
protected:
    // Preferences are global, so they are reset before each test; edges expected here then don't
    // depend on what an earlier test left behind.
    void SetUp() override { KVprefs_setDefaults(); }
};

} // namespace

TEST_F(KeyDetect, NoteAndReleaseEdgesPerDepth)
{
    const int formats[][2] = {{8, 1}, {16, 2}, {24, 1}, {24, 2}};
    for (const auto& f : formats) {
        SCOPED_TRACE(testing::Message() << f[0] << " bit, " << f[1] << " channels");
        Loaded s(take(f[0], f[1]));
        KVkey_detectNote(&s.sample);
        // The markers land one frame outside the tone: loud frames 10000..30000 give 9999 and
        // 30001, so no loud sample is cut off.
        EXPECT_EQ(s.key.Note_In, kToneIn - 1);
        EXPECT_EQ(s.key.Note_Out, kToneOut + 1);
        EXPECT_EQ(s.key.releaseEnabled, 0);

        // Run after the note detection because the release starts at the note end. Nothing but
        // noise follows the tone, so its end falls on the same frame 30001: enabled, yet without
        // length.
        KVkey_detectRelease(&s.sample);
        EXPECT_EQ(s.key.releaseEnabled, 1);
        EXPECT_EQ(s.key.Release_In, kToneOut + 1);
        EXPECT_EQ(s.key.Release_Out, kToneOut + 1);
    }
}

TEST_F(KeyDetect, SingleMarkerCommandsChangeOnlyTheirMarker)
{
    Loaded s(take(16, 1));
    // Both markers start at places the detector would not choose, 500 in the noise and 20000
    // inside the tone, so a marker moved by the wrong command shows up.
    s.key.Note_In = 500;
    s.key.Note_Out = 20000;
    KVkey_detectNoteIn(&s.sample);
    EXPECT_EQ(s.key.Note_In, kToneIn - 1);
    EXPECT_EQ(s.key.Note_Out, 20000);

    s.key.Note_In = 500;
    KVkey_detectNoteOut(&s.sample);
    EXPECT_EQ(s.key.Note_In, 500);
    EXPECT_EQ(s.key.Note_Out, kToneOut + 1);

    // The release starts where the note ends; only its end is detected.
    s.key.Note_Out = 25000;
    s.key.Release_Out = 39000;
    KVkey_placeReleaseIn(&s.sample);
    EXPECT_EQ(s.key.releaseEnabled, 1);
    EXPECT_EQ(s.key.Release_In, 25000);
    EXPECT_EQ(s.key.Release_Out, 39000);

    // Switched off again to show that detecting the release end enables the release by itself,
    // while the odd start at 100 stays.
    s.key.releaseEnabled = 0;
    s.key.Release_In = 100;
    KVkey_detectReleaseOut(&s.sample);
    EXPECT_EQ(s.key.releaseEnabled, 1);
    EXPECT_EQ(s.key.Release_In, 100);
    EXPECT_EQ(s.key.Release_Out, kToneOut + 1);
}

TEST_F(KeyDetect, NoteLostInTheNoiseAndMarkersRuled)
{
    // Nothing stands out: the note falls back to the whole take, while note-in
    // alone walks to the end and drags the note end along.
    Loaded s(take(16, 2, false));
    // A loop well inside the take, so that it is visibly pushed along when the note start passes
    // it.
    s.key.Loop_In = 5000;
    s.key.Loop_Out = 9000;
    KVkey_detectNote(&s.sample);
    EXPECT_EQ(s.key.Note_In, 0);
    EXPECT_EQ(s.key.Note_Out, kFrames - 1);

    KVkey_detectNoteIn(&s.sample);
    EXPECT_EQ(s.key.Note_In, kFrames - 1);
    EXPECT_EQ(s.key.Note_Out, kFrames - 1);
    EXPECT_EQ(s.key.Loop_In, kFrames - 1); // the marker rules ran
    EXPECT_EQ(s.key.Loop_Out, kFrames - 1);

    // A huge silence end still starts the walk inside the take.
    s.key.Silence_Out = 0x7fffffff;
    // The silence end is now the largest 32-bit signed value, far past 40000 frames; the walk must
    // neither read there nor overflow, and ends on the last frame as before.
    KVkey_detectNoteIn(&s.sample);
    EXPECT_EQ(s.key.Note_In, kFrames - 1);
}

// Covers three ways of having nothing loaded: no sample, a sample without audio, and audio without
// a key record. The 7 in Note_In would change if a command went ahead regardless.
TEST_F(KeyDetect, NothingLoadedDoesNothing)
{
    KVkey_detectNote(nullptr);
    Loaded s(take(16, 1));
    s.key.Note_In = 7;
    s.sample.data = nullptr;
    KVkey_detectNote(&s.sample);
    KVkey_detectRelease(&s.sample);
    EXPECT_EQ(s.key.Note_In, 7);
    EXPECT_EQ(s.key.releaseEnabled, 0);
    // The audio is put back so that the missing key record alone has to stop the next four calls.
    s.sample.data = s.pcm.data();
    s.sample.setKeyRecord(nullptr);
    KVkey_detectNoteOut(&s.sample);
    KVkey_placeReleaseIn(&s.sample);
    KVkey_detectReleaseOut(&s.sample);
    KVkey_detectNoteIn(&s.sample);
    EXPECT_EQ(s.key.Note_In, 7);
}

// ---------------------------------------------------------------------------
// Export pre-check.

namespace {

// One hundred frames rising from 0 to 990; the last frame is 99, which the release and note
// markers in the tests below stay within.
PcmBuffer shortTake()
{
    PcmBuffer pcm(16, 1);
    for (int i = 0; i < 100; ++i)
        pcm.frame(i * 10);
    return pcm;
}

// Starts at -1, which no count can be, so a value the check failed to write is noticed.
struct Counts {
    int exportable = -1;
    int release = -1;
    int empty = -1;
};

int check(const KeyProject& p, Counts* counts, char* message)
{
    return KVexport_checkProject(p.get(), &counts->exportable, &counts->release, &counts->empty, message);
}

} // namespace

TEST(ExportCheck, CountsExportableKeysAndRefreshesFlags)
{
    KeyProject p(2);
    KVmsl* ms = p.multisample(0);
    // The range 36..96 leaves key 10 outside although its file exists; its flag must end up
    // cleared all the same.
    ms->KBrangeIn = 36;
    ms->KBrangeOut = 96;
    for (int k : {10, 60, 64, 70})
        p.writeTake(k, shortTake());
    p.key(70)->selected = 0;                     // a file, but not selected
    p.key(62)->selected = 1;                     // selected, but no file
    p.key(10)->hasSample = 1;                    // outside the range
    p.key(64)->releaseEnabled = 1;
    p.key(64)->Release_In = 50;
    p.key(64)->Release_Out = 99;
    p.key(60)->releaseEnabled = 1;               // an empty release does not count
    p.key(60)->Release_In = p.key(60)->Release_Out = 40;
    p.key(30, 1)->selected = 1;
    p.key(30, 1)->hasSample = 1;                 // stale flag, no file

    Counts counts;
    char message[KV_MSG_SIZE] = "stale";
    // Keys 60 and 64 are exportable, 64 alone has a release with length, and the second
    // multi-sample is the empty one because its selected key 30 has no file.
    EXPECT_EQ(check(p, &counts, message), KV_EXPORT_CHECK_OK);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(counts.exportable, 2);
    EXPECT_EQ(counts.release, 1);
    EXPECT_EQ(counts.empty, 1);
    // Key 70 is flagged too: the flag follows the file and the range, not the selection.
    for (int k : {60, 64, 70})
        EXPECT_EQ(p.key(k)->hasSample, 1) << k;
    EXPECT_EQ(p.key(10)->hasSample, 0);
    EXPECT_EQ(p.key(62)->hasSample, 0);
    EXPECT_EQ(p.key(30, 1)->hasSample, 0);

    // The optional counts may be left out.
    int exportable = 0;
    EXPECT_EQ(KVexport_checkProject(p.get(), &exportable, nullptr, nullptr, message), KV_EXPORT_CHECK_OK);
    EXPECT_EQ(exportable, 2);
}

TEST(ExportCheck, RefusesNothingToExportAndEmptyNotes)
{
    KeyProject p(2);
    // Selected and with a note of some length, but without a file, so both multi-samples count as
    // empty.
    p.key(60)->selected = 1;
    p.key(60)->Note_Out = 100;
    Counts counts;
    char message[KV_MSG_SIZE];
    EXPECT_EQ(check(p, &counts, message), KV_EXPORT_CHECK_NOTHING);
    EXPECT_STREQ(message, "There is nothing to export.");
    EXPECT_EQ(counts.exportable, 0);
    EXPECT_EQ(counts.empty, 2);

    EXPECT_EQ(KVexport_checkProject(nullptr, &counts.exportable, nullptr, nullptr, message),
              KV_EXPORT_CHECK_NOTHING);
    EXPECT_STREQ(message, "There is nothing to export.");

    // The first selected key with an empty note stops the check at once.
    p.writeTake(48, shortTake(), 1);
    p.writeTake(52, shortTake(), 1);
    p.writeTake(60, shortTake(), 1);
    p.key(52, 1)->Note_In = p.key(52, 1)->Note_Out = 30;
    // This note ends before it starts and would be refused too, but key 52 comes first and is the
    // one named.
    p.key(60, 1)->Note_In = 99;
    p.key(60, 1)->Note_Out = 20;
    EXPECT_EQ(check(p, &counts, message), KV_EXPORT_CHECK_EMPTY_NOTE);
    EXPECT_STREQ(message, "The Note Length of the selected Key \"52\" in the Multi-Sample \"Layer 2\" is equal Zero.");
    // Keys 48 and 52 were counted before the check stopped, the refused one included; key 60 was
    // not reached.
    EXPECT_EQ(counts.exportable, 2);
    EXPECT_EQ(counts.empty, 1);
}
