// The bridges on the JACK test server: the device tables listed from it, the
// program's PortAudio client looked up, the streams closed afterwards.
#pragma once

#include "bridge_fixture.h"
#include "kv_init_engine.h"

#include <pa_jack.h>

#include <string>

class JackBridgeTest : public BridgeTest {
public:
    void SetUp() override
    {
        BridgeTest::SetUp();
        PaJack_SetClientName("kvbridgetest");
        char message[KV_MSG_SIZE] = "";
        ASSERT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
        ASSERT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
        const char* client = nullptr;
        ASSERT_EQ(PaJack_GetClientName(&client), paNoError);
        audioClient = client;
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

    // JACK renames a second client of the same name: the name it has.
    std::string audioClient;
};
