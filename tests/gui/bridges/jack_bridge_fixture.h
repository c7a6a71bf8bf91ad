// The bridges on the JACK test server: the device tables listed from it, the
// name of the streams' client looked up, the streams closed afterwards.
#pragma once

#include "bridge_fixture.h"
#include "kv_init_engine.h"

#include <rtmidi/RtMidi.h>

#include <string>

// A MIDI port of the test's own ("kvtest sink <pid>:in") collecting what arrives:
// the program's own ports are never offered, so its output is heard here.
struct MidiSink {
    MidiInbox inbox;
    // Last: its client closes (and its callback ends) before what the
    // callback writes goes.
    RtMidiIn in{RtMidi::UNIX_JACK, kvJackClientName("kvtest sink")};
    MidiSink()
    {
        in.setCallback([](double, MidiInbox::Bytes* message, void* self) {
            static_cast<MidiSink*>(self)->inbox.onMidiMessage(message);
        }, this);
        in.openVirtualPort("in");
    }
    static std::string port() { return kvJackClientName("kvtest sink") + ":in"; }
};

class JackBridgeTest : public BridgeTest {
public:
    void SetUp() override
    {
        BridgeTest::SetUp();
        KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kvbridgetest"));
        char message[KV_MSG_SIZE] = "";
        ASSERT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
        ASSERT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
        clientBase = KVaudio_jackBaseName();
    }
    void TearDown() override
    {
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
        BridgeTest::TearDown();
        KVinit_clearDeviceTables();
    }

    // The audio device of the JACK server, as the device table names it.
    static std::string jackDevice()
    {
        return g_audioInCount > 2 ? g_audioInDevices[0].name : std::string();
    }

    // The JACK client of the program's open streams: a new one, named after
    // the streams' client name (with a number the server adds while the name
    // is taken), each time they open.
    static std::string audioClient() { return KVaudio_jackClientName(); }
    std::string clientBase;
};
