#include "kv_prefs.h"

#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_util.h"

#include <cfloat>
#include <cstring>

KVprefs g_prefs;

std::string KVprefs_filePath()
{
    return KVutil_joinPath(g_dataFolder, "Kestrelvane.prefs");
}

void KVprefs_reset()
{
    std::memset(&g_prefs, 0, sizeof g_prefs);
}

void KVprefs_setDefaults()
{
    KVprefs& p = g_prefs;
    // A data folder too long for the field is cut; the field stays terminated.
    KVutil_formatText(p.datapath, sizeof p.datapath, "%s\\Data", g_dataFolder);

    p.MIDIoutChannel = 0;
    p.AutoSendReset = 1;
    p.MIDIoutProgram_active = 1;
    p.MIDIoutProgram = 0;
    p.MIDIoutAttackVelocity = 64;
    p.MIDIoutReleaseVelocity = 0;
    p.MIDIoutAfterTouch = 0;
    KVutil_copyText(p.AudioInFormat, "44.1KHz, Stereo, 16bit");

    KVrecordsettings& r = p.recordsettings;
    r.notelength1 = 2.5;
    r.notelength2_active = 0;
    r.notelength2 = 1.5;
    r.releaselength1 = 0.0;
    r.releaselength2_active = 0;
    r.releaselength2 = 0.0;
    r.clickpopred = 1;
    r.zerocrossing = 1;
    r.latency = 21;
    r.thresPrecisionIn = 0.6;
    r.thresPrecisionOut = 0.5;
    r.recpause = 3.5;
    r.autoloop = 0;
    r.autogain = 1;
    r.loopsearchlength = 1.0;
    r.loopstart = 30.0;
    r.loopoutsearchstart = 55.0;
    r.xfadelength = 0.2;
    KVutil_copyText(r.xfadetype, "Exponential^2");
    r.bfxfadelength = 0.5;
    KVutil_copyText(r.bfxfadetype, "Exponential^2");

    p.reserved4 = 1;
    p.MIDIinChannel = 0;
    p.MIDIthru = 0;
    p.enableOscillator = 0;
    p.oscillatorType = 1;
    p.oscillatorVolume = 0.7;
    p.enableKeySamplePlayback = 0;
    p.enableBeepPlayback = 0;
    p.enableMidiPlayback = 0;
    p.stepSelectInterval = 6;
    p.reserved5 = 4;
    p.reserved7 = 0;
    p.promptWhenDeleting = 1;
    p.showPrjWizardAtStartup = 1;
    p.reserved9 = 2;
    p.ClickPopRedFade_in = 25;
    p.ClickPopRedFade_out = 25;
    p.loadPrjAtStartup = 1;
    const int32_t r10[4] = {-1000, 20, 1000, 488};
    std::memcpy(p.reserved10, r10, sizeof r10);
    for (int16_t& v : p.reserved11)
        v = 1;
    p.reserved12 = 0;
    p.noteInSensitivity = 0.9;
    p.noteOutSensitivity = 0.5;
    p.reserved13 = 1;
    KVutil_copyText(p.reservedInstrumentName, "MyInstrument");
    KVutil_copyText(p.reservedDatapath, p.datapath);
    const int32_t r15[4] = {0, 15, 0, 0};
    const int32_t r16[4] = {1, 0, 2, 1};
    std::memcpy(p.reserved15, r15, sizeof r15);
    std::memcpy(p.reserved16, r16, sizeof r16);
    p.reserved17 = 6;
    p.reserved18 = 10.0;
    p.reserved19 = 0.0;
    p.reserved20 = 0;
    p.reserved21 = 1;
    p.reserved22 = 1;
    p.reserved24[0] = 1;
    p.reserved24[1] = 1;
}

void KVprefs_terminateTexts(KVprefs* p)
{
    KVutil_terminate(p->datapath);
    KVutil_terminate(p->MIDIoutDevice);
    KVutil_terminate(p->AudioInDevice);
    KVutil_terminate(p->AudioInFormat);
    KVutil_terminate(p->recordsettings.xfadetype);
    KVutil_terminate(p->recordsettings.bfxfadetype);
    KVutil_terminate(p->MIDIinDevice);
    KVutil_terminate(p->AudioOutDevice);
    KVutil_terminate(p->SampleEditor);
    KVutil_terminate(p->TempDir);
    KVutil_terminate(p->reservedInstrumentName);
    KVutil_terminate(p->reservedDatapath);
}

void KVprefs_sanitize(KVprefs* p, const KVprefs& before)
{
    KVprefs_terminateTexts(p);
    KVrecordsettings_sanitize(&p->recordsettings, &before.recordsettings);
    p->MIDIoutChannel = KVmidi_clampChannel(p->MIDIoutChannel);
    p->MIDIoutProgram = KVmidi_clampValue(p->MIDIoutProgram);
    p->MIDIoutAttackVelocity = KVmidi_clampValue(p->MIDIoutAttackVelocity);
    p->MIDIoutReleaseVelocity = KVmidi_clampValue(p->MIDIoutReleaseVelocity);
    p->MIDIoutAfterTouch = KVmidi_clampValue(p->MIDIoutAfterTouch);
    if (p->MIDIinChannel < 0 || p->MIDIinChannel > 16) // 16: every channel
        p->MIDIinChannel = 16;
    p->oscillatorVolume = KVutil_clampSetting(p->oscillatorVolume, before.oscillatorVolume, 0.0, 1.0);
    p->noteInSensitivity = KVutil_clampSetting(p->noteInSensitivity, before.noteInSensitivity, 0.0, 1.0);
    p->noteOutSensitivity = KVutil_clampSetting(p->noteOutSensitivity, before.noteOutSensitivity, 0.0, 1.0);
    p->reserved18 = KVutil_clampSetting(p->reserved18, before.reserved18, -DBL_MAX, DBL_MAX);
    p->reserved19 = KVutil_clampSetting(p->reserved19, before.reserved19, -DBL_MAX, DBL_MAX);
}

void KVprefs_load()
{
    const std::string path = KVprefs_filePath();
    FILE* f = KVutil_fopen(path.c_str(), "rb");
    if (!f)
        return;
    // The length is the file's only test: anything but the exact block size is
    // ignored as a whole.
    if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == KV_PREFS_SIZE
        && std::fseek(f, 0, SEEK_SET) == 0) {
        const KVprefs before = g_prefs;
        KVprefs loaded = g_prefs;
        const size_t got = std::fread(&loaded, 1, sizeof loaded, f);
        // A short read keeps the defaults behind the bytes that came in.
        std::memcpy(&g_prefs, &loaded, got);
        KVprefs_sanitize(&g_prefs, before);
    }
    std::fclose(f);
}

int KVprefs_save()
{
    const std::string path = KVprefs_filePath();
    char message[KV_MSG_SIZE];
    return KVutil_writeWholeFile(path.c_str(), &g_prefs, sizeof g_prefs, message, sizeof message) ? 1 : 0;
}

int KVprefs_midiInChannel()
{
    return __atomic_load_n(&g_prefs.MIDIinChannel, __ATOMIC_RELAXED);
}

int KVprefs_midiThru()
{
    return __atomic_load_n(&g_prefs.MIDIthru, __ATOMIC_RELAXED);
}

void KVprefs_setMidiInChannel(int channel)
{
    __atomic_store_n(&g_prefs.MIDIinChannel, static_cast<int16_t>(channel), __ATOMIC_RELAXED);
}

void KVprefs_setMidiThru(int on)
{
    __atomic_store_n(&g_prefs.MIDIthru, static_cast<int16_t>(on), __ATOMIC_RELAXED);
}
