// Takes: the frame after the capture, the key's WAV file and its format
// rewrite, and the markers derived from synthetic takes.
#include "kv_take.h"

#include "../dsp/dsp_pcm_fixture.h"
#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A recording buffer holding the pcm's frames, `captured` of them recorded.
struct Recorder {
    KVaudiosegment segment;
    Recorder(const PcmBuffer& pcm, int captured)
    {
        segment.params.sampleRate = static_cast<int32_t>(pcm.format.nSamplesPerSec);
        segment.params.bitsPerSample = pcm.bits();
        segment.params.numberOfChannels = pcm.channels();
        segment.bytes = pcm.size();
        segment.frames = pcm.frames();
        segment.position = captured;
        segment.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pcm.size())));
        std::memcpy(segment.data, pcm.data(), static_cast<size_t>(pcm.size()));
    }
    ~Recorder() { KVaudio_resetSegment(&segment); }
};

// Silence, then a square wave of +-amplitude (period 100 frames, every sample
// loud) over [noteStart, noteEnd), then silence to `frames`.
PcmBuffer squareTake(int bits, int channels, uint32_t rate, int frames, int noteStart, int noteEnd,
                     int amplitude = 10000)
{
    PcmBuffer pcm(bits, channels, rate);
    for (int i = 0; i < frames; ++i) {
        const bool on = i >= noteStart && i < noteEnd;
        const int v = on ? ((i / 50) % 2 ? -amplitude : amplitude) : 0;
        pcm.frame(pcm.scaled(v));
    }
    return pcm;
}

KVrecordsettings defaults()
{
    KVprefs_reset();
    KVprefs_setDefaults();
    KVrecordsettings s = g_prefs.recordsettings;
    s.zerocrossing = 0;
    s.autoloop = KV_LOOP_NONE;
    return s;
}

// The whole analysis of a buffer (every frame captured), as the dialog runs it.
KVmsl_key analyse(const PcmBuffer& pcm, const KVrecordsettings& s, double release = 0.0, double held = 0.0)
{
    Recorder recorder(pcm, pcm.frames());
    const KVtake take = KVtake_prepare(&recorder.segment);
    KVmsl_key key{};
    KVkey_initNew(&key, 60);
    key.viewScaleX = 2.0f;
    key.viewStateTag = 3.0f;
    KVtake_analyse(&key, s, take, release, held);
    KVtake_placeLoopOut(&key, take);
    return key;
}

} // namespace

TEST(Take, PreparedTakeEndsWithOneSilentFrameWithinTheBuffer)
{
    struct Case {
        int bits, channels, captured;
        int bytes;    // of the take
        int extra;    // frame made silent, -1 none
        uint8_t silence;
    };
    const Case cases[] = {
        {16, 2, 4, 5 * 4, 4, 0x00},   // stopped early: one frame more, silent
        {16, 2, 10, 10 * 4, -1, 0},   // buffer full: nothing beyond it
        {8, 1, 3, 4, 3, 0x80},        // 8-bit silence is 128
        {24, 1, 0, 3, 0, 0x00},       // nothing captured: one silent frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bit, captured " << c.captured);
        PcmBuffer pcm(c.bits, c.channels);
        for (int i = 0; i < 10 * c.channels * c.bits / 8; ++i)
            pcm.bytes.push_back(0x55); // an earlier take in the reused buffer
        Recorder recorder(pcm, c.captured);
        const KVtake take = KVtake_prepare(&recorder.segment);
        EXPECT_EQ(take.bytes, c.bytes);
        EXPECT_EQ(take.frames, c.bytes / pcm.format.nBlockAlign);
        EXPECT_EQ(take.format.wBitsPerSample, c.bits);
        EXPECT_EQ(take.format.nChannels, c.channels);
        EXPECT_EQ(take.data, recorder.segment.data);
        const int frameBytes = pcm.format.nBlockAlign;
        for (int i = 0; i < pcm.size(); ++i) {
            const bool inExtra = c.extra >= 0 && i / frameBytes == c.extra;
            EXPECT_EQ(recorder.segment.data[i], inExtra ? c.silence : 0x55) << "byte " << i;
        }
    }
}

TEST(Take, NoiseWindowAndNoteStartFollowTheRate)
{
    struct Case {
        uint32_t rate;
        int bits;
        int silenceIn, silenceOut;
    };
    const Case cases[] = {
        {44100, 16, 1837, 5880}, {48000, 16, 2000, 6400}, {96000, 24, 4000, 12800}, {44100, 8, 1837, 5880},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bits << " bit");
        const int start = static_cast<int>(c.rate / 2) + 1;
        const PcmBuffer pcm = squareTake(c.bits, 1, c.rate, static_cast<int>(c.rate), start, start + 10000);
        const KVmsl_key k = analyse(pcm, defaults());
        EXPECT_EQ(k.Silence_In, c.silenceIn);
        EXPECT_EQ(k.Silence_Out, c.silenceOut);
        // 8-bit takes are unsigned: silence at 128 is no note.
        EXPECT_EQ(k.Note_In, start - 1);
        EXPECT_EQ(k.Note_Out, start + 10000);
    }
}

