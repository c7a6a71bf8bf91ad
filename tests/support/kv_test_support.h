// Helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "kv_job.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A temporary user data folder: HOME and XDG_DOCUMENTS_DIR point into it, the
// engine's folders are set to it and the settings block holds its defaults.
// Everything is removed again when the object goes away.
class KVtestDataFolder {
public:
    KVtestDataFolder();
    ~KVtestDataFolder();

    // The data folder in the form records keep (slashes on this platform).
    std::string path() const { return path_; }
    // A path inside the data folder joined with a backslash, as records do.
    std::string recordPath(const std::string& name) const;
    // The same path as the file system sees it.
    std::string localPath(const std::string& name) const;
    bool valid() const { return dir_ && dir_->isValid(); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::string path_;
    QByteArray oldHome_;
    QByteArray oldDocuments_;
};

// Reads a whole file; empty when it cannot be read.
QByteArray kvReadFile(const std::string& path);
// Writes a whole file directly (test fixtures only); false on failure.
bool kvWriteFile(const std::string& path, const QByteArray& data);
// Runs body with the process's file-size limit set to `bytes` (and SIGXFSZ
// ignored), so writes beyond it fail the way they fail on a full disk. False
// when the limit could not be set.
bool kvWithFileSizeLimit(size_t bytes, const std::function<void()>& body);

// A small file system of its own: a tmpfs of `bytes` mounted on a fresh
// folder, unmounted and removed at the end. Where this process may not mount
// (not root, no CAP_SYS_ADMIN) mounted() is false and why() says so, for the
// test to skip with.
class KVsmallDisk {
public:
    explicit KVsmallDisk(size_t bytes);
    ~KVsmallDisk();
    KVsmallDisk(const KVsmallDisk&) = delete;
    KVsmallDisk& operator=(const KVsmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // The mounted folder (a file-system path).
    const std::string& path() const { return path_; }
    // The bytes free on it now; -1 when they cannot be read.
    int64_t freeBytes() const;
    // Grows or shrinks a hidden filler file at its top until `bytes` are
    // free (to the block); false when that cannot be done.
    bool leaveFree(int64_t bytes);

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

// Makes a named pipe at path (a file-system path) and runs body, which is to
// open it and give up without waiting. Should body still be inside an open of
// the pipe after the generous limit, a guard opens its other end, so body
// returns and the test fails instead of hanging. True when body returned
// without the guard's help; false also when the pipe could not be made.
bool kvReturnsWithoutWaitingOnAPipe(const std::string& path, const std::function<void()>& body,
                                    double limitSeconds = 20.0);

// Another process holding a lease on a file, as Samba's oplocks and NFS
// delegations do: type F_RDLCK (the file opened read-only) or F_WRLCK (opened
// for reading and writing). When the kernel tells it that an open waits for
// the file (the lease-break signal), it appends `onBreak` to the file, as a
// holder writes back what it kept, gives the lease back and ends. With
// `toldToWriteBack` it waits for writeBack() between the signal and the write.
class KVleaseHolder {
public:
    KVleaseHolder(const std::string& path, int type, const std::string& onBreak = std::string(),
                  bool toldToWriteBack = false);
    ~KVleaseHolder(); // ends a holder still there
    KVleaseHolder(const KVleaseHolder&) = delete;
    KVleaseHolder& operator=(const KVleaseHolder&) = delete;
    // The holder said it holds the lease.
    bool holding() const { return holding_; }
    // Any thread: lets a holder told to wait write back and give the lease back.
    void writeBack();
    // Waits for the holder's end: true when it gave the lease back on the
    // break signal.
    bool gaveBack();

private:
    int child_ = -1;
    int go_ = -1; // the write end of the holder's go-ahead
    bool holding_ = false;
};

// Runs body on this thread with the file-system identity of an ordinary user
// (nobody) when the test runs as root, who may read any file: a file without
// read permission is then refused to body as to any user. False when the
// identity could not be taken.
bool kvAsOrdinaryUser(const std::function<void()>& body);

// Runs program with arguments (args[0] the program, null-ended) and, unless
// null, the environment (null-ended "NAME=value" texts; this process's when
// null), started fresh rather than forked from a threaded test process, and
// waits for it. Its wait status; -1 when it did not start.
int kvRunProgram(const char* program, char* const args[], char* const environment[] = nullptr);

// What the process writes to its standard error (file descriptor 2, by any
// thread or library) while body runs; the descriptor is as before afterwards.
// False when it could not be redirected (body then does not run).
bool kvCaptureStderr(const std::function<void()>& body, std::string* written);

// Waits until done() holds, looking every few milliseconds; false only after
// the generous limit. Tests wait for conditions, never for a fixed time.
bool kvWaitUntil(const std::function<bool()>& done, double timeoutSeconds = 60.0);

// The names scripts/test.sh gives the audio test rig: fluidsynth's JACK client
// (KV_FLUID_CLIENT, "kvfluid" when unset, as the harness uses it), one of its
// ports (kvFluidPort("midi_00"), kvFluidPort("left")) and the JACK server
// (JACK_DEFAULT_SERVER). A test that ctest runs on a server of its own gets
// its names when its program starts its tests: read them in the test, not
// into a static.
std::string kvFluidClient();
std::string kvFluidPort(const char* port);
std::string kvJackServer();

// The name under which the test opens a client, made unique on the machine
// with the process id: JACK names the socket through which a server reaches a
// client after the client alone, not its server, so two clients of one name
// opening at once on two servers (two tests side by side, each on a server of
// its own, or the rigs of two checkouts) take each other's socket, and one of
// them fails to open. The process id takes seven digits, so that a name's
// length does not change from one run to the next. Every program linking the rig gives the program's own
// clients (the stream sets', the device watch's, the MIDI
// clients, KVmidi_inputClientName) such names too.
std::string kvJackClientName(const std::string& base);
// The same name, kept for the rest of the process: PaJack_SetClientName keeps
// the pointer it is given.
const char* kvLastingJackClientName(const std::string& base);

// A job for the test's own thread while it lives: engine calls made on that
// thread report to it and see its cancel, as on a job's worker. `onReport`
// runs on that thread at each report.
class KVthreadJob {
public:
    explicit KVthreadJob(KVjob::ReportHook onReport = nullptr) : scope_(job_.get())
    {
        job_->setReportHook(std::move(onReport));
    }
    void cancel() { job_->cancel(); }
    KVjob& job() { return *job_; }

private:
    KVjobHandle job_{new KVjob()};
    KVjobScope scope_;
};
