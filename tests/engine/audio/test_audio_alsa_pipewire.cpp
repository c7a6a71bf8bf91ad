// The engine's ALSA sets on PipeWire's ALSA device "pipewire" (the PipeWire
// rig's ALSA configuration adds it): sets of each shape record and play, an
// input held past its buffer reports lost input and goes on, and the server's
// losses under a duplex set end its loop by themselves, are reported, and
// leave the process as they found it.
#include "alsa_test_support.h"
#include "audio_test_support.h"
#include "kv_jack_rig.h"
#include "kv_process_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const double kLimitSeconds = 60.0;

class AlsaPipeWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kvOnPipeWire())
            GTEST_SKIP() << "the PipeWire rig's case";
        const char* config = std::getenv("ALSA_CONFIG_PATH");
        rigConfig_ = config ? config : "";
        if (kvAlsaDevice("pipewire").name.empty())
            GTEST_SKIP() << "ALSA lists no \"pipewire\" device (PipeWire's ALSA plug-in is not there)";
    }
    void TearDown() override
    {
        KVaudio_unwatchDevices();
        KVaudio_resetEngineState();
    }

    // The rig's ALSA configuration with `body` added.
    std::unique_ptr<KValsaConfig> withRig(const std::string& body) const
    {
        return std::make_unique<KValsaConfig>(body, "<" + rigConfig_ + ">\n");
    }

    std::string rigConfig_;
};

// A tone of a quarter second in the output's format.
std::vector<uint8_t> tone(const KVaudioparams& out)
{
    const int bytes = out.bitsPerSample / 8;
    const int frames = out.sampleRate / 4;
    std::vector<uint8_t> data(static_cast<size_t>(frames) * out.numberOfChannels * bytes);
    const double full = std::ldexp(1.0, out.bitsPerSample - 1) - 1.0;
    for (int f = 0; f < frames; ++f) {
        const double v = 0.25 * std::sin(2.0 * M_PI * 440.0 * f / out.sampleRate);
        // Files carry unsigned 8-bit samples, the rest signed little-endian.
        int64_t sample = std::llround(v * full) + (bytes == 1 ? 128 : 0);
        for (int c = 0; c < out.numberOfChannels; ++c)
            for (int b = 0; b < bytes; ++b)
                data[(static_cast<size_t>(f) * out.numberOfChannels + c) * bytes + b] =
                    static_cast<uint8_t>(sample >> (8 * b));
    }
    return data;
}

} // namespace

// As PortAudio 19.6 listed it on the same rig: 64 channels each way, 44100
// Hz, its default latencies (383 and 1535 frames); and "default" made
// PipeWire's, listed last.
TEST_F(AlsaPipeWire, TheDeviceIsListedAsPortAudioListedIt)
{
    auto config = withRig("pcm.!default { type pipewire }\n");
    const std::vector<KValsaDevice> devices = KValsa_listDevices();
    ASSERT_EQ(devices.size(), 2u);
    const char* names[] = {"pipewire", "default"};
    for (size_t i = 0; i < devices.size(); ++i) {
        const KValsaDevice& d = devices[i];
        EXPECT_EQ(d.name, names[i]);
        EXPECT_EQ(d.pcm, names[i]);
        EXPECT_EQ(d.maxInputChannels, 64);
        EXPECT_EQ(d.maxOutputChannels, 64);
        EXPECT_EQ(d.defaultSampleRate, 44100.0);
        EXPECT_DOUBLE_EQ(d.defaultLowInputLatency, 383.0 / 44100);
        EXPECT_DOUBLE_EQ(d.defaultLowOutputLatency, 383.0 / 44100);
        EXPECT_DOUBLE_EQ(d.defaultHighInputLatency, 1535.0 / 44100);
        EXPECT_DOUBLE_EQ(d.defaultHighOutputLatency, 1535.0 / 44100);
    }
}

