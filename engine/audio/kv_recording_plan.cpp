// Which keys a pass records and with what lengths, automatic layer ranges
// and the loop state.
#include "kv_estimate.h"

#include <algorithm>

namespace {

// The key range as indices that are safe whatever a project file held.
void keyRange(const KVmsl* m, int* low, int* high)
{
    *low = std::max<int>(0, m->KBrangeIn);
    *high = std::min<int>(KV_KEYS - 1, m->KBrangeOut);
}

int usedMultisamples(const KVprj* project)
{
    // The count comes from the project, so it is clamped before it bounds loops over the layers or
    // the fixed-size entries array in KVprj_autoMappingRanges.
    return std::clamp<int>(project->multisampleCount, 0, KV_MAX_MULTISAMPLES);
}

} // namespace

// The tests run in order of precedence: a missing sample outranks the lock, and the lock outranks
// an unfinished key.
bool KVmsl_passRecordsKey(const KVmsl_key& key, bool keepLocked, bool onlyEmpty, bool unfinished)
{
    if (!key.hasSample)
        return true;
    if (keepLocked && key.locked)
        return false;
    // With onlyEmpty set, a key that already has a sample is taken again only if it is unfinished.
    return !onlyEmpty || unfinished;
}

// Interpolates linearly by the key's place between the lowest and highest selected keys. With keys
// 36, 48 and 60 selected and note lengths 4 s and 2 s, key 48 has x = 12/24 and gets 3 s. Either
// output pointer may be null.
void KVmsl_keyRecordingLengths(const KVmsl* m, int key, double* noteSeconds, double* releaseSeconds)
{
    // Zeroed before the checks, so every early return leaves 0 in both outputs.
    if (noteSeconds)
        *noteSeconds = 0.0;
    if (releaseSeconds)
        *releaseSeconds = 0.0;
    if (!m)
        return;
    int low, high;
    keyRange(m, &low, &high);
    // The range test must come first, as it guards the index into keys.
    if (key < low || key > high || !m->keys[key].selected)
        return;

    int first = key, last = key;
    for (int k = low; k <= high; ++k) {
        if (m->keys[k].selected) {
            first = std::min(first, k);
            last = std::max(last, k);
        }
    }
    const KVrecordsettings& rs = m->recordsettings;
    double note = rs.notelength1;
    double release = rs.releaselength1;
    // A single selected key has no span to divide by and keeps the first lengths.
    if (first != last) {
        const double x = double(key - first) / double(last - first);
        // An inactive second length falls back to the first, which makes the length constant over
        // the span.
        const double note2 = rs.notelength2_active ? rs.notelength2 : rs.notelength1;
        const double release2 = rs.releaselength2_active ? rs.releaselength2 : rs.releaselength1;
        note = x * note2 + (1.0 - x) * rs.notelength1;
        release = x * release2 + (1.0 - x) * rs.releaselength1;
    }
    if (noteSeconds)
        *noteSeconds = note;
    if (releaseSeconds)
        *releaseSeconds = release;
}

void KVprj_autoMappingRanges(KVprj* project, int selected, bool all, int overlap)
{
    if (!project)
        return;
    const int count = usedMultisamples(project);
    if (selected < 0 || selected >= count)
        return;
    const int32_t mapTo = project->multisamples[selected].mappingsettings.mapTo;

    struct Entry {
        int index;
        int value;
    };
    Entry entries[KV_MAX_MULTISAMPLES];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const KVmsl& m = project->multisamples[i];
        if (m.mappingsettings.mapTo == mapTo)
            entries[n++] = {i, mapTo == 2 ? m.MIDIoutAfterTouch : m.MIDIoutAttackVelocity};
    }
    // Selection sort: each position takes the first entry holding the smallest
    // remaining value, so layers of equal value may swap places.
    for (int i = 0; i < n; ++i) {
        int smallest = i;
        for (int j = i + 1; j < n; ++j)
            if (entries[j].value < entries[smallest].value)
                smallest = j;
        std::swap(entries[i], entries[smallest]);
    }
    // Each layer covers the values above the next lower layer's up to its own,
    // widened by the overlap: half below (rounded down), the rest above.
    for (int j = 0; j < n; ++j) {
        // Unselected layers are still sorted in, because the selected one needs its neighbours'
        // values.
        if (!all && entries[j].index != selected)
            continue;
        // For values 40, 80 and 127 with overlap 5, the middle layer gets 40 + 1 - 2 = 39 to 80 +
        // 3 = 83.
        int start = j == 0 ? 0 : std::max(0, entries[j - 1].value + 1 - overlap / 2);
        const int end = j == n - 1 ? 127 : std::min(127, entries[j].value + (overlap + 1) / 2);
        // Layers of equal value could otherwise start above their end: for 64, 64, 100 without
        // overlap, the second would run from 65 to 64.
        start = std::min(start, end);
        KVmappingsettings& ms = project->multisamples[entries[j].index].mappingsettings;
        ms.range_start = start;
        ms.range_end = end;
    }
}

int KVprj_loopState(const KVprj* project)
{
    if (!project)
        return KV_LOOPS_NONE;
    // Stays -1 until a selected key with a sample is met; that key sets the state the others are
    // compared with.
    int state = -1;
    const int count = usedMultisamples(project);
    for (int i = 0; i < count; ++i) {
        const KVmsl& m = project->multisamples[i];
        int low, high;
        keyRange(&m, &low, &high);
        for (int k = low; k <= high; ++k) {
            const KVmsl_key& key = m.keys[k];
            if (!key.selected || !key.hasSample)
                continue;
            const int loops = key.loopMode != KV_LOOP_NONE ? KV_LOOPS_ALL : KV_LOOPS_NONE;
            if (state < 0)
                state = loops;
            else if (state != loops)
                return KV_LOOPS_MIXED;
        }
    }
    return state < 0 ? KV_LOOPS_NONE : state;
}
