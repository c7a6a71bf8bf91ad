// The files of the sampler patch and bank writers: the Reason NN-XT patch, the
// Korg Kronos script, multisample and sample files, and the Korg microSAMPLER
// bank. Each function here lays out one file (or one piece of one) from data
// that is already rendered, converted and named, so the layouts can be written
// and checked without the export pipeline. The writers that walk a project
// sit on the pipeline and call these.
//
// Sample data handed in is interleaved little-endian PCM as the pipeline gives
// it (8-bit unsigned, 16-bit signed). Functions that write into a FILE* write
// at its position (the chunk sizes filled in afterwards are found relative to
// it) and return false when any write or seek fails; the caller owns the file
// (a KVsafeFile, so a failure leaves nothing half-written).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Reason NN-XT patch (".sxt"): big-endian IFF, "FORM" of type "PTCH".

// One zone of the patch: one exported key sample.
struct KVnnxtZone {
    int32_t group;        // the number of layers with zones before this one's
    uint8_t lowKey;       // key zone
    uint8_t highKey;
    uint8_t velocityLow;  // the layer's velocity range (low byte)
    uint8_t velocityHigh;
    uint8_t rootKey;      // the key sample's MIDI key
    int32_t lastFrame;    // of the converted note data
    int32_t loopStart;    // frames in the note; loopEnd is the loop's last frame
    int32_t loopEnd;
    std::string sampleName; // the note WAV's file name, without folder
};

// "<base>_ms<multisample>_<key, 3 digits>_<note name>.wav"
std::string KVnnxt_sampleName(const std::string& baseName, int multisample, int key);
// Writes the whole patch: the sample references, description, author, the
// fixed parameters and the body with the zone records, every chunk's size
// filled in and odd chunks padded.
bool KVnnxt_writePatch(FILE* file, const std::string& patchName, int32_t groups,
                       const std::vector<KVnnxtZone>& zones);

// ---------------------------------------------------------------------------
// Korg Kronos: a script (".KSC") listing one multisample file (".KMP") per
// layer and channel pass, each with its folder of mono sample files (".KSF").
// Big-endian chunks.

// Name parts that become folder or file names: cut to their length first,
// then "/", "\", ":" and control characters become "_". Empty when the result
// cannot be a name ("", ".", "..").
// "<project, 6 characters at most><index, 2 digits>"
std::string KVkronos_scriptName(const char* projectName, int projectIndex);
// "<multisample, 5 characters at most><index, 2 digits><pass>"
std::string KVkronos_multisampleName(const char* multisampleName, int multisample, int pass);
// "MS<KMP counter, 3 digits><index in the KMP, 3 digits>.KSF"
std::string KVkronos_sampleFileName(int kmpCounter, int index);

// The script: its first line and one "<name>.KMP" line per multisample file.
std::string KVkronos_script(const std::vector<std::string>& multisampleNames);

// One key sample as its multisample file lists it.
struct KVkronosEntry {
    uint8_t key;      // the key sample's MIDI key
    uint8_t lowKey;   // key zone
    uint8_t highKey;
    std::string sampleFileName;
};
// The multisample file of one layer and pass (0 left, 1 right; one pass is
// named as left): the names, the key map with filler entries for the keys no
// zone covers, and the KMP counter.
bool KVkronos_writeKmp(FILE* file, const char* multisampleName, int pass,
                       const std::vector<KVkronosEntry>& entries, uint32_t kmpCounter);

// One mono sample file.
struct KVkronosSample {
    const char* keyName;  // the key record's name
    int key;
    int pass;             // 0 left, 1 right
    int passes;           // 1 or 2: the names carry the channel with 2
    uint32_t rate;
    int bits;             // 8 or 16
    const uint8_t* data;  // mono PCM
    int32_t bytes;
    int32_t loopStart;    // frames; loopEnd is the loop's last frame, 0 without a loop
    int32_t loopEnd;
    uint32_t sampleNumber; // running over the whole export
};
bool KVkronos_writeKsf(FILE* file, const KVkronosSample& sample);

// ---------------------------------------------------------------------------
// Korg microSAMPLER bank (".msmpl_bank"): 36 sample slots for keys 48..83.
// Headers and parameters little-endian, sample data big-endian.

enum : int {
    KV_MICRO_FIRST_KEY = 48,
    KV_MICRO_LAST_KEY = 83,
    KV_MICRO_SLOTS = 36,
    KV_MICRO_BLOCK_BYTES = 32768,
    KV_MICRO_BUDGET_BLOCKS = 468, // the sampler's memory, in blocks
};

// The sampler's rates by code: 0 48000, 1 24000, 2 12000, 3 6000 Hz. The
// dialog's 11025, 22050 and 44100 choices stand for codes 3, 2 and 1; any
// other rate byte means 48000.
int KVmicro_rateCode(uint32_t settingsWord);
uint32_t KVmicro_rate(int rateCode);
// What a sample of `bytes` data bytes costs of the budget.
int KVmicro_blocks(int32_t bytes);

// The headers before the first slot: bank data, bank parameters, the bank
// name (8 characters of the project name) and the sample set. On failure the
// message (KV_MSG_SIZE bytes) names the piece that could not be written.
bool KVmicro_writeBankStart(FILE* file, const char* projectName, char* message);

// One filled slot.
struct KVmicroSample {
    const char* keyName;     // the key record's name
    std::string wavName;     // the key sample's WAV file name, without folder
    bool cutToLoop;          // rendered only its loop
    int rateCode;
    int channels;            // 1 or 2
    const uint8_t* data;     // 16-bit PCM
    int32_t bytes;
};
bool KVmicro_writeSample(FILE* file, const KVmicroSample& sample);
// The slot of a key without sample ("INITSMPL").
bool KVmicro_writeEmptySlot(FILE* file);

// ---------------------------------------------------------------------------
// Shared by the writers above.

// text cut at a character boundary to at most `size` bytes, then padded with
// blanks to `size`.
std::string KVexport_fixedField(const std::string& text, size_t size);
