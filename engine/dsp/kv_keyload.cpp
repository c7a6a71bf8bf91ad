// Loading a key sample for display and playback.
#include "kv_keysample.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

void KVkey_freeSample(KVsample* sample)
{
    if (!sample)
        return;
    KVutil_freeAndNull(&sample->data);
    KVutil_freeAndNull(&sample->left);
    KVutil_freeAndNull(&sample->right);
    sample->dataBytes = 0;
    sample->frames = 0;
}

KVresult KVkey_loadSample(const char* path, KVsample* sample)
{
    char text[KV_MSG_SIZE + 512];
    if (!KVutil_fileExists(path)) {
        std::snprintf(text, sizeof text, "Sample file '%s' could not be found.", path ? path : "");
        return KVresult::fail(text);
    }
    char error[KV_MSG_SIZE] = "";
    if (!KVwav_readData(path, &sample->format, &sample->data, &sample->dataBytes, error)) {
        KVkey_freeSample(sample);
        std::snprintf(text, sizeof text, "Error reading sample file '%s'. Error: %s", path, error);
        return KVresult::fail(text);
    }
    const KVwaveformat& f = sample->format;
    const int bytesPerSample = f.wBitsPerSample / 8;
    const int frameBytes = f.nChannels * bytesPerSample;
    sample->frames = frameBytes > 0 ? sample->dataBytes / frameBytes : 0;
    const size_t frames = static_cast<size_t>(sample->frames);

    // calloc(0) may give null; allocate at least one entry so an empty take
    // still loads.
    sample->left = static_cast<int16_t*>(std::calloc(frames ? frames : 1, sizeof(int16_t)));
    if (f.nChannels == 2)
        sample->right = static_cast<int16_t*>(std::calloc(frames ? frames : 1, sizeof(int16_t)));
    if (!sample->left || (f.nChannels == 2 && !sample->right)) {
        KVkey_freeSample(sample);
        return KVresult::fail("Unable to allcate memory.");
    }

    // One pass fills the display arrays, so drawing needs no conversion.
    const uint8_t* p = sample->data;
    auto displayValue = [bytesPerSample](const uint8_t* s) -> int16_t {
        switch (bytesPerSample) {
        case 1:
            return static_cast<int16_t>((static_cast<int>(s[0]) - 128) * 256);
        case 2:
            return static_cast<int16_t>(static_cast<uint16_t>(s[0] | (s[1] << 8)));
        default: // 24 bit: the top 16 bits
            return static_cast<int16_t>(static_cast<uint16_t>(s[1] | (s[2] << 8)));
        }
    };
    if (f.nChannels == 1 && bytesPerSample == 2) {
        std::memcpy(sample->left, p, frames * 2);
    } else {
        for (size_t i = 0; i < frames; ++i) {
            sample->left[i] = displayValue(p);
            if (f.nChannels == 2)
                sample->right[i] = displayValue(p + bytesPerSample);
            p += frameBytes;
        }
    }
    return KVresult::ok();
}
