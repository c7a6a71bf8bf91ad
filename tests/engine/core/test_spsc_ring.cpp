// The lock-free single-producer/single-consumer ring every queue between
// threads uses: a table of write/read/discard scripts on rings of several
// shapes, and one producer and one consumer thread running against each other.
#include "kv_spsc_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Element n of a stream holds the values n * stride .. n * stride + stride - 1,
// so a lost, repeated or torn element shows in the values read.
struct Stream {
    uint32_t stride;
    uint32_t written = 0;
    uint32_t read = 0;

    std::vector<uint32_t> next(uint32_t count)
    {
        std::vector<uint32_t> data(static_cast<size_t>(count) * stride);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = written * stride + static_cast<uint32_t>(i);
        return data;
    }
    // True when `data` holds the next `count` elements.
    bool check(const std::vector<uint32_t>& data, uint32_t count)
    {
        for (size_t i = 0; i < static_cast<size_t>(count) * stride; i++)
            if (data[i] != read * stride + i)
                return false;
        read += count;
        return true;
    }
};

struct Op {
    char kind; // 'w' write, 'r' read, 'd' discard
    uint32_t count;
    uint32_t done; // what the ring takes or gives
};

TEST(SpscRing, ScriptsOfWritesReadsAndDiscards)
{
    struct Case {
        const char* name;
        uint32_t capacity, stride;
        std::vector<Op> ops;
    } cases[] = {
        {"fills, refuses, empties", 8, 1, {{'w', 3, 3}, {'w', 10, 5}, {'w', 1, 0}, {'r', 10, 8}, {'r', 1, 0}}},
        {"wraps at a size that is not a power of two",
         5,
         1,
         {{'w', 4, 4}, {'r', 3, 3}, {'w', 4, 4}, {'r', 2, 2}, {'w', 9, 2}, {'r', 9, 5}, {'r', 1, 0}}},
        {"elements of several values wrap whole",
         3,
         4,
         {{'w', 2, 2}, {'r', 1, 1}, {'w', 2, 2}, {'w', 1, 0}, {'r', 5, 3}}},
        {"a single slot", 1, 1, {{'w', 1, 1}, {'w', 1, 0}, {'r', 2, 1}, {'r', 1, 0}, {'w', 2, 1}, {'r', 1, 1}}},
        {"discard gives all the room back",
         6,
         2,
         {{'w', 4, 4}, {'r', 1, 1}, {'d', 0, 3}, {'r', 1, 0}, {'w', 7, 6}, {'r', 6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> storage(static_cast<size_t>(c.capacity) * c.stride, 0xdeadbeef);
        KVspscRing<uint32_t> ring;
        ASSERT_TRUE(ring.init(storage.data(), c.capacity, c.stride));
        Stream stream{c.stride};
        uint32_t held = 0;
        for (size_t i = 0; i < c.ops.size(); i++) {
            const Op& op = c.ops[i];
            SCOPED_TRACE(i);
            if (op.kind == 'w') {
                std::vector<uint32_t> data = stream.next(op.count);
                EXPECT_EQ(ring.write(data.data(), op.count), op.done);
                stream.written += op.done;
                held += op.done;
            } else if (op.kind == 'r') {
                std::vector<uint32_t> data(static_cast<size_t>(op.count) * c.stride, 0);
                ASSERT_EQ(ring.read(data.data(), op.count), op.done);
                EXPECT_TRUE(stream.check(data, op.done));
                held -= op.done;
            } else {
                EXPECT_EQ(ring.readAvailable(), op.done);
                ring.discard();
                stream.read = stream.written;
                held = 0;
            }
            EXPECT_EQ(ring.readAvailable(), held);
            EXPECT_EQ(ring.writeAvailable(), c.capacity - held);
            EXPECT_EQ(ring.empty(), held == 0);
        }

        // Hundreds of times around the storage (and the doubled index) in
        // uneven steps: the order holds at every wrap.
        for (uint32_t round = 0; round < 500; round++) {
            const uint32_t chunk = 1 + round % (c.capacity + 1);
            std::vector<uint32_t> data = stream.next(chunk);
            const uint32_t room = ring.writeAvailable();
            ASSERT_EQ(ring.write(data.data(), chunk), std::min(chunk, room)) << round;
            stream.written += std::min(chunk, room);
            const uint32_t want = 1 + (round * 7) % (c.capacity + 1);
            std::vector<uint32_t> out(static_cast<size_t>(want) * c.stride);
            const uint32_t got = ring.read(out.data(), want);
            ASSERT_EQ(got, std::min(want, stream.written - stream.read)) << round;
            ASSERT_TRUE(stream.check(out, got)) << round;
        }
    }
}

TEST(SpscRing, UnusableWithoutStorageOrCapacity)
{
    uint32_t storage[4] = {};
    uint32_t value = 1;
    struct Case {
        uint32_t* storage;
        uint32_t capacity, stride;
    } cases[] = {{nullptr, 4, 1}, {storage, 0, 1}, {storage, 4, 0}};
    for (const Case& c : cases) {
        KVspscRing<uint32_t> ring;
        EXPECT_FALSE(ring.init(c.storage, c.capacity, c.stride));
        EXPECT_FALSE(ring.usable());
        EXPECT_FALSE(ring.push(value));
        EXPECT_FALSE(ring.pop(value));
        EXPECT_EQ(ring.readAvailable(), 0u);
        EXPECT_EQ(ring.writeAvailable(), 0u);
    }
    // A fixed ring comes ready to use.
    KVspscFixedRing<uint32_t, 3> fixed;
    EXPECT_TRUE(fixed.push(7));
    EXPECT_TRUE(fixed.pop(value));
    EXPECT_EQ(value, 7u);
}

// One producer and one consumer thread in uneven chunks through a small ring
// of a size that is not a power of two: every element arrives once, whole and
// in order. Under ThreadSanitizer this also shows that the index stores hand
// the elements over without a race.
TEST(SpscRing, ProducerAndConsumerThreadsPassEveryElementInOrder)
{
    const uint32_t capacity = 13, stride = 3, total = 200000;
    std::vector<uint32_t> storage(capacity * stride);
    KVspscRing<uint32_t> ring;
    ASSERT_TRUE(ring.init(storage.data(), capacity, stride));

    std::atomic<bool> stop{false}; // the consumer gave up: no one drains the ring
    std::thread producer([&] {
        Stream stream{stride};
        uint32_t round = 0;
        while (stream.written < total && !stop) {
            const uint32_t chunk = std::min(1 + round++ % 5, total - stream.written);
            std::vector<uint32_t> data = stream.next(chunk);
            stream.written += ring.write(data.data(), chunk);
            if (ring.writeAvailable() == 0)
                std::this_thread::yield();
        }
    });
    Stream stream{stride};
    bool inOrder = true;
    uint32_t round = 0;
    std::vector<uint32_t> out(7 * stride);
    while (stream.read < total && inOrder) {
        const uint32_t got = ring.read(out.data(), 1 + round++ % 7);
        inOrder = stream.check(out, got);
        if (got == 0)
            std::this_thread::yield();
    }
    stop = true;
    producer.join();
    EXPECT_TRUE(inOrder) << "at element " << stream.read;
    EXPECT_EQ(stream.read, total);
    EXPECT_TRUE(ring.empty());
}

} // namespace
