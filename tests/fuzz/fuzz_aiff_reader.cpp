// The AIFF reader, sample reader and conversion on any bytes: no crash, leak,
// hang or overrun, and nothing allocated beyond what the file holds.
#include "kv_aiff.h"
#include "kv_fuzz_input.h"
#include "kv_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = KVfuzz_inputPath(data, size);
    char error[KV_MSG_SIZE];
    AiffFileInfo info;
    if (!KVaiff_readInfo(path, &info, error))
        return 0;
    if (info.soundDataBytes < 0 || static_cast<size_t>(info.soundDataOffset) + info.soundDataBytes > size)
        __builtin_trap();
    std::vector<uint8_t> samples(static_cast<size_t>(info.soundDataBytes), 0);
    KVaiff_readSampleData(path, info, &samples, error);
    const std::string wav = KVfuzz_scratchFolder() + "/converted.wav";
    KVaiff_convertToWav(path, wav.c_str(), 3, 2, info, error);
    return 0;
}
