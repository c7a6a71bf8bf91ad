// Korg Kronos script, multisample and sample files.
#include "kv_sampler_files.h"

#include "kv_keyfiles.h"
#include "kv_sampler_bytes.h"
#include "kv_util.h"

using namespace kvbytes;

namespace {

// A name cut to `length` bytes (at a character boundary) and made safe to
// stand in a file name.
std::string namePart(const char* name, size_t length)
{
    char cut[64];
    // The size passed includes the terminator, hence length + 1: a length of 6 asks for 7 bytes.
    // The buffer limits a name to 63 bytes.
    KVutil_copyText(cut, length + 1 < sizeof cut ? length + 1 : sizeof cut, name ? name : "");
    return KVutil_fileNamePart(cut);
}

std::string usable(const std::string& name)
{
    // An empty string tells the caller that no usable name could be made.
    return KVutil_isUsableFileName(name) ? name : std::string();
}

std::string formatted(const char* format, const char* text, int number)
{
    // The format must take a string first and an int second, as the arguments are passed in that
    // order.
    char buffer[128];
    KVutil_formatText(buffer, sizeof buffer, format, text ? text : "", number);
    return buffer;
}

// "<text padded to width - 2>-L" (or "-R"), cut to width bytes.
std::string channelField(const std::string& text, int pass, size_t width)
{
    char padded[128];
    // For width 16 the text is padded to 14 bytes and the suffix fills the last two. The padding
    // does not shorten longer text, so callers that need the suffix must keep the text within
    // width - 2.
    KVutil_formatText(padded, sizeof padded, "%-*s-%c", static_cast<int>(width - 2), text.c_str(),
                      pass == 1 ? 'R' : 'L');
    return KVexport_fixedField(padded, width);
}

bool keyMapEntry(FILE* file, unsigned first, unsigned last, const std::string& sampleName)
{
    // Six single bytes and a 12-byte name make 18 bytes, the entry size that KVkronos_writeKmp
    // multiplies by its count.
    return u8(file, first) && u8(file, last) && u8(file, 0) && u8(file, 0) && u8(file, 64) && u8(file, 0) &&
           text(file, KVexport_fixedField(sampleName, 12));
}

} // namespace

std::string KVkronos_scriptName(const char* projectName, int projectIndex)
{
    char index[16];
    KVutil_formatText(index, sizeof index, "%02d", projectIndex);
    return usable(namePart(projectName, 6) + index);
}

std::string KVkronos_multisampleName(const char* multisampleName, int multisample, int pass)
{
    char index[16];
    // Multisample 3 in pass 1 gives "031"; the last digit keeps the files of the two channels
    // apart.
    KVutil_formatText(index, sizeof index, "%02d%d", multisample, pass);
    return usable(namePart(multisampleName, 5) + index);
}

std::string KVkronos_sampleFileName(int kmpCounter, int index)
{
    char name[32];
    KVutil_formatText(name, sizeof name, "MS%03d%03d.KSF", kmpCounter, index);
    return name;
}

std::string KVkronos_script(const std::vector<std::string>& multisampleNames)
{
    std::string script = "#KORG Script Version 1.0\r\n";
    // An empty name would still produce a ".KMP" line, so names found unusable should not be in
    // the list.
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
    // The count is written ahead of the entries, so the gaps are found in a first pass. Zones
    // 36..47 and 60..71 each follow a gap and count 2, giving 4 entries and an RLP1 size of 72.
    // The entries must be sorted by key for this to work.
    unsigned count = 0;
    for (const KVkronosEntry& e : entries) {
        count += e.lowKey > nextFree ? 2 : 1;
        nextFree = e.highKey + 1u;
    }
    const std::string name = multisampleName ? multisampleName : "";
    bool ok = text(file, "MSP1") && be32(file, 18) && text(file, channelField(name, pass, 16)) &&
              u8(file, count) && u8(file, 0) && text(file, "NAME") && be32(file, 24) &&
              text(file, channelField(name, pass, 24)) && text(file, "RLP1") && be32(file, 18 * count);
    nextFree = 0;
    for (const KVkronosEntry& e : entries) {
        // Has to be the same test as in the counting pass, or the count and size already written
        // would not fit the entries. In the example above the fillers cover 0..35 and 48..59.
        if (ok && e.lowKey > nextFree)
            ok = keyMapEntry(file, nextFree, e.lowKey - 1u, "SKIPPEDSAMPL");
        // A real zone stores its key and its top key but not its low key, which is why a gap below
        // it needs an entry of its own.
        ok = ok && keyMapEntry(file, e.key, e.highKey, e.sampleFileName);
        nextFree = e.highKey + 1u;
    }
    return ok && text(file, "MNO1") && be32(file, 4) && be32(file, kmpCounter);
}

bool KVkronos_writeKsf(FILE* file, const KVkronosSample& s)
{
    // Null data is accepted with zero bytes, which writes a sample without frames. Limiting bits
    // to 8 or 16 also keeps the divisor below at 1 or 2.
    if (!file || (s.bits != 8 && s.bits != 16) || s.bytes < 0 || (!s.data && s.bytes > 0))
        return false;
    const uint32_t frames = static_cast<uint32_t>(s.bytes / (s.bits / 8));
    std::string longName;
    std::string shortName;
    if (s.passes == 2) {
        // The precisions leave room for "-", three key digits and the channel suffix: 18 + 4 + 2
        // is 24, and 10 + 4 + 2 is 16. Without a suffix, 20 + 4 and 12 + 4 fill the same fields.
        longName = channelField(formatted("%.18s-%03d", s.keyName, s.key), s.pass, 24);
        shortName = channelField(formatted("%.10s-%03d", s.keyName, s.key), s.pass, 16);
    } else {
        longName = KVexport_fixedField(formatted("%.20s-%03d", s.keyName, s.key), 24);
        shortName = KVexport_fixedField(formatted("%.12s-%03d", s.keyName, s.key), 16);
    }
    // A loop end of 0 stands for no loop; the frame count is then written as the end and the flag
    // byte becomes 0x80.
    const bool looped = s.loopEnd != 0;
    const std::vector<uint8_t> samples = KVexport_bigEndianSamples(s.data, s.bytes, s.bits);
    // The chain writes the fields in file order and stops at the first failure. The SMD1 size is
    // the sample bytes plus 12: four for the rate, four single bytes and four for the frame count.
    // The converted samples must therefore be as long as s.bytes.
    return text(file, "SMP1") && be32(file, 32) && text(file, shortName) && be32(file, 0) &&
           be32(file, static_cast<uint32_t>(s.loopStart)) && be32(file, static_cast<uint32_t>(s.loopStart)) &&
           be32(file, looped ? static_cast<uint32_t>(s.loopEnd) : frames) && text(file, "SMD1") &&
           be32(file, static_cast<uint32_t>(s.bytes) + 12) && be32(file, s.rate) && u8(file, looped ? 0 : 0x80) &&
           u8(file, 0) && u8(file, 1) && u8(file, static_cast<unsigned>(s.bits)) && be32(file, frames) &&
           bytes(file, samples.data(), samples.size()) && text(file, "SNO1") && be32(file, 4) &&
           be32(file, s.sampleNumber) && text(file, "NAME") && be32(file, 24) && text(file, longName);
}
