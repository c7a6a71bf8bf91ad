// The one owner of the facade's jobs: the running job (an export, a batch,
// an import, a detection; one at a time) and the job that reads a long take
// for display, with the thread that frees the takes let go. It starts them,
// routes their ends back to whoever asked, and is the only code that lets a
// job go: always through KVjob::release, which waits for a delivery of the
// job's still on the stack, so no path frees a job that is still delivering.
//
// Window's thread only, like the facade that holds it.
#pragma once

#include "kv_job.h"
#include "kv_keysample.h"
#include "kv_letgo.h"
#include "kv_records.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KVjobOwner {
public:
    using Ended = std::function<void(KVjobOutcome outcome, const QString& message)>;

    // `runningChanged` hears the running job start (true) and end (false,
    // before the end's own receiver).
    explicit KVjobOwner(std::function<void(bool running)> runningChanged);
    // The running job and the take read are cancelled and their workers
    // waited for; the letting-go thread is joined last.
    ~KVjobOwner();
    KVjobOwner(const KVjobOwner&) = delete;
    KVjobOwner& operator=(const KVjobOwner&) = delete;

    // Starts work as the one running job, on the project of that identity
    // (0 for none); `ended` runs on this thread once it has ended, after
    // runningChanged(false), while the job can still be asked what it did.
    // Null while another runs, or when its thread cannot start (it then never
    // ends).
    KVjob* start(KVjob::Work work, Ended ended, uint64_t project);
    KVjob* running() const { return job_; }
    // The project the running job works on; 0 when none runs.
    uint64_t runningProject() const { return job_ ? project_ : 0; }
    // The running job as the window names it; empty when none runs.
    std::string runningName() const;

    // A take read for display, beside the running job.
    struct TakeRead {
        std::string path;
        // Each report of the read's progress.
        std::function<void(float fraction)> progress;
        // At its end: whether the take read is still wanted. One that is not
        // is handed to the letting-go thread before any read asked meanwhile
        // starts, so two takes are never held together.
        std::function<bool(KVjobOutcome outcome)> wanted;
        // Then: the read's take (moved out of when wanted) and its result;
        // also told, as a failed read, when its thread could not start.
        std::function<void(KVjobOutcome outcome, bool wanted, KVtakeRead& take, const KVresult& result)> landed;
    };
    // Reads a take on a job of its own. One read runs at a time: a read asked
    // while one runs waits until that one has ended, in place of any read
    // already waiting.
    void readTake(TakeRead read);
    bool isReadingTake() const { return takeRead_ || queued_; }
    // Stops the running read at its next piece and drops a waiting one.
    void stopTakeRead();
    // Frees what is let go off the window's thread (see KVletGo).
    void letGo(std::shared_ptr<const void> held) { letGo_.letGo(std::move(held)); }

private:
    void startTakeRead(TakeRead read);

    // Declared first, so joined last: the take read's worker settles it.
    KVletGo letGo_;
    std::function<void(bool running)> runningChanged_;
    KVjob* job_ = nullptr;
    uint64_t project_ = 0;
    KVjob* takeRead_ = nullptr;
    std::unique_ptr<TakeRead> queued_;
};
