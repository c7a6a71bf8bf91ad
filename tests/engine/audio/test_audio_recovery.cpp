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
#include "kv_midi.h"
#include "kv_process_figures.h"
#include "kv_test_support.h"
#include "kv_recovery_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <jack/jack.h>
#include <unistd.h>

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
// Wake-ups of a thread at rest: a timer or a device look (the recovery looks
// for a lost server five times a second), a stream's waits for its periods,
// never a loop (a thread spinning against a lost server woke thousands of
// times a second).
const double kFewTimesASecond = 25.0;
const double kFewTimesACycle = 3.0;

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

// The streams' opening held past its limit at every try, as a server that
// always answers late: after the user's try and a budget of tries again,
// each after a longer pause, the failure names the call and says that the
// tries go on slowly; once the server answers in time again, the next slow
// try, made when the slow pause has passed or as soon as the device watch
// hears from the server (a port that came), brings the streams back.
TEST_F(AudioRecovery, ACallAlwaysPastItsLimitIsTriedWithinABudgetThenSlowly)
{
    const KVaudioparams in = openInput();
    KVaudio_setRetryPause(20);
    struct Row {
        const char* what;
        int slowPauseMs;
        bool word; // a port registers once the server answers in time again
    };
    const Row rows[] = {
        {"the slow pause", 1000, false},
        {"the server's word", 600000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KVaudio_setSlowRetryPause(row.slowPauseMs);
        // Each try is the opening's call; a recovery's try is its step of
        // that name first, which makes the call: every other one, from the
        // first.
        auto calls = std::make_shared<std::atomic<int>>(0);
        KVaudio_setServerCallHook([calls](const char* call) {
            if (std::string(call) != "opening the audio streams" || calls->fetch_add(1) % 2 != 0)
                return;
            // Held until its caller gave up on it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (KVaudio_leftBehind().calls == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        char error[KV_MSG_SIZE];
        const KVaudioparams in24 = kvTestParams(44100, 24, 2, in.deviceIndex);
        ASSERT_EQ(KVaudio_openStreams(in24, kvTestParams(44100, 24, 2, -1), error), 0);

        std::string failure;
        std::vector<std::string> failures;
        ASSERT_TRUE(kvWaitUntil([&] {
            KVaudio_recoverServer();
            const KVrecovery result = KVaudio_takeRecoveryResult(&failure);
            if (result == KVrecovery::Failed)
                failures.push_back(failure);
            return result == KVrecovery::Failed && failure.find("in a row") != std::string::npos;
        }, kLimitSeconds)) << "the budget was not told: " << ::testing::PrintToString(failures);
        EXPECT_EQ(failure, "opening the audio streams passed its limit 5 times in a row; it is tried again every "
                               + std::to_string((row.slowPauseMs + 999) / 1000)
                               + " s and when the server's devices change, or when the devices are chosen again");
        EXPECT_EQ(failures.size(), 5u) << ::testing::PrintToString(failures);
        EXPECT_FALSE(KVaudio_isInputRunning());

        // The server answers in time again.
        ASSERT_TRUE(kvWaitUntil([] { return KVaudio_leftBehind().calls == 0; }, kLimitSeconds));
        KVaudio_setServerCallHook({});
        jack_client_t* word = nullptr;
        if (row.word) {
            word = jack_client_open(kvJackClientName("kvslowword").c_str(), JackNoStartServer, nullptr);
            ASSERT_NE(word, nullptr);
            ASSERT_NE(jack_port_register(word, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0), nullptr);
            ASSERT_EQ(jack_activate(word), 0);
        }
        KVrecovery result = KVrecovery::None;
        ASSERT_TRUE(kvWaitUntil([&] {
            KVaudio_recoverServer();
            result = KVaudio_takeRecoveryResult(&failure);
            return result == KVrecovery::Done;
        }, kLimitSeconds)) << "no slow try brought the streams back";
        EXPECT_TRUE(KVaudio_isInputRunning());
        EXPECT_EQ(KVaudio_streamInputParams().bitsPerSample, 24);
        if (word)
            kvCloseJackClient(word);
    }
    KVaudio_setSlowRetryPause(30000);
    char error[KV_MSG_SIZE];
    EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
}

namespace {

// The period PipeWire's ALSA plug-in asked for on this process's playback
// node ("node.latency", such as "512/44100"), as pw-dump lists it; empty
// when no such node is listed.
std::string ownAlsaPlaybackLatency()
{
    QByteArray dump;
    if (FILE* pipe = ::popen("pw-dump 2>/dev/null", "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            dump.append(buffer, static_cast<int>(n));
        ::pclose(pipe);
    }
    // A node names its client by id; the client names the process.
    const QJsonArray objects = QJsonDocument::fromJson(dump).array();
    const QString pid = QString::number(::getpid());
    QStringList ownClients;
    for (const QJsonValue& object : objects) {
        const QJsonObject props = object.toObject().value("info").toObject().value("props").toObject();
        if (object.toObject().value("type").toString() == "PipeWire:Interface:Client"
            && props.value("application.process.id").toVariant().toString() == pid)
            ownClients.append(object.toObject().value("id").toVariant().toString());
    }
    for (const QJsonValue& object : objects) {
        const QJsonObject props = object.toObject().value("info").toObject().value("props").toObject();
        if (props.value("media.class").toString() == "Stream/Output/Audio"
            && ownClients.contains(props.value("client.id").toVariant().toString()))
            return props.value("node.latency").toString().toStdString();
    }
    return std::string();
}

} // namespace

namespace {

// Fails for each thread (but this one and `skipped`) that woke more than
// `most` times between the two counts; `frames` of `unit` for the message.
void expectNoThreadWakesMoreThan(const std::map<long, long long>& before, const std::map<long, long long>& after,
                                 double most, const char* unit, double frames, long skipped = 0)
{
    const long self = static_cast<long>(syscall(SYS_gettid));
    for (const auto& [thread, wakeups] : after) {
        const auto then = before.find(thread);
        if (then == before.end() || thread == self || thread == skipped)
            continue;
        EXPECT_LE(wakeups - then->second, most) << "thread " << thread << " \"" << kvThreadName(thread) << "\" woke "
                                                << (wakeups - then->second) / frames << " times " << unit;
    }
}

// What is open through the losses of one row.
enum class Output { None, Server, AlsaPipeWire };
struct LossCase {
    const char* name;
    bool instrument; // the instrument's input and its MIDI out, as a layer has them
    Output output;
};

// The MIDI out of a layer after the server's return, as the window's MIDI
// side takes it: the new clients, and the port opened again by name unless
// the recovery just did.
void takeMidiBack(const std::string& port)
{
    KVmidi_takePreparedClients();
    if (port.empty() || KVmidi_takeFreshOutput(port.c_str()))
        return;
    char message[KV_MSG_SIZE];
    KVmidi_closeOutputPort(message, sizeof message);
    const int index = KVmidi_findOutputPort(port.c_str());
    ASSERT_GE(index, 0) << port;
    ASSERT_TRUE(KVmidi_openOutputPort(static_cast<unsigned>(index), message, sizeof message)) << message;
}

} // namespace

// Twenty losses of the server in one process, each brought back by the
// recovery, at rest and with streams open: what the process holds after the
// last is within a small fixed bound of what it held after the first (each
// loss once kept a watch, a stream set and MIDI clients of the dead server,
// on PipeWire with their threads and descriptors). Then, with PipeWire's ALSA
// output open and nothing playing, no thread of the process wakes more than
// a few times a second of the server's own frames (the stream of a lost
// server once spun against it).
TEST_F(AudioRecovery, TwentyLossesGiveBackWhatEachTook)
{
    char error[KV_MSG_SIZE];
    const int32_t instrument = KVaudio_findInputDevice(kvFluidClient().c_str(), error);
    ASSERT_GE(instrument, 0) << error;
    const int32_t server = kvJackDevice();
    ASSERT_GE(server, 0) << "the server lists no playback device";
    const int32_t alsaPipeWire = KVaudio_findOutputDevice("pipewire", error);
    const KVaudioparams none = kvTestParams(44100, 16, 2, -1);
    const LossCase cases[] = {
        {"at rest", false, Output::None},
        {"the instrument, its MIDI out and the server's output", true, Output::Server},
        {"PipeWire's ALSA output", false, Output::AlsaPipeWire},
    };
    const int kLosses = 20;
    // Far below what each loss once kept (6 threads, 40 descriptors, 0.3 MB
    // and more), above what the threads of calls just ending and libjack's
    // caches hold for a moment.
    const int kThreads = 3, kDescriptors = 12;
    const long long kHeapBytes = 2 << 20;
    // PipeWire's libjack (0.3.65) keeps about 260 kB of every client that
    // registered a port after the client's close, dead server or not: each
    // loss makes the streams' client and the MIDI out's again, which costs
    // that beyond the program's reach.
    const long long kLibraryBytesPerClient = kvOnPipeWire() ? 320 << 10 : 0;
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output == Output::AlsaPipeWire && (alsaPipeWire < 0 || KVaudio_isJackDevice(alsaPipeWire))) {
            std::printf("%s: not on this rig, ALSA lists no \"pipewire\" device (the PipeWire rig lists it)\n", c.name);
            continue;
        }
        // Each case starts with the MIDI clients as the window first makes
        // them. A port an earlier case opened is remembered, and each
        // recovery would open it again whenever the synthesizer's port is
        // back in time: a client more or less from one loss to the next.
        KVmidi_reset();
        ASSERT_TRUE(KVmidi_init(error, sizeof error)) << error;
        // The streams as the window opens them; with no device chosen at
        // all it opens none.
        const KVaudioparams in = c.instrument ? kvTestParams(44100, 16, 2, instrument) : none;
        const KVaudioparams out = kvTestParams(44100, 16, 2,
                                               c.output == Output::Server         ? server
                                               : c.output == Output::AlsaPipeWire ? alsaPipeWire
                                                                                   : -1);
        const bool streams = in.deviceIndex >= 0 || out.deviceIndex >= 0;
        // With PipeWire's ALSA output, libjack's port records of the
        // program's other clients made again on a loss stay as well (1.6 to
        // 4.2 MB over the twenty losses seen, the more the more a loaded
        // machine's recoveries retry): counted as one client a loss.
        const int clientsWithPorts =
            (c.instrument ? 2 : 0) + ((c.output == Output::Server || c.output == Output::AlsaPipeWire) && !c.instrument);
        const long long heapBound = kHeapBytes + (kLosses - 1) * clientsWithPorts * kLibraryBytesPerClient;
        EXPECT_EQ(KVaudio_openStreams(in, out, error), streams ? 1 : 0) << error;
        if (streams) {
            ASSERT_EQ(KVaudio_startStreams(), 1);
        }
        // The MIDI lists are read through the device watch, which follows
        // the server also at rest.
        ASSERT_FALSE(KVmidi_getOutputPortNames(error, sizeof error).empty()) << error;
        const std::string midiPort = c.instrument ? kvFluidPort("midi_00") : std::string();
        if (c.instrument) {
            const int port = KVmidi_findOutputPort(midiPort.c_str());
            ASSERT_GE(port, 0);
            ASSERT_TRUE(KVmidi_openOutputPort(static_cast<unsigned>(port), error, sizeof error)) << error;
        }
        auto running = [&] {
            const KVaudioengine* engine = KVaudio_getRecorder();
            return (in.deviceIndex < 0 || engine->inputRunning) && (out.deviceIndex < 0 || engine->outputRunning);
        };

        KVprocessFigures first;
        for (int loss = 1; loss <= kLosses; ++loss) {
            SCOPED_TRACE("loss " + std::to_string(loss));
            const unsigned losses = KVaudio_serverLosses();
            ASSERT_TRUE(kvKillServer());
            ASSERT_TRUE(kvWaitUntil([losses] { return KVaudio_serverLosses() > losses; }, kLimitSeconds))
                << "the loss was not seen";
            // While the server is away (and starting again), no thread of
            // ours spins against it: counted over the last loss's restart,
            // however long the machine takes for it.
            const bool measured = c.output == Output::AlsaPipeWire && loss == kLosses;
            const auto away = std::chrono::steady_clock::now();
            const std::map<long, long long> before = kvWakeupsByThread();
            KVaudio_recoverServer();
            ASSERT_TRUE(kvRestartServer());
            if (measured) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - away).count();
                expectNoThreadWakesMoreThan(before, kvWakeupsByThread(), kFewTimesASecond * seconds, "a second",
                                            seconds);
            }
            std::string failure;
            KVrecovery result = recover(&failure);
            // On a loaded machine a call of the lost streams may outlive its
            // limit (the abort of PipeWire's ALSA stream above all), and the
            // recovery then fails for it; the program runs the recovery again
            // once that call is back, and so does the test.
            for (int again = 0; again < 2 && result == KVrecovery::Failed; ++again) {
                std::printf("%s: loss %d: the recovery failed (%s); run again once its late calls are back\n",
                            c.name, loss, failure.c_str());
                ASSERT_TRUE(kvWaitUntil(
                    [] { return KVaudio_leftBehind().calls == 0 && !KVaudio_serverCallHangs(); }, kLimitSeconds));
                result = recover(&failure);
            }
            ASSERT_EQ(result, KVrecovery::Done) << failure;
            takeMidiBack(midiPort);
            ASSERT_TRUE(running()) << "the streams did not come back";
            if (loss != 1 && loss != kLosses)
                continue;
            ASSERT_TRUE(kvWaitUntil([] { return KVaudio_leftBehind().calls == 0; }, kLimitSeconds));
            if (c.output == Output::AlsaPipeWire) {
                // Both figures with the output played for a few cycles: the
                // plug-in's converter takes its buffers (8 MB) on its first.
                KVcycleCount count;
                ASSERT_TRUE(count.ok());
                ASSERT_TRUE(count.waitCycles(4));
            }
            if (loss == 1) {
                first = kvProcessFigures();
                continue;
            }
            const KVprocessFigures last = kvFiguresBackWithin(
                first, {kThreads, kDescriptors, heapBound},
                std::string(c.name) + ": after the first loss and after the " + std::to_string(kLosses) + "th");
            EXPECT_LE(last.threads, first.threads + kThreads);
            EXPECT_LE(last.descriptors, first.descriptors + kDescriptors);
            EXPECT_LE(last.heapBytes, first.heapBytes + heapBound);
        }
        if (c.output == Output::AlsaPipeWire) {
            // Back at rest with the output open: the ALSA set's thread and
            // the plug-in's own wake a few times a cycle of the server,
            // never more.
            KVcycleCount count;
            ASSERT_TRUE(count.ok());
            ASSERT_TRUE(count.waitCycles(2));
            // It asks for no shorter a period than the graph's, which would
            // make the whole graph run that much more often.
            const std::string latency = ownAlsaPlaybackLatency();
            unsigned frames = 0, rate = 0;
            ASSERT_EQ(std::sscanf(latency.c_str(), "%u/%u", &frames, &rate), 2) << "node.latency \"" << latency << "\"";
            EXPECT_GE(static_cast<uint64_t>(frames) * count.rate(), static_cast<uint64_t>(count.period()) * rate)
                << "the output asks for " << latency << ", the graph runs " << count.period() << "/" << count.rate();
            const int kCycles = 100;
            const std::map<long, long long> before = kvWakeupsByThread();
            ASSERT_TRUE(count.waitCycles(kCycles));
            const std::map<long, long long> after = kvWakeupsByThread();
            expectNoThreadWakesMoreThan(before, after, kFewTimesACycle * kCycles, "a cycle", kCycles,
                                        count.thread());
        }
        KVmidi_closeOutputPort(error, sizeof error);
        EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
    }
    KVmidi_reset();
}

