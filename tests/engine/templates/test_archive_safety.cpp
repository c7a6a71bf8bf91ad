// The archive exports as safe as every other writer: killed at each step of
// their writing they leave the old or the new archive whole, and the next
// finished export leaves no temporary file or rendering folder of theirs; a
// replaced archive keeps its mode and owner, a link is written through, and
// the archive and its folder are synced before the export reports success.
#include "archive_exports.h"
#include "kv_filesystem.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <vector>

namespace {

// What each fsync saw: the file's inode, size and folder, or for a folder,
// what the watched archive path held at that moment. The folder tells the
// archive from a staged file synced and removed earlier, whose inode number
// the archive may have been given again.
struct SyncSeen {
    bool folder;
    ino_t inode;
    off_t size;
    ino_t targetInode; // the watched path's inode when a folder was synced (0: none)
    std::string within; // the folder the synced file was in
};
std::vector<SyncSeen> g_syncs;
// The export's workers sync their staged files at the same time.
std::mutex g_syncsLock;
std::string g_watched;

} // namespace

// Calls from the engine's file layer land here first.
extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    if (!g_watched.empty() && ::fstat(fd, &st) == 0) {
        struct stat target;
        const bool there = ::stat(g_watched.c_str(), &target) == 0;
        char path[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
        std::string within = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
        within.erase(std::min(within.size(), within.rfind('/')));
        const std::lock_guard<std::mutex> hold(g_syncsLock);
        g_syncs.push_back({S_ISDIR(st.st_mode), st.st_ino, st.st_size, there ? target.st_ino : 0, within});
    }
    return real(fd);
}

namespace {

const ArchiveFormat kFormats[] = {ArchiveFormat::Bitwig, ArchiveFormat::ProphetX};

// The archive's entries by name; empty when it is not a whole archive.
std::map<std::string, QByteArray> archiveEntries(const QString& path)
{
    std::map<std::string, QByteArray> entries;
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_file_t* file = zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0
                               ? zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)
                               : nullptr;
        QByteArray bytes(static_cast<int>(file ? st.size : 0), '\0');
        const bool read = file && zip_fread(file, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
        if (file)
            zip_fclose(file);
        if (!read) {
            entries.clear();
            break;
        }
        entries[st.name] = bytes;
    }
    zip_discard(archive);
    return entries;
}

// Names and sizes, for messages.
std::string describe(const std::map<std::string, QByteArray>& entries)
{
    std::string text = entries.empty() ? "no whole archive" : "";
    for (const auto& entry : entries)
        text += entry.first + " (" + std::to_string(entry.second.size()) + " bytes) ";
    return text;
}

std::string filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name).join(", ").toStdString();
}

