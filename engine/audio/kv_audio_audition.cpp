// The auditions kept ready to play: key samples and oscillator tones already
// rendered and converted to the output format, so that playing a key again
// costs a copy and no file reading, rendering or resampling on the GUI thread.
#include "kv_audio_private.h"

#include "kv_prefs.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Enough for a few multisamples of long stereo keys at 96 kHz; beyond it the
// least recently played keys are rendered again when played.
constexpr size_t kBudgetBytes = size_t(128) << 20;

struct Entry {
    KVaudition identity;
    std::unique_ptr<KVpreparedSample> prepared; // stable address for callers
    uint64_t lastUse = 0;
};

std::vector<Entry> g_entries;
uint64_t g_uses = 0;

} // namespace

bool KVaudition::operator==(const KVaudition& o) const
{
    return path == o.path && stamp == o.stamp && std::memcmp(markers, o.markers, sizeof markers) == 0 &&
           std::memcmp(switches, o.switches, sizeof switches) == 0 &&
           std::memcmp(clickPopFades, o.clickPopFades, sizeof clickPopFades) == 0 && noLoop == o.noLoop &&
           toneNote == o.toneNote && toneLevel == o.toneLevel && toneWaveform == o.toneWaveform &&
           output == o.output;
}

KVaudition KVaudio_keyAudition(const std::string& path, const KVfileStamp& stamp, const KVmsl_key& key,
                               bool noLoop)
{
    KVaudition a;
    a.path = path;
    a.stamp = stamp;
    const int32_t markers[6] = {key.Note_In, key.Note_Out, key.Loop_In, key.Loop_Out, key.xfadeLength,
                                key.bfXfadeLength};
    std::copy(markers, markers + 6, a.markers);
    const uint8_t switches[5] = {key.loopMode, key.xfadeCurve, key.bfXfadeCurve, key.autogain, key.clickPop};
    std::copy(switches, switches + 5, a.switches);
    a.clickPopFades[0] = g_prefs.ClickPopRedFade_in;
    a.clickPopFades[1] = g_prefs.ClickPopRedFade_out;
    a.noLoop = noLoop;
    a.output = KVaudio_streamOutputParams();
    return a;
}

KVaudition KVaudio_toneAudition(int32_t note, float level, int32_t waveform)
{
    KVaudition a;
    a.toneNote = note;
    a.toneLevel = level;
    a.toneWaveform = waveform;
    a.output = KVaudio_streamOutputParams();
    return a;
}

const KVpreparedSample* KVaudio_findAudition(const KVaudition& audition)
{
    for (Entry& entry : g_entries) {
        if (entry.identity == audition) {
            entry.lastUse = ++g_uses;
            return entry.prepared.get();
        }
    }
    return nullptr;
}

const KVpreparedSample& KVaudio_storeAudition(const KVaudition& audition, KVpreparedSample&& prepared)
{
    // Another version of the same key or tone is stale for good.
    const auto replaced = [&](const Entry& e) {
        return e.identity.output != audition.output ||
               (audition.path.empty() ? e.identity.path.empty() && e.identity.toneNote == audition.toneNote
                                      : e.identity.path == audition.path && e.identity.noLoop == audition.noLoop);
    };
    g_entries.erase(std::remove_if(g_entries.begin(), g_entries.end(), replaced), g_entries.end());

    size_t total = prepared.bytes();
    for (const Entry& e : g_entries)
        total += e.prepared->bytes();
    while (total > kBudgetBytes && !g_entries.empty()) {
        auto oldest = std::min_element(g_entries.begin(), g_entries.end(),
                                       [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        total -= oldest->prepared->bytes();
        g_entries.erase(oldest);
    }
    Entry entry;
    entry.identity = audition;
    entry.prepared = std::make_unique<KVpreparedSample>(std::move(prepared));
    entry.lastUse = ++g_uses;
    g_entries.push_back(std::move(entry));
    return *g_entries.back().prepared;
}

void KVaudio_clearAuditions()
{
    std::vector<Entry>().swap(g_entries);
    g_uses = 0;
}
