#include "kv_jack_rig.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

std::string kvFluidClient()
{
    const char* name = std::getenv("KV_FLUID_CLIENT");
    return name && *name ? name : "kvfluid";
}

std::string kvFluidPort(const char* port)
{
    return kvFluidClient() + ":" + port;
}

std::string kvJackServer()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name ? name : "";
}

KVjackWatch::KVjackWatch()
{
    // JACK renames a second client of one name, so two watches may coexist.
    client_ = jack_client_open("kvtest watch", JackNoStartServer, nullptr);
    if (!client_)
        return;
    jack_set_process_callback(client_, &KVjackWatch::process, this);
    jack_set_xrun_callback(client_, &KVjackWatch::xrun, this);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

KVjackWatch::~KVjackWatch()
{
    if (client_)
        jack_client_close(client_);
}

int KVjackWatch::process(jack_nframes_t, void* self)
{
    ++static_cast<KVjackWatch*>(self)->cycles_;
    return 0;
}

int KVjackWatch::xrun(void* self)
{
    ++static_cast<KVjackWatch*>(self)->xruns_;
    return 0;
}

bool KVjackWatch::waitCycles(int count, int timeoutMs) const
{
    if (!client_)
        return false;
    // The limit restarts with every cycle that runs: a slow server is waited
    // for, only a stopped one ends the wait.
    const int64_t target = cycles_.load() + count;
    int64_t seen = cycles_.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (cycles_.load() < target) {
        if (cycles_.load() != seen) {
            seen = cycles_.load();
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool kvRepeatOnXrun(const KVjackWatch& watch, const std::string& step, const std::function<void()>& body,
                    int attempts)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        testing::TestPartResultArray failures;
        const int64_t xrunsBefore = watch.xruns();
        {
            testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            body();
        }
        bool failed = false;
        for (int i = 0; i < failures.size(); ++i)
            failed = failed || failures.GetTestPartResult(i).failed();
        const int64_t xruns = watch.xruns() - xrunsBefore;
        if (!failed || xruns == 0 || attempt == attempts) {
            if (failed && xruns > 0)
                std::printf("[ xrun     ] %s failed on attempt %d of %d, with %lld xrun(s) during it\n",
                            step.c_str(), attempt, attempts, static_cast<long long>(xruns));
            for (int i = 0; i < failures.size(); ++i) {
                const testing::TestPartResult& r = failures.GetTestPartResult(i);
                GTEST_MESSAGE_AT_(r.file_name(), r.line_number(), r.message(), r.type());
            }
            return !failed;
        }
        std::printf("[ xrun     ] %s: %lld xrun(s) on the JACK server during attempt %d of %d, which failed; "
                    "repeating it\n",
                    step.c_str(), static_cast<long long>(xruns), attempt, attempts);
        std::fflush(stdout);
    }
    return false;
}
