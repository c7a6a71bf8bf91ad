// The JACK server killed and started again under the same name while the
// bridge's streams run: the window's thread never waits on the dead server's
// streams, whatever it asks of the engine meanwhile, and the streams run
// again once the server is back, with the server named in both messages.
#include "AudioManager.h"
#include "jack_bridge_fixture.h"
#include "kv_jack_rig.h"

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
    std::vector<std::string> messages;
};

// Whatever else happens, the next test program finds the rig's server.
struct ServerRestorer {
    ~ServerRestorer()
    {
        if (std::system("jack_lsp >/dev/null 2>&1") != 0 && !kvRestartServer())
            ADD_FAILURE() << "the rig's server did not start again";
    }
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
    StatusLog status;
    ServerRestorer restorer;
};

} // namespace

// PortAudio (19.7) cannot let go of streams that ran on a server that went
// away (stopping one waits ten minutes for the dead client): the recovery
// says so once the server is back instead of waiting, and the window's
// thread is never held, whatever it asks of the engine.
TEST_F(ServerJack, TheWindowNeverWaitsOnTheDeadServersStreams)
{
    // Killing the rig's server takes every other JACK test's server with it
    // when its restart goes wrong, so the suite runs it only when asked.
    if (!std::getenv("KV_SERVER_KILL_TESTS"))
        GTEST_SKIP() << "set KV_SERVER_KILL_TESTS=1 to kill and restart the rig's server";
    const std::string server = KVaudio_serverName();
    const std::string stopped = "The JACK server \"" + server + "\" stopped.";
    const std::string failed = "The audio devices of the JACK server \"" + server
        + "\" could not be connected again: PortAudio still holds the audio streams of the stopped server; save "
          "your work and start the program again to use the audio devices.";
    addProject("P", {"A"});
    setAudio(model_.multisample(0), kvFluidClient().c_str(), kFormat16);
    AudioManager audio(&model_);
    audio.setLevelsShown(true);
    model_.selectMultisample(0, false);
    ASSERT_TRUE(KVaudio_isInputRunning());

    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(processEventsUntil([&] { return status.has(stopped); }));
    EXPECT_TRUE(KVaudio_isServerLost());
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
    askTheEngine();

    ASSERT_TRUE(kvRestartServer());
    ASSERT_TRUE(processEventsUntil([&] { return status.has(failed); })) << status.messages.back();
    askTheEngine();
}