TEST(Take, WithoutReleaseTheNoteEndsInTheNoiseAndTheReleaseIsTheLastFrame)
{
    KVrecordsettings s = defaults();
    const PcmBuffer pcm = squareTake(16, 2, 44100, 44100, 22051, 40000);
    const KVmsl_key k = analyse(pcm, s);
    EXPECT_EQ(k.hasSample, 1);
    EXPECT_STREQ(k.name, "");
    EXPECT_EQ(k.Note_In, 22050);
    EXPECT_EQ(k.Note_Out, 40000);
    EXPECT_EQ(k.releaseEnabled, 0);
    EXPECT_EQ(k.Release_In, 44099);
    EXPECT_EQ(k.Release_Out, 44099);
    EXPECT_EQ(k.clickPop, s.clickpopred);
    EXPECT_EQ(k.zeroCrossing, 0);
    EXPECT_EQ(k.Cursor, 0);
    EXPECT_EQ(k.viewScaleX, 0.0f);
    EXPECT_EQ(k.viewStateTag, 0.0f);
}

TEST(Take, WithReleaseTheNoteEndsAfterTheHeldTimeLessTheLatency)
{
    KVrecordsettings s = defaults();
    s.latency = 10;
    // 0.5 s lead-in, note held 2 s, release 1 s; the sound rings 0.3 s past
    // the note-off.
    const PcmBuffer pcm = squareTake(16, 1, 44100, 154350, 22051, 22051 + 88200 + 13230);
    const KVmsl_key k = analyse(pcm, s, 1.0, 2.0);
    EXPECT_EQ(k.Note_In, 22050);
    EXPECT_EQ(k.Note_Out, 22050 + 87759); // 44100 x (2 s - 10 ms)
    EXPECT_EQ(k.Release_In, k.Note_Out);
    EXPECT_EQ(k.Release_Out, 22051 + 88200 + 13230);
    EXPECT_EQ(k.releaseEnabled, 0);

    // A note that the detection cannot find becomes the whole take.
    const PcmBuffer silent = squareTake(16, 1, 44100, 20000, 0, 0);
    const KVmsl_key whole = analyse(silent, s);
    EXPECT_EQ(whole.Note_In, 0);
    EXPECT_EQ(whole.Note_Out, 19999);
}

TEST(Take, LoopMarkersFromTheDefaultPercentagesPerLoopMode)
{
    // A note 10000 .. 30000 with the settings' defaults: loop start 30 %,
    // search start 55 %, window 1 %, crossfades 0.2 % and 0.5 %.
    const PcmBuffer pcm = squareTake(16, 1, 44100, 44100, 10001, 30000);
    for (int mode : {KV_LOOP_NONE, KV_LOOP_FORWARD, KV_LOOP_FORWARD_BACKWARD}) {
        SCOPED_TRACE(mode);
        KVrecordsettings s = defaults();
        s.autoloop = static_cast<uint8_t>(mode);
        const KVmsl_key k = analyse(pcm, s);
        EXPECT_EQ(k.Note_In, 10000);
        EXPECT_EQ(k.Note_Out, 30000);
        EXPECT_EQ(k.loopMode, mode);
        EXPECT_EQ(k.Loop_In, 16000);
        EXPECT_EQ(k.LoopSearch_In, 21000);
        EXPECT_EQ(k.LoopSearch_Out, 30000);
        EXPECT_EQ(k.LoopSearch_Len, 200);
        EXPECT_EQ(k.xfadeLength, 28);
        EXPECT_EQ(k.bfXfadeLength, 70);
        EXPECT_EQ(k.xfadeCurve, 2);
        EXPECT_EQ(k.bfXfadeCurve, 2);
        if (mode == KV_LOOP_NONE) {
            EXPECT_EQ(k.Loop_Out, 30000);
        } else if (mode == KV_LOOP_FORWARD_BACKWARD) {
            EXPECT_EQ(k.Loop_Out, 21100);
        } else {
            // The loop start sits on a crossing, so only crossings are scored
            // after the search start. The search start itself lines up with
            // the loop start (score 0); the crossings that follow are one
            // frame off at each of the window's four edges, the latest whole
            // window first, each pick masking 200 frames either side.
            EXPECT_EQ(k.Loop_Out, 21000);
            EXPECT_EQ(std::vector<int>(k.loopOutCandidates, k.loopOutCandidates + KV_LOOP_CANDIDATES),
                      (std::vector<int>{21000, 29799, 29499, 29199, 28899}));
        }
        EXPECT_LT(k.Note_In, k.Loop_In);
        EXPECT_LT(k.Loop_In, k.Loop_Out);
        EXPECT_LE(k.Loop_Out, k.Note_Out);
    }
}

TEST(Take, AbsurdSettingsSaturateInsteadOfOverflowing)
{
    // Readers clamp what files hold; settings that reach the analysis anyway
    // saturate at the marker range and the marker rules bring them back.
    const PcmBuffer pcm = squareTake(16, 1, 44100, 44100, 10001, 30000);
    KVrecordsettings s = defaults();
    s.loopstart = 1e10;
    s.loopoutsearchstart = -1e12;
    s.loopsearchlength = 1e300;
    s.latency = -2000000000;
    Recorder recorder(pcm, pcm.frames());
    const KVtake take = KVtake_prepare(&recorder.segment);
    KVmsl_key k{};
    KVkey_initNew(&k, 60);
    KVtake_analyse(&k, s, take, 1.0, 2.0);
    EXPECT_EQ(k.Note_In, 10000);
    EXPECT_EQ(k.Note_Out, INT32_MAX); // 2 s plus 2,000,000 s of latency, saturated
    EXPECT_EQ(k.Loop_In, INT32_MAX);
    EXPECT_EQ(k.LoopSearch_In, 10000 + INT32_MIN);
    EXPECT_EQ(k.LoopSearch_Len, INT32_MAX);
    KVtake_placeLoopOut(&k, take);
    EXPECT_EQ(k.Note_In, 10000);
    EXPECT_EQ(k.Note_Out, 44099);
    EXPECT_LE(k.Note_In, k.Loop_In);
    EXPECT_LE(k.Loop_In, k.Loop_Out);
    EXPECT_LE(k.Loop_Out, k.Note_Out);
}

