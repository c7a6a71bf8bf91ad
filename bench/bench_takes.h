// Synthetic takes written as key WAV files for the project benchmarks.
#pragma once

#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_wav.h"

#include <cstdint>
#include <string>
#include <vector>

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
