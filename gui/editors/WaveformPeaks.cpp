#include "WaveformPeaks.h"

#include <algorithm>

namespace {
constexpr int64_t kBlock = int64_t(1) << WaveformPeaks::kLevelShift;
}

void WaveformPeaks::clear()
{
    // Swapped with empty containers, so a long sample's memory goes with it.
    std::vector<int16_t>().swap(values);
    std::vector<std::vector<MinMax>>().swap(levels);
}

void WaveformPeaks::setValues(const int16_t* source, int count)
{
    clear();
    if (!source || count <= 0)
        return;
    std::vector<int16_t>(source, source + count).swap(values);

    // The first level straight from the values: the inner loop of 16 is
    // what the compiler turns into vector min/max instructions.
    const size_t n = values.size();
    std::vector<MinMax> first((n + kBlock - 1) / kBlock);
    const int16_t* v = values.data();
    const size_t whole = n / kBlock;
    for (size_t b = 0; b < whole; ++b) {
        const int16_t* p = v + b * kBlock;
        int16_t lo = p[0];
        int16_t hi = p[0];
        for (int i = 1; i < kBlock; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        first[b] = {lo, hi};
    }
    if (whole < first.size()) {
        const int16_t* p = v + whole * kBlock;
        const size_t rest = n - whole * kBlock;
        int16_t lo = p[0];
        int16_t hi = p[0];
        for (size_t i = 1; i < rest; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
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
    const int64_t n = static_cast<int64_t>(values.size());
    first = std::max<int64_t>(first, 0);
    last = std::min(last, n);
    int16_t lo = *minimum;
    int16_t hi = *maximum;
    const int levelCount = static_cast<int>(levels.size());
    int64_t j = first;
    while (j < last) {
        // The largest block that starts at j and lies inside the run (a
        // partial block at the end of the sample ends at the sample's end).
        int k = 0;
        while (k < levelCount) {
            const int shift = kLevelShift * (k + 1);
            const int64_t size = int64_t(1) << shift;
            if ((j & (size - 1)) != 0 || std::min(j + size, n) > last)
                break;
            ++k;
        }
        if (k == 0) {
            // Single frames up to the next block boundary.
            const int64_t end = std::min(last, (j / kBlock + 1) * kBlock);
            for (; j < end; ++j) {
                lo = std::min(lo, values[static_cast<size_t>(j)]);
                hi = std::max(hi, values[static_cast<size_t>(j)]);
            }
            continue;
        }
        const int shift = kLevelShift * k;
        const MinMax& m = levels[static_cast<size_t>(k - 1)][static_cast<size_t>(j >> shift)];
        lo = std::min(lo, m.minimum);
        hi = std::max(hi, m.maximum);
        j += int64_t(1) << shift;
    }
    *minimum = lo;
    *maximum = hi;
}

size_t WaveformPeaks::memoryBytes() const
{
    size_t bytes = values.capacity() * sizeof(int16_t);
    for (const std::vector<MinMax>& level : levels)
        bytes += level.capacity() * sizeof(MinMax);
    return bytes;
}
