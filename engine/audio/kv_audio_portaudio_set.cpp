// A stream set on PortAudio: the directions whose devices are not JACK
// clients (ALSA on this platform). Both directions on one device share one
// duplex stream. Where the user chose device channels other than the first
// ones, the stream opens with as many channels as the choice needs and the
// callbacks pick the chosen ones out (into and out of a scratch block the set
// allocates when it opens).
#include "kv_audio_stream_set.h"
#include "kv_util.h"

#include <pa_jack.h>
#include <portaudio.h>

#include <cstring>

namespace {

// Frames one pass through the scratch block holds.
const unsigned long kScratchFrames = 4096;

// The channel mapping of one direction of the open stream.
struct ChannelMap {
    std::vector<int32_t> selectors; // empty: the stream carries the format's channels
    int32_t deviceChannels = 0;     // channels of the stream when mapped
    std::vector<uint8_t> scratch;   // frames in the engine's format
};

PaSampleFormat sampleFormat(int32_t bitsPerSample)
{
    switch (bitsPerSample) {
    case 8:
        return paInt8;
    case 24:
        return paInt24;
    case 32:
        return paInt32;
    default:
        return paInt16;
    }
}

// Stream parameters of one direction and its channel mapping.
void buildParameters(const KVaudioparams& params, bool input, PaStreamParameters* stream, double* latency,
                     ChannelMap* map)
{
    // The device in PortAudio's list of this run, which the engine's list
    // came from.
    const PaDeviceIndex device = KVaudio_portAudioDevice(params.deviceIndex);
    const PaDeviceInfo* info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    std::memset(stream, 0, sizeof *stream);
    stream->device = device;
    stream->channelCount = params.numberOfChannels;
    stream->sampleFormat = sampleFormat(params.bitsPerSample);
    if (params.latency >= 0.0f)
        stream->suggestedLatency = params.latency;
    else if (info)
        stream->suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    *latency = stream->suggestedLatency;

    std::vector<int32_t> selectors;
    const int deviceChannels = info ? (input ? info->maxInputChannels : info->maxOutputChannels) : 0;
    if (KVaudio_channelSelection(deviceChannels, params.numberOfChannels, params.leftChannel,
                                 params.rightChannel, &selectors)) {
        bool identity = true;
        int32_t highest = 0;
        for (size_t i = 0; i < selectors.size(); i++) {
            identity = identity && selectors[i] == static_cast<int32_t>(i);
            highest = selectors[i] > highest ? selectors[i] : highest;
        }
        if (!identity) {
            map->selectors = selectors;
            map->deviceChannels = highest + 1;
            stream->channelCount = map->deviceChannels;
            const size_t frameBytes = static_cast<size_t>(params.numberOfChannels) *
                                      static_cast<size_t>(KVaudio_sampleBytes(params.bitsPerSample));
            map->scratch.assign(kScratchFrames * (frameBytes > 0 ? frameBytes : 4), 0);
        }
    }
}

// Picks the chosen device channels out of `frames` device frames.
void gather(const ChannelMap& map, int bytes, const uint8_t* device, unsigned long frames, uint8_t* out)
{
    const size_t channels = map.selectors.size();
    for (unsigned long f = 0; f < frames; f++) {
        for (size_t c = 0; c < channels; c++)
            std::memcpy(out + (f * channels + c) * bytes,
                        device + (f * map.deviceChannels + map.selectors[c]) * bytes, bytes);
    }
}

// Spreads frames of the engine's format onto the chosen device channels.
void scatter(const ChannelMap& map, int bytes, const uint8_t* in, unsigned long frames, uint8_t* device)
{
    const size_t channels = map.selectors.size();
    std::memset(device, 0, frames * map.deviceChannels * bytes);
    for (unsigned long f = 0; f < frames; f++) {
        for (size_t c = 0; c < channels; c++)
            std::memcpy(device + (f * map.deviceChannels + map.selectors[c]) * bytes,
                        in + (f * channels + c) * bytes, bytes);
    }
}

// The buffers of one direction through its map; a null map or input passes
// straight through.
void runInput(KVaudioengine* engine, ChannelMap* map, const void* input, unsigned long frames)
{
    if (!map || map->selectors.empty() || !input) {
        KVaudio_processInput(engine, input, frames);
        return;
    }
    const int bytes = KVaudio_sampleBytes(engine->inputParams.bitsPerSample);
    const uint8_t* device = static_cast<const uint8_t*>(input);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        gather(*map, bytes, device + done * map->deviceChannels * bytes, n, map->scratch.data());
        KVaudio_processInput(engine, map->scratch.data(), n);
        done += n;
    }
}

