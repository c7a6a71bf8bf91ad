// Sampler-format export: the export settings word, name templates, the export
// pipeline every format writer runs on, and the WAV-set and AIFF-set writers.
//
// A writer fills a KVexportJob (which multisamples, which steps, its message
// prefix) and hands KVexport_run a per-key step that writes one rendered,
// converted and scaled key sample in its own format. The pipeline does the
// rest: pre-check, snapshot of the project records, loop-out trimming, level
// analysis across velocity layers, rendering, conversion, gain, progress,
// cancel, and the restore of the records before it returns.
//
// GUI thread only. Messages go into caller buffers of KV_MSG_SIZE bytes,
// cleared at the start of every call.
#pragma once

#include "kv_records.h"
#include "kv_wav.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AiffInstrumentInfo;

// ---------------------------------------------------------------------------
// The export settings word: rate, depth and channel groups (one value each, or
// 0) and the processing options. Kept unsigned: bit 31 is an option.

typedef uint32_t ExportSettings;

enum : uint32_t {
    KV_EXPORT_RATE_MASK = 0xFF,
    KV_EXPORT_RATE_SAME = 0x01,
    KV_EXPORT_RATE_11025 = 0x02,
    KV_EXPORT_RATE_22050 = 0x04,
    KV_EXPORT_RATE_44100 = 0x08,
    KV_EXPORT_RATE_48000 = 0x10,
    KV_EXPORT_RATE_96000 = 0x20,
    KV_EXPORT_RATE_192000 = 0x40,

    KV_EXPORT_DEPTH_MASK = 0xFF00,
    KV_EXPORT_DEPTH_SAME = 0x100,
    KV_EXPORT_DEPTH_8 = 0x200,
    KV_EXPORT_DEPTH_16 = 0x400,
    KV_EXPORT_DEPTH_24 = 0x800,

    KV_EXPORT_CHANNELS_MASK = 0xFF0000,
    KV_EXPORT_CHANNELS_SAME = 0x10000,
    KV_EXPORT_CHANNELS_STEREO = 0x20000,
    KV_EXPORT_CHANNELS_MONO_MIX = 0x40000,
    KV_EXPORT_CHANNELS_MONO_LEFT = 0x80000,
    KV_EXPORT_CHANNELS_MONO_RIGHT = 0x100000,

    KV_EXPORT_OPTION_FIELD = 0xF000000, // bits 24..27, handed to the converter whole
    KV_EXPORT_HQ_OFF = 0x1000000,
    KV_EXPORT_HQ_ON = 0x2000000,
    KV_EXPORT_ONLY_LOOPS = 0x4000000,
    KV_EXPORT_LEVELS_OFF = 0x10000000,
    KV_EXPORT_LEVELS_ON = 0x20000000,
    KV_EXPORT_TRIM_OFF = 0x40000000,
    KV_EXPORT_TRIM_ON = 0x80000000u,
};

// The sample rate the word asks for; keyRate when it keeps the key sample's
// (0x01, 0 or several bits).
uint32_t KVexport_targetRate(ExportSettings word, uint32_t keyRate);
// 8, 16 or 24; keyBits for any other depth field.
int KVexport_targetBits(ExportSettings word, int keyBits);
// 1 or 2; keyChannels for any other channel field.
int KVexport_targetChannels(ExportSettings word, int keyChannels);
// What the converter is handed: how stereo becomes mono, and the option field
// (it averages when lowering the rate only when the field is exactly HQ on).
int32_t KVexport_channelChoice(ExportSettings word);
int32_t KVexport_optionField(ExportSettings word);
// The on/off pairs read as on only with the on bit set and the off bit clear.
bool KVexport_adjustsLevels(ExportSettings word);
bool KVexport_removesAfterLoopOut(ExportSettings word);
bool KVexport_onlyLoops(ExportSettings word);
// The rendered format with rate, depth (fixedBits when not 0) and channels
// set by the word; the converter fills in block alignment and byte rate.
KVwaveformat KVexport_targetFormat(ExportSettings word, const KVwaveformat& rendered, int fixedBits = 0);

// ---------------------------------------------------------------------------
// Name templates.