TEST(Take, CurveNamesBecomeTheirCodesAndUnknownNamesTheDefault)
{
    const PcmBuffer pcm = squareTake(16, 1, 44100, 44100, 10001, 30000);
    struct Case {
        const char* xfade;
        const char* bfXfade;
        int code, bfCode;
    };
    const Case cases[] = {{"Linear", "Log4", 0, 13}, {"Sinus", "Exp^2 +3.0dB", 1, 5}, {"sinus", "", 2, 2}};
    for (const Case& c : cases) {
        KVrecordsettings s = defaults();
        KVutil_copyText(s.xfadetype, c.xfade);
        KVutil_copyText(s.bfxfadetype, c.bfXfade);
        const KVmsl_key k = analyse(pcm, s);
        EXPECT_EQ(k.xfadeCurve, c.code) << c.xfade;
        EXPECT_EQ(k.bfXfadeCurve, c.bfCode) << c.bfXfade;
    }
}

TEST(Take, ZeroCrossingSnapsTheEndsAndTheLoopStart)
{
    KVrecordsettings s = defaults();
    s.zerocrossing = 1;
    s.autoloop = KV_LOOP_FORWARD_BACKWARD;
    // The note runs from 10000 to 30000; the wanted loop start (30 %) is
    // 16000. The left channel is a sawtooth of 100 frames that crosses zero
    // between 15999 and 16000 and is 0 at every frame 50 of its period.
    struct Case {
        const char* what;
        int (*right)(int frame);
        int loopIn;
    } cases[] = {
        // A crossing of both channels 350 frames back (1.75 % of the note,
        // within a tenth of the wanted 30 %) is kept, although the left
        // channel alone crosses one frame back.
        {"both channels cross near", [](int i) { return (i - 15650) * 2; }, 15650},
        // The right channel never crosses: the nearest crossing of both lies
        // at the note start, too far, so the left channel's crossing is taken.
        {"right channel never crosses", [](int) { return 8000; }, 15999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcmBuffer pcm(16, 2, 44100);
        for (int i = 0; i < 44100; ++i) {
            const bool on = i > 10000 && i < 30000;
            pcm.frame(on ? ((i % 100) - 50) * 300 : 0, on ? c.right(i) : 0);
        }
        const KVmsl_key k = analyse(pcm, s);
        EXPECT_EQ(k.zeroCrossing, 1);
        EXPECT_EQ(k.Note_In, 10000);
        EXPECT_EQ(k.Note_Out, 30000); // detected on the first silent frame, a crossing already
        EXPECT_EQ(k.Loop_In, c.loopIn);
        // Forward-backward: the middle of the compare window, 21000 + 200 / 2,
        // at its nearest crossing one frame back.
        EXPECT_EQ(k.LoopSearch_In, 21000);
        EXPECT_EQ(k.LoopSearch_Len, 200);
        EXPECT_EQ(k.Loop_Out, 21099);
    }
}

// ---------------------------------------------------------------------------
// Writing

class TakeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data_.valid());
        KVprj_initNew(&project_, nullptr);
        KVutil_copyText(project_.name, "Organ");
        KVutil_copyText(project_.datapath, data_.path().c_str());
        KVmsl_initNew(&multisample_, 0);
        KVutil_copyText(multisample_.name, "Layer 1");
    }
    std::string path(int key) const { return KVkey_samplePath(key, &project_, multisample_.name); }
    int write(int key, const PcmBuffer& pcm, const char* format, char* error)
    {
        KVutil_copyText(multisample_.AudioInFormat, format);
        Recorder recorder(pcm, pcm.frames() - 1); // the buffer's last frame is the extra one
        return KVtake_write(&project_, &multisample_, key, KVtake_prepare(&recorder.segment), error);
    }

    KVtestDataFolder data_;
    KVprj project_;
    KVmsl multisample_;
};

TEST_F(TakeFile, FormatIsRewrittenOnlyForChannelsOrDepthAtTheSameRate)
{
    struct Case {
        uint32_t rate;
        int bits, channels;
        const char* target;
        uint32_t fileRate;
        int fileBits, fileChannels;
    };
    const Case cases[] = {
        {44100, 16, 2, "44.1KHz, Mono, 16bit", 44100, 16, 1},
        {44100, 16, 2, "44.1KHz, Stereo, 24bit", 44100, 24, 2},
        {44100, 24, 1, "44.1KHz, Stereo, 8bit", 44100, 8, 2},
        {48000, 16, 2, "44.1KHz, Stereo, 16bit", 48000, 16, 2},
        {48000, 16, 2, "44.1KHz, Mono, 8bit", 48000, 16, 2},
        {44100, 16, 1, "44.1KHz, Mono, 16bit", 44100, 16, 1},
    };
    int key = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const PcmBuffer pcm = squareTake(c.bits, c.channels, c.rate, 3000, 1000, 2000);
        char error[KV_MSG_SIZE] = "old text";
        ASSERT_EQ(write(key, pcm, c.target, error), 1) << error;
        EXPECT_STREQ(error, "");
        KVwaveformat format;
        int32_t loopStart, loopEnd, unity, frames;
        ASSERT_EQ(KVwav_readInfo(path(key).c_str(), &format, &loopStart, &loopEnd, &unity, &frames, error), 1);
        EXPECT_EQ(format.nSamplesPerSec, c.fileRate);
        EXPECT_EQ(format.wBitsPerSample, c.fileBits);
        EXPECT_EQ(format.nChannels, c.fileChannels);
        EXPECT_EQ(frames, 3000); // every frame where the markers found it
        EXPECT_EQ(loopStart, -1); // a take carries no "smpl" chunk
        ++key;
    }
    // An outside reader agrees on the rewritten file.
    QByteArray info;
    ASSERT_TRUE(kvRunTool("sndfile-info", {KVutil_qtPath(path(40).c_str())}, &info));
    EXPECT_TRUE(info.contains("Channels    : 1")) << info.constData();
    EXPECT_TRUE(info.contains("Frames      : 3000")) << info.constData();
}

