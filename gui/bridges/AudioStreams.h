// The window's calls on the audio engine's streams besides AudioManager's:
// the take a recording pass captures, the input's state, playing a key, the
// tuning oscillator or rendered data, and closing the streams at the end.
// gui/ reaches KVaudio_* only through the bridges, so these stay few and named.
#pragma once

#include "kv_audio.h"

#include <string>

namespace AudioStreams {

// The take (GUI thread). startTake sizes the buffer for `seconds`; false when
// it cannot be allocated.
bool startTake(double seconds);
void stopTake();
bool isTakeRecording();
void resetTake();
KVtakeProgress takeProgress();
KVnoteProgress noteProgress();
int64_t lostFrames();
// The captured take; the recording buffer is the next take's once reset.
KVaudiosegment* takeBuffer();
// Whether the take's captured frames first..last-1 stay below the silence
// level of its sample depth.
bool isTakeSilent(int32_t first, int32_t last, int32_t bitsPerSample);

// The input and its server.
bool isInputRunning();
bool isInputLost();
bool isInputDeviceGone();
bool isServerLost();
std::string serverName();

// Output.
bool isOutputRunning();
KVaudioparams outputParams();
bool isPlaying();
void requestStop();
void addListener(AudioListener* listener);
void removeListener(AudioListener* listener);
bool playSample(const KVwaveformat& format, const uint8_t* data, int32_t bytes, char* error);
bool isKeySamplePlaying();
bool playKeySample(int32_t key, int32_t offset);
bool playOscillator(int32_t note, float amplitude, int32_t waveform);
void stopMonitor();
// At the window's end, before its views go: the server's recovery and the
// plug-in's render loop end and are joined.
void stopEngineThreads();
// At the window's end; false with `error` set when a stream
// would not close.
bool closeStreams(char* error);
// At the program's end, once its event loop has ended: the closes of the
// engine's clients on the server that follow wait within one limit together,
// and what has not answered by then ends with the process.
void beginProgramEnd();
// stdio's stderr through the audio libraries' message gate, from the
// program's start to its end (alsa-lib writes its errors there itself);
// ungating is for tests. A dying program's last words: what the gate holds
// is written and stderr is the real one again (a signal handler may call it).
KVresult gateStandardError();
void ungateStandardError();
void standardErrorForLastWords();

} // namespace AudioStreams