// The naming dialog's two defaults.
extern const char* const KV_EXPORT_LONG_TEMPLATE;  // "<#prj#>-<#msi#>-<#ms#>-<#mn#>-<#kn#>-<#n#>"
extern const char* const KV_EXPORT_SHORT_TEMPLATE; // "noname-<#msi#>-<#mn#>"

// How an expanded name becomes a file name: for this system (Plain), or for
// a device's FAT or exFAT card (Card: KVutil_cardFileName, with room left for
// a four-byte extension such as ".wav"). CardNamedKeys is Card where a blank
// key name ("<#kn#>") gives the multisample's name, else the project's, else
// "Sample", for devices that list samples by the names of their files.
enum class KVnameRule { Plain, Card, CardNamedKeys };

// The file name (without folder and extension) of key `key` of multisample
// `multisample` of the project: the template with its tokens "<#prj#>",
// "<#ms#>", "<#msi#>" (%02d), "<#mn#>" (%03d), "<#kn#>" and "<#n#>" replaced;
// anything else, an unknown token included, is copied. Every name expanded
// here becomes a file name, so "/", "\", ":" and control characters, from the
// names and from the template alike, come out as "_". No length limit for
// Plain names.
std::string KVexport_expandNameTemplate(const KVprj* project, int multisample, int key,
                                        const char* nameTemplate, KVnameRule rule = KVnameRule::Plain);
// The expanded name, refused with a message when it cannot be a file name
// (empty, "." or ".."). message gets prefix and the reason.
bool KVexport_fileName(const KVprj* project, int multisample, int key, const char* nameTemplate,
                       const char* prefix, std::string* name, char* message,
                       KVnameRule rule = KVnameRule::Plain);
// folder (either separator, one trailing separator ignored), a backslash, the
// name and the extension: the record form of a file in the export folder.
std::string KVexport_filePath(const char* folder, const std::string& name, const char* extension);

// ---------------------------------------------------------------------------
// The pipeline.

// How an export ended. Cancelled is its own result: no success message and no
// error box; the message buffer stays empty.
enum class KVexportResult { Failed, Done, Cancelled };

// One key sample, rendered from its take, converted to the target format and
// scaled by its level factor, as the pipeline hands it to a writer's step.
struct KVexportKey {
    int position;          // place in the job's multisample list
    int multisample;       // index in the project
    int key;               // MIDI key
    const KVmsl* layer;    // the multisample's record during the export
    const KVmsl_key* record;
    KVwaveformat format;   // the target format
    uint8_t* note;         // owned by the pipeline; a step may change it in place
    int32_t noteBytes;
    int32_t loopStart;     // frames in the note; loopEnd is the loop's last frame
    int32_t loopEnd;       // both 0 without a loop
    double factor;         // the level factor applied
    // What the job's stageKey prepared for this key, for its writeKey; empty
    // without a stage or when staging gave up.
    std::shared_ptr<void> staged;
};

// When the level analysis runs.
enum class KVexportLevels { ByWord, Always, Never };

struct KVexportJob {
    const char* prefix = "";          // "<writer>():\n\n", before the writer's own messages
    KVprj* project = nullptr;
    std::vector<int> multisamples;    // walked in this order
    ExportSettings settings = 0;
    bool loopOnly = false;            // render only the loop of keys that have one
    bool snapshot = true;             // restore the records before returning
    bool assignKeyZones = false;      // after the snapshot, for formats that map zones
    bool trimByWord = true;           // loop-out removal when the word asks; false: never
    KVexportLevels levels = KVexportLevels::ByWord;
    int fixedBits = 0;                // a depth the format imposes; 0: by the word
    uint32_t fixedRate = 0;           // a rate the format imposes; 0: by the word
    bool keepTail = true;             // keep the audio after the loop end up to the note end
    int lowestKey = 0;                // keys walked, inside every layer's key range
    int highestKey = KV_KEYS - 1;
    // A level that cannot be read ends the export with this text (no prefix),
    // or with the reader's own message when null.
    const char* levelReadFailure = "Export aborted.";
    // Progress of the render loop counts the keys finished before the current
    // one instead of the current one.
    bool progressCountsFinished = false;
    // What the progress reports say during the level analysis and the render
    // loop; null: the pipeline's own texts (the render loop's names the layer
    // and the key).
    const char* levelProgressText = nullptr;
    const char* renderProgressText = nullptr;

