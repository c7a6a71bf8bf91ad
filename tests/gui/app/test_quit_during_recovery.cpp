// Quit after the JACK server came back twice; and quit while the JACK
// server's recovery reopens the streams of a layer that
// records from the hosted plug-in: the recovery's last step is held where the
// streams have opened and the plug-in is about to render again, and the real
// main window is destroyed then. The engine ends the recovery before any
// view goes, so the plug-in window's unloading comes after the last block
// was rendered, and nothing touches freed memory (the sanitizer build
// reports any). The server is the test's own, never the rig's.
#include "commands_fixture.h"

#include "kv_jack_rig.h"
#include "kv_recovery_support.h"
#include "kv_plugin_fixtures.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Far above a recovery's steps on a busy machine.
const int kLimitMs = 60000;

// Runs the window's events until done() holds; false after the limit.
bool processEventsUntil(const std::function<bool()>& done, int milliseconds = kLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class QuitDuringRecovery : public JackWindowTest {
protected:
    QuitDuringRecovery() : JackWindowTest("kvquittest") {}
    void SetUp() override
    {
        // Before the engine lists the devices, so every client is on it.
        server_ = std::make_unique<KVownJackServer>();
        ASSERT_TRUE(server_->ok()) << "the test's JACK server \"" << server_->name() << "\" did not start";
        JackWindowTest::SetUp();
        KVaudio_setRecoveryStepLimit(kLimitMs);
    }
    void TearDown() override
    {
        kvResetRecoveryHooks();
        JackWindowTest::TearDown();
        server_.reset();
    }

    void quitAfterTwoReturns(const std::string& output);

private:
    std::unique_ptr<KVownJackServer> server_;
};

} // namespace

TEST_F(QuitDuringRecovery, TheRecoveryEndsBeforeThePluginWindowUnloadsThePlugin)
{
    FakeVstLog plugin;
    setenv("KV_FAKE_VST_LOG_BLOCKS", "1", 1);
    kvSetWindowStateValue("VstHostWidget/PluginPath", QString(KV_FAKE_VST_MONO));
    ASSERT_NE(window(), nullptr);

    // A layer that records from the plug-in, heard on the server's playback.
    ASSERT_FALSE(model()->addProject().failed);
    ASSERT_FALSE(model()->addMultisample(true).failed);
    KVmsl* layer = model()->currentMultisampleForEdit();
    KVutil_copyText(layer->AudioInDevice, KV_VST_PLUGIN);
    KVutil_copyText(layer->MIDIoutDevice, KV_VST_PLUGIN);
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Stereo, 16bit");
    int output = -1;
    for (int i = 0; i < g_audioOutCount && output < 0; ++i)
        output = QString::fromUtf8(g_audioOutDevices[i].name) == "system" ? i : -1;
    ASSERT_GE(output, 0) << "the server's playback is not an output device";
    model()->setAudioOutDevice(g_audioOutDevices[output].name);
    model()->selectMultisample(0, true);
    ASSERT_TRUE(processEventsUntil([] { return KVaudio_getRecorder()->outputRunning.load(); }))
        << "the output did not start";
    ASSERT_TRUE(processEventsUntil([&] { return plugin.lines().contains("12 0 1 0"); }))
        << "the plug-in was not switched on: " << plugin.lines().join('|').toStdString();

    // The server goes and comes back; its recovery's last step is held once
    // the streams have opened again.
    auto held = std::make_shared<KVheldStep>(kLimitMs);
    KVaudio_setStreamsOpenedHook([held] { held->hold(); });
    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(processEventsUntil([] { return KVaudio_isServerLost(); })) << "the server's loss was not seen";
    ASSERT_TRUE(kvRestartServer());
    ASSERT_TRUE(processEventsUntil([&] { return held->isInside(); }, kLimitMs))
        << "the recovery did not reach its last step";

    // Quit: the step is held past the window's close until the teardown
    // tells the recovery to end and waits for it (or, had the window not
    // stopped it at all, until the window is gone); only then does the step
    // go on. A window that unloaded the plug-in before stopping the engine's
    // threads would have done so by then, and the step would render on it.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false, gone = false;
    auto tell = [&](bool* what) {
        std::lock_guard<std::mutex> lock(mutex);
        *what = true;
        changed.notify_all();
    };
    KVaudio_setRecoveryStopHook([&] { tell(&stopping); });
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopping || gone; });
        lock.unlock();
        held->release();
    });
    plugin.clear();
    destroyWindow();
    tell(&gone);
    releaser.join();
    KVaudio_setRecoveryStopHook({});
    KVaudio_setStreamsOpenedHook({});

    unsetenv("KV_FAKE_VST_LOG_BLOCKS");

    // The held step rendered again (a block came while the log was cleared),
    // then the plug-in was switched off and closed, and no block came after.
    const QStringList lines = plugin.lines();
    const std::string shown = lines.join('|').toStdString();
    const int rendered = lines.indexOf("block");
    const int off = lines.indexOf("12 0 0 0");
    const int closed = lines.indexOf("1 0 0 0");
    EXPECT_GE(rendered, 0) << "the recovery did not render the plug-in again: " << shown;
    EXPECT_GT(off, rendered) << shown;
    EXPECT_GT(closed, off) << shown;
    EXPECT_FALSE(lines.contains("process while switched off")) << shown;
}

