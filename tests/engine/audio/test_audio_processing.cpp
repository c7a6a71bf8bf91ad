// The stream processing on synthetic buffers: levels, capture, the playlist,
// the monitor ring, sample playback set-up and the oscillator's tone.
#include "audio_test_support.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_projects.h"
#include "kv_records.h"
#include "kv_sample_fixtures.h"
#include "kv_take.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

class AudioProcessing : public ::testing::Test {
protected:
    void SetUp() override { kvPrepareEngine(kvTestParams(1000, 16, 2), kvTestParams(1000, 16, 1)); }
    void TearDown() override
    {
        KVaudio_resetEngineState();
        for (KVaudiosegment* segment : {&noteSegment_, &loopSegment_, &releaseSegment_})
            KVaudio_resetSegment(segment);
    }

    KVaudioengine* engine() { return KVaudio_getRecorder(); }

    // A mono 16-bit segment whose frame i holds base + i.
    static void fill(KVaudiosegment* segment, int frames, int base, bool repeat, float scale = 1.0f)
    {
        KVaudio_resetSegment(segment);
        segment->params = KVaudio_getRecorder()->outputParams;
        segment->frames = frames;
        segment->bytes = frames * 2;
        segment->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(frames) * 2));
        for (int i = 0; i < frames; i++) {
            const int16_t v = static_cast<int16_t>(base + i);
            std::memcpy(segment->data + 2 * i, &v, 2);
        }
        segment->repeat = repeat;
        segment->frameIndexScale = scale;
    }

    // One output buffer; 16-bit samples when the output is 16-bit.
    std::vector<int16_t> play(unsigned long frames)
    {
        const KVaudioparams& format = engine()->outputParams;
        std::vector<int16_t> out((frames * format.numberOfChannels * format.bitsPerSample / 8 + 1) / 2, 0x5555);
        KVaudio_processOutput(engine(), out.data(), frames);
        return out;
    }

    RecordingListener listener;
    // Segments of the test's own for the playlist.
    KVaudiosegment noteSegment_, loopSegment_, releaseSegment_;
};

TEST_F(AudioProcessing, InputLevelsPerFormat)
{
    KVaudio_addListener(&listener);
    struct Case {
        int bits, channels;
        std::vector<uint8_t> bytes;
        float left, right;
    };
    const Case cases[] = {
        // stereo 16-bit: left peak 16384, right only negative
        {16, 2, {0x00, 0x40, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x80}, 16384.0f / 32767.0f, 0.0f},
        // mono: right stays 0
        {16, 1, {0xFF, 0x7F, 0x00, 0x01}, 1.0f, 0.0f},
        // 24-bit full scale positive and a negative right channel
        {24, 2, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}, 2147483392.0f / 2147483647.0f, 0.0f},
        {24, 1, {0x00, 0x00, 0x40}, 1073741824.0f / 2147483647.0f, 0.0f},
        // 8-bit signed
        {8, 2, {64, 0x81, 0x80, 127}, 64.0f / 127.0f, 1.0f},
    };
    for (const Case& c : cases) {
        listener.inputLevels.clear();
        engine()->inputParams = kvTestParams(1000, c.bits, c.channels);
        const unsigned long frames = c.bytes.size() / (c.bits / 8) / c.channels;
        KVaudio_processInput(engine(), c.bytes.data(), frames);
        ASSERT_EQ(listener.inputLevels.size(), 1u) << c.bits << " bit";
        EXPECT_FLOAT_EQ(listener.inputLevels[0].left, c.left) << c.bits << " bit " << c.channels;
        EXPECT_FLOAT_EQ(listener.inputLevels[0].right, c.right) << c.bits << " bit " << c.channels;
    }
    // No input buffer: nothing to measure.
    listener.inputLevels.clear();
    KVaudio_processInput(engine(), nullptr, 16);
    EXPECT_TRUE(listener.inputLevels.empty());

    // Output levels through the level functions with the input flag clear.
    const int16_t samples[] = {100, -5, 32767, -32768};
    KVaudio_notifyLevels16(samples, 2, 2, 32767, false);
    ASSERT_EQ(listener.outputLevels.size(), 1u);
    EXPECT_FLOAT_EQ(listener.outputLevels[0].left, 1.0f);
    EXPECT_FLOAT_EQ(listener.outputLevels[0].right, 0.0f);
}

TEST_F(AudioProcessing, RecordingBufferIsSizedAndZeroed)
{
    engine()->inputParams = kvTestParams(44100, 16, 2);
    ASSERT_EQ(KVaudio_startRecording(1.0), 1);
    const KVaudiosegment& take = engine()->recordBuffer;
    EXPECT_EQ(take.frames, 44100);
    EXPECT_EQ(take.bytes, 176400);
    EXPECT_EQ(take.position, 0);
    EXPECT_TRUE(KVaudio_isRecording());
    for (int i = 0; i < take.bytes; i++)
        ASSERT_EQ(take.data[i], 0) << i;
    KVaudio_stopRecording();
    EXPECT_FALSE(KVaudio_isRecording());
}

TEST_F(AudioProcessing, EndOfTakeAtAndAcrossBufferBoundary)
{
    struct Case {
        double seconds;           // at 1000 Hz
        unsigned long bufferSize; // frames per callback
        std::vector<int> copied;  // position after each callback
        std::vector<bool> recording;
    };
    const Case cases[] = {
        {0.1, 512, {100}, {false}},                      // less room than a buffer
        {0.512, 512, {512, 512}, {true, false}},         // exactly a buffer: the next one ends it
        {1.0, 400, {400, 800, 1000}, {true, true, false}},
        {0.0, 256, {0}, {false}},                        // an empty take ends at once
    };
    for (const Case& c : cases) {
        engine()->inputParams = kvTestParams(1000, 16, 1);
        ASSERT_EQ(KVaudio_startRecording(c.seconds), 1);
        std::vector<int16_t> input(c.bufferSize);
        for (size_t step = 0; step < c.copied.size(); step++) {
            for (size_t i = 0; i < input.size(); i++)
                input[i] = static_cast<int16_t>(step * 1000 + i + 1);
            KVaudio_processInput(engine(), input.data(), c.bufferSize);
            EXPECT_EQ(engine()->recordBuffer.position, c.copied[step]) << c.seconds << " step " << step;
            EXPECT_EQ(KVaudio_isRecording(), c.recording[step]) << c.seconds << " step " << step;
        }
        // Every frame landed where it belongs.
        const KVaudiosegment& take = engine()->recordBuffer;
        for (int f = 0; f < take.position; f++) {
            int16_t v;
            std::memcpy(&v, take.data + 2 * f, 2);
            const int step = f / static_cast<int>(c.bufferSize);
            ASSERT_EQ(v, step * 1000 + f % static_cast<int>(c.bufferSize) + 1) << c.seconds << " frame " << f;
        }
    }
}

