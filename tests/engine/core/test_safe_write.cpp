// The safe write beyond the rename: the folder synced afterwards, leftovers of
// killed writers removed, links written through, permissions kept, refusals
// and reasons. A program of its own, because it replaces fsync to watch it.
#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_write_set.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// Every folder synced, with what the target held at that moment.
struct FolderSync {
    dev_t device;
    ino_t inode;
    QByteArray targetThen;
};
std::vector<FolderSync> g_folderSyncs;
std::string g_watchedTarget;

QStringList filesIn(const std::string& folder)
{
    return QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool sameInode(const FolderSync& sync, const std::string& folder)
{
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && st.st_dev == sync.device && st.st_ino == sync.inode;
}

} // namespace

// Calls from the engine's file layer land here first.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    if (!g_watchedTarget.empty() && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        g_folderSyncs.push_back({st.st_dev, st.st_ino, kvReadFile(g_watchedTarget)});
    return real(fd);
}

namespace {
// writev as the kernel may answer it: at most this many bytes a call (0: all),
// the first call interrupted.
size_t g_writevLimit = 0;
bool g_interruptNextWritev = false;
int g_writevCalls = 0;
} // namespace

extern "C" ssize_t writev(int fd, const struct iovec* vector, int count)
{
    using Writev = ssize_t (*)(int, const struct iovec*, int);
    static const Writev real = reinterpret_cast<Writev>(dlsym(RTLD_NEXT, "writev"));
    ++g_writevCalls;
    if (g_interruptNextWritev) {
        g_interruptNextWritev = false;
        errno = EINTR;
        return -1;
    }
    if (g_writevLimit == 0)
        return real(fd, vector, count);
    std::vector<iovec> cut;
    size_t room = g_writevLimit;
    for (int i = 0; i < count && room > 0; ++i) {
        cut.push_back(vector[i]);
        cut.back().iov_len = std::min(cut.back().iov_len, room);
        room -= cut.back().iov_len;
    }
    return real(fd, cut.data(), static_cast<int>(cut.size()));
}

TEST(SafeWrite, PiecesLandInOrderInOneCallOrAcrossShortWrites)
{
    // Pieces of odd and zero sizes, more of them than one call takes, after
    // bytes still in the stream's buffer from write().
    std::vector<std::string> texts;
    std::vector<KVsafeFile::Piece> pieces;
    QByteArray expected = "head:";
    for (int i = 0; i < 150; ++i)
        texts.push_back(i % 7 == 3 ? std::string() : std::to_string(i) + std::string(static_cast<size_t>(i % 5), '.'));
    for (const std::string& text : texts) {
        pieces.push_back({text.data(), text.size()});
        expected += QByteArray::fromStdString(text);
    }
    const struct {
        size_t limit;
        bool interrupted;
        int calls; // 0: not checked
    } cases[] = {{0, false, 3}, {7, false, 0}, {1, true, 0}, {0, true, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.interrupted ? ", interrupted" : ""));
        KVtestDataFolder data;
        const std::string target = data.localPath("pieces.bin");
        KVsafeFile out;
        ASSERT_NE(out.open(target.c_str()), nullptr) << out.errorText();
        ASSERT_TRUE(out.write("head:", 5));
        g_writevLimit = c.limit;
        g_interruptNextWritev = c.interrupted;
        g_writevCalls = 0;
        const bool written = out.writePieces(pieces.data(), pieces.size());
        g_writevLimit = 0;
        g_interruptNextWritev = false;
        ASSERT_TRUE(written) << out.errorText();
        if (c.calls > 0) {
            EXPECT_EQ(g_writevCalls, c.calls); // 64 pieces a call, empty ones left out
        }
        ASSERT_TRUE(out.commit()) << out.errorText();
        EXPECT_EQ(kvReadFile(target), expected);
    }
}

TEST(SafeWrite, FolderIsSyncedOnceTheNewFileIsInPlace)
{
    KVtestDataFolder data;
    g_watchedTarget = data.localPath("song.KVprj");
    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(g_watchedTarget.c_str(), "old", 3, message, sizeof message)) << message;
    g_folderSyncs.clear();
    ASSERT_TRUE(KVutil_writeWholeFile(g_watchedTarget.c_str(), "new!", 4, message, sizeof message)) << message;
    ASSERT_EQ(g_folderSyncs.size(), 1u);
    EXPECT_TRUE(sameInode(g_folderSyncs[0], data.path()));
    // Synced after the rename: the entry that survives a crash is the new one.
    EXPECT_EQ(g_folderSyncs[0].targetThen, QByteArray("new!"));
    g_watchedTarget.clear();
}

