// Byte writers of the sampler files (private to the format writers). Each
// returns false when the write fails, so a chain of them stops at the first
// failure.
#pragma once

#include "kv_util.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kvbytes {

inline bool bytes(FILE* file, const void* data, size_t count)
{
    return count == 0 || std::fwrite(data, 1, count, file) == count;
}

inline bool text(FILE* file, const std::string& s)
{
    return bytes(file, s.data(), s.size());
}

inline bool u8(FILE* file, unsigned value)
{
    const uint8_t b = static_cast<uint8_t>(value);
    return bytes(file, &b, 1);
}

// The same byte `count` times.
inline bool fill(FILE* file, unsigned value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!u8(file, value))
            return false;
    return true;
}

inline bool be32(FILE* file, uint32_t value)
{
    return KVutil_writeBigEndian32(&value, 4, 1, file) == 1;
}

inline bool be16(FILE* file, uint16_t value)
{
    return KVutil_writeBigEndian16(&value, 2, 1, file) == 1;
}

inline bool le16(FILE* file, uint16_t value)
{
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return bytes(file, b, 2);
}

inline bool le32(FILE* file, uint32_t value)
{
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return bytes(file, b, 4);
}

} // namespace kvbytes
