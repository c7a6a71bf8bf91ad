/*
 * Writes a project, settings or WAV file in one of two versions. kvWriteVersion picks a helper by
 * kind, and the helper builds its content from constants and the version number, not from the
 * folder, before handing it to the program's writer. The settings helper works on the global
 * g_prefs, so calling it replaces the preferences held in memory.
 */
#include "kv_write_versions.h"

#include "kv_prefs.h"
#include "kv_projectfile.h"
#include "kv_records.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The project comes from calloc, so it must go back through free and not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

bool saveProject(int version, const std::string& folder, std::string* message)
{
    // Zeroed memory keeps bytes that the set-up calls leave alone from varying between runs.
    std::unique_ptr<KVprj, FreeDeleter> project(static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))));
    KVprj_initNew(project.get(), nullptr);
    // Nothing of the folder it is written in, so the versions compare.
    KVutil_copyText(project->datapath, "Data");
    // Versions of different length, so a mix of both cannot pass for either.
    project->multisampleCount = version == 0 ? 1 : 3;
    for (int m = 0; m < project->multisampleCount; ++m) {
        KVmsl_initNew(&project->multisamples[m], 0);
        KVutil_formatText(project->multisamples[m].name, KV_NAME_SIZE, "Layer %d of version %d", m, version);
    }
    char text[KV_MSG_SIZE] = "";
    const bool ok = KVprj_saveAs(project.get(), folder.c_str(), "Crash", text, sizeof text) == 1;
    *message = text;
    return ok;
}

// Unlike the other two helpers, this one leaves message untouched on success.
bool saveSettings(int version, std::string* message)
{
    KVprefs_reset();
    KVprefs_setDefaults();
    // Nothing of the folder it is written in, so the versions compare.
    std::memset(g_prefs.datapath, 0, sizeof g_prefs.datapath);
    // The arrays are cleared to their full size, since ending the text at its first character
    // would leave the rest of an old path behind it.
    std::memset(g_prefs.reservedDatapath, 0, sizeof g_prefs.reservedDatapath);
    KVutil_formatText(g_prefs.SampleEditor, sizeof g_prefs.SampleEditor, "editor of version %d", version);
    g_prefs.stepSelectInterval = static_cast<int16_t>(6 + version);
    const bool ok = KVprefs_save() == 1;
    if (!ok)
        *message = "the settings could not be saved";
    return ok;
}

bool saveWav(int version, const std::string& folder, std::string* message)
{
    KVwaveformat format{};
    KVwav_formatFromName("44.1KHz, Stereo, 16bit", &format);
    // About a megabyte: long enough that a kill often lands inside the data.
    const size_t frames = version == 0 ? 250000 : 180000;
    // Four bytes per 16-bit stereo frame: 1,000,000 bytes for version 0 and 720,000 for version 1.
    std::vector<uint8_t> data(frames * format.nBlockAlign);
    // The bytes step by 3 in version 0 and by 4 in version 1, wrapping at 256, so they agree only
    // where i is a multiple of 256.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * (version + 3));
    uint8_t smpl[KV_SMPL_CHUNK_SIZE];
    // The last argument follows the frame count, 249000 or 179000, so this chunk differs between
    // the versions too.
    KVwav_initSmplChunk(smpl, &format, 60, 1000, static_cast<int32_t>(frames) - 1000);
    char text[KV_MSG_SIZE] = "";
    const std::string path = folder + "/" + kvWriteTargetName(KVwriteKind::Wav);
    const bool ok = KVwav_writeFile(path.c_str(), &format, data.data(), static_cast<uint32_t>(data.size()), smpl,
                                    KV_SMPL_CHUNK_SIZE, nullptr, 0, text) == 1;
    *message = text;
    return ok;
}

} // namespace

// Only saveWav takes its name from here. The project's name has to agree with the "Crash" that
// saveProject passes to its writer.
std::string kvWriteTargetName(KVwriteKind kind)
{
    switch (kind) {
    case KVwriteKind::Project: return "Crash.KVprj";
    case KVwriteKind::Settings: return "Kestrelvane.prefs";
    case KVwriteKind::Wav: return "C 3.wav";
    }
    return std::string();
}

bool kvWriteVersion(KVwriteKind kind, int version, const std::string& folder, std::string* message)
{
    switch (kind) {
    case KVwriteKind::Project: return saveProject(version, folder, message);
    case KVwriteKind::Settings: return saveSettings(version, message);
    case KVwriteKind::Wav: return saveWav(version, folder, message);
    }
    // Reached only by a value outside the enumeration; message is then left as it was.
    return false;
}
