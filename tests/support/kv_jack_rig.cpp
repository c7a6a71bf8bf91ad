#include "kv_jack_rig.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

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
    KVjackWatch* watch = static_cast<KVjackWatch*>(self);
    ++watch->cycles_;
    if (watch->stall_.exchange(false)) {
        // The server reports the xrun from another thread of this client
        // while this call holds up the cycle.
        const int64_t before = watch->xruns_.load();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (watch->xruns_.load() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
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

bool KVjackWatch::causeXrun(int timeoutMs)
{
    if (!client_)
        return false;
    const int64_t before = xruns_.load();
    stall_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (xruns_.load() == before || stall_.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stall_ = false;
            return false;
        }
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

namespace {

bool runHarness(const char* command)
{
    const char* root = std::getenv("KV_TEST_SOURCE_DIR");
    const QString script = QString::fromUtf8(root ? root : ".") + "/tests/support/jack_harness.sh";
    QProcess harness;
    harness.setProcessChannelMode(QProcess::ForwardedChannels);
    harness.start("bash", {script, command});
    if (!harness.waitForStarted(10000) || !harness.waitForFinished(60000))
        return false;
    return harness.exitStatus() == QProcess::NormalExit && harness.exitCode() == 0;
}

} // namespace

bool kvStopInstrument()
{
    return runHarness("stop-instrument");
}

bool kvStartInstrument()
{
    return runHarness("start-instrument");
}

KVinstrumentRestorer::~KVinstrumentRestorer()
{
    if (!kvStartInstrument())
        ADD_FAILURE() << "the rig's fluidsynth did not start again";
}
