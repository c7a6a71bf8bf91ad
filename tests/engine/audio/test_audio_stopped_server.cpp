// A JACK server that stops answering (stopped with SIGSTOP, as a hung or
// dying server looks to its clients) while the program's streams and device
// watch are open: what the window's thread asks of them returns, and what
// was left behind ends by itself once the server answers again. The server
// is the test's own, never the rig's.
#include "audio_test_support.h"
#include "kv_audio.h"
#include "kv_jack_rig.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wakeup.h"
#include "kv_recovery_support.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Far above what the engine's limits on its libjack calls add up to.
const int kReturnLimitMs = 20000;

bool waitFor(const std::function<bool()>& condition, int limitMs)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `work` on a thread of its own; whether it returned within the limit
// (one that did not is left to end alone, holding only what it owns).
bool returnsWithin(std::function<void()> work, int limitMs)
{
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([work = std::move(work), returned] {
        work();
        *returned = true;
    }).detach();
    return waitFor([&] { return returned->load(); }, limitMs);
}

// Whether every thread of the process is stopped (by SIGSTOP).
bool allThreadsStopped(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return false;
    bool stopped = true;
    int threads = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command's closing parenthesis.
        const size_t close = line.rfind(')');
        const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
        stopped = stopped && (state == 'T' || state == 't');
        ++threads;
    }
    closedir(dir);
    return stopped && threads > 0;
}

// The server of the test stopped until resumed or out of scope. The stop
// reaches the server's threads one by one: on a busy machine a request made
// at once was now and then still answered, so it counts only once every
// thread is stopped.
class ServerStop {
public:
    ServerStop()
    {
        const char* state = std::getenv("KV_JACK_STATE");
        std::ifstream file(std::string(state ? state : "") + "/server.pid");
        file >> pid_;
        stopped_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0;
        if (stopped_ && !waitFor([this] { return allThreadsStopped(pid_); }, kReturnLimitMs)) {
            resume();
            stopped_ = false;
        }
    }
    ~ServerStop() { resume(); }
    bool ok() const { return stopped_; }
    void resume()
    {
        if (stopped_)
            kill(pid_, SIGCONT);
        stopped_ = false;
    }

private:
    pid_t pid_ = 0;
    bool stopped_ = false;
};

class StoppedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kvStartOwnServerWithAudio(&s_server));
        s_patch = jack_client_open(kvJackClientName("kvstoppatch").c_str(), JackNoStartServer, nullptr);
        ASSERT_NE(s_patch, nullptr);
        s_rate = static_cast<int32_t>(jack_get_sample_rate(s_patch));
    }
    static void TearDownTestSuite()
    {
        KVaudio_resetEngineState();
        kvCloseJackClient(s_patch);
        s_patch = nullptr;
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { KVaudio_resetEngineState(); }
    void TearDown() override
    {
        char error[KV_MSG_SIZE];
        EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
    }

    // Streams recording from the instrument, started (with the device watch).
    static bool openInstrument(KVaudioparams* params)
    {
        char error[KV_MSG_SIZE];
        const int32_t device = KVaudio_findInputDevice(kvFluidClient().c_str(), error);
        *params = kvTestParams(s_rate, 16, 2, device);
        const KVaudioparams none = kvTestParams(s_rate, 16, 2, -1);
        if (device < 0 || KVaudio_openStreams(*params, none, error) != 1) {
            ADD_FAILURE() << error;
            return false;
        }
        return KVaudio_startStreams() == 1;
    }
    // The number of ports the client has on the server (connected ones only).
    static int portsOf(const std::string& client, bool connected = false)
    {
        const std::string pattern = "^" + client + ":";
        const char** ports = jack_get_ports(s_patch, pattern.c_str(), nullptr, 0);
        int n = 0;
        for (int i = 0; ports && ports[i]; ++i) {
            const jack_port_t* port = jack_port_by_name(s_patch, ports[i]);
            n += !connected || (port && jack_port_connected(port) > 0);
        }
        jack_free(ports);
        return n;
    }
    static bool hasClient(const char* name)
    {
        char* uuid = jack_get_uuid_for_client_name(s_patch, name);
        jack_free(uuid);
        return uuid != nullptr;
    }

    static KVownJackServer* s_server;
    static jack_client_t* s_patch;
    static int32_t s_rate;
};