TEST_F(TakeFile, NamesCannotLeadOutOfTheDataFolder)
{
    KVutil_copyText(project_.name, "../up");
    KVutil_copyText(multisample_.name, "a\\b/c:d");
    const PcmBuffer pcm = squareTake(16, 1, 44100, 100, 10, 90);
    char error[KV_MSG_SIZE];
    ASSERT_EQ(write(60, pcm, "44.1KHz, Mono, 16bit", error), 1) << error;
    EXPECT_EQ(KVutil_listFiles(data_.path().c_str()),
              std::vector<std::string>{".._up - a_b_c_d - 060 - c3.wav"});

    // Without a data path the take would go to the file-system root.
    project_.datapath[0] = '\0';
    EXPECT_EQ(write(60, pcm, "44.1KHz, Mono, 16bit", error), 0);
    EXPECT_STREQ(error, "The project \"../up\" has no data path.");
}

TEST_F(TakeFile, FailedWriteReportsAndKeepsThePreviousFiles)
{
    const PcmBuffer first = squareTake(16, 1, 44100, 3000, 1000, 2000);
    char error[KV_MSG_SIZE];
    ASSERT_EQ(write(48, first, "44.1KHz, Mono, 16bit", error), 1) << error;
    ASSERT_EQ(write(60, first, "44.1KHz, Mono, 16bit", error), 1) << error;
    const QByteArray before = kvReadFile(KVutil_localPath(path(60)));

    // A full disk while the second take of key 60 is written.
    const PcmBuffer second = squareTake(16, 1, 44100, 20000, 1000, 2000);
    int result = -1;
    ASSERT_TRUE(kvWithFileSizeLimit(4096, [&] { result = write(60, second, "44.1KHz, Mono, 16bit", error); }));
    EXPECT_EQ(result, 0);
    EXPECT_NE(std::string(error).find("error writing"), std::string::npos) << error;
    EXPECT_EQ(kvReadFile(KVutil_localPath(path(60))), before);
    EXPECT_TRUE(KVutil_exists(path(48).c_str()));
    EXPECT_EQ(KVutil_listFiles(data_.path().c_str()).size(), 2u); // no temporary file left

    // A data folder that does not exist.
    KVutil_copyText(project_.datapath, data_.recordPath("missing").c_str());
    EXPECT_EQ(write(60, first, "44.1KHz, Mono, 16bit", error), 0);
    EXPECT_EQ(std::string(error).rfind("unable to open", 0), 0u) << error;
}

