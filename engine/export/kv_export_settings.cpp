// The export settings word and the name templates of exported files.
#include "kv_export.h"

#include "kv_keyfiles.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cstring>

// Turns the export settings word into a concrete sample format and switches, and a name template
// into a file name and path. The format readers mask out their own bits of the word and fall back
// on the key's own value when those bits name no listed choice; the target format combines them.
// Names go through one expansion, which both the check before rendering and the writers call, so
// both must pass the same template and rule to get the same name. Nothing here keeps state between
// calls.
const char* const KV_EXPORT_LONG_TEMPLATE = "<#prj#>-<#msi#>-<#ms#>-<#mn#>-<#kn#>-<#n#>";
const char* const KV_EXPORT_SHORT_TEMPLATE = "noname-<#msi#>-<#mn#>";

uint32_t KVexport_targetRate(ExportSettings word, uint32_t keyRate)
{
    switch (word & KV_EXPORT_RATE_MASK) {
    case KV_EXPORT_RATE_11025: return 11025;
    case KV_EXPORT_RATE_22050: return 22050;
    case KV_EXPORT_RATE_44100: return 44100;
    case KV_EXPORT_RATE_48000: return 48000;
    case KV_EXPORT_RATE_96000: return 96000;
    case KV_EXPORT_RATE_192000: return 192000;
    default: return keyRate;
    }
}

int KVexport_targetBits(ExportSettings word, int keyBits)
{
    switch (word & KV_EXPORT_DEPTH_MASK) {
    case KV_EXPORT_DEPTH_8: return 8;
    case KV_EXPORT_DEPTH_16: return 16;
    case KV_EXPORT_DEPTH_24: return 24;
    default: return keyBits;
    }
}

// All three mono choices give one channel here; which of them was chosen has to be read separately
// through KVexport_channelChoice.
int KVexport_targetChannels(ExportSettings word, int keyChannels)
{
    switch (word & KV_EXPORT_CHANNELS_MASK) {
    case KV_EXPORT_CHANNELS_STEREO: return 2;
    case KV_EXPORT_CHANNELS_MONO_MIX:
    case KV_EXPORT_CHANNELS_MONO_LEFT:
    case KV_EXPORT_CHANNELS_MONO_RIGHT: return 1;
    default: return keyChannels;
    }
}

// The bits stay in place, unshifted, so the result compares directly with the KV_EXPORT_CHANNELS
// constants.
int32_t KVexport_channelChoice(ExportSettings word)
{
    return static_cast<int32_t>(word & KV_EXPORT_CHANNELS_MASK);
}

int32_t KVexport_optionField(ExportSettings word)
{
    return static_cast<int32_t>(word & KV_EXPORT_OPTION_FIELD);
}

bool KVexport_adjustsLevels(ExportSettings word)
{
    // On only when the ON flag is set and the OFF flag clear; neither or both set counts as off.
    return (word & (KV_EXPORT_LEVELS_OFF | KV_EXPORT_LEVELS_ON)) == KV_EXPORT_LEVELS_ON;
}

bool KVexport_removesAfterLoopOut(ExportSettings word)
{
    return (word & (KV_EXPORT_TRIM_OFF | KV_EXPORT_TRIM_ON)) == KV_EXPORT_TRIM_ON;
}

bool KVexport_onlyLoops(ExportSettings word)
{
    return (word & KV_EXPORT_ONLY_LOOPS) != 0;
}

// A nonzero fixedBits overrides the depth in the word; with 0, the word decides and the rendered
// depth is the fallback.
KVwaveformat KVexport_targetFormat(ExportSettings word, const KVwaveformat& rendered, int fixedBits)
{
    return KVwav_pcmFormat(
        KVexport_targetRate(word, rendered.nSamplesPerSec),
        static_cast<uint16_t>(KVexport_targetChannels(word, rendered.nChannels)),
        static_cast<uint16_t>(fixedBits ? fixedBits : KVexport_targetBits(word, rendered.wBitsPerSample)));
}

