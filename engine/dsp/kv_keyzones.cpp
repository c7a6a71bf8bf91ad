// Key zones (which MIDI keys each recorded key sample plays in a sampler) and
// the pre-check every export starts with.
#include "kv_keysample.h"

#include "kv_keyfiles.h"
#include "kv_util.h"

#include <algorithm>

namespace {

int clampKey(int v)
{
    return v < 0 ? 0 : (v > 127 ? 127 : v);
}

void assignZones(KVmsl* ms)
{
    // Only keys 0..127 are ever touched, whatever the stored range says.
    const int rangeIn = clampKey(ms->KBrangeIn);
    const int rangeOut = clampKey(ms->KBrangeOut);
    int takingPart[KV_KEYS];
    int count = 0;
    for (int j = rangeIn; j <= rangeOut; ++j)
        if (ms->keys[j].selected)
            takingPart[count++] = j;
    if (count == 0)
        return;

    // Work on ints: stored bytes outside 0..127 are clamped on the way in.
    int low[KV_KEYS];
    int high[KV_KEYS];
    for (int i = 0; i < count; ++i) {
        const KVmsl_key& key = ms->keys[takingPart[i]];
        low[i] = clampKey(key.lowKey);
        high[i] = clampKey(key.highKey);
    }
    auto extendsDown = [&](int i) { return ms->keys[takingPart[i]].extendDown != 0; };
    auto extendsUp = [&](int i) { return ms->keys[takingPart[i]].extendUp != 0; };

    // Pass 1: the zone holds its own key and stays clear of the neighbours' keys.
    for (int i = 0; i < count; ++i) {
        const int j = takingPart[i];
        const int lowest = i > 0 ? takingPart[i - 1] + 1 : 0;
        const int highest = i + 1 < count ? takingPart[i + 1] - 1 : 127;
        low[i] = std::max(std::min(low[i], j), lowest);
        high[i] = std::min(std::max(high[i], j), highest);
    }
    // Pass 2: sides that do not extend keep off the neighbour's zone. Walking
    // upward, the previous key is already done in this pass, the next not yet.
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !extendsDown(i) && !extendsUp(i - 1))
            low[i] = std::max(low[i], high[i - 1] + 1);
        if (i + 1 < count && !extendsUp(i) && !extendsDown(i + 1))
            high[i] = std::min(high[i], low[i + 1] - 1);
    }
    // Pass 3: sides that extend fill the gap; neighbours extending towards each
    // other split it in the middle, the extra key of an odd gap going down.
    for (int i = 0; i < count; ++i) {
        const int j = takingPart[i];
        if (extendsDown(i)) {
            if (i == 0) {
                low[i] = rangeIn;
            } else {
                const int previous = takingPart[i - 1];
                low[i] = extendsUp(i - 1) ? previous + (j - previous) / 2 + 1 : high[i - 1] + 1;
            }
        }
        if (extendsUp(i)) {
            if (i + 1 == count) {
                high[i] = rangeOut;
            } else {
                const int next = takingPart[i + 1];
                high[i] = extendsDown(i + 1) ? j + (next - j) / 2 : low[i + 1] - 1;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        KVmsl_key& key = ms->keys[takingPart[i]];
        key.lowKey = static_cast<uint8_t>(clampKey(low[i]));
        key.highKey = static_cast<uint8_t>(clampKey(high[i]));
    }
}

} // namespace

void KVmsl_assignKeyZones(KVprj* project, KVmsl* multisample)
{
    if (!project)
        return;
    if (multisample) {
        assignZones(multisample);
        return;
    }
    const int count = std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES));
    for (int m = 0; m < count; ++m)
        assignZones(&project->multisamples[m]);
}

int KVexport_checkProject(KVprj* project, int* exportableKeys, int* releaseKeys,
                          int* emptyMultisamples, char* message)
{
    int exportable = 0;
    int withRelease = 0;
    int empty = 0;
    auto report = [&] {
        if (exportableKeys)
            *exportableKeys = exportable;
        if (releaseKeys)
            *releaseKeys = withRelease;
        if (emptyMultisamples)
            *emptyMultisamples = empty;
    };
    report();
    if (message)
        message[0] = '\0';
    const int count = project ? std::max(0, std::min<int>(project->multisampleCount, KV_MAX_MULTISAMPLES)) : 0;

    // The flags first, from the files on disk: a key outside the range has none.
    for (int m = 0; m < count; ++m) {
        KVmsl* ms = &project->multisamples[m];
        for (int j = 0; j < KV_KEYS; ++j) {
            const bool inRange = j >= ms->KBrangeIn && j <= ms->KBrangeOut;
            ms->keys[j].hasSample =
                inRange && KVutil_fileExists(KVkey_samplePath(j, project, ms->name).c_str()) ? 1 : 0;
        }
    }
    for (int m = 0; m < count; ++m) {
        const KVmsl* ms = &project->multisamples[m];
        int inThisMultisample = 0;
        for (int j = 0; j < KV_KEYS; ++j) {
            const KVmsl_key& key = ms->keys[j];
            if (j < ms->KBrangeIn || j > ms->KBrangeOut || !key.selected || !key.hasSample)
                continue;
            ++exportable;
            ++inThisMultisample;
            if (key.releaseEnabled && key.Release_In < key.Release_Out)
                ++withRelease;
            if (key.Note_In >= key.Note_Out) {
                report();
                if (message)
                    KVutil_formatText(message, KV_MSG_SIZE,
                                      "The Note Length of the selected Key \"%d\" in the Multi-Sample \"%.*s\" is equal Zero.",
                                      j, static_cast<int>(KV_NAME_SIZE), ms->name);
                return KV_EXPORT_CHECK_EMPTY_NOTE;
            }
        }
        if (inThisMultisample == 0)
            ++empty;
    }
    report();
    if (exportable == 0) {
        if (message)
            KVutil_copyText(message, KV_MSG_SIZE, "There is nothing to export.");
        return KV_EXPORT_CHECK_NOTHING;
    }
    return KV_EXPORT_CHECK_OK;
}
