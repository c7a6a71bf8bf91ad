/*
 * Sets up conditions a test cannot get from ordinary calls, such as a private home folder, a
 * nearly full disk, a pipe nobody answers or a file leased by another process, and takes them down
 * afterwards. The classes do this in constructor and destructor; the functions taking a body save
 * the old state, run the body on the calling thread and put the state back. Environment variables,
 * the file-size limit and descriptor 2 belong to the whole process, so other threads see those
 * changes too. A set-up step that fails shows in a return value or a flag, which the test has to
 * check.
 */
#include "kv_test_support.h"

#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

KVtestDataFolder::KVtestDataFolder()
    : dir_(std::make_unique<QTemporaryDir>())
{
    // Both values are read before anything is overwritten. An unset variable gives a null array
    // and a variable set to nothing an empty one, which the destructor tells apart for
    // XDG_DOCUMENTS_DIR.
    oldHome_ = qgetenv("HOME");
    oldDocuments_ = qgetenv("XDG_DOCUMENTS_DIR");
    const QString root = dir_->path();
    qputenv("HOME", root.toUtf8());
    QDir().mkpath(root + "/Documents");
    qputenv("XDG_DOCUMENTS_DIR", (root + "/Documents").toUtf8());
    const QString data = root + "/Documents/ORVANTA/Kestrelvane6";
    QDir().mkpath(data);
    path_ = data.toStdString();
    KVinit_setFolders(root.toUtf8().constData(), path_.c_str());
    KVprefs_reset();
    KVprefs_setDefaults();
}

KVtestDataFolder::~KVtestDataFolder()
{
    qputenv("HOME", oldHome_);
    if (oldDocuments_.isNull())
        qunsetenv("XDG_DOCUMENTS_DIR");
    else
        qputenv("XDG_DOCUMENTS_DIR", oldDocuments_);
}

std::string KVtestDataFolder::recordPath(const std::string& name) const
{
    return KVutil_joinPath(path_.c_str(), name.c_str());
}

std::string KVtestDataFolder::localPath(const std::string& name) const
{
    return KVutil_localPath(recordPath(name));
}

