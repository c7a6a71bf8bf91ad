// Reason NN-XT patch file.
#include "kv_sampler_files.h"

#include "kv_export.h"
#include "kv_export_formats.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_sampler_bytes.h"
#include "kv_util.h"

#include <algorithm>
#include <charconv>

using namespace kvbytes;

namespace {

const double kProgramVersion = 6.01;
// The maker's web address has no place on this platform; the patch keeps the
// field, empty.
const char kMakerAddress[] = "";

// Writes the bytes as given, without a count or length in front.
bool marker(FILE* file, std::initializer_list<uint8_t> values)
{
    for (uint8_t v : values)
        if (!u8(file, v))
            return false;
    return true;
}

// A length-counted string without terminator.
bool string(FILE* file, const std::string& s)
{
    return be32(file, static_cast<uint32_t>(s.size())) && text(file, s);
}

// "%g" in the C locale, whatever the user's locale.
std::string plainNumber(double value)
{
    char buffer[32];
    // The result has no terminator, so the string is built from the returned end pointer. 6.01
    // comes out as "6.01".
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, r.ptr);
}

// A chunk whose size is known when it is complete: the size is written as 0
// and filled in by end(), which also adds the pad byte after an odd size.
class Chunk {
public:
    // Writes the id and the empty size at once, so a chunk must be constructed exactly where it
    // starts in the file. A failure is kept in ok_ and reported by end().
    Chunk(FILE* file, const char* id) : file_(file)
    {
        ok_ = bytes(file, id, 4);
        sizeAt_ = std::ftell(file);
        ok_ = ok_ && sizeAt_ >= 0 && be32(file, 0);
    }
    // Must be called once with the file positioned at its end, and for inner chunks before the
    // enclosing one. Without this call the size stays 0.
    bool end()
    {
        const long here = std::ftell(file_);
        if (!ok_ || here < 0)
            return false;
        // Leaves out the id and the size field itself. With the size field at 4 and the end at 25,
        // the size is 17; the pad byte then follows but is not counted in it. An enclosing chunk
        // does count it.
        const uint32_t size = static_cast<uint32_t>(here - sizeAt_ - 4);
        // Goes back to the end after filling in the size, or the next chunk would overwrite this
        // one.
        return std::fseek(file_, sizeAt_, SEEK_SET) == 0 && be32(file_, size) &&
               std::fseek(file_, 0, SEEK_END) == 0 && (size % 2 == 0 || u8(file_, 0));
    }

private:
    FILE* file_;
    long sizeAt_ = -1;
    bool ok_ = false;
};

// One reference per zone. The sample name is written twice and must match the WAV file's name.
bool writeReference(FILE* file, const std::string& sampleName)
{
    Chunk refe(file, "REFE");
    return marker(file, {0xBC, 0x01, 0x01, 0x00, 0x00}) && marker(file, {0xBC, 0x01, 0x01, 0x00, 0x00, 0x01}) &&
           be32(file, 0) && be32(file, 1) && string(file, sampleName) &&
           marker(file, {0xBC, 0x01, 0x02, 0x00, 0x00, 0x00}) && marker(file, {0xBC, 0x01, 0x04, 0x00, 0x00, 0x00}) &&
           string(file, sampleName) && string(file, "") && string(file, "") && u8(file, 13) && string(file, "") &&
           refe.end();
}

