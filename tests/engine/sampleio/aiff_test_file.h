// An AIFF file put together from the chunk writers in the order the AIFF
// export uses: FORM, COMM, MARK, INST, NAME, SSND header, samples.
#pragma once

#include "kv_aiff.h"
#include "kv_filesystem.h"

#include <QByteArray>

#include <string>

// samples are already big-endian; the loop goes into MARK and INST's sustain loop.
inline bool kvWriteAiffAsExport(const std::string& path, int16_t channels, int16_t bits, double rate,
                                const QByteArray& samples, int32_t loopStart, int32_t loopEnd,
                                uint8_t baseNote, const std::string& name)
{
    KVsafeFile out;
    FILE* f = out.open(path.c_str());
    if (!f)
        return false;
    const int32_t frames = samples.size() / (channels * bits / 8);
    AiffCommonChunk common(channels, frames, bits, rate);
    AiffMarkerChunk mark(2, {{1, AiffMarker(1, loopStart, "beg loop")}, {2, AiffMarker(2, loopEnd, "end loop")}});
    AiffInstrumentChunk inst(baseNote, baseNote, baseNote, 1, 127);
    inst.sustainLoop = AiffLoop(1, 1, 2);
    AiffNameChunk nameChunk(name);
    AiffSoundDataChunk sound(samples.size());
    AiffFormChunk form("AIFF");
    form.setSize(4 + 8 + common.size + 8 + mark.size + 8 + inst.size + 8 + nameChunk.size + 8 + sound.size);
    const bool ok = form.write(f) && common.write(f) && mark.write(f) && inst.write(f) &&
                    nameChunk.write(f) && sound.writeHeader(f);
    out.write(samples.data(), size_t(samples.size()));
    return ok && out.commit();
}