TEST_F(AudioProcessing, EightBitTakesAreStoredUnsigned)
{
    engine()->inputParams = kvTestParams(1000, 8, 2);
    ASSERT_EQ(KVaudio_startRecording(0.004), 1);
    const int8_t input[] = {0, 127, -128, -1};
    KVaudio_processInput(engine(), input, 2);
    KVaudio_processInput(engine(), nullptr, 2); // a missing buffer records silence
    const uint8_t expected[] = {0x80, 0xFF, 0x00, 0x7F, 0x80, 0x80, 0x80, 0x80};
    ASSERT_EQ(engine()->recordBuffer.bytes, 8);
    EXPECT_EQ(std::memcmp(engine()->recordBuffer.data, expected, 8), 0);
}

TEST_F(AudioProcessing, FlaggedBuffersCountAsLostFramesOfTheTake)
{
    // An xrun reported before a buffer (input the device dropped or made up;
    // on JACK every xrun of the server), as the backends' loops hand it over.
    engine()->inputParams = kvTestParams(1000, 16, 1);
    std::vector<int16_t> input(64, 7);
    auto callback = [&](bool xrun, bool duplex) {
        KVinputStatus status;
        status.xrun = xrun;
        if (duplex) {
            std::vector<int16_t> output(64);
            KVaudio_duplexBuffer(engine(), input.data(), output.data(), 64, status);
        } else {
            KVaudio_inputBuffer(engine(), input.data(), 64, status);
        }
    };
    callback(true, false); // no take: nothing to spoil
    ASSERT_EQ(KVaudio_startRecording(1.0), 1);
    EXPECT_EQ(KVaudio_lostFrames(), 0);
    callback(false, false);
    callback(false, true);
    EXPECT_EQ(KVaudio_lostFrames(), 0);
    callback(true, false);
    callback(true, true);
    callback(true, false);
    EXPECT_EQ(KVaudio_lostFrames(), 3 * 64);
    // The first flagged buffer names where the loss began.
    EXPECT_EQ(KVaudio_takeLoss().atFrame, 2 * 64);
    EXPECT_EQ(KVaudio_takeLoss().seen, KVinputLoss::DeviceFlag);
    // The flagged buffers are recorded all the same: the take keeps its length.
    EXPECT_EQ(engine()->recordBuffer.position, 5 * 64);
    // The next take starts clean, also in a buffer of the same size.
    ASSERT_EQ(KVaudio_startRecording(1.0), 1);
    EXPECT_EQ(KVaudio_lostFrames(), 0);
}

// The JACK layer gives each buffer the server's frame count of its cycle.
// Cycles our client never ran show as the count running ahead of the frames
// we got: lost input at the take's frame where they belonged, whether or not
// the server reported an xrun (PipeWire's JACK library reports none for a
// cycle its node of ours missed). One buffer's count read late and the next
// on time, or a gap long before the take, loses the take nothing.
TEST_F(AudioProcessing, CyclesTheServersFrameCountSkippedAreLostWhereTheyBelonged)
{
    const int kRate = 8000, kPeriod = 64;
    struct Case {
        const char* what;
        int gapBuffer;  // take buffer before which the count skips (below 0: before the take); 0: none
        int skipped;    // periods the count skips there
        bool xrun;      // the server reports it
        int lateBuffer; // this buffer's count reads a period ahead, the next one's is on time; 0: none
        int64_t lost;
    };
    const Case cases[] = {
        {"a period skipped, no xrun reported", 50, 1, false, 0, kPeriod},
        {"a period skipped beside its xrun", 50, 1, true, 0, kPeriod},
        {"three periods skipped", 50, 3, false, 0, 3 * kPeriod},
        {"one buffer's count read a period late", 0, 0, false, 50, 0},
        {"a gap long before the take", -30, 1, true, 0, 0},
    };
    engine()->inputParams = kvTestParams(kRate, 16, 1);
    struct OnJack {
        OnJack() { KVaudio_getRecorder()->inputOnJack = true; }
        ~OnJack() { KVaudio_getRecorder()->inputOnJack = false; }
    } onJack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t cycle = 0; // the server's cycles so far
        engine()->lastInputTime = -1.0; // a stream opened afresh
        std::vector<int16_t> buffer(kPeriod, 1000);
        auto deliver = [&](int b) {
            if (c.skipped && b == c.gapBuffer)
                cycle += c.skipped;
            KVinputStatus status;
            status.streamTime = static_cast<double>((cycle + (c.lateBuffer && b == c.lateBuffer)) * kPeriod) / kRate;
            status.xrun = c.xrun && b == c.gapBuffer;
            cycle++;
            KVaudio_inputBuffer(engine(), buffer.data(), kPeriod, status);
        };
        for (int b = -40; b < 0; b++)
            deliver(b);
        ASSERT_EQ(KVaudio_startRecording(100.0 * kPeriod / kRate), 1);
        for (int b = 0; KVaudio_isRecording(); b++) {
            ASSERT_LT(b, 200);
            deliver(b);
        }
        const KVinputLoss loss = KVaudio_takeLoss();
        EXPECT_EQ(loss.frames, c.lost);
        EXPECT_EQ(KVaudio_takePeriodFrames(), kPeriod);
        if (c.lost) {
            EXPECT_EQ(loss.atFrame, c.gapBuffer * kPeriod);
            EXPECT_EQ(loss.seen, KVinputLoss::FrameCount);
            const KVtakeWhole whole = KVtake_checkWhole(KVtake_prepare(&engine()->recordBuffer), KVtake_arrival(0));
            EXPECT_EQ(whole.fault, KVtakeWhole::LostFrames);
            EXPECT_EQ(whole.lostAtFrame, c.gapBuffer * kPeriod);
        } else {
            EXPECT_EQ(loss.seen, KVinputLoss::None);
        }
    }
}

