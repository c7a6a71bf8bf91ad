// The JACK server killed and started again under the same name while the
// bridge's streams run: the window's thread never waits on the dead server's
// streams, whatever it asks of the engine meanwhile, and the server is named
// in the messages. The server is the test's own, never the rig's.
#include "AudioManager.h"
#include "jack_bridge_fixture.h"
#include "kv_jack_rig.h"
#include "kv_stall_watch.h"

#include <cstdlib>
#include <QSignalSpy>

#include <string>
#include <vector>

namespace {

const char* const kFormat16 = "44.1KHz, Stereo, 16bit";
const char* const kFormat24 = "44.1KHz, Stereo, 24bit";

struct StatusLog : KestrelvaneModelListener {
    void onStatusMessage(const std::string& text) override { messages.push_back(text); }
    bool has(const std::string& text) const
    {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    long count(const std::string& text) const { return std::count(messages.begin(), messages.end(), text); }
    std::vector<std::string> messages;
};

class ServerJack : public JackBridgeTest {
public:
    void SetUp() override
    {
        JackBridgeTest::SetUp();
        model_.addListener(&status);
    }
    void TearDown() override
    {
        model_.removeListener(&status);
        JackBridgeTest::TearDown();
    }
    // Before the fixture's set-up: PortAudio and the MIDI clients start on it.
    KVownJackServer ownServer;
    StatusLog status;
};

} // namespace

// PortAudio (19.7) cannot let go of streams that ran on a server that went
// away (stopping one waits ten minutes for the dead client): the recovery
// says so once the server is back instead of waiting, and the window's
// thread is never held, whatever it asks of the engine, through five kills.
TEST_F(ServerJack, TheWindowNeverWaitsOnTheDeadServersStreams)
{
    ASSERT_TRUE(ownServer.ok()) << "the test's JACK server \"" << ownServer.name() << "\" did not start";
    const std::string server = KVaudio_serverName();
    ASSERT_EQ(server, ownServer.name());
    const std::string stopped = "The JACK server \"" + server + "\" stopped.";
    const std::string failed = "The audio devices of the JACK server \"" + server
        + "\" could not be connected again: PortAudio still holds the audio streams of the stopped server; save "
          "your work and start the program again to use the audio devices.";
    addProject("P", {"A"});
    setAudio(model_.multisampleForEdit(0), kvFluidClient().c_str(), kFormat16);
    AudioManager audio(&model_);
    audio.setLevelsShown(true);
    model_.selectMultisample(0, false);
    ASSERT_TRUE(KVaudio_isInputRunning());

    // What the window's thread may ask meanwhile; each of these once waited
    // for good on the dead server's streams.
    auto askTheEngine = [&] {
        model_.setStringParameter("msl_AudioInFormat", kFormat24);
        model_.setStringParameter("msl_AudioInFormat", kFormat16);
        model_.notifyMultisampleDevicesChanged();
        char error[KV_MSG_SIZE];
        EXPECT_EQ(KVaudio_openStreams(KVaudio_getRecorder()->inputParams, KVaudio_getRecorder()->outputParams, error), 0);
        EXPECT_EQ(std::string(error), "The JACK server \"" + server + "\" is not running.\n");
        EXPECT_EQ(KVaudio_closeStreams(error), 1);
        EXPECT_FALSE(KVaudio_isInputRunning());
    };
    // Running the harness blocks this thread for the test, not the program:
    // the watch counts only the program's stretches.
    KVstallWatch stalls;
    for (int kill = 1; kill <= 5; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const long stoppedBefore = status.count(stopped), failedBefore = status.count(failed);
        ASSERT_TRUE(kvKillServer());
        stalls.watch();
        ASSERT_TRUE(processEventsUntil([&] { return status.count(stopped) > stoppedBefore; }))
            << status.messages.back();
        EXPECT_TRUE(KVaudio_isServerLost());
        askTheEngine();
        stalls.pause();

        ASSERT_TRUE(kvRestartServer());
        stalls.watch();
        ASSERT_TRUE(processEventsUntil([&] { return status.count(failed) > failedBefore; }))
            << status.messages.back();
        askTheEngine();
        stalls.pause();
    }
    // What the program held the thread for; the time other work on the
    // machine kept it from a processor is not the program's.
    EXPECT_GE(stalls.longestHeldMs(), 0.0) << "the kernel tells no thread times";
    EXPECT_LE(stalls.longestHeldMs(), 50.0);
}
