// The one ring between threads: one producer, one consumer, no lock and no
// allocation after set-up, so an audio or MIDI callback can be either side.
#ifndef KV_SPSC_RING_H
#define KV_SPSC_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// A ring of `capacity` elements, each `stride` values of T, in storage the
// owner provides. Any capacity above zero works: the indices run over twice
// the capacity, so a full ring and an empty one differ without a spare slot,
// and a capacity that is not a power of two wraps by comparison, not by mask.
// Each index is stored by its own side only, with a release store after the
// elements it covers are copied; the other side loads it with acquire.
template <typename T>
class KVspscRing {
    static_assert(std::is_trivially_copyable<T>::value, "the ring copies its elements with memcpy");

public:
    KVspscRing() = default;
    KVspscRing(const KVspscRing&) = delete;
    KVspscRing& operator=(const KVspscRing&) = delete;

    // Neither side may run during set-up. False (and an unusable ring) for no
    // storage, a capacity of 0 or one whose doubled index does not fit.
    bool init(T* storage, uint32_t capacity, uint32_t stride = 1)
    {
        reset();
        if (!storage || capacity == 0 || stride == 0 || capacity > (UINT32_MAX >> 2))
            return false;
        m_storage = storage;
        m_capacity = capacity;
        m_stride = stride;
        return true;
    }
    // Forgets storage and content; neither side may run.
    void reset()
    {
        m_storage = nullptr;
        m_capacity = 0;
        m_stride = 1;
        m_write.store(0, std::memory_order_relaxed);
        m_read.store(0, std::memory_order_relaxed);
    }

    uint32_t capacity() const { return m_capacity; }
    uint32_t stride() const { return m_stride; }
    bool usable() const { return m_storage != nullptr; }

    // Either side: elements ready to read / room to write. The other side can
    // only make the figure grow.
    uint32_t readAvailable() const
    {
        return distance(m_read.load(std::memory_order_acquire), m_write.load(std::memory_order_acquire));
    }
    uint32_t writeAvailable() const { return m_capacity - readAvailable(); }
    bool empty() const { return readAvailable() == 0; }

    // Producer: copies in up to `count` elements; the number copied.
    uint32_t write(const T* data, uint32_t count)
    {
        const uint32_t w = m_write.load(std::memory_order_relaxed);
        const uint32_t room = m_capacity - distance(m_read.load(std::memory_order_acquire), w);
        if (count > room)
            count = room;
        if (count == 0)
            return 0;
        copy(w, const_cast<T*>(data), count, true);
        m_write.store(advance(w, count), std::memory_order_release);
        return count;
    }
    bool push(const T& element) { return write(&element, 1) == 1; }

    // Consumer: copies out up to `count` elements; the number copied.
    uint32_t read(T* data, uint32_t count)
    {
        const uint32_t r = m_read.load(std::memory_order_relaxed);
        const uint32_t ready = distance(r, m_write.load(std::memory_order_acquire));
        if (count > ready)
            count = ready;
        if (count == 0)
            return 0;
        copy(r, data, count, false);
        m_read.store(advance(r, count), std::memory_order_release);
        return count;
    }
    bool pop(T& element) { return read(&element, 1) == 1; }
    // Consumer: drops everything written so far.
    void discard() { m_read.store(m_write.load(std::memory_order_acquire), std::memory_order_release); }

private:
    uint32_t distance(uint32_t from, uint32_t to) const
    {
        return to >= from ? to - from : to + 2 * m_capacity - from;
    }
    uint32_t advance(uint32_t index, uint32_t count) const
    {
        index += count;
        return index >= 2 * m_capacity ? index - 2 * m_capacity : index;
    }
    // Copies between flat memory and the ring from `index` on, in two pieces
    // when the end of the storage comes first.
    void copy(uint32_t index, T* flat, uint32_t count, bool toRing) const
    {
        const uint32_t start = index >= m_capacity ? index - m_capacity : index;
        const uint32_t first = count < m_capacity - start ? count : m_capacity - start;
        const size_t unit = sizeof(T) * m_stride;
        T* slot = m_storage + static_cast<size_t>(start) * m_stride;
        T* rest = flat + static_cast<size_t>(first) * m_stride;
        if (toRing) {
            std::memcpy(slot, flat, first * unit);
            if (count > first)
                std::memcpy(m_storage, rest, (count - first) * unit);
        } else {
            std::memcpy(flat, slot, first * unit);
            if (count > first)
                std::memcpy(rest, m_storage, (count - first) * unit);
        }
    }

    T* m_storage = nullptr; // not owned
    uint32_t m_capacity = 0;
    uint32_t m_stride = 1;
    // Apart, so that the two sides do not share a cache line.
    alignas(64) std::atomic<uint32_t> m_write{0};
    alignas(64) std::atomic<uint32_t> m_read{0};
};

// A ring with its storage inside, for queues of a fixed size.
template <typename T, uint32_t Capacity>
class KVspscFixedRing : public KVspscRing<T> {
public:
    KVspscFixedRing() { this->init(m_slots, Capacity); }

private:
    T m_slots[Capacity] = {};
};

#endif