// The input callback notes where each buffer of the take began: the take's
// cycle boundaries, on which alone a cycle an instrument's client skipped
// leaves its zeros. Steady buffers take one run, whatever the take's
// length; a change of the server's buffer length starts another, and the
// zeros of a lost buffer are found on the boundaries the take really had,
// not on those of its first length. A buffer length changing with every
// buffer fills the bounded record, past which no boundary is known.
TEST_F(AudioProcessing, TheTakesCycleBoundariesAreWhereItsBuffersBegan)
{
    const int kRate = 8000;
    struct Case {
        const char* what;
        std::vector<int> sizes; // of the take's buffers, the last repeated to the take's end
        int zerosAt, zeros;     // digital zeros in the tone (0: none)
        std::vector<KVtakeCycles::Run> runs;
        bool refused;
    };
    const Case cases[] = {
        {"steady buffers", {64}, 0, 0, {{0, 64}}, false},
        {"a buffer of zeros on a boundary", {64}, 40 * 64, 64, {{0, 64}}, true},
        {"the buffers grow to 128 frames", {64, 64, 64, 64, 128}, 0, 0, {{0, 64}, {256, 128}}, false},
        {"a buffer of zeros after the growth", {64, 64, 64, 64, 128}, 256 + 20 * 128, 128, {{0, 64}, {256, 128}},
         true},
        {"zeros on the first length's boundaries only", {64, 64, 64, 64, 128}, 256 + 20 * 128 + 64, 64,
         {{0, 64}, {256, 128}}, false},
    };
    engine()->inputParams = kvTestParams(kRate, 16, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KVaudio_startRecording(1.0), 1);
        int64_t f = 0;
        for (size_t b = 0; KVaudio_isRecording(); b++) {
            ASSERT_LT(b, 1000u);
            const int size = c.sizes[std::min(b, c.sizes.size() - 1)];
            std::vector<int16_t> buffer(static_cast<size_t>(size));
            for (int16_t& v : buffer) {
                const bool zero = f >= c.zerosAt && f < c.zerosAt + c.zeros;
                v = zero ? 0 : static_cast<int16_t>(std::lround(8000.0 * std::sin((f + 1) * 2.0 * M_PI / 37.7)));
                f++;
            }
            KVaudio_inputBuffer(engine(), buffer.data(), static_cast<unsigned long>(size));
        }
        const KVtakeCycles cycles = KVaudio_takeCycles();
        ASSERT_EQ(cycles.count, static_cast<int32_t>(c.runs.size()));
        for (int32_t i = 0; i < cycles.count; i++) {
            EXPECT_EQ(cycles.runs[i].firstFrame, c.runs[i].firstFrame) << i;
            EXPECT_EQ(cycles.runs[i].frames, c.runs[i].frames) << i;
        }
        EXPECT_EQ(cycles.knownUntil, INT32_MAX);
        const KVtakeWhole whole = KVtake_checkWhole(KVtake_prepare(&engine()->recordBuffer), KVtake_arrival(0));
        EXPECT_EQ(whole.fault, c.refused ? KVtakeWhole::ZeroPeriod : KVtakeWhole::None)
            << "zeros at frame " << whole.zeroFrame;
        if (c.refused) {
            EXPECT_EQ(whole.zeroCycleFrame, c.zerosAt);
            EXPECT_EQ(whole.zeroCycleFrames, c.zeros);
        }
    }
    // Lengths that change with every buffer: the first runs are kept.
    ASSERT_EQ(KVaudio_startRecording(1.0), 1);
    std::vector<int16_t> buffer(64, 1000);
    int64_t at = 0, knownUntil = -1;
    for (int b = 0; KVaudio_isRecording(); b++) {
        const int size = b % 2 ? 32 : 64;
        if (b == KV_TAKE_CYCLE_RUNS)
            knownUntil = at;
        KVaudio_inputBuffer(engine(), buffer.data(), static_cast<unsigned long>(size));
        at += size;
    }
    const KVtakeCycles cycles = KVaudio_takeCycles();
    EXPECT_EQ(cycles.count, KV_TAKE_CYCLE_RUNS);
    EXPECT_EQ(cycles.runs[KV_TAKE_CYCLE_RUNS - 1].firstFrame, (KV_TAKE_CYCLE_RUNS / 2 - 1) * 96 + 64);
    EXPECT_EQ(cycles.knownUntil, knownUntil);
    // The next take starts a record of its own.
    ASSERT_EQ(KVaudio_startRecording(1.0), 1);
    EXPECT_EQ(KVaudio_takeCycles().count, 0);
    EXPECT_EQ(KVaudio_takeCycles().knownUntil, INT32_MAX);
}

// A client that ran late leaves its buffer of the cycle before in our input:
// the take holds a period that repeats the one before it exactly. Takes fed
// buffer by buffer as the JACK input callback gets them (the server's frame
// time running on, its xrun flagging a buffer): one holding such a period
// near an xrun is recorded again, however the report and the period lie; a
// whole take beside an xrun, a repeat far from any xrun or without one, and
// silence or a level standing still are kept.
TEST_F(AudioProcessing, StalePeriodBesideAnXrunIsRecordedAgain)
{
    const int kRate = 8000, kPeriod = 64, kNone = INT_MIN;
    struct Case {
        const char* what;
        int noteBuffer;  // the tone starts here; before it, the lead level
        int lead;        // 16-bit value before the tone
        int staleBuffer; // repeats the buffer before it; -1: none
        int xrunBuffer;  // flagged with an xrun, take buffers (below 0: before the take); kNone: none
        KVtakeWhole::Fault fault;
    };
    const Case cases[] = {
        {"stale period, the xrun reported two buffers later", 0, 0, 50, 52, KVtakeWhole::StalePeriod},
        {"stale period, the xrun flagged in its own buffer", 0, 0, 50, 50, KVtakeWhole::StalePeriod},
        {"stale period, the xrun reported twelve buffers later", 0, 0, 50, 62, KVtakeWhole::StalePeriod},
        {"stale period ten buffers after the xrun", 0, 0, 60, 50, KVtakeWhole::StalePeriod},
        {"stale first buffers, the xrun just before the take", 0, 0, 2, -3, KVtakeWhole::StalePeriod},
        {"whole take beside an xrun", 0, 0, -1, 50, KVtakeWhole::None},
        {"stale-looking period without an xrun", 0, 0, 50, kNone, KVtakeWhole::None},
        {"stale-looking period long before the xrun", 0, 0, 50, 90, KVtakeWhole::None},
        {"stale-looking period long after the xrun", 0, 0, 150, 50, KVtakeWhole::None},
        {"silence repeating beside an xrun", 100, 0, 50, 50, KVtakeWhole::None},
        {"a level standing still beside an xrun", 100, 900, 50, 50, KVtakeWhole::None},
    };
    engine()->inputParams = kvTestParams(kRate, 16, 1);
    // The input on JACK for this test alone: the engine's reset keeps it.
    struct OnJack {
        OnJack() { KVaudio_getRecorder()->inputOnJack = true; }
        ~OnJack() { KVaudio_getRecorder()->inputOnJack = false; }
    } onJack;
    // The tone at frame f of the take: its period no divisor of the buffer's.
    auto tone = [](int64_t f) { return static_cast<int16_t>(std::lround(8000.0 * std::sin(f * 2.0 * M_PI / 37.7))); };
    int64_t cycle = 0; // the server's cycles so far
    auto deliver = [&](const std::vector<int16_t>& buffer, bool xrun) {
        KVinputStatus status;
        status.streamTime = static_cast<double>(cycle++ * kPeriod) / kRate;
        status.xrun = xrun;
        KVaudio_inputBuffer(engine(), buffer.data(), kPeriod, status);
    };
    for (const Case& c : cases) {
        std::vector<int16_t> buffer(kPeriod, 0), before(kPeriod, 0);
        // The stream runs a while before the take, long past any earlier xrun.
        for (int b = -40; b < 0; b++)
            deliver(buffer, b == c.xrunBuffer);
        ASSERT_EQ(KVaudio_startRecording(200.0 * kPeriod / kRate), 1) << c.what;
        for (int b = 0; KVaudio_isRecording(); b++) {
            ASSERT_LT(b, 400) << c.what;
            before.swap(buffer);
            if (b != c.staleBuffer) {
                for (int i = 0; i < kPeriod; i++) {
                    const int64_t f = static_cast<int64_t>(b) * kPeriod + i;
                    buffer[i] = b < c.noteBuffer ? static_cast<int16_t>(c.lead) : tone(f);
                }
            } else {
                buffer = before;
            }
            deliver(buffer, b == c.xrunBuffer);
        }
        EXPECT_EQ(KVaudio_lostFrames(), 0) << c.what;
        EXPECT_EQ(KVaudio_takeXruns().count, c.xrunBuffer == kNone ? 0 : 1) << c.what;
        const KVtakeWhole whole = KVtake_checkWhole(KVtake_prepare(&engine()->recordBuffer), KVtake_arrival(0));
        EXPECT_EQ(whole.fault, c.fault) << c.what;
        EXPECT_EQ(whole.recordAgain(), c.fault != KVtakeWhole::None) << c.what;
        if (c.fault == KVtakeWhole::StalePeriod) {
            EXPECT_EQ(whole.staleFrame, c.staleBuffer * kPeriod) << c.what;
            EXPECT_EQ(whole.periodFrames, kPeriod) << c.what;
        }
    }
    // A take that lost frames is recorded again for them, stale period or not.
    engine()->lostFrames = 3 * kPeriod;
    const KVtakeWhole lost = KVtake_checkWhole(KVtake_prepare(&engine()->recordBuffer), KVtake_arrival(0));
    EXPECT_EQ(lost.fault, KVtakeWhole::LostFrames);
    EXPECT_EQ(lost.lostFrames, 3 * kPeriod);
}

