// The audio test rig as the JACK tests see it: the names scripts/test.sh
// gave the instrument, and a watch on the server that counts its process
// cycles and xruns.
//
// On a busy machine the dummy server's clients miss cycles, and JACK drops
// the MIDI and audio of a missed cycle. A test therefore waits for cycles
// rather than for wall-clock time, and a step that an xrun may have spoilt
// (a MIDI round trip, a take) runs through kvRepeatOnXrun.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// fluidsynth's JACK client name (KV_FLUID_CLIENT, as the harness uses it).
std::string kvFluidClient();
// One of its ports, e.g. kvFluidPort("midi_00") or kvFluidPort("left").
std::string kvFluidPort(const char* port);
// The JACK server the tests run against (JACK_DEFAULT_SERVER).
std::string kvJackServer();

// A client of the test's own on the server: counts the cycles it runs and
// the xruns the server reports to every client.
class KVjackWatch {
public:
    KVjackWatch();
    ~KVjackWatch();
    KVjackWatch(const KVjackWatch&) = delete;
    KVjackWatch& operator=(const KVjackWatch&) = delete;

    bool ok() const { return client_ != nullptr; }
    int64_t xruns() const { return xruns_.load(); }
    int64_t cycles() const { return cycles_.load(); }
    // Waits until `count` more cycles have run: everything the server
    // delivered before the call has then gone through every client. False
    // when the server stopped running cycles for timeoutMs.
    bool waitCycles(int count, int timeoutMs = 30000) const;

private:
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);

    jack_client_t* client_ = nullptr;
    std::atomic<int64_t> cycles_{0};
    std::atomic<int64_t> xruns_{0};
};

// Runs `step`, a block of gtest checks, up to `attempts` times. An attempt
// whose checks failed while the server reported an xrun is repeated (and the
// repeat printed with the step's name); the failures of the last attempt, or
// of one without an xrun, are reported as they are. True when the step
// passed.
bool kvRepeatOnXrun(const KVjackWatch& watch, const std::string& step, const std::function<void()>& body,
                    int attempts = 4);
