/*
 * Unpacks a packed settings word into indexes and flags, and runs an export as prepare,
 * performExport and finish, where a false result from either of the first two ends the run.
 */
#include "BaseExporter.h"

#include "kv_export.h"
#include "kv_util.h"

namespace {

// The place of the one set bit of a one-hot byte; -1 for none or several.
int oneHotIndex(uint32_t byte)
{
    for (int i = 0; i < 8; ++i)
        if (byte == (1u << i))
            return i;
    return -1;
}

} // namespace

DecodedExportSettings KVdecodeExportSettings(uint32_t word)
{
    DecodedExportSettings d;
    d.word = word;
    // Each choice has its own byte: 0x00010204 gives rate index 2, depth index 1 and channel index
    // 0.
    d.rateIndex = oneHotIndex(word & 0xFF);
    d.depthIndex = oneHotIndex((word >> 8) & 0xFF);
    d.channelIndex = oneHotIndex((word >> 16) & 0xFF);
    d.resampling = (word & KV_EXPORT_OPTION_FIELD) != 0;
    d.levels = (word & (KV_EXPORT_LEVELS_OFF | KV_EXPORT_LEVELS_ON)) != 0;
    d.removeAudio = (word & (KV_EXPORT_TRIM_OFF | KV_EXPORT_TRIM_ON)) != 0;
    d.loopAll = (word & KV_EXPORT_ONLY_LOOPS) != 0;
    return d;
}

BaseExporter::BaseExporter(KVprj* project, const QString& targetPath) : project_(project), targetPath_(targetPath)
{
}

BaseExporter::~BaseExporter() = default;

void BaseExporter::setExportSettings(unsigned word)
{
    settings_ = KVdecodeExportSettings(word);
}

void BaseExporter::setTags(const ExportTags& tags)
{
    tags_ = tags;
}

void BaseExporter::fail(const QString& text)
{
    // A cancel takes precedence over the message, so the text is dropped.
    if (KVprogress_isCancelled())
        cancelled_ = true;
    else
        errorText_ = text;
}

bool BaseExporter::run()
{
    // Clears the previous run's outcome; settings and tags stay.
    errorText_.clear();
    cancelled_ = false;
    if (!prepare() || !performExport())
        return false;
    return finish();
}
