// The export dialogs' calls on the exporters: the writers a job runs on its
// copy of the project, the free-space estimate, the name preview and the
// volca sample transfer's streams. gui/ reaches KVexport_*, KVmicro_* and
// KVwav_* only through the bridges, so these stay few and named.
#pragma once

#include "MontageExporter.h"
#include "kv_export.h"
#include "kv_export_estimate.h"
#include "kv_volca.h"
#include "kv_wav.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ExportWriters {

// What the free-space estimate counts.
std::vector<int> allMultisamples(const KVprj* project);
uint32_t microSamplerRate(ExportSettings word);
uint64_t estimateBytes(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                       std::string* unreadable = nullptr);
uint64_t setBytesNeeded(const KVprj* project, ExportSettings word, const KVexportEstimate& estimate,
                        const char* folder, const char* nameTemplate, const char* extension,
                        std::string* unreadable = nullptr);

// The name a key's file gets from a name template.
std::string expandNameTemplate(const KVprj* project, int multisample, int key, const char* nameTemplate);

// The writers, each on a job's copy of the project.
KVexportResult writeSoundFont2(const char* folder, const char* baseName, const char* extension, KVprj* project,
                               ExportSettings word, char* message);
KVexportResult writeNNXT(const char* folder, const char* baseName, const char* extension, KVprj* project,
                         ExportSettings word, char* message);
KVexportResult writeDimensionSFZ(const char* folder, const char* baseName, const char* extension, KVprj* project,
                                 ExportSettings word, char* message);
KVexportResult writeHALion(const char* folder, const char* baseName, const char* extension, KVprj* project,
                           ExportSettings word, std::string* mapping, char* message);
KVexportResult writeKORGKRONOS(const char* folder, KVprj* project, ExportSettings word, char* message,
                               int projectIndex);
KVexportResult writeMicroSamplerBank(KVprj* project, const char* folder, ExportSettings word, char* message);
KVexportResult writeWavFiles(const char* folder, const char* nameTemplate, KVprj* project, ExportSettings word,
                             bool loopOnly, char* message);
KVexportResult writeAiffFiles(KVprj* project, const char* folder, const char* nameTemplate, ExportSettings word,
                              bool loopOnly, char* message);
KVexportResult buildMontage(KVprj* project, ExportSettings word, MontageExporter* builder, char* message);

// The volca sample transfer.
KVexportResult prepareVolcaSamples(KVprj* project, ExportSettings settings, VolcaSampleEntry* entries, int* lastIndex,
                                   int64_t* totalFrames, float* memoryUse, char* message);
void freeVolcaSamples(VolcaSampleEntry* entries);
bool buildVolcaStream(uint8_t** stream, int32_t* streamBytes, const KVwaveformat* format, const uint8_t* data,
                      int32_t dataBytes, int32_t slot, int64_t* frames, char* message, bool erase, bool lengthOnly);
KVwaveformat volcaStreamFormat();
int32_t readWavData(const char* path, KVwaveformat* format, uint8_t** data, int32_t* dataBytes, char* error);
bool isSameWavFormat(const KVwaveformat* a, const KVwaveformat* b);

} // namespace ExportWriters