    // Called for every key that will be exported, after the pre-check and
    // before anything is changed or rendered (names, limits). False ends the
    // export with its message.
    std::function<bool(const KVexportKey& key, char* message)> checkKey;
    // Optional: called once checkKey has passed every key, before anything is
    // changed or rendered, for what the export needs as a whole (room on the
    // disk). False ends the export with its message.
    std::function<bool(char* message)> checkAll;
    // Writes one key. False ends the export with its message. Runs on the
    // thread that runs the export, one key at a time in walk order.
    std::function<bool(KVexportKey& key, char* message)> writeKey;
    // Optional: the part of the writer's step that depends on no other key
    // (encoding a key's own file under its temporary name). Runs on the
    // worker right after the key is rendered, for several keys at once and
    // ahead of the keys before it; what it leaves in key.staged reaches the
    // key's writeKey, which still runs in walk order, without the note (null
    // there: its memory serves the next key). A key that is never written
    // (cancel, failure, a full format) drops its staged work. Staging that
    // fails leaves key.staged empty: writeKey then gets the note, does the
    // whole step itself and reports as it always does.
    std::function<void(KVexportKey& key)> stageKey;
    // What stageKey leaves holds the key's samples in memory (not a file):
    // such keys are rendered no further ahead than unstaged ones.
    bool stagedKeysHoldSamples = false;
    // After the last key, before the records are restored (key zones and
    // markers are still those of the export). False fails the export.
    std::function<bool(char* message)> finish;
    // Polled before each key: true when the format holds no more keys; the
    // remaining keys are not rendered and finish runs.
    std::function<bool()> isFull;
};

// Runs the job: arguments, pre-check, snapshot, key zones, loop-out removal,
// level analysis, then per exportable key (layers in list order, keys in key
// order) cancel poll, progress, loop-only restriction, rendering, conversion,
// level factor and the writer's step, then restore. Files the step wrote
// stay on cancel and failure; each is complete (written through a temporary
// file).
KVexportResult KVexport_run(const KVexportJob& job, char* message);
// How many worker threads render keys (0, the default: one per core). Every
// thread count writes the same files with the same bytes.
void KVexport_setThreadCount(int threads);
// The worker threads an export uses now: the count set, or one per core.
int KVexport_threadCount();
// 0 .. count - 1: every multisample of the project in order.
std::vector<int> KVexport_allMultisamples(const KVprj* project);

// The reference layer's rule: for every listed layer (mapped by attack
// velocity) with measured levels, the factor that scales each key to the
// loudest key of the layer with the highest upper velocity. levels[p][k] < 0
// marks keys not analysed. A silent reference scales nothing.
void KVexport_levelFactors(const KVprj* project, const std::vector<int>& multisamples,
                           const std::vector<double>& levels, std::vector<double>* factors);

// Little-endian PCM as the big-endian formats hold it: each sample's bytes
// reversed (most significant first), 8-bit samples made signed.
std::vector<uint8_t> KVexport_bigEndianSamples(const uint8_t* data, int32_t bytes, int bits);

// Writes a key's note as a WAV file with a "smpl" chunk holding the key as
// unity note and the loop. Messages have no prefix.
bool KVexport_writeKeyWav(const std::string& path, const KVexportKey& key, char* message);

// ---------------------------------------------------------------------------
// WAV sets: one WAV file per exportable key, "<folder>\<name>.wav", with a
// "smpl" chunk holding the key as unity note and the loop.
//
// Both set writers refuse a set the folder's volume cannot hold (what it adds
// to the files of its names and room for its largest file, written beside
// the file it replaces; kv_export_estimate.h) before anything is written,
// naming the figures. Where the free space is unknown they do not refuse.

// With the Card rule two keys whose different names become one name on the
// card (case ignored, as FAT and exFAT do) are refused before anything is
// written.
KVexportResult KVexport_WavFiles(const char* folder, const char* nameTemplate, KVprj* project,
                                 const std::vector<int>& multisamples, ExportSettings word,
                                 bool loopOnly, char* message, KVnameRule rule = KVnameRule::Plain);
