// The ALSA devices as the engine lists them. Projects and settings store a
// device by its name, and those names were PortAudio 19.6's: this list keeps
// its names, its order, its channel counts and its default latencies and
// rate, found the way it found them (the hw devices of each card, then the
// plug-ins of ALSA's "pcm" configuration, "dmix" and "default" probed last,
// each direction opened and its configuration space asked).
#include "kv_audio_alsa.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace {

// One device to probe.
struct Candidate {
    std::string pcm;
    std::string name;
    bool isPlug = false;
    bool hasPlayback = false;
    bool hasCapture = false;
};

template <size_t N>
bool isOneOf(const char* id, const char* const (&names)[N])
{
    for (const char* name : names)
        if (std::strcmp(id, name) == 0)
            return true;
    return false;
}

// Plug-ins of the configuration that are not devices of their own (they need
// a slave named in their arguments, or are ALSA's own tools).
const char* const kIgnoredPlugins[] = {"hw", "plughw", "plug", "dsnoop", "tee",
                                       "file", "null", "shm", "cards", "rate_convert"};
// ALSA's own playback-only names (and Android's), which are probed for
// playback alone, and Android's capture-only ones; every other plug-in for
// both directions.
const char* const kPlaybackOnlyPlugins[] = {
    "center_lfe", "dmix", "front", "iec958", "rear", "side", "surround40", "surround41", "surround50",
    "surround51", "surround71", "AndroidPlayback_Earpiece_normal", "AndroidPlayback_Speaker_normal",
    "AndroidPlayback_Bluetooth_normal", "AndroidPlayback_Headset_normal",
    "AndroidPlayback_Speaker_Headset_normal", "AndroidPlayback_Bluetooth-A2DP_normal",
    "AndroidPlayback_ExtraDockSpeaker_normal", "AndroidPlayback_TvOut_normal"};
const char* const kCaptureOnlyPlugins[] = {
    "AndroidRecord_Microphone", "AndroidRecord_Earpiece_normal", "AndroidRecord_Speaker_normal",
    "AndroidRecord_Headset_normal", "AndroidRecord_Bluetooth_normal", "AndroidRecord_Speaker_Headset_normal"};

// The hw devices of every card (a device with subdevices is one device).
void addCardDevices(std::vector<Candidate>* candidates)
{
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    if (snd_ctl_card_info_malloc(&cardInfo) < 0 || snd_pcm_info_malloc(&pcmInfo) < 0) {
        snd_ctl_card_info_free(cardInfo);
        return;
    }
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        const std::string cardId = "hw:" + std::to_string(card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, cardId.c_str(), SND_CTL_NONBLOCK) < 0)
            continue;
        snd_ctl_card_info(ctl, cardInfo);
        const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            Candidate c;
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
            c.hasCapture = snd_ctl_pcm_info(ctl, pcmInfo) >= 0;
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
            c.hasPlayback = snd_ctl_pcm_info(ctl, pcmInfo) >= 0;
            if (!c.hasPlayback && !c.hasCapture)
                continue;
            c.pcm = cardId + "," + std::to_string(device);
            c.name = cardName + ": " + snd_pcm_info_get_name(pcmInfo) + " (" + c.pcm + ")";
            candidates->push_back(c);
        }
        snd_ctl_close(ctl);
    }
    snd_pcm_info_free(pcmInfo);
    snd_ctl_card_info_free(cardInfo);
}

// The plug-ins defined in ALSA's configuration, in its order.
void addPlugins(std::vector<Candidate>* candidates)
{
    if (snd_config_update() < 0 || !snd_config)
        return;
    snd_config_t* top = nullptr;
    if (snd_config_search(snd_config, "pcm", &top) < 0)
        return;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, top)
    {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0 || !id || isOneOf(id, kIgnoredPlugins))
            continue;
        Candidate c;
        c.pcm = c.name = id;
        c.isPlug = true;
        c.hasPlayback = !isOneOf(id, kCaptureOnlyPlugins);
        c.hasCapture = !isOneOf(id, kPlaybackOnlyPlugins);
        candidates->push_back(c);
    }
}

// The rate alone in the space, as asked (never an approximation); false when
// the device has no such rate.
bool setExactRate(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, double rate)
{
    unsigned approx = static_cast<unsigned>(rate);
    int dir = 0;
    const double fraction = rate - approx;
    if (fraction > 0.5) {
        ++approx;
        dir = -1;
    } else if (fraction > 0.0) {
        dir = 1;
    }
    return snd_pcm_hw_params_set_rate(pcm, hw, approx, dir) >= 0;
}

