// Re-detection of the loaded key sample's note and release markers.
#include "kv_keysample.h"

#include "kv_dsp.h"
#include "kv_prefs.h"

#include <algorithm>

namespace {

bool usable(const KVsample* sample)
{
    return sample && sample->data && sample->keyRecord;
}

// A note edge against the noise floor of the key's silence window.
int detect(const KVsample* s, int64_t startFrame, int direction, double sensitivity)
{
    const KVmsl_key* k = s->keyRecord;
    const int start = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(s->frames, startFrame)));
    return KVdsp_detectNoteEdge(&s->format, s->data, s->dataBytes, k->Silence_In, k->Silence_Out,
                                start, direction, sensitivity);
}

int detectNoteIn(const KVsample* s)
{
    // Int64: a stored Silence_Out may be the largest int.
    return detect(s, static_cast<int64_t>(s->keyRecord->Silence_Out) + 1, 1, g_prefs.noteInSensitivity);
}

// The backward walk from the end of the take ends the note and the release.
int detectEnd(const KVsample* s)
{
    return detect(s, s->frames, -1, g_prefs.noteOutSensitivity);
}

void finish(KVsample* s)
{
    KVkey_clampMarkers(s->keyRecord, s->frames);
}

} // namespace

void KVkey_detectNote(KVsample* sample)
{
    if (!usable(sample))
        return;
    KVmsl_key* k = sample->keyRecord;
    k->Note_In = detectNoteIn(sample);
    k->Note_Out = detectEnd(sample);
    if (k->Note_In >= k->Note_Out) {
        // Nothing stands out of the noise: keep the whole take.
        k->Note_In = 0;
        k->Note_Out = sample->frames - 1;
    }
    finish(sample);
}

void KVkey_detectNoteIn(KVsample* sample)
{
    if (!usable(sample))
        return;
    sample->keyRecord->Note_In = detectNoteIn(sample);
    finish(sample);
}

void KVkey_detectNoteOut(KVsample* sample)
{
    if (!usable(sample))
        return;
    sample->keyRecord->Note_Out = detectEnd(sample);
    finish(sample);
}

void KVkey_detectRelease(KVsample* sample)
{
    if (!usable(sample))
        return;
    KVmsl_key* k = sample->keyRecord;
    k->releaseEnabled = 1;
    k->Release_In = k->Note_Out;
    k->Release_Out = detectEnd(sample);
    finish(sample);
}

void KVkey_placeReleaseIn(KVsample* sample)
{
    if (!usable(sample))
        return;
    KVmsl_key* k = sample->keyRecord;
    k->releaseEnabled = 1;
    k->Release_In = k->Note_Out;
    finish(sample);
}

void KVkey_detectReleaseOut(KVsample* sample)
{
    if (!usable(sample))
        return;
    KVmsl_key* k = sample->keyRecord;
    k->releaseEnabled = 1;
    k->Release_Out = detectEnd(sample);
    finish(sample);
}