TEST(SafeWrite, BatchSyncsEachFileAndItsFolderOnceAfterTheLastRename)
{
    // Files synced ahead (as workers do), renamed in the caller's order with
    // the folder's sync left to one call at the end; a file synced but never
    // committed leaves neither itself nor its temporary file.
    KVtestDataFolder data;
    g_watchedTarget = data.localPath("c.bin");
    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(data.localPath("b.bin").c_str(), "old", 3, message, sizeof message));
    g_folderSyncs.clear();
    std::vector<std::unique_ptr<KVsafeFile>> staged;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "dropped.bin"}) {
        staged.emplace_back(new KVsafeFile);
        ASSERT_NE(staged.back()->open(data.localPath(name).c_str()), nullptr) << name;
        ASSERT_TRUE(staged.back()->write(name, std::strlen(name)));
        ASSERT_TRUE(staged.back()->sync()) << staged.back()->errorText();
    }
    EXPECT_TRUE(g_folderSyncs.empty());
    EXPECT_EQ(kvReadFile(data.localPath("b.bin")), QByteArray("old"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(staged[static_cast<size_t>(i)]->commit(false)) << staged[static_cast<size_t>(i)]->errorText();
    EXPECT_TRUE(g_folderSyncs.empty());
    EXPECT_EQ(staged[0]->targetFolder(), data.path());
    std::string reason;
    ASSERT_TRUE(KVutil_syncFolder(staged[0]->targetFolder(), &reason)) << reason;
    staged.pop_back();
    ASSERT_EQ(g_folderSyncs.size(), 1u);
    EXPECT_TRUE(sameInode(g_folderSyncs[0], data.path()));
    EXPECT_EQ(g_folderSyncs[0].targetThen, QByteArray("c.bin"));
    EXPECT_EQ(filesIn(data.path()), QStringList({"a.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(kvReadFile(data.localPath("b.bin")), QByteArray("b.bin"));

    // A folder that is gone says so.
    EXPECT_FALSE(KVutil_syncFolder(data.localPath("missing"), &reason));
    EXPECT_EQ(reason, std::strerror(ENOENT));
    g_watchedTarget.clear();
}

TEST(SafeWrite, LeftoverOfAKilledWriterGoesWithTheNextWrite)
{
    KVtestDataFolder data;
    const std::string target = data.localPath("take.wav");
    const std::string leftover = data.localPath(".take.wav.kvtmp");
    // What a writer killed half-way leaves: the target as it was and a large
    // temporary file beside it.
    ASSERT_TRUE(kvWriteFile(target, "old"));
    ASSERT_TRUE(kvWriteFile(leftover, QByteArray(1 << 20, 'x')));
    ASSERT_TRUE(kvWriteFile(data.localPath(".other.wav.kvtmp"), "another target's"));

    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(target.c_str(), "new", 3, message, sizeof message)) << message;
    EXPECT_EQ(kvReadFile(target), QByteArray("new"));
    // Only this target's leftover is its business.
    EXPECT_EQ(filesIn(data.path()), (QStringList{".other.wav.kvtmp", "take.wav"}));

    // A name too long for the suffix gets a fixed-length temporary name.
    const std::string longName(250, 'n');
    ASSERT_TRUE(KVutil_writeWholeFile(data.localPath(longName).c_str(), "x", 1, message, sizeof message))
        << message;
    EXPECT_EQ(filesIn(data.path()).size(), 3);
}

namespace {
int g_folderHold = -1;
int g_busyPauses = 0;

// Other writers' creations end while this write waits for the folder.
void releaseFolder(const char* stage)
{
    if (std::strcmp(stage, "folder busy") != 0)
        return;
    ++g_busyPauses;
    if (g_folderHold >= 0)
        ::close(g_folderHold);
    g_folderHold = -1;
}
} // namespace

// The folder's lock held shared, as other writers hold it while they create
// their files: the write waits for it and still clears the leftover.
TEST(SafeWrite, LeftoverGoesEvenWhileOtherWritersHoldTheFolderForAMoment)
{
    KVtestDataFolder data;
    const std::string target = data.localPath("Bank-060.wav");
    ASSERT_TRUE(kvWriteFile(data.localPath(".Bank-060.wav.4242.3.kvtmp"), QByteArray(1 << 16, 'x')));
    g_folderHold = ::open(data.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(g_folderHold, 0);
    ASSERT_EQ(::flock(g_folderHold, LOCK_SH | LOCK_NB), 0);
    g_busyPauses = 0;
    KVsafeFile_setTestPause(releaseFolder);
    char message[KV_MSG_SIZE] = "";
    const bool written = KVutil_writeWholeFile(target.c_str(), "new", 3, message, sizeof message);
    KVsafeFile_setTestPause(nullptr);
    if (g_folderHold >= 0)
        ::close(g_folderHold);
    ASSERT_TRUE(written) << message;
    EXPECT_EQ(g_busyPauses, 1);
    EXPECT_EQ(filesIn(data.path()), QStringList{"Bank-060.wav"});
}

TEST(SafeWrite, TemporaryFileOfAWriterStillAtWorkIsLeftAlone)
{
    // Another writer's file, locked: this write goes through its own file
    // and leaves that one alone, as it leaves one in a writer's fresh hands.
    KVtestDataFolder data;
    const std::string target = data.localPath("Kestrelvane.prefs");
    const std::string busy = data.localPath(".Kestrelvane.prefs.4242.7.kvtmp");
    ASSERT_TRUE(kvWriteFile(target, "old"));
    ASSERT_TRUE(kvWriteFile(busy, "half"));
    const int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    char message[KV_MSG_SIZE] = "";
    EXPECT_TRUE(KVutil_writeWholeFile(target.c_str(), "new", 3, message, sizeof message)) << message;
    EXPECT_EQ(kvReadFile(target), QByteArray("new"));
    EXPECT_EQ(kvReadFile(busy), QByteArray("half"));
    ::close(fd);

    // Once its writer is gone it is a leftover like any other, as are the
    // fixed-name leftovers of earlier versions.
    ASSERT_TRUE(kvWriteFile(data.localPath(".Kestrelvane.prefs.kvtmp"), "older version's"));
    ASSERT_TRUE(kvWriteFile(data.localPath(".Kestrelvane.prefs.ini.1.2.kvtmp"), "another target's"));
    ASSERT_TRUE(KVutil_writeWholeFile(target.c_str(), "newer", 5, message, sizeof message)) << message;
    EXPECT_EQ(filesIn(data.path()), (QStringList{".Kestrelvane.prefs.ini.1.2.kvtmp", "Kestrelvane.prefs"}));
}

namespace {

// A writer's whole file: its number and round in every byte pair, so a mix of
// two files or a cut one is seen.
QByteArray writerFile(int writer, int round)
{
    QByteArray file(5872, '\0');
    for (int i = 0; i + 1 < file.size(); i += 2) {
        file[i] = static_cast<char>('A' + writer);
        file[i + 1] = static_cast<char>(round % 251);
    }
    return file;
}

bool isWholeWriterFile(const QByteArray& file)
{
    if (file.size() != 5872 || file[0] < 'A' || file[0] > 'Z')
        return false;
    return file == writerFile(file[0] - 'A', static_cast<unsigned char>(file[1]));
}

unsigned g_pauseSeed = 1;

// Pauses a random while between a writer's steps, so that the other writers'
// creating, clearing and renaming land inside its windows. The pause is work
// counted in steps, not yields: on a machine whose cores are all busy each
// yield hands the core away for a whole time slice, and the test would take
// minutes.
void spinFor(unsigned seed)
{
    const unsigned spins = (seed >> 16) % 3000 * 64;
    volatile unsigned counter = 0;
    for (unsigned i = 0; i < spins; ++i)
        counter = counter + 1;
}

void randomPause(const char*)
{
    g_pauseSeed = g_pauseSeed * 1103515245u + 12345u;
    spinFor(g_pauseSeed);
}

} // namespace

TEST(SafeWrite, WritersOfOneTargetInSeveralProcessesEachLandWhole)
{
    for (const int writers : {2, 3}) {
        SCOPED_TRACE(writers);
        KVtestDataFolder data;
        const std::string target = data.localPath("Kestrelvane.prefs");
        ASSERT_TRUE(kvWriteFile(target, writerFile(25, 0)));
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const int rounds = 60;
        KVsafeFile_setTestPause(randomPause);
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_pauseSeed = 7919u * static_cast<unsigned>(w + 1);
                int failures = 0;
                for (int round = 1; round <= rounds; ++round) {
                    const QByteArray file = writerFile(w, round);
                    char message[KV_MSG_SIZE] = "";
                    if (!KVutil_writeWholeFile(target.c_str(), file.constData(), static_cast<size_t>(file.size()),
                                               message, sizeof message)) {
                        std::fprintf(stderr, "writer %d, round %d: %s\n", w, round, message);
                        ++failures;
                    }
                }
                ::_exit(failures == 0 ? 0 : 1);
            }
            children.push_back(child);
        }
        KVsafeFile_setTestPause(nullptr);

        // Whatever moment the target is read at, it is one writer's whole file.
        int reads = 0;
        int broken = 0;
        std::map<pid_t, int> statuses;
        while (statuses.size() < children.size() && broken <= 3) {
            const QByteArray now = kvReadFile(target);
            ++reads;
            if (!isWholeWriterFile(now)) {
                ++broken;
                ADD_FAILURE() << "read " << reads << ": " << now.size() << " bytes, not one writer's file";
            }
            for (const pid_t child : children) {
                int status = 0;
                if (!statuses.count(child) && ::waitpid(child, &status, WNOHANG) == child)
                    statuses[child] = status;
            }
        }
        for (const pid_t child : children) {
            if (statuses.count(child))
                continue;
            ::kill(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (const auto& status : statuses)
            EXPECT_TRUE(WIFEXITED(status.second) && WEXITSTATUS(status.second) == 0)
                << "a writer failed: status " << status.second;
        const QByteArray last = kvReadFile(target);
        EXPECT_TRUE(isWholeWriterFile(last));
        EXPECT_EQ(last[1], static_cast<char>(rounds % 251)) << "the last file is some writer's last round";
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(filesIn(data.path()), QStringList{"Kestrelvane.prefs"}) << "no temporary file stays";
    }
}

namespace {

// The writer program killed mid-write, started fresh rather than forked from
// this threaded process: a fork of a process whose writers' threads had run
// could hang. Returns the program's wait status, -1 when it did not start.
int runKilledSet(const std::string& folder, int step)
{
    const std::string stepText = std::to_string(step);
    char* const args[] = {const_cast<char*>(KV_WRITE_SET), const_cast<char*>(folder.c_str()),
                          const_cast<char*>(stepText.c_str()), nullptr};
    return kvRunProgram(KV_WRITE_SET, args);
}

// randomPause for writers on several threads.
std::atomic<unsigned> g_setPauseSeed{1};
void setPause(const char*)
{
    spinFor(g_setPauseSeed.fetch_add(2654435761u) * 1103515245u + 12345u);
}

} // namespace

// Exports killed part-way leave their temporary files (kept from round to
// round); the next finished export, whose own writers keep the folder's lock
// busy, leaves none of them.
TEST(SafeWrite, AFinishedExportLeavesNoTemporaryOfKilledOnes)
{
    KVtestDataFolder data;
    const std::string folder = data.path();
    QStringList finished;
    for (int i = 0; i < kSetFiles; ++i)
        finished << QString::fromStdString(setFile(folder, i)).section('/', -1);
    finished.sort();
    // 50 rounds; scripts/crash_writes.sh runs as many as KV_CRASH_TRIALS says.
    const char* trials = std::getenv("KV_CRASH_TRIALS");
    const int rounds = trials && std::atoi(trials) > 0 ? std::atoi(trials) : 50;
    int killedWithLeftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Two steps a file (created, renaming): a kill point anywhere in the set.
        const int status = runKilledSet(folder, 1 + (round * 7) % (2 * kSetFiles));
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        killedWithLeftovers += filesIn(folder) != finished ? 1 : 0;

        // The writers meet in the folder's lock at random moments.
        g_setPauseSeed = 104729u * static_cast<unsigned>(round + 1);
        KVsafeFile_setTestPause(setPause);
        const bool written = writeSet(folder);
        KVsafeFile_setTestPause(nullptr);
        ASSERT_TRUE(written);
        ASSERT_EQ(filesIn(folder).join(", ").toStdString(), finished.join(", ").toStdString());
    }
    EXPECT_GT(killedWithLeftovers, 0) << "the kills left no temporary file to clear";
}

TEST(SafeWrite, SymbolicLinkIsWrittenThrough)
{
    KVtestDataFolder data;
    ASSERT_TRUE(KVutil_makeDirectories(data.recordPath("real").c_str()));
    const std::string real = data.localPath("real/Kestrelvane.prefs");
    const std::string link = data.localPath("Kestrelvane.prefs");
    ASSERT_TRUE(kvWriteFile(real, "old settings"));
    ASSERT_EQ(::symlink("real/Kestrelvane.prefs", link.c_str()), 0);

    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(data.recordPath("Kestrelvane.prefs").c_str(), "new settings", 12, message,
                                      sizeof message))
        << message;
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(kvReadFile(real), QByteArray("new settings"));
    EXPECT_EQ(filesIn(data.localPath("real")), QStringList{"Kestrelvane.prefs"});

    // A link whose file does not exist yet creates that file.
    const std::string dangling = data.localPath("dangling.KVprj");
    ASSERT_EQ(::symlink("real/made.KVprj", dangling.c_str()), 0);
    ASSERT_TRUE(KVutil_writeWholeFile(dangling.c_str(), "made", 4, message, sizeof message)) << message;
    EXPECT_EQ(kvReadFile(data.localPath("real/made.KVprj")), QByteArray("made"));
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A loop of links is refused with the system's reason.
    const std::string loop = data.localPath("loop");
    ASSERT_EQ(::symlink("loop", loop.c_str()), 0);
    EXPECT_FALSE(KVutil_writeWholeFile(loop.c_str(), "x", 1, message, sizeof message));
    EXPECT_NE(std::strstr(message, std::strerror(ELOOP)), nullptr) << message;
}

TEST(SafeWrite, NewFilesTakeTheProcessMask)
{
    KVtestDataFolder data;
    const mode_t saved = ::umask(022);
    const struct {
        mode_t mask;
        mode_t mode;
    } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
    for (const auto& c : cases) {
        ::umask(c.mask);
        const std::string target = data.localPath("new-" + std::to_string(c.mask) + ".wav");
        char message[KV_MSG_SIZE] = "";
        EXPECT_TRUE(KVutil_writeWholeFile(target.c_str(), "x", 1, message, sizeof message)) << message;
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "mask " << std::oct << c.mask;
        EXPECT_EQ(::umask(c.mask), c.mask) << "the process's mask stays";
    }
    ::umask(saved);
}

TEST(SafeWrite, PermissionsAreKeptAndReadOnlyTargetsRefused)
{
    KVtestDataFolder data;
    const std::string target = data.localPath("shared.KVprj");
    ASSERT_TRUE(kvWriteFile(target, "old"));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(target.c_str(), "new", 3, message, sizeof message)) << message;
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Read-only: refused, also for root, and left exactly as it was.
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    EXPECT_FALSE(KVutil_writeWholeFile(target.c_str(), "newer", 5, message, sizeof message));
    EXPECT_NE(std::strstr(message, std::strerror(EACCES)), nullptr) << message;
    EXPECT_EQ(kvReadFile(target), QByteArray("new"));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(filesIn(data.path()), QStringList{"shared.KVprj"});

    // A folder in the target's place is no file to replace.
    ASSERT_TRUE(KVutil_makeDirectories(data.recordPath("folder.wav").c_str()));
    EXPECT_FALSE(KVutil_writeWholeFile(data.localPath("folder.wav").c_str(), "x", 1, message, sizeof message));
    EXPECT_NE(std::strstr(message, std::strerror(EISDIR)), nullptr) << message;
}

TEST(SafeWrite, FailuresNameTheirReason)
{
    // A full disk's reason is checked with the file-size limit in the file
    // layer's own test; here the others.
    KVtestDataFolder data;
    char message[KV_MSG_SIZE] = "";
    EXPECT_FALSE(KVutil_writeWholeFile(data.localPath("missing/x.bin").c_str(), "x", 1, message, sizeof message));
    EXPECT_NE(std::strstr(message, std::strerror(ENOENT)), nullptr) << message;

    char appended[32] = "write error";
    KVutil_appendReason(appended, sizeof appended, "No space left on device");
    EXPECT_STREQ(appended, "write error\n\nNo space left on d");
    KVutil_appendReason(appended, sizeof appended, "");
    EXPECT_STREQ(appended, "write error\n\nNo space left on d");
}
