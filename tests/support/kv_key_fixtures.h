// A key sample to play and edit in tests: its WAV data, its markers, and an
// output stream taken as running. Header only; users link kv_audio.
#pragma once

#include "kv_audio.h"
#include "kv_records.h"
#include "kv_sample_fixtures.h"

#include <QByteArray>

#include <cstdint>
#include <mutex>

// A 16-bit mono 44.1 kHz WAV file of `frames` frames of a saw wave.
inline QByteArray kvExampleKeyWav(int frames = 2000)
{
    QByteArray data(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>((i % 100 - 50) * 200);
        data[2 * i] = static_cast<char>(v & 0xff);
        data[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    return kvWavPcm(1, 44100, 16, data);
}

// Note 100..1900, forward loop 500..1500, release 1900..1950, cursor 1000.
inline void kvSetExampleMarkers(KVmsl_key& k)
{
    k.Note_In = 100;
    k.Note_Out = 1900;
    k.Loop_In = 500;
    k.Loop_Out = 1500;
    k.loopMode = KV_LOOP_FORWARD;
    k.Release_In = 1900;
    k.Release_Out = 1950;
    k.Cursor = 1000;
}

// An output stream taken as running (no device, 44.1 kHz 16-bit mono):
// playback queues its segments and flags, and nothing consumes them.
inline void kvTakeOutputAsRunning()
{
    KVaudioengine* engine = KVaudio_getRecorder();
    KVaudioparams out;
    out.deviceIndex = -1;
    out.sampleRate = 44100;
    out.bitsPerSample = 16;
    out.numberOfChannels = 1;
    engine->outputParams = out;
    engine->outputRunning = true;
}
