// Sample access shared by the processing files (not for callers).
#pragma once

#include "kv_wav.h"

#include <cstdint>
#include <cstring>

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

// False while a test has forbidden the processor's wider instructions, so
// that the plain code runs where a faster path exists.
bool KVdsp_wideInstructionsAllowed();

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

// Both samples of a 24-bit stereo frame from one 8-byte load, as two
// KVdsp_read24 calls give them; the two bytes after the frame are read too,
// so it serves every frame of a buffer but its last.
inline void KVdsp_read24Stereo(const uint8_t* p, int32_t* left, int32_t* right)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t u;
    std::memcpy(&u, p, sizeof u);
    *left = static_cast<int32_t>(static_cast<uint32_t>(u) << 8) >> 8;
    *right = static_cast<int32_t>(static_cast<uint32_t>(u >> 24) << 8) >> 8;
#else
    *left = KVdsp_read24(p);
    *right = KVdsp_read24(p + 3);
#endif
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

// A sample as a signed value of its own depth, 8-bit as u - 128, the way gain
// and crossfades compute.
inline int KVdsp_sampleValue(const uint8_t* p, int bits)
{
    if (bits == 16)
        return KVdsp_read16(p);
    if (bits == 24)
        return KVdsp_read24(p);
    return p[0] - 128;
}

// The largest magnitude a processed sample may take: gain, blends and level
// compensation limit to +-this, never wrapping (16 bit stops at -32767 so that
// the range stays symmetric).
inline int KVdsp_sampleLimit(int bits)
{
    return bits == 16 ? 32767 : (bits == 24 ? 8388607 : 127);
}

// Stores a signed value of the sample's depth, limited to the range above
// (8 bit down to -128, stored with 128 added).
inline void KVdsp_storeLimited(uint8_t* p, int bits, int64_t value)
{
    const int limit = KVdsp_sampleLimit(bits);
    const int lowest = bits == 8 ? -128 : -limit;
    const int v = static_cast<int>(value < lowest ? lowest : (value > limit ? limit : value));
    if (bits == 8) {
        p[0] = static_cast<uint8_t>(v + 128);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        if (bits == 24)
            p[2] = static_cast<uint8_t>(v >> 16);
    }
}

// trunc(value) as a 64-bit integer, saturating huge or non-finite products so
// that a limit applied afterwards still holds.
inline int64_t KVdsp_truncate(double value)
{
    if (!(value == value))
        return 0;
    if (value > 1e15)
        return static_cast<int64_t>(1e15);
    if (value < -1e15)
        return static_cast<int64_t>(-1e15);
    return static_cast<int64_t>(value);
}

// A largest magnitude as a level 0 .. 1 of fullScale; within one step of full
// scale reads as 1.
inline double KVdsp_levelOf(int largest, int fullScale)
{
    return largest > fullScale - 1 ? 1.0 : static_cast<double>(largest) / fullScale;
}
