#include "dsp_pcm_fixture.h"
#include "kv_dsp.h"
#include "kv_keysample.h"
#include "kv_loop_search_case.h"
#include "kv_projects.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// A tone of exactly 100 frames per period, decaying by `decay` per frame.
PcmBuffer periodic(int bits, int channels, int frames, double decay = 0.0)
{
    PcmBuffer pcm(bits, channels);
    for (int i = 0; i < frames; ++i) {
        const double amplitude = 12000.0 * (1.0 - decay * i);
        const int v = static_cast<int>(std::lround(amplitude * std::sin(2.0 * M_PI * (i % 100) / 100.0)));
        pcm.frame(pcm.scaled(v), pcm.scaled(-v / 2));
    }
    return pcm;
}

// The score of one candidate as written out plainly: mean absolute difference
// on the 16-bit scale, clamped to 32000.
int plainScore(const PcmBuffer& pcm, int loopStart, int j, int window)
{
    double sum = 0;
    for (int k = 0; k < window; ++k)
        for (int c = 0; c < pcm.channels(); ++c) {
            const int a = pcm.sample(loopStart + k, c);
            const int b = pcm.sample(j + k, c);
            if (pcm.bits() == 8)
                sum += std::abs(a - b) * 128;
            else if (pcm.bits() == 24)
                sum += std::abs((a >> 8) - (b >> 8));
            else
                sum += std::abs(a - b);
        }
    return static_cast<int>(std::min(32000.0, sum / (window * pcm.channels())));
}

int search(const PcmBuffer& pcm, int loopStart, int from, int to, int window, int* candidates,
           int count, int snap = 0, int stepping = 0)
{
    return KVdsp_searchLoopOut(&pcm.format, pcm.data(), pcm.size(), loopStart, from, to, window,
                               candidates, count, snap, stepping);
}

// The test thread's job: its reports, and a cancel at the first one when asked.
struct RecordingListener {
    std::vector<float> fractions;
    std::vector<unsigned> seconds;
    bool cancelOnFirst = false;
    std::unique_ptr<KVthreadJob> job;
    // A job of its own for the searches from here on.
    void newJob()
    {
        job.reset(); // its scope ends before the next one begins
        job = std::make_unique<KVthreadJob>([this](float fraction, unsigned secondsLeft, const std::string&) {
            fractions.push_back(fraction);
            seconds.push_back(secondsLeft);
            if (cancelOnFirst)
                job->cancel();
        });
    }
};

class LoopSearch : public testing::Test {
protected:
    RecordingListener listener;
    void SetUp() override
    {
        listener.newJob();
        KVdsp_reset();
    }
    void TearDown() override
    {
        listener.job.reset();
        KVdsp_reset();
    }
};

} // namespace

TEST_F(LoopSearch, PeriodicToneLoopsOnThePeriodLatestFirst)
{
    for (int bits : {8, 16, 24}) {
        SCOPED_TRACE(bits);
        const PcmBuffer pcm = periodic(bits, 2, 5000);
        int candidates[5];
        // Every multiple of 100 scores 0; equal scores go to the later frame and
        // each pick masks 100 frames (the window) either side.
        EXPECT_EQ(search(pcm, 1000, 1500, 3000, 100, candidates, 5), 2900);
        EXPECT_EQ(std::vector<int>(candidates, candidates + 5),
                  (std::vector<int>{2900, 2700, 2500, 2300, 2100}));
        EXPECT_EQ(plainScore(pcm, 1000, 2900, 100), 0);
        // Without a list the single pick is returned. Progress rises to 1.
        listener.fractions.clear();
        EXPECT_EQ(search(pcm, 1000, 1500, 3000, 100, nullptr, 5), 2900);
        ASSERT_EQ(listener.fractions.size(), 3u); // 1500 candidates, one report per 513
        EXPECT_FLOAT_EQ(listener.fractions.back(), 1.0f);
        EXPECT_TRUE(std::is_sorted(listener.fractions.begin(), listener.fractions.end()));
    }
}

