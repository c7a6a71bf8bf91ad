// Helpers for the audio engine's tests: a listener that records what the
// callbacks report, and an engine prepared for processing synthetic buffers.
#pragma once

#include "kv_audio.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

class RecordingListener : public AudioListener {
public:
    void onInputLevels(float left, float right) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        inputLevels.push_back({left, right});
    }
    void onOutputLevels(float left, float right) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        outputLevels.push_back({left, right});
    }
    void onPlaybackBegin() override { begins++; }
    void onPlaybackEnd() override { ends++; }
    void onPlaybackPosition(uint32_t frameIndex) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        positions.push_back(frameIndex);
    }

    struct Levels {
        float left, right;
    };
    std::mutex mutex;
    std::vector<Levels> inputLevels;
    std::vector<Levels> outputLevels;
    std::vector<uint32_t> positions;
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
};

inline KVaudioparams kvTestParams(int32_t rate, int32_t bits, int32_t channels, int32_t device = -1)
{
    KVaudioparams params;
    params.deviceIndex = device;
    params.sampleRate = rate;
    params.bitsPerSample = bits;
    params.numberOfChannels = channels;
    return params;
}

inline KVwaveformat kvTestFormat(uint32_t rate, uint16_t bits, uint16_t channels)
{
    KVwaveformat format;
    KVaudio_waveformatFromParams(&format, kvTestParams(static_cast<int32_t>(rate), bits, channels));
    return format;
}

// The engine reset, with the given stream formats and an output taken as
// running, so the processing functions can be driven by hand.
inline void kvPrepareEngine(const KVaudioparams& in, const KVaudioparams& out)
{
    KVaudio_resetEngineState();
    KVaudioengine* engine = KVaudio_getRecorder();
    engine->inputParams = in;
    engine->outputParams = out;
    engine->outputRunning = true;
}

// The listed JACK device (a client of the test server) that
// records and plays, as the JACK server's "system" or PipeWire's sound card;
// -1 when none. A program's client (fluidsynth's) is listed as a device too,
// and on PipeWire it may come first.
inline int32_t kvJackDevice()
{
    const std::vector<KVaudiodevice> outputs = KVaudio_getOutputDevices(nullptr);
    for (const KVaudiodevice& device : KVaudio_getInputDevices(nullptr)) {
        const bool plays = std::any_of(outputs.begin(), outputs.end(), [&](const KVaudiodevice& output) {
            return output.deviceIndex == device.deviceIndex;
        });
        if (plays && KVaudio_isJackDevice(device.deviceIndex))
            return device.deviceIndex;
    }
    return -1;
}