// The signal check on synthetic takes: 0.5 s of lead-in at one level, then a
// note (a square wave) at another. Levels in dBFS; -200 stands for digital
// silence. A stopped instrument gives silence or the input's own noise; a
// soft note well above that noise is a take.
TEST(Take, SignalCheckTellsANoteFromSilenceAndNoise)
{
    struct Case {
        const char* what;
        int bits;
        int channels;
        double leadInDb;
        double noteDb;
        int32_t noteOn; // frames; 0: no lead-in
        bool hasSignal;
    };
    const Case cases[] = {
        {"pure silence", 16, 1, -200, -200, 22050, false},
        {"pure silence, 8 bit", 8, 2, -200, -200, 22050, false},
        {"input noise throughout", 16, 2, -70, -70, 22050, false},
        {"noise 5 dB louder after the note-on", 16, 1, -70, -65, 22050, false},
        {"one step of 16 bit, nothing before", 16, 1, -200, -90.3, 22050, false},
        {"quiet real note over the noise floor", 16, 1, -80, -50, 22050, true},
        {"quiet real note, 24 bit", 24, 2, -100, -50, 22050, true},
        {"quiet real note, 8 bit", 8, 1, -200, -40, 22050, true},
        {"6 dB over the lead-in", 16, 1, -40, -33.9, 22050, true},
        {"played by the user, no lead-in", 16, 1, -200, -50, 0, true},
        {"silence played by the user", 16, 1, -200, -200, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto amplitude = [](double db) {
            return db < -150 ? 0 : static_cast<int>(std::lround(32768.0 * std::pow(10.0, db / 20.0)));
        };
        const int frames = 66150;
        PcmBuffer pcm(c.bits, c.channels, 44100);
        for (int i = 0; i < frames; ++i) {
            const int a = amplitude(i < c.noteOn ? c.leadInDb : c.noteDb);
            const int v = (i / 50) % 2 ? -a : a;
            pcm.frame(pcm.scaled(v));
        }
        Recorder recorder(pcm, frames);
        const KVtake take = KVtake_prepare(&recorder.segment);
        const KVtakeSignal signal = KVtake_checkSignal(take, c.noteOn);
        EXPECT_EQ(signal.hasSignal, c.hasSignal) << signal.leadInPeak << " / " << signal.notePeak;
        if (c.noteDb > -150 && c.bits == 16) {
            EXPECT_NEAR(20.0 * std::log10(signal.notePeak), c.noteDb, 0.5);
        }
    }
}

// A take with one period copied over the next (the frames a late client's
// stale buffer leaves), the server's xrun reported two periods after it.
// Every depth and either channel counts; a repeat one frame short of a
// period is no stale period, nor is one that stays within the -90 dBFS floor
// of its depth. Levels in dBFS per channel; -200 stands for digital silence.
TEST(Take, StalePeriodIsFoundInEveryDepthAndChannelAboveTheFloor)
{
    struct Case {
        const char* what;
        int bits;
        int channels;
        double leftDb, rightDb;
        int copied; // frames of the period copied over the next one
        KVtakeWhole::Fault fault;
    };
    const int period = 64;
    const Case cases[] = {
        {"16 bit mono", 16, 1, -20, -20, period, KVtakeWhole::StalePeriod},
        {"8 bit stereo", 8, 2, -20, -20, period, KVtakeWhole::StalePeriod},
        {"24 bit stereo", 24, 2, -20, -20, period, KVtakeWhole::StalePeriod},
        {"32 bit stereo", 32, 2, -20, -20, period, KVtakeWhole::StalePeriod},
        {"the right channel alone moves", 16, 2, -200, -20, period, KVtakeWhole::StalePeriod},
        {"a frame short of a period", 16, 2, -20, -20, period - 1, KVtakeWhole::None},
        {"8 bit silence", 8, 2, -200, -200, period, KVtakeWhole::None},
        {"24 bit, within the floor", 24, 1, -96, -96, period, KVtakeWhole::None},
        {"24 bit, just above the floor", 24, 1, -86, -86, period, KVtakeWhole::StalePeriod},
    };
    const int frames = 4000, stale = 1600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double full = std::ldexp(1.0, c.bits - 1);
        auto level = [&](double db) { return db < -150 ? 0.0 : full * std::pow(10.0, db / 20.0); };
        // A tone whose period (37.7 frames) divides no period of the server.
        auto sample = [&](int f, double db) {
            const double v = std::floor(level(db) * std::sin(f * 2.0 * M_PI / 37.7) + 0.5);
            return static_cast<int>(c.bits == 8 ? 128 + v : v);
        };
        PcmBuffer pcm(c.bits, c.channels, 8000);
        for (int i = 0; i < frames; ++i) {
            const int from = i >= stale && i < stale + c.copied ? i - period : i;
            pcm.frame(sample(from, c.leftDb), sample(from, c.rightDb));
        }
        Recorder recorder(pcm, frames);
        const KVtake take = KVtake_prepare(&recorder.segment);
        KVtakeArrival arrival;
        arrival.xruns.count = 1;
        arrival.xruns.firstFrame = arrival.xruns.lastFrame = stale + 2 * period;
        arrival.xruns.periodFrames = period;
        const KVtakeWhole whole = KVtake_checkWhole(take, arrival);
        EXPECT_EQ(whole.fault, c.fault);
        if (c.fault == KVtakeWhole::StalePeriod) {
            EXPECT_EQ(whole.staleFrame, stale);
            EXPECT_EQ(whole.periodFrames, period);
        }
    }
}