// Asks one direction of the device for its channels, its rate (the other
// direction's when it has it, else the nearest to 44100 the device runs at
// without resampling) and the latencies of a 512-frame buffer in periods of
// 128 and a 2048-frame one in periods of 512 (a buffer less its period). A
// plug-in's channels are capped: plug-ins claim thousands. False when the
// configuration space refused.
bool probeDirection(const Candidate& c, snd_pcm_stream_t stream, KValsaDevice* device)
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, c.pcm.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return true; // this direction does not open: the device lacks it
    snd_pcm_hw_params_t* hw = nullptr;
    bool ok = snd_pcm_hw_params_malloc(&hw) >= 0 && snd_pcm_hw_params_any(pcm, hw) >= 0;
    double rate = device->defaultSampleRate;
    if (ok && rate > 0.0 && !setExactRate(pcm, hw, rate)) {
        rate = 0.0;
        snd_pcm_hw_params_any(pcm, hw);
    }
    if (ok && rate <= 0.0) {
        unsigned near = 44100;
        unsigned num = 0, den = 0;
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
        ok = snd_pcm_hw_params_set_rate_near(pcm, hw, &near, nullptr) >= 0
          && snd_pcm_hw_params_get_rate_numden(hw, &num, &den) >= 0 && den > 0;
        rate = ok ? static_cast<double>(num) / den : 0.0;
    }
    unsigned maxChannels = 0;
    snd_pcm_uframes_t lowBuffer = 512, lowPeriod = 128, highBuffer = 2048, highPeriod = 512;
    // The periods are asked for just above those sizes, as PortAudio asked.
    int dir = 1;
    ok = ok && snd_pcm_hw_params_get_channels_max(hw, &maxChannels) >= 0
      && snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &lowBuffer) >= 0
      && snd_pcm_hw_params_set_period_size_near(pcm, hw, &lowPeriod, &dir) >= 0
      && snd_pcm_hw_params_any(pcm, hw) >= 0 && setExactRate(pcm, hw, rate)
      && snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &highBuffer) >= 0
      && snd_pcm_hw_params_set_period_size_near(pcm, hw, &highPeriod, &dir) >= 0;
    if (ok) {
        if (c.isPlug && maxChannels > 128)
            maxChannels = 128;
        const double low = (static_cast<double>(lowBuffer) - static_cast<double>(lowPeriod)) / rate;
        const double high = (static_cast<double>(highBuffer) - static_cast<double>(highPeriod)) / rate;
        device->defaultSampleRate = rate;
        if (stream == SND_PCM_STREAM_CAPTURE) {
            device->maxInputChannels = static_cast<int32_t>(maxChannels);
            device->defaultLowInputLatency = low;
            device->defaultHighInputLatency = high;
        } else {
            device->maxOutputChannels = static_cast<int32_t>(maxChannels);
            device->defaultLowOutputLatency = low;
            device->defaultHighOutputLatency = high;
        }
    }
    snd_pcm_hw_params_free(hw);
    snd_pcm_close(pcm);
    return ok;
}

// The device with what its directions answered; false when a direction that
// opened refused to be asked, or none opened.
bool probe(const Candidate& c, KValsaDevice* device)
{
    *device = KValsaDevice();
    device->name = c.name;
    device->pcm = c.pcm;
    device->defaultSampleRate = -1.0;
    device->defaultLowInputLatency = device->defaultHighInputLatency = -1.0;
    device->defaultLowOutputLatency = device->defaultHighOutputLatency = -1.0;
    if (c.hasCapture && !probeDirection(c, SND_PCM_STREAM_CAPTURE, device))
        return false;
    if (c.hasPlayback && !probeDirection(c, SND_PCM_STREAM_PLAYBACK, device))
        return false;
    return device->maxInputChannels > 0 || device->maxOutputChannels > 0;
}

} // namespace

std::vector<KValsaDevice> KValsa_listDevices()
{
    std::vector<Candidate> candidates;
    addCardDevices(&candidates);
    addPlugins(&candidates);
    // "dmix" (and "default", often a dmix) may keep its hw device busy a
    // moment after it closes: they are probed after every other device.
    const auto last = [](const Candidate& c) { return c.name == "dmix" || c.name == "default"; };
    std::vector<KValsaDevice> devices;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Candidate& c : candidates) {
            if (last(c) != (pass == 1))
                continue;
            KValsaDevice device;
            if (probe(c, &device))
                devices.push_back(device);
        }
    }
    return devices;
}
