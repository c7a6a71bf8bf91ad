// The recording example the estimate tests share: one selected key recorded
// with a 4 s note and a 1 s release after a 3.5 s pause, without a loop, in
// "44.1KHz, Stereo, 16bit": 9 seconds and 970,264 bytes.
#pragma once

#include "kv_records.h"
#include "kv_util.h"

inline void kvSetExampleRecording(KVmsl* layer, int key)
{
    for (KVmsl_key& k : layer->keys)
        k.selected = 0;
    layer->keys[key].selected = 1;
    KVutil_copyText(layer->AudioInFormat, "44.1KHz, Stereo, 16bit");
    KVrecordsettings& rs = layer->recordsettings;
    rs.notelength1 = 4.0;
    rs.releaselength1 = 1.0;
    rs.notelength2_active = 0;
    rs.releaselength2_active = 0;
    rs.recpause = 3.5;
    rs.autoloop = KV_LOOP_NONE;
}