std::string stagingFoldersIn(const QString& folder)
{
    return QDir(folder)
        .entryList({QStringLiteral("kestrelvane-staging-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                   QDir::Name)
        .join(", ")
        .toStdString();
}

// Runs kv_archive_export with its temporary folder in temporary; the wait status.
int runExport(ArchiveFormat format, const QString& folder, int version, int step, const QString& temporary)
{
    const std::string folderText = QFile::encodeName(folder).toStdString();
    const std::string versionText = std::to_string(version);
    const std::string stepText = std::to_string(step);
    char* const args[] = {const_cast<char*>(KV_ARCHIVE_EXPORT), const_cast<char*>(archiveFormatName(format)),
                          const_cast<char*>(folderText.c_str()), const_cast<char*>(versionText.c_str()),
                          const_cast<char*>(stepText.c_str()), nullptr};
    std::vector<std::string> environment{"TMPDIR=" + QFile::encodeName(temporary).toStdString()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    return kvRunProgram(KV_ARCHIVE_EXPORT, args, envp.data());
}

bool finished(int status)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(ArchiveSafety, KilledAtEachStepTheOldOrNewArchiveStaysAndAFinishedExportLeavesNoTemporary)
{
    for (const ArchiveFormat format : kFormats) {
        SCOPED_TRACE(archiveFormatName(format));
        KVtestDataFolder data;
        const QString root = QString::fromStdString(data.path());
        const QString temporary = root + QStringLiteral("/tmp");
        const QString out = root + QStringLiteral("/out");
        ASSERT_TRUE(QDir().mkpath(temporary));
        std::map<std::string, QByteArray> versions[2];
        for (int v = 0; v < 2; ++v) {
            const QString reference = root + QStringLiteral("/reference%1").arg(v);
            ASSERT_TRUE(finished(runExport(format, reference, v, 0, temporary)));
            versions[v] = archiveEntries(archiveIn(format, reference));
            ASSERT_FALSE(versions[v].empty());
        }
        ASSERT_TRUE(versions[0] != versions[1]);

        const QString archive = archiveIn(format, out);
        const QString archiveFolder = QFileInfo(archive).absolutePath();
        const std::string finishedFiles = QFileInfo(archive).fileName().toStdString();
        ASSERT_TRUE(finished(runExport(format, out, 0, 0, temporary)));
        // Kills at each step of the safe writer, then at ever later writes
        // into the archive's folder while the archive is written.
        std::vector<int> steps;
        for (int step = 1; step < 200; ++step)
            steps.push_back(step);
        for (int write = 1; write < (1 << 20); write *= 2)
            steps.push_back(-write);
        int killsWithLeftovers = 0;
        int kills = 0;
        bool pastLastStep = false;
        for (const int step : steps) {
            SCOPED_TRACE(step);
            if (pastLastStep && step > 0)
                continue;
            const int status = runExport(format, out, step % 2 != 0 ? 1 : 0, step, temporary);
            if (finished(status)) {
                pastLastStep = true; // the export ends before this step
                if (step < 0)
                    break;
                continue;
            }
            ++kills;
            ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            const std::map<std::string, QByteArray> now = archiveEntries(archive);
            EXPECT_TRUE(now == versions[0] || now == versions[1]) << "neither version whole: " << describe(now);
            if (filesIn(archiveFolder) != finishedFiles || !stagingFoldersIn(temporary).empty())
                ++killsWithLeftovers;
            // Every few kills a finished export; the last one below.
            if (kills % 5 == 0) {
                ASSERT_TRUE(finished(runExport(format, out, 1, 0, temporary)));
                EXPECT_EQ(filesIn(archiveFolder), finishedFiles);
                EXPECT_EQ(stagingFoldersIn(temporary), "");
                EXPECT_TRUE(archiveEntries(archive) == versions[1]) << describe(archiveEntries(archive));
            }
        }
        EXPECT_GT(kills, 10) << "too few steps to kill at";
        EXPECT_GT(killsWithLeftovers, 0) << "the kills left nothing to clear";
        ASSERT_TRUE(finished(runExport(format, out, 0, 0, temporary)));
        EXPECT_EQ(filesIn(archiveFolder), finishedFiles);
        EXPECT_EQ(stagingFoldersIn(temporary), "");
        EXPECT_TRUE(archiveEntries(archive) == versions[0]) << describe(archiveEntries(archive));
    }
}

namespace {

// An export folder in a data folder of its own, and where the archive goes.
struct ArchiveTarget {
    KVtestDataFolder data;
    QString out;
    std::string archive;
    explicit ArchiveTarget(ArchiveFormat format)
        : out(QString::fromStdString(data.path()) + QStringLiteral("/out")),
          archive(QFile::encodeName(archiveIn(format, out)).toStdString())
    {
    }
};

} // namespace

TEST(ArchiveSafety, AReplacedArchiveKeepsModeAndOwnerNewOnesTakeTheMaskAndLinksAreWrittenThrough)
{
    const bool root = ::geteuid() == 0;
    for (const ArchiveFormat format : kFormats) {
        SCOPED_TRACE(archiveFormatName(format));
        const ArchiveTarget target(format);
        const KVtestDataFolder& data = target.data;
        const QString& out = target.out;
        const std::string& archive = target.archive;
        QString error;

        // A new archive: what the process's mask gives any new file.
        const mode_t mask = ::umask(027);
        const bool made = runArchiveExport(format, out, 0, &error);
        ::umask(mask);
        ASSERT_TRUE(made) << error.toStdString();
        struct stat st;
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        const std::map<std::string, QByteArray> first = archiveEntries(QString::fromStdString(archive));

        // Replaced: the mode stays, and the owner where the writer may set it.
        ASSERT_EQ(::chmod(archive.c_str(), 0604), 0);
        const uid_t owner = root ? 4321 : ::geteuid();
        const gid_t group = root ? 4321 : ::getegid();
        ASSERT_EQ(::chown(archive.c_str(), owner, group), 0);
        ASSERT_TRUE(runArchiveExport(format, out, 1, &error)) << error.toStdString();
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_TRUE(archiveEntries(QString::fromStdString(archive)) != first) << "the archive was not replaced";

        // A link to an archive elsewhere: the file it points to gets the archive.
        const std::string real = data.localPath("real.zip");
        ASSERT_EQ(::rename(archive.c_str(), real.c_str()), 0);
        ASSERT_EQ(::symlink(real.c_str(), archive.c_str()), 0);
        ASSERT_TRUE(runArchiveExport(format, out, 0, &error)) << error.toStdString();
        ASSERT_EQ(::lstat(archive.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
        EXPECT_TRUE(archiveEntries(QString::fromStdString(real)) == first)
            << describe(archiveEntries(QString::fromStdString(real)));
        EXPECT_EQ(filesIn(QFileInfo(QString::fromStdString(archive)).absolutePath()),
                  QFileInfo(QString::fromStdString(archive)).fileName().toStdString());
        EXPECT_EQ(filesIn(QString::fromStdString(data.path())), "real.zip");
    }
}

// The archive's data reaches the disk before it takes the target's name, and
// the folder is synced once the new archive is in place: after a power cut
// the disk holds the old archive or the whole new one, and after a reported
// success the new one.
TEST(ArchiveSafety, TheArchiveIsSyncedBeforeItsRenameAndItsFolderAfter)
{
    for (const ArchiveFormat format : kFormats) {
        SCOPED_TRACE(archiveFormatName(format));
        const ArchiveTarget target(format);
        const std::string& archive = target.archive;
        QString error;
        ASSERT_TRUE(runArchiveExport(format, target.out, 0, &error)) << error.toStdString();
        struct stat old;
        ASSERT_EQ(::stat(archive.c_str(), &old), 0);

        g_syncs.clear();
        g_watched = archive;
        const bool ok = runArchiveExport(format, target.out, 1, &error);
        g_watched.clear();
        ASSERT_TRUE(ok) << error.toStdString();
        struct stat now;
        ASSERT_EQ(::stat(archive.c_str(), &now), 0);
        ASSERT_NE(now.st_ino, old.st_ino);

        const std::string archiveFolder =
            QFile::encodeName(QFileInfo(QString::fromStdString(archive)).canonicalPath()).toStdString();
        size_t dataSync = g_syncs.size();
        for (size_t i = 0; i < g_syncs.size(); ++i) {
            if (!g_syncs[i].folder && g_syncs[i].inode == now.st_ino && g_syncs[i].within == archiveFolder) {
                dataSync = i;
                EXPECT_EQ(g_syncs[i].size, now.st_size) << "synced before it was complete";
                EXPECT_EQ(g_syncs[i].targetInode, old.st_ino) << "synced after it took the name";
            }
        }
        ASSERT_LT(dataSync, g_syncs.size()) << "the archive's data was never synced";
        bool folderSynced = false;
        for (size_t i = dataSync + 1; i < g_syncs.size(); ++i)
            folderSynced = folderSynced || (g_syncs[i].folder && g_syncs[i].targetInode == now.st_ino);
        EXPECT_TRUE(folderSynced) << "the folder was not synced with the new archive in place";
    }
}

// The archive writer of earlier versions left libzip's temporary files beside
// the target when it was killed; a finished export removes those whose
// process is gone and leaves those of a live one and anything else alone.
TEST(ArchiveSafety, LeftoversOfTheFormerArchiveWriterGoOnceTheirProcessIsGone)
{
    pid_t gone = 4000000;
    while (gone > 1 && !(::kill(gone, 0) != 0 && errno == ESRCH))
        --gone;
    for (const ArchiveFormat format : kFormats) {
        SCOPED_TRACE(archiveFormatName(format));
        const ArchiveTarget target(format);
        QString error;
        ASSERT_TRUE(runArchiveExport(format, target.out, 0, &error)) << error.toStdString();
        const QFileInfo archive(QString::fromStdString(target.archive));
        const QString stem = archive.absolutePath() + "/." + archive.fileName();
        const QString dead = QString::number(gone);
        const QString live = QString::number(::getpid());
        for (const QString& leftover : {stem + "." + dead + "-0.part", stem + "." + dead + "-3.part.Xy12Zq",
                                        stem + "." + live + "-0.part", archive.absolutePath() + "/.other.part"})
            ASSERT_TRUE(kvWriteFile(QFile::encodeName(leftover).toStdString(), "partial"));
        ASSERT_TRUE(runArchiveExport(format, target.out, 1, &error)) << error.toStdString();
        const QString name = archive.fileName();
        EXPECT_EQ(filesIn(archive.absolutePath()),
                  QStringList({"." + name + "." + live + "-0.part", ".other.part", name}).join(", ").toStdString());
    }
}
