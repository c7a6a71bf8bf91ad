// Shared between the audio engine's own files; callers include kv_audio.h.
#pragma once

#include "kv_audio.h"
#include "kv_listeners.h"

// Walked by the stream callbacks; registrations come and go on the GUI thread.
extern KVlistenerList<AudioListener> g_audioListeners;

// Bytes of one sample for a bit depth (8 → 1, 16 → 2, 24 → 3, 32 → 4).
inline int KVaudio_sampleBytes(int32_t bitsPerSample) { return bitsPerSample / 8; }

// Monitor switch-off and the stop of playback state shared by opening,
// closing and starting playback.
void KVaudio_clearPlayback(KVaudioengine* engine);
// Resets the recording buffer and the bounce fields and clears `recording`.
void KVaudio_clearRecording(KVaudioengine* engine);
// Releases the data of the sample playback's segments (engine state
// teardown; nothing may be playing them).
void KVaudio_destroyPlaybackSegments();
// Whether a stream with an input direction is open; its callback reads its
// buffers in the recorder's input parameters (GUI thread).
bool KVaudio_inputStreamOpen();
