// A facade over a fresh project array for the bridge tests, with helpers to
// set a multisample's devices and MIDI settings and to wait for queued calls.
#pragma once

#include "facade_fixture.h"
#include "kv_audio.h"
#include "kv_init.h"
#include "kv_init_engine.h"
#include "kv_midi.h"
#include "kv_prefs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <pa_jack.h>

#include <algorithm>
#include <cstring>
#include <functional>

class BridgeTest : public FacadeTest {
public:
    void TearDown() override
    {
        // Both engines back to their start state for the next test.
        KVmidi_reset();
        KVaudio_resetEngineState();
        FacadeTest::TearDown();
    }

    // The engine on the JACK test server: both device tables built, with
    // PortAudio's JACK client asked to be `client`. Returns the name JACK
    // gave it (it renames a second client of one name); empty on failure.
    static std::string startJackEngine(const char* client)
    {
        PaJack_SetClientName(client);
        char message[KV_MSG_SIZE] = "";
        EXPECT_EQ(KVinit_buildAudioDeviceTables(message), 1) << message;
        EXPECT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
        const char* name = nullptr;
        if (PaJack_GetClientName(&name) != paNoError || !name)
            return std::string();
        return name;
    }
    // Closes the streams before a JACK test's TearDown; the device tables go
    // after it (stopJackEngine).
    static void closeJackStreams()
    {
        char error[KV_MSG_SIZE];
        KVaudio_closeStreams(error);
    }
    static void stopJackEngine() { KVinit_clearDeviceTables(); }

    // Lets queued calls and timers run until done() or the timeout.
    static bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > milliseconds)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return true;
    }
    static void processEventsFor(int milliseconds)
    {
        processEventsUntil([] { return false; }, milliseconds);
    }

    // MIDI settings of a multisample: program change on channel, reset sent
    // on selection, and the given controllers active with their values.
    static void setMidi(KVmsl* ms, const char* device, int channel, int program, bool reset,
                        std::vector<std::pair<int, int>> controllers)
    {
        KVutil_copyText(ms->MIDIoutDevice, device);
        ms->MIDIoutChannel = static_cast<int16_t>(channel);
        ms->MIDIoutProgram = static_cast<int16_t>(program);
        ms->MIDIoutProgram_active = program >= 0 ? 1 : 0;
        ms->AutoSendReset = reset ? 1 : 0;
        std::memset(ms->controllers, 0, sizeof ms->controllers);
        for (const auto& c : controllers) {
            KVcontroller& entry = ms->controllers[KVmsl_controllerIndex(c.first)];
            entry.active = 1;
            entry.value = static_cast<int16_t>(c.second);
        }
    }
    static void setAudio(KVmsl* ms, const char* device, const char* format)
    {
        KVutil_copyText(ms->AudioInDevice, device);
        KVutil_copyText(ms->AudioInFormat, format);
    }
};
