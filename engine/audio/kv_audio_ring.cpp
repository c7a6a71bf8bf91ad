// The monitor ring's set-up: single producer (the plug-in render thread),
// single consumer (the output callback), on the program's lock-free ring.
#include "kv_audio.h"

#include <cstdlib>

// The smallest power of two at or above count (0 stays 0).
static int64_t nextPowerOfTwo(int64_t count)
{
    if (count <= 0)
        return 0;
    int64_t power = 1;
    while (power < count)
        power <<= 1;
    return power;
}

bool KVaudio_configureMonitor(KVmonitor* monitor, const KVaudioparams& params)
{
    if (params == monitor->params)
        return true;
    std::lock_guard<std::mutex> lock(monitor->mutex);
    monitor->params = params;
    std::free(monitor->storage);
    monitor->storage = nullptr;
    monitor->ring.reset();
    monitor->bytesPerSample = 0;
    // 20 ms of output, but never less than two 512-frame blocks: the render
    // thread waits for room for a whole block, so a smaller ring (11.025 kHz)
    // would never let it render.
    int64_t count = 0;
    if (params.sampleRate > 0 && params.numberOfChannels > 0) {
        const int64_t twentyMs = static_cast<int64_t>(params.numberOfChannels * (params.sampleRate * 0.02));
        const int64_t twoBlocks = static_cast<int64_t>(params.numberOfChannels) * 2 * 512;
        count = nextPowerOfTwo(twentyMs > twoBlocks ? twentyMs : twoBlocks);
    }
    const int32_t bytes = params.bitsPerSample / 8;
    if (count <= 0 || bytes <= 0 || count > (1 << 24))
        return false;
    monitor->storage = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), static_cast<size_t>(bytes)));
    if (!monitor->storage)
        return false;
    if (!monitor->ring.init(monitor->storage, static_cast<uint32_t>(count), static_cast<uint32_t>(bytes))) {
        std::free(monitor->storage);
        monitor->storage = nullptr;
        return false;
    }
    monitor->bytesPerSample = bytes;
    return true;
}