// An instrument's client that skipped its cycle leaves a period of exact
// digital zeros in the note, from one of the input's cycle boundaries to
// another (here every period from frame 0). Such a run counts only inside
// the sounding note:
// loud signal right before it and right after it. A release that fades to
// digital zero, a note cut off with only a tick after its zeros, a note
// faded into its zeros and out again, a quiet note
// whose quantisation steps leave periods of zeros, the zeros before the
// instrument answers its note-on, silence and a rendered take are kept.
TEST(Take, APeriodOfDigitalZerosInsideTheSoundingNoteIsLostInput)
{
    const int period = 256, frames = 12000, noteOn = 1000, gap = 16 * period;
    enum Shape {
        Steady,      // the note sounds to the take's end
        FadesToZero, // it fades out from frame 6000 and stays digital zero
        FadesTick,   // as FadesToZero, with a one-step tick at frame 10000
        CutTick,     // it stops at frame 6000, with a one-step tick at frame 10000
        Gated,       // it fades into zeros at 3000..4000 and sounds again at 4500
        Late,        // it sounds from three periods after the note-on
    };
    struct Case {
        const char* what;
        int bits, channels;
        double db;        // the note's level (dBFS); -200: digital silence
        double cycle;     // frames per cycle of its tone
        Shape shape;
        int zeros;        // frames of zeros from `gap` on (every channel but a muted one), 0: none
        bool leftOnly;    // the zeros in the left channel alone
        bool rendered;    // an offline bounce
        bool lost;
    };
    const Case cases[] = {
        {"16 bit mono, a period of zeros mid-note", 16, 1, -20, 40, Steady, period, false, false, true},
        {"24 bit stereo, a period of zeros mid-note", 24, 2, -20, 40, Steady, period, false, false, true},
        {"8 bit stereo, a period of zeros mid-note", 8, 2, -20, 40, Steady, period, false, false, true},
        {"two periods of zeros mid-note", 16, 2, -20, 40, Steady, 2 * period, false, false, true},
        {"a soft note at -55 dBFS", 24, 1, -55, 40, Steady, period, false, false, true},
        {"a frame short of a period", 16, 1, -20, 40, Steady, period - 1, false, false, false},
        {"zeros in one channel of two", 16, 2, -20, 40, Steady, period, true, false, false},
        {"a release fading to digital zero", 16, 1, -20, 40, FadesToZero, 0, false, false, false},
        {"a release fading to zero, a tick after it", 16, 1, -20, 40, FadesTick, 0, false, false, false},
        {"a note cut off into digital zero, a tick after it", 16, 1, -20, 40, CutTick, 0, false, false, false},
        {"24 bit release fading to digital zero", 24, 2, -20, 40, FadesToZero, 0, false, false, false},
        {"a note faded into zeros and out again", 16, 1, -20, 40, Gated, 0, false, false, false},
        {"zeros until the instrument answers", 16, 1, -20, 40, Late, 0, false, false, false},
        {"a silent take", 16, 2, -200, 40, Steady, period, false, false, false},
        {"a quiet note whose steps leave periods of zeros", 16, 1, -84, 4000, Steady, period, false, false, false},
        {"a bounce with a period of zeros mid-note", 16, 2, -20, 40, Steady, period, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double full = std::ldexp(1.0, c.bits - 1);
        const double level = c.db < -150 ? 0.0 : full * std::pow(10.0, c.db / 20.0);
        auto envelope = [&](int f) {
            if (f < noteOn || (c.shape == Late && f < noteOn + 3 * period))
                return 0.0;
            if ((c.shape == FadesToZero || c.shape == FadesTick) && f >= 6000)
                return std::exp(-(f - 6000) / 150.0);
            if (c.shape == CutTick && f >= 6000)
                return 0.0;
            if (c.shape == Gated && f >= 3000 && f < 4500)
                return f < 4000 ? std::exp(-(f - 3000) / 60.0) : 0.0;
            return 1.0;
        };
        auto value = [&](int f, bool zeroed) {
            double v = zeroed ? 0.0 : std::floor(level * envelope(f) * std::sin(f * 2.0 * M_PI / c.cycle) + 0.5);
            if ((c.shape == FadesTick || c.shape == CutTick) && f == 10000)
                v = 1.0;
            return static_cast<int>(c.bits == 8 ? 128 + v : v);
        };
        PcmBuffer pcm(c.bits, c.channels, 44100);
        for (int f = 0; f < frames; ++f) {
            const bool zeroed = f >= gap && f < gap + c.zeros;
            pcm.frame(value(f, zeroed), value(f, zeroed && !c.leftOnly));
        }
        Recorder recorder(pcm, frames);
        const KVtake take = KVtake_prepare(&recorder.segment);
        KVtakeArrival arrival;
        arrival.periodFrames = period;
        arrival.noteOnFrame = noteOn;
        arrival.rendered = c.rendered;
        const KVtakeWhole whole = KVtake_checkWhole(take, arrival);
        EXPECT_EQ(whole.fault, c.lost ? KVtakeWhole::ZeroPeriod : KVtakeWhole::None)
            << "zeros at frame " << whole.zeroFrame << ", " << whole.zeroFrames << " frame(s)";
        if (c.lost) {
            EXPECT_EQ(whole.zeroFrame, gap);
            EXPECT_EQ(whole.zeroFrames, c.zeros);
            EXPECT_EQ(whole.periodFrames, period);
        }
    }
}

// The sounds an instrument makes with digital silence of its own, generated
// from the note-on on (frames t after it), 0..1 of full scale: every
// silence here is exact zeros. The tones are c3 and its arpeggio.
namespace {

enum class Sound {
    Steady,       // a tone
    GateHard,     // a 1/16 trance gate at 130 BPM, half open, hard edges
    GateFaded,    // the same gate with 5 ms fades to and from zero
    Arpeggio,     // 1/16 at 140 BPM, c e g c', 75 % gate
    Tremolo,      // a 6 Hz square tremolo at full depth
    GatedPluck,   // a plucked note whose beating partials a noise gate opens and closes
    Echo,         // a 150 ms note and its 400 ms digital echoes, each 6 dB down
    DrumRoll,     // noise hits every 1/32 at 120 BPM, cut at 40 ms
};

struct Instrument {
    Sound sound;
    double rate;
    double zeroPhaseAt = 0.0; // the tone crosses zero at this frame after the note-on

    double tone(double t, double frequency) const
    {
        return std::sin(2.0 * M_PI * frequency * (t - zeroPhaseAt) / rate);
    }
    // A noise of the frame and channel, -1..1.
    static double noise(int64_t t, int channel)
    {
        uint32_t x = static_cast<uint32_t>(t) * 2654435761u + static_cast<uint32_t>(channel) * 40503u + 12345u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return (x & 0xFFFF) / 32767.5 - 1.0;
    }
    double value(int64_t frame, int channel) const
    {
        const double t = static_cast<double>(frame);
        const double c3 = 261.63;
        switch (sound) {
        case Sound::Steady:
            return 0.25 * tone(t, c3);
        case Sound::GateHard:
        case Sound::GateFaded: {
            const double step = rate * 60.0 / 130.0 / 4.0, open = step / 2, fade = 0.005 * rate;
            const double at = std::fmod(t, step);
            if (at >= open)
                return 0.0;
            const double gain = sound == Sound::GateHard ? 1.0 : std::min({1.0, at / fade, (open - at) / fade});
            return 0.25 * gain * tone(t, c3);
        }
        case Sound::Arpeggio: {
            const double step = rate * 60.0 / 140.0 / 4.0;
            const double notes[] = {c3, 329.63, 392.0, 523.25};
            const double start = std::floor(t / step) * step;
            if (t - start >= 0.75 * step)
                return 0.0;
            return 0.25 * tone(t - start, notes[static_cast<int64_t>(t / step) % 4]);
        }
        case Sound::Tremolo:
            return std::fmod(t, rate / 6.0) < rate / 12.0 ? 0.25 * tone(t, c3) : 0.0;
        case Sound::GatedPluck: {
            // Partials 3 Hz apart beat: where their sum falls below the
            // gate's threshold, the gate shuts.
            const double decay = 0.5 * std::exp(-t / (0.8 * rate));
            const double envelope = decay * std::fabs(std::cos(M_PI * 3.0 * t / rate));
            if (envelope < 0.02)
                return 0.0;
            return decay * 0.5 * (tone(t, 196.0) + tone(t, 199.0));
        }
        case Sound::Echo: {
            const double repeat = 0.4 * rate;
            const int64_t echo = static_cast<int64_t>(t / repeat);
            if (t - echo * repeat >= 0.15 * rate)
                return 0.0;
            return 0.25 * std::pow(0.5, static_cast<double>(echo)) * tone(t - echo * repeat, c3);
        }
        case Sound::DrumRoll: {
            const double hit = rate * 60.0 / 120.0 / 8.0;
            const double at = std::fmod(t, hit);
            if (at >= 0.04 * rate)
                return 0.0;
            return 0.5 * std::exp(-at / (0.01 * rate)) * noise(frame, channel);
        }
        }
        return 0.0;
    }
};

} // namespace

// Whole takes of instruments that sound with digital silence of their own,
// at the periods a server runs (1,024, 256 and 64 frames), mono and stereo,
// 16 and 24 bit: a gate with hard edges or fades, an arpeggio, a square
// tremolo, a noise-gated pluck, a digital echo and a drum roll lose nothing
// and are kept. Beside them the takes from which a dropped cycle took whole
// periods, from one of the take's cycle boundaries to another: recorded
// again, also where the signal happens to cross zero in the frame before
// them, inside a gate's open stretch, and on the boundaries of a take that
// began inside a buffer. The same zeros off that take's boundaries are the
// instrument's, and so are zeros an earlier take held at the same place; a
// take that holds such zeros and others no earlier take held is recorded
// again for the others, and a retake is held against them all.
TEST(Take, OnlyZerosOnTheTakesCycleBoundariesAreLostInput)
{
    const int kNoEarlier = INT32_MIN;
    struct Case {
        const char* what;
        Sound sound;
        int lostPeriods;     // zeros from a cycle boundary on, 0: none
        int runs;            // such zeros this often, 0.2 s apart
        bool crossingBefore; // the tone crosses zero in the frame before them
        int firstBuffer;     // its first whole buffer began this many frames before a period's end (0: at frame 0)
        bool offTheRecord;   // the zeros lie on the boundaries of a take that began at frame 0
        int earlierShift;    // an earlier take held them this many periods later (kNoEarlier: none)
        int earlierRuns;     // the first this many of them
        int refusedRun;      // the run the take is recorded again for, -1: kept
    };
    const Case cases[] = {
        {"a gate, hard edges", Sound::GateHard, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"a gate with fades", Sound::GateFaded, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"an arpeggio", Sound::Arpeggio, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"a square tremolo", Sound::Tremolo, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"a noise-gated pluck", Sound::GatedPluck, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"a digital echo", Sound::Echo, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"a drum roll", Sound::DrumRoll, 0, 0, false, 0, false, kNoEarlier, 0, -1},
        {"a period lost from a tone", Sound::Steady, 1, 1, false, 0, false, kNoEarlier, 0, 0},
        {"two periods lost from a tone", Sound::Steady, 2, 1, false, 0, false, kNoEarlier, 0, 0},
        {"a period lost, the tone at zero a frame before", Sound::Steady, 1, 1, true, 0, false, kNoEarlier, 0, 0},
        {"a period lost inside the gate's open stretch", Sound::GateHard, 1, 1, false, 0, false, kNoEarlier, 0, 0},
        {"a period lost from a take begun inside a buffer", Sound::Steady, 1, 1, false, 40, false, kNoEarlier, 0, 0},
        {"zeros off the boundaries of a take begun inside a buffer", Sound::Steady, 1, 1, false, 40, true,
         kNoEarlier, 0, -1},
        {"periods an earlier take held at the same places", Sound::Steady, 1, 2, false, 0, false, 0, 2, -1},
        {"a period an earlier take held, and one it did not", Sound::Steady, 1, 2, false, 0, false, 0, 1, 1},
        {"a period an earlier take held elsewhere", Sound::Steady, 1, 1, false, 0, false, 12, 1, 0},
    };
    const double rate = 44100;
    const int noteOn = 22528, frames = noteOn + 66150;
    for (const int period : {1024, 256, 64}) {
        for (const Case& c : cases) {
            // Where the take's buffers began, and the boundaries the zeros lie on.
            const int recorded = c.firstBuffer ? period - c.firstBuffer : 0;
            const int grid = c.offTheRecord ? 0 : recorded;
            // Each run of zeros from the first boundary 0.3 s (then 0.2 s
            // further) into the note around which the instrument sounds.
            Instrument instrument{c.sound, rate};
            const int lost = c.lostPeriods * period;
            auto sounds = [&](int from, int to) {
                for (int f = from; f < to; ++f)
                    if (instrument.value(f - noteOn, 0) == 0.0)
                        return false;
                return true;
            };
            std::vector<int> lostAt;
            for (int run = 0; run < c.runs; ++run) {
                const int after =
                    run ? lostAt.back() + static_cast<int>(0.2 * rate) : noteOn + static_cast<int>(0.3 * rate);
                int boundary = grid + (after - grid + period - 1) / period * period;
                const int edge = 2 * KV_TAKE_ZERO_EDGE_FRAMES;
                while (!sounds(boundary - edge, boundary + lost + edge))
                    boundary += period;
                lostAt.push_back(boundary);
            }
            if (c.crossingBefore)
                instrument.zeroPhaseAt = lostAt[0] - 1 - noteOn;
            // The take on a scale of 1, its right channel 3 dB down.
            std::vector<double> signal[2];
            for (int ch = 0; ch < 2; ++ch) {
                signal[ch].resize(frames, 0.0);
                for (int f = noteOn; f < frames; ++f) {
                    const bool zeroed = std::any_of(lostAt.begin(), lostAt.end(),
                                                    [&](int at) { return f >= at && f < at + lost; });
                    signal[ch][f] = zeroed ? 0.0 : (ch ? 0.7 : 1.0) * instrument.value(f - noteOn, ch);
                }
            }
            for (const int channels : {1, 2}) {
                for (const int bits : {16, 24}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", period " << period << ", " << channels
                                                    << " channel(s), " << bits << " bit");
                    const double full = std::ldexp(1.0, bits - 1) - 1;
                    PcmBuffer pcm(bits, channels, static_cast<uint32_t>(rate));
                    // Written in place: a frame at a time takes long in a sanitized build.
                    pcm.bytes.resize(static_cast<size_t>(frames) * pcm.format.nBlockAlign);
                    uint8_t* to = pcm.data();
                    for (int f = 0; f < frames; ++f) {
                        for (int ch = 0; ch < channels; ++ch) {
                            const int32_t v = static_cast<int32_t>(std::lround(full * signal[ch][f]));
                            for (int b = 0; b < bits / 8; ++b)
                                *to++ = static_cast<uint8_t>(v >> (8 * b));
                        }
                    }
                    Recorder recorder(pcm, frames);
                    const KVtake take = KVtake_prepare(&recorder.segment);
                    KVtakeArrival arrival;
                    arrival.periodFrames = period;
                    arrival.noteOnFrame = noteOn;
                    if (recorded) {
                        arrival.cycles.count = 1;
                        arrival.cycles.runs[0] = {recorded, period};
                    }
                    for (int run = 0; run < c.earlierRuns; ++run)
                        arrival.earlierZeros.push_back({lostAt[run] + c.earlierShift * period - noteOn, lost});
                    const KVtakeWhole whole = KVtake_checkWhole(take, arrival);
                    EXPECT_EQ(whole.fault, c.refusedRun >= 0 ? KVtakeWhole::ZeroPeriod : KVtakeWhole::None)
                        << "zeros at frame " << whole.zeroFrame << ", " << whole.zeroFrames << " frame(s), lost at "
                        << (lostAt.empty() ? -1 : lostAt[0]);
                    if (c.refusedRun >= 0) {
                        const int at = lostAt[c.refusedRun];
                        const int before = c.crossingBefore ? 1 : 0;
                        EXPECT_EQ(whole.zeroFrame, at - before);
                        EXPECT_EQ(whole.zeroFrames, lost + before);
                        EXPECT_EQ(whole.zeroCycleFrame, at);
                        EXPECT_EQ(whole.zeroCycleFrames, lost);
                        EXPECT_EQ(whole.periodFrames, period);
                        // What a retake is held against: every run no earlier take held.
                        ASSERT_EQ(whole.newZeros.size(), lostAt.size() - c.refusedRun);
                        EXPECT_EQ(whole.newZeros[0].afterNoteOn, at - before - noteOn);
                        EXPECT_EQ(whole.newZeros[0].frames, lost + before);
                    }
                    const bool heard = c.earlierShift == 0 && c.earlierRuns > 0;
                    EXPECT_EQ(whole.ownZeroFrame, heard ? lostAt[0] : -1);
                }
            }
        }
    }
}

