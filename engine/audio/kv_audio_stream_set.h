// One open set of the engine's streams on one backend: the directions whose
// devices PortAudio runs (ALSA), or those whose devices are JACK clients,
// which our own JACK layer runs. The stream layer picks the backend of each
// direction once, when it opens, and from then on calls the set only through
// this interface; a rule about sets (who may call them while a server is
// gone, in which order old and new ones close) is written once, there.
// Private to the audio engine.
#pragma once

#include "kv_audio_private.h"
#include "kv_records.h"

#include <portaudio.h>

#include <memory>
#include <string>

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

// Every call into PortAudio is made holding this: PortAudio keeps its list of
// open streams, and its host APIs their state, without a lock of their own,
// and a stop or close that passed its limit goes on alone on a thread of its
// own. One lock, taken again freely by the thread holding it; a caller waits
// for it within `limitMs` (negative: for good, on a thread that may wait)
// and makes no call when owns() is false.
class KVportAudioLock {
public:
    explicit KVportAudioLock(const char* what, int limitMs = kWaitMs);
    ~KVportAudioLock();
    KVportAudioLock(const KVportAudioLock&) = delete;
    KVportAudioLock& operator=(const KVportAudioLock&) = delete;
    bool owns() const { return owns_; }

    // Far above what PortAudio's stop or close takes on a busy machine (a
    // drain of the output's buffers included).
    static const int kWaitMs = 2000;

private:
    const char* what_;
    bool owns_ = false;
};
// The refusal's text when PortAudio stays held past the wait.
const char* KVaudio_portAudioBusyText();

// A device of the engine's list (as PortAudio listed it at KVaudio_init); null
// for an index out of it. PortAudio itself may not be running.
const PaDeviceInfo* KVaudio_deviceInfo(int32_t deviceIndex);
// PortAudio runs while it is held (the holds of the stream sets); a failure's
// text when it could not start. Both with PortAudio's lock held.
KVresult KVaudio_holdPortAudio();
void KVaudio_releasePortAudio();
// The device's index in the list of PortAudio's current run (the same host
// API and name); paNoDevice when it is not there. PortAudio must be held.
PaDeviceIndex KVaudio_portAudioDevice(int32_t deviceIndex);

// Opens a set on PortAudio (one duplex stream when both directions use the
// same device); on failure the text for the user, nothing left open.
KVresult KVaudio_openPortAudioSet(KVaudioengine* engine, const KVstreamDirections& directions,
                                  std::unique_ptr<KVstreamSet>* set);
// Opens a set on the engine's JACK layer as a client named after baseName.
KVresult KVaudio_openJackSet(KVaudioengine* engine, const std::string& baseName,
                             const KVstreamDirections& directions, std::unique_ptr<KVstreamSet>* set);
