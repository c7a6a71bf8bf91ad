// One channel of a key sample as the waveform view reads it: the engine's
// display values and min/max summaries, shared with the loaded key.
#pragma once

#include "kv_samplepeaks.h"

using WaveformPeaks = KVsamplePeaks;
