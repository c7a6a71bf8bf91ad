#include "WaveformPeaks.h"

#include <algorithm>

namespace {
constexpr int64_t kBlock = int64_t(1) << WaveformPeaks::kLevelShift;
}

void WaveformPeaks::clear()
{
    // Swapped with empty containers, so a long sample's memory goes with it.
    values.reset();
    frames = 0;
    std::vector<std::vector<MinMax>>().swap(levels);
}

void WaveformPeaks::setValues(const int16_t* source, int count)
{
    clear();
    if (!source || count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    values.reset(new int16_t[n]);
    frames = count;

    // One pass copies the values and builds the first level: the inner loop
    // of 16 is what the compiler turns into vector min/max instructions.
    std::vector<MinMax> first((n + kBlock - 1) / kBlock);
    int16_t* v = values.get();
    const size_t whole = n / kBlock;
    for (size_t b = 0; b < whole; ++b) {
        const int16_t* from = source + b * kBlock;
        int16_t* to = v + b * kBlock;
        int16_t lo = from[0];
        int16_t hi = from[0];
        for (int i = 0; i < kBlock; ++i) {
            to[i] = from[i];
            lo = std::min(lo, from[i]);
            hi = std::max(hi, from[i]);
        }
        first[b] = {lo, hi};
    }
    if (whole < first.size()) {
        const size_t begin = whole * kBlock;
        int16_t lo = source[begin];
        int16_t hi = source[begin];
        for (size_t i = begin; i < n; ++i) {
            v[i] = source[i];
            lo = std::min(lo, source[i]);
            hi = std::max(hi, source[i]);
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
}

void WaveformPeaks::accumulate(int64_t first, int64_t last, int16_t* minimum, int16_t* maximum) const
{
    const int64_t n = frames;
    int64_t j = std::max<int64_t>(first, 0);
    int64_t e = std::min(last, n);
    if (j >= e)
        return;
    int16_t lo = *minimum;
    int16_t hi = *maximum;
    const int16_t* v = values.get();
    auto frame = [&](int64_t i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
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

size_t WaveformPeaks::memoryBytes() const
{
    size_t bytes = static_cast<size_t>(frames) * sizeof(int16_t);
    for (const std::vector<MinMax>& level : levels)
        bytes += level.capacity() * sizeof(MinMax);
    return bytes;
}
