// The audio test rig as the JACK tests see it: a watch on the server that
// counts its process cycles and xruns (the rig's names are in
// kv_test_support.h).
//
// On a busy machine the dummy server's clients miss cycles, and JACK drops
// the MIDI and audio of a missed cycle. A test therefore waits for cycles
// rather than for wall-clock time, and a step that an xrun may have spoilt
// (a MIDI round trip, a take) runs through kvRepeatOnXrun.
#pragma once

#include "kv_test_support.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// A client of the test's own on the server: counts the cycles it runs and
// the xruns the server reports to every client, and can cause one.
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
    // Makes the server miss a cycle, as a busy machine does: the watch's next
    // process call does not return until the server has reported the xrun
    // (or after 400 ms, within JACK's client timeout). Every client then gets
    // the xrun; PortAudio flags its next buffer as lost input. False when no
    // xrun was reported within timeoutMs.
    bool causeXrun(int timeoutMs = 30000);

private:
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);

    jack_client_t* client_ = nullptr;
    std::atomic<int64_t> cycles_{0};
    std::atomic<int64_t> xruns_{0};
    std::atomic<bool> stall_{false};
};

// Runs `step`, a block of gtest checks, up to `attempts` times. An attempt
// whose checks failed while the server reported an xrun is repeated (and the
// repeat printed with the step's name); the failures of the last attempt, or
// of one without an xrun, are reported as they are. True when the step
// passed.
bool kvRepeatOnXrun(const KVjackWatch& watch, const std::string& step, const std::function<void()>& body,
                    int attempts = 4);
