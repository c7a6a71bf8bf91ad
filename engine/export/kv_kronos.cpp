// Korg Kronos script, multisample and sample files.
#include "kv_sampler_files.h"

#include "kv_export.h"
#include "kv_export_formats.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_sampler_bytes.h"
#include "kv_util.h"

#include <map>

using namespace kvbytes;

namespace {

// A name cut to `length` bytes (at a character boundary) and made safe to
// stand in a file name.
std::string namePart(const char* name, size_t length)
{
    // The buffer limits a part to 63 bytes and the terminator, whatever length is asked for; the
    // callers here ask for 5 and 6.
    char cut[64];
    KVutil_copyText(cut, length + 1 < sizeof cut ? length + 1 : sizeof cut, name ? name : "");
    return KVutil_fileNamePart(cut);
}

std::string usable(const std::string& name)
{
    return KVutil_isUsableFileName(name) ? name : std::string();
}

// The format must take a string and then an int, in this order. A precision such as "%.18s" in it
// cuts the text, so the number behind it is kept.
std::string formatted(const char* format, const char* text, int number)
{
    char buffer[128];
    KVutil_formatText(buffer, sizeof buffer, format, text ? text : "", number);
    return buffer;
}

// "<text padded to width - 2>-L" (or "-R"), cut to width bytes.
std::string channelField(const std::string& text, int pass, size_t width)
{
    char padded[128];
    // Padding to width - 2 puts the suffix into the last two bytes of the field: for width 16 the
    // text fills 14 bytes and "-L" the remaining two. A longer text pushes the suffix past the
    // width, where it is cut off.
    KVutil_formatText(padded, sizeof padded, "%-*s-%c", static_cast<int>(width - 2), text.c_str(),
                      pass == 1 ? 'R' : 'L');
    return KVexport_fixedField(padded, width);
}

// One map entry of 18 bytes: six single bytes and a 12-byte name. KVkronos_writeKmp relies on this
// size for its RLP1 chunk. For a sample, the first byte is the entry's own key and not its lowest
// one; for a filler it is the first uncovered key. The second byte is the last key covered.
bool keyMapEntry(FILE* file, unsigned first, unsigned last, const std::string& sampleName)
{
    return u8(file, first) && u8(file, last) && u8(file, 0) && u8(file, 0) && u8(file, 64) && u8(file, 0) &&
           text(file, KVexport_fixedField(sampleName, 12));
}

} // namespace

// Six bytes of the project name and at least two digits, eight characters for an index below 100:
// "MyProject" with index 3 gives "MyProj03". The result is empty if the name cannot be used.
std::string KVkronos_scriptName(const char* projectName, int projectIndex)
{
    char index[16];
    KVutil_formatText(index, sizeof index, "%02d", projectIndex);
    return usable(namePart(projectName, 6) + index);
}

// Five bytes of the name, two digits for the multisample and one for the pass: "Strings", 4, 1
// gives "Strin041". The numbers keep apart multisamples with the same name and the two sides of a
// stereo one.
std::string KVkronos_multisampleName(const char* multisampleName, int multisample, int pass)
{
    char index[16];
    KVutil_formatText(index, sizeof index, "%02d%d", multisample, pass);
    return usable(namePart(multisampleName, 5) + index);
}

// Counter 3 and index 12 give "MS003012.KSF". The name is formed once when the sample is written
// and again when the map is, so both callers must pass the same numbers.
std::string KVkronos_sampleFileName(int kmpCounter, int index)
{
    char name[32];
    KVutil_formatText(name, sizeof name, "MS%03d%03d.KSF", kmpCounter, index);
    return name;
}

// The lines follow the order of the given names, one KMP file each.
std::string KVkronos_script(const std::vector<std::string>& multisampleNames)
{
    std::string script = "#KORG Script Version 1.0\r\n";
    for (const std::string& name : multisampleNames)
        script += name + ".KMP\r\n";
    return script;
}

