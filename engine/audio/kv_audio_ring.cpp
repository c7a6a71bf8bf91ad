// The monitor ring: single producer (the plug-in render thread), single
// consumer (the output callback), both under the monitor's mutex.
#include "kv_audio.h"

#include <cstring>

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
    return (ring->writeIndex - ring->readIndex) & ring->bigMask;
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
    copyAround(ring, ring->writeIndex, static_cast<uint8_t*>(const_cast<void*>(data)), count, true);
    ring->writeIndex = (ring->writeIndex + count) & ring->bigMask;
    return count;
}

int32_t KVring_read(KVring* ring, void* data, int32_t elements)
{
    int32_t count = KVring_readAvailable(ring);
    if (elements < count)
        count = elements;
    if (count <= 0 || !ring->buffer)
        return 0;
    copyAround(ring, ring->readIndex, static_cast<uint8_t*>(data), count, false);
    ring->readIndex = (ring->readIndex + count) & ring->bigMask;
    return count;
}

void KVring_discard(KVring* ring)
{
    ring->readIndex = (ring->readIndex + KVring_readAvailable(ring)) & ring->bigMask;
}
