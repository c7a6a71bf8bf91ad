// Helpers for the plug-in host's engine tests: a render loop on a thread of
// its own and the offline bounce of one note.
#pragma once

#include "audio_test_support.h"
#include "kv_plugin.h"
#include "kv_plugin_fixtures.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// The render loop on a thread of its own, stopped and joined on destruction.
class RenderThread {
public:
    explicit RenderThread(KVpluginhost* host) : host_(host)
    {
        host_->rendering = true;
        thread_ = std::thread([this] { KVplugin_renderLoop(host_); });
    }
    ~RenderThread()
    {
        host_->rendering = false;
        thread_.join();
    }

private:
    KVpluginhost* host_;
    std::thread thread_;
};

// Waits until the take has ended.
inline bool kvWaitForTakeEnd(double timeoutSeconds = 60.0)
{
    return kvWaitUntil([] { return !KVaudio_isRecording(); }, timeoutSeconds);
}

// The offline bounce of one note.
inline KVbounce kvBounceOf(float preSeconds, float noteSeconds, int note = 60, int velocity = 100)
{
    KVbounce bounce;
    bounce.note = note;
    bounce.preSeconds = preSeconds;
    bounce.noteSeconds = noteSeconds;
    bounce.velocityOn = static_cast<int16_t>(velocity);
    return bounce;
}

// Loads and opens the plug-in at path for a recording format; the engine is
// reset first, with no output stream.
inline bool kvOpenPlugin(KVpluginhost* host, const char* path, int32_t rate, int32_t bits, int32_t channels)
{
    kvPrepareEngine(kvTestParams(rate, bits, channels), kvTestParams(rate, bits, 2));
    char message[KV_MSG_SIZE];
    if (!KVplugin_load(host, path, static_cast<float>(rate), bits, message)) {
        ADD_FAILURE() << message;
        return false;
    }
    KVplugin_open(host, static_cast<float>(rate), bits);
    return true;
}

// A loaded host, unloaded at the end of the test.
struct ScopedHost {
    ScopedHost() { KVplugin_initHost(&host); }
    ~ScopedHost()
    {
        char message[KV_MSG_SIZE];
        host.rendering = false;
        KVplugin_unload(&host, message);
    }
    KVpluginhost host;
};

// One note bounced offline into a take of takeSeconds; false when the take
// did not end in time.
inline bool kvBounce(KVpluginhost* host, float preSeconds, float noteSeconds, double takeSeconds)
{
    if (!KVaudio_startBounce(takeSeconds, kvBounceOf(preSeconds, noteSeconds)))
        return false;
    RenderThread thread(host);
    return kvWaitForTakeEnd(60.0);
}
