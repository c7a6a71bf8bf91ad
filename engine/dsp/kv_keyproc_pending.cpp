// TEMPORARY: see kv_keyproc_pending.h. Detection does nothing and rendering
// fails until the real commands are merged.
#include "kv_keyproc_pending.h"

#include "kv_util.h"

void KVkey_detectNote(KVsample*) {}
void KVkey_detectNoteIn(KVsample*) {}
void KVkey_detectNoteOut(KVsample*) {}
void KVkey_detectRelease(KVsample*) {}
void KVkey_placeReleaseIn(KVsample*) {}
void KVkey_detectReleaseOut(KVsample*) {}

int KVdsp_renderKeySample(KVprj*, KVmsl*, KVmsl_key*, int, const char*, KVwaveformat*, uint8_t**, int32_t*, bool,
                          KVwaveformat*, uint8_t**, int32_t*, uint8_t**, int32_t*, int32_t*, int32_t*, int32_t*,
                          int32_t*, char* error, bool)
{
    KVutil_copyText(error, KV_MSG_SIZE, "rendering is not available yet");
    return 0;
}