bool KVkronos_writeKmp(FILE* file, const char* multisampleName, int pass,
                       const std::vector<KVkronosEntry>& entries, uint32_t kmpCounter)
{
    if (!file)
        return false;
    // Keys no zone covers are mapped to a filler entry.
    unsigned nextFree = 0;
    // The count is needed before the entries, for the header and the RLP1 size. Zones 36-47 and
    // 60-71 take four entries: filler 0-35, the first zone, filler 48-59, the second zone. Keys
    // above the last zone get no filler. The entries must be ascending and must not overlap.
    unsigned count = 0;
    for (const KVkronosEntry& e : entries) {
        count += e.lowKey > nextFree ? 2 : 1;
        nextFree = e.highKey + 1u;
    }
    const std::string name = multisampleName ? multisampleName : "";
    // Each chunk is an id, a size and a body, and the size leaves out the id and itself: 18 is the
    // 16-byte name and two single bytes, 24 the longer name. Four entries make an RLP1 size of 72.
    bool ok = text(file, "MSP1") && be32(file, 18) && text(file, channelField(name, pass, 16)) &&
              u8(file, count) && u8(file, 0) && text(file, "NAME") && be32(file, 24) &&
              text(file, channelField(name, pass, 24)) && text(file, "RLP1") && be32(file, 18 * count);
    // Starts over, so that this loop finds the same gaps as the counting one. A change to the gap
    // test in one loop must be made in the other, or the count no longer matches the entries.
    nextFree = 0;
    for (const KVkronosEntry& e : entries) {
        // lowKey is above nextFree and hence at least 1, so lowKey - 1 cannot wrap.
        if (ok && e.lowKey > nextFree)
            ok = keyMapEntry(file, nextFree, e.lowKey - 1u, "SKIPPEDSAMPL");
        ok = ok && keyMapEntry(file, e.key, e.highKey, e.sampleFileName);
        nextFree = e.highKey + 1u;
    }
    return ok && text(file, "MNO1") && be32(file, 4) && be32(file, kmpCounter);
}

bool KVkronos_writeKsf(FILE* file, const KVkronosSample& s)
{
    // Null data is accepted for an empty sample. Restricting the depth to 8 or 16 also keeps the
    // divisor below from being zero.
    if (!file || (s.bits != 8 && s.bits != 16) || s.bytes < 0 || (!s.data && s.bytes > 0))
        return false;
    // The data are one channel, so bytes over sample size is the frame count: 2000 bytes at 16
    // bits are 1000 frames.
    const uint32_t frames = static_cast<uint32_t>(s.bytes / (s.bits / 8));
    std::string longName;
    std::string shortName;
    // The cuts leave exact room for the suffix: 18 bytes of name, a dash and three digits are 22,
    // plus "-L" makes 24; 10 bytes lead to 16 in the same way. Mono names need no suffix and keep
    // two bytes more.
    if (s.passes == 2) {
        longName = channelField(formatted("%.18s-%03d", s.keyName, s.key), s.pass, 24);
        shortName = channelField(formatted("%.10s-%03d", s.keyName, s.key), s.pass, 16);
    } else {
        longName = KVexport_fixedField(formatted("%.20s-%03d", s.keyName, s.key), 24);
        shortName = KVexport_fixedField(formatted("%.12s-%03d", s.keyName, s.key), 16);
    }
    // A loop end of 0 stands for no loop. The header then carries the frame count as its end and
    // 0x80 in the flag byte.
    const bool looped = s.loopEnd != 0;
    const std::vector<uint8_t> samples = KVexport_bigEndianSamples(s.data, s.bytes, s.bits);
    // The SMP1 size of 32 is the 16-byte name and four 32-bit values. SMD1 adds 12 to the audio
    // bytes for the rate, four single bytes and the frame count. The chain stops at the first
    // write that fails.
    return text(file, "SMP1") && be32(file, 32) && text(file, shortName) && be32(file, 0) &&
           be32(file, static_cast<uint32_t>(s.loopStart)) && be32(file, static_cast<uint32_t>(s.loopStart)) &&
           be32(file, looped ? static_cast<uint32_t>(s.loopEnd) : frames) && text(file, "SMD1") &&
           be32(file, static_cast<uint32_t>(s.bytes) + 12) && be32(file, s.rate) && u8(file, looped ? 0 : 0x80) &&
           u8(file, 0) && u8(file, 1) && u8(file, static_cast<unsigned>(s.bits)) && be32(file, frames) &&
           bytes(file, samples.data(), samples.size()) && text(file, "SNO1") && be32(file, 4) &&
           be32(file, s.sampleNumber) && text(file, "NAME") && be32(file, 24) && text(file, longName);
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

// One channel of interleaved stereo frames.
std::vector<uint8_t> channelOf(const uint8_t* data, int32_t bytes, int sampleBytes, int channel)
{
    // Starts at the channel's first sample and steps by whole frames: with 16-bit data of 8 bytes,
    // channel 1 takes bytes 2-3 and 6-7. A sample that would reach past the end is left out.
    std::vector<uint8_t> mono;
    mono.reserve(static_cast<size_t>(bytes / 2));
    for (int32_t f = channel * sampleBytes; f + sampleBytes <= bytes; f += 2 * sampleBytes)
        mono.insert(mono.end(), data + f, data + f + sampleBytes);
    return mono;
}

// Writes a whole file through a temporary one: "unable to open" when it cannot
// be created, the write error text otherwise.
bool writeFile(const std::string& path, const char* prefix, const char* writeError, char* message,
               const std::function<bool(FILE*)>& write)
{
    KVsafeFile out;
    if (!out.open(path.c_str())) {
        KVutil_formatText(message, KV_MSG_SIZE, "%sunable to open \"%s\"", prefix, KVutil_localPath(path).c_str());
        KVutil_appendReason(message, KV_MSG_SIZE, out.errorText());
        return false;
    }
    // Commit is reached just when the callback succeeded, so a half-written file is not put in
    // place. writeError must hold two "%s", for the prefix and the path.
    if (!write(out.file()) || !out.commit()) {
        KVutil_formatText(message, KV_MSG_SIZE, writeError, prefix, KVutil_localPath(path).c_str());
        KVutil_appendReason(message, KV_MSG_SIZE, out.errorText());
        return false;
    }
    return true;
}

// An existing folder has to count as success, because finish asks again for folders that writeKey
// has already made.
bool makeFolder(const std::string& path, const char* prefix, char* message)
{
    if (KVutil_ensureDir(path.c_str()))
        return true;
    KVutil_formatText(message, KV_MSG_SIZE, "%sunable to create directory \"%s\"", prefix,
                      KVutil_localPath(path).c_str());
    return false;
}

} // namespace

