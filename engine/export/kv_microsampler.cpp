// Korg microSAMPLER bank file.
#include "kv_sampler_files.h"

#include "kv_export.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_records.h"
#include "kv_sampler_bytes.h"
#include "kv_util.h"

using namespace kvbytes;

namespace {

// Every section starts with this 32-byte header.
bool header(FILE* file, const char* id, uint32_t sizeA, uint32_t count, uint32_t sizeB)
{
    // The fields add up to 32 bytes: 8 + 2 + 4 + 6 + 4 + 4 + 4. The id must have at least 8
    // characters, because exactly 8 are read from it without looking for a terminator.
    return bytes(file, id, 8) && le16(file, 32) && le32(file, sizeA) && le16(file, 0) && le16(file, 3) &&
           le16(file, 0) && le32(file, count) && le32(file, sizeB) && fill(file, 0xFF, 4);
}

// Written and handed to the file system, so a failure is told by the piece
// that could not be written.
bool flushed(FILE* file, bool written)
{
    return written && std::fflush(file) == 0;
}

// The sample parameters after the name and its flag, up to the WAV name.
bool sampleParameters(FILE* file, const std::string& name, bool flag, uint32_t lastFrame)
{
    return text(file, KVexport_fixedField(name, 8)) && u8(file, flag ? 0x80 : 0) && fill(file, 0xFF, 3) &&
           le32(file, 0) && le32(file, lastFrame) && le16(file, 5247) && u8(file, 0xFF) && u8(file, 101) &&
           fill(file, 0x40, 4) && fill(file, 0xFF, 4);
}

// 16 characters: short names padded with blanks, longer ones cut to 13 with
// ".." and a zero byte.
std::string wavNameField(const std::string& name)
{
    // The limit is below 16, so a name of 15 characters gets one blank and a name of exactly 16 is
    // already cut. An empty name takes the second path and becomes 13 blanks and the dots.
    if (!name.empty() && name.size() < 16)
        return KVexport_fixedField(name, 16);
    // The explicit length 3 keeps the zero byte, which a plain literal would lose, leaving the
    // field one byte short.
    return KVexport_fixedField(name, 13) + std::string("..\0", 3);
}

} // namespace

// Compares the whole low byte, so a value with two of these bits set, such as 0x06, falls to code
// 0. The codes index the table in KVmicro_rate(): 0x04 gives code 2, which is 12000 Hz.
int KVmicro_rateCode(uint32_t settingsWord)
{
    switch (settingsWord & 0xFF) {
    case 0x02: return 3;
    case 0x04: return 2;
    case 0x08: return 1;
    default: return 0;
    }
}

uint32_t KVmicro_rate(int rateCode)
{
    static const uint32_t kRates[4] = {48000, 24000, 12000, 6000};
    return rateCode >= 0 && rateCode < 4 ? kRates[rateCode] : kRates[0];
}

// Data that ends exactly on a block still costs one more, and an empty sample costs one: two full
// blocks count as 3.
int KVmicro_blocks(int32_t bytes)
{
    return (bytes > 0 ? bytes / KV_MICRO_BLOCK_BYTES : 0) + 1;
}

// Writes all that precedes the sample slots. The caller must follow it with one slot record for
// each of the KV_MICRO_SLOTS announced in the last header.
bool KVmicro_writeBankStart(FILE* file, const char* projectName, char* message)
{
    const char* project = projectName ? projectName : "";
    auto fail = [&](const char* format) {
        KVutil_formatText(message, KV_MSG_SIZE, format, project);
        return false;
    };
    if (!file)
        return fail("Could not write Bank Data Header (%s)");
    if (!flushed(file, header(file, "6150BnkD", 44100, 2, 0)))
        return fail("Could not write Bank Data Header (%s)");
    if (!flushed(file, header(file, "6150BnkP", 64, 1, 64)))
        return fail("Could not write Bank Parameter Header (%s)");
    // These fields make up the 64 bytes promised by the header before: 8 + 2 + 1 + 1 + 52.
    if (!flushed(file, text(file, KVexport_fixedField(project, 8)) && le16(file, 1200) && u8(file, 255) &&
                           u8(file, 0x80) && fill(file, 0xFF, 52)))
        return fail("Could not write Bank Parameter Section (%s)");
    if (!flushed(file, header(file, "6150SmpS", 44100, KV_MICRO_SLOTS, 0)))
        return fail("Could not write Sample Set Header (%s)");
    return true;
}

