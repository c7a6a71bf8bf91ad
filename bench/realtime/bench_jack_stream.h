// A stream of the bench's own on the JACK server that hands the engine its
// buffers as the engine's JACK layer does (16-bit interleaved samples, the
// server's frame count as the input's time, the server's xruns), so that a
// bench can wrap the engine's buffer functions and time or look at them.
#pragma once

#include "kv_audio.h"

#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

struct KVbenchJackStream {
    // The engine's side of one buffer: the frames, the input's status.
    using Run = void (*)(KVaudioengine* engine, int16_t* samples, unsigned long frames, const KVinputStatus& status);

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    std::vector<int16_t> scratch;
    bool input = true;
    KVaudioengine* engine = nullptr;
    Run run = nullptr;
    double rate = 0.0;
    std::atomic<bool> xrun{false};

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* s = static_cast<KVbenchJackStream*>(arg);
        const size_t channels = s->ports.size();
        if (static_cast<size_t>(frames) * channels > s->scratch.size())
            return 0;
        KVinputStatus status;
        status.streamTime = static_cast<double>(jack_last_frame_time(s->client)) / s->rate;
        status.xrun = s->xrun.exchange(false);
        for (size_t c = 0; s->input && c < channels; ++c) {
            const float* from = static_cast<const float*>(jack_port_get_buffer(s->ports[c], frames));
            for (jack_nframes_t f = 0; f < frames; ++f) {
                const float v = std::fmax(-1.0f, std::fmin(from[f], 32767.0f / 32768.0f));
                s->scratch[f * channels + c] = static_cast<int16_t>(std::lround(v * 32768.0f));
            }
        }
        s->run(s->engine, s->scratch.data(), frames, status);
        for (size_t c = 0; !s->input && c < channels; ++c) {
            float* to = static_cast<float*>(jack_port_get_buffer(s->ports[c], frames));
            for (jack_nframes_t f = 0; f < frames; ++f)
                to[f] = s->scratch[f * channels + c] / 32768.0f;
        }
        return 0;
    }
    static int onXrun(void* arg)
    {
        static_cast<KVbenchJackStream*>(arg)->xrun = true;
        return 0;
    }

    // A client of `channels` ports ("in_N" or "out_N"), started; false
    // without a server.
    bool open(const char* name, int channels, bool isInput, KVaudioengine* e, Run r)
    {
        client = jack_client_open(name, JackNoStartServer, nullptr);
        if (!client)
            return false;
        input = isInput;
        engine = e;
        run = r;
        rate = jack_get_sample_rate(client);
        for (int c = 0; c < channels; ++c) {
            const std::string port = (input ? "in_" : "out_") + std::to_string(c);
            ports.push_back(jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0));
        }
        scratch.assign(static_cast<size_t>(8192) * channels, 0);
        jack_set_process_callback(client, &process, this);
        jack_set_xrun_callback(client, &onXrun, this);
        return jack_activate(client) == 0;
    }
    std::string portName(int channel) const { return jack_port_name(ports[channel]); }
    void close()
    {
        if (client)
            jack_client_close(client);
        client = nullptr;
    }
};