QByteArray kvReadFile(const std::string& path)
{
    QFile f(QString::fromStdString(KVutil_localPath(path)));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool kvWriteFile(const std::string& path, const QByteArray& data)
{
    QFile f(QString::fromStdString(KVutil_localPath(path)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

bool kvWithFileSizeLimit(size_t bytes, const std::function<void()>& body)
{
    struct rlimit old;
    if (getrlimit(RLIMIT_FSIZE, &old) != 0)
        return false;
    // Only the soft limit changes. The copied hard limit stays, since a process without privilege
    // could not raise it again afterwards.
    struct rlimit limited = old;
    limited.rlim_cur = bytes;
    // SIGXFSZ would end the process by default; ignored, it lets the write fail with EFBIG. It is
    // ignored before the limit drops and restored after the limit is lifted. With a limit of 4096,
    // writing 100 bytes at offset 4000 stores 96, and the next write fails.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        std::signal(SIGXFSZ, oldHandler);
        return false;
    }
    body();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return true;
}

KVsmallDisk::KVsmallDisk(size_t bytes)
{
    char folder[] = "/tmp/kv-small-disk-XXXXXX";
    if (!::mkdtemp(folder)) {
        why_ = std::string("no folder to mount on: ") + std::strerror(errno);
        return;
    }
    path_ = folder;
    // tmpfs rounds the size up to whole pages: with 4096-byte pages, 10000 becomes 12288.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // The text is built before rmdir, which could change errno.
        why_ = std::string("a small file system cannot be mounted here (tmpfs): ") + std::strerror(errno);
        ::rmdir(folder);
        return;
    }
    mounted_ = true;
}

KVsmallDisk::~KVsmallDisk()
{
    // A detaching unmount succeeds even while a file on the disk is still open, so the empty
    // folder beneath can be removed.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty())
        ::rmdir(path_.c_str());
}

int64_t KVsmallDisk::freeBytes() const
{
    struct statvfs volume;
    if (!mounted_ || ::statvfs(path_.c_str(), &volume) != 0)
        return -1;
    // f_bavail counts units of f_frsize, not f_bsize. Both are widened first so that the product
    // is computed in 64 bits.
    return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

bool KVsmallDisk::leaveFree(int64_t bytes)
{
    const std::string filler = path_ + "/.filler";
    struct stat st {};
    // st_blocks counts 512-byte units whatever the block size, and gives the space really taken. A
    // filler not made yet counts as 0.
    const int64_t held = ::stat(filler.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
    const int64_t free = freeBytes();
    if (free < 0)
        return false;
    // The filler's own space counts as available, since it is emptied first. With 1 MiB held, 3
    // MiB free and 1 MiB to be left, the new filler takes 1 + 3 - 1 = 3 MiB.
    const int64_t wanted = std::max<int64_t>(0, held + free - bytes);
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // posix_fallocate reserves real blocks, where lengthening with ftruncate would leave a hole
    // that takes no space. It refuses a length of 0, hence the separate case.
    const bool ok = ::ftruncate(fd, 0) == 0 && (wanted == 0 || ::posix_fallocate(fd, 0, wanted) == 0);
    ::close(fd);
    return ok;
}

bool kvReturnsWithoutWaitingOnAPipe(const std::string& path, const std::function<void()>& body,
                                    double limitSeconds)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        return false;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    bool helped = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // True means body finished within the limit. The wait releases the mutex, so the main
        // thread can set done meanwhile.
        if (doneChanged.wait_for(lock, std::chrono::duration<double>(limitSeconds), [&] { return done; }))
            return;
        // Both ends at once never block: whatever body waits for, reader or
        // writer, is there until body has returned.
        const int end = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        helped = true;
        doneChanged.wait(lock, [&] { return done; });
        if (end >= 0)
            ::close(end);
    });
    body();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the change cannot slip in between the guard's check of done and
        // its going to sleep, which would lose the wake-up.
        done = true;
    }
    doneChanged.notify_all();
    guard.join();
    // helped needs no lock here: the guard that writes it has been joined.
    return !helped;
}

bool kvCaptureStderr(const std::function<void()>& body, std::string* written)
{
    char path[] = "/tmp/kv-stderr-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0)
        return false;
    std::fflush(stderr);
    // This duplicate is the only way back to the original standard error once dup2 has replaced
    // descriptor 2.
    const int ours = dup(STDERR_FILENO);
    if (ours < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (ours >= 0)
            close(ours);
        close(file);
        std::remove(path);
        return false;
    }
    body();
    std::fflush(stderr);
    dup2(ours, STDERR_FILENO);
    close(ours);
    written->clear();
    char buffer[4096];
    ssize_t n;
    // Descriptor 2 was a duplicate of file and shared its offset, which now stands after the last
    // byte written. Without the rewind the loop would read nothing.
    lseek(file, 0, SEEK_SET);
    while ((n = read(file, buffer, sizeof buffer)) > 0)
        written->append(buffer, static_cast<size_t>(n));
    close(file);
    std::remove(path);
    return true;
}

bool kvWaitUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        // The time is checked only after done() has failed, so a condition that already holds
        // succeeds even with a limit of 0.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string kvFluidClient()
{
    const char* name = std::getenv("KV_FLUID_CLIENT");
    return name && *name ? name : "kvfluid";
}

std::string kvFluidPort(const char* port)
{
    return kvFluidClient() + ":" + port;
}

std::string kvJackClientName(const std::string& base)
{
    char pid[16];
    // Process id 4321 gives " 0004321".
    std::snprintf(pid, sizeof pid, " %07d", static_cast<int>(::getpid()));
    return base + pid;
}

