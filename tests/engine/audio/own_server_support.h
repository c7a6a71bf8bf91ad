// The audio engine's tests that stop or kill a JACK server run on a server of
// their own, never the rig's.
#pragma once

#include "kv_audio.h"
#include "kv_jack_rig.h"

#include <gtest/gtest.h>

// Starts a server of the test's own and PortAudio after it, so that
// PortAudio's own JACK client is on it; false (with the failure reported)
// when either did not start. The caller deletes *server.
inline bool kvStartOwnServerWithAudio(KVownJackServer** server)
{
    *server = new KVownJackServer;
    if (!(*server)->ok()) {
        ADD_FAILURE() << "the test's JACK server \"" << (*server)->name() << "\" did not start";
        return false;
    }
    char error[KV_MSG_SIZE];
    if (KVaudio_init(error) != 1) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}
