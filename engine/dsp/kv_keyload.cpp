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
    // The data belongs to the display; a view still showing the key keeps it
    // until it shows another.
    sample->display.reset();
    sample->data = nullptr;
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
    uint8_t* data = nullptr;
    if (!KVwav_readData(path, &sample->format, &data, &sample->dataBytes, error)) {
        KVkey_freeSample(sample);
        std::snprintf(text, sizeof text, "Error reading sample file '%s'. Error: %s", path, error);
        return KVresult::fail(text);
    }
    const KVwaveformat& f = sample->format;
    const int frameBytes = f.nChannels * (f.wBitsPerSample / 8);
    sample->frames = frameBytes > 0 ? sample->dataBytes / frameBytes : 0;
    // The display reads the data in place: no 16-bit copy, only the summaries.
    auto display = std::make_shared<KVsampleDisplay>();
    display->adopt(data, sample->dataBytes, f, sample->frames);
    sample->data = data;
    sample->display = std::move(display);
    return KVresult::ok();
}