const char* kvLastingJackClientName(const std::string& base)
{
    static std::mutex mutex;
    static std::set<std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    // A set does not move its strings when it grows, so earlier pointers stay valid. A repeated
    // base finds the existing entry and returns the same pointer.
    return names.insert(kvJackClientName(base)).first->c_str();
}

std::string kvJackServer()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name ? name : "";
}

KVleaseHolder::KVleaseHolder(const std::string& path, int type, const std::string& onBreak, bool toldToWriteBack)
{
    // ready carries the child's one-byte answer to the parent; go carries the parent's go-ahead to
    // the child.
    int ready[2];
    int go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    // Forked rather than started fresh: the child makes system calls only.
    const pid_t child = ::fork();
    if (child == 0) {
        // SIGIO is blocked before the lease is taken. A break arriving early then stays pending
        // for sigtimedwait instead of ending the child, which is the signal's default action.
        sigset_t breakSignal;
        ::sigemptyset(&breakSignal);
        ::sigaddset(&breakSignal, SIGIO);
        ::sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
        const int fd = ::open(path.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, type) == 0 ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1 || held != 'y')
            ::_exit(3);
        // Bounded, should the open never come: the kernel's own limit is 45 s.
        const timespec limit = {120, 0};
        siginfo_t info;
        int signal;
        while ((signal = ::sigtimedwait(&breakSignal, &info, &limit)) < 0 && errno == EINTR) {
        }
        char ahead = 0;
        if (signal == SIGIO && toldToWriteBack && ::read(go[0], &ahead, 1) != 1)
            ::_exit(5);
        if (signal == SIGIO && !onBreak.empty()) {
            ::lseek(fd, 0, SEEK_END);
            // Needs the descriptor opened for writing, so a non-empty onBreak goes with F_WRLCK;
            // under F_RDLCK the write fails and the child ends with 4.
            if (::write(fd, onBreak.data(), onBreak.size()) != static_cast<ssize_t>(onBreak.size()))
                ::_exit(4);
        }
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::_exit(signal == SIGIO ? 0 : 2);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    if (child > 0) {
        child_ = child;
        char held = 'n';
        // Blocks until the child has answered, so the lease is in place when the constructor
        // returns with holding_ true. The parent's copy of the write end is closed by now, so a
        // child that dies silently gives end of file and holding_ stays false.
        holding_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    }
    ::close(ready[0]);
}

KVleaseHolder::~KVleaseHolder()
{
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        // Called to reap the killed child; its result does not matter here.
        gaveBack();
    }
    if (go_ >= 0)
        ::close(go_);
}

void KVleaseHolder::writeBack()
{
    // The byte waits in the pipe until it is read, so a call made before the break signal still
    // counts.
    const char ahead = 'g';
    if (go_ >= 0 && ::write(go_, &ahead, 1) != 1)
        ::close(go_);
}

bool KVleaseHolder::gaveBack()
{
    if (child_ <= 0)
        return false;
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgetting the id keeps the destructor from killing a process that has since been given the
    // same number. It also makes a second call return false.
    child_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool kvAsOrdinaryUser(const std::function<void()>& body)
{
    if (::geteuid() != 0) {
        body();
        return true;
    }
    // The file-system identity is the calling thread's alone; leaving 0
    // clears root's right to read and search anything, coming back restores it.
    const uid_t nobody = 65534;
    ::setfsuid(nobody);
    // setfsuid reports no error, only the previous identity. Passing the invalid id -1 changes
    // nothing and so reads back whether the switch took effect; if not, body is not run.
    if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != nobody)
        return false;
    body();
    ::setfsuid(0);
    return true;
}

int kvRunProgram(const char* program, char* const args[], char* const environment[])
{
    pid_t child = 0;
    if (::posix_spawn(&child, program, nullptr, nullptr, args, environment ? environment : environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // This is the raw status, to be taken apart with WIFEXITED and WEXITSTATUS: on Linux an exit
    // code of 3 arrives as 768.
    return status;
}
