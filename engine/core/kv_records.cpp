#include "kv_records.h"

#include "kv_prefs.h"
#include "kv_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

int KVmsl_controllerIndex(int controller)
{
    if (controller < 0 || controller > 120)
        return -1;
    if (controller < 32)
        return 2 * controller;
    if (controller < 64)
        return 2 * (controller - 32) + 1;
    return controller;
}

int KVmsl_controllerAtIndex(int index)
{
    if (index < 0 || index >= KV_CONTROLLERS)
        return -1;
    if (index < 64)
        return (index % 2 == 0) ? index / 2 : index / 2 + 32;
    return index;
}

void KVprj_initNew(KVprj* project, const KVprj* current)
{
    project->name[0] = '\0';
    project->folder[0] = '\0';
    KVutil_copyText(project->datapath, g_prefs.datapath);
    project->multisampleCount = 0;
    project->currentMultisample = 0;
    project->listTopRow = 0;
    project->reserved = current ? current->reserved : 0;
    project->currentKey = -1;
    project->modified = 0;
}

void KVkey_initNew(KVmsl_key* key, int keyNumber)
{
    std::memset(key, 0, sizeof *key);
    key->autogain = 1;
    key->extendDown = 1;
    key->extendUp = 1;
    key->lowKey = static_cast<uint8_t>(keyNumber);
    key->highKey = static_cast<uint8_t>(keyNumber);
    KVutil_copyText(key->name, "Noname");
    key->clickPop = 1;
    key->zeroCrossing = 1;
    key->xfadeCurve = KV_DEFAULT_CURVE;
    key->bfXfadeCurve = KV_DEFAULT_CURVE;
}

void KVmsl_initNew(KVmsl* ms, int channelEntries)
{
    ms->name[0] = '\0';
    ms->MIDIoutChannel = g_prefs.MIDIoutChannel;
    ms->MIDIoutProgram_active = g_prefs.MIDIoutProgram_active;
    ms->MIDIoutProgram = g_prefs.MIDIoutProgram;
    ms->AutoSendReset = g_prefs.AutoSendReset;
    ms->MIDIoutAttackVelocity = g_prefs.MIDIoutAttackVelocity;
    ms->MIDIoutReleaseVelocity = g_prefs.MIDIoutReleaseVelocity;
    ms->MIDIoutAfterTouch = g_prefs.MIDIoutAfterTouch;
    KVutil_copyText(ms->AudioInFormat, g_prefs.AudioInFormat);
    KVutil_copyText(ms->MIDIoutDevice, g_prefs.MIDIoutDevice);
    KVutil_copyText(ms->AudioInDevice, g_prefs.AudioInDevice);
    ms->recordsettings = g_prefs.recordsettings;
    KVutil_terminate(ms->recordsettings.xfadetype);
    KVutil_terminate(ms->recordsettings.bfxfadetype);

    std::memset(ms->controllers, 0, sizeof ms->controllers);

    if (channelEntries < 0)
        channelEntries = 0;
    if (channelEntries > KV_MAX_AUDIO_IN_DEVICES)
        channelEntries = KV_MAX_AUDIO_IN_DEVICES;
    ms->AudioInChannelCount = channelEntries;
    for (int i = 0; i < KV_MAX_AUDIO_IN_DEVICES; ++i) {
        ms->AudioInChannelL[i] = -1;
        ms->AudioInChannelR[i] = -1;
    }

    ms->mappingsettings.range_start = 0;
    ms->mappingsettings.range_end = 127;
    ms->mappingsettings.mapTo = 0;

    for (int k = 0; k < KV_KEYS; ++k)
        KVkey_initNew(&ms->keys[k], k);

    ms->KBrangeIn = 48;
    ms->KBrangeOut = 79;
}

static KVprj* s_projects = nullptr;