KVexportResult KVexport_KORGKRONOS(const char* folder, KVprj* project, ExportSettings word, char* message,
                                   int projectIndex)
{
    static const char prefix[] = "KVexport_KORGKRONOS():\n\n";
    if (message)
        message[0] = '\0';
    if (!folder || !project || !message) {
        if (message)
            KVutil_formatText(message, KV_MSG_SIZE, "%sillegal pointer (==NULL)", prefix);
        return KVexportResult::Failed;
    }
    const std::string projectName(project->name, KVutil_textLength(project->name, sizeof project->name));
    const std::string scriptName = KVkronos_scriptName(projectName.c_str(), projectIndex);
    // The script lies beside a folder of the same name. That folder holds the KMP files and, for
    // each of them, a subfolder of the same name with its KSF samples.
    const std::string scriptFolder = KVexport_filePath(folder, scriptName, "");
    const std::string scriptPath = scriptFolder + ".KSC";

    // Stereo gives a left and a right pass; every other choice one mono pass
    // (a stereo key mixed down unless one channel is chosen).
    const uint32_t channels = word & KV_EXPORT_CHANNELS_MASK;
    const int passes = channels == KV_EXPORT_CHANNELS_STEREO ? 2 : 1;
    const uint32_t convertTo = passes == 2 || channels == KV_EXPORT_CHANNELS_MONO_LEFT ||
                                       channels == KV_EXPORT_CHANNELS_MONO_RIGHT
                                   ? channels
                                   : KV_EXPORT_CHANNELS_MONO_MIX;
    const std::vector<int> multisamples = KVexport_allMultisamples(project);
    auto multisampleName = [&](int m, int pass) {
        const KVmsl& layer = project->multisamples[m];
        const std::string name(layer.name, KVutil_textLength(layer.name, sizeof layer.name));
        return KVkronos_multisampleName(name.c_str(), m, pass);
    };

    // Every exportable key gives one sample file per pass, so the sample
    // numbers, which run over the whole export pass by pass, are known before
    // anything is rendered.
    std::map<int, int> keysOf;
    // The keys written so far, per multisample. The length of a list is the index of the next
    // sample, and the file names stay empty until finish because they differ between the passes.
    std::map<int, std::vector<KVkronosEntry>> entries;
    std::map<int, uint32_t> firstNumber;
    bool folderMade = false;

    // Replaces the channel choice in the settings word, so that keys arrive as writeKey expects
    // them: interleaved stereo for two passes, mono for one.
    KVexportJob job = KVexport_projectJob(prefix, project, (word & ~KV_EXPORT_CHANNELS_MASK) | convertTo);
    // KVkronos_writeKsf accepts 8 and 16 bits alone, so each other depth choice becomes 16.
    job.fixedBits = (word & KV_EXPORT_DEPTH_MASK) == KV_EXPORT_DEPTH_8 ? 8 : 16;
    job.keepTail = false;
    job.checkKey = [&](const KVexportKey& key, char*) {
        // The counts must be complete before the first writeKey, which turns them into sample
        // numbers.
        ++keysOf[key.multisample];
        return true;
    };
    job.writeKey = [&](KVexportKey& key, char* text) {
        if (!folderMade) {
            // Each multisample gets a block of passes times keys. In stereo, multisamples with 3
            // and 2 keys start at 0 and 6. One without keys takes no numbers.
            uint32_t number = 0;
            for (int m : multisamples) {
                firstNumber[m] = number;
                number += static_cast<uint32_t>(passes * keysOf[m]);
            }
            if (!makeFolder(scriptFolder, prefix, text))
                return false;
            folderMade = true;
        }
        std::vector<KVkronosEntry>& list = entries[key.multisample];
        // Taken before the passes and appended to after them, so the left and right file of a key
        // share one index.
        const int index = static_cast<int>(list.size());
        const int sampleBytes = key.format.wBitsPerSample / 8;
        for (int pass = 0; pass < passes; ++pass) {
            // Numbers the KMP files across multisamples: in stereo multisample 3 has 6 and 7, in
            // mono 3. finish must compute it the same way.
            const int kmpCounter = key.multisample * passes + pass;
            const std::string sampleFolder = KVexport_filePath(scriptFolder.c_str(), multisampleName(key.multisample, pass), "");
            if (!makeFolder(sampleFolder, prefix, text))
                return false;
            // The sample structure below points into this buffer and into name, so both must live
            // until the file is written.
            std::vector<uint8_t> mono;
            if (passes == 2)
                mono = channelOf(key.note, key.noteBytes, sampleBytes, pass);
            const std::string name(key.record->name, KVutil_textLength(key.record->name, sizeof key.record->name));
            KVkronosSample sample;
            sample.keyName = name.c_str();
            sample.key = key.key;
            sample.pass = pass;
            sample.passes = passes;
            sample.rate = key.format.nSamplesPerSec;
            sample.bits = key.format.wBitsPerSample;
            sample.data = passes == 2 ? mono.data() : key.note;
            sample.bytes = passes == 2 ? static_cast<int32_t>(mono.size()) : key.noteBytes;
            sample.loopStart = key.loopStart;
            sample.loopEnd = key.loopEnd;
            // The left side's numbers come first, then the right side's. With 2 keys and a first
            // number of 6, pass 1 and index 1 give 6 + 2 + 1 = 9.
            sample.sampleNumber = firstNumber[key.multisample] + static_cast<uint32_t>(pass * keysOf[key.multisample] + index);
            const std::string path = KVexport_filePath(sampleFolder.c_str(), KVkronos_sampleFileName(kmpCounter, index), "");
            if (!writeFile(path, prefix, "%sksf file write error \"%s\"", text,
                           [&](FILE* f) { return KVkronos_writeKsf(f, sample); }))
                return false;
        }
        // Added after all passes are on disk, so a key that failed is not mapped.
        list.push_back({static_cast<uint8_t>(key.key), key.record->lowKey, key.record->highKey, std::string()});
        return true;
    };
    // The multisample files (every multisample has them, one without keys
    // maps none) and last the script that lists them.
    job.finish = [&](char* text) {
        std::vector<std::string> names;
        for (int m : multisamples) {
            for (int pass = 0; pass < passes; ++pass) {
                const int kmpCounter = m * passes + pass;
                const std::string name = multisampleName(m, pass);
                const std::string sampleFolder = KVexport_filePath(scriptFolder.c_str(), name, "");
                // A multisample without keys did not get its folder in writeKey.
                if (!makeFolder(sampleFolder, prefix, text))
                    return false;
                // A copy for this pass: its file names carry the pass's own counter, and the
                // position in the list is the index writeKey used.
                std::vector<KVkronosEntry> list = entries[m];
                for (size_t i = 0; i < list.size(); ++i)
                    list[i].sampleFileName = KVkronos_sampleFileName(kmpCounter, static_cast<int>(i));
                const KVmsl& layer = project->multisamples[m];
                const std::string layerName(layer.name, KVutil_textLength(layer.name, sizeof layer.name));
                if (!writeFile(KVexport_filePath(scriptFolder.c_str(), name, ".KMP"), prefix,
                               "%skmp file write error \"%s\"", text, [&](FILE* f) {
                                   return KVkronos_writeKmp(f, layerName.c_str(), pass, list,
                                                            static_cast<uint32_t>(kmpCounter));
                               }))
                    return false;
                // Left before right within a multisample, the order in which the script will list
                // them.
                names.push_back(name);
            }
        }
        const std::string script = KVkronos_script(names);
        // Written last, so a failure above leaves no new script that lists missing files. The
        // callback names kvbytes::text in full because the parameter text hides it here.
        return writeFile(scriptPath, prefix, "%sksc file write error \"%s\"", text,
                         [&](FILE* f) { return kvbytes::text(f, script); });
    };
    return KVexport_run(job, message);
}
