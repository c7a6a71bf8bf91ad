#include "kv_jack_rig.h"

#include "kv_audio.h"
#include "kv_midi.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <jack/midiport.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

KVjackWatch::KVjackWatch()
{
    // JACK renames a second client of one name, so two watches may coexist.
    client_ = jack_client_open(kvJackClientName("kvtest watch").c_str(), JackNoStartServer, nullptr);
    if (!client_)
        return;
    jack_set_process_callback(client_, &KVjackWatch::process, this);
    jack_set_xrun_callback(client_, &KVjackWatch::xrun, this);
    if (jack_activate(client_) != 0) {
        kvCloseJackClient(client_);
        client_ = nullptr;
    }
}

KVjackWatch::~KVjackWatch()
{
    kvCloseJackClient(client_);
}

int KVjackWatch::process(jack_nframes_t frames, void* self)
{
    KVjackWatch* watch = static_cast<KVjackWatch*>(self);
    const jack_nframes_t frame = jack_last_frame_time(watch->client_);
    const auto now = std::chrono::steady_clock::now();
    const jack_nframes_t rate = std::max<jack_nframes_t>(1, jack_get_sample_rate(watch->client_));
    const auto twoPeriods = std::chrono::microseconds(2000000LL * frames / rate);
    if (watch->cycles_.load() > 0 && (frame - watch->lastFrame_ != frames || now - watch->lastCycle_ > twoPeriods))
        ++watch->missed_;
    watch->lastFrame_ = frame;
    watch->lastCycle_ = now;
    ++watch->cycles_;
    if (const long group = watch->holdGroup_.load()) {
        // kill() neither blocks nor allocates.
        if (!watch->holding_.exchange(true))
            ::kill(static_cast<pid_t>(-group), SIGSTOP);
        else if (watch->holdCycles_.fetch_sub(1) <= 1)
            watch->release();
    }
    if (watch->stall_.exchange(false)) {
        // The server reports the xrun from another thread of this client
        // while this call holds up the cycle.
        const int64_t before = watch->xruns_.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (watch->xruns_.load() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

int KVjackWatch::xrun(void* self)
{
    if (self)
        ++static_cast<KVjackWatch*>(self)->xruns_;
    return 0;
}

bool KVjackWatch::waitCycles(int count, int timeoutMs) const
{
    if (!client_)
        return false;
    // The limit restarts with every cycle that runs: a slow server is waited
    // for, only a stopped one ends the wait.
    const int64_t target = cycles_.load() + count;
    int64_t seen = cycles_.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (cycles_.load() < target) {
        if (cycles_.load() != seen) {
            seen = cycles_.load();
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool KVjackWatch::causeXrun(int timeoutMs)
{
    if (!client_)
        return false;
    const int64_t before = xruns_.load();
    stall_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (xruns_.load() == before || stall_.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stall_ = false;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void KVjackWatch::release()
{
    if (const long group = holdGroup_.exchange(0))
        ::kill(static_cast<pid_t>(-group), SIGCONT);
}

bool KVjackWatch::holdProcesses(long group, int cycles, int timeoutMs)
{
    if (!client_ || group <= 0 || holdGroup_.load() != 0)
        return false;
    holding_ = false;
    holdCycles_ = cycles;
    holdGroup_ = group;
    // The limit restarts with every cycle that runs, as in waitCycles.
    int64_t seen = cycles_.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (holdGroup_.load() != 0) {
        if (cycles_.load() != seen) {
            seen = cycles_.load();
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The processes never stay stopped past the call.
            ::kill(static_cast<pid_t>(-group), SIGCONT);
            holdGroup_ = 0;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool KVspoilt::any() const
{
    return xrunsOrMissedCycles > 0 || (kvOnPipeWire() && !lostPeriods.empty());
}

std::string KVspoilt::why() const
{
    std::string text = std::to_string(xrunsOrMissedCycles) + " xrun(s) or missed cycle(s)";
    if (!lostPeriods.empty()) {
        text += "; lost periods:";
        for (const std::string& period : lostPeriods)
            text += " [" + period + "]";
    }
    return text;
}

std::vector<std::string> kvLostPeriodLines(const std::string& log)
{
    // What the recording session writes for a take its frame count found
    // lost, up to its reason; the line goes on with what the pass does next.
    static const QRegularExpression line(
        QStringLiteral(R"(Lost \d+ frame\(s\) of audio input at frame \d+ during .*?\(the server's frame count )"
                       R"(skipped them\))"));
    std::vector<std::string> lines;
    QRegularExpressionMatchIterator it = line.globalMatch(QString::fromStdString(log));
    while (it.hasNext())
        lines.push_back(it.next().captured(0).toStdString());
    return lines;
}

namespace {
// The attempt kvRepeatSpoilt runs on this thread (null: none).
thread_local KVspoilt* t_attempt = nullptr;
} // namespace

void kvNoteProgramLog(const std::string& log)
{
    if (!t_attempt)
        return;
    for (std::string& period : kvLostPeriodLines(log))
        t_attempt->lostPeriods.push_back(std::move(period));
}

KVattempts kvRepeatSpoilt(const KVjackWatch& watch, const std::string& step, const std::function<bool()>& attempt,
                          int attempts)
{
    KVattempts outcome;
    // The enclosing attempt's again however this one ends (gtest catches an
    // exception thrown through it).
    struct Current {
        KVspoilt* const outer = t_attempt;
        ~Current() { t_attempt = outer; }
    } current;
    bool serverSpoiltEvery = true;
    for (int made = 1; made <= attempts; ++made) {
        outcome = KVattempts();
        outcome.made = made;
        const int64_t before = watch.xrunsOrMissedCycles();
        t_attempt = &outcome.spoilt;
        outcome.passed = attempt();
        t_attempt = current.outer;
        outcome.spoilt.xrunsOrMissedCycles = watch.xrunsOrMissedCycles() - before;
        serverSpoiltEvery = serverSpoiltEvery && outcome.spoilt.xrunsOrMissedCycles > 0;
        outcome.serverSpoiltEvery = serverSpoiltEvery;
        if (outcome.passed || !outcome.spoilt.any())
            return outcome;
        if (made == attempts) {
            std::printf("[ xrun     ] %s failed on attempt %d of %d, spoilt by the machine again (%s)\n", step.c_str(),
                        made, attempts, outcome.spoilt.why().c_str());
        } else {
            std::printf("[ xrun     ] %s: attempt %d of %d failed, spoilt by the machine (%s); repeating it\n",
                        step.c_str(), made, attempts, outcome.spoilt.why().c_str());
        }
        std::fflush(stdout);
    }
    return outcome;
}

bool kvRepeatOnXrun(const KVjackWatch& watch, const std::string& step, const std::function<void()>& body,
                    int attempts)
{
    std::unique_ptr<testing::TestPartResultArray> failures;
    const KVattempts outcome = kvRepeatSpoilt(
        watch, step,
        [&] {
            failures = std::make_unique<testing::TestPartResultArray>();
            {
                testing::ScopedFakeTestPartResultReporter intercept(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, failures.get());
                body();
            }
            for (int i = 0; i < failures->size(); ++i) {
                if (failures->GetTestPartResult(i).failed())
                    return false;
            }
            return true;
        },
        attempts);
    if (!outcome.passed && outcome.spoilt.any() && outcome.serverSpoiltEvery) {
        std::printf("[ xrun     ] %s: the server missed cycles in each of its %d attempts; the machine is too busy "
                    "for it now\n",
                    step.c_str(), outcome.made);
        std::fflush(stdout);
        GTEST_MESSAGE_AT_(__FILE__, __LINE__, (step + ": the server missed cycles in every attempt").c_str(),
                          ::testing::TestPartResult::kSkip);
        return false;
    }
    // The last attempt's failures, as gtest would have reported them.
    for (int i = 0; failures && i < failures->size(); ++i) {
        const testing::TestPartResult& r = failures->GetTestPartResult(i);
        GTEST_MESSAGE_AT_(r.file_name(), r.line_number(), r.message(), r.type());
    }
    return outcome.passed;
}

void kvCloseJackClient(jack_client_t* client, int timeoutMs)
{
    if (!client)
        return;
    jack_deactivate(client);
    // Inactive now, so its callbacks can go: a notification thread that
    // outlives a close left to the exit then calls nothing of an owner that
    // is gone (libjack sets the argument before the function, so each
    // callback of the tests also ignores a null one).
    jack_set_process_callback(client, nullptr, nullptr);
    jack_set_xrun_callback(client, nullptr, nullptr);
    // The close runs on a thread of its own so that a close libjack never
    // finishes does not hold up the test; the state outlives whichever side
    // ends first.
    struct Close {
        std::mutex mutex;
        std::condition_variable done;
        bool closed = false;
    };
    auto state = std::make_shared<Close>();
    std::string name = jack_get_client_name(client);
    std::thread([client, state] {
        jack_client_close(client);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->closed = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->closed; })) {
        std::printf("[ jack     ] closing the JACK client \"%s\" did not finish within %d ms (libjack waits on a "
                    "lock); the program's exit ends it\n",
                    name.c_str(), timeoutMs);
        std::fflush(stdout);
    }
}

namespace {

// Once connected, sends the silencing messages in a few cycles in a row (a
// missed cycle loses its MIDI; the messages do no harm twice) and then counts
// the cycles after them: the instrument, fed in the same cycle, has taken
// them once one more has run.
struct Silencer {
    static constexpr int kSends = 4;
    jack_port_t* port = nullptr;
    std::atomic<bool> connected{false};
    std::atomic<int> cycles{0};

    static int process(jack_nframes_t frames, void* self)
    {
        auto* s = static_cast<Silencer*>(self);
        void* buffer = jack_port_get_buffer(s->port, frames);
        jack_midi_clear_buffer(buffer);
        if (!s->connected.load())
            return 0;
        if (s->cycles.load() < kSends) {
            const unsigned char controllers[] = {120, 123, 121}; // sound off, notes off, reset
            for (unsigned char channel = 0; channel < 16; ++channel) {
                for (unsigned char controller : controllers) {
                    const unsigned char message[3] = {static_cast<unsigned char>(0xB0 | channel), controller, 0};
                    jack_midi_event_write(buffer, 0, message, 3);
                }
            }
        }
        ++s->cycles;
        return 0;
    }
};

} // namespace

bool kvSilenceInstrument()
{
    jack_client_t* client = jack_client_open(kvJackClientName("kvtest silence").c_str(), JackNoStartServer, nullptr);
    if (!client)
        return false;
    Silencer silencer;
    silencer.port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    bool ok = silencer.port && jack_set_process_callback(client, &Silencer::process, &silencer) == 0
        && jack_activate(client) == 0
        && jack_connect(client, jack_port_name(silencer.port), kvFluidPort("midi_00").c_str()) == 0;
    silencer.connected = ok;
    // A generous limit: a busy server is waited for.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ok && silencer.cycles.load() < Silencer::kSends + 2) {
        if (std::chrono::steady_clock::now() > limit)
            ok = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kvCloseJackClient(client);
    return ok;
}

namespace {

// The instrument silenced around every test of a program that links the rig.
class KVsilenceAroundTests : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { silence("before"); }
    void OnTestEnd(const testing::TestInfo&) override { silence("after"); }
    static void silence(const char* when)
    {
        if (!kvSilenceInstrument())
            std::printf("[ jack     ] the instrument \"%s\" could not be silenced %s the test\n",
                        kvFluidClient().c_str(), when);
    }
};

// The program's own JACK clients under names of this process's own (see
// kvJackClientName): the stream sets, the device watch and the MIDI
// clients. Test programs run side by
// side, each on a server of its own, and would otherwise take each other's
// sockets.
void useOwnClientNames()
{
    KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kestrelvane"));
    KVaudio_setWatchClientNameForTests(kvJackClientName("kestrelvane watch"));
    // Short: the settings keep 35 characters of a MIDI input's name, and a
    // test takes the MIDI layer's own output port as its input.
    KVmidi_setClientNamesForTests(kvJackClientName("RtMidi In"), kvJackClientName("RtMidi Out"));
}

class KVtestServerEnvironment : public testing::Environment {
    void SetUp() override;
};

const bool silencing = [] {
    useOwnClientNames();
    testing::UnitTest::GetInstance()->listeners().Append(new KVsilenceAroundTests);
    testing::AddGlobalTestEnvironment(new KVtestServerEnvironment);
    return true;
}();

} // namespace

namespace {

// Runs a command of the rig's harness (pipewire_harness.sh for a test on the
// PipeWire rig, which names its folder in KV_PW_STATE, else jack_harness.sh);
// what it prints goes to `output` when given, else to the test's own output.
bool runHarness(const char* command, QByteArray* output = nullptr)
{
    const char* root = std::getenv("KV_TEST_SOURCE_DIR");
    const char* harnessName = kvOnPipeWire() ? "pipewire_harness.sh" : "jack_harness.sh";
    const QString script = QString::fromUtf8(root ? root : ".") + "/tests/support/" + harnessName;
    QProcess harness;
    harness.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    harness.start("bash", {script, command});
    if (!harness.waitForStarted(10000) || !harness.waitForFinished(150000))
        return false;
    if (output)
        *output = harness.readAllStandardOutput();
    return harness.exitStatus() == QProcess::NormalExit && harness.exitCode() == 0;
}

} // namespace

bool kvOnPipeWire()
{
    return std::getenv("KV_PW_STATE") != nullptr;
}

bool kvStopInstrument()
{
    return runHarness("stop-instrument");
}

bool kvStartInstrument()
{
    return runHarness("start-instrument");
}

long kvInstrumentProcessGroup()
{
    QByteArray pid;
    bool number = false;
    const long group = runHarness("instrument-pid", &pid) ? pid.trimmed().toLong(&number) : 0;
    return number && group > 0 ? group : 0;
}

bool kvKillServer()
{
    return runHarness("kill-server");
}

bool kvRestartServer()
{
    return runHarness("restart-server");
}

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void restoreEnvironment(const char* name, const std::string& value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

// The server of a test that ctest runs on a JACK server of its own
// (KV_JACK_TEST_SERVER=own, which kv_add_test gives the JACK programs'
// entries): the rig's server and fluidsynth under names of the test's own,
// started before its first test and stopped at the program's exit. Its name
// is one of a few that ctest hands out (the resource jack_servers, see
// tests/CMakeLists.txt): JACK's registry holds only a few servers on a
// machine, and one of a name used before takes over the entry a killed
// server of that name left behind.
struct TestServer {
    bool running = false;
    std::string name;
    std::string state;
};
TestServer g_testServer;

// The id ctest gave the test ("id:2,slots:1"); the process id where ctest
// handed out none.
std::string testServerId()
{
    const std::string given = environment("CTEST_RESOURCE_GROUP_0_JACK_SERVERS");
    if (given.rfind("id:", 0) == 0)
        return given.substr(3, given.find(',') == std::string::npos ? std::string::npos : given.find(',') - 3);
    return "p" + std::to_string(::getpid());
}

void stopTestServer()
{
    if (!g_testServer.running)
        return;
    g_testServer.running = false;
    // The program's own clients have gone by now, or go with the server.
    const std::string command = "bash '" + environment("KV_TEST_SOURCE_DIR") + "/tests/support/jack_harness.sh' stop"
                                + " >/dev/null 2>&1; rm -rf '" + g_testServer.state + "'";
    if (std::system(command.c_str()) != 0)
        std::printf("[ jack     ] the test's JACK server \"%s\" did not stop\n", g_testServer.name.c_str());
}

void KVtestServerEnvironment::SetUp()
{
    if (environment("KV_JACK_TEST_SERVER") != "own" || kvOnPipeWire())
        return;
    const std::string rig = environment("JACK_DEFAULT_SERVER");
    const std::string id = testServerId();
    g_testServer.name = (rig.empty() ? std::string("kestrelvane-test") : rig) + "-" + id;
    const std::string rigState = environment("KV_JACK_STATE");
    const std::string tmp = environment("TMPDIR");
    g_testServer.state = rigState.empty() ? (tmp.empty() ? std::string("/tmp") : tmp) + "/kestrelvane-jack-"
                                                + g_testServer.name
                                          : rigState + "-" + id;
    // fluidsynth's client too: a name no other server's fluidsynth has.
    char fluid[32];
    std::snprintf(fluid, sizeof fluid, "kvfluid-%08zx",
                  std::hash<std::string>{}(g_testServer.name) & 0xffffffffu);
    setenv("JACK_DEFAULT_SERVER", g_testServer.name.c_str(), 1);
    setenv("KV_JACK_STATE", g_testServer.state.c_str(), 1);
    setenv("KV_FLUID_CLIENT", fluid, 1);
    g_testServer.running = true;
    std::atexit(stopTestServer);
    if (!runHarness("start"))
        ADD_FAILURE() << "the test's JACK server \"" << g_testServer.name << "\" or its fluidsynth did not start";
}

} // namespace

// Named after the rig's server, so that checkouts never share one and reruns
// here reuse its registry slot. A test that ctest runs on a server of its own
// (above) takes that one.
KVownJackServer::KVownJackServer()
    : rigServer_(environment("JACK_DEFAULT_SERVER")), rigState_(environment("KV_JACK_STATE"))
{
    if (g_testServer.running) {
        // The test already runs on a server of its own.
        adopted_ = true;
        name_ = g_testServer.name;
        state_ = g_testServer.state;
        ok_ = true;
        return;
    }
    name_ = (rigServer_.empty() ? std::string("kestrelvane-test") : rigServer_) + "-own";
    const std::string tmp = environment("TMPDIR");
    state_ = (tmp.empty() ? std::string("/tmp") : tmp) + "/kestrelvane-jack-" + name_;
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("KV_JACK_STATE", state_.c_str(), 1);
    // On the PipeWire rig the server of the test's own is a second PipeWire
    // (with its WirePlumber and fluidsynth) in a folder beside the rig's;
    // PipeWire's JACK library finds a server through its runtime folder.
    const std::string rigPipeWire = environment("KV_PW_STATE");
    if (!rigPipeWire.empty()) {
        state_ = rigPipeWire + "-own";
        for (const char* name : {"KV_PW_STATE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
            rigPipeWire_.emplace_back(name, environment(name));
        setenv("KV_PW_STATE", state_.c_str(), 1);
        setenv("KV_JACK_STATE", state_.c_str(), 1);
        setenv("PIPEWIRE_RUNTIME_DIR", (state_ + "/run").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (state_ + "/run").c_str(), 1);
    }
    ok_ = runHarness("start");
}

KVownJackServer::~KVownJackServer()
{
    if (adopted_)
        return;
    if (!runHarness("stop"))
        ADD_FAILURE() << "the JACK server \"" << name_ << "\" of the test did not stop";
    QDir(QString::fromStdString(state_)).removeRecursively();
    restoreEnvironment("JACK_DEFAULT_SERVER", rigServer_);
    restoreEnvironment("KV_JACK_STATE", rigState_);
    for (const auto& [name, value] : rigPipeWire_)
        restoreEnvironment(name.c_str(), value);
}

std::string KVownJackServer::log() const
{
    const char* name = rigPipeWire_.empty() ? "/jackd.log" : "/pipewire.log";
    QFile file(QString::fromStdString(state_ + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(no log)");
}

KVinstrumentRestorer::~KVinstrumentRestorer()
{
    if (!kvStartInstrument())
        ADD_FAILURE() << "the rig's fluidsynth did not start again";
}