KVprj* KVprj_allocateArray()
{
    // calloc: the 128 projects are several hundred MiB on paper, but the pages
    // stay untouched (and cost nothing) until a project is used.
    if (!s_projects)
        s_projects = static_cast<KVprj*>(std::calloc(KV_MAX_PROJECTS, sizeof(KVprj)));
    return s_projects;
}

KVprj* KVprj_array()
{
    return s_projects;
}

namespace {

// A value that is not a finite number takes its fallback's (0 without one)
// and counts against the whole; then it is kept inside low..high.
void sanitize(double* value, const double* fallback, double low, double high, bool* finite)
{
    if (!std::isfinite(*value)) {
        *finite = false;
        *value = fallback && std::isfinite(*fallback) ? *fallback : 0.0;
    }
    *value = *value < low ? low : (*value > high ? high : *value);
}

} // namespace

bool KVrecordsettings_sanitize(KVrecordsettings* s, const KVrecordsettings* fallback)
{
    bool finite = true;
    const KVrecordsettings* f = fallback;
    sanitize(&s->notelength1, f ? &f->notelength1 : nullptr, 0.0, KV_MAX_NOTE_SECONDS, &finite);
    sanitize(&s->notelength2, f ? &f->notelength2 : nullptr, 0.0, KV_MAX_NOTE_SECONDS, &finite);
    sanitize(&s->releaselength1, f ? &f->releaselength1 : nullptr, 0.0, KV_MAX_RELEASE_SECONDS, &finite);
    sanitize(&s->releaselength2, f ? &f->releaselength2 : nullptr, 0.0, KV_MAX_RELEASE_SECONDS, &finite);
    // Sensitivities: detection works with 0.01 .. 1.0.
    sanitize(&s->thresPrecisionIn, f ? &f->thresPrecisionIn : nullptr, 0.0, 1.0, &finite);
    sanitize(&s->thresPrecisionOut, f ? &f->thresPrecisionOut : nullptr, 0.0, 1.0, &finite);
    sanitize(&s->recpause, f ? &f->recpause : nullptr, 0.0, KV_MAX_PAUSE_SECONDS, &finite);
    sanitize(&s->loopsearchlength, f ? &f->loopsearchlength : nullptr, 0.0, 100.0, &finite);
    sanitize(&s->loopstart, f ? &f->loopstart : nullptr, 0.0, 100.0, &finite);
    sanitize(&s->loopoutsearchstart, f ? &f->loopoutsearchstart : nullptr, 0.0, 100.0, &finite);
    sanitize(&s->xfadelength, f ? &f->xfadelength : nullptr, 0.0, 100.0, &finite);
    sanitize(&s->bfxfadelength, f ? &f->bfxfadelength : nullptr, 0.0, 100.0, &finite);
    s->latency = s->latency < 0 ? 0 : (s->latency > KV_MAX_LATENCY_MS ? KV_MAX_LATENCY_MS : s->latency);
    if (s->autoloop > KV_LOOP_FORWARD_BACKWARD)
        s->autoloop = KV_LOOP_FORWARD_BACKWARD;
    return finite;
}

void KVmsl_clampMidiValues(KVmsl* ms)
{
    ms->MIDIoutChannel = KVmidi_clampChannel(ms->MIDIoutChannel);
    ms->MIDIoutProgram = KVmidi_clampValue(ms->MIDIoutProgram);
    ms->MIDIoutAttackVelocity = KVmidi_clampValue(ms->MIDIoutAttackVelocity);
    ms->MIDIoutReleaseVelocity = KVmidi_clampValue(ms->MIDIoutReleaseVelocity);
    ms->MIDIoutAfterTouch = KVmidi_clampValue(ms->MIDIoutAfterTouch);
    for (KVcontroller& c : ms->controllers)
        c.value = KVmidi_clampValue(c.value);
    ms->mappingsettings.range_start = KVmidi_clampValue(ms->mappingsettings.range_start);
    ms->mappingsettings.range_end = KVmidi_clampValue(ms->mappingsettings.range_end);
}
