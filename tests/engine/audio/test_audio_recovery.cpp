// The JACK server killed and started again under the same name while the
// streams record from the instrument: the recovery reopens them on its own
// threads while this thread, as the window's does, asks for the stream
// parameters, the latency and the client again and again. It reads them only
// through the engine's functions for another thread than the streams' owner
// (ThreadSanitizer, in scripts/tsan.sh, reports any plain read of what the
// recovery writes), and it starts takes as a plug-in layer's pass does, which
// asks no server first. A recovery step that outlives its limit blocks the
// next recovery only while its call runs. The server is the test's own, never
// the rig's.
#include "audio_test_support.h"
#include "kv_audio.h"
#include "kv_jack_rig.h"
#include "kv_test_support.h"
#include "kv_recovery_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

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

    void TearDown() override { kvResetRecoveryHooks(); }

    // Opens and starts the fluidsynth input alone; its parameters.
    static KVaudioparams openInput()
    {
        char error[KV_MSG_SIZE];
        const int32_t device = KVaudio_findInputDevice(kvFluidClient().c_str(), error);
        EXPECT_GE(device, 0) << error;
        const KVaudioparams in = kvTestParams(44100, 16, 2, device);
        EXPECT_EQ(KVaudio_openStreams(in, kvTestParams(44100, 16, 2, -1), error), 1) << error;
        EXPECT_EQ(KVaudio_startStreams(), 1);
        return in;
    }
    // Runs the recovery as the window's timer does until it tells its result.
    static KVrecovery recover(std::string* failure = nullptr)
    {
        KVrecovery result = KVrecovery::Running;
        kvWaitUntil([&] {
            KVaudio_recoverServer();
            result = KVaudio_takeRecoveryResult(failure);
            return result != KVrecovery::Running && result != KVrecovery::None;
        }, kLimitSeconds);
        return result;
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

TEST_F(AudioRecovery, AStepPastItsLimitBlocksTheNextRecoveryOnlyWhileItsCallRuns)
{
    const KVaudioparams in = openInput();
    // The first step is held inside its call past a limit of 1 ms.
    auto held = std::make_shared<KVheldStep>(static_cast<int>(kLimitSeconds * 1000));
    auto first = std::make_shared<std::atomic<bool>>(true);
    KVaudio_setRecoveryStepHook([held, first](const char*) {
        if (first->exchange(false))
            held->hold();
    });
    KVaudio_setRecoveryStepLimit(1);
    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(kvWaitUntil([] { return KVaudio_isServerLost(); }, kLimitSeconds)) << "the loss was not seen";
    ASSERT_TRUE(kvRestartServer());
    std::string failure;
    ASSERT_EQ(recover(&failure), KVrecovery::Failed);
    EXPECT_EQ(failure, "looking for the JACK server did not end within 1 s");

    // While the call hangs: no recovery starts, and no stream opens, on any
    // device, with the message that says why and what to do.
    EXPECT_TRUE(KVaudio_serverCallHangs());
    KVaudio_recoverServer();
    EXPECT_EQ(KVaudio_takeRecoveryResult(nullptr), KVrecovery::None);
    char error[KV_MSG_SIZE];
    EXPECT_EQ(KVaudio_openStreams(in, kvTestParams(44100, 16, 2, -1), error), 0);
    const std::string server = KVaudio_serverName();
    EXPECT_EQ(std::string(error), "A call into the JACK server \"" + server
                                      + "\" did not return; the audio devices stay closed until it does. Restart the "
                                        "JACK server, or quit and start the program again.\n");
    EXPECT_EQ(KVaudio_openStreams(kvTestParams(44100, 16, 2, -1), kvTestParams(44100, 16, 2, -1), error), 0);
    EXPECT_NE(std::strstr(error, "did not return"), nullptr) << error;

    // Its call returns: the recovery runs again as after any loss, and the
    // streams are running again.
    KVaudio_setRecoveryStepLimit(static_cast<int>(kLimitSeconds * 1000));
    held->release();
    ASSERT_EQ(recover(&failure), KVrecovery::Done) << failure;
    EXPECT_TRUE(KVaudio_streamInputParams() == in);
    EXPECT_TRUE(KVaudio_isInputRunning());

    // And the next loss recovers as the first would have.
    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(kvWaitUntil([] { return KVaudio_isServerLost(); }, kLimitSeconds)) << "the loss was not seen";
    ASSERT_TRUE(kvRestartServer());
    ASSERT_EQ(recover(&failure), KVrecovery::Done) << failure;
    EXPECT_TRUE(KVaudio_isInputRunning());
    EXPECT_EQ(KVaudio_openStreams(in, kvTestParams(44100, 16, 2, -1), error), 1) << error;
    EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
}

TEST_F(AudioRecovery, TakesStartedWhileTheRecoveryReopensTheStreamsReadTheirParametersThroughTheEngine)
{
    const KVaudioparams in = openInput();
    // The recovery is held just after it wrote the parameters of the
    // streams it opened, until this thread has started takes then. The two
    // threads signal each other by relaxed atomics only, which order nothing:
    // a take that read the parameters without the engine's lock would race
    // with that write, and ThreadSanitizer (scripts/tsan.sh) reports it.
    auto inside = std::make_shared<std::atomic<bool>>(false);
    auto takes = std::make_shared<std::atomic<int>>(0);
    const int kTakes = 20;
    KVaudio_setStreamsOpenedHook([inside, takes, kTakes] {
        inside->store(true, std::memory_order_relaxed);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kLimitSeconds));
        while (takes->load(std::memory_order_relaxed) < kTakes && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    });
    // The step waits for this thread, which may still be restarting the
    // instrument when the streams open.
    KVaudio_setRecoveryStepLimit(static_cast<int>(kLimitSeconds * 1000));
    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(kvWaitUntil([] { return KVaudio_isServerLost(); }, kLimitSeconds)) << "the loss was not seen";
    KVaudio_recoverServer();
    ASSERT_TRUE(kvRestartServer());

    // Takes as a plug-in layer's pass starts them (its notes go to the
    // plug-in, and no server is asked first), before and while the streams
    // reopen.
    KVtakeNotes notes;
    notes.noteOnFrame = 441;
    notes.noteFrames = 441;
    notes.toPlugin = true;
    KVrecovery result = KVrecovery::Running;
    const bool ended = kvWaitUntil([&] {
        const bool held = inside->load(std::memory_order_relaxed);
        // A take that reads the parameters itself first: the pass's own
        // read below takes the engine's lock, which would order what
        // follows after the recovery's write.
        for (bool pass : {false, true}) {
            const int ok = pass ? KVaudio_startTake(0.05, KVaudio_streamInputParams(), &notes, nullptr)
                                : KVaudio_startRecording(0.05);
            EXPECT_EQ(ok, 1);
            const KVtakeProgress take = KVaudio_takeProgress();
            EXPECT_EQ(take.sampleRate, 44100);
            EXPECT_EQ(take.bitsPerSample, 16);
            KVaudio_resetTake();
        }
        if (held)
            takes->fetch_add(1, std::memory_order_relaxed);
        KVaudio_recoverServer();
        result = KVaudio_takeRecoveryResult(nullptr);
        return result != KVrecovery::Running;
    }, kLimitSeconds);
    KVaudio_setStreamsOpenedHook({});
    ASSERT_TRUE(ended) << "the recovery did not end";
    EXPECT_EQ(result, KVrecovery::Done);
    EXPECT_GE(takes->load(), kTakes) << "no take started while the recovery held";
    EXPECT_TRUE(KVaudio_streamInputParams() == in);
    EXPECT_TRUE(KVaudio_isInputRunning());
    char error[KV_MSG_SIZE];
    EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
}

