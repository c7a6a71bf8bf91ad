// A stream set on the engine's own JACK layer (kv_audio_jack.cpp): the
// directions whose devices are JACK clients, as one client of ours.
#include "kv_audio_stream_set.h"
#include "kv_util.h"

#include <algorithm>

namespace {

// The layer's direction for a JACK device: the device channels the stream
// carries; false when the device lacks the channels.
bool jackDirection(const KVaudioparams& params, bool input, KVjackDirection* direction)
{
    const KVdeviceInfo* info = KVaudio_deviceInfo(params.deviceIndex);
    const int deviceChannels = info ? (input ? info->maxInputChannels : info->maxOutputChannels) : 0;
    if (!info || !KVaudio_channelSelection(deviceChannels, params.numberOfChannels, params.leftChannel,
                                           params.rightChannel, &direction->selectors))
        return false;
    direction->device = info->name;
    direction->deviceChannels = params.numberOfChannels;
    for (int32_t selector : direction->selectors)
        direction->deviceChannels = std::max(direction->deviceChannels, selector + 1);
    direction->sampleRate = params.sampleRate;
    direction->bitsPerSample = params.bitsPerSample;
    return true;
}

class JackSet : public KVstreamSet {
public:
    explicit JackSet(KVjackStreams* streams) : streams_(streams) {}
    // A set nobody closed (its opening failed further on) is closed here.
    ~JackSet() override { KVjack_close(streams_); }

    bool start(KVaudioengine* engine) override
    {
        if (!KVjack_start(streams_))
            return false;
        if (KVjack_hasInput(streams_))
            engine->inputRunning = true;
        if (KVjack_hasOutput(streams_))
            engine->outputRunning = true;
        return true;
    }
    void stop() override { KVjack_stop(streams_); }
    KVresult close() override
    {
        // The layer lets go of a set whose server went away by itself.
        KVjack_close(streams_);
        streams_ = nullptr;
        return KVresult::ok();
    }
    bool hasInput() const override { return KVjack_hasInput(streams_); }
    bool hasOutput() const override { return KVjack_hasOutput(streams_); }
    double outputLatency() const override { return KVjack_hasOutput(streams_) ? KVjack_outputLatency(streams_) : 0.0; }
    std::string clientName() const override { return streams_ ? KVjack_clientName(streams_) : std::string(); }
    bool leaveToLostServer() override
    {
        // A call on a client of a dead server could wait for good.
        KVjack_abandon(streams_);
        streams_ = nullptr;
        return true;
    }
    bool closesBeforeNextOpens() const override { return false; }

private:
    KVjackStreams* streams_;
};

} // namespace

KVresult KVaudio_openJackSet(KVaudioengine* engine, const std::string& baseName,
                             const KVstreamDirections& directions, std::unique_ptr<KVstreamSet>* set)
{
    KVjackDirection input, output;
    if ((directions.input && !jackDirection(*directions.input, true, &input))
        || (directions.output && !jackDirection(*directions.output, false, &output)))
        return KVresult::fail("Invalid number of channels");
    char error[KV_MSG_SIZE] = "";
    KVjackStreams* streams = KVjack_open(engine, baseName, directions.input ? &input : nullptr,
                                         directions.output ? &output : nullptr, error);
    if (!streams)
        return KVresult::fail(error);
    *set = std::make_unique<JackSet>(streams);
    return KVresult::ok();
}