TEST_F(LoopSearch, CandidatesAreOrderedByScoreAndSpreadApart)
{
    // A decaying tone: the closer a period lies to the loop start, the better.
    const PcmBuffer pcm = periodic(16, 1, 6000, 2e-5);
    int candidates[5];
    EXPECT_EQ(search(pcm, 1000, 1500, 3500, 100, candidates, 5), 1500);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5),
              (std::vector<int>{1500, 1600, 1700, 1800, 1900}));
    for (int i = 0; i + 1 < 5; ++i) {
        EXPECT_LE(plainScore(pcm, 1000, candidates[i], 100), plainScore(pcm, 1000, candidates[i + 1], 100));
        EXPECT_GE(std::abs(candidates[i + 1] - candidates[i]), 100);
    }
    // The mask is min(window, rate / 10): at 500 Hz that is 50 frames, so on
    // an undamped tone every period is picked in turn.
    PcmBuffer slow = periodic(16, 1, 5000);
    slow.format.nSamplesPerSec = 500;
    search(slow, 1000, 1500, 3000, 100, candidates, 5);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5),
              (std::vector<int>{2900, 2800, 2700, 2600, 2500}));
}

TEST_F(LoopSearch, SnappedPicksMaskAroundWhereTheyLanded)
{
    // Loop start on a peak (frame 25 of the 100-frame period): every peak of
    // the range scores 0, the latest first; snapping moves it 25 frames back
    // to the crossing at 2900. The mask (20 frames, the window) lies around
    // 2900 and leaves the peak at 2925 free, so it is picked, and snapped,
    // again: the list repeats one crossing. Masking around the unsnapped pick
    // would walk back a period per candidate instead.
    const PcmBuffer pcm = periodic(16, 1, 5000);
    int candidates[5];
    EXPECT_EQ(search(pcm, 1025, 1500, 3000, 20, candidates, 5, 1), 2900);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5), (std::vector<int>{2900, 2900, 2900, 2900, 2900}));
    // Unsnapped, each peak masks its own neighbourhood.
    EXPECT_EQ(search(pcm, 1025, 1500, 3000, 20, candidates, 5, 0), 2925);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5), (std::vector<int>{2925, 2825, 2725, 2625, 2525}));
}

TEST_F(LoopSearch, MatchesAPlainSearchOnNoiseInEveryFormat)
{
    std::mt19937 random(7);
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << bits << " bit, " << channels << " ch");
            PcmBuffer pcm(bits, channels);
            std::uniform_int_distribution<int> value(bits == 8 ? 0 : -32768, bits == 8 ? 255 : 32767);
            for (int i = 0; i < 3000 * channels; ++i)
                pcm.push(bits == 24 ? value(random) * 256 + (i & 0xFF) : value(random));
            // Windows of 1, 37 and 700 frames exercise every kernel length.
            for (int window : {1, 37, 700}) {
                int best = -1;
                int bestScore = 1 << 30;
                for (int j = 200 + window; j < std::min(2500, 3000 - window); ++j) {
                    const int score = plainScore(pcm, 200, j, window);
                    if (score <= bestScore) {
                        best = j;
                        bestScore = score;
                    }
                }
                EXPECT_EQ(search(pcm, 200, 0, 2500, window, nullptr, 0), best) << window;
            }
        }
}

TEST_F(LoopSearch, NoCandidates)
{
    const PcmBuffer pcm = periodic(16, 2, 2000);
    int candidates[5];
    // The range lies before loop start + window: every pick is the range end.
    EXPECT_EQ(search(pcm, 1000, 500, 1050, 100, candidates, 5), 1050);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5), std::vector<int>(5, 1050));
    // A window longer than half the sample: the end clamped to frames - window,
    // moved onto a zero crossing when snapping.
    EXPECT_EQ(search(pcm, 0, 0, 1900, 1200, candidates, 5), 800);
    EXPECT_EQ(search(pcm, 0, 0, 1900, 1213, candidates, 5, 1), 800);
    EXPECT_EQ(candidates[4], 800);
}