// Input alone, output alone, both on one device (one thread on the device's
// two PCMs) and on two: a take fills to its end and a tone plays to its end,
// in each of the engine's sample formats and with device channels chosen
// other than the first.
TEST_F(AlsaPipeWire, SetsRecordAndPlayOnOneDeviceAndOnTwo)
{
    auto config = withRig("pcm.kvpipewire2 { type pipewire }\n");
    const KValsaDevice first = kvAlsaDevice("pipewire");
    const KValsaDevice second = kvAlsaDevice("kvpipewire2");
    ASSERT_FALSE(second.name.empty());
    struct Case {
        const char* what;
        bool input, output, twoDevices;
        int32_t bits, channels, left, right;
    };
    const Case cases[] = {
        {"input alone, 16-bit stereo", true, false, false, 16, 2, -1, -1},
        {"output alone, 24-bit mono on the third channel", false, true, false, 24, 1, 2, -1},
        {"both on one device, 8-bit stereo, channels swapped", true, true, false, 8, 2, 1, 0},
        {"both on two devices, 32-bit stereo", true, true, true, 32, 2, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KValsaDirection in = kvAlsaDirection(first, 44100, c.bits, c.channels, c.left, c.right);
        const KValsaDirection out =
            kvAlsaDirection(c.twoDevices ? second : first, 44100, c.bits, c.channels, c.left, c.right);
        kvPrepareEngine(c.input ? in.params : kvTestParams(44100, 16, 2), out.params);
        KVaudio_getRecorder()->outputRunning = false;
        std::unique_ptr<KVstreamSet> set;
        const KVresult opened =
            KVaudio_openAlsaSet(KVaudio_getRecorder(), c.input ? &in : nullptr, c.output ? &out : nullptr, &set);
        ASSERT_FALSE(opened.failed) << opened.message;
        EXPECT_EQ(set->hasInput(), c.input);
        EXPECT_EQ(set->hasOutput(), c.output);
        EXPECT_EQ(set->outputLatency() > 0.0, c.output);
        ASSERT_TRUE(set->start(KVaudio_getRecorder()));
        EXPECT_EQ(KVaudio_getRecorder()->inputRunning.load(), c.input);
        EXPECT_EQ(KVaudio_getRecorder()->outputRunning.load(), c.output);
        if (c.output) {
            char error[KV_MSG_SIZE];
            KVwaveformat format;
            KVaudio_waveformatFromParams(&format, out.params);
            const std::vector<uint8_t> data = tone(out.params);
            ASSERT_EQ(KVaudio_playSample(format, data.data(), static_cast<int32_t>(data.size()), 0, 0, nullptr, 0,
                                         error, 0),
                      1)
                << error;
        }
        if (c.input) {
            ASSERT_EQ(KVaudio_startRecording(0.5), 1);
        }
        EXPECT_TRUE(kvWaitUntil([] { return !KVaudio_isRecording() && !KVaudio_isPlaying(); }, kLimitSeconds));
        if (c.input) {
            EXPECT_EQ(KVaudio_takeProgress().frames, 22050);
        }
        set->stop();
        EXPECT_FALSE(set->leftBehind());
        EXPECT_FALSE(set->close().failed);
        set.reset();
        EXPECT_EQ(KValsa_runningThreads(), 0);
    }
}

// What reaches the device and what the engine gets from it, through ALSA's
// `file` plug-in on PipeWire's device (in PipeWire's time): the played
// file holds the tone on the chosen device channel alone, in the format's
// own bytes; the take holds the chosen device channels of a known input, in
// the chosen order.
TEST_F(AlsaPipeWire, TheChosenChannelsAndFormatsReachTheDeviceAndTheTake)
{
    QTemporaryDir folder;
    const std::string played = folder.path().toStdString() + "/played.raw";
    const std::string source = folder.path().toStdString() + "/source.raw";
    // A known input (there before the device is listed, which opens it): each device frame of three 16-bit channels counts up,
    // channel c of frame f holding 3 * (f % 10000) + c + 1.
    {
        std::vector<int16_t> input(3 * 44100 * 20);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<int16_t>(3 * ((i / 3) % 10000) + i % 3 + 1);
        ASSERT_TRUE(kvWriteFile(source, QByteArray(reinterpret_cast<const char*>(input.data()),
                                                   static_cast<int>(input.size() * sizeof(int16_t)))));
    }
    auto config = withRig("pcm.kvtap { type file slave.pcm \"pipewire\" file \"" + played
                          + "\" infile \"" + source + "\" format raw }\n");
    const KValsaDevice tap = kvAlsaDevice("kvtap");
    ASSERT_FALSE(tap.name.empty());

    struct Output {
        const char* what;
        int32_t bits, channels, left, right;
        int deviceChannels, toneChannel;
    };
    const Output outputs[] = {
        {"16-bit mono on the third channel", 16, 1, 2, -1, 3, 2},
        {"24-bit stereo, channels swapped", 24, 2, 1, 0, 2, 1},
        {"32-bit stereo", 32, 2, -1, -1, 2, 0},
    };
    for (const Output& c : outputs) {
        SCOPED_TRACE(c.what);
        std::remove(played.c_str());
        const KValsaDirection out = kvAlsaDirection(tap, 44100, c.bits, c.channels, c.left, c.right);
        kvPrepareEngine(kvTestParams(44100, 16, 2), out.params);
        KVaudio_getRecorder()->outputRunning = false;
        std::unique_ptr<KVstreamSet> set;
        const KVresult opened = KVaudio_openAlsaSet(KVaudio_getRecorder(), nullptr, &out, &set);
        ASSERT_FALSE(opened.failed) << opened.message;
        ASSERT_TRUE(set->start(KVaudio_getRecorder()));
        // The tone on the left channel, silence on the right.
        std::vector<uint8_t> data = tone(out.params);
        const int bytes = c.bits / 8;
        if (c.channels == 2)
            for (size_t f = 0; f < data.size() / (2 * bytes); ++f)
                std::memset(data.data() + (2 * f + 1) * bytes, 0, bytes);
        KVwaveformat format;
        KVaudio_waveformatFromParams(&format, out.params);
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_playSample(format, data.data(), static_cast<int32_t>(data.size()), 0, 0, nullptr, 0, error,
                                     0),
                  1)
            << error;
        EXPECT_TRUE(kvWaitUntil([] { return !KVaudio_isPlaying(); }, kLimitSeconds));
        set->stop();
        EXPECT_FALSE(set->close().failed);
        set.reset();
        const QByteArray file = kvReadFile(played);
        const size_t frameBytes = static_cast<size_t>(c.deviceChannels) * bytes;
        ASSERT_EQ(file.size() % frameBytes, 0u);
        int64_t sounding = 0, elsewhere = 0;
        for (size_t f = 0; f < file.size() / frameBytes; ++f) {
            for (int ch = 0; ch < c.deviceChannels; ++ch) {
                bool zero = true;
                for (int b = 0; b < bytes; ++b)
                    zero = zero && file[static_cast<int>(f * frameBytes + ch * bytes + b)] == 0;
                if (!zero)
                    ++(ch == c.toneChannel ? sounding : elsewhere);
            }
        }
        EXPECT_EQ(elsewhere, 0);
        // The tone's quarter second, bar its zero crossings.
        EXPECT_GE(sounding, 44100 / 4 * 9 / 10);
    }

    const KValsaDirection in = kvAlsaDirection(tap, 44100, 16, 2, 2, 0);
    kvPrepareEngine(in.params, kvTestParams(44100, 16, 2));
    std::unique_ptr<KVstreamSet> set;
    const KVresult opened = KVaudio_openAlsaSet(KVaudio_getRecorder(), &in, nullptr, &set);
    ASSERT_FALSE(opened.failed) << opened.message;
    ASSERT_TRUE(set->start(KVaudio_getRecorder()));
    ASSERT_EQ(KVaudio_startRecording(0.5), 1);
    EXPECT_TRUE(kvWaitUntil([] { return !KVaudio_isRecording(); }, kLimitSeconds));
    set->stop();
    EXPECT_FALSE(set->close().failed);
    const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
    ASSERT_EQ(take.position, 22050);
    int wrong = 0;
    for (int f = 0; f < take.position; ++f) {
        int16_t left, right;
        std::memcpy(&left, take.data + 4 * f, 2);
        std::memcpy(&right, take.data + 4 * f + 2, 2);
        wrong += !(left == right + 2 && (right - 1) % 3 == 0);
    }
    EXPECT_EQ(wrong, 0) << "frames whose channels are not the third and the first of one device frame";
}