void runOutput(KVaudioengine* engine, ChannelMap* map, void* output, unsigned long frames)
{
    if (!map || map->selectors.empty() || !output) {
        KVaudio_processOutput(engine, output, frames);
        return;
    }
    const int bytes = KVaudio_sampleBytes(engine->outputParams.bitsPerSample);
    uint8_t* device = static_cast<uint8_t*>(output);
    for (unsigned long done = 0; done < frames;) {
        const unsigned long n = frames - done < kScratchFrames ? frames - done : kScratchFrames;
        KVaudio_processOutput(engine, map->scratch.data(), n);
        scatter(*map, bytes, map->scratch.data(), n, device + done * map->deviceChannels * bytes);
        done += n;
    }
}

class PortAudioSet : public KVstreamSet {
public:
    explicit PortAudioSet(KVaudioengine* engine) : engine_(engine) {}
    ~PortAudioSet() override { close(); }

    KVresult open(const KVstreamDirections& d)
    {
        const KVresult running = KVaudio_holdPortAudio();
        if (running.failed)
            return running;
        holdsPortAudio_ = true;
        PaStreamParameters inStream, outStream;
        double inLatency = 0.0, outLatency = 0.0;
        if (d.input)
            buildParameters(*d.input, true, &inStream, &inLatency, &inputMap_);
        if (d.output)
            buildParameters(*d.output, false, &outStream, &outLatency, &outputMap_);
        PaError code = paNoError;
        // Both directions on one device share a duplex stream; a set of no
        // direction is refused by PortAudio with its own text.
        if ((d.input && d.output && d.input->deviceIndex == d.output->deviceIndex) || (!d.input && !d.output)) {
            const int32_t rate = d.input ? d.input->sampleRate : 44100;
            code = Pa_OpenStream(&input_, d.input ? &inStream : nullptr, d.output ? &outStream : nullptr, rate,
                                 KVaudio_framesPerBuffer(rate, inLatency), paClipOff, &duplex, this);
            inputHasOutput_ = d.output != nullptr;
        } else {
            if (d.input)
                code = Pa_OpenStream(&input_, &inStream, nullptr, d.input->sampleRate,
                                     KVaudio_framesPerBuffer(d.input->sampleRate, inLatency), paClipOff, &inputOnly,
                                     this);
            if (code == paNoError && d.output)
                code = Pa_OpenStream(&output_, nullptr, &outStream, d.output->sampleRate,
                                     KVaudio_framesPerBuffer(d.output->sampleRate, outLatency), paClipOff,
                                     &outputOnly, this);
        }
        hasInput_ = d.input != nullptr;
        hasOutput_ = d.output != nullptr;
        if (code != paNoError) {
            close();
            return KVresult::fail(Pa_GetErrorText(code));
        }
        for (PaStream* stream : {input_, output_}) {
            if (stream)
                Pa_SetStreamFinishedCallback(stream, &KVaudio_streamFinished);
        }
        return KVresult::ok();
    }

    bool start(KVaudioengine* engine) override
    {
        if (input_) {
            if (Pa_StartStream(input_) != paNoError)
                return false;
            if (inputHasOutput_)
                engine->outputRunning = true;
            if (hasInput_)
                engine->inputRunning = true;
        }
        if (output_) {
            if (Pa_StartStream(output_) != paNoError)
                return false;
            engine->outputRunning = true;
        }
        return true;
    }

    void stop() override
    {
        PaError stopped = paNoError;
        if (input_)
            stopped = Pa_IsStreamStopped(input_) == 1 ? paNoError : Pa_StopStream(input_);
        if (output_ && (!input_ || stopped == paNoError) && Pa_IsStreamStopped(output_) != 1)
            Pa_StopStream(output_);
    }

