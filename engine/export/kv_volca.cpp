// Korg volca sample: entries for the transfer and their streams.
#include "kv_volca.h"

#include "kv_keyfiles.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const char* const kPrefix = "KVexport_prepareVolcaSamples():\n\n";
const int32_t kHeaderBytes = 44;

void le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void le32(uint8_t* p, uint32_t v)
{
    le16(p, static_cast<uint16_t>(v));
    le16(p + 2, static_cast<uint16_t>(v >> 16));
}

void writeHeader(uint8_t* p, uint32_t frames)
{
    std::memcpy(p, "RIFF", 4);
    le32(p + 4, 4 * frames + 36);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    le32(p + 16, 16);
    le16(p + 20, 1);
    le16(p + 22, 2);
    le32(p + 24, KV_VOLCA_RATE);
    le32(p + 28, KV_VOLCA_RATE * 4);
    le16(p + 32, 4);
    le16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    le32(p + 40, 4 * frames);
}

// The stream length of one sample record; the encoder's status otherwise.
int sampleStreamFrames(const uint8_t* data, int32_t bytes, int32_t slot, uint64_t* frames)
{
    KVvolcaRecord record;
    record.data = data;
    record.slot = static_cast<uint32_t>(slot);
    record.size = static_cast<uint32_t>(bytes);
    KVvolcaStream stream;
    const int status = KVvolca_start(&stream, &record, 1, 0, frames);
    KVvolca_end(&stream);
    return status;
}

// Keys of the layer the preparation walks: selected, in the key range, with
// a take on disk.
int walkableKeys(const KVprj* project, const KVmsl& layer)
{
    int count = 0;
    for (int k = std::max<int>(0, layer.KBrangeIn); k <= std::min<int>(KV_KEYS - 1, layer.KBrangeOut); ++k)
        if (layer.keys[k].selected && KVutil_fileExists(KVkey_samplePath(k, project, layer.name).c_str()))
            ++count;
    return count;
}

} // namespace

KVexportResult KVexport_prepareVolcaSamples(KVprj* project, ExportSettings settings, VolcaSampleEntry* entries,
                                            int* lastIndex, int64_t* totalFrames, float* memoryUse, char* message)
{
    if (message)
        message[0] = '\0';
    if (!project || !entries || !lastIndex || !totalFrames || !memoryUse || !message) {
        if (message)
            KVutil_formatText(message, KV_MSG_SIZE, "%sillegal pointer (==NULL)", kPrefix);
        return KVexportResult::Failed;
    }
    const int current = project->currentMultisample;
    if (current < 0 || current >= std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES))
        return KVexportResult::Done; // no multisample, nothing selected
    const int selected = walkableKeys(project, project->multisamples[current]);
    if (selected == 0)
        return KVexportResult::Done;
    *memoryUse = 0.0f;

    // Mono at 44.1 kHz and 16 bit with the high quality resampling; of the
    // channel choices only the two single channels are kept.
    ExportSettings channels = settings & KV_EXPORT_CHANNELS_MASK;
    if (channels != KV_EXPORT_CHANNELS_MONO_LEFT && channels != KV_EXPORT_CHANNELS_MONO_RIGHT)
        channels = KV_EXPORT_CHANNELS_MONO_MIX;
    int entryCount = 0;
    int64_t usedBytes = 0;
    int droppedKey = -1;   // the first key the memory had no room for
    int64_t frames = 0;

    KVexportJob job;
    job.prefix = kPrefix;
    job.project = project;
    job.multisamples = {current};
    job.settings = channels | KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_HQ_ON |
                   (settings & (KV_EXPORT_TRIM_ON | KV_EXPORT_TRIM_OFF));
    job.fixedBits = 16;
    job.fixedRate = KV_VOLCA_RATE;
    job.loopOnly = KVexport_onlyLoops(settings);
    job.keepTail = true;
    job.assignKeyZones = true;
    job.levels = KVexportLevels::Always;
    job.levelReadFailure = nullptr;
    job.levelProgressText = "Checking Memory Requirements...";
    job.renderProgressText = "Rendering samples...";
    job.writeKey = [&](KVexportKey& key, char* text) {
        usedBytes += key.noteBytes;
        *memoryUse = static_cast<float>(static_cast<double>(usedBytes) / KV_VOLCA_MEMORY_BYTES);
        if (usedBytes > KV_VOLCA_BUDGET_BYTES) {
            // Dropped, and so is every later key: the total keeps its bytes.
            if (droppedKey < 0)
                droppedKey = key.key;
            return true;
        }
        const int index = entryCount;
        uint64_t streamFrames = 0;
        const int status = sampleStreamFrames(key.note, key.noteBytes, index, &streamFrames);
        if (status != KV_VOLCA_OK) {
            KVutil_formatText(text, KV_MSG_SIZE, "Sample could not be converted, start error: %d\n", status);
            return false;
        }
        uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(key.noteBytes)));
        if (!data) {
            KVutil_formatText(text, KV_MSG_SIZE, "%snot enough memory for the sample of key %d", kPrefix, key.key);
            return false;
        }
        std::memcpy(data, key.note, static_cast<size_t>(key.noteBytes));
        VolcaSampleEntry& entry = entries[index];
        entry.format = key.format;
        entry.extra = 0;
        entry.data = data;
        entry.bytes = key.noteBytes;
        KVutil_copyText(entry.noteName, KVkey_noteName(key.key).c_str());
        entry.key = key.key;
        entry.status = 0;
        entry.slot = index;
        entry.streamFrames = 0;
        frames += static_cast<int64_t>(streamFrames);
        *lastIndex = index;
        ++entryCount;
        return true;
    };
    job.isFull = [&] { return entryCount >= KV_VOLCA_ENTRIES; };
    job.finish = [&](char* text) {
        if (droppedKey >= 0) {
            KVutil_formatText(text, KV_MSG_SIZE,
                              "The selected samples need more than the memory of the volca sample: the keys from "
                              "MIDI-Note %d (%s) on are left out.",
                              droppedKey, KVkey_noteName(droppedKey).c_str());
        } else if (entryCount >= KV_VOLCA_ENTRIES && selected > KV_VOLCA_ENTRIES) {
            const int last = entries[KV_VOLCA_ENTRIES - 1].key;
            KVutil_formatText(text, KV_MSG_SIZE,
                              "The volca sample holds %d samples: the keys after MIDI-Note %d (%s) are left out.",
                              static_cast<int>(KV_VOLCA_ENTRIES), last, KVkey_noteName(last).c_str());
        }
        return true;
    };
    const KVexportResult result = KVexport_run(job, message);
    if (result == KVexportResult::Done && entryCount > 0)
        *totalFrames += frames + static_cast<int64_t>(entryCount - 1) * KV_VOLCA_PAUSE_FRAMES;
    return result;
}