// Writes one slot: header, 80 bytes of parameters, then the data and its filling. The rate byte
// holds the rate code times 4, plus 1 for stereo, so code 2 in stereo gives 9.
bool KVmicro_writeSample(FILE* file, const KVmicroSample& s)
{
    // Null data is accepted when the size is 0. The channel check also protects the division by
    // the channel count below.
    if (!file || s.bytes < 0 || (!s.data && s.bytes > 0) || (s.channels != 1 && s.channels != 2))
        return false;
    const uint32_t data = static_cast<uint32_t>(s.bytes);
    // Covers the 80 parameter bytes, the data and 1 to 16 filling bytes. With 100 data bytes it is
    // 96 + 96 = 192, the same as 80 + 100 + 12. With 96 data bytes it is again 192, from 80 + 96 +
    // 16.
    const uint32_t size = 96 + data / 16 * 16;
    // Two bytes per channel: 100 bytes in stereo are 25 frames, so the last frame is written as
    // 24.
    const uint32_t frames = data / 2 / static_cast<uint32_t>(s.channels);
    // The numbers in the parameters are little endian, but the sample data is stored big endian.
    const std::vector<uint8_t> samples = KVexport_bigEndianSamples(s.data, s.bytes, 16);
    // A whole block of FF follows data that already ends on a block.
    return header(file, "6150SmpD", size, 1, size) &&
           sampleParameters(file, s.keyName ? s.keyName : "", s.cutToLoop, frames > 0 ? frames - 1 : 0) &&
           text(file, wavNameField(s.wavName)) && fill(file, 0xFF, 16) && le32(file, data) && le16(file, 1200) &&
           u8(file, static_cast<unsigned>(s.rateCode * 4 + (s.channels == 2 ? 1 : 0))) && fill(file, 0xFF, 9) &&
           bytes(file, samples.data(), samples.size()) && fill(file, 0xFF, 16 - data % 16);
}

// Has the layout of KVmicro_writeSample() with no data: 80 parameter bytes and one block of FF
// give the 96 in the header. The two must change together.
bool KVmicro_writeEmptySlot(FILE* file)
{
    return file && header(file, "6150SmpD", 96, 1, 96) && sampleParameters(file, "INITSMPL", true, 0) &&
           fill(file, 0xFF, 32) && le32(file, 0) && le16(file, 1200) && u8(file, 1) && fill(file, 0xFF, 9) &&
           fill(file, 0xFF, 16);
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

bool looped(const KVmsl_key& k)
{
    return k.loopMode == KV_LOOP_FORWARD || k.loopMode == KV_LOOP_FORWARD_BACKWARD;
}

} // namespace