// The peak of a stretch of the take, as the recording pass measures a lead-in:
// signed stream samples of every depth, the 8-bit ones stored unsigned.
TEST_F(AudioProcessing, TakePeakReadsTheCapturedFramesOfEveryDepth)
{
    struct Case {
        int bits;
        std::vector<uint8_t> frames; // four stereo frames as the stream delivers them
        float peakOfAll;
        float peakOfLastTwo;
        float silence;
    };
    const Case cases[] = {
        // 8 bit: -128 is full scale; 2 steps of 128 are coarser than -40 dB.
        {8, {0, 0, 0x80, 0, 1, 0xFF, 0, 2}, 1.0f, 2.0f / 128, 2.0f / 128},
        // 16 bit: 0x8000 (-32768) is full scale, 3277 about -20 dB.
        {16, {0, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0, 0xCD, 0x0C, 0, 0, 0xFF, 0xFF}, 1.0f, 3277.0f / 32768, 0.01f},
        // 24 bit: packed little-endian; 0x7FFFFF is full scale less one step.
        {24, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0},
         8388607.0f / 8388608, 4096.0f / 8388608, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        engine()->inputParams = kvTestParams(1000, c.bits, 2);
        ASSERT_EQ(KVaudio_startRecording(0.01), 1); // 10 frames, 4 of them captured
        KVaudio_processInput(engine(), c.frames.data(), 4);
        EXPECT_FLOAT_EQ(KVaudio_takePeak(0, 4), c.peakOfAll);
        EXPECT_FLOAT_EQ(KVaudio_takePeak(2, 4), c.peakOfLastTwo);
        // Frames not captured yet count for nothing.
        EXPECT_FLOAT_EQ(KVaudio_takePeak(2, 10), c.peakOfLastTwo);
        EXPECT_EQ(KVaudio_takePeak(4, 10), 0.0f);
        EXPECT_EQ(KVaudio_takePeak(-5, 0), 0.0f);
        EXPECT_FLOAT_EQ(KVaudio_silenceLevel(c.bits), c.silence);
        KVaudio_resetTake();
        EXPECT_EQ(KVaudio_takePeak(0, 4), 0.0f); // a take ended for good holds nothing
    }
}

TEST_F(AudioProcessing, LoopWrapsWithinOneBuffer)
{
    KVaudio_addListener(&listener);
    fill(&noteSegment_, 112, 1000, false);
    fill(&loopSegment_, 100, 2000, true);
    ASSERT_EQ(KVaudio_queueSegment(&noteSegment_), 1);
    ASSERT_EQ(KVaudio_queueSegment(&loopSegment_), 1);
    ASSERT_TRUE(KVaudio_startPlayback(0));

    const std::vector<int16_t> out = play(512);
    for (int i = 0; i < 112; i++)
        ASSERT_EQ(out[i], 1000 + i) << i;
    for (int k = 0; k < 400; k++)
        ASSERT_EQ(out[112 + k], 2000 + k % 100) << k;
    EXPECT_EQ(loopSegment_.position, 0);
    EXPECT_EQ(engine()->currentSegment, 1);
    EXPECT_TRUE(KVaudio_isPlaying());
    EXPECT_EQ(listener.begins, 1);
    ASSERT_EQ(listener.positions.size(), 1u);
    EXPECT_EQ(listener.positions[0], 112u);

    // A stop fades the next buffer, each run of it down to 0, then ends
    // without an end report.
    KVaudio_requestStop();
    const std::vector<int16_t> faded = play(512);
    for (int run = 0; run < 6; run++) {
        const int length = run < 5 ? 100 : 12;
        float v = 1.0f;
        for (int k = 0; k < length; k++) {
            v -= 1.0f / static_cast<float>(length);
            ASSERT_EQ(faded[run * 100 + k], static_cast<int16_t>(static_cast<float>(2000 + k) * v))
                << "run " << run << " frame " << k;
        }
        EXPECT_EQ(faded[run * 100 + length - 1], 0);
    }
    EXPECT_FALSE(KVaudio_isPlaying());
    EXPECT_TRUE(engine()->playlist.empty());
    EXPECT_EQ(listener.ends, 0);
    // Idle again: silence.
    const std::vector<int16_t> idle = play(64);
    for (int16_t v : idle)
        ASSERT_EQ(v, 0);
}

