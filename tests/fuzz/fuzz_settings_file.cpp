// Fuzz target: the settings file. Whatever its bytes, loading it leaves a
// block whose texts are terminated, whose recording settings are finite and in
// range and whose MIDI values fit a message; saving and loading that block
// again changes nothing. The input is laid over the default block, so every
// input is a file of the one size the loader takes.
#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_fuzz_input.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool inRange(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

bool terminated(const char* field, size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

void check(const KVprefs& p)
{
    const KVrecordsettings& r = p.recordsettings;
    const bool ok = inRange(r.notelength1, 0, KV_MAX_NOTE_SECONDS) && inRange(r.notelength2, 0, KV_MAX_NOTE_SECONDS)
        && inRange(r.releaselength1, 0, KV_MAX_RELEASE_SECONDS) && inRange(r.releaselength2, 0, KV_MAX_RELEASE_SECONDS)
        && inRange(r.thresPrecisionIn, 0, 1) && inRange(r.thresPrecisionOut, 0, 1)
        && inRange(r.recpause, 0, KV_MAX_PAUSE_SECONDS) && inRange(r.loopsearchlength, 0, 100)
        && inRange(r.loopstart, 0, 100) && inRange(r.loopoutsearchstart, 0, 100) && inRange(r.xfadelength, 0, 100)
        && inRange(r.bfxfadelength, 0, 100) && r.latency >= 0 && r.latency <= KV_MAX_LATENCY_MS && r.autoloop <= 2
        && p.MIDIoutChannel >= 0 && p.MIDIoutChannel <= 15 && p.MIDIoutProgram >= 0 && p.MIDIoutProgram <= 127
        && p.MIDIoutAttackVelocity >= 0 && p.MIDIoutAttackVelocity <= 127 && p.MIDIoutReleaseVelocity >= 0
        && p.MIDIoutReleaseVelocity <= 127 && p.MIDIoutAfterTouch >= 0 && p.MIDIoutAfterTouch <= 127
        && p.MIDIinChannel >= 0 && p.MIDIinChannel <= 16 && inRange(p.oscillatorVolume, 0, 1)
        && inRange(p.noteInSensitivity, 0, 1) && inRange(p.noteOutSensitivity, 0, 1) && std::isfinite(p.reserved18)
        && std::isfinite(p.reserved19) && terminated(p.datapath, sizeof p.datapath)
        && terminated(p.MIDIoutDevice, sizeof p.MIDIoutDevice) && terminated(p.AudioInDevice, sizeof p.AudioInDevice)
        && terminated(p.AudioInFormat, sizeof p.AudioInFormat) && terminated(r.xfadetype, sizeof r.xfadetype)
        && terminated(r.bfxfadetype, sizeof r.bfxfadetype) && terminated(p.MIDIinDevice, sizeof p.MIDIinDevice)
        && terminated(p.AudioOutDevice, sizeof p.AudioOutDevice) && terminated(p.SampleEditor, sizeof p.SampleEditor)
        && terminated(p.TempDir, sizeof p.TempDir);
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const KVprefs defaults = [] {
        const std::string& folder = KVfuzz_scratchFolder();
        KVinit_setFolders(folder.c_str(), folder.c_str());
        KVprefs_reset();
        KVprefs_setDefaults();
        return g_prefs;
    }();
    KVprefs block = defaults;
    std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
    // The settings path is a record path (folders joined with a backslash):
    // written through the file layer, it is the file the loader reads, inside
    // the scratch folder that goes at the end.
    const std::string path = KVprefs_filePath();
    FILE* f = KVutil_fopen(path.c_str(), "wb");
    if (!f || std::fwrite(&block, 1, sizeof block, f) != sizeof block || std::fclose(f) != 0)
        std::abort();

    g_prefs = defaults;
    KVprefs_load();
    check(g_prefs);
    const KVprefs loaded = g_prefs;
    if (KVprefs_save() != 1)
        std::abort();
    g_prefs = defaults;
    KVprefs_load();
    if (std::memcmp(&loaded, &g_prefs, sizeof loaded) != 0)
        __builtin_trap();
    return 0;
}