// The set's thread held past the input's buffer (as a thread the machine
// kept from running): ALSA's overflow is recovered, the input's next period
// is counted as following lost input, and the take goes on to its end.
TEST_F(AlsaPipeWire, AnInputHeldPastItsBufferReportsLostInputAndGoesOn)
{
    const KValsaDirection in = kvAlsaDirection(kvAlsaDevice("pipewire"), 44100, 16, 2);
    kvPrepareEngine(in.params, kvTestParams(44100, 16, 2));
    std::unique_ptr<KVstreamSet> set;
    const KVresult opened = KVaudio_openAlsaSet(KVaudio_getRecorder(), &in, nullptr, &set);
    ASSERT_FALSE(opened.failed) << opened.message;
    ASSERT_TRUE(set->start(KVaudio_getRecorder()));
    ASSERT_EQ(KVaudio_startRecording(3.0), 1);
    ASSERT_TRUE(kvWaitUntil([] { return KVaudio_takeProgress().frames > 4096; }, kLimitSeconds));
    // (A busy machine may have kept the thread from its input already.)
    const int64_t lostBefore = KVaudio_lostFrames();
    // Far past any buffer the set asks for (a few periods of the graph's).
    KVaudio_getRecorder()->lateInputMicroseconds = 500000;
    EXPECT_TRUE(kvWaitUntil([] { return KVaudio_getRecorder()->lateInputMicroseconds == 0; }, kLimitSeconds));
    EXPECT_TRUE(kvWaitUntil([] { return !KVaudio_isRecording(); }, kLimitSeconds));
    EXPECT_GT(KVaudio_lostFrames(), lostBefore);
    EXPECT_EQ(KVaudio_takeProgress().frames, 3 * 44100);
    set->stop();
    EXPECT_FALSE(set->close().failed);
}