// The recovery's opening of the streams, a call within the streams' own
// limit, held past it: the recovery fails naming that step, and once the
// call returns the recovery runs again at the window timer's next look, as
// after a loss, and the streams run; no later recovery or opening is
// refused for it.
TEST_F(AudioRecovery, AnOpeningPastItsLimitInTheRecoveryIsTriedAgainOnceItReturns)
{
    const KVaudioparams in = openInput();
    // The second call of that name: the first is the recovery's step, which
    // makes it.
    auto held = std::make_shared<KVheldStep>(static_cast<int>(kLimitSeconds * 1000));
    auto calls = std::make_shared<std::atomic<int>>(0);
    KVaudio_setServerCallHook([held, calls](const char* call) {
        if (std::string(call) == "opening the audio streams" && calls->fetch_add(1) == 1)
            held->hold();
    });
    KVaudio_setRecoveryStepLimit(static_cast<int>(kLimitSeconds * 1000));
    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(kvWaitUntil([] { return KVaudio_isServerLost(); }, kLimitSeconds)) << "the loss was not seen";
    ASSERT_TRUE(kvRestartServer());
    std::string failure;
    ASSERT_EQ(recover(&failure), KVrecovery::Failed);
    EXPECT_EQ(failure, "opening the audio streams failed");
    EXPECT_TRUE(held->isInside());
    EXPECT_FALSE(KVaudio_isInputRunning());
    // Nothing is due while the call is still inside.
    KVaudio_recoverServer();
    EXPECT_EQ(KVaudio_takeRecoveryResult(nullptr), KVrecovery::None);

    held->release();
    ASSERT_EQ(recover(&failure), KVrecovery::Done) << failure;
    EXPECT_TRUE(KVaudio_streamInputParams() == in);
    EXPECT_TRUE(KVaudio_isInputRunning());
    EXPECT_TRUE(kvWaitUntil([] { return KVaudio_leftBehind().calls == 0; }, kLimitSeconds));
    char error[KV_MSG_SIZE];
    EXPECT_EQ(KVaudio_openStreams(in, kvTestParams(44100, 16, 2, -1), error), 1) << error;
    EXPECT_EQ(KVaudio_startStreams(), 1);
    EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
}
