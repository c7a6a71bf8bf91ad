// Loading a key sample for display and playback.
#include "kv_keysample.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <algorithm>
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

KVresult KVkey_readTake(const char* path, KVtakeRead* take)
{
    char text[KV_MSG_SIZE + 512];
    // Only what is not there is "not found": a folder or a pipe in the
    // take's place is named as such by the reader.
    if (!KVutil_exists(path)) {
        std::snprintf(text, sizeof text, "Sample file '%s' could not be found.", path ? path : "");
        return KVresult::fail(text);
    }
    char error[KV_MSG_SIZE] = "";
    uint8_t* data = nullptr;
    int32_t dataBytes = 0;
    KVwaveformat format{};
    // Read in pieces: a long take reports how far it got and stops at once
    // when another key is chosen (its job cancelled).
    const auto piece = [](uint32_t done, uint32_t size) {
        KVprogress_report(0.9f * static_cast<float>(done) / static_cast<float>(std::max<uint32_t>(size, 1)), 0,
                          std::string());
        return !KVprogress_isCancelled();
    };
    if (!KVwav_readData(path, &format, &data, &dataBytes, error, piece)) {
        if (KVprogress_isCancelled())
            return KVresult::fail(KV_CANCELLED_TEXT);
        std::snprintf(text, sizeof text, "Error reading sample file '%s'. Error: %s", path, error);
        return KVresult::fail(text);
    }
    const int frameBytes = format.nChannels * (format.wBitsPerSample / 8);
    const int32_t frames = frameBytes > 0 ? dataBytes / frameBytes : 0;
    // The display reads the data in place: no 16-bit copy, only the summaries.
    // Its summaries go a piece at a time too, on two threads for a long
    // stereo take, and stop at once with the read.
    auto display = std::make_shared<KVsampleDisplay>();
    if (!display->adopt(data, dataBytes, format, frames) || KVprogress_isCancelled())
        return KVresult::fail(KV_CANCELLED_TEXT);
    KVprogress_report(1.0f, 0, std::string());
    take->format = format;
    take->frames = frames;
    take->display = std::move(display);
    return KVresult::ok();
}

void KVkey_installTake(KVsample* sample, KVtakeRead take)
{
    sample->format = take.format;
    sample->frames = take.frames;
    sample->data = take.display ? take.display->data : nullptr;
    sample->dataBytes = take.display ? take.display->dataBytes : 0;
    sample->display = std::move(take.display);
}

KVresult KVkey_loadSample(const char* path, KVsample* sample)
{
    KVtakeRead take;
    const KVresult read = KVkey_readTake(path, &take);
    if (read.failed) {
        KVkey_freeSample(sample);
        return read;
    }
    KVkey_installTake(sample, std::move(take));
    return KVresult::ok();
}
