// The monitor ring: single producer (the plug-in render thread), single
// consumer (the output callback), lock-free: each index is stored by its own
// side only, after the elements it covers are copied.
#include "kv_audio.h"

#include <cstdlib>
#include <cstring>

void KVring_reset(KVring* ring)
{
    ring->elementCount = 0;
    ring->bigMask = 0;
    ring->smallMask = 0;
    ring->elementSize = 0;
    ring->buffer = nullptr;
    ring->writeIndex.store(0);
    ring->readIndex.store(0);
}

int32_t KVring_init(KVring* ring, int32_t elementSize, int32_t elementCount, uint8_t* storage)
{
    if (elementCount <= 0 || (elementCount & (elementCount - 1)) != 0)
        return -1;
    ring->elementCount = elementCount;
    ring->bigMask = 2 * elementCount - 1;
    ring->smallMask = elementCount - 1;
    ring->elementSize = elementSize;
    ring->buffer = storage;
    ring->writeIndex = 0;
    ring->readIndex = 0;
    return 0;
}

int32_t KVring_readAvailable(const KVring* ring)
{
    return (ring->writeIndex.load(std::memory_order_acquire) - ring->readIndex.load(std::memory_order_acquire))
        & ring->bigMask;
}

int32_t KVring_writeAvailable(const KVring* ring)
{
    return ring->elementCount - KVring_readAvailable(ring);
}

// Copies `count` elements between the ring at `index` and flat memory, in two
// pieces when the end of the storage is reached.
static void copyAround(const KVring* ring, int32_t index, uint8_t* flat, int32_t count, bool toRing)
{
    const int32_t start = index & ring->smallMask;
    const int32_t first = count < ring->elementCount - start ? count : ring->elementCount - start;
    const size_t size = static_cast<size_t>(ring->elementSize);
    uint8_t* slot = ring->buffer + static_cast<size_t>(start) * size;
    if (toRing) {
        std::memcpy(slot, flat, static_cast<size_t>(first) * size);
        std::memcpy(ring->buffer, flat + static_cast<size_t>(first) * size,
                    static_cast<size_t>(count - first) * size);
    } else {
        std::memcpy(flat, slot, static_cast<size_t>(first) * size);
        std::memcpy(flat + static_cast<size_t>(first) * size, ring->buffer,
                    static_cast<size_t>(count - first) * size);
    }
}

int32_t KVring_write(KVring* ring, const void* data, int32_t elements)
{
    int32_t count = KVring_writeAvailable(ring);
    if (elements < count)
        count = elements;
    if (count <= 0 || !ring->buffer)
        return 0;
    const int32_t index = ring->writeIndex.load(std::memory_order_relaxed);
    copyAround(ring, index, static_cast<uint8_t*>(const_cast<void*>(data)), count, true);
    ring->writeIndex.store((index + count) & ring->bigMask, std::memory_order_release);
    return count;
}

int32_t KVring_read(KVring* ring, void* data, int32_t elements)
{
    int32_t count = KVring_readAvailable(ring);
    if (elements < count)
        count = elements;
    if (count <= 0 || !ring->buffer)
        return 0;
    const int32_t index = ring->readIndex.load(std::memory_order_relaxed);
    copyAround(ring, index, static_cast<uint8_t*>(data), count, false);
    ring->readIndex.store((index + count) & ring->bigMask, std::memory_order_release);
    return count;
}

void KVring_discard(KVring* ring)
{
    ring->readIndex.store(ring->writeIndex.load(std::memory_order_acquire), std::memory_order_release);
}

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
    KVring_reset(&monitor->ring);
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
    if (KVring_init(&monitor->ring, bytes, static_cast<int32_t>(count), monitor->storage) != 0) {
        std::free(monitor->storage);
        monitor->storage = nullptr;
        return false;
    }
    monitor->bytesPerSample = bytes;
    return true;
}