    KVresult close() override
    {
        PaError code = paNoError;
        if (input_)
            code = Pa_CloseStream(input_);
        if (output_)
            code = Pa_CloseStream(output_);
        input_ = output_ = nullptr;
        if (holdsPortAudio_) {
            holdsPortAudio_ = false;
            KVaudio_releasePortAudio();
        }
        if (code != paNoError) {
            char text[KV_MSG_SIZE];
            KVutil_formatText(text, sizeof text,
                              "An error occured while using the portaudio stream\nError number: %d\nError "
                              "message: %s\n",
                              code, Pa_GetErrorText(code));
            return KVresult::fail(text);
        }
        return KVresult::ok();
    }

    bool hasInput() const override { return hasInput_; }
    bool hasOutput() const override { return hasOutput_; }

    double outputLatency() const override
    {
        PaStream* stream = input_ && inputHasOutput_ ? input_ : output_;
        const PaStreamInfo* info = stream ? Pa_GetStreamInfo(stream) : nullptr;
        return info ? info->outputLatency : 0.0;
    }

    bool closesBeforeNextOpens() const override { return true; }

private:
    static PortAudioSet* of(void* userData) { return static_cast<PortAudioSet*>(userData); }
    static int inputOnly(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                         unsigned long flags, void* userData)
    {
        KVrealtimeSection realtime;
        PortAudioSet* set = of(userData);
        KVaudio_checkInput(set->engine_, frames, time, flags);
        runInput(set->engine_, &set->inputMap_, input, frames);
        return paContinue;
    }
    static int outputOnly(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          unsigned long, void* userData)
    {
        KVrealtimeSection realtime;
        PortAudioSet* set = of(userData);
        runOutput(set->engine_, &set->outputMap_, output, frames);
        return paContinue;
    }
    static int duplex(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      unsigned long flags, void* userData)
    {
        KVrealtimeSection realtime;
        PortAudioSet* set = of(userData);
        KVaudio_checkInput(set->engine_, frames, time, flags);
        runInput(set->engine_, &set->inputMap_, input, frames);
        runOutput(set->engine_, &set->outputMap_, output, frames);
        return paContinue;
    }

    KVaudioengine* engine_;
    PaStream* input_ = nullptr; // also the duplex stream
    PaStream* output_ = nullptr;
    bool inputHasOutput_ = false;
    bool holdsPortAudio_ = false;
    bool hasInput_ = false;
    bool hasOutput_ = false;
    ChannelMap inputMap_, outputMap_;
};

} // namespace

KVresult KVaudio_openPortAudioSet(KVaudioengine* engine, const KVstreamDirections& directions,
                                  std::unique_ptr<KVstreamSet>* set)
{
    auto opened = std::make_unique<PortAudioSet>(engine);
    KVresult result = opened->open(directions);
    if (!result.failed)
        *set = std::move(opened);
    return result;
}

// ---------------------------------------------------------------------------
// The callbacks without a channel map, as a stream of the format's channels
// calls them (tests and benchmarks drive them directly).

int KVaudio_inputCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                          unsigned long flags, void* userData)
{
    KVrealtimeSection realtime;
    KVaudioengine* engine = static_cast<KVaudioengine*>(userData);
    KVaudio_checkInput(engine, frames, time, flags);
    runInput(engine, nullptr, input, frames);
    return paContinue;
}

int KVaudio_outputCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                           unsigned long, void* userData)
{
    KVrealtimeSection realtime;
    runOutput(static_cast<KVaudioengine*>(userData), nullptr, output, frames);
    return paContinue;
}

int KVaudio_duplexCallback(const void* input, void* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* time, unsigned long flags, void* userData)
{
    KVrealtimeSection realtime;
    KVaudioengine* engine = static_cast<KVaudioengine*>(userData);
    KVaudio_checkInput(engine, frames, time, flags);
    runInput(engine, nullptr, input, frames);
    runOutput(engine, nullptr, output, frames);
    return paContinue;
}