TEST_F(LoopSearch, AllScoresAtTheLimitPickTheLastCandidate)
{
    // 8 bit: reference 0x00 against 0xFF everywhere else, 255 x 128 is clamped.
    PcmBuffer pcm(8, 1);
    for (int i = 0; i < 1400; ++i)
        pcm.frame(i < 1100 ? 0x00 : 0xFF);
    int candidates[5];
    EXPECT_EQ(search(pcm, 0, 1100, 1300, 100, candidates, 5), 1299);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5), std::vector<int>(5, 1299));
    EXPECT_EQ(plainScore(pcm, 0, 1200, 100), 32000);
}

TEST_F(LoopSearch, InvalidArgumentsReturnTheSearchStart)
{
    const PcmBuffer pcm = periodic(16, 1, 2000);
    int candidates[5] = {7, 7, 7, 7, 7};
    listener.job->cancel();
    EXPECT_EQ(KVdsp_searchLoopOut(&pcm.format, nullptr, pcm.size(), 0, 300, 900, 100, candidates, 5, 0, 0), 300);
    EXPECT_TRUE(KVprogress_isCancelled()); // the job's token is its own: no search clears it
    EXPECT_EQ(search(pcm, 0, 300, 900, 0, candidates, 5), 300);
    EXPECT_EQ(KVdsp_searchLoopOut(nullptr, pcm.data(), pcm.size(), 0, 300, 900, 100, candidates, 5, 0, 0), 300);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5), std::vector<int>(5, 7));
}

TEST_F(LoopSearch, CancelReturnsMinusOneAndKeepsTheCandidates)
{
    const PcmBuffer pcm = periodic(16, 2, 5000);
    int candidates[5] = {11, 12, 13, 14, 15};
    listener.cancelOnFirst = true;
    EXPECT_EQ(search(pcm, 1000, 1100, 3000, 100, candidates, 5), -1);
    EXPECT_EQ(std::vector<int>(candidates, candidates + 5), (std::vector<int>{11, 12, 13, 14, 15}));
    EXPECT_EQ(listener.fractions.size(), 1u);

    // The next job's search runs to the end.
    listener.cancelOnFirst = false;
    listener.newJob();
    EXPECT_EQ(search(pcm, 1000, 1100, 3000, 100, candidates, 5), 2900);
    EXPECT_EQ(candidates[0], 2900);
}

TEST_F(LoopSearch, TimeEstimateDoesNotOverflow)
{
    // 300,000 candidates x 10,000 frames: 3e9 comparisons, 300 s at factor 1.
    KVdsp_setLoopSearchTimeFactor(16, 1, 1.0);
    PcmBuffer pcm(16, 1);
    pcm.bytes.assign(2 * 330000, 0);
    listener.cancelOnFirst = true;
    EXPECT_EQ(search(pcm, 0, 10000, 310000, 10000, nullptr, 0), -1);
    ASSERT_EQ(listener.seconds.size(), 1u);
    EXPECT_GT(listener.seconds[0], 290u);
    EXPECT_LE(listener.seconds[0], 300u);
}

TEST_F(LoopSearch, ZeroCrossingStepping)
{
    // Loop start on a crossing: only crossings are scored, and the best is one.
    const PcmBuffer pcm = periodic(16, 1, 5000);
    int candidates[5];
    const int best = search(pcm, 1000, 1500, 3000, 100, candidates, 5, 0, 1);
    EXPECT_EQ(best, 2900);
    for (int c : candidates)
        EXPECT_EQ(KVdsp_findZeroCrossing(&pcm.format, pcm.data(), pcm.size(), c, 0, 0), c) << c;

    // Loop start off a crossing: every frame is scored, as without stepping.
    const PcmBuffer decaying = periodic(16, 1, 6000, 2e-5);
    int plain[5];
    int stepped[5];
    search(decaying, 1010, 1500, 3500, 100, plain, 5);
    search(decaying, 1010, 1500, 3500, 100, stepped, 5, 0, 1);
    EXPECT_EQ(std::vector<int>(plain, plain + 5), std::vector<int>(stepped, stepped + 5));
    EXPECT_EQ(plain[0], 1510);
}

