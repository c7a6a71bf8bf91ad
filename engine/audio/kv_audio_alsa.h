// The engine's ALSA layer over alsa-lib: the device list and the stream sets
// whose devices are ALSA's. Private to the audio engine.
#pragma once

#include "kv_audio_stream_set.h"

#include <memory>
#include <string>
#include <vector>

// One ALSA device as the engine lists it (the engine's device record, not
// on JACK): in PortAudio 19.6's order and with its names, so that device
// names stored in projects and settings keep finding their device. Its name
// is "<card name>: <pcm name> (hw:C,D)" or the plug-in's id ("sysdefault",
// "pipewire", "default"); its pcm what snd_pcm_open takes ("hw:C,D" or the
// plug-in's id).
using KValsaDevice = KVdeviceInfo;

// Every ALSA device that opens in at least one direction, in PortAudio's
// order: the cards' hw devices, then the plug-ins of ALSA's "pcm"
// configuration (not "hw", "plughw", "plug", "dsnoop", "tee", "file", "null",
// "shm", "cards", "rate_convert"; playback-only ones as PortAudio marks them),
// "dmix" and "default" last. Each probe opens the PCM non-blocking and only
// asks its configuration space (no stream runs); a plug-in of a server that
// does not answer waits inside alsa-lib only as long as the plug-in's own
// limit, so the caller lists off the window's thread.
std::vector<KValsaDevice> KValsa_listDevices();

// One direction of an ALSA set: the device (as listed) and the engine's
// parameters for it (format, rate, channels, channel selection, latency).
struct KValsaDirection {
    KValsaDevice device;
    KVaudioparams params;
};

// Opens a set on ALSA: one thread of the engine's own per set, started by
// start(), stopped by a flag and joined within the engine's limit; PCMs
// non-blocking and waited on with poll and a timeout; an xrun recovered with
// snd_pcm_recover and reported as lost input; any other error ends the loop
// by itself and is reported as the device's loss (KVaudio_streamFinished).
// Both directions on one device: one duplex thread on the device's two PCMs
// (linked where ALSA allows). On failure: the text for the user (the engine's
// or snd_strerror's), nothing left open. A set that a stop or close left
// behind (leftBehind()) goes to KVaudio_forgetSet and is never freed: its
// thread may still use it until it ends by itself.
KVresult KVaudio_openAlsaSet(KVaudioengine* engine, const KValsaDirection* input, const KValsaDirection* output,
                             std::unique_ptr<KVstreamSet>* set);

// Tests: the ALSA sets' threads running now (those of sets left behind
// included).
int KValsa_runningThreads();
// Sets left behind by a stop or close past its limit whose thread is still
// inside alsa-lib (their device stays held until it returns).
int KValsa_setsHeld();
