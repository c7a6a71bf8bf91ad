/*
 * Passes the export dialogs' requests to the export, sampler and WAV functions without keeping
 * state, checking arguments or altering results. Estimates and name previews take a const project,
 * while the writers take a mutable one. Result codes, messages and output pointers go through
 * unchanged, so the callers deal with failures and with the buffers they receive. For the volca
 * transfer, the entries handed to the preparing call are given to the matching free call
 * afterwards.
 */
#include "ExportWriters.h"

#include "kv_montage.h"
#include "kv_sampler_files.h"

namespace ExportWriters {

std::vector<int> allMultisamples(const KVprj* project) { return KVexport_allMultisamples(project); }
// Works in two steps: the settings word is first reduced to a rate code, and that code is then
// turned into the rate.
uint32_t microSamplerRate(ExportSettings word) { return KVmicro_rate(KVmicro_rateCode(word)); }

// When the caller leaves out the last argument, the header's default makes it null, and that null
// is passed on as it is.
uint64_t estimateBytes(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                       std::string* unreadable)
{
    return KVexport_estimateBytes(project, word, estimate, unreadable);
}

uint64_t setBytesNeeded(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                        const char* folder, const char* nameTemplate, const char* extension,
                        std::string* unreadable)
{
    return KVexport_setBytesNeeded(project, word, estimate, folder, nameTemplate, extension, unreadable);
}

std::string expandNameTemplate(const KVprj* project, int multisample, int key, const char* nameTemplate)
{
    return KVexport_expandNameTemplate(project, multisample, key, nameTemplate);
}

// Folder, base name and extension share one type, so swapping two of them still compiles; keep
// their order the same here, in the header and in the call below.
KVexportResult writeSoundFont2(const char* folder, const char* baseName, const char* extension, KVprj* project,
                               ExportSettings word, char* message)
{
    return KVexport_SoundFont2(folder, baseName, extension, project, word, message);
}

KVexportResult writeNNXT(const char* folder, const char* baseName, const char* extension, KVprj* project,
                         ExportSettings word, char* message)
{
    return KVexport_NNXT(folder, baseName, extension, project, word, message);
}

KVexportResult writeDimensionSFZ(const char* folder, const char* baseName, const char* extension, KVprj* project,
                                 ExportSettings word, char* message)
{
    return KVexport_DimensionSFZ(folder, baseName, extension, project, word, message);
}

KVexportResult writeHALion(const char* folder, const char* baseName, const char* extension, KVprj* project,
                           ExportSettings word, std::string* mapping, char* message)
{
    return KVexport_HALion(folder, baseName, extension, project, word, mapping, message);
}

KVexportResult writeKORGKRONOS(const char* folder, KVprj* project, ExportSettings word, char* message,
                               int projectIndex)
{
    return KVexport_KORGKRONOS(folder, project, word, message, projectIndex);
}

// The project comes before the folder here, unlike in the writers above.
KVexportResult writeMicroSamplerBank(KVprj* project, const char* folder, ExportSettings word, char* message)
{
    return KVexport_MicroSamplerBank(project, folder, word, message);
}

KVexportResult writeWavFiles(const char* folder, const char* nameTemplate, KVprj* project, ExportSettings word,
                             bool loopOnly, char* message)
{
    return KVexport_WavFilesOfProject(folder, nameTemplate, project, word, loopOnly, message);
}

// Takes the project first, whereas the WAV writer takes it third; the order follows the function
// called below.
KVexportResult writeAiffFiles(KVprj* project, const char* folder, const char* nameTemplate, ExportSettings word,
                              bool loopOnly, char* message)
{
    return KVexport_AiffFilesOfProject(project, folder, nameTemplate, word, loopOnly, message);
}

KVexportResult buildMontage(KVprj* project, ExportSettings word, MontageExporter* builder, char* message)
{
    return KVexport_Montage(project, word, builder, message);
}

KVexportResult prepareVolcaSamples(KVprj* project, ExportSettings settings, VolcaSampleEntry* entries, int* lastIndex,
                                   int64_t* totalFrames, float* memoryUse, char* message)
{
    return KVexport_prepareVolcaSamples(project, settings, entries, lastIndex, totalFrames, memoryUse, message);
}

void freeVolcaSamples(VolcaSampleEntry* entries) { KVexport_freeVolcaSamples(entries); }

// The two closing flags are both bools, so exchanging them compiles without an error. The stream
// comes back through a pointer to a pointer, and nothing here releases it.
bool buildVolcaStream(uint8_t** stream, int32_t* streamBytes, const KVwaveformat* format, const uint8_t* data,
                      int32_t dataBytes, int32_t slot, int64_t* frames, char* message, bool erase, bool lengthOnly)
{
    return KVexport_buildVolcaStream(stream, streamBytes, format, data, dataBytes, slot, frames, message, erase,
                                     lengthOnly);
}

KVwaveformat volcaStreamFormat() { return KVexport_volcaStreamFormat(); }

// The integer result is returned as it is rather than reduced to a bool, so callers see the
// reader's own value. The data pointer is likewise filled in for the caller, and this layer does
// not free it.
int32_t readWavData(const char* path, KVwaveformat* format, uint8_t** data, int32_t* dataBytes, char* error)
{
    return KVwav_readData(path, format, data, dataBytes, error);
}

bool isSameWavFormat(const KVwaveformat* a, const KVwaveformat* b) { return KVwav_sameFormat(a, b); }

} // namespace ExportWriters
