// Rewriting a WAV file in another format.
#include "kv_dsp.h"
#include "kv_util.h"

// Converts a WAV file in place: its samples are loaded, converted in memory and written back to
// the same path only if conversion succeeds; error texts stay in the local buffer.
int32_t KVwav_convertFile(const char* path, KVwaveformat* target)
{
    char message[KV_MSG_SIZE];
    KVwaveformat format{};
    int32_t loopStart;
    int32_t loopEnd;
    int32_t unityNote;
    int32_t frames;
    if (!KVwav_readInfo(path, &format, &loopStart, &loopEnd, &unityNote, &frames, message))
        return 0;
    // A match in all three fields leaves the file untouched and counts as success.
    if (format.nSamplesPerSec == target->nSamplesPerSec && format.nChannels == target->nChannels &&
        format.wBitsPerSample == target->wBitsPerSample)
        return 1;
    uint8_t* data = nullptr;
    int32_t dataBytes = 0;
    if (!KVwav_readData(path, &format, &data, &dataBytes, message))
        return 0;
    // Buffer and size go by address, so the converter can replace both.
    int32_t result = KVdsp_convertFormat(&data, &dataBytes, &format, target, nullptr, nullptr,
                                         KV_CHANNEL_MONO_MIX, KV_RESAMPLE_HIGH_QUALITY, nullptr);
    if (result)
        result = KVwav_writeFile(path, target, data, static_cast<uint32_t>(dataBytes), nullptr, 0,
                                 nullptr, 0, message);
    // Reached after a failed conversion or write too.
    KVutil_freeAndNull(&data);
    return result;
}
