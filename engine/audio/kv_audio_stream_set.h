// One open set of the engine's streams on one backend: the directions whose
// devices are ALSA PCMs, which the engine's ALSA layer runs on a thread of its
// own, or those whose devices are JACK clients, which our own JACK layer runs. The stream layer picks the backend of each
// direction once, when it opens, and from then on calls the set only through
// this interface; a rule about sets (who may call them while a server is
// gone, in which order old and new ones close) is written once, there.
// Private to the audio engine.
#pragma once

#include "kv_audio_private.h"
#include "kv_records.h"

#include <memory>
#include <string>
#include <vector>

class KVstreamSet {
public:
    virtual ~KVstreamSet() = default;

    // Starts the directions (for JACK also connects the ports); false when
    // the backend refused. Sets the engine's running flags of what started.
    virtual bool start(KVaudioengine* engine) = 0;
    // Stops the callbacks; the set stays open.
    virtual void stop() = 0;
    // Closes the set; a failure's text. After it nothing calls the set.
    virtual KVresult close() = 0;

    virtual bool hasInput() const = 0;
    virtual bool hasOutput() const = 0;
    // Seconds from the output's buffer to the device's output; 0 without one.
    virtual double outputLatency() const = 0;
    // The set's JACK client; empty for a backend without one.
    virtual std::string clientName() const { return std::string(); }

    // What a lost server allows: a set whose server went away is let go of
    // without another call into its library, or closed within a limit (true;
    // the caller forgets it, see KVaudio_forgetSet).
    virtual bool leaveToLostServer() = 0;
    // Whether a call on the set did not end within its limit: nothing calls
    // the set again, and it is never freed (a library thread may still use
    // it); its owner hands it to the owner of what is left to a dead server.
    virtual bool leftBehind() const { return false; }
    // Whether the set must be closed before its successor opens: an ALSA
    // device opens only once free. A JACK client closes only after the next
    // one is open (ports freed and renumbered within one cycle of the
    // server can loop its driver thread on the stale connections).
    virtual bool closesBeforeNextOpens() const = 0;
};

// Lets go of a set its owner no longer holds: freed, or handed to the owner
// of what dead servers left when it was left behind.
void KVaudio_forgetSet(std::unique_ptr<KVstreamSet>* set);

// The directions of one backend; null for a direction elsewhere or absent.
struct KVstreamDirections {
    const KVaudioparams* input = nullptr;
    const KVaudioparams* output = nullptr;
};

// A device of the engine's list, ALSA's or JACK's, as KVaudio_init listed it:
// its index is its place in that list.
struct KVdeviceInfo {
    std::string name;
    std::string pcm; // what snd_pcm_open takes; empty for a JACK client
    bool onJack = false;
    int32_t maxInputChannels = 0;
    int32_t maxOutputChannels = 0;
    double defaultLowInputLatency = 0.0; // seconds
    double defaultLowOutputLatency = 0.0;
    double defaultHighInputLatency = 0.0;
    double defaultHighOutputLatency = 0.0;
    double defaultSampleRate = 0.0;
};
// A device of the engine's list; null for an index out of it.
const KVdeviceInfo* KVaudio_deviceInfo(int32_t deviceIndex);
// The server's JACK clients with audio ports as devices, read from the device
// watch's copy of the graph (nothing asked of the server): one per client, in
// the order its first audio port has in the server's list ("alsa_pcm" first),
// with its audio output ports as input channels and its input ports as output
// channels, the server's rate and its first port's latency. The program's own
// clients are left out. Empty without a server.
std::vector<KVdeviceInfo> KVaudio_listJackDevices();

// Opens a set on the engine's JACK layer as a client named after baseName.
KVresult KVaudio_openJackSet(KVaudioengine* engine, const std::string& baseName,
                             const KVstreamDirections& directions, std::unique_ptr<KVstreamSet>* set);