TEST_F(AudioProcessing, PlaylistEndsAndReports)
{
    KVaudio_addListener(&listener);
    struct Case {
        const char* what;
        int noteFrames, releaseFrames;
        unsigned long bufferSize;
        int buffers;     // buffers until idle
        int lastFrames;  // sample frames in the last buffer
    };
    const Case cases[] = {
        {"runs out within the first buffer", 100, 0, 256, 1, 100},
        {"ends exactly at a buffer boundary", 256, 0, 256, 1, 256},
        {"ends in the second buffer", 300, 0, 256, 2, 44},
        {"a one-shot release follows once", 50, 30, 256, 1, 80},
    };
    for (const Case& c : cases) {
        listener.begins = 0;
        listener.ends = 0;
        fill(&noteSegment_, c.noteFrames, 1, false);
        KVaudio_queueSegment(&noteSegment_);
        if (c.releaseFrames > 0) {
            fill(&releaseSegment_, c.releaseFrames, 5000, false);
            KVaudio_queueSegment(&releaseSegment_);
        }
        ASSERT_TRUE(KVaudio_startPlayback(0)) << c.what;
        std::vector<int16_t> out;
        for (int b = 0; b < c.buffers; b++) {
            EXPECT_TRUE(KVaudio_isPlaying()) << c.what;
            out = play(c.bufferSize);
        }
        EXPECT_FALSE(KVaudio_isPlaying()) << c.what;
        EXPECT_EQ(listener.begins, 1) << c.what;
        EXPECT_EQ(listener.ends, 1) << c.what;
        const int offset = (c.buffers - 1) * static_cast<int>(c.bufferSize);
        for (int i = 0; i < static_cast<int>(c.bufferSize); i++) {
            const int frame = offset + i;
            int expected = 0;
            if (i < c.lastFrames)
                expected = frame < c.noteFrames ? 1 + frame : 5000 + frame - c.noteFrames;
            ASSERT_EQ(out[i], expected) << c.what << " frame " << i;
        }
    }
}

TEST_F(AudioProcessing, StartFrameAndReportedPositions)
{
    KVaudio_addListener(&listener);
    fill(&noteSegment_, 100, 0, false);
    fill(&releaseSegment_, 200, 0, false);
    struct Case {
        int32_t start;
        bool started;
        int segment, position;
    };
    const Case cases[] = {{0, true, 0, 0}, {-5, true, 0, 0}, {150, true, 1, 50}, {299, true, 1, 199}, {300, false, 0, 0}};
    for (const Case& c : cases) {
        KVaudio_queueSegment(&noteSegment_);
        KVaudio_queueSegment(&releaseSegment_);
        EXPECT_EQ(KVaudio_startPlayback(c.start), c.started) << c.start;
        EXPECT_EQ(KVaudio_isPlaying(), c.started) << c.start;
        if (c.started) {
            EXPECT_EQ(engine()->currentSegment, c.segment) << c.start;
            EXPECT_EQ(engine()->playlist[c.segment]->position, c.position) << c.start;
        }
        KVaudio_requestStop();
        play(16);
        KVaudioengine* e = engine();
        std::lock_guard<std::mutex> lock(e->playlistMutex);
        e->playlist.clear();
    }

    // Without a running output nothing starts and the flags stay clear.
    engine()->outputRunning = false;
    KVaudio_queueSegment(&noteSegment_);
    EXPECT_FALSE(KVaudio_startPlayback(0));
    EXPECT_FALSE(KVaudio_isPlaying());
    EXPECT_FALSE(engine()->beginPending);
    engine()->outputRunning = true;
    {
        std::lock_guard<std::mutex> lock(engine()->playlistMutex);
        engine()->playlist.clear();
    }

    // A 96 kHz sample on a 48 kHz output reports source frames.
    listener.positions.clear();
    fill(&noteSegment_, 5000, 0, false, 2.0f);
    KVaudio_queueSegment(&noteSegment_);
    ASSERT_TRUE(KVaudio_startPlayback(0));
    play(1000);
    ASSERT_EQ(listener.positions.size(), 1u);
    EXPECT_EQ(listener.positions[0], 2000u);

    EXPECT_EQ(KVaudio_queueSegment(nullptr), 0);
    KVaudiosegment empty;
    EXPECT_EQ(KVaudio_queueSegment(&empty), 0);
}

