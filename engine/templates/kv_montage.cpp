/*
 * Lays rendered 16-bit key samples out as waves whose loop ends on a 16-frame block and hands them
 * to the builder. KVexport_Montage sets up a job and gives it two callbacks, which KVexport_run
 * uses to deliver keys and to finish. For a key, one layout is computed and shared by its
 * channels, and each wave is filled by mapping its frames back to the data. An element has to be
 * added before its key banks, because the banks go to the builder's last element.
 */
#include "kv_montage.h"

#include "kv_util.h"

#include <algorithm>

KVmontageLayout KVmontage_layout(int32_t frames, bool looped, int32_t loopStart, int32_t loopEnd)
{
    frames = std::max<int32_t>(0, frames);
    KVmontageLayout layout{false, frames, 0, std::max<int32_t>(0, frames - 1), 0, 0};
    const int32_t last = frames - 1;
    // A start equal to the last frame still passes: the end is then clamped to it and the loop is
    // one frame long. A start beyond it must be refused, or the clamped end would lie before the
    // start and KVmontage_sourceFrame would divide by zero or a negative length.
    if (!looped || frames == 0 || loopStart < 0 || loopStart >= loopEnd || loopStart > last)
        return layout;
    const int32_t end = std::min(last, loopEnd);
    // For end 100, 100 % 16 is 4, so 11 frames are added: the loop ends at 111, the last frame of
    // its block, and the wave has 112 frames, or 7 blocks. An end of 111 adds none.
    const int32_t added = 15 - end % 16;
    layout.looped = true;
    layout.frames = end + 1 + added;
    layout.loopStart = loopStart + added;
    layout.endFrame = end + added;
    layout.dataLoopStart = loopStart;
    layout.dataLoopEnd = end;
    return layout;
}

int32_t KVmontage_sourceFrame(const KVmontageLayout& layout, int32_t i)
{
    if (!layout.looped || i <= layout.dataLoopEnd)
        return i;
    // With a loop of 98..100 the length is 3, so wave frames 101, 102 and 103 read 98, 99 and 100,
    // and 104 starts over at 98.
    const int32_t length = layout.dataLoopEnd - layout.dataLoopStart + 1;
    return layout.dataLoopStart + (i - layout.dataLoopEnd - 1) % length;
}

QByteArray KVmontage_wave(const uint8_t* data, int channels, int channel, const KVmontageLayout& layout)
{
    QByteArray wave(layout.frames * 2, '\0');
    for (int32_t i = 0; i < layout.frames; ++i) {
        // 64 bits, so that the byte offset below is not computed in 32 bits for long multichannel
        // data.
        const int64_t frame = KVmontage_sourceFrame(layout, i);
        const uint8_t* sample = data + 2 * (frame * channels + channel);
        wave[2 * i] = static_cast<char>(sample[0]);
        wave[2 * i + 1] = static_cast<char>(sample[1]);
    }
    return wave;
}

void KVmontage_addKeySample(const KVexportKey& key, MontageExporter* builder)
{
    const int channels = std::max<int>(1, key.format.nChannels);
    const int32_t frames = key.noteBytes / (2 * channels);
    const bool looped = key.record->loopMode != KV_LOOP_NONE && key.loopStart < key.loopEnd;
    const KVmontageLayout layout = KVmontage_layout(frames, looped, key.loopStart, key.loopEnd);

    MontageKeyParameters p;
    p.lowKey = key.record->lowKey;
    p.highKey = key.record->highKey;
    p.lowVelocity = static_cast<uint8_t>(key.layer->mappingsettings.range_start & 0xFF);
    p.highVelocity = static_cast<uint8_t>(key.layer->mappingsettings.range_end & 0xFF);
    p.rootKey = static_cast<uint8_t>(key.key);
    p.channelCount = static_cast<uint8_t>(channels);
    p.oneShot = layout.looped ? 0 : 1;
    // Offset and block are the two parts of the moved start: 101 gives block 6 and offset 5.
    p.loopStartOffset = layout.looped ? layout.loopStart % 16 : 0;
    p.sampleRate = static_cast<int32_t>(key.format.nSamplesPerSec);
    p.loopStartBlock = layout.looped ? layout.loopStart / 16 : 0;
    p.endFrame = layout.endFrame;
    for (int c = 0; c < channels; ++c)
        builder->addKeyBank(p, KVmontage_wave(key.note, channels, c, layout), 16);
}

KVexportResult KVexport_Montage(KVprj* project, ExportSettings word, MontageExporter* builder, char* message)
{
    KVexportJob job;
    job.project = project;
    job.multisamples = KVexport_allMultisamples(project);
    job.settings = word;
    job.assignKeyZones = true;
    // The wave ends with the loop: neither trimming nor levels apply.
    job.trimByWord = false;
    job.levels = KVexportLevels::Never;
    job.fixedBits = 16;
    auto addElementsUpTo = [&](size_t position) {
        // Multisamples skipped on the way get their elements too, so element numbers keep matching
        // positions in job.multisamples. With one element present and position 2, elements 1 and 2
        // are added. The second condition ends the loop when finish passes the full size.
        while (builder->elementCount() <= static_cast<int>(position) &&
               static_cast<size_t>(builder->elementCount()) < job.multisamples.size()) {
            const KVmsl& layer = project->multisamples[job.multisamples[builder->elementCount()]];
            const size_t length = KVutil_textLength(layer.name, sizeof layer.name);
            builder->addElement(QByteArray(layer.name, static_cast<int>(length)));
        }
    };
    job.writeKey = [&](KVexportKey& key, char*) {
        addElementsUpTo(static_cast<size_t>(key.position));
        KVmontage_addKeySample(key, builder);
        return true;
    };
    job.finish = [&](char*) {
        // Multisamples without a key sample still become (empty) elements.
        addElementsUpTo(job.multisamples.size());
        builder->assemble();
        return true;
    };
    return KVexport_run(job, message);
}