KVownJackServer* StoppedServer::s_server = nullptr;
jack_client_t* StoppedServer::s_patch = nullptr;
int32_t StoppedServer::s_rate = 0;

} // namespace

// Each request returns while the server is stopped; once it runs again, a
// client the request let go of leaves the server by itself, the watch
// answers, and streams open on the instrument, connected, again.
TEST_F(StoppedServer, RequestsReturnAndWhatTheyLeftBehindEndsOnceTheServerAnswers)
{
    enum Leaves { TheStreams, TheWatch, NoClient };
    struct Case {
        const char* name;
        std::function<void()> request;
        Leaves leaves; // the client that goes once the server answers
    };
    const Case cases[] = {
        {"closing the streams", [] { char error[KV_MSG_SIZE]; KVaudio_closeStreams(error); }, TheStreams},
        {"opening other streams",
         [] {
             char error[KV_MSG_SIZE];
             KVaudioparams in = KVaudio_getRecorder()->inputParams;
             in.bitsPerSample = 24;
             EXPECT_EQ(KVaudio_openStreams(in, kvTestParams(in.sampleRate, 16, 2, -1), error), 0);
             EXPECT_NE(std::string(error).find("does not answer"), std::string::npos) << error;
         },
         TheStreams},
        {"closing the device watch", [] { KVaudio_closeDeviceWatch(); }, TheWatch},
        // As when the input device's client came back; the watch left with
        // the connection, the next look opens another, which the server
        // does not answer either: the device counts as gone.
        {"reconnecting a lost device's ports and looking again",
         [] {
             KVaudio_getRecorder()->inputLost = true;
             EXPECT_EQ(KVaudio_reconnectPorts(), 0);
             KVaudio_getRecorder()->inputLost = false;
             EXPECT_TRUE(KVaudio_isInputDeviceGone());
             KVaudio_getRecorder()->inputLost = false;
         },
         NoClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVaudioparams params;
        ASSERT_TRUE(openInstrument(&params));
        const std::string client = KVaudio_jackClientName();
        ASSERT_GT(portsOf(client), 0) << client;
        ASSERT_TRUE(hasClient(kvJackClientName("kestrelvane watch").c_str()));

        ServerStop stop;
        ASSERT_TRUE(stop.ok()) << "the test's server was not stopped";
        auto returned = std::make_shared<std::atomic<bool>>(false);
        std::thread caller([&c, returned] {
            c.request();
            *returned = true;
        });
        const bool inTime = waitFor([&] { return returned->load(); }, kReturnLimitMs);
        stop.resume(); // a request still waiting returns now
        caller.join();
        EXPECT_TRUE(inTime) << "the request waited on the stopped server";

        if (c.leaves == TheStreams) {
            EXPECT_TRUE(waitFor([&] { return portsOf(client) == 0; }, kReturnLimitMs))
                << "the ports of " << client << " stayed";
        } else if (c.leaves == TheWatch) {
            EXPECT_TRUE(waitFor([&] { return !hasClient(kvJackClientName("kestrelvane watch").c_str()); }, kReturnLimitMs))
                << "the device watch stayed";
        }
        // The device watch answers again.
        EXPECT_FALSE(KVaudio_isInputDeviceGone());
        ASSERT_TRUE(openInstrument(&params));
        EXPECT_TRUE(KVaudio_isInputRunning());
        const std::string again = KVaudio_jackClientName();
        EXPECT_EQ(portsOf(again, true), 2) << again << " is not connected to the instrument";
        char error[KV_MSG_SIZE];
        EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
    }
}

// A notification of the device watch held inside while another thread
// closes the watch: libjack ends the notification's thread by cancelling it
// wherever it is, so a notification must hold nothing another thread waits
// for. The close, the next device queries, the next streams with their
// watch and the removal of the window's wake-up all return.
TEST_F(StoppedServer, ClosingTheWatchDuringANotificationLeavesNothingHeld)
{
    KVaudioparams params;
    ASSERT_TRUE(openInstrument(&params));
    KVwakeup wakeup;
    KVaudio_setDeviceWakeup(&wakeup);
    // Kept past the test: a notification thread that was not cancelled may
    // still read it.
    struct Hold {
        std::atomic<bool> inside{false};
        std::atomic<bool> released{false};
    };
    static Hold hold;
    hold.inside = false;
    hold.released = false;
    KVaudio_setWatchNotificationHook([](void* context) {
        auto* h = static_cast<Hold*>(context);
        h->inside = true;
        while (!h->released)
            std::this_thread::yield();
    }, &hold);
    // A client of the test's that comes and goes: the watch is told of its
    // going (closed on a thread of its own, as the server may wait for the
    // held notification).
    jack_client_t* probe = jack_client_open(kvJackClientName("kvprobe").c_str(), JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    std::thread([probe] { kvCloseJackClient(probe); }).detach();
    ASSERT_TRUE(waitFor([] { return hold.inside.load(); }, kReturnLimitMs)) << "no notification reached the watch";

    EXPECT_TRUE(returnsWithin([] { KVaudio_closeDeviceWatch(); }, kReturnLimitMs)) << "closing the watch waited";
    KVaudio_setWatchNotificationHook(nullptr, nullptr);
    EXPECT_TRUE(returnsWithin([] {
        KVaudio_devicesTellTheirLoss();
        KVaudio_isInputLost();
        KVaudio_isInputDeviceGone();
    }, kReturnLimitMs)) << "a device query waited";
    auto reopened = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(returnsWithin([reopened] {
        KVaudioparams again;
        *reopened = openInstrument(&again);
    }, kReturnLimitMs)) << "opening the streams again waited";
    EXPECT_TRUE(reopened->load());
    EXPECT_TRUE(returnsWithin([&wakeup] { KVaudio_removeDeviceWakeup(&wakeup); }, kReturnLimitMs))
        << "removing the wake-up waited on a notification";
    hold.released = true;
    EXPECT_FALSE(KVaudio_isInputDeviceGone());
}

// At the program's end the window's thread closes the device watch and the
// streams on a server that no longer answers (a quit while it hangs): the
// closes wait within one limit together, not each within its own, and what
// they left goes once the server answers again. On the stopped server each
// close alone would wait its whole limit (500 ms), so two of them in turn
// take at least a second: the end, given a tenth of that, returns before.
TEST_F(StoppedServer, AtTheProgramsEndTheClosesWaitWithinOneLimitTogether)
{
    const int kEndLimitMs = 100;
    const int kTwoCloseLimitsMs = 2 * 500;
    KVaudioparams params;
    ASSERT_TRUE(openInstrument(&params));
    const std::string client = KVaudio_jackClientName();
    ASSERT_GT(portsOf(client), 0) << client;
    const std::string watch = kvJackClientName("kestrelvane watch");
    ASSERT_TRUE(hasClient(watch.c_str()));

    ServerStop stop;
    ASSERT_TRUE(stop.ok()) << "the test's server was not stopped";
    auto tookMs = std::make_shared<std::atomic<int64_t>>(-1);
    std::thread window([tookMs] {
        const auto start = std::chrono::steady_clock::now();
        KVaudio_beginProgramEnd(kEndLimitMs);
        // As the window's teardown does.
        KVaudio_closeDeviceWatch();
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        *tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count();
    });
    const bool returned = waitFor([&] { return tookMs->load() >= 0; }, kReturnLimitMs);
    stop.resume();
    window.join();
    ASSERT_TRUE(returned) << "the end waited on the stopped server";
    EXPECT_LT(tookMs->load(), kTwoCloseLimitsMs) << "the closes at the end each waited their own limit";

    EXPECT_TRUE(waitFor([&] { return portsOf(client) == 0; }, kReturnLimitMs)) << "the ports of " << client
                                                                                  << " stayed";
    EXPECT_TRUE(waitFor([&] { return !hasClient(watch.c_str()); }, kReturnLimitMs)) << "the device watch stayed";
    // The calls wait within their own limits again.
    KVaudio_resetEngineState();
    ASSERT_TRUE(openInstrument(&params));
    EXPECT_TRUE(KVaudio_isInputRunning());
}
