// The audio test rig as the JACK tests see it: a watch on the server that
// counts its process cycles and xruns (the rig's names are in
// kv_test_support.h).
//
// On a busy machine the dummy server's clients miss cycles, and JACK drops
// the MIDI and audio of a missed cycle. A test therefore waits for cycles
// rather than for wall-clock time, and a step that an xrun may have spoilt
// (a MIDI round trip, a take) runs through kvRepeatOnXrun.
//
// Whatever a test's outcome, the next one finds the rig as the harness
// started it: every test program linking this rig silences the instrument
// before and after each test (a note left sounding by a test that failed or
// was stopped would make the next take's lead-in loud), and the tests close
// their clients through kvCloseJackClient.
#pragma once

#include "kv_test_support.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Closes a client of the test: deactivated first, so no callback of it runs
// any more, then closed. libjack's close can wait forever on a lock its
// notification thread still held when it was stopped (a notification in
// flight, as when another client came or went just before); after
// `timeoutMs` the close is left to the program's exit, with a line saying
// so, where the server drops the client anyway. Null is ignored.
void kvCloseJackClient(jack_client_t* client, int timeoutMs = 10000);

// All Sound Off, All Notes Off and Reset All Controllers on the 16 channels
// of the instrument's MIDI input (fluidsynth of the harness), sent through a
// client of its own and gone through before it returns. False when the
// server or the instrument is not there.
bool kvSilenceInstrument();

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
    // The cycles the graph missed as the watch saw them: the server's frame
    // count ran ahead of one period between two of its cycles, or a cycle
    // came more than two periods after the one before (a server held up).
    // PipeWire reports no xrun for them, yet drops the MIDI of such a cycle.
    int64_t missedCycles() const { return missed_.load(); }
    // Either of the two: what spoils a step that counts on every cycle.
    int64_t xrunsOrMissedCycles() const { return xruns() + missedCycles(); }
    // Waits until `count` more cycles have run: everything the server
    // delivered before the call has then gone through every client. False
    // when the server stopped running cycles for timeoutMs.
    bool waitCycles(int count, int timeoutMs = 30000) const;
    // Makes the server miss a cycle, as a busy machine does: the watch's next
    // process call does not return until the server has reported the xrun
    // (or after 400 ms, within JACK's client timeout). Every client then gets
    // the xrun; the JACK layer flags its next buffer as lost input. False when no
    // xrun was reported within timeoutMs.
    bool causeXrun(int timeoutMs = 30000);
    // Holds a client as a machine too busy to run it does: the processes of
    // the process group `group` are stopped (SIGSTOP) in the watch's next
    // cycle and go on (SIGCONT) `cycles` cycles later, both from the watch's
    // process callback, so the hold is counted in the server's cycles. They
    // go on also when the server stopped running cycles for timeoutMs, and
    // then it returns false.
    bool holdProcesses(long group, int cycles, int timeoutMs = 30000);

private:
    static int process(jack_nframes_t frames, void* self);
    static int xrun(void* self);
    void release();

    jack_client_t* client_ = nullptr;
    std::atomic<int64_t> cycles_{0};
    std::atomic<int64_t> xruns_{0};
    std::atomic<int64_t> missed_{0};
    // The previous cycle's frame count and time, on the process thread only.
    jack_nframes_t lastFrame_ = 0;
    std::chrono::steady_clock::time_point lastCycle_;
    std::atomic<bool> stall_{false};
    // The process group held and the cycles it is held on for; 0: none.
    std::atomic<long> holdGroup_{0};
    std::atomic<int> holdCycles_{0};
    std::atomic<bool> holding_{false};
};

// What the machine spoilt during an attempt at a step that records, plays
// or times anything on the server: the xruns the server reported and the
// cycles the watch saw the graph miss, and the periods of input the
// program's own frame count found skipped (its "Lost ... (the server's frame
// count skipped them)" lines). jackd reports an xrun for a cycle our client
// missed; PipeWire reports none for a cycle it skipped our node in, so there
// the program's own count is the witness.
struct KVspoilt {
    int64_t xrunsOrMissedCycles = 0;
    // The program's lines naming the lost periods ("Lost 1024 frame(s) of
    // audio input at frame 40960 during NOTE 60 (c3) (the server's frame
    // count skipped them)"), kept on either server.
    std::vector<std::string> lostPeriods;
    // Whether the attempt counts as the machine's: on jackd its xruns, on
    // PipeWire also the lost periods alone.
    bool any() const;
    // "2 xrun(s) or missed cycle(s); lost periods: ...".
    std::string why() const;
};