// The fixed part of a zone record after its loop flag: (width in bytes, value).
struct Field {
    // 1 or 2; any other width is written as 4 bytes.
    int width;
    // Negative values are written in two's complement, so -536 becomes FF FF FD E8.
    int32_t value;
};
// The entries are written in this order without names or offsets, so adding, removing or resizing
// one shifts everything after it.
const Field kZoneTail[] = {
    {1, 0}, {1, 0}, {1, 128}, {1, 0},
    {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0},
    {4, 990}, {4, 0}, {4, 0},
    {1, 1}, {1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
    {4, -536}, {1, 10}, {4, -10500}, {1, 1}, {1, 101}, {4, 0}, {4, 0}, {4, 0},
    {1, 89}, {4, -536}, {4, -10500}, {1, 1}, {4, 0}, {4, 0},
    {4, -10500}, {1, 1}, {4, -13159}, {1, 0}, {4, -14400}, {1, 1}, {4, -1200}, {4, 0}, {4, -1200},
    {4, 0}, {4, 0}, {4, 0},
    {1, 7}, {1, 0}, {2, 0}, {2, 0}, {4, 100}, {1, 1}, {4, 14100}, {4, 0}, {1, 61}, {4, 0},
    {4, -10500}, {1, 1}, {4, -13159}, {1, 0}, {4, -14400}, {1, 1}, {4, -7271}, {4, 0}, {4, -7271},
    {4, 0}, {4, 0}, {4, 0},
    {1, 87}, {4, 0},
};

// Writes the variable fields of a zone first, then the fixed tail. The loop flag is derived: it is
// 1 only when the loop end lies after the start, so equal values mean no loop.
bool writeZone(FILE* file, const KVnnxtZone& zone)
{
    const uint32_t last = static_cast<uint32_t>(zone.lastFrame);
    bool ok = be32(file, static_cast<uint32_t>(zone.group)) && u8(file, zone.lowKey) && u8(file, zone.highKey) &&
              u8(file, zone.velocityLow) && u8(file, zone.velocityHigh) && u8(file, zone.rootKey) && be16(file, 0) &&
              be32(file, 0) && be32(file, last) && be32(file, static_cast<uint32_t>(zone.loopStart)) &&
              be32(file, static_cast<uint32_t>(zone.loopEnd)) && be32(file, last) &&
              u8(file, zone.loopEnd > zone.loopStart ? 1 : 0);
    for (const Field& f : kZoneTail) {
        if (!ok)
            break;
        const uint32_t v = static_cast<uint32_t>(f.value);
        ok = f.width == 1 ? u8(file, v) : f.width == 2 ? be16(file, static_cast<uint16_t>(v)) : be32(file, v);
    }
    return ok;
}

// Writes the group count and groups, then the zone count and zones, then a closing list with one
// entry per zone. Each loop stops at the first failure.
bool writeBody(FILE* file, int32_t groups, const std::vector<KVnnxtZone>& zones)
{
    Chunk body(file, "BODY");
    bool ok = marker(file, {0xBC, 0x01, 0x00, 0x00, 0x00}) && marker(file, {0xBC, 0x02, 0x00, 0x00, 0x00}) &&
              be32(file, static_cast<uint32_t>(groups));
    // All groups get the same 7 bytes; what sets them apart is their position, to which the zones
    // refer by a number from 0.
    for (int32_t g = 0; ok && g < groups; ++g)
        ok = u8(file, 8) && u8(file, 47) && u8(file, 0) && be32(file, static_cast<uint32_t>(-536));
    ok = ok && marker(file, {0xBC, 0x02, 0x02, 0x00, 0x00}) && be32(file, static_cast<uint32_t>(zones.size()));
    for (size_t z = 0; ok && z < zones.size(); ++z)
        ok = writeZone(file, zones[z]);
    // A second pass, because these entries follow after all the zones. The index counts from 0 in
    // the order of the zones, which is also the order of the references.
    for (size_t z = 0; ok && z < zones.size(); ++z)
        ok = marker(file, {1, 0xBC, 4, 1, 0, 0, 1}) && be32(file, static_cast<uint32_t>(z));
    return ok && marker(file, {0xBC, 0x01, 0x00, 0x00, 0x00}) && marker(file, {0xBC, 0x01, 0x02, 0x00, 0x00, 0x00}) &&
           marker(file, {0xBC, 0x01, 0x04, 0x00, 0x00, 0x00}) && marker(file, {0xBC, 0x01, 0x00, 0x00, 0x00}) &&
           marker(file, {0xBC, 0x01, 0x02, 0x00, 0x00, 0x00}) && marker(file, {0xBC, 0x01, 0x04, 0x00, 0x00, 0x00}) &&
           body.end();
}

} // namespace

// Multisample and key together keep the names of one export apart. Base "Piano", multisample 0 and
// key 60 begin with "Piano_ms0_060_", followed by the note name.
std::string KVnnxt_sampleName(const std::string& baseName, int multisample, int key)
{
    char tail[64];
    KVutil_formatText(tail, sizeof tail, "_ms%d_%03d_%s.wav", multisample, key, KVkey_noteName(key).c_str());
    return baseName + tail;
}

