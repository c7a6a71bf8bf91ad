// The WAV readers on any bytes: no crash, leak or overrun; the two readers
// agree with each other; what they read is written and read back unchanged.
#include "kv_fuzz_input.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = KVfuzz_inputPath(data, size);
    char error[KV_MSG_SIZE];
    KVwaveformat info{};
    int32_t loopStart, loopEnd, unityNote, frames = -7;
    const int32_t infoOk = KVwav_readInfo(path, &info, &loopStart, &loopEnd, &unityNote, &frames, error);

    KVwaveformat format{};
    uint8_t* samples = nullptr;
    int32_t bytes = -7;
    const int32_t dataOk = KVwav_readData(path, &format, &samples, &bytes, error);
    if (infoOk != dataOk || (!dataOk && samples))
        __builtin_trap();
    if (!dataOk)
        return 0;
    // Exactly the data chunk's bytes: never more than the file holds, and the
    // same frame count as the reader for info gives.
    if (bytes < 0 || static_cast<size_t>(bytes) > size || frames != bytes / format.nBlockAlign ||
        !KVwav_sameFormat(&info, &format))
        __builtin_trap();

    const std::string copy = KVfuzz_scratchFolder() + "/copy.wav";
    uint8_t smpl[KV_SMPL_CHUNK_SIZE];
    KVwav_initSmplChunk(smpl, &format, unityNote, loopStart, loopEnd);
    if (KVwav_writeFile(copy.c_str(), &format, samples, static_cast<uint32_t>(bytes), smpl,
                        KV_SMPL_CHUNK_SIZE, nullptr, 0, error) != 1)
        __builtin_trap();
    KVwaveformat again{};
    uint8_t* copied = nullptr;
    int32_t copiedBytes = 0;
    if (KVwav_readData(copy.c_str(), &again, &copied, &copiedBytes, error) != 1 || copiedBytes != bytes ||
        !KVwav_sameFormat(&again, &format) || std::memcmp(copied, samples, size_t(bytes)) != 0)
        __builtin_trap();
    KVutil_freeAndNull(&copied);
    KVutil_freeAndNull(&samples);
    return 0;
}
