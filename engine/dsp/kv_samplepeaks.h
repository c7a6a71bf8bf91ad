// The display data of a loaded key sample, held once in the program and
// shared by the engine and the waveform view: the sample data itself, read in
// place as 16-bit display values, and per channel a pyramid of min/max
// summaries (blocks of 16, 256, 4096, ... frames) so that the true peaks of
// any run of frames are found in a few dozen steps, whatever the zoom.
#pragma once

#include "kv_wav.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One channel: its display values and their summaries.
class KVsamplePeaks {
public:
    KVsamplePeaks() = default;
    KVsamplePeaks(KVsamplePeaks&& other) noexcept { *this = std::move(other); }
    KVsamplePeaks& operator=(KVsamplePeaks&& other) noexcept;

    // Copies count values and builds the summaries; null or count <= 0 empties.
    void setValues(const int16_t* values, int count);
    // Reads channel `channel` of the interleaved PCM data in place (the data
    // must outlive this) and builds the summaries. The display value of a
    // sample: 8 bit centred and scaled up, 16 bit as it is, deeper ones their
    // top 16 bits. Built a file piece's worth of frames at a time
    // (KVprogress_nextPiece): false, and emptied, once the calling thread's
    // job was asked to stop.
    bool setPcm(const uint8_t* data, const KVwaveformat& format, int channel, int count);
    void clear();

    int count() const { return frames; }
    int16_t value(int index) const
    {
        if (owned)
            return owned[static_cast<size_t>(index)];
        return pcmValue(pcm + static_cast<size_t>(index) * static_cast<size_t>(stride), depth);
    }

    // Smallest and largest value of the frames first .. last - 1, limited to
    // the sample; both stay untouched when no frame is in the run. The
    // results are min-ed and max-ed into *minimum and *maximum.
    void accumulate(int64_t first, int64_t last, int16_t* minimum, int16_t* maximum) const;

    // Bytes held of its own: copied values and the summaries (data read in
    // place is not counted).
    size_t memoryBytes() const;

    // Block sizes grow by 16 per level.
    static constexpr int kLevelShift = 4;

    static int16_t pcmValue(const uint8_t* s, int bytesPerSample)
    {
        switch (bytesPerSample) {
        case 1:
            return static_cast<int16_t>((static_cast<int>(s[0]) - 128) * 256);
        case 2:
            return static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)));
        default:
            return static_cast<int16_t>(static_cast<uint16_t>(s[1] | (s[2] << 8)));
        }
    }

private:
    struct MinMax {
        int16_t minimum;
        int16_t maximum;
    };
    template <typename Read>
    bool build(Read read);

    // Copied values (setValues), or the PCM data read in place (setPcm).
    // Not a vector: a vector would write every value twice (zeros first).
    std::unique_ptr<int16_t[]> owned;
    const uint8_t* pcm = nullptr;
    int stride = 0;
    int depth = 0;
    int frames = 0;
    // levels[k] holds blocks of 16^(k + 1) frames; the last block of a level
    // may be partial.
    std::vector<std::vector<MinMax>> levels;
};

// A loaded key's data and the summaries of its channels, built once when the
// key is loaded and freed when the last holder lets go.
struct KVsampleDisplay {
    KVsampleDisplay() = default;
    KVsampleDisplay(const KVsampleDisplay&) = delete;
    KVsampleDisplay& operator=(const KVsampleDisplay&) = delete;
    ~KVsampleDisplay();

    // Takes the malloc'ed sample data (freed with the display) and builds the
    // summaries of both channels side by side; false when the calling
    // thread's job was asked to stop meanwhile (both stop at their next
    // piece, and the display is to be dropped).
    bool adopt(uint8_t* data, int32_t dataBytes, const KVwaveformat& format, int32_t frames);
    // Copies 16-bit display values; null right for mono (tests and tools that
    // hold values already).
    static std::shared_ptr<const KVsampleDisplay> fromValues(const int16_t* left, const int16_t* right, int count);

    uint8_t* data = nullptr;
    int32_t dataBytes = 0;
    KVsamplePeaks left;
    KVsamplePeaks right;  // empty for mono
};
