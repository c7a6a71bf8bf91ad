// What the tests of a JACK server that goes away and comes back share: a
// server of the test's own (never the rig's, which other tests use), a step
// of the engine's recovery held on its thread until the test releases it,
// and the recovery's hooks and limit set back after each test.
#pragma once

#include "kv_audio.h"
#include "kv_jack_rig.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Starts a server of the test's own and lists the devices on it; false (with
// the failure reported) when it did not start, or when the engine lists no
// instrument there (with the server's log, which tells why it refused a
// client).
// The caller deletes *server.
inline bool kvStartOwnServerWithAudio(KVownJackServer** server)
{
    *server = new KVownJackServer;
    if (!(*server)->ok()) {
        ADD_FAILURE() << "the test's JACK server \"" << (*server)->name() << "\" did not start";
        return false;
    }
    // The devices are listed through the device watch: it opens afresh on
    // this server.
    KVaudio_closeDeviceWatch();
    char error[KV_MSG_SIZE];
    if (KVaudio_init(error) != 1) {
        ADD_FAILURE() << error;
        return false;
    }
    if (KVaudio_findInputDevice(kvFluidClient().c_str(), error) < 0) {
        ADD_FAILURE() << "the engine lists no instrument on the test's JACK server; the server's log:\n"
                      << (*server)->log();
        return false;
    }
    return true;
}

// A step of the recovery (or anything a hook runs on another thread) held
// where it is until released. The hold has a generous limit, so that a broken
// run fails instead of hanging.
class KVheldStep {
public:
    explicit KVheldStep(int limitMs) : limitMs_(limitMs) {}

    // On the held thread: says it is inside, then waits for release().
    void hold()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(limitMs_), [this] { return released_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool isInside()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_;
    }

private:
    const int limitMs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
};

// The recovery as the engine starts: no test hook, the usual step limit.
inline void kvResetRecoveryHooks()
{
    KVaudio_setStreamsOpenedHook({});
    KVaudio_setRecoveryStepHook({});
    KVaudio_setRecoveryStopHook({});
    KVaudio_setRecoveryStepLimit(5000);
    KVaudio_setRetryPause(500);
    KVaudio_setSlowRetryPause(30000);
    KVaudio_setServerCallHook({});
}