// PipeWire killed under a duplex set, again and again in one process: each
// time the set's loop ends by itself and reports the loss of both
// directions, the set closes within its limit, and the next opening (once
// the server is back) works. Threads, descriptors and heap stay where the
// first loss left them.
TEST_F(AlsaPipeWire, LossesUnderADuplexSetEndItsLoopAndLeaveNothingBehind)
{
    const KValsaDevice device = kvAlsaDevice("pipewire");
    const KValsaDirection in = kvAlsaDirection(device, 44100, 16, 2);
    const KValsaDirection out = kvAlsaDirection(device, 44100, 16, 2);
    // The streams' owner watches a set that has no JACK client of its own.
    KVaudioparams watched = in.params;
    watched.deviceIndex = 0;
    const int kLosses = 50;
    const int kThreads = 3, kDescriptors = 12;
    const long long kHeapBytes = 2 << 20;
    KVprocessFigures first;
    for (int loss = 1; loss <= kLosses; ++loss) {
        SCOPED_TRACE("loss " + std::to_string(loss));
        kvPrepareEngine(in.params, out.params);
        std::unique_ptr<KVstreamSet> set;
        const KVresult opened = KVaudio_openAlsaSet(KVaudio_getRecorder(), &in, &out, &set);
        ASSERT_FALSE(opened.failed) << "the opening was refused: " << opened.message;
        KVaudio_setStreamsStopping(false);
        KVaudio_watchDevices(watched, watched);
        ASSERT_TRUE(set->start(KVaudio_getRecorder()));
        ASSERT_EQ(KVaudio_startRecording(60.0), 1);
        ASSERT_TRUE(kvWaitUntil([] { return KVaudio_takeProgress().frames > 4096; }, kLimitSeconds));
        const std::vector<KVthreadState> before = kvThreadsNamed("kv-alsa");
        ASSERT_EQ(before.size(), 1u);
        ASSERT_TRUE(kvKillServer());
        // The loop waits on its descriptors until the plug-in fails, or
        // until the device has given no frame for a while: it never spins
        // against the lost server (clock ticks of its own, not wall time).
        long long spent = 0;
        const bool ended = kvWaitUntil([&] {
            for (const KVthreadState& t : kvThreadsNamed("kv-alsa"))
                spent = std::max(spent, t.ticks - before[0].ticks);
            return KValsa_runningThreads() == 0;
        }, kLimitSeconds);
        // Far below the stall limit's two seconds spent spinning.
        EXPECT_LT(spent, 50) << "clock ticks the loop spent after the kill";
        if (!ended) {
            for (const KVthreadState& t : kvThreadsNamed("kv-alsa"))
                ADD_FAILURE() << "the set's loop did not end by itself: its thread is in state " << t.state
                              << ", system call " << t.syscall << ", after " << t.ticks << " ticks";
        }
        EXPECT_TRUE(KVaudio_getRecorder()->inputLost);
        EXPECT_TRUE(KVaudio_getRecorder()->outputLost);
        KVaudio_stopRecording();
        KVaudio_unwatchDevices();
        EXPECT_TRUE(set->leaveToLostServer());
        EXPECT_FALSE(set->leftBehind());
        KVaudio_forgetSet(&set);
        ASSERT_TRUE(kvRestartServer());
        if (loss != 1 && loss != kLosses)
            continue;
        if (loss == 1) {
            first = kvProcessFigures();
            continue;
        }
        const KVprocessFigures last = kvFiguresBackWithin(
            first, {kThreads, kDescriptors, kHeapBytes},
            "after the first loss and after the " + std::to_string(kLosses) + "th");
        EXPECT_LE(last.threads, first.threads + kThreads);
        EXPECT_LE(last.descriptors, first.descriptors + kDescriptors);
        EXPECT_LE(last.heapBytes, first.heapBytes + kHeapBytes);
    }
}
