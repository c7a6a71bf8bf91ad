// TEMPORARY: stand-ins for the key-sample detection and rendering commands
// that are being built on another branch. Delete this header, its .cpp and
// every include of it when that branch is merged (the real declarations live
// in kv_keysample.h there, with the same signatures).
#pragma once

#include "kv_keysample.h"

void KVkey_detectNote(KVsample* sample);
void KVkey_detectNoteIn(KVsample* sample);
void KVkey_detectNoteOut(KVsample* sample);
void KVkey_detectRelease(KVsample* sample);
void KVkey_placeReleaseIn(KVsample* sample);
void KVkey_detectReleaseOut(KVsample* sample);

int KVdsp_renderKeySample(KVprj* p, KVmsl* m, KVmsl_key* k, int ki, const char* fname_in,
                          KVwaveformat* wft_in, uint8_t** buff_in, int32_t* nbuff_in, bool keepTail,
                          KVwaveformat* wft_out, uint8_t** buff_note_out, int32_t* nbuff_note_out,
                          uint8_t** buff_release_out, int32_t* nbuff_release_out,
                          int32_t* noteStart, int32_t* noteEnd, int32_t* loopStart,
                          int32_t* loopEnd, char* error, bool ignoreLoop);