TEST_F(LoopSearch, TimeFactors)
{
    EXPECT_EQ(KVdsp_loopSearchTimeFactor(16, 2, 0), -1.0);
    EXPECT_DOUBLE_EQ(KVdsp_loopSearchTimeFactor(16, 2, 1), -1.0 / 15.0);
    EXPECT_EQ(KVdsp_loopSearchTimeFactor(12, 1, 0), 0.0);
    KVdsp_setLoopSearchTimeFactor(24, 1, 3.0);
    KVdsp_setLoopSearchTimeFactor(8, 2, 2.0);
    EXPECT_EQ(KVdsp_loopSearchTimeFactor(24, 1, 0), 3.0);
    EXPECT_EQ(KVdsp_loopSearchTimeFactor(8, 6, 0), 2.0); // any channel count but 1 is stereo
    EXPECT_DOUBLE_EQ(KVdsp_loopSearchTimeFactor(8, 2, 1), 2.0 / 15.0);
    EXPECT_EQ(KVdsp_loopSearchTimeFactor(24, 2, 0), -1.0);
    // 20,000 frames x 441,000 frames overflows 32 bits.
    EXPECT_DOUBLE_EQ(KVdsp_loopSearchSeconds(20000, 1000, 442000, 0.5), 441.0);
}

// Cancels the loop search at its first progress report.
class CancelAtOnce {
public:
    CancelAtOnce() : job_([this](float, unsigned, const std::string&) { job_.cancel(); }) {}

private:
    KVthreadJob job_;
};

TEST(KeyLoopOut, SearchOnTheLoadedKeySample)
{
    // A sine with a period of 100 frames: every loop end on a period matches.
    std::vector<int16_t> wave(20000);
    for (size_t i = 0; i < wave.size(); i++)
        wave[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * static_cast<double>(i) / 100.0));
    KVtestDataFolder folder;
    ASSERT_NE(KVprj_allocateArray(), nullptr);
    KVprj_reset();
    KVprj_create();
    KVmsl_create();
    ASSERT_NE(KVmsl_current(), nullptr);
    KVmsl_key& key = KVmsl_current()->keys[60];
    KVsample sample = {};
    sample.format = PcmBuffer(16, 1, 44100).format;
    sample.data = reinterpret_cast<uint8_t*>(wave.data());
    sample.dataBytes = static_cast<int32_t>(wave.size() * 2);
    sample.frames = static_cast<int32_t>(wave.size());
    sample.setKeyRecord(&key);
    auto prepare = [&key](uint8_t mode) { kvSetLoopSearchCase(key, mode); };

    prepare(KV_LOOP_NONE);
    const KVmsl_key before = key;
    KVkey_searchLoopOut(&sample);
    EXPECT_EQ(std::memcmp(&before, &key, sizeof key), 0);

    prepare(KV_LOOP_FORWARD);
    KVkey_searchLoopOut(&sample);
    kvExpectLoopOutOnThePeriod(key);

    prepare(KV_LOOP_FORWARD);
    key.Loop_In = 1010; // off a zero crossing: every frame is scored, with progress reports
    key.LoopSearch_Out = 30000; // past the end: only a finished search clamps it
    const KVmsl_key beforeCancel = key;
    {
        CancelAtOnce cancel;
        EXPECT_FALSE(KVkey_searchLoopOut(&sample));
    }
    // A cancelled search keeps the whole record: loop end, candidates, window.
    EXPECT_EQ(std::memcmp(&beforeCancel, &key, sizeof key), 0);

    // Without a current multisample nothing happens.
    prepare(KV_LOOP_FORWARD);
    KVmsl_key detached = key;
    sample.setKeyRecord(&detached);
    KVprj_reset();
    KVkey_searchLoopOut(&sample);
    EXPECT_EQ(detached.Loop_Out, 5050);

    KVkey_searchLoopOut(nullptr);
    sample.setKeyRecord(nullptr);
    KVkey_searchLoopOut(&sample);
}
