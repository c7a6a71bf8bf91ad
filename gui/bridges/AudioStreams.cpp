/*
 * Forwards each call straight to the audio engine and keeps no state of its own, so what one call
 * changes is seen by the next only through the engine. Most bodies are a single call; the few that
 * do more turn an integer result into a bool, fill in fixed arguments or read the engine's
 * recorder directly.
 */
#include "AudioStreams.h"

#include "kv_init_engine.h"

namespace AudioStreams {

bool startTake(double seconds) { return KVaudio_startRecording(seconds) != 0; }
void stopTake() { KVaudio_stopRecording(); }
bool isTakeRecording() { return KVaudio_isRecording(); }
void resetTake() { KVaudio_resetTake(); }
KVtakeProgress takeProgress() { return KVaudio_takeProgress(); }
KVnoteProgress noteProgress() { return KVaudio_noteProgress(); }
int64_t lostFrames() { return KVaudio_lostFrames(); }
// Points into the engine's own recorder rather than at a copy, so the caller must not free it.
KVaudiosegment* takeBuffer() { return &KVaudio_getRecorder()->recordBuffer; }

// The comparison includes equality: a take whose peak is exactly the silence level for its bit
// depth counts as silent, and one just above it does not.
bool isTakeSilent(int32_t first, int32_t last, int32_t bitsPerSample)
{
    return KVaudio_takePeak(first, last) <= KVaudio_silenceLevel(bitsPerSample);
}

bool isInputRunning() { return KVaudio_isInputRunning(); }
bool isInputLost() { return KVaudio_isInputLost(); }
bool isInputDeviceGone() { return KVaudio_isInputDeviceGone(); }
bool isServerLost() { return KVaudio_isServerLost(); }
std::string serverName() { return KVaudio_serverName(); }

// Reads the recorder's field directly, where the input's counterpart asks an engine function.
bool isOutputRunning() { return KVaudio_getRecorder()->outputRunning; }
KVaudioparams outputParams() { return KVaudio_streamOutputParams(); }
bool isPlaying() { return KVaudio_isPlaying(); }
void requestStop() { KVaudio_requestStop(); }
void addListener(AudioListener* listener) { KVaudio_addListener(listener); }
void removeListener(AudioListener* listener) { KVaudio_removeListener(listener); }

// The engine's remaining parameters are fixed here at zero and null, so callers can choose only
// the format, the bytes and the error buffer.
bool playSample(const KVwaveformat& format, const uint8_t* data, int32_t bytes, char* error)
{
    return KVaudio_playSample(format, data, bytes, 0, 0, nullptr, 0, error, 0) != 0;
}

bool isKeySamplePlaying() { return KVaudio_isKeySamplePlaying(); }
bool playKeySample(int32_t key, int32_t offset) { return KVaudio_playKeySample(key, offset); }

bool playOscillator(int32_t note, float amplitude, int32_t waveform)
{
    return KVaudio_playOscillator(note, amplitude, waveform) != 0;
}

void stopMonitor() { KVaudio_stopMonitor(); }
void stopEngineThreads() { KVinit_stopEngineThreads(); }
bool closeStreams(char* error) { return KVaudio_closeStreams(error) != 0; }
void beginProgramEnd() { KVaudio_beginProgramEnd(); }
KVresult gateStandardError() { return KVaudio_gateStandardError(); }
void ungateStandardError() { KVaudio_ungateStandardError(); }
void standardErrorForLastWords() { KVaudio_standardErrorForLastWords(); }

} // namespace AudioStreams