// The server goes away under the instrument's input and the device lists are
// read without it: nothing waits on it, and its devices stay listed as they
// were, so that its recovery opens the streams again on the devices chosen;
// once it is back and its recovery has run, they are read from it again.
TEST_F(AudioRecovery, ListsReadWithoutTheServerKeepItsDevicesForItsRecovery)
{
    char error[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVaudio_init(error), 1) << error;
    ASSERT_GE(kvJackDevice(), 0) << "the server lists no device";
    openInput();
    const unsigned losses = KVaudio_serverLosses();
    ASSERT_TRUE(kvKillServer());
    ASSERT_TRUE(kvWaitUntil([losses] { return KVaudio_serverLosses() > losses; }, kLimitSeconds))
        << "the loss was not seen";
    const int32_t before = KVaudio_findInputDevice(kvFluidClient().c_str(), error);
    EXPECT_EQ(KVaudio_init(error), 1) << error;
    EXPECT_EQ(KVaudio_findInputDevice(kvFluidClient().c_str(), error), before) << error;
    KVaudio_recoverServer();
    ASSERT_TRUE(kvRestartServer());
    std::string failure;
    ASSERT_EQ(recover(&failure), KVrecovery::Done) << failure;
    ASSERT_EQ(KVaudio_init(error), 1) << error;
    EXPECT_GE(kvJackDevice(), 0) << "the server that came back lists no device";
    EXPECT_GE(KVaudio_findInputDevice(kvFluidClient().c_str(), error), 0) << error;
    EXPECT_TRUE(KVaudio_isInputRunning());
    EXPECT_EQ(KVaudio_closeStreams(error), 1) << error;
}