TEST_F(AudioProcessing, StopFadeInEveryDepth)
{
    struct Case {
        int bits;
        std::vector<uint8_t> in, out; // two mono frames: the first halved, the last 0
    };
    const Case cases[] = {
        {8, {0x80, 0x7F}, {0xC0, 0x00}},
        {16, {0x00, 0x80, 0xFF, 0x7F}, {0x00, 0xC0, 0x00, 0x00}},
        {24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}},
        {24, {0x02, 0x00, 0x40, 0x01, 0x00, 0x00}, {0x01, 0x00, 0x20, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        engine()->outputParams = kvTestParams(1000, c.bits, 1);
        KVaudio_resetSegment(&noteSegment_);
        noteSegment_.data = static_cast<uint8_t*>(std::malloc(c.in.size()));
        std::memcpy(noteSegment_.data, c.in.data(), c.in.size());
        noteSegment_.bytes = static_cast<int32_t>(c.in.size());
        noteSegment_.frames = 2;
        KVaudio_queueSegment(&noteSegment_);
        ASSERT_TRUE(KVaudio_startPlayback(0));
        KVaudio_requestStop();
        std::vector<uint8_t> out(c.in.size(), 0x55);
        KVaudio_processOutput(engine(), out.data(), 2);
        EXPECT_EQ(out, c.out) << c.bits << " bit";
        EXPECT_FALSE(KVaudio_isPlaying());
    }
}

TEST_F(AudioProcessing, MonitorFeedsTheIdleOutput)
{
    KVmonitor* monitor = KVaudio_getMonitor();
    auto write = [monitor](std::vector<int16_t> samples) {
        const uint32_t count = static_cast<uint32_t>(samples.size());
        EXPECT_EQ(monitor->ring.write(reinterpret_cast<const uint8_t*>(samples.data()), count), count);
    };
    ASSERT_TRUE(KVaudio_configureMonitor(monitor, kvTestParams(1000, 16, 1)));
    write({11, 12, 13, 14, 15});
    // Inactive: silence, the ring keeps its samples.
    EXPECT_EQ(play(8), std::vector<int16_t>(8, 0));
    KVaudio_startMonitor();
    EXPECT_TRUE(KVaudio_isMonitorActive());
    EXPECT_EQ(play(8), (std::vector<int16_t>{11, 12, 13, 14, 15, 0, 0, 0}));

    // The window's thread holding the playlist does not silence the monitor.
    write({21, 22, 23, 24});
    {
        std::lock_guard<std::mutex> lock(engine()->playlistMutex);
        EXPECT_EQ(play(4), (std::vector<int16_t>{21, 22, 23, 24}));
    }

    // A playback has the output while it runs and switches the monitor off.
    fill(&noteSegment_, 4, 100, false);
    KVaudio_queueSegment(&noteSegment_);
    ASSERT_TRUE(KVaudio_startPlayback(0));
    EXPECT_FALSE(KVaudio_isMonitorActive());
    EXPECT_EQ(play(8), (std::vector<int16_t>{100, 101, 102, 103, 0, 0, 0, 0}));

    // Stopped, the monitor's content goes at the reader's next look, also
    // when the ring is only looked at after the monitor is on again.
    KVaudio_startMonitor();
    write({31, 32});
    KVaudio_stopMonitor();
    EXPECT_FALSE(KVaudio_isMonitorActive());
    EXPECT_EQ(monitor->ring.readAvailable(), 2u);
    KVaudio_startMonitor();
    EXPECT_EQ(KVaudio_monitorHeld(monitor), 0);
    write({41, 42});
    EXPECT_EQ(play(2), (std::vector<int16_t>{41, 42}));

    // A ring in another format than the output is never copied into it.
    ASSERT_TRUE(KVaudio_configureMonitor(monitor, kvTestParams(1000, 16, 2)));
    write({1, 2, 3, 4});
    EXPECT_EQ(play(4), std::vector<int16_t>(4, 0));

    // Without storage the monitor reads nothing and writes silence.
    EXPECT_FALSE(KVaudio_configureMonitor(monitor, kvTestParams(0, 16, 1)));
    EXPECT_EQ(monitor->storage, nullptr);
    std::vector<int16_t> out(4);
    EXPECT_EQ(KVaudio_readMonitor(monitor, out.data(), 4), 0);
    EXPECT_EQ(play(4), std::vector<int16_t>(4, 0));
    KVaudio_stopMonitor();
}

// ---------------------------------------------------------------------------
// Sample playback set-up

class SamplePlayback : public AudioProcessing {
protected:
    void SetUp() override { kvPrepareEngine(kvTestParams(44100, 16, 1), kvTestParams(44100, 16, 1)); }

    // The segments sample playback queued, by their part: the loop repeats,
    // the note comes before it, the release after the note or the loop.
    struct Queued {
        const KVaudiosegment* note = nullptr;
        const KVaudiosegment* loop = nullptr;
        const KVaudiosegment* release = nullptr;
    };
    Queued queued()
    {
        Queued q;
        for (const KVaudiosegment* segment : engine()->playlist) {
            if (segment->repeat)
                q.loop = segment;
            else if (!q.note && !q.loop)
                q.note = segment;
            else
                q.release = segment;
        }
        return q;
    }
    static int32_t framesOf(const KVaudiosegment* segment) { return segment ? segment->frames : 0; }

    // A mono 16-bit rendered note whose frame i holds i % 30000.
    static std::vector<int16_t> note(int frames)
    {
        std::vector<int16_t> data(static_cast<size_t>(frames));
        for (int i = 0; i < frames; i++)
            data[i] = static_cast<int16_t>(i % 30000);
        return data;
    }
};

TEST_F(SamplePlayback, KeyLoopPoints)
{
    KVmsl_key key;
    KVkey_initNew(&key, 60);
    key.Note_In = 1000;
    key.Loop_In = 5000;
    key.Loop_Out = 9000;
    key.bfXfadeLength = 100;
    struct Case {
        uint8_t mode;
        int32_t offset;
        int32_t start, end;
        bool noLoop;
    };
    const Case cases[] = {
        {KV_LOOP_FORWARD, 0, 4000, 8000, false},
        {KV_LOOP_FORWARD, 7999, 4000, 8000, false},
        {KV_LOOP_FORWARD, 8000, 0, 0, true},      // starts at the loop end
        {KV_LOOP_FORWARD_BACKWARD, 0, 4000, 11900, false},
        {KV_LOOP_NONE, 0, 0, 0, false},
        {7, 0, 4000, 0, false},                   // unknown mode: no loop
    };
    for (const Case& c : cases) {
        key.loopMode = c.mode;
        int32_t start = -1, end = -1;
        bool noLoop = !c.noLoop;
        KVaudio_keyLoopPoints(key, c.offset, &start, &end, &noLoop);
        EXPECT_EQ(start, c.start) << int(c.mode) << " " << c.offset;
        EXPECT_EQ(end, c.end) << int(c.mode) << " " << c.offset;
        EXPECT_EQ(noLoop, c.noLoop) << int(c.mode) << " " << c.offset;
    }
}

TEST_F(SamplePlayback, NoteAndLoopSegments)
{
    KVaudio_addListener(&listener);
    const KVwaveformat format = kvTestFormat(44100, 16, 1);
    // A rendered note from Note_In 1000 with its loop 5000..9000: 4000 frames
    // of note, 4000 of loop; what follows the loop end is not queued.
    const std::vector<int16_t> data = note(12000);
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(data.data()), 24000, 4000, 8000, nullptr,
                                 0, error, 0),
              1)
        << error;
    ASSERT_EQ(engine()->playlist.size(), 2u);
    const KVaudiosegment& noteSegment = *engine()->playlist[0];
    const KVaudiosegment& loopSegment = *engine()->playlist[1];
    EXPECT_EQ(noteSegment.frames, 4000);
    EXPECT_EQ(loopSegment.frames, 4000);
    EXPECT_TRUE(loopSegment.repeat);
    EXPECT_FALSE(noteSegment.repeat);
    EXPECT_EQ(noteSegment.frameIndexScale, 1.0f);
    EXPECT_TRUE(KVaudio_isSamplePlaying());

    // Played: the note, then the loop again and again.
    std::vector<int16_t> heard;
    for (int b = 0; b < 60; b++) {
        const std::vector<int16_t> out = play(256);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    for (size_t i = 0; i < heard.size(); i++) {
        const int expected = i < 4000 ? static_cast<int>(i) : 4000 + static_cast<int>((i - 4000) % 4000);
        ASSERT_EQ(heard[i], expected) << i;
    }
    EXPECT_TRUE(KVaudio_isSamplePlaying());
    EXPECT_EQ(KVaudio_stopSample(), 1);
    play(256);
    EXPECT_FALSE(KVaudio_isSamplePlaying());

    // Played from offset 8000 without the loop: one segment of the whole note.
    ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(data.data()), 24000, 0, 0, nullptr, 0,
                                 error, 8000),
              1);
    ASSERT_EQ(engine()->playlist.size(), 1u);
    EXPECT_EQ(engine()->playlist[0]->frames, 12000);
    EXPECT_EQ(engine()->playlist[0]->position, 8000);
    EXPECT_EQ(play(4)[0], 8000);

    // A release after the loop is queued but never reached.
    ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(data.data()), 24000, 4000, 8000,
                                 reinterpret_cast<const uint8_t*>(data.data()), 200, error, 0),
              1);
    ASSERT_EQ(engine()->playlist.size(), 3u);
    EXPECT_EQ(engine()->playlist[2]->frames, 100);
    EXPECT_FALSE(engine()->playlist[2]->repeat);

    // Nothing to play: set up, nothing queued, stopped.
    ASSERT_EQ(KVaudio_playSample(format, nullptr, 0, 0, 0, nullptr, 0, error, 0), 1);
    EXPECT_TRUE(engine()->playlist.empty());
    EXPECT_FALSE(KVaudio_isSamplePlaying());

    // A start frame past the end: queued, nothing plays, still set up.
    ASSERT_EQ(KVaudio_playSample(format, reinterpret_cast<const uint8_t*>(data.data()), 200, 0, 0, nullptr, 0,
                                 error, 100),
              1);
    EXPECT_FALSE(KVaudio_isSamplePlaying());
}

