// A JACK server for the benchmarks that measure the program beside one: the
// server JACK_DEFAULT_SERVER names when it answers, else one of the
// benchmark's own on the dummy driver (44.1 kHz, 1024 frames, as the test
// rig's), stopped at exit. Made before the engine lists its devices.
#pragma once

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// Whether a server answers under JACK_DEFAULT_SERVER; its rate and period.
inline bool kvBenchJackAnswers(jack_nframes_t* rate = nullptr, jack_nframes_t* period = nullptr)
{
    jack_client_t* client = jack_client_open("kestrelvane bench probe", JackNoStartServer, nullptr);
    if (!client)
        return false;
    if (rate)
        *rate = jack_get_sample_rate(client);
    if (period)
        *period = jack_get_buffer_size(client);
    jack_client_close(client);
    return true;
}

class KVbenchJackServer {
public:
    KVbenchJackServer()
    {
        if (kvBenchJackAnswers()) {
            ready_ = true;
            return;
        }
        const std::string name = "kestrelvane-bench-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        const char* argv[] = {"jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", "44100", "-p", "1024",
                              nullptr};
        // The server ends with the benchmark even when the benchmark does not
        // end by itself (a test's time limit, a crash): jackd allows only a
        // few servers on a machine, and an orphan holds one for good.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execvp(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        if (pid_ < 0) {
            pid_ = 0;
            return;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready_ && std::chrono::steady_clock::now() < limit) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            ready_ = kvBenchJackAnswers();
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~KVbenchJackServer()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

inline KVbenchJackServer& kvBenchJackServer()
{
    static KVbenchJackServer server;
    return server;
}