// The program's lines in a recording log (a dialog's or a session's) that
// name input its frame count found skipped.
std::vector<std::string> kvLostPeriodLines(const std::string& log);

// Hands the program's recording log to the attempt kvRepeatSpoilt runs on
// this thread, if any: the periods it names lost count as the machine's.
// The helpers that run a recording pass call it with every pass's log.
void kvNoteProgramLog(const std::string& log);

// The outcome of kvRepeatSpoilt: whether the last attempt passed, how many
// were made and what spoilt the last one.
struct KVattempts {
    bool passed = false;
    int made = 0;
    KVspoilt spoilt;
    // Whether the server itself missed cycles (xruns) in every attempt made:
    // the whole machine was too busy for the step, not the program's node
    // alone.
    bool serverSpoiltEvery = false;
};

// The one rule for a step the machine's load may spoil: runs `attempt` (true
// when it passed) up to `attempts` times, repeating one that did not pass
// while the machine spoilt it (KVspoilt::any), with an "[ xrun     ]" line
// that names why; an attempt that did not pass unspoilt, or the last, ends
// it. A fault of the program that comes back in every attempt still fails
// after the bound, and its last line names what spoilt that attempt too.
KVattempts kvRepeatSpoilt(const KVjackWatch& watch, const std::string& step, const std::function<bool()>& attempt,
                          int attempts = 4);

// Runs `step`, a block of gtest checks, through kvRepeatSpoilt: an attempt
// whose checks failed while the machine spoilt it is repeated; the failures
// of the last attempt, or of one the machine did not spoil, are reported as
// they are. Where the server itself missed cycles in every attempt, the
// machine never let the step run: the test is skipped with a line saying so
// instead (a lost period the program's node alone saw still fails it after
// the bound). True when the step passed.
bool kvRepeatOnXrun(const KVjackWatch& watch, const std::string& step, const std::function<void()>& body,
                    int attempts = 4);

// Stops or starts the rig's fluidsynth alone through the harness
// (jack_harness.sh stop-instrument / start-instrument), as a user switches
// the instrument off and on; the server runs on. Starting waits for its audio
// ports and does nothing when it runs. False when the harness failed.
bool kvStopInstrument();
bool kvStartInstrument();

// The process group of the rig's fluidsynth (its shell, the pipe feeding it
// and fluidsynth itself) as jack_harness.sh instrument-pid names it, for
// KVjackWatch::holdProcesses; 0 when the harness names none.
long kvInstrumentProcessGroup();

// Kills the rig's server (SIGKILL, as a crash) or starts it again under the
// same name with its fluidsynth (jack_harness.sh kill-server /
// restart-server). Restarting waits for the instrument's ports. False when
// the harness failed.
bool kvKillServer();
bool kvRestartServer();

// A JACK server of the test's own for tests that kill it: the rig's server
// under a name of its own (the dummy driver and a fluidsynth of its own, by
// jack_harness.sh), so that nothing such a test does reaches the rig's
// server, fluidsynth or another test's clients. While it lives,
// JACK_DEFAULT_SERVER names it, so every JACK client the process opens from
// then on (the streams and RtMidi started after it, the watches, the harness's
// kill-server / restart-server through kvKillServer / kvRestartServer) is on
// it; its end stops it and names the rig's server again. Clients opened
// before it stay on the rig's server. The streams' client takes a name of the
// process's own from then on (see kvJackClientName). On the PipeWire rig it
// is a second PipeWire rig, beside the first (pipewire_harness.sh). A test
// that ctest runs on a server of its own (every JACK test's entry, see
// tests/CMakeLists.txt) is on it already: that server is this one, and stops
// at the program's exit.
class KVownJackServer {
public:
    KVownJackServer();
    ~KVownJackServer();
    KVownJackServer(const KVownJackServer&) = delete;
    KVownJackServer& operator=(const KVownJackServer&) = delete;
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    // What the server has written to its log so far.
    std::string log() const;

private:
    std::string name_;
    std::string state_;
    std::string rigServer_; // empty: none was set
    std::string rigState_;
    // On the PipeWire rig: the rig's names this server's replace.
    std::vector<std::pair<std::string, std::string>> rigPipeWire_;
    bool ok_ = false;
    bool adopted_ = false; // the test's own server, which it does not stop
};

// Whether the test runs on the PipeWire rig (a case kv_add_pipewire_cases
// registers): its JACK clients are then PipeWire's, and the rig's commands
// above act on PipeWire.
bool kvOnPipeWire();

