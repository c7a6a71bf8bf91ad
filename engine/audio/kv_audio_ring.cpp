// The monitor ring's set-up: single producer (the plug-in render thread),
// single consumer (the output callback), on the program's lock-free ring.
#include "kv_audio.h"

#include <chrono>
#include <cstdlib>
#include <thread>

// Closes the ring to the reader and waits until it is out. The reader counts
// its passes up on the way in before it looks whether the ring is readable,
// so (all sequentially consistent) either it sees the ring closed or this
// sees it inside. False when it did not come out within the limit.
static bool closeToReader(KVmonitor* monitor, std::chrono::milliseconds readerLimit)
{
    monitor->readable.store(false, std::memory_order_seq_cst);
    const uint32_t pass = monitor->readerPasses.load(std::memory_order_seq_cst);
    if ((pass & 1u) == 0)
        return true;
    const auto limit = std::chrono::steady_clock::now() + readerLimit;
    while (monitor->readerPasses.load(std::memory_order_acquire) == pass) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A new ring for params, the reader kept out.
static bool setUpRing(KVmonitor* monitor, const KVaudioparams& params)
{
    monitor->params = params;
    std::free(monitor->storage);
    monitor->storage = nullptr;
    monitor->ring.reset();
    monitor->bytesPerSample = 0;
    // A new ring has nothing to discard.
    monitor->discardsDone.store(monitor->discardsAsked.load(std::memory_order_acquire), std::memory_order_relaxed);
    // Four blocks of 512 frames, or 40 ms of output when that is longer. The
    // render thread refills as soon as a block's room is free, so the output
    // has up to three blocks left to take while it wakes and renders; with a
    // ring of two blocks only one was left (11 ms at 44.1 kHz), and a late
    // wake-up or a late server cycle on a loaded machine played a gap.
    int64_t count = 0;
    if (params.sampleRate > 0 && params.numberOfChannels > 0) {
        const int64_t fortyMs = static_cast<int64_t>(params.sampleRate * 0.04);
        const int64_t fourBlocks = 4 * 512;
        count = static_cast<int64_t>(params.numberOfChannels) * (fortyMs > fourBlocks ? fortyMs : fourBlocks);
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

bool KVaudio_configureMonitor(KVmonitor* monitor, const KVaudioparams& params, std::chrono::milliseconds readerLimit)
{
    std::lock_guard<std::mutex> lock(monitor->mutex);
    if (params == monitor->params)
        return true;
    if (!closeToReader(monitor, readerLimit)) {
        // Still inside: the old ring stays as it was and open to it (a ring
        // in another format plays as silence); the next call tries again.
        monitor->readable.store(true, std::memory_order_seq_cst);
        return false;
    }
    const bool ready = setUpRing(monitor, params);
    monitor->readable.store(true, std::memory_order_seq_cst);
    return ready;
}