TEST(Take, ALoopShorterThanTheCompareWindowIsLeftOff)
{
    // A loop start late in the note leaves less than the compare window
    // (1 % of the note, 200 frames) before the note's end: the loop of each
    // mode collapses and is switched off, its markers kept where they fell.
    const PcmBuffer pcm = squareTake(16, 1, 44100, 44100, 10001, 30000);
    struct Case {
        int mode;
        double loopStart;
        bool kept;
    };
    const Case cases[] = {{KV_LOOP_FORWARD, 30.0, true},
                          {KV_LOOP_FORWARD_BACKWARD, 30.0, true},
                          {KV_LOOP_FORWARD, 99.99, false},
                          {KV_LOOP_FORWARD_BACKWARD, 99.99, false},
                          {KV_LOOP_NONE, 99.99, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", loop start " << c.loopStart << " %");
        KVrecordsettings s = defaults();
        s.autoloop = static_cast<uint8_t>(c.mode);
        s.loopstart = c.loopStart;
        const KVmsl_key k = analyse(pcm, s);
        EXPECT_EQ(KVtake_loopLeftOff(k, s), !c.kept);
        EXPECT_EQ(k.loopMode, c.kept ? c.mode : KV_LOOP_NONE);
        if (c.mode != KV_LOOP_NONE) {
            if (c.kept)
                EXPECT_GE(k.Loop_Out - k.Loop_In, 200);
            else
                EXPECT_LT(k.Loop_Out - k.Loop_In, 200);
        }
        EXPECT_LE(k.Note_In, k.Loop_In);
        EXPECT_LE(k.Loop_In, k.Loop_Out);
        EXPECT_LE(k.Loop_Out, k.Note_Out);
    }
}
