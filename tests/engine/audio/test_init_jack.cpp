// Engine start-up on the JACK test server: the real MIDI layer and audio
// engine list the server's ports and clients, and the tables and the log show
// them; at rest afterwards the server wakes only a client that plays.
#include "audio_test_support.h"
#include "init_test_support.h"
#include "kv_jack_rig.h"
#include "kv_init_engine.h"
#include "kv_midi.h"
#include "kv_prefs.h"
#include "kv_process_figures.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The server's MIDI ports with the given flag, as JACK itself lists them.
std::vector<std::string> jackMidiPorts(unsigned long flags)
{
    std::vector<std::string> result;
    jack_client_t* client = jack_client_open(kvJackClientName("kvinitprobe").c_str(), JackNoStartServer, nullptr);
    if (!client)
        return result;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
        for (const char** p = ports; *p; ++p)
            result.push_back(*p);
        jack_free(ports);
    }
    kvCloseJackClient(client);
    return result;
}

std::vector<std::string> tableNames(char (*table)[KV_MIDI_PORT_NAME_SIZE], int count)
{
    return std::vector<std::string>(table, table + count);
}

std::vector<std::string> cutNames(std::vector<std::string> names)
{
    for (std::string& name : names)
        name = KVmidi_tableName(name);
    return names;
}

using Names = std::vector<std::string>;

} // namespace

TEST(InitJack, TablesAndLogShowTheServersDevices)
{
    KVtestDataFolder data;
    KVinit_reset();
    kvInitSteps().clear();
    // A MIDI source whose full port name is longer than a table slot.
    const std::string sourceName = "kvtest " + std::to_string(::getpid()) + " source with a long name";
    RtMidiOut source(RtMidi::UNIX_JACK, sourceName);
    source.openVirtualPort("out");
    const std::string longName = sourceName + ":out";

    const Names midiIn = jackMidiPorts(JackPortIsOutput);
    const Names midiOut = jackMidiPorts(JackPortIsInput);
    ASSERT_NE(std::find(midiIn.begin(), midiIn.end(), longName), midiIn.end());
    ASSERT_NE(std::find(midiOut.begin(), midiOut.end(), kvFluidPort("midi_00")), midiOut.end());

    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVinit_initialize("app", data.path().c_str(), kvRecordInitStep, message), 1) << message;

    EXPECT_EQ(kvReadFile(data.recordPath("kv_init_log.txt")).toStdString(),
              kvExpectedInitLog(long(midiIn.size()), long(midiOut.size()) + 1));
    EXPECT_EQ(kvInitSteps(), kvExpectedInitSteps());

    Names expectedIn = cutNames(midiIn);
    expectedIn.push_back("-No MIDI In-");
    Names expectedOut = cutNames(midiOut);
    expectedOut.push_back("-Vst Plugin-");
    expectedOut.push_back("-No MIDI Out-");
    EXPECT_EQ(tableNames(g_midiInNames, g_midiInCount), expectedIn);
    EXPECT_EQ(tableNames(g_midiOutNames, g_midiOutCount), expectedOut);

    // The cut name still finds its port.
    const std::string cut = longName.substr(0, 31);
    EXPECT_NE(std::find(expectedIn.begin(), expectedIn.end(), cut), expectedIn.end());
    EXPECT_EQ(KVmidi_findInputPort(cut.c_str()),
              std::find(midiIn.begin(), midiIn.end(), longName) - midiIn.begin());

    // The JACK devices are the clients with audio ports: the server's
    // "system" both ways, fluidsynth's outputs as an input device. Neither
    // host API names channels, so they are numbered.
    std::vector<std::pair<std::string, Names>> audioIn;
    for (int i = 0; i < g_audioInCount; ++i)
        audioIn.push_back({g_audioInDevices[i].name, g_audioInDevices[i].channelNames});
    const std::vector<std::pair<std::string, Names>> expectedAudioIn{
        {"system", {"1", "2", "Default"}},
        {kvFluidClient(), {"1", "2", "Default"}},
        {"-Vst Plugin-", {"Default"}},
        {"-No Audio In-", {"Default"}},
    };
    EXPECT_EQ(audioIn, expectedAudioIn);
    Names audioOut;
    for (int i = 0; i < g_audioOutCount; ++i)
        audioOut.push_back(g_audioOutDevices[i].name);
    EXPECT_EQ(audioOut, (Names{"system", "-No Audio Out-"}));

    KVinit_reset();
    KVmidi_reset();
}

