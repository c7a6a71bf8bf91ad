// Real-time takes of a real Debian instrument through the monitor ring, with
// the output stream on the JACK test server draining it.
#include "plugin_test_support.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdlib>

namespace {

class PluginRealTime : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {
protected:
    static void SetUpTestSuite()
    {
        KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kvplugintest"));
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVaudio_init(error), 1) << error;
    }
    void TearDown() override
    {
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        KVaudio_resetEngineState();
    }
};

// The take runs 1 s; the note goes out 0.3 s after the capture started.
TEST_P(PluginRealTime, TakeHasItsLeadInThenTheNote)
{
    const int32_t rate = std::get<0>(GetParam());
    const int32_t channels = std::get<1>(GetParam());
    const int32_t device = kvJackDevice();
    ASSERT_GE(device, 0) << "the engine lists no JACK device";
    KVaudio_resetEngineState();
    // The plug-in layer's streams: no input, output at the take's rate in stereo.
    char error[KV_MSG_SIZE];
    if (!KVaudio_openStreams(kvTestParams(rate, 16, channels, -1), kvTestParams(rate, 16, 2, device), error))
        GTEST_SKIP() << "the server does not run " << rate << " Hz: " << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);

    ScopedHost scoped;
    int32_t noteOnFrame = -1;
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVplugin_load(&scoped.host, kvRealInstrument(), static_cast<float>(rate), 16, message), 1) << message;
    KVplugin_open(&scoped.host, static_cast<float>(rate), 16);
    ASSERT_TRUE(KVaudio_configureMonitor(KVaudio_getMonitor(), KVaudio_streamOutputParams()));
    KVaudio_startMonitor();
    {
        RenderThread thread(&scoped.host);
        ASSERT_EQ(KVaudio_startRecording(1.0), 1);
        // The note goes out once the take holds 0.3 s, counted in its frames.
        ASSERT_TRUE(kvWaitUntil([&] { return KVaudio_takeProgress().frames >= rate * 3 / 10; }));
        noteOnFrame = KVaudio_takeProgress().frames;
        const unsigned char noteOn[] = {0x90, 60, 110};
        ASSERT_TRUE(KVplugin_sendMidi(&scoped.host, noteOn, 3));
        ASSERT_TRUE(kvWaitForTakeEnd());
    }
    const KVaudiosegment& take = KVaudio_getRecorder()->recordBuffer;
    ASSERT_EQ(take.position, rate);
    const int16_t* samples = reinterpret_cast<const int16_t*>(take.data);
    int64_t first = -1;
    int peak = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(rate) * channels; i++) {
        if (samples[i] != 0 && first < 0)
            first = i / channels;
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    // A silent lead-in up to the note-on, then sound.
    EXPECT_GE(noteOnFrame, rate * 3 / 10);
    EXPECT_GE(first, noteOnFrame);
    EXPECT_LT(first, rate);
    EXPECT_GT(peak, 1000);
    if (channels == 2) {
        EXPECT_EQ(samples[2 * (first + 200)], samples[2 * (first + 200) + 1]);
    }
}

// A plug-in loaded while a real device records (the form's Load button with
// no multisample selected) leaves the running input stream's format alone:
// its callback reads every buffer in that format.
class PluginBesideInput : public ::testing::Test {
protected:
    void TearDown() override
    {
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        KVaudio_resetEngineState();
    }
    RecordingListener listener;
};

TEST_F(PluginBesideInput, LoadKeepsTheFormatOfARunningInputStream)
{
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVaudio_init(error), 1) << error;
    const int32_t device = kvJackDevice();
    ASSERT_GE(device, 0) << "the engine lists no JACK device";
    KVaudio_resetEngineState();
    KVaudio_addListener(&listener);
    ASSERT_EQ(KVaudio_openStreams(kvTestParams(44100, 8, 2, device), kvTestParams(44100, 16, 2, -1), error), 1)
        << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);

    ScopedHost scoped;
    char message[KV_MSG_SIZE];
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        before = listener.inputLevels.size();
    }
    ASSERT_EQ(KVplugin_load(&scoped.host, kvRealInstrument(), 44100.0f, 24, message), 1) << message;
    // A few buffers of the input after the load, read in the stream's format.
    EXPECT_TRUE(kvWaitUntil([&] {
        std::lock_guard<std::mutex> lock(listener.mutex);
        return listener.inputLevels.size() >= before + 4;
    }));
    EXPECT_EQ(KVaudio_getRecorder()->inputParams.bitsPerSample, 8);
}

INSTANTIATE_TEST_SUITE_P(Rates, PluginRealTime,
                         ::testing::Combine(::testing::Values(11025, 44100, 96000), ::testing::Values(1, 2)));

} // namespace