// Starts the rig's fluidsynth again when it leaves scope, however the test
// ended, so the tests after it find the rig whole.
class KVinstrumentRestorer {
public:
    KVinstrumentRestorer() = default;
    ~KVinstrumentRestorer();
    KVinstrumentRestorer(const KVinstrumentRestorer&) = delete;
    KVinstrumentRestorer& operator=(const KVinstrumentRestorer&) = delete;
};

// A capture client of the test: records what reaches its two input ports
// from the moment it is armed (at most `seconds`), and counts the server's
// cycles since then. The program's output ports feed it within the same
// cycle, so a frame's index tells the cycle it left in.
class KVjackTap {
public:
    explicit KVjackTap(int seconds, const char* name = "kvtest tap")
    {
        client_ = jack_client_open(kvJackClientName(name).c_str(), JackNoStartServer, nullptr);
        if (!client_)
            return;
        capacity_ = static_cast<size_t>(seconds) * jack_get_sample_rate(client_);
        for (int c = 0; c < 2; ++c) {
            const std::string name = "in_" + std::to_string(c + 1);
            ports_[c] = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            samples_[c].assign(capacity_, 0.0f);
        }
        jack_set_process_callback(client_, &KVjackTap::process, this);
        jack_set_xrun_callback(client_, &KVjackTap::xrun, this);
        jack_activate(client_);
    }
    ~KVjackTap() { kvCloseJackClient(client_); }
    bool ok() const { return client_ && ports_[0] && ports_[1]; }
    jack_nframes_t period() const { return jack_get_buffer_size(client_); }
    jack_nframes_t rate() const { return jack_get_sample_rate(client_); }
    jack_nframes_t now() const { return jack_frame_time(client_); }
    // Cycles recorded whole since arm().
    long cycles() const { return cycles_; }

    // Connects the first two output ports of a client to the tap, in order.
    bool listenTo(const std::string& client)
    {
        const std::string pattern = "^" + client + ":";
        const char** found = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        std::vector<std::string> outs;
        for (int i = 0; found && found[i]; ++i)
            outs.push_back(found[i]);
        jack_free(found);
        std::sort(outs.begin(), outs.end());
        if (outs.size() < 2)
            return false;
        for (int c = 0; c < 2; ++c) {
            if (jack_connect(client_, outs[c].c_str(), jack_port_name(ports_[c])) != 0)
                return false;
        }
        return true;
    }

    void arm()
    {
        armed_ = false;
        while (busy_) {
            // a cycle that began before is still copying
        }
        count_ = 0;
        cycles_ = 0;
        gap_ = false;
        armed_ = true;
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    bool full() const { return count() >= capacity_; }
    // An xrun since arm(): some client missed its cycle, and with it audio.
    bool gap() const { return gap_; }
    // Sample i of channel c as a 16-bit value (the JACK layer turns the program's
    // 16-bit samples into floats by / 32768).
    int value(int c, size_t i) const { return static_cast<int>(std::lround(samples_[c][i] * 32768.0f)); }
    // Index of the first recorded frame that is not silent, or -1.
    long firstSound() const
    {
        const size_t n = count();
        for (size_t i = 0; i < n; ++i) {
            if (value(0, i) != 0 || value(1, i) != 0)
                return static_cast<long>(i);
        }
        return -1;
    }

private:
    static int xrun(void* self)
    {
        auto* tap = static_cast<KVjackTap*>(self);
        if (tap && tap->armed_)
            tap->gap_ = true;
        return 0;
    }
    static int process(jack_nframes_t frames, void* self)
    {
        auto* tap = static_cast<KVjackTap*>(self);
        tap->busy_ = true;
        if (!tap->armed_) {
            tap->busy_ = false;
            return 0;
        }
        const size_t at = tap->count_.load(std::memory_order_relaxed);
        const size_t n = std::min<size_t>(frames, tap->capacity_ - at);
        for (int c = 0; c < 2; ++c) {
            const float* in = static_cast<const float*>(jack_port_get_buffer(tap->ports_[c], frames));
            std::copy(in, in + n, tap->samples_[c].begin() + static_cast<long>(at));
        }
        tap->count_.store(at + n, std::memory_order_release);
        ++tap->cycles_;
        tap->busy_ = false;
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::vector<float> samples_[2];
    size_t capacity_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<size_t> count_{0};
    std::atomic<bool> gap_{false};
    std::atomic<bool> busy_{false};
    std::atomic<long> cycles_{0};
};
