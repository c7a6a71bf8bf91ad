// Synthetic takes written as key WAV files for the project benchmarks.
#pragma once

#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Writes a 44.1 kHz 16-bit stereo WAV of `bytes` of sound at once: its
// header, and its data as a hole the file system reads as silence (the
// reading, summarising and writing cost what they cost for sound). False
// when it could not be written.
inline bool kvBenchWriteSilentTake(const std::string& path, uint32_t bytes)
{
    const auto putLe = [](uint8_t* p, uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            p[i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const uint32_t rate = 44100;
    const uint32_t frameBytes = 4;
    uint8_t header[44] = {};
    std::memcpy(header, "RIFF", 4);
    putLe(header + 4, 36 + bytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe(header + 16, 16, 4);
    putLe(header + 20, 1, 2);
    putLe(header + 22, 2, 2);
    putLe(header + 24, rate, 4);
    putLe(header + 28, rate * frameBytes, 4);
    putLe(header + 32, frameBytes, 2);
    putLe(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    putLe(header + 40, bytes, 4);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)
                    && ::ftruncate(fd, static_cast<off_t>(sizeof header) + bytes) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Stores one frame of a stereo 24-bit buffer: `s` (-1..1) on the left, its
// inverse on the right.
inline void kvBenchPutStereo24(std::vector<uint8_t>& data, int frame, double s)
{
    const int32_t v = static_cast<int32_t>(s * 8388607);
    for (int c = 0; c < 2; ++c) {
        const int32_t w = c ? -v : v;
        uint8_t* q = &data[static_cast<size_t>(frame) * 6 + c * 3];
        q[0] = static_cast<uint8_t>(w);
        q[1] = static_cast<uint8_t>(w >> 8);
        q[2] = static_cast<uint8_t>(w >> 16);
    }
}

// Writes `data` as the key WAV of `key` in multisample `ms` of `project`.
inline void kvBenchWriteKey(int key, const KVprj* project, const KVmsl* ms, const KVwaveformat& format,
                            const std::vector<uint8_t>& data)
{
    char error[KV_MSG_SIZE];
    const std::string path = KVkey_samplePath(key, project, ms->name);
    KVwav_writeFile(path.c_str(), &format, data.data(), static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0,
                    error);
}
