// Sample access shared by the processing files (not for callers).
#pragma once

#include "kv_wav.h"

#include <cstdint>

// The frames of a buffer, 0 unless its format is 8/16/24-bit mono or stereo
// with a block alignment that matches; every frame loop relies on that match.
inline int KVdsp_frameCount(const KVwaveformat* format, const uint8_t* data, int byteLength)
{
    if (!format || !data || byteLength <= 0)
        return 0;
    const int bits = format->wBitsPerSample;
    const int channels = format->nChannels;
    if ((bits != 8 && bits != 16 && bits != 24) || (channels != 1 && channels != 2))
        return 0;
    if (format->nBlockAlign != channels * bits / 8)
        return 0;
    return byteLength / format->nBlockAlign;
}

inline int KVdsp_read16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline int KVdsp_read24(const uint8_t* p)
{
    const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    return static_cast<int32_t>(u << 8) >> 8;
}

// A sample as a signed value of its own depth, 8-bit on the 16-bit scale
// (u x 256 - 32768), the way zero crossings are judged.
inline int KVdsp_signedSample(const uint8_t* p, int bits)
{
    if (bits == 16)
        return KVdsp_read16(p);
    if (bits == 24)
        return KVdsp_read24(p);
    return p[0] * 256 - 32768;
}