std::string KVexport_expandNameTemplate(const KVprj* project, int multisample, int key,
                                        const char* nameTemplate, KVnameRule rule)
{
    std::string out;
    // Bad arguments give an empty name; the range checks also guard the array indexing below.
    if (!project || !nameTemplate || multisample < 0 || multisample >= KV_MAX_MULTISAMPLES || key < 0 ||
        key >= KV_KEYS)
        return out;
    const KVmsl& layer = project->multisamples[multisample];
    // Record fields may come from a file without their terminator.
    auto field = [](const char* text, size_t size) { return std::string(text, KVutil_textLength(text, size)); };
    char number[16];
    // Each branch advances p itself. With multisample 3 and key 60, "noname-<#msi#>-<#mn#>"
    // expands to "noname-03-060".
    for (const char* p = nameTemplate; *p;) {
        if (*p != '<') {
            out += *p++;
            continue;
        }
        // Moves p past the tag only on a match. The closing "#>" is compared too, so "<#ms#>"
        // cannot match the start of "<#msi#>".
        auto token = [&p](const char* t) {
            const size_t n = std::strlen(t);
            if (std::strncmp(p, t, n) != 0)
                return false;
            p += n;
            return true;
        };
        if (token("<#prj#>")) {
            out += field(project->name, sizeof project->name);
        } else if (token("<#ms#>")) {
            out += field(layer.name, sizeof layer.name);
        } else if (token("<#msi#>")) {
            KVutil_formatText(number, sizeof number, "%02d", multisample);
            out += number;
        } else if (token("<#mn#>")) {
            KVutil_formatText(number, sizeof number, "%03d", key);
            out += number;
        } else if (token("<#kn#>")) {
            std::string name = field(layer.keys[key].name, sizeof layer.keys[key].name);
            // A blank key name falls back to the multisample's name, then the project's, then
            // "Sample"; the other rules leave it blank.
            if (rule == KVnameRule::CardNamedKeys) {
                const auto blank = [](const std::string& text) {
                    return text.find_first_not_of(" \t") == std::string::npos;
                };
                if (blank(name))
                    name = field(layer.name, sizeof layer.name);
                if (blank(name))
                    name = field(project->name, sizeof project->name);
                if (blank(name))
                    name = "Sample";
            }
            out += name;
        } else if (token("<#n#>")) {
            out += KVkey_noteName(key);
        } else {
            // Only the '<' of an unknown tag is copied; the rest follows as ordinary text, so the
            // tag stays in the name.
            out += *p++;
        }
    }
    if (rule != KVnameRule::Plain) {
        // Four characters, as many as in ".wav", stand in for the extension while the card name is
        // made, then are cut off because KVexport_filePath appends the real one. The cut relies on
        // the result still ending in them.
        const std::string fourBytes = "....";
        const std::string name = KVutil_cardFileName(out, fourBytes);
        return name.substr(0, name.size() - fourBytes.size());
    }
    return KVutil_fileNamePart(out.c_str());
}

bool KVexport_fileName(const KVprj* project, int multisample, int key, const char* nameTemplate,
                       const char* prefix, std::string* name, char* message, KVnameRule rule)
{
    *name = KVexport_expandNameTemplate(project, multisample, key, nameTemplate, rule);
    // The name is handed back even when it is refused.
    if (KVutil_isUsableFileName(*name))
        return true;
    if (message) {
        // Unlike the expansion, this needs a valid project and multisample. The name's print
        // length is capped at its field size because it may lack a terminator.
        const KVmsl& layer = project->multisamples[multisample];
        KVutil_formatText(message, KV_MSG_SIZE,
                          "%sThe naming scheme gives the file name \"%s\" for Key %d of the Multi-Sample "
                          "\"%.*s\", which cannot be used.\nPlease change the naming scheme.",
                          prefix ? prefix : "", name->c_str(), key, static_cast<int>(sizeof layer.name),
                          layer.name);
    }
    return false;
}

std::string KVexport_filePath(const char* folder, const std::string& name, const char* extension)
{
    std::string path = folder ? folder : "";
    // One trailing separator is dropped, so a folder given with or without it yields the same
    // path.
    if (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    path += '\\';
    path += name;
    path += extension;
    return path;
}
