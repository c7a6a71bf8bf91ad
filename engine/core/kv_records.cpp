#include "kv_records.h"

#include "kv_prefs.h"
#include "kv_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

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
    // Zero pages of its own: the 128 projects are several hundred MiB on
    // paper, but a page stays untouched (and costs nothing) until a project
    // uses it. Not a heap block: the records hold no pointers, and a leak
    // checker reads every heap block whole at the program's exit, which here
    // took seconds and brought every page in.
    if (!s_projects) {
        void* pages = ::mmap(nullptr, KV_MAX_PROJECTS * sizeof(KVprj), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages != MAP_FAILED)
            s_projects = static_cast<KVprj*>(pages);
    }
    return s_projects;
}

KVprj* KVprj_array()
{
    return s_projects;
}

bool KVrecordsettings_sanitize(KVrecordsettings* s, const KVrecordsettings* fallback)
{
    bool finite = true;
    // Without a fallback a value that is no number becomes 0 (and the whole
    // is refused by the caller anyway).
    const KVrecordsettings none{};
    const KVrecordsettings& f = fallback ? *fallback : none;
    auto clamp = [&finite](double* value, double before, double high) {
        *value = KVutil_clampSetting(*value, before, 0.0, high, &finite);
    };
    clamp(&s->notelength1, f.notelength1, KV_MAX_NOTE_SECONDS);
    clamp(&s->notelength2, f.notelength2, KV_MAX_NOTE_SECONDS);
    clamp(&s->releaselength1, f.releaselength1, KV_MAX_RELEASE_SECONDS);
    clamp(&s->releaselength2, f.releaselength2, KV_MAX_RELEASE_SECONDS);
    // Sensitivities: detection works with 0.01 .. 1.0.
    clamp(&s->thresPrecisionIn, f.thresPrecisionIn, 1.0);
    clamp(&s->thresPrecisionOut, f.thresPrecisionOut, 1.0);
    clamp(&s->recpause, f.recpause, KV_MAX_PAUSE_SECONDS);
    clamp(&s->loopsearchlength, f.loopsearchlength, 100.0);
    clamp(&s->loopstart, f.loopstart, 100.0);
    clamp(&s->loopoutsearchstart, f.loopoutsearchstart, 100.0);
    clamp(&s->xfadelength, f.xfadelength, 100.0);
    clamp(&s->bfxfadelength, f.bfxfadelength, 100.0);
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

std::shared_ptr<KVprj> KVprj_copyOf(const KVprj* project)
{
    if (!project)
        return nullptr;
    // A job's copy is taken on the window's thread: only the slots in use and
    // the fields after them are copied into fresh zero pages of its own, so
    // the pages of the unused slots are neither read nor written. Copying all
    // 3 MiB stalled the window for tens of milliseconds in page faults, and so
    // did calloc's clearing once the heap served a copy.
    void* pages = ::mmap(nullptr, sizeof(KVprj), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
    auto* copy = static_cast<KVprj*>(pages);
    const int used = std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES));
    std::memcpy(copy->multisamples, project->multisamples, static_cast<size_t>(used) * sizeof(KVmsl));
    const size_t header = offsetof(KVprj, name);
    std::memcpy(reinterpret_cast<char*>(copy) + header, reinterpret_cast<const char*>(project) + header,
                sizeof(KVprj) - header);
    return std::shared_ptr<KVprj>(copy, [](KVprj* p) { ::munmap(p, sizeof(KVprj)); });
}