// Quit after the server went away and came back twice while the streams
// record from the instrument and play on `output`: each return brings both
// back, and the window's end and the engine's come within a generous limit
// (the test program's exit with 0 is ctest's to see). On the PipeWire rig the
// server is PipeWire.
void QuitDuringRecovery::quitAfterTwoReturns(const std::string& output)
{
    ASSERT_NE(window(), nullptr);
    ASSERT_FALSE(model()->addProject().failed);
    ASSERT_FALSE(model()->addMultisample(true).failed);
    KVmsl* layer = model()->currentMultisampleForEdit();
    KVutil_copyText(layer->AudioInDevice, kvFluidClient().c_str());
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Stereo, 16bit");
    model()->setAudioOutDevice(output);
    model()->selectMultisample(0, true);
    auto running = [] { return KVaudio_isInputRunning() && KVaudio_getRecorder()->outputRunning.load(); };
    ASSERT_TRUE(processEventsUntil(running)) << "the streams did not start";

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const unsigned losses = KVaudio_serverLosses();
        ASSERT_TRUE(kvKillServer());
        ASSERT_TRUE(processEventsUntil([losses] { return KVaudio_serverLosses() > losses; }))
            << "the server's loss was not seen";
        ASSERT_TRUE(kvRestartServer());
        ASSERT_TRUE(processEventsUntil([&running] { return !KVaudio_isServerLost() && running(); }))
            << "the streams did not come back";
    }

    const auto start = std::chrono::steady_clock::now();
    destroyWindow();
    KVinit_reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, kLimitMs / 1000.0) << "the window's and the engine's end took " << seconds << " s";
}

// The server's playback: its first output device that is not the
// instrument ("system" on JACK, the null card on PipeWire).
TEST_F(QuitDuringRecovery, QuitAfterTwoReturnsOfTheServerEndsWithAJackOutput)
{
    ASSERT_NE(window(), nullptr);
    std::string output;
    char error[KV_MSG_SIZE];
    for (int i = 0; i < g_audioOutCount && output.empty(); ++i) {
        const std::string name = g_audioOutDevices[i].name;
        if (name != kvFluidClient() && KVaudio_isJackDevice(KVaudio_findOutputDevice(name.c_str(), error)))
            output = name;
    }
    ASSERT_FALSE(output.empty()) << "the server lists no playback device";
    quitAfterTwoReturns(output);
}

// PipeWire's ALSA device, whose stream thread fails in a loop once PipeWire
// is gone (the PipeWire rig, with an ALSA configuration that adds the device).
TEST_F(QuitDuringRecovery, QuitAfterTwoReturnsOfTheServerEndsWithAnAlsaPipeWireOutput)
{
    ASSERT_NE(window(), nullptr);
    if (!kvOnPipeWire())
        GTEST_SKIP() << "runs on the PipeWire rig (ctest's PipeWire. entry)";
    char error[KV_MSG_SIZE];
    const int32_t device = KVaudio_findOutputDevice("pipewire", error);
    if (device < 0 || KVaudio_isJackDevice(device))
        GTEST_SKIP() << "ALSA lists no \"pipewire\" device: PipeWire's ALSA plug-in is missing "
                        "(scripts/deps.sh test unpacks it)";
    quitAfterTwoReturns("pipewire");
}
