// One channel of a key sample as the waveform view keeps it: the 16-bit
// display values once, and a pyramid of min/max summaries (blocks of 16, 256,
// 4096, ... frames) so that the true peaks of any run of frames are found in
// a few dozen steps, whatever the zoom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class WaveformPeaks {
public:
    WaveformPeaks() = default;
    WaveformPeaks(WaveformPeaks&& other) noexcept { *this = std::move(other); }
    WaveformPeaks& operator=(WaveformPeaks&& other) noexcept
    {
        values = std::move(other.values);
        frames = other.frames;
        levels = std::move(other.levels);
        other.frames = 0;
        return *this;
    }

    // Copies count values and builds the summaries; null or count <= 0 empties.
    void setValues(const int16_t* values, int count);
    void clear();

    int count() const { return frames; }
    int16_t value(int index) const { return values[static_cast<size_t>(index)]; }

    // Smallest and largest value of the frames first .. last - 1, limited to
    // the sample; both stay untouched when no frame is in the run. The
    // results are min-ed and max-ed into *minimum and *maximum.
    void accumulate(int64_t first, int64_t last, int16_t* minimum, int16_t* maximum) const;

    // Bytes held for the values and the summaries.
    size_t memoryBytes() const;

    // Block sizes grow by 16 per level.
    static constexpr int kLevelShift = 4;

private:
    struct MinMax {
        int16_t minimum;
        int16_t maximum;
    };
    // Not a vector: a vector would write every value twice (zeros first).
    std::unique_ptr<int16_t[]> values;
    int frames = 0;
    // levels[k] holds blocks of 16^(k + 1) frames; the last block of a level
    // may be partial.
    std::vector<std::vector<MinMax>> levels;
};