TEST(InitJack, InputPortsAreListedWithoutAnOutputClient)
{
    KVtestDataFolder data;
    KVinit_reset();
    KVmidi_reset();
    RtMidiOut source(RtMidi::UNIX_JACK, kvJackClientName("kvtest keyboard"));
    source.openVirtualPort("out");
    const Names midiIn = jackMidiPorts(JackPortIsOutput);

    KVmidi_failNextClients(false, true);
    char message[KV_MSG_SIZE] = "";
    KVinit_buildMidiDeviceTables(message);
    EXPECT_STREQ(message, "the MIDI output client could not be created");
    Names expectedIn = cutNames(midiIn);
    expectedIn.push_back("-No MIDI In-");
    EXPECT_EQ(tableNames(g_midiInNames, g_midiInCount), expectedIn);
    EXPECT_EQ(tableNames(g_midiOutNames, g_midiOutCount), (Names{"-Vst Plugin-", "-No MIDI Out-"}));
    KVmidi_reset();
    KVinit_reset();
}

namespace {

// The threads of the program's own the server woke in at least half of
// `cycles` cycles, by their names: one per client of ours in its graph.
// Null when the cycles did not run.
std::optional<std::vector<std::string>> threadsWokenEachCycle(const KVcycleCount& count, int cycles)
{
    const long self = static_cast<long>(syscall(SYS_gettid));
    const std::map<long, long long> before = kvWakeupsByThread();
    if (!count.waitCycles(cycles))
        return std::nullopt;
    std::vector<std::string> woken;
    for (const auto& [thread, wakeups] : kvWakeupsByThread()) {
        const auto then = before.find(thread);
        if (thread != self && thread != count.thread() && then != before.end()
            && wakeups - then->second >= cycles / 2) {
            woken.push_back(kvThreadName(thread));
        }
    }
    return woken;
}

} // namespace

// After the start-up has listed the MIDI ports and the audio devices, with
// "-No Audio Out-" (nothing open, or a MIDI port that was open closed again)
// no client of ours is in the server's graph, and with the server's output
// open only the streams' client is.
TEST(InitJack, AtRestTheServerWakesOnlyAClientThatPlays)
{
    KVtestDataFolder data;
    KVinit_reset();
    KVmidi_reset();
    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
    ASSERT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
    KVcycleCount count;
    ASSERT_TRUE(count.ok());
    ASSERT_TRUE(count.waitCycles(2)); // its thread is known
    const int32_t device = kvJackDevice();
    ASSERT_GE(device, 0);
    const auto rate = static_cast<int32_t>(count.rate());

    struct Case {
        const char* name;
        bool midiOpenedAndClosed;
        bool output;
        int woken;
    };
    const Case cases[] = {
        {"-No Audio Out-", false, false, 0},
        {"-No Audio Out-, the instrument's MIDI port opened and closed", true, false, 0},
        {"the server's output open", false, true, 1},
    };
    constexpr int kCycles = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.midiOpenedAndClosed) {
            const int port = KVmidi_findOutputPort(kvFluidPort("midi_00").c_str());
            ASSERT_GE(port, 0);
            ASSERT_TRUE(KVmidi_openOutputPort(static_cast<unsigned>(port), message, sizeof message)) << message;
            ASSERT_TRUE(KVmidi_closeOutputPort(message, sizeof message)) << message;
        }
        if (c.output) {
            ASSERT_EQ(KVaudio_openStreams(kvTestParams(rate, 16, 2), kvTestParams(rate, 16, 2, device), message), 1)
                << message;
            ASSERT_EQ(KVaudio_startStreams(), 1);
        }
        const auto woken = threadsWokenEachCycle(count, kCycles);
        ASSERT_TRUE(woken) << "the server ran no cycles";
        EXPECT_EQ(static_cast<int>(woken->size()), c.woken) << ::testing::PrintToString(*woken);
        KVaudio_closeStreams(message);
    }
    KVaudio_resetEngineState();
    KVmidi_reset();
    KVinit_reset();
}
