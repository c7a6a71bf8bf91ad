#include "kv_samplepeaks.h"

#include "kv_job.h"
#include "kv_util.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {
constexpr int64_t kBlock = int64_t(1) << KVsamplePeaks::kLevelShift;
// The first level is built this many blocks between two looks at the cancel:
// a file piece's worth of frames, a millisecond or so.
constexpr size_t kBlocksPerPiece = KV_FILE_PIECE / kBlock;
}

KVsamplePeaks& KVsamplePeaks::operator=(KVsamplePeaks&& other) noexcept
{
    owned = std::move(other.owned);
    pcm = other.pcm;
    stride = other.stride;
    depth = other.depth;
    frames = other.frames;
    levels = std::move(other.levels);
    other.pcm = nullptr;
    other.frames = 0;
    return *this;
}

void KVsamplePeaks::clear()
{
    // Swapped with empty containers, so a long sample's memory goes with it.
    owned.reset();
    pcm = nullptr;
    stride = depth = frames = 0;
    std::vector<std::vector<MinMax>>().swap(levels);
}

void KVsamplePeaks::setValues(const int16_t* source, int count)
{
    clear();
    if (!source || count <= 0)
        return;
    owned.reset(new int16_t[static_cast<size_t>(count)]);
    frames = count;
    int16_t* to = owned.get();
    // The copy is made in the same pass as the first level, whatever a job
    // was asked: values handed over are always summarised whole.
    const KVpiecesGoOn whole;
    build([source, to](size_t i) {
        to[i] = source[i];
        return source[i];
    });
}

bool KVsamplePeaks::setPcm(const uint8_t* data, const KVwaveformat& format, int channel, int count)
{
    clear();
    const int bytes = format.wBitsPerSample / 8;
    if (!data || count <= 0 || bytes < 1 || channel < 0 || channel >= format.nChannels)
        return true;
    pcm = data + channel * bytes;
    stride = bytes * format.nChannels;
    depth = bytes;
    frames = count;
    const uint8_t* p = pcm;
    const size_t step = static_cast<size_t>(stride);
    // One reader per depth, so the inner loop has no switch.
    bool built = false;
    switch (bytes) {
    case 1:
        built = build([p, step](size_t i) { return pcmValue(p + i * step, 1); });
        break;
    case 2:
        built = build([p, step](size_t i) { return pcmValue(p + i * step, 2); });
        break;
    default:
        built = build([p, step](size_t i) { return pcmValue(p + i * step, 3); });
        break;
    }
    if (!built)
        clear();
    return built;
}

