// MIDI layer without a MIDI server: descriptions, the channel filter and thru
// on the input callback, the queue to the window's thread, a layer whose
// clients have no ports, and the ALSA sequencer's announcements.
#include "kv_audio.h"
#include "kv_midi.h"
#include "kv_midi_sequencer.h"
#include "kv_prefs.h"
#include "kv_test_support.h"
#include "kv_wakeup.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Bytes = std::vector<unsigned char>;

struct Recorder : MidiInListener {
    std::vector<Bytes> received;
    void onMidiMessage(Bytes* message) override { received.push_back(*message); }
};

class MidiCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVmidi_reset();
        KVprefs_reset();
        KVprefs_setDefaults();
    }
    void TearDown() override { KVmidi_reset(); }

    static void feed(Bytes message) { KVmidi_inputCallback(0.0, &message, nullptr); }
    // Whether the window's wake-up descriptor is readable now.
    static bool woken()
    {
        pollfd fd{KVmidi_windowWakeFd(), POLLIN, 0};
        return poll(&fd, 1, 0) == 1;
    }
};

} // namespace

TEST(MidiDescribe, Table)
{
    const struct {
        Bytes message;
        const char* text;
    } cases[] = {
        {{0x90, 0x3C, 0x64}, "note 60 on, vel=100 channel=1"},
        {{0x90, 0x3C}, "note 60 on, vel=0 (=off) channel=1"},
        {{0x8F, 0x3C, 0x40}, "note 60 off, vel=64 channel=16"},
        {{0xA1, 0x3C, 0x22}, "after touch, n=60, p=34 channel=2"},
        {{0xB0, 0x07, 0x64}, "Control 7: MSB=100 channel=1"},
        {{0xB0, 0x22, 0x40}, "Control 34: LSB(for Ctrl2)=64 channel=1"},
        {{0xB0, 0x40, 0x7F}, "control 64: value=127 channel=1"},
        {{0xB0, 0x78, 0x00}, "control 120: value=0 channel=1"},
        {{0xB3, 0x79, 0x00}, "chnl mode msg: reset all controllers channel=4"},
        {{0xB0, 0x7A, 0x01}, "chnl mode msg: local control on channel=1"},
        {{0xB0, 0x7A}, "chnl mode msg: local control off channel=1"},
        {{0xB0, 0x7B, 0x00}, "chnl mode msg: all notes off channel=1"},
        {{0xB0, 0x7F, 0x00}, "chnl mode msg: poly mode on channel=1"},
        {{0xB0, 0x80, 0x00}, " channel=1"},
        {{0xC2, 0x05}, "program change: ID=5 channel=3"},
        {{0xD0, 0x50}, "channel pressure = 80 channel=1"},
        {{0xE0, 0x00, 0x40}, "pitch bend: LSB=0 MSB=64 channel=1"},
        {{0xF2, 0x10, 0x20}, "common msg: song position pointer channel=3"},
        {{0xF4}, "common msg: undefined channel=5"},
        {{0xF7}, "common msg: end of exclusive channel=8"},
        {{0xFA}, "real-time msg: start channel=11"},
        {{0xFA, 0x01}, "'unknown' byte1=1 byte2=0 channel=11"},
        {{0xFD}, "real-time msg: undefined channel=14"},
        {{0xFF, 0x00, 0x00}, "real-time msg: system reset channel=16"},
        {{0xF0, 0x7E, 0x7F}, "'unknown' byte1=126 byte2=127 channel=1"},
        {{0x3C, 0x40}, "'unknown' byte1=64 byte2=0 channel=13"},
        {{}, "'unknown' byte1=0 byte2=0 channel=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KVmidi_describeMessage(c.message), c.text);
}

TEST(MidiDescribe, PercentInTheMessageIsNoFormat)
{
    // 0x25 is '%': bytes are printed as numbers, never used as a format.
    EXPECT_EQ(KVmidi_describeMessage({0x25, 0x25, 0x25}), "'unknown' byte1=37 byte2=37 channel=6");
}

TEST_F(MidiCallback, ChannelFilter)
{
    const struct {
        int setting;
        unsigned char status;
        bool delivered;
    } cases[] = {
        {0, 0x90, true},  {0, 0x91, false}, {0, 0xFA, false}, {10, 0xFA, true},
        {16, 0xFA, true}, {16, 0x9F, true}, {15, 0x9F, true}, {15, 0x90, false},
        {1, 0xB1, true},  {1, 0xF1, true},  {1, 0xF0, false},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        KVmidi_reset();
        KVmidi_addInputListener(&recorder);
        KVprefs_setMidiInChannel(c.setting);
        feed({c.status, 0x3C, 0x40});
        EXPECT_EQ(recorder.received.size(), c.delivered ? 1u : 0u)
            << "setting " << c.setting << ", status " << int(c.status);
        KVmidi_reset();
    }
}

TEST_F(MidiCallback, EmptyMessageDropped)
{
    Recorder recorder;
    KVmidi_addInputListener(&recorder);
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    feed({});
    KVmidi_inputCallback(0.0, nullptr, nullptr);
    EXPECT_TRUE(recorder.received.empty());
}

TEST_F(MidiCallback, ThruWithoutOutputStillReachesListeners)
{
    Recorder recorder;
    KVmidi_addInputListener(&recorder);
    KVprefs_setMidiThru(1);
    feed({0x90, 0x3C, 0x64});
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0], (Bytes{0x90, 0x3C, 0x64}));
}

