// Fuzz target: a key sample's WAV file loaded for display and playback and
// converted to an output format, as playback and the exports do. Any bytes are
// loaded or refused with a message; a loaded sample converts to any format of
// the table (its last byte picks one) without a huge allocation, and the
// result holds whole frames with the loop inside them.
#include "kv_dsp.h"
#include "kv_fuzz_input.h"
#include "kv_keysample.h"
#include "kv_samplepeaks.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = KVfuzz_inputPath(data, size);
    KVsample sample{};
    const KVresult loaded = KVkey_loadSample(path, &sample);
    if (loaded.failed) {
        if (sample.data || sample.display || loaded.message.empty())
            __builtin_trap();
        return 0;
    }
    const KVwaveformat& f = sample.format;
    if (!KVwav_rateSupported(f.nSamplesPerSec) || f.nBlockAlign == 0 || sample.frames != sample.dataBytes / f.nBlockAlign
        || !sample.display || sample.display->left.count() != sample.frames
        || (sample.frames > 0 && (f.nChannels == 2) != (sample.display->right.count() == sample.frames)))
        __builtin_trap();

    int32_t loopStart = -1, loopEnd = -1, unityNote = -1, frames = 0;
    char error[KV_MSG_SIZE];
    KVwaveformat info{};
    if (!KVwav_readInfo(path, &info, &loopStart, &loopEnd, &unityNote, &frames, error) || frames != sample.frames)
        __builtin_trap();

    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    KVwaveformat target{};
    KVwav_formatFromName(g_formatNames[choice % KV_FORMAT_COUNT].name, &target);
    const int32_t quality = (choice & 0x80) ? KV_RESAMPLE_HIGH_QUALITY : 0;
    const int32_t channelMode = (choice & 0x40) ? KV_CHANNEL_MONO_RIGHT : KV_CHANNEL_MONO_MIX;
    KVwaveformat source = sample.format;
    // The display owns the loaded data: the conversion works on a copy.
    int32_t bytes = sample.dataBytes;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
    if (!buffer)
        return 0;
    if (bytes > 0)
        std::memcpy(buffer, sample.data, static_cast<size_t>(bytes));
    const uint8_t* const original = buffer;
    const bool hasLoop = loopStart >= 0 && loopStart < loopEnd;
    int32_t start = loopStart, end = loopEnd;
    if (KVdsp_convertFormat(&buffer, &bytes, &source, &target, hasLoop ? &start : nullptr, hasLoop ? &end : nullptr,
                            channelMode, quality, error)) {
        // A sample already in the target format is handed back as it was,
        // a stray byte after its last frame included; a new one holds whole frames.
        const bool unchanged = buffer == original;
        if (!buffer || (unchanged ? bytes != sample.dataBytes : bytes % target.nBlockAlign != 0))
            __builtin_trap();
        const int32_t converted = bytes / target.nBlockAlign;
        // The loop moves only with the rate, and then stays inside the result.
        const bool moved = source.nSamplesPerSec != target.nSamplesPerSec;
        if (hasLoop && moved && converted > 0 && (start < 0 || start > end || end >= converted))
            __builtin_trap();
    } else if (frames > 0 && std::strstr(error, "unable to allocate") == nullptr) {
        __builtin_trap(); // only an empty sample or one too large may be refused
    }
    std::free(buffer);
    KVkey_freeSample(&sample);
    return 0;
}