bool KVnnxt_writePatch(FILE* file, const std::string& patchName, int32_t groups,
                       const std::vector<KVnnxtZone>& zones)
{
    if (!file)
        return false;
    // Encloses all other chunks, so it is ended last, after the body, and its size covers them
    // all.
    Chunk form(file, "FORM");
    if (!text(file, "PTCH"))
        return false;

    // The blank belongs to the id, which must have 4 characters. The references are nested in this
    // chunk and each is ended before it.
    Chunk references(file, "CAT ");
    bool ok = text(file, "REFS");
    for (size_t z = 0; ok && z < zones.size(); ++z)
        ok = writeReference(file, zones[z].sampleName);
    ok = ok && references.end();

    // The constructors from here on write even after an earlier failure, but ok stays false, so
    // the function still returns false.
    Chunk description(file, "DESC");
    ok = ok && marker(file, {0xBC, 0x01, 0x03, 0x00, 0x00, 0x12}) && string(file, patchName) &&
         string(file, "NNXT Digital Sampler") && description.end();

    Chunk author(file, "AUTH");
    ok = ok && marker(file, {0xBC, 0x01, 0x00, 0x00, 0x00}) &&
         string(file, "Kestrelvane V. " + plainNumber(kProgramVersion)) && string(file, kMakerAddress) &&
         author.end();

    Chunk parameters(file, "PARM");
    // The 9 is the number of pairs that follow and must change with the array.
    ok = ok && marker(file, {0xBC, 0x01, 0x00, 0x00, 0x00}) && u8(file, 9);
    const uint8_t pairs[9][2] = {{5, 0}, {6, 1}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 100}};
    for (const auto& pair : pairs)
        ok = ok && u8(file, pair[0]) && u8(file, pair[1]);
    ok = ok && u8(file, 0) && parameters.end();

    return ok && writeBody(file, groups, zones) && form.end();
}

// ---------------------------------------------------------------------------
// The writer.

KVexportResult KVexport_NNXT(const char* folder, const char* baseName, const char* extension, KVprj* project,
                             ExportSettings word, char* message)
{
    static const char prefix[] = "KVexport_NNXT():\n\n";
    // The chosen name prefixes every WAV file, so it is held to what a name
    // in the target folder can be.
    std::string base;
    std::string patchPath;
    // Fills in both the base name for the WAV files and the full path of the patch.
    if (!KVexport_targetFile(prefix, folder, baseName, extension, project, &base, &patchPath, message))
        return KVexportResult::Failed;
    const std::string shownPath = KVutil_localPath(patchPath);

    // The patch is created (as a temporary file) before the first WAV, so an
    // unusable folder stops the export there, and written when every zone is
    // known; a failure or cancel leaves no patch.
    KVsafeFile patch;
    // Collected while the WAV files are written, because the patch needs the counts of groups and
    // zones ahead of their records.
    std::vector<KVnnxtZone> zones;
    int32_t groups = 0;
    int lastMultisample = -1;

    KVexportJob job = KVexport_projectJob(prefix, project, word);
    job.writeKey = [&](KVexportKey& key, char* text) {
        if (!patch.file() && !patch.open(patchPath.c_str())) {
            KVutil_formatText(text, KV_MSG_SIZE, "%sunable to open \"%s\"", prefix, shownPath.c_str());
            KVutil_appendReason(text, KV_MSG_SIZE, patch.errorText());
            return false;
        }
        // Each change of multisample opens a group, so the keys of one multisample must arrive
        // together. Multisamples 2, 2, 5 give the zones the groups 0, 0, 1. The starting value -1
        // makes the first key open one.
        if (key.multisample != lastMultisample) {
            lastMultisample = key.multisample;
            ++groups;
        }
        KVnnxtZone zone;
        zone.group = groups - 1;
        zone.lowKey = key.record->lowKey;
        zone.highKey = key.record->highKey;
        // A damaged project can hold any number here; a velocity byte must not
        // wrap (300 would become 44).
        zone.velocityLow = static_cast<uint8_t>(std::clamp(key.layer->mappingsettings.range_start, 0, 127));
        zone.velocityHigh = static_cast<uint8_t>(std::clamp(key.layer->mappingsettings.range_end, 0, 127));
        zone.rootKey = static_cast<uint8_t>(key.key);
        // The index of the last frame, not the count: 4000 bytes with 4 bytes per frame give 999.
        // A block size of 0 is replaced by 1 to avoid dividing by zero.
        zone.lastFrame = key.noteBytes / (key.format.nBlockAlign > 0 ? key.format.nBlockAlign : 1) - 1;
        zone.loopStart = key.loopStart;
        zone.loopEnd = key.loopEnd;
        zone.sampleName = KVnnxt_sampleName(base, key.multisample, key.key);

        // The zone is added only after its WAV has been written, under the same name that the
        // patch will refer to.
        if (!KVexport_writeKeyWav(KVexport_filePath(folder, zone.sampleName, ""), key, text))
            return false;
        zones.push_back(std::move(zone));
        return true;
    };
    job.finish = [&](char* text) {
        // The commit runs only when the whole patch was written, so a partial one does not take
        // the final name.
        if (!KVnnxt_writePatch(patch.file(), baseName, groups, zones) || !patch.commit()) {
            KVutil_formatText(text, KV_MSG_SIZE, "%swrite error \"%s\"", prefix, shownPath.c_str());
            KVutil_appendReason(text, KV_MSG_SIZE, patch.errorText());
            return false;
        }
        return true;
    };
    // The callbacks hold references to the locals above, so they are valid only until this
    // function returns.
    return KVexport_run(job, message);
}