TEST_F(MidiCallback, ListenersInOrderAndOnesAddedOrRemovedDuringACall)
{
    std::vector<int> calls;
    struct Tagged : MidiInListener {
        std::vector<int>* calls;
        int tag;
        MidiInListener* toAdd = nullptr;
        MidiInListener* toRemove = nullptr;
        void onMidiMessage(Bytes*) override
        {
            calls->push_back(tag);
            if (toAdd) {
                KVmidi_addInputListener(toAdd);
                toAdd = nullptr;
            }
            if (toRemove) {
                KVmidi_removeInputListener(toRemove);
                toRemove = nullptr;
            }
        }
    };
    Tagged first, second, late;
    first.calls = second.calls = late.calls = &calls;
    first.tag = 1;
    second.tag = 2;
    late.tag = 3;
    second.toAdd = &late;
    KVmidi_addInputListener(&first);
    KVmidi_addInputListener(&second);
    feed({0x90, 0x3C, 0x64});
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

    // One removed during a call is passed by, the one after it still reached;
    // one removed between messages hears nothing more.
    calls.clear();
    first.toRemove = &second;
    feed({0x90, 0x3C, 0x64});
    KVmidi_removeInputListener(&late);
    feed({0x80, 0x3C, 0x00});
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 1}));
}

