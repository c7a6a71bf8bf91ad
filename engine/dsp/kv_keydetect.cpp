// Re-detection of the loaded key sample's note and release markers.
#include "kv_keysample.h"

#include "kv_dsp.h"
#include "kv_prefs.h"

#include <algorithm>

namespace {

bool usable(const KVsample* sample)
{
    return sample && sample->data && sample->keyRecord();
}

// A note edge against the noise floor of the key's silence window.
int detect(const KVsample* s, int64_t startFrame, int direction, double sensitivity)
{
    const KVmsl_key* k = s->keyRecord();
    const int start = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(s->frames, startFrame)));
    return KVdsp_detectNoteEdge(&s->format, s->data, s->dataBytes, k->Silence_In, k->Silence_Out,
                                start, direction, sensitivity);
}

int detectNoteIn(const KVsample* s)
{
    // Int64: a stored Silence_Out may be the largest int.
    return detect(s, static_cast<int64_t>(s->keyRecord()->Silence_Out) + 1, 1, KVprefs_current().noteInSensitivity);
}

// The backward walk from the end of the take ends the note and the release.
int detectEnd(const KVsample* s)
{
    return detect(s, s->frames, -1, KVprefs_current().noteOutSensitivity);
}

// The note commands: either edge or both; only both fall back to the whole
// take when no note is left between them.
void redetectNote(KVsample* s, bool noteIn, bool noteOut)
{
    if (!usable(s))
        return;
    KVmsl_key* k = s->keyRecordForEdit();
    if (noteIn)
        k->Note_In = detectNoteIn(s);
    if (noteOut)
        k->Note_Out = detectEnd(s);
    if (noteIn && noteOut && k->Note_In >= k->Note_Out) {
        k->Note_In = 0;
        k->Note_Out = s->frames - 1;
    }
    KVkey_clampMarkers(k, s->frames);
}

// The release commands switch the release on; it starts where the note ends.
void redetectRelease(KVsample* s, bool placeIn, bool detectOut)
{
    if (!usable(s))
        return;
    KVmsl_key* k = s->keyRecordForEdit();
    k->releaseEnabled = 1;
    if (placeIn)
        k->Release_In = k->Note_Out;
    if (detectOut)
        k->Release_Out = detectEnd(s);
    KVkey_clampMarkers(k, s->frames);
}

} // namespace

void KVkey_detectNote(KVsample* sample)
{
    redetectNote(sample, true, true);
}

void KVkey_detectNoteIn(KVsample* sample)
{
    redetectNote(sample, true, false);
}

void KVkey_detectNoteOut(KVsample* sample)
{
    redetectNote(sample, false, true);
}

void KVkey_detectRelease(KVsample* sample)
{
    redetectRelease(sample, true, true);
}

void KVkey_placeReleaseIn(KVsample* sample)
{
    redetectRelease(sample, true, false);
}

void KVkey_detectReleaseOut(KVsample* sample)
{
    redetectRelease(sample, false, true);
}