// Every multisample of the project, in order.
KVexportResult KVexport_WavFilesOfProject(const char* folder, const char* nameTemplate, KVprj* project,
                                          ExportSettings word, bool loopOnly, char* message,
                                          KVnameRule rule = KVnameRule::Plain);

// ---------------------------------------------------------------------------
// AIFF sets: one AIFF file per exportable key, "<folder>\<name>.aiff", with
// the key as base note, its key zone, the loop as sustain loop and its name.

KVexportResult KVexport_AiffFilesOfProject(KVprj* project, const char* folder, const char* nameTemplate,
                                           ExportSettings word, bool loopOnly, char* message);

// Writes one AIFF file from little-endian PCM: FORM, COMM, MARK (only when
// loopEnd > 0, markers "beg loop" at loopStart and "end loop" after the loop's
// last frame loopEnd), INST, NAME, SSND. Through a temporary file. Messages
// have no prefix.
bool KVaiff_writeFile(const char* path, const KVwaveformat* format, const uint8_t* data, int32_t bytes,
                      int32_t loopStart, int32_t loopEnd, const AiffInstrumentInfo* info, char* message);
// The bytes of the file KVaiff_writeFile writes for soundBytes of sound, with
// or without its loop (loopEnd > 0), for an instrument of that name.
uint64_t KVaiff_fileBytes(int32_t soundBytes, bool loops, const std::string& name);

// ---------------------------------------------------------------------------
// Sampler banks and mappings. Each writes "<folder>\<base name>.<extension>"
// and takes every multisample of the project as a velocity layer, every
// exported key sample over the key zone computed for it. Names and texts of
// their files: kv_export_formats.h.

// One SoundFont 2 bank: one preset named after the project, one instrument,
// one zone per sample, 16-bit samples of at most 16 frames after the loop.
// More samples than the format's 16-bit indices reach are refused before
// anything is rendered.
// The key zones computed stay in the project. Nothing is left on disk unless
// the bank is complete.
KVexportResult KVexport_SoundFont2(const char* folder, const char* baseName, const char* extension, KVprj* project,
                                   ExportSettings word, char* message);
// An SFZ definition file with one group per multisample and one region per
// key sample, beside the WAV files "<base>-<msi>-<key>-<note>.wav".
KVexportResult KVexport_DimensionSFZ(const char* folder, const char* baseName, const char* extension,
                                     KVprj* project, ExportSettings word, char* message);
// A HALion key-zone mapping beside the WAV files
// "<base> - <project> - <multisample> - <key> - <note>.wav". On success
// mapping receives the mapping's text (for the clipboard); otherwise it is
// left as it was.
KVexportResult KVexport_HALion(const char* folder, const char* baseName, const char* extension, KVprj* project,
                               ExportSettings word, std::string* mapping, char* message);

// ---------------------------------------------------------------------------
// Sampler patches and banks (file layouts in kv_sampler_files.h).

// Reason NN-XT: "<folder>\<base>.<extension>", a patch with one zone per
// exportable key of every multisample, and beside it one WAV per zone,
// "<base>_ms<m>_<key>_<note>.wav". The patch is written last, through a
// temporary file created before the first WAV.
KVexportResult KVexport_NNXT(const char* folder, const char* baseName, const char* extension, KVprj* project,
                             ExportSettings word, char* message);

// Korg Kronos: in "<folder>\<S>" (S from the project's name and its index in
// the project list) the script "<S>.KSC", one multisample file per
// multisample and channel pass and a folder of mono sample files beside each.
// The sample files are written as the keys are rendered, the multisample files
// and the script at the end, so a failed or cancelled export leaves no script.
KVexportResult KVexport_KORGKRONOS(const char* folder, KVprj* project, ExportSettings word, char* message,
                                   int projectIndex);

// Korg microSAMPLER: "<folder>\<project>.msmpl_bank", the current multisample's
// keys 48..83 in 36 slots. When the sampler's memory runs out the remaining
// slots stay empty and the result is Done with a note for the user in
// message; a cancel or failure leaves no bank (a previous one stays intact).
KVexportResult KVexport_MicroSamplerBank(KVprj* project, const char* folder, ExportSettings word, char* message);
