// Engine start-up on the JACK test server: the real MIDI layer and audio
// engine list the server's ports and clients, and the tables and the log show
// them.
#include "init_test_support.h"
#include "kv_jack_rig.h"
#include "kv_init_engine.h"
#include "kv_midi.h"
#include "kv_prefs.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The server's MIDI ports with the given flag, as JACK itself lists them.
std::vector<std::string> jackMidiPorts(unsigned long flags)
{
    std::vector<std::string> result;
    jack_client_t* client = jack_client_open("kvinitprobe", JackNoStartServer, nullptr);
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
    RtMidiOut source(RtMidi::UNIX_JACK, "kvtest source with a long name");
    source.openVirtualPort("out");
    const std::string longName = "kvtest source with a long name:out";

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

    // PortAudio's JACK devices are the clients with audio ports: the server's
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
    RtMidiOut source(RtMidi::UNIX_JACK, "kvtest keyboard");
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
