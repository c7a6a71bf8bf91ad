// A facade over a fresh project array for the bridge tests, with helpers to
// set a multisample's devices and MIDI settings and to wait for queued calls.
#pragma once

#include "facade_fixture.h"
#include "kv_audio.h"
#include "kv_init.h"
#include "kv_midi.h"
#include "kv_prefs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

// Collects messages from the MIDI input thread.
struct MidiInbox : MidiInListener {
    using Bytes = std::vector<unsigned char>;
    void onMidiMessage(Bytes* message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(*message);
        changed.notify_all();
    }
    // The messages so far, once there are `count` or the time is up. Generous:
    // an xrun, not a slow machine, is what loses a message.
    std::vector<Bytes> waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [&] { return messages.size() >= count; });
        return messages;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> messages;
};

class BridgeTest : public FacadeTest {
public:
    void TearDown() override
    {
        // Both engines back to their start state for the next test.
        KVmidi_reset();
        KVaudio_resetEngineState();
        FacadeTest::TearDown();
    }

    // Lets queued calls and timers run until done(); false only after the
    // generous limit.
    static bool processEventsUntil(const std::function<bool()>& done, int milliseconds = 60000)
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
    // Lets every call queued so far and every timer due within `milliseconds`
    // run: returns once a marker timer started now has fired, as Qt fires due
    // timers in the order they fall due. However late this thread runs, no
    // timer of the code under test can still be pending then.
    static void processEventsPast(int milliseconds)
    {
        bool fired = false;
        QTimer marker;
        marker.setSingleShot(true);
        marker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&marker, &QTimer::timeout, [&fired] { fired = true; });
        marker.start(milliseconds);
        EXPECT_TRUE(processEventsUntil([&fired] { return fired; }));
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