KVexportResult KVexport_MicroSamplerBank(KVprj* project, const char* folder, ExportSettings word, char* message)
{
    if (message)
        message[0] = '\0';
    // The message buffer is needed for every later error, so a null one fails here without a text.
    if (!project || !folder || !message) {
        if (message)
            KVutil_copyText(message, KV_MSG_SIZE, "KVexport_MicroSamplerBank():\n\nillegal pointer (==NULL)");
        return KVexportResult::Failed;
    }
    const std::string projectName(project->name, KVutil_textLength(project->name, sizeof project->name));
    const std::string prefix = projectName + ":\n";
    // Checked before any file is touched, since the bank takes its name from the project.
    if (!KVutil_isUsableFileName(KVutil_fileNamePart(projectName.c_str()))) {
        KVutil_formatText(message, KV_MSG_SIZE, "%sThe Project name cannot be used as a file name.",
                          prefix.c_str());
        return KVexportResult::Failed;
    }
    // The bank goes to the sampler's card.
    const std::string path = KVexport_filePath(folder, KVutil_cardFileName(projectName, ".msmpl_bank"), "");
    const std::string shownPath = KVutil_localPath(path);
    // Used both for the rendering rate and for the rate byte of each sample, so the two agree.
    const int rateCode = KVmicro_rateCode(word);

    // The bank goes to a temporary file, created when the first sample is
    // ready and renamed into place when all 36 slots are written.
    KVsafeFile bank;
    // The key whose slot is written next. A slot carries no key number, so its place in the file
    // decides its key, and samples must arrive in ascending key order.
    int nextKey = KV_MICRO_FIRST_KEY;
    int blocks = 0;
    bool budgetEnded = false;
    // Stays -1 until a sample has been written, which finish uses to choose its note.
    int lastKey = -1;
    std::string lastName;
    // Fills the gap before a key, which is itself excluded. With nextKey at 50 and a sample at 53,
    // the slots 50, 51 and 52 are written empty.
    auto emptySlotsUpTo = [&](int key, char* text) {
        for (; nextKey < key; ++nextKey)
            if (!KVmicro_writeEmptySlot(bank.file())) {
                KVutil_formatText(text, KV_MSG_SIZE, "Could not write Empty Sample Data to File (%d).", nextKey);
                return false;
            }
        return true;
    };

    KVexportJob job;
    // Points into the local string, which must live until the run has ended.
    job.prefix = prefix.c_str();
    job.project = project;
    job.multisamples = {project->currentMultisample};
    // Always 16 bit at one of the sampler's rates, resampled with the high
    // quality method; the loop bit only chooses loop-only rendering.
    job.settings = (word & KV_EXPORT_CHANNELS_MASK) | KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_16 | KV_EXPORT_HQ_ON;
    job.fixedBits = 16;
    job.fixedRate = KVmicro_rate(rateCode);
    job.loopOnly = KVexport_onlyLoops(word);
    job.keepTail = false;
    job.trimByWord = false;
    job.levels = KVexportLevels::Always;
    job.levelReadFailure = nullptr;
    job.lowestKey = KV_MICRO_FIRST_KEY;
    job.highestKey = KV_MICRO_LAST_KEY;
    job.writeKey = [&](KVexportKey& key, char* text) {
        // No open file means that this is the first sample, so the bank start is written once,
        // ahead of all slots.
        if (!bank.file()) {
            if (!bank.open(path.c_str())) {
                KVutil_formatText(text, KV_MSG_SIZE, "Unable to open \"%s\"", shownPath.c_str());
                KVutil_appendReason(text, KV_MSG_SIZE, bank.errorText());
                return false;
            }
            if (!KVmicro_writeBankStart(bank.file(), projectName.c_str(), text))
                return false;
        }
        if (!emptySlotsUpTo(key.key, text))
            return false;
        const int cost = KVmicro_blocks(key.noteBytes);
        // A sample that exactly uses up the budget still fits. One that does not is no error, so
        // true is returned; nextKey stays on its key and finish writes that slot empty.
        if (blocks + cost > KV_MICRO_BUDGET_BLOCKS) {
            budgetEnded = true;
            return true;
        }
        blocks += cost;
        const KVmsl_key& record = *key.record;
        KVmicroSample sample;
        const std::string keyName(record.name, KVutil_textLength(record.name, sizeof record.name));
        sample.keyName = keyName.c_str();
        sample.wavName = KVkey_sampleFileName(projectName.c_str(), key.layer->name, key.key);
        // The loop-only rendering moved the note onto the loop.
        sample.cutToLoop = job.loopOnly && looped(record) && record.Loop_Out - record.Loop_In > 5 &&
                           record.Note_In == record.Loop_In && record.Note_Out == record.Loop_Out;
        sample.rateCode = rateCode;
        sample.channels = key.format.nChannels;
        sample.data = key.note;
        sample.bytes = key.noteBytes;
        if (!KVmicro_writeSample(bank.file(), sample)) {
            KVutil_formatText(text, KV_MSG_SIZE, "Could not write Sample Data to File (%s).", sample.wavName.c_str());
            return false;
        }
        // Moves on only after a successful write, keeping the slot count in step with the file.
        ++nextKey;
        lastKey = key.key;
        lastName = keyName;
        return true;
    };
    // Once the memory is spent the remaining slots stay empty.
    job.isFull = [&] { return budgetEnded; };
    // Completes the bank after the last sample. The end key is one past the last because
    // emptySlotsUpTo() excludes it.
    job.finish = [&](char* text) {
        if (!emptySlotsUpTo(KV_MICRO_LAST_KEY + 1, text))
            return false;
        // Comes after the last slot, so a bank with missing slots is not moved into place.
        if (!bank.commit()) {
            KVutil_formatText(text, KV_MSG_SIZE, "Could not write Sample Data to File (%s).", shownPath.c_str());
            KVutil_appendReason(text, KV_MSG_SIZE, bank.errorText());
            return false;
        }
        // The export still succeeds here; the text only tells where the memory ran out. No key at
        // all means that the first sample alone was over the budget.
        if (budgetEnded) {
            if (lastKey < 0)
                KVutil_formatText(text, KV_MSG_SIZE, "%s: No Samples have been exported.\n\n", projectName.c_str());
            else
                KVutil_formatText(text, KV_MSG_SIZE, "%s: The last exported Sample was: MIDI-Note %d (%s).\n\n",
                                  projectName.c_str(), lastKey, lastName.c_str());
        }
        return true;
    };
    return KVexport_run(job, message);
}