TEST_F(MidiCallback, WindowQueueKeepsTheOrderAndCountsWhatFindsItFull)
{
    Recorder window, inputThread;
    KVmidi_addWindowListener(&window);
    KVmidi_addInputListener(&inputThread);
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    const uint64_t before = KVmidi_inputCounts().windowQueueFull;
    auto note = [](int i) { return Bytes{0x90, static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i / 128)}; };

    // Nothing reaches the window until its thread takes the queue; 1024 wait,
    // the rest is counted. A system exclusive message keeps its first bytes.
    EXPECT_FALSE(woken());
    feed({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    for (int i = 1; i < 1030; ++i)
        feed(note(i));
    EXPECT_EQ(KVmidi_inputCounts().windowQueueFull - before, 6u);
    EXPECT_TRUE(window.received.empty());
    EXPECT_EQ(inputThread.received.size(), 1030u);
    EXPECT_TRUE(woken());
    KVmidi_deliverToWindow();
    EXPECT_FALSE(woken());
    ASSERT_EQ(window.received.size(), 1024u);
    EXPECT_EQ(window.received[0], (Bytes{0xF0, 0x7E, 0x7F}));
    for (int i = 1; i < 1024; ++i)
        ASSERT_EQ(window.received[static_cast<size_t>(i)], note(i)) << i;

    // Room again; once its last listener is gone nothing more is queued.
    feed({0x80, 60, 0});
    KVmidi_deliverToWindow();
    EXPECT_EQ(window.received.back(), (Bytes{0x80, 60, 0}));
    KVmidi_removeWindowListener(&window);
    feed({0x90, 61, 1});
    EXPECT_FALSE(woken());
    KVmidi_deliverToWindow();
    EXPECT_EQ(window.received.size(), 1025u);
    EXPECT_EQ(KVmidi_inputCounts().windowQueueFull - before, 6u);
}

TEST_F(MidiCallback, TheWindowsThreadTakesWhatTheInputThreadQueues)
{
    Recorder window;
    KVmidi_addWindowListener(&window);
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    const uint64_t before = KVmidi_inputCounts().windowQueueFull;
    constexpr int kMessages = 16000; // numbered in data1 and data2
    std::atomic<bool> done{false};
    std::thread input([&] {
        for (int i = 0; i < kMessages; ++i)
            feed({0x90, static_cast<unsigned char>(i % 128), static_cast<unsigned char>(i / 128)});
        done = true;
    });
    // As the window's event loop does: wait for the descriptor, then take.
    pollfd fd{KVmidi_windowWakeFd(), POLLIN, 0};
    while (!done) {
        poll(&fd, 1, 100);
        KVmidi_deliverToWindow();
    }
    input.join();
    KVmidi_deliverToWindow();
    const uint64_t dropped = KVmidi_inputCounts().windowQueueFull - before;
    EXPECT_EQ(window.received.size() + dropped, static_cast<size_t>(kMessages));
    int last = -1;
    for (const Bytes& m : window.received) {
        const int number = m[1] + 128 * m[2];
        ASSERT_GT(number, last);
        last = number;
    }
}

TEST_F(MidiCallback, AMessageFindingTheInputListenersBusyPassesThemByAndIsCounted)
{
    // A first message's pass is held on one thread while a second arrives.
    struct Holding : MidiInListener {
        std::atomic<int> calls{0};
        std::atomic<bool> release{false};
        void onMidiMessage(Bytes*) override
        {
            if (calls++ == 0)
                kvWaitUntil([this] { return release.load(); });
        }
    } holding;
    Recorder window;
    KVmidi_addInputListener(&holding);
    KVmidi_addWindowListener(&window);
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    const uint64_t before = KVmidi_inputCounts().listenersBusy;
    std::thread first([] { feed({0x90, 60, 1}); });
    ASSERT_TRUE(kvWaitUntil([&] { return holding.calls == 1; }));
    feed({0x90, 61, 1}); // returns at once
    holding.release = true;
    first.join();
    EXPECT_EQ(holding.calls, 1);
    EXPECT_EQ(KVmidi_inputCounts().listenersBusy - before, 1u);
    KVmidi_deliverToWindow();
    EXPECT_EQ(window.received, (std::vector<Bytes>{{0x90, 60, 1}, {0x90, 61, 1}}));
}

TEST(MidiPorts, TableNameCutsAtThirtyOneCharacters)
{
    const std::string forty(40, 'x');
    EXPECT_EQ(KVmidi_tableName(forty), std::string(31, 'x'));
    EXPECT_EQ(KVmidi_tableName("kvfluid:midi_00"), "kvfluid:midi_00");
    // "é" is two bytes: the cut never splits it.
    EXPECT_EQ(KVmidi_tableName(std::string(30, 'a') + "\xC3\xA9" + "b"), std::string(30, 'a'));
}

TEST(MidiPorts, WithoutClientsEverythingFailsQuietly)
{
    KVmidi_reset();
    char message[64] = "untouched";
    EXPECT_TRUE(KVmidi_getInputPortNames(message, sizeof message).empty());
    EXPECT_TRUE(KVmidi_getOutputPortNames(message, sizeof message).empty());
    EXPECT_FALSE(KVmidi_openInputPort(0, message, sizeof message));
    EXPECT_FALSE(KVmidi_openOutputPort(0, message, sizeof message));
    EXPECT_FALSE(KVmidi_closeInputPort(message, sizeof message));
    EXPECT_FALSE(KVmidi_closeOutputPort(message, sizeof message));
    EXPECT_STREQ(message, "untouched");
    const unsigned char note[] = {0x90, 0x3C, 0x64};
    EXPECT_FALSE(KVmidi_sendMessage(note, sizeof note));
    EXPECT_EQ(KVmidi_findOutputPort("kvfluid:midi_00"), -1);
}

TEST(MidiPorts, NoServerMeansNoPortsAndARefusedOpen)
{
    // A server name nobody runs, and no server started on demand.
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = old ? old : "";
    setenv("JACK_DEFAULT_SERVER", "kestrelvane-nobody-runs-this", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    KVmidi_reset();

    char message[256] = "";
    if (KVmidi_init(message, sizeof message)) {
        char text[256] = "";
        const size_t inputs = KVmidi_getInputPortNames(text, sizeof text).size();
        EXPECT_FALSE(KVmidi_openInputPort(static_cast<unsigned>(inputs), text, sizeof text));
        EXPECT_NE(std::strstr(text, "is invalid"), nullptr) << text;
        text[0] = '\0';
        const size_t outputs = KVmidi_getOutputPortNames(text, sizeof text).size();
        EXPECT_FALSE(KVmidi_openOutputPort(static_cast<unsigned>(outputs) + 7, text, sizeof text));
        EXPECT_NE(std::strstr(text, "is invalid"), nullptr) << text;
        const unsigned char note[] = {0x90, 0x3C, 0x64};
        EXPECT_FALSE(KVmidi_sendMessage(note, sizeof note)); // no port open
        EXPECT_TRUE(KVmidi_closeOutputPort(text, sizeof text));
    } else {
        EXPECT_NE(message[0], '\0');
    }
    KVmidi_reset();
    if (old)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
    unsetenv("JACK_NO_START_SERVER");
}

namespace {

bool readable(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
}

} // namespace

// The sequencer's announcements, fed as its watch reads them: a port or a
// client that started, ended or changed sets the flag the MIDI lists follow
// and rings the window's thread; a subscription, any other event, and an
// announcement that does not come from the system client's announce port
// (any client may send to the watch's port) leave both alone. This machine
// has no /dev/snd/seq, so the watch itself cannot read a real one here.
TEST(MidiSequencer, PortsAndClientsThatComeGoOrChangeMakeTheListsFollow)
{
    const int fd = KVwakeup_open();
    ASSERT_GE(fd, 0);
    {
        KVwakeup wakeup(fd, nullptr);
        KVaudio_setDeviceWakeup(&wakeup);
        KVaudio_takePortsChanged();
        const int system = SND_SEQ_CLIENT_SYSTEM, announce = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
        const struct {
            const char* what;
            int type;
            int client;
            int port;
            bool follows;
        } cases[] = {
            {"a port started", SND_SEQ_EVENT_PORT_START, system, announce, true},
            {"a port ended", SND_SEQ_EVENT_PORT_EXIT, system, announce, true},
            {"a port changed", SND_SEQ_EVENT_PORT_CHANGE, system, announce, true},
            {"a client started", SND_SEQ_EVENT_CLIENT_START, system, announce, true},
            {"a client ended", SND_SEQ_EVENT_CLIENT_EXIT, system, announce, true},
            {"a client changed its name", SND_SEQ_EVENT_CLIENT_CHANGE, system, announce, true},
            {"a subscription", SND_SEQ_EVENT_PORT_SUBSCRIBED, system, announce, false},
            {"an unsubscription", SND_SEQ_EVENT_PORT_UNSUBSCRIBED, system, announce, false},
            {"a note", SND_SEQ_EVENT_NOTEON, system, announce, false},
            {"a port start sent by another client", SND_SEQ_EVENT_PORT_START, 128, 0, false},
            {"a port start from the system timer", SND_SEQ_EVENT_PORT_START, system, SND_SEQ_PORT_SYSTEM_TIMER, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            KVwakeup_take(fd);
            snd_seq_event_t event{};
            event.type = static_cast<snd_seq_event_type_t>(c.type);
            event.source.client = static_cast<unsigned char>(c.client);
            event.source.port = static_cast<unsigned char>(c.port);
            EXPECT_EQ(KVmidi_takeSequencerEvent(event), c.follows);
            EXPECT_EQ(KVaudio_takePortsChanged(), c.follows);
            EXPECT_EQ(readable(fd), c.follows);
        }
        KVaudio_removeDeviceWakeup(&wakeup);
    }
    ::close(fd);
}

// Where no sequencer can be opened (no /dev/snd/seq, as here) the layer runs
// on JACK and no watch is started; nor does one start when asked.
TEST(MidiSequencer, WithoutASequencerNoWatchRuns)
{
    if (::access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    KVmidi_reset();
    char message[256] = "";
    KVmidi_init(message, sizeof message);
    EXPECT_FALSE(KVmidi_sequencerWatchRunning());
    const KVresult started = KVmidi_startSequencerWatch();
    EXPECT_TRUE(started.failed);
    EXPECT_NE(started.message.find("could not be opened"), std::string::npos) << started.message;
    EXPECT_FALSE(KVmidi_sequencerWatchRunning());
    EXPECT_FALSE(KVmidi_sequencerClientIsOurs(SND_SEQ_CLIENT_SYSTEM));
    KVmidi_stopSequencerWatch(); // none runs: nothing to stop
    KVmidi_reset();
}

// With a sequencer: a port that a client of this process opens and closes is
// announced to the watch, whose thread sets the flag; that client is known
// as this process's, the system client is not. Skipped where there is no
// /dev/snd/seq.
TEST(MidiSequencer, TheWatchFollowsAPortThatComesAndGoes)
{
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq)";
    const KVresult started = KVmidi_startSequencerWatch();
    ASSERT_FALSE(started.failed) << started.message;
    EXPECT_TRUE(KVmidi_sequencerWatchRunning());
    snd_seq_t* seq = nullptr;
    ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    KVaudio_takePortsChanged();
    const int port = snd_seq_create_simple_port(seq, "kvtest port", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_GE(port, 0);
    EXPECT_TRUE(kvWaitUntil([] { return KVaudio_takePortsChanged(); }, 20)) << "the port's start";
    EXPECT_TRUE(KVmidi_sequencerClientIsOurs(snd_seq_client_id(seq)));
    EXPECT_FALSE(KVmidi_sequencerClientIsOurs(SND_SEQ_CLIENT_SYSTEM));
    snd_seq_delete_simple_port(seq, port);
    EXPECT_TRUE(kvWaitUntil([] { return KVaudio_takePortsChanged(); }, 20)) << "the port's end";
    snd_seq_close(seq);
    KVmidi_stopSequencerWatch();
    EXPECT_FALSE(KVmidi_sequencerWatchRunning());
}