template <typename Read>
bool KVsamplePeaks::build(Read read)
{
    const size_t n = static_cast<size_t>(frames);
    // The first level from the values: the inner loop of 16 is what the
    // compiler turns into vector min/max instructions. A long take's takes
    // seconds on a busy machine, so it goes a piece at a time.
    std::vector<MinMax> first((n + kBlock - 1) / kBlock);
    const size_t whole = n / kBlock;
    for (size_t piece = 0; piece < whole; piece += kBlocksPerPiece) {
        if (!KVprogress_nextPiece())
            return false;
        const size_t end = std::min(whole, piece + kBlocksPerPiece);
        for (size_t b = piece; b < end; ++b) {
            const size_t begin = b * kBlock;
            int16_t lo = read(begin);
            int16_t hi = lo;
            for (size_t i = begin + 1; i < begin + kBlock; ++i) {
                const int16_t v = read(i);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            first[b] = {lo, hi};
        }
    }
    if (whole < first.size()) {
        const size_t begin = whole * kBlock;
        int16_t lo = read(begin);
        int16_t hi = lo;
        for (size_t i = begin + 1; i < n; ++i) {
            const int16_t v = read(i);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        first[whole] = {lo, hi};
    }
    levels.push_back(std::move(first));

    // Each further level summarises 16 blocks of the one below, up to a
    // single block for the whole sample.
    while (levels.back().size() > 1) {
        const std::vector<MinMax>& below = levels.back();
        std::vector<MinMax> next((below.size() + kBlock - 1) / kBlock);
        for (size_t b = 0; b < next.size(); ++b) {
            const size_t begin = b * kBlock;
            const size_t end = std::min(begin + kBlock, below.size());
            MinMax m = below[begin];
            for (size_t i = begin + 1; i < end; ++i) {
                m.minimum = std::min(m.minimum, below[i].minimum);
                m.maximum = std::max(m.maximum, below[i].maximum);
            }
            next[b] = m;
        }
        levels.push_back(std::move(next));
    }
    return true;
}

void KVsamplePeaks::accumulate(int64_t first, int64_t last, int16_t* minimum, int16_t* maximum) const
{
    const int64_t n = frames;
    int64_t j = std::max<int64_t>(first, 0);
    int64_t e = std::min(last, n);
    if (j >= e)
        return;
    int16_t lo = *minimum;
    int16_t hi = *maximum;
    auto frame = [&](int64_t i) {
        const int16_t v = value(static_cast<int>(i));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // Single frames up to the block boundaries at both ends; then, level by
    // level, the ragged blocks at both ends until the rest is whole blocks
    // of the next level. Every block used lies inside the run, so the result
    // is exact; each level adds at most 30 steps.
    const int64_t mask = kBlock - 1;
    while (j < e && (j & mask) != 0)
        frame(j++);
    while (e > j && (e & mask) != 0)
        frame(--e);
    int64_t b0 = j >> kLevelShift;
    int64_t b1 = e >> kLevelShift;
    const size_t levelCount = levels.size();
    for (size_t k = 0; k < levelCount && b0 < b1; ++k) {
        const MinMax* m = levels[k].data();
        auto block = [&](int64_t b) {
            lo = std::min(lo, m[b].minimum);
            hi = std::max(hi, m[b].maximum);
        };
        if (k + 1 == levelCount) {
            while (b0 < b1)
                block(b0++);
            break;
        }
        while (b0 < b1 && (b0 & mask) != 0)
            block(b0++);
        while (b1 > b0 && (b1 & mask) != 0)
            block(--b1);
        b0 >>= kLevelShift;
        b1 >>= kLevelShift;
    }
    *minimum = lo;
    *maximum = hi;
}

size_t KVsamplePeaks::memoryBytes() const
{
    size_t bytes = owned ? static_cast<size_t>(frames) * sizeof(int16_t) : 0;
    for (const std::vector<MinMax>& level : levels)
        bytes += level.capacity() * sizeof(MinMax);
    return bytes;
}

// ---------------------------------------------------------------------------

KVsampleDisplay::~KVsampleDisplay()
{
    // A long take's pages go back a few megabytes at a time before the
    // buffer is freed: one unmapping of hundreds of megabytes holds the
    // process's memory map long enough to stall the window's thread on its
    // next allocation, wherever the freeing runs.
    constexpr uintptr_t kPiece = 8u << 20;
    if (data && static_cast<uintptr_t>(dataBytes) > 2 * kPiece) {
        const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
        const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(dataBytes)) / page * page;
        for (uintptr_t at = begin; at < end; at += kPiece)
            ::madvise(reinterpret_cast<void*>(at), std::min(kPiece, end - at), MADV_DONTNEED);
    }
    std::free(data);
}

bool KVsampleDisplay::adopt(uint8_t* sampleData, int32_t bytes, const KVwaveformat& format, int32_t frames)
{
    data = sampleData;
    dataBytes = bytes;
    // A long take's two channels are summarised side by side. A short one's
    // one after the other: on a busy machine its read would wait longer for a
    // second thread to get a core than the second channel takes.
    constexpr int32_t kSideBySideFrames = 1 << 18;
    if (format.nChannels == 2 && frames > kSideBySideFrames) {
        // The second thread works for the same job, so it sees its cancel.
        KVjob* job = KVjob::current();
        bool rightBuilt = false;
        std::thread second([&, job] {
            const KVjobScope scope(job);
            rightBuilt = right.setPcm(data, format, 1, frames);
        });
        const bool leftBuilt = left.setPcm(data, format, 0, frames);
        second.join();
        return leftBuilt && rightBuilt;
    }
    if (!left.setPcm(data, format, 0, frames))
        return false;
    return format.nChannels != 2 || right.setPcm(data, format, 1, frames);
}

std::shared_ptr<const KVsampleDisplay> KVsampleDisplay::fromValues(const int16_t* left, const int16_t* right,
                                                                   int count)
{
    auto display = std::make_shared<KVsampleDisplay>();
    display->left.setValues(left, count);
    display->right.setValues(right, count);
    return display;
}
