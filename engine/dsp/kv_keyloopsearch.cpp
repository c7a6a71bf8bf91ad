// The loop-end search of a key sample: the PCM search of kv_dsp run over the
// key record's search window, with the marker rules before and after.
#include "kv_dsp.h"
#include "kv_keysample.h"
#include "kv_projects.h"

bool KVkey_searchLoopOut(KVsample* sample)
{
    if (!sample || !sample->data || !KVmsl_current() || !sample->keyRecord() ||
        sample->keyRecord()->loopMode == KV_LOOP_NONE)
        return true;
    return KVkey_searchLoopOutIn(sample->format, sample->data, sample->dataBytes, sample->keyRecordForEdit());
}

bool KVkey_searchLoopOutIn(const KVwaveformat& format, const uint8_t* data, int32_t dataBytes, KVmsl_key* key)
{
    const int32_t frames = format.nBlockAlign > 0 ? dataBytes / format.nBlockAlign : 0;
    // A cancelled search leaves the record exactly as it was, so it works on a
    // copy: the clamping and the candidate list land only when it finishes.
    KVmsl_key result = *key;
    KVkey_clampMarkers(&result, frames);
    const int best = KVdsp_searchLoopOut(&format, data, dataBytes, result.Loop_In, result.LoopSearch_In,
                                         result.LoopSearch_Out, result.LoopSearch_Len, result.loopOutCandidates,
                                         KV_LOOP_CANDIDATES, result.zeroCrossing, 1);
    if (best < 0)
        return false;
    // Nothing found (0): the loop end stays.
    if (best > 0) {
        result.Loop_Out = best;
        KVkey_clampMarkers(&result, frames);
    }
    *key = result;
    return true;
}