TEST_F(SamplePlayback, ConvertedToTheOutputFormat)
{
    struct Case {
        const char* what;
        KVwaveformat source;
        KVaudioparams output;
        int noteFrames, loopStart, loopEnd, releaseFrames;
        int32_t noteOut, loopOut, releaseOut; // frames of the three segments
        float scale;
    };
    const Case cases[] = {
        // 800 frames at 48 kHz become trunc(800 x 44100 / 48000) = 735.
        {"rate", kvTestFormat(48000, 16, 1), kvTestParams(44100, 16, 1), 1000, 400, 800, 0, 367, 368, 0,
         48000.0f / 44100.0f},
        {"channels", kvTestFormat(44100, 16, 1), kvTestParams(44100, 16, 2), 100, 0, 0, 0, 100, 0, 0, 1.0f},
        // parts shorter than the converter's 16 frames convert with their neighbours
        {"short parts", kvTestFormat(44100, 16, 1), kvTestParams(44100, 24, 2), 20, 3, 8, 20, 3, 5, 20, 1.0f},
    };
    for (const Case& c : cases) {
        engine()->outputParams = c.output;
        std::vector<int16_t> data(static_cast<size_t>(c.noteFrames));
        for (int i = 0; i < c.noteFrames; i++)
            data[i] = static_cast<int16_t>(1000 + 10 * i);
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_playSample(c.source, reinterpret_cast<const uint8_t*>(data.data()), c.noteFrames * 2,
                                     c.loopStart, c.loopEnd, reinterpret_cast<const uint8_t*>(data.data()),
                                     c.releaseFrames * 2, error, 0),
                  1)
            << c.what << ": " << error;
        const Queued q = queued();
        ASSERT_NE(q.note, nullptr) << c.what;
        EXPECT_EQ(q.note->frames, c.noteOut) << c.what;
        EXPECT_EQ(framesOf(q.loop), c.loopOut) << c.what;
        EXPECT_EQ(framesOf(q.release), c.releaseOut) << c.what;
        EXPECT_FLOAT_EQ(q.note->frameIndexScale, c.scale) << c.what;
        EXPECT_EQ(q.note->bytes, c.noteOut * c.output.numberOfChannels * c.output.bitsPerSample / 8) << c.what;
        EXPECT_EQ(q.note->params, c.output) << c.what;
        KVaudio_stopSample();
        play(16);
    }

    // Mono becomes two equal channels; unsigned 8-bit becomes signed 16-bit.
    engine()->outputParams = kvTestParams(44100, 16, 2);
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(0x80 + 3 * i);
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_playSample(kvTestFormat(44100, 8, 1), bytes.data(), 32, 0, 0, nullptr, 0, error, 0), 1) << error;
    std::vector<int16_t> out(64);
    KVaudio_processOutput(engine(), out.data(), 32);
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(out[2 * i], 3 * i * 256) << i;
        ASSERT_EQ(out[2 * i + 1], 3 * i * 256) << i;
    }
}

TEST_F(SamplePlayback, OscillatorLoopsSeamlessly)
{
    for (int channels : {1, 2}) {
        engine()->outputParams = kvTestParams(44100, 16, channels);
        ASSERT_EQ(KVaudio_playOscillator(69, 1.0f, KV_OSC_SINE), 1);
        EXPECT_TRUE(KVaudio_isSamplePlaying());
        // The tone starts on a zero crossing (its first sample), so the whole
        // loop is the tone up to a loop end in its second half.
        const Queued q = queued();
        ASSERT_NE(q.loop, nullptr);
        const int32_t loopEnd = framesOf(q.note) + q.loop->frames;
        EXPECT_GE(loopEnd, KV_OSC_FRAMES / 2);
        EXPECT_LE(loopEnd, KV_OSC_FRAMES);
        const double periods = loopEnd * 440.0 / 44100.0;
        EXPECT_NEAR(periods, std::round(periods), 0.02) << loopEnd;
        KVaudio_stopSample();
        play(256);
    }
}

TEST_F(SamplePlayback, EightBitDataIsPlayedSigned)
{
    engine()->outputParams = kvTestParams(44100, 8, 1);
    const KVwaveformat format = kvTestFormat(44100, 8, 1);
    const uint8_t data[] = {0x80, 0xFF, 0x00, 0x81};
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_playSample(format, data, 4, 0, 0, nullptr, 0, error, 0), 1) << error;
    std::vector<int8_t> out(4, 0x55);
    KVaudio_processOutput(engine(), out.data(), 4);
    EXPECT_EQ(out, (std::vector<int8_t>{0, 127, -128, 1}));
}

TEST_F(SamplePlayback, NoOutputStreamNoPlayback)
{
    engine()->outputRunning = false;
    const std::vector<int16_t> data = note(100);
    char error[KV_MSG_SIZE];
    EXPECT_EQ(KVaudio_playSample(kvTestFormat(44100, 16, 1), reinterpret_cast<const uint8_t*>(data.data()), 200, 0, 0,
                                 nullptr, 0, error, 0),
              0);
    EXPECT_STRNE(error, "");
    EXPECT_FALSE(KVaudio_isSamplePlaying());
    EXPECT_FALSE(engine()->beginPending);
}