bool KVexport_buildVolcaStream(uint8_t** stream, int32_t* streamBytes, const KVwaveformat* format,
                               const uint8_t* data, int32_t dataBytes, int32_t slot, int64_t* frames,
                               char* message, bool erase, bool lengthOnly)
{
    char scratch[KV_MSG_SIZE];
    if (!message)
        message = scratch;
    message[0] = '\0';
    KVvolcaRecord record;
    record.slot = slot < 0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(slot);
    if (erase) {
        record.type = KV_VOLCA_TYPE_ERASE;
        record.size = 0;
    } else {
        record.data = data;
        record.size = dataBytes < 0 ? 0 : static_cast<uint32_t>(dataBytes);
        record.quality = format ? format->wBitsPerSample : 0;
        record.rate = format ? format->nSamplesPerSec : 0;
    }
    if (!lengthOnly)
        return KVexport_buildVolcaStreamOf(&record, 1, stream, streamBytes, frames, message);
    KVvolcaStream encoder;
    uint64_t count = 0;
    const int status = KVvolca_start(&encoder, &record, 1, 0, &count);
    KVvolca_end(&encoder);
    if (status != KV_VOLCA_OK) {
        KVutil_formatText(message, KV_MSG_SIZE, "Sample could not be converted, start error: %d\n", status);
        return false;
    }
    if (frames)
        *frames = static_cast<int64_t>(count);
    return true;
}

bool KVexport_buildVolcaStreamOf(const KVvolcaRecord* records, int count, uint8_t** stream, int32_t* streamBytes,
                                 int64_t* frames, char* message)
{
    char scratch[KV_MSG_SIZE];
    if (!message)
        message = scratch;
    message[0] = '\0';
    KVvolcaStream encoder;
    uint64_t length = 0;
    const int status = KVvolca_start(&encoder, records, count, 0, &length);
    if (status != KV_VOLCA_OK) {
        KVvolca_end(&encoder);
        KVutil_formatText(message, KV_MSG_SIZE, "Sample could not be converted, start error: %d\n", status);
        return false;
    }
    // The image's size is an int: a stream too long for it cannot be played.
    const uint64_t bytes = kHeaderBytes + 4 * length;
    uint8_t* image = bytes <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                         ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)))
                         : nullptr;
    if (!image || !stream || !streamBytes) {
        std::free(image);
        KVvolca_end(&encoder);
        KVutil_copyText(message, KV_MSG_SIZE, "Not enough memory for output stream.\n");
        return false;
    }
    writeHeader(image, static_cast<uint32_t>(length));
    uint8_t* out = image + kHeaderBytes;
    for (uint64_t i = 0; i < length; ++i, out += 4) {
        int16_t left = 0;
        int16_t right = 0;
        KVvolca_nextFrame(&encoder, &left, &right);
        le16(out, static_cast<uint16_t>(left));
        le16(out + 2, static_cast<uint16_t>(right));
    }
    KVvolca_end(&encoder);
    if (frames)
        *frames = static_cast<int64_t>(length);
    *stream = image;
    *streamBytes = static_cast<int32_t>(bytes);
    return true;
}

KVwaveformat KVexport_volcaStreamFormat()
{
    return KVwav_pcmFormat(KV_VOLCA_RATE, 2, 16);
}

void KVexport_freeVolcaSamples(VolcaSampleEntry* entries)
{
    if (!entries)
        return;
    for (int i = 0; i < KV_VOLCA_ENTRIES; ++i) {
        KVutil_freeAndNull(&entries[i].data);
        if (entries[i].status == 1)
            entries[i].status = 0;
    }
}
