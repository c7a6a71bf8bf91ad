// The SFZ and HALion writers: their texts, and the WAV files beside them.
#include "kv_export_formats.h"

#include "kv_keyfiles.h"
#include "kv_util.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A record name field, which a file may have left without its terminator.
std::string fieldText(const char* text, size_t size)
{
    return std::string(text, KVutil_textLength(text, size));
}

std::string number(long value)
{
    return std::to_string(value);
}

// Pads with zeros to at least three digits: 7 gives "007" and 60 gives "060", so file names sort
// by number. A value of 1000 or more keeps all its digits.
std::string threeDigits(int value)
{
    char text[16];
    KVutil_formatText(text, sizeof text, "%03d", value);
    return text;
}

// A name on one line of a line-based text.
std::string withoutLineBreaks(std::string text)
{
    // The SFZ text puts the group name into a line comment and the sample name at the end of a
    // region line. A break inside either would end that line early and leave the rest to be read
    // as opcodes. Both characters are dropped, not replaced, so "A", CR, LF, "B" becomes "AB".
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// Six decimals, whatever the locale.
std::string fixed6(double value)
{
    char text[64];
    // std::to_chars writes no terminator, so the string must be built up to r.ptr. The buffer is
    // ample for the pitches written here: key 127 gives 12543.853951.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, r.ptr);
}

// A loop mode alone is not enough: the record's range must also be non-empty, so Loop_In equal to
// Loop_Out counts as no loop.
bool hasLoop(const KVmsl_key& k)
{
    return (k.loopMode == KV_LOOP_FORWARD || k.loopMode == KV_LOOP_FORWARD_BACKWARD) && k.Loop_In < k.Loop_Out;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared by the writers of banks and mappings.

KVexportJob KVexport_projectJob(const char* prefix, KVprj* project, ExportSettings word)
{
    // Holds what the bank and mapping writers have in common. Each caller still has to set
    // writeKey and finish, and may override single fields, before it hands the job to
    // KVexport_run.
    KVexportJob job;
    job.prefix = prefix;
    job.project = project;
    job.multisamples = KVexport_allMultisamples(project);
    job.settings = word;
    // The writers copy key.record->lowKey and highKey into their mappings, so the zones have to be
    // assigned for the job.
    job.assignKeyZones = true;
    job.progressCountsFinished = true;
    return job;
}

// Checks the arguments shared by the writers and builds two results: base, from which the SFZ and
// HALion writers also derive their sample names, and path, the full name of the mapping or bank
// file. On failure the reason is in message, unless message itself is null.
bool KVexport_targetFile(const char* prefix, const char* folder, const char* baseName, const char* extension,
                         const KVprj* project, std::string* base, std::string* path, char* message)
{
    if (message)
        message[0] = '\0';
    if (!message)
        return false;
    if (!folder || !baseName || !extension || !project) {
        KVutil_formatText(message, KV_MSG_SIZE, "%sillegal pointer (==NULL)", prefix);
        return false;
    }
    *base = KVutil_fileNamePart(baseName);
    // No trailing dot when no extension was chosen.
    const std::string name = *extension ? *base + "." + KVutil_fileNamePart(extension) : *base;
    // Tests the base name alone, while the message shows it with its extension. Base "Piano" with
    // extension "sfz" gives "Piano.sfz"; with an empty extension it stays "Piano".
    if (!KVutil_isUsableFileName(*base)) {
        KVutil_formatText(message, KV_MSG_SIZE, "%sThe file name \"%s\" cannot be used.", prefix, name.c_str());
        return false;
    }
    *path = KVexport_filePath(folder, name, "");
    return true;
}

bool KVexport_writeTextFile(const char* prefix, const std::string& path, const std::string& text, char* message)
{
    KVsafeFile out;
    const std::string shown = KVutil_localPath(path);
    if (!out.open(path.c_str())) {
        KVutil_formatText(message, KV_MSG_SIZE, "%sunable to open \"%s\"", prefix, shown.c_str());
        KVutil_appendReason(message, KV_MSG_SIZE, out.errorText());
        return false;
    }
    // The commit belongs to the condition: a text that was written but could not be committed is a
    // write error too.
    if (!out.write(text.data(), text.size()) || !out.commit()) {
        KVutil_formatText(message, KV_MSG_SIZE, "%swrite error \"%s\"", prefix, shown.c_str());
        KVutil_appendReason(message, KV_MSG_SIZE, out.errorText());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// SFZ.

std::string KVsfz_heading()
{
    const std::string rule = "//" + std::string(83, '-') + "\r\n";
    // A hex escape swallows all hex digits after it, so the character following \xA0 must not be
    // 0-9, a-f or A-F. Keep this in mind when changing the words there.
    return rule + "// sfz Definition File\r\n" + "// \r\n" +
           "// this file was created with Orvanta's Kestrelvane\xCE\xA0Version 6.01\r\n" +
           "// for Cakewalk's virtual sampler \"Dimension\".\r\n" + rule;
}

// Opcodes under a group header apply to the regions that follow it, up to the next group. The text
// of a multisample's regions must therefore come directly after its own group.
std::string KVsfz_group(const KVmsl* multisample)
{
    std::string text = "\r\n\r\n<group> // parameters for the multi-sample \"" +
                       withoutLineBreaks(fieldText(multisample->name, sizeof multisample->name)) + "\"\r\n";
    const KVmappingsettings& mapping = multisample->mappingsettings;
    // Velocity limits are written just for a layer with mapTo 0. amp_veltrack=0 goes with them, so
    // that the player does not scale by velocity the loudness the layer was recorded with.
    if (mapping.mapTo == 0)
        text += "lovel=" + number(mapping.range_start) + "\r\nhivel=" + number(mapping.range_end) +
                "\r\namp_veltrack=0\r\n";
    return text + "\r\n";
}

std::string KVsfz_sampleName(const char* baseName, int multisample, int key)
{
    std::string base = KVutil_fileNamePart(baseName);
    // These characters start a header or separate an opcode from its value in SFZ, so a parser
    // could split the file name at them.
    for (char& c : base)
        if (c == '<' || c == '>' || c == '=')
            c = '_';
    // Blanks right after "sample=" could be skipped by a parser, and the name would no longer
    // match the file. Just the leading run is replaced: "  A B" becomes "__A B".
    for (size_t i = 0; i < base.size() && base[i] == ' '; ++i)
        base[i] = '_';
    return base + "-" + threeDigits(multisample) + "-" + threeDigits(key) + "-" + KVkey_noteName(key) + ".wav";
}

// The sample opcode stays last on the line because its value may contain spaces and runs to the
// line's end.
std::string KVsfz_region(int key, int lowKey, int highKey, const std::string& sampleName)
{
    return "<region> trigger=attack  pitch_keycenter=" + number(key) + " lokey=" + number(lowKey) +
           " hikey=" + number(highKey) + " sample=" + withoutLineBreaks(sampleName) + "\r\n";
}

// ---------------------------------------------------------------------------
// HALion.

const char* const KV_HALION_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vst-xml version=\"1.0\">\r\n<folder>\r\n";
// Closes the two elements that KV_HALION_HEAD leaves open, so it must follow the last region.
const char* const KV_HALION_TAIL = "</folder>\r\n</vst-xml>";

std::string KVexport_xmlText(const std::string& text)
{
    std::string out;
    // One pass over the source text: the ampersands of inserted entities are not looked at again
    // and so not escaped twice. The bytes of multi-byte UTF-8 characters match none of the cases
    // and pass through unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string KVhalion_sampleName(const char* baseName, const char* projectName, const char* multisampleName,
                                int key)
{
    return KVutil_fileNamePart(baseName) + " - " + KVutil_fileNamePart(projectName) + " - " +
           KVutil_fileNamePart(multisampleName) + " - " + threeDigits(key) + " - " + KVkey_noteName(key) + ".wav";
}

std::string KVhalion_region(const KVhalionRegion& r)
{
    std::string text = "\r\n<region id=\"" + number(r.id) + "\" name=\"NoteOn_" + threeDigits(r.multisample) + "_" +
                       threeDigits(r.key) + "\">\r\n";
    // The file name is the one free text in a region and needs escaping; the other values are
    // numbers.
    text += "<filename>" + KVexport_xmlText(r.fileName) + "</filename>\r\n";
    text += "<start>0</start>\r\n";
    // With the start at 0, the end is the frame count, one past the last frame's index: 48000
    // frames give 48000.
    text += "<end>" + number(r.frames) + "</end>\r\n";
    text += "<startKey>" + number(r.lowKey) + "</startKey>\r\n";
    text += "<endKey>" + number(r.highKey) + "</endKey>\r\n";
    if (r.velocity) {
        text += "<startVelocity>" + number(r.lowVelocity) + "</startVelocity>\r\n";
        text += "<endVelocity>" + number(r.highVelocity) + "</endVelocity>\r\n";
    }
    // The key as a frequency in equal temperament: key 69 gives 440.000000, key 60 gives
    // 261.625565. Dividing by 12.0 and not 12 keeps the semitones; an integer division would leave
    // whole octaves.
    text += "<pitch>" + fixed6(440.0 * std::pow(2.0, (r.key - 69) / 12.0)) + "</pitch>\r\n";
    if (r.loop) {
        text += "<loop type=\"sustain\" mode=\"continuous\">\r\n";
        text += "<start>" + number(r.loopStart) + "</start>\r\n";
        text += "<end>" + number(r.loopEnd) + "</end>\r\n";
        text += "<fade>0</fade>\r\n";
        text += "</loop>\r\n";
    }
    return text + "</region>\r\n";
}

// ---------------------------------------------------------------------------
// The writers.

KVexportResult KVexport_DimensionSFZ(const char* folder, const char* baseName, const char* extension,
                                     KVprj* project, ExportSettings word, char* message)
{
    static const char prefix[] = "KVexport_DimensionSFZ():\n\n";
    std::string base;
    std::string path;
    if (!KVexport_targetFile(prefix, folder, baseName, extension, project, &base, &path, message))
        return KVexportResult::Failed;
    KVexportJob job = KVexport_projectJob(prefix, project, word);

    // Every multisample gets its group, also one without an exported key.
    std::string text = KVsfz_heading();
    // The number of groups already in the text, which is also the index of the next one to write.
    int groups = 0;
    // Writes the missing groups up to and including the given one. If the first key belongs to
    // multisample 2, groups 0, 1 and 2 are added; the next key of multisample 2 adds none. Keys
    // must arrive in ascending multisample order, or a region would land under a later group.
    auto groupsUpTo = [&](int multisample) {
        for (; groups <= multisample; ++groups)
            text += KVsfz_group(&project->multisamples[groups]);
    };
    job.writeKey = [&](KVexportKey& key, char* error) {
        const std::string sample = KVsfz_sampleName(base.c_str(), key.multisample, key.key);
        // The WAV comes first, so a key whose file cannot be written leaves no region behind in
        // the text.
        if (!KVexport_writeKeyWav(KVexport_filePath(folder, sample, ""), key, error))
            return false;
        groupsUpTo(key.multisample);
        text += KVsfz_region(key.key, key.record->lowKey, key.record->highKey, sample);
        return true;
    };
    job.finish = [&](char* error) {
        // Adds the groups after the last exported key's multisample, and all of them if no key was
        // written.
        groupsUpTo(static_cast<int>(job.multisamples.size()) - 1);
        return KVexport_writeTextFile(prefix, path, text, error);
    };
    return KVexport_run(job, message);
}

KVexportResult KVexport_HALion(const char* folder, const char* baseName, const char* extension, KVprj* project,
                               ExportSettings word, std::string* mapping, char* message)
{
    static const char prefix[] = "KVexport_HALion():\n\n";
    std::string base;
    std::string path;
    if (!KVexport_targetFile(prefix, folder, baseName, extension, project, &base, &path, message))
        return KVexportResult::Failed;
    // KVexport_targetFile has already refused a null message, so the reason can be written here.
    if (!mapping) {
        KVutil_formatText(message, KV_MSG_SIZE, "%sillegal pointer (==NULL)", prefix);
        return KVexportResult::Failed;
    }
    KVexportJob job = KVexport_projectJob(prefix, project, word);

    const std::string projectName = fieldText(project->name, sizeof project->name);
    std::string text = KV_HALION_HEAD;
    // Runs over the whole export, not per multisample, and advances after a WAV was written, so
    // the ids have no gaps.
    int id = 0;
    job.writeKey = [&](KVexportKey& key, char* error) {
        const KVmsl& layer = *key.layer;
        const std::string sample = KVhalion_sampleName(base.c_str(), projectName.c_str(),
                                                       fieldText(layer.name, sizeof layer.name).c_str(), key.key);
        const std::string wavPath = KVexport_filePath(folder, sample, "");
        if (!KVexport_writeKeyWav(wavPath, key, error))
            return false;
        KVhalionRegion region;
        region.id = id++;
        region.multisample = key.multisample;
        region.key = key.key;
        // The file as this system finds it.
        region.fileName = KVutil_localPath(wavPath);
        // Block align is the size of one frame in bytes: 400 bytes of 16-bit stereo, at 4 bytes a
        // frame, give 100 frames. The test avoids a division by zero.
        region.frames = key.format.nBlockAlign > 0 ? key.noteBytes / key.format.nBlockAlign : 0;
        region.lowKey = key.record->lowKey;
        region.highKey = key.record->highKey;
        region.velocity = layer.mappingsettings.mapTo == 0;
        region.lowVelocity = layer.mappingsettings.range_start;
        region.highVelocity = layer.mappingsettings.range_end;
        region.loop = hasLoop(*key.record);
        region.loopStart = key.loopStart;
        region.loopEnd = key.loopEnd;
        text += KVhalion_region(region);
        return true;
    };
    job.finish = [&](char* error) {
        text += KV_HALION_TAIL;
        return KVexport_writeTextFile(prefix, path, text, error);
    };
    const KVexportResult result = KVexport_run(job, message);
    // The caller's string is touched on success alone; after a failure or a cancel it keeps its
    // former content.
    if (result == KVexportResult::Done)
        *mapping = text;
    return result;
}