// A key played again comes from memory, not from its file: a file rewritten
// in place behind the program's back (same size and time) still plays as it
// was, while a replaced file, a moved marker or another output format give a
// new rendering.
TEST_F(SamplePlayback, KeyPlayedAgainComesFromMemoryUntilItChanges)
{
    KVtestDataFolder folder;
    ASSERT_NE(KVprj_allocateArray(), nullptr);
    KVprj_reset();
    ASSERT_FALSE(KVprj_create().failed);
    KVprj* project = KVprj_current();
    KVutil_copyText(project->name, "Piano");
    KVutil_copyText(project->datapath, folder.path().c_str());
    ASSERT_FALSE(KVmsl_create().failed);
    KVmsl* ms = KVmsl_current();
    KVutil_copyText(ms->name, "Soft");
    KVmsl_key& key = ms->keys[60];
    key.Note_In = 0;
    key.Note_Out = 999;
    key.loopMode = KV_LOOP_NONE;
    key.clickPop = 0;

    const std::string path = KVkey_samplePath(60, project, ms->name);
    const std::string local = KVutil_localPath(path);
    auto pcm = [](int base) {
        QByteArray bytes(2000, '\0');
        for (int i = 0; i < 1000; i++) {
            const int16_t v = static_cast<int16_t>(base + i);
            std::memcpy(bytes.data() + 2 * i, &v, 2);
        }
        return bytes;
    };
    ASSERT_TRUE(kvWriteFile(path, kvWavPcm(1, 44100, 16, pcm(1000))));
    auto firstSample = [this](int32_t key) {
        KVaudio_stopSample();
        play(16);
        if (!KVaudio_playKeySample(key, 0) || engine()->playlist.empty() || !engine()->playlist[0]->data)
            return -1;
        int16_t v;
        std::memcpy(&v, engine()->playlist[0]->data, 2);
        return static_cast<int>(v);
    };
    EXPECT_EQ(firstSample(60), 1000);

    // Rewritten in place with its time put back: nothing tells, and nothing
    // is read.
    struct stat before;
    ASSERT_EQ(::stat(local.c_str(), &before), 0);
    {
        QFile file(QString::fromStdString(local));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(44));
        ASSERT_EQ(file.write(pcm(5000)), 2000);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
    EXPECT_EQ(firstSample(60), 1000);

    struct Case {
        const char* what;
        std::function<void()> change;
        int expected;
    };
    const Case cases[] = {
        {"file replaced",
         [&] {
             const QByteArray wav = kvWavPcm(1, 44100, 16, pcm(9000));
             char message[KV_MSG_SIZE];
             ASSERT_TRUE(KVutil_writeWholeFile(path.c_str(), wav.data(), wav.size(), message, sizeof message));
         },
         9000},
        {"note start moved", [&] { key.Note_In = 10; }, 9010},
        {"output in stereo", [&] { engine()->outputParams = kvTestParams(44100, 16, 2); }, 9010},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(firstSample(60), c.expected) << c.what;
    }
    ASSERT_FALSE(engine()->playlist.empty());
    EXPECT_EQ(engine()->playlist[0]->params.numberOfChannels, 2);
    KVutil_removeFile(path.c_str());
    EXPECT_EQ(firstSample(60), -1);
    KVprj_reset();
}

TEST(AudioOscillator, ToneShapes)
{
    struct Case {
        int32_t note;
        int32_t waveform;
        float amplitude;
        int crossings; // sign changes in one second: two per period
        int minimum, maximum;
    };
    const Case cases[] = {
        {69, KV_OSC_SINE, 1.0f, 880, -32767, 32767},
        {81, KV_OSC_SINE, 1.0f, 1760, -32767, 32767},
        {69, KV_OSC_SINE, 0.5f, 880, -16383, 16383},
        {69, KV_OSC_RECTANGLE, 1.0f, 880, -16383, 16383},
        {69, KV_OSC_SAW, 1.0f, 880, -16383, 16383},
    };
    std::vector<int16_t> tone(KV_OSC_FRAMES);
    for (const Case& c : cases) {
        KVaudio_makeOscillatorTone(c.note, c.amplitude, c.waveform, tone.data());
        int crossings = 0, low = 0, high = 0;
        for (int i = 0; i < KV_OSC_FRAMES; i++) {
            low = std::min<int>(low, tone[i]);
            high = std::max<int>(high, tone[i]);
            if (i > 0 && ((tone[i - 1] < 0) != (tone[i] < 0)))
                crossings++;
        }
        EXPECT_NEAR(crossings, c.crossings, 2) << c.note << " " << c.waveform;
        EXPECT_GE(low, c.minimum) << c.note << " " << c.waveform;
        EXPECT_LE(high, c.maximum) << c.note << " " << c.waveform;
        EXPECT_GE(high, c.maximum - 20) << c.note << " " << c.waveform;
        if (c.waveform == KV_OSC_RECTANGLE) {
            EXPECT_EQ(low, c.minimum);
        }
    }
    KVwaveformat format;
    KVaudio_oscillatorFormat(&format);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
}

// ---------------------------------------------------------------------------
// Stream parameters

TEST(AudioStreamsRules, FramesPerBuffer)
{
    struct Case {
        int32_t rate;
        double latency;
        unsigned long frames;
    };
    const Case cases[] = {{44100, 0.0058, 256}, {44100, 0.1, 512}, {44100, 0.0, 0},
                          {48000, 0.008, 384}, {44100, 0.011609977, 512}, {96000, 1.0 / 1500, 64}};
    for (const Case& c : cases)
        EXPECT_EQ(KVaudio_framesPerBuffer(c.rate, c.latency), c.frames) << c.rate << " " << c.latency;
}

TEST(AudioStreamsRules, ChannelSelection)
{
    struct Case {
        int32_t deviceChannels, channels, left, right;
        bool selected;
        std::vector<int32_t> selectors;
    };
    const Case cases[] = {
        {8, 2, 5, 9, true, {5, 1}},
        {8, 1, -1, -1, true, {0}},
        {8, 1, 7, -1, true, {7}},
        {8, 1, 8, -1, true, {0}},
        {4, 2, 2, 3, true, {2, 3}},
        {1, 2, 0, 0, false, {}},
        {0, 1, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> selectors{99};
        EXPECT_EQ(KVaudio_channelSelection(c.deviceChannels, c.channels, c.left, c.right, &selectors), c.selected);
        EXPECT_EQ(selectors, c.selectors) << c.deviceChannels << " " << c.channels << " " << c.left;
    }
}

TEST(AudioStreamsRules, DeviceNameCutToTheTableField)
{
    const std::string longName(70, 'x');
    const std::string longUtf8 = std::string(65, 'y') + "\xC3\xA9\xC3\xA9"; // 69 bytes, ends in two "é"
    struct Case {
        std::string device, name;
        size_t limit;
        bool matches;
    };
    const Case cases[] = {
        {longName, std::string(67, 'x'), 67, true},
        {longName, std::string(63, 'x'), 63, true},
        {longName, std::string(62, 'x'), 63, false},  // a shorter prefix is another name
        {longName, longName, 67, false},              // not cut: the exact pass finds it
        {"hw:0 short", "hw:0", 67, false},
        {longUtf8, std::string(65, 'y') + "\xC3\xA9", 67, true}, // cut before a split character
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVaudio_nameMatchesCut(c.device.c_str(), c.name.c_str(), c.limit), c.matches)
            << c.device.size() << " " << c.name.size() << " " << c.limit;
}

TEST(AudioStreamsRules, ParamsAndFormat)
{
    const KVaudioparams defaults;
    EXPECT_EQ(defaults.deviceIndex, 0);
    EXPECT_EQ(defaults.leftChannel, -1);
    EXPECT_EQ(defaults.rightChannel, -1);
    EXPECT_EQ(defaults.latency, -1.0f);
    KVaudioparams other = defaults;
    EXPECT_TRUE(other == defaults);
    other.latency = 0.01f;
    EXPECT_TRUE(other != defaults);

    KVwaveformat format;
    KVaudio_waveformatFromParams(&format, kvTestParams(96000, 24, 2));
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nBlockAlign, 6);
    EXPECT_EQ(format.nAvgBytesPerSec, 576000u);
    EXPECT_EQ(format.cbSize, 0);
}

} // namespace
