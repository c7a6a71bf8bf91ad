// Marker rules of a key sample.
#include "kv_keysample.h"

namespace {

int32_t maxOf(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }

} // namespace

void KVkey_clampMarkers(KVmsl_key* k, int32_t n)
{
    if (!k)
        return;
    // The order matters: the note is fixed first, then the loop inside it, the
    // crossfades inside the loop, and the search window last.
    const int32_t last = n - 1;
    k->Note_In = maxOf(0, minOf(last, k->Note_In));
    k->Note_Out = maxOf(k->Note_In, minOf(last, k->Note_Out));
    k->Silence_In = maxOf(0, minOf(last, k->Silence_In));
    k->Silence_Out = maxOf(k->Silence_In, minOf(last, k->Silence_Out));
    k->Release_In = maxOf(0, minOf(last, k->Release_In));
    k->Release_Out = maxOf(k->Release_In, minOf(last, k->Release_Out));
    k->Loop_In = maxOf(k->Note_In, minOf(k->Note_Out, k->Loop_In));
    k->Loop_Out = maxOf(k->Loop_In, minOf(k->Note_Out, k->Loop_Out));

    // As many frames before the loop start as the crossfade is long are blended
    // in, so it can be no longer than the loop start itself.
    int32_t xfade = maxOf(0, k->xfadeLength);
    xfade = minOf(xfade, k->Loop_In);
    xfade = minOf(xfade, k->Loop_Out - k->Loop_In);
    k->xfadeLength = xfade;
    int32_t bfXfade = maxOf(0, k->bfXfadeLength);
    bfXfade = minOf(bfXfade, k->Loop_Out - k->Loop_In - k->xfadeLength);
    k->bfXfadeLength = bfXfade;

    int32_t searchLength = maxOf(0, k->LoopSearch_Len);
    searchLength = minOf(searchLength, (k->Note_Out - k->Loop_In) / 4);
    k->LoopSearch_Len = searchLength;

    int32_t searchIn = maxOf(k->LoopSearch_In, k->Loop_In + k->LoopSearch_Len);
    searchIn = minOf(searchIn, k->Note_Out);
    searchIn = minOf(searchIn, n - k->LoopSearch_Len);
    k->LoopSearch_In = searchIn;
    int32_t searchOut = maxOf(k->LoopSearch_Out, k->LoopSearch_In);
    searchOut = minOf(searchOut, k->Note_Out);
    searchOut = minOf(searchOut, n - k->LoopSearch_Len);
    k->LoopSearch_Out = searchOut;

    for (int32_t& candidate : k->loopOutCandidates)
        if (candidate <= 0 || candidate >= n)
            candidate = -1;
    k->Cursor = maxOf(0, minOf(last, k->Cursor));
}
