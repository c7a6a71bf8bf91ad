// Stands in for the ALSA layer until it is merged.
#include "kv_audio_alsa.h"

std::vector<KValsaDevice> KValsa_listDevices()
{
    return {};
}

KVresult KVaudio_openAlsaSet(KVaudioengine*, const KValsaDirection*, const KValsaDirection*,
                             std::unique_ptr<KVstreamSet>*)
{
    return KVresult::fail("ALSA streams are not available in this build.");
}
