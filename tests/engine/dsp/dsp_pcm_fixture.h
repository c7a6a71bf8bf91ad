// Small PCM buffers for the processing tests: a format and its bytes, filled
// from plain sample values.
#pragma once

#include "kv_wav.h"

#include <cstdint>
#include <vector>

struct PcmBuffer {
    KVwaveformat format{};
    std::vector<uint8_t> bytes;

    PcmBuffer(int bits, int channels, uint32_t rate = 44100)
    {
        format.wFormatTag = 1;
        format.nChannels = static_cast<uint16_t>(channels);
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = static_cast<uint16_t>(bits);
        format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
        format.nAvgBytesPerSec = rate * format.nBlockAlign;
    }

    int bits() const { return format.wBitsPerSample; }
    int channels() const { return format.nChannels; }
    int frames() const { return static_cast<int>(bytes.size() / format.nBlockAlign); }
    int size() const { return static_cast<int>(bytes.size()); }
    const uint8_t* data() const { return bytes.data(); }
    uint8_t* data() { return bytes.data(); }

    // Appends one sample as stored: 8-bit unsigned, 16/24-bit signed.
    void push(int value)
    {
        for (int b = 0; b < bits() / 8; ++b)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
    }
    // Appends one frame; mono frames take left only.
    void frame(int left, int right)
    {
        push(left);
        if (channels() == 2)
            push(right);
    }
    void frame(int value) { frame(value, value); }

    // Reads a sample back as stored (8-bit unsigned, others sign-extended).
    int sample(int frameIndex, int channel = 0) const
    {
        const uint8_t* p = bytes.data() + frameIndex * format.nBlockAlign + channel * (bits() / 8);
        if (bits() == 8)
            return p[0];
        if (bits() == 16)
            return static_cast<int16_t>(p[0] | (p[1] << 8));
        const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        return (v << 8) >> 8;
    }

    // A value on the 16-bit scale in this depth's stored form
    // (8 bit: 128 + v / 256; 24 bit: v * 256).
    int scaled(int value16) const
    {
        if (bits() == 8)
            return 128 + value16 / 256;
        if (bits() == 24)
            return value16 * 256;
        return value16;
    }
};
