// The JACK server killed and started again under the same name while the
// streams record from the instrument: the recovery reopens them on its own
// threads while this thread, as the window's does, asks for the stream
// parameters, the latency and the client again and again. It reads them only
// through the engine's functions for another thread than the streams' owner
// (ThreadSanitizer, in scripts/tsan.sh, reports any plain read of what the
// recovery writes). The server is the test's own, never the rig's.
#include "audio_test_support.h"
#include "kv_audio.h"
#include "kv_jack_rig.h"
#include "kv_test_support.h"
#include "own_server_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Far above what a recovery takes on a busy machine.
const double kLimitSeconds = 60.0;

class AudioRecovery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kvStartOwnServerWithAudio(&s_server));
    }
    static void TearDownTestSuite()
    {
        KVaudio_resetEngineState();
        delete s_server;
        s_server = nullptr;
    }

    static KVownJackServer* s_server;
};

KVownJackServer* AudioRecovery::s_server = nullptr;

} // namespace

TEST_F(AudioRecovery, TheWindowsThreadReadsTheStreamsThroughTheEngineWhileTheRecoveryReopensThem)
{
    char error[KV_MSG_SIZE];
    const int32_t device = KVaudio_findInputDevice(kvFluidClient().c_str(), error);
    ASSERT_GE(device, 0) << error;
    const KVaudioparams in = kvTestParams(44100, 16, 2, device);
    const KVaudioparams none = kvTestParams(44100, 16, 2, -1);
    ASSERT_EQ(KVaudio_openStreams(in, none, error), 1) << error;
    ASSERT_EQ(KVaudio_startStreams(), 1);
    const std::string client = KVaudio_jackClientName();
    ASSERT_FALSE(client.empty());

    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(kvWaitUntil([] { return KVaudio_isServerLost(); }, kLimitSeconds)) << "the loss was not seen";
    KVaudio_recoverServer();
    ASSERT_TRUE(kvRestartServer());

    // What the window's thread asks while the recovery runs, as its timers do.
    KVrecovery result = KVrecovery::Running;
    long looks = 0;
    const bool ended = kvWaitUntil([&] {
        // The output first, as a key played asks for it.
        const KVaudioparams output = KVaudio_streamOutputParams();
        const KVaudioparams input = KVaudio_streamInputParams();
        EXPECT_EQ(input.numberOfChannels, 2);
        EXPECT_EQ(output.deviceIndex, -1);
        EXPECT_GE(KVaudio_outputLatency(), 0.0);
        KVaudio_jackClientName();
        KVaudio_recoverServer();
        ++looks;
        result = KVaudio_takeRecoveryResult(nullptr);
        return result != KVrecovery::Running;
    }, kLimitSeconds);
    ASSERT_TRUE(ended) << "the recovery did not end";
    EXPECT_EQ(result, KVrecovery::Done);
    EXPECT_GT(looks, 0);

    // The same streams, running as a new client of the server that came back.
    EXPECT_TRUE(KVaudio_streamInputParams() == in);
    EXPECT_TRUE(KVaudio_isInputRunning());
    EXPECT_FALSE(KVaudio_jackClientName().empty());
    EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
}
