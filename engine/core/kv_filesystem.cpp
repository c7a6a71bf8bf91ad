#include "kv_filesystem.h"

#include "kv_job.h"
#include "kv_records.h"
#include "kv_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <fcntl.h>
#include <climits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Path texts

std::string KVutil_localPath(const char* path)
{
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string KVutil_localPath(const std::string& path)
{
    return KVutil_localPath(path.c_str());
}

std::string KVutil_joinPath(const char* folder, const char* name)
{
    std::string p = folder ? folder : "";
    p += '\\';
    p += name ? name : "";
    return p;
}

QString KVutil_fromRecordText(const char* text)
{
    if (!text)
        return QString();
    return KVutil_fromRecordText(text, std::strlen(text) + 1);
}

QString KVutil_fromRecordText(const char* text, size_t fieldSize)
{
    if (!text)
        return QString();
    const int length = static_cast<int>(KVutil_textLength(text, fieldSize));
    QTextCodec::ConverterState state;
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    const QString decoded = utf8->toUnicode(text, length, &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return decoded;
    return QString::fromLatin1(text, length);
}

int KVutil_toRecordText(const QString& text, char* field, size_t fieldSize)
{
    const QByteArray bytes = text.toUtf8();
    return KVutil_copyText(field, fieldSize, bytes.constData());
}

QString KVutil_toSlashPath(const QString& path)
{
    QString p = path;
    return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString KVutil_toBackslashPath(const QString& path)
{
    QString p = path;
    return p.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString KVutil_qtPath(const char* path)
{
    return KVutil_toSlashPath(KVutil_fromRecordText(path));
}

// ---------------------------------------------------------------------------
// File-system calls

namespace {

// Why what a path names is not read as a file.
std::string notAFileReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

// Set on the window's thread: no open there waits for another program.
thread_local bool t_neverWaits = false;

void (*g_testPause)(const char* stage) = nullptr;

void testPause(const char* stage)
{
    if (g_testPause)
        g_testPause(stage);
}

// Closes fd keeping errno as it was.
void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// The reason and errno for what is not a regular file; -1.
int refuseNotAFile(mode_t mode, std::string* notAFile)
{
    *notAFile = notAFileReason(mode);
    errno = S_ISDIR(mode) ? EISDIR : EINVAL;
    return -1;
}

// fd when fstat finds it a regular file; otherwise closed, and -1 with errno
// the system's, or the reason in *notAFile.
int keepRegularFile(int fd, struct stat* st, std::string* notAFile)
{
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        return refuseNotAFile(st->st_mode, notAFile);
    }
    return fd;
}

// Another program's lease on a regular file (what Samba's oplocks and NFS
// delegations take) makes the open without blocking fail with EWOULDBLOCK,
// where a plain open waits until the holder gives the file back. The file is
// opened again, waiting, only once it is known to be a regular file: first
// by its path without access (that breaks no lease and waits on no pipe),
// then through that very inode, so nothing put in its place meanwhile is
// ever opened.
int openUnderLease(const std::string& local, int flags, struct stat* st, std::string* notAFile)
{
    const int handle = keepRegularFile(::open(local.c_str(), O_PATH | O_CLOEXEC), st, notAFile);
    if (handle < 0)
        return -1;
    testPause("leased");
    char inode[40];
    std::snprintf(inode, sizeof inode, "/proc/self/fd/%d", handle);
    int fd;
    do
        fd = ::open(inode, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    closeKeepingErrno(handle);
    // The holder may have written the file before it gave it back.
    return keepRegularFile(fd, st, notAFile);
}

// Opens path with flags if it names a regular file (or, with O_CREAT, names
// nothing yet); -1 otherwise, with errno the system's and *notAFile empty when
// the open failed, or *notAFile the reason when the path names something else.
// A pipe, a device or a socket is never opened for what the caller means to
// read: their open can wait for a writer forever or act on hardware. The
// type is looked at first, then the open is made without blocking and checked
// on the descriptor (what is read is what was checked); the descriptor blocks
// again afterwards, as the caller expects of a file.
int openFileOnly(const char* path, int flags, struct stat* st, std::string* notAFile)
{
    notAFile->clear();
    const std::string local = KVutil_localPath(path);
    if (::stat(local.c_str(), st) == 0 && !S_ISREG(st->st_mode))
        return refuseNotAFile(st->st_mode, notAFile);
    const int opened = ::open(local.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (opened < 0 && errno == EWOULDBLOCK) {
        // The open without blocking has asked the holder to give the file
        // back already; a later open finds it free once the holder did.
        if (t_neverWaits) {
            *notAFile = KV_HELD_BY_ANOTHER_PROGRAM;
            errno = EWOULDBLOCK;
            return -1;
        }
        return openUnderLease(local, flags, st, notAFile);
    }
    const int fd = keepRegularFile(opened, st, notAFile);
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

} // namespace

const char* const KV_HELD_BY_ANOTHER_PROGRAM =
    "another program holds it (a lease) and has been asked to give it back; try again in a moment";

void KVutil_neverWaitOnThisThread()
{
    t_neverWaits = true;
}

FILE* KVutil_fopen(const char* path, const char* mode, std::string* notAFile)
{
    std::string ignored;
    notAFile = notAFile ? notAFile : &ignored;
    notAFile->clear();
    if (!path || !*path || !mode) {
        errno = ENOENT;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    struct stat st;
    const int fd = openFileOnly(path, flags, &st, notAFile);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

KVresult KVutil_openFile(const char* path, const char* mode, FILE** file)
{
    std::string notAFile;
    *file = KVutil_fopen(path, mode, &notAFile);
    if (*file)
        return KVresult::ok();
    return KVresult::fail(!notAFile.empty() ? notAFile : std::strerror(errno ? errno : EIO));
}

bool KVutil_openForReading(QFile* file, const char* path, std::string* reason)
{
    FILE* handle = nullptr;
    KVresult opened = KVutil_openFile(path, "rb", &handle);
    if (!opened.failed && file->open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    if (handle) {
        opened = KVresult::fail(std::strerror(errno ? errno : EIO));
        std::fclose(handle);
    }
    if (reason)
        *reason = opened.message;
    return false;
}

bool KVutil_exists(const char* path)
{
    struct stat st;
    return path && *path && ::stat(KVutil_localPath(path).c_str(), &st) == 0;
}

bool KVutil_isDirectory(const char* path)
{
    struct stat st;
    return path && *path && ::stat(KVutil_localPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool KVutil_removeFile(const char* path)
{
    if (!path || !*path)
        return false;
    const std::string p = KVutil_localPath(path);
    return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}

bool KVutil_renameFile(const char* from, const char* to)
{
    if (!from || !*from || !to || !*to)
        return false;
    return ::rename(KVutil_localPath(from).c_str(), KVutil_localPath(to).c_str()) == 0;
}

bool KVutil_makeDirectories(const char* path)
{
    if (!path || !*path)
        return false;
    std::string p = KVutil_localPath(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            const std::string part = p.substr(0, i);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
    }
    return KVutil_isDirectory(p.c_str());
}

int64_t KVutil_fileSize(const char* path)
{
    struct stat st;
    if (!path || !*path || ::stat(KVutil_localPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool KVutil_fileStamp(const char* path, KVfileStamp* stamp)
{
    struct stat st;
    if (!stamp || !path || !*path || ::stat(KVutil_localPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->device = static_cast<uint64_t>(st.st_dev);
    stamp->inode = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<int64_t>(st.st_size);
    stamp->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

std::vector<std::string> KVutil_listFiles(const char* folder)
{
    std::vector<std::string> names;
    const std::string dir = KVutil_localPath(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool KVutil_sameFile(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    const std::string pa = KVutil_localPath(a);
    const std::string pb = KVutil_localPath(b);
    struct stat sa, sb;
    if (::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return pa == pb;
}

namespace {

// The nearest folder of path that exists: the target folder of an export may
// not have been created yet.
QString nearestExisting(const char* path)
{
    QString p = KVutil_qtPath(path);
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        p = slash > 0 ? p.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    }
    return p.isEmpty() ? QStringLiteral(".") : p;
}

} // namespace

int64_t KVutil_freeSpace(const char* path)
{
    QStorageInfo info(nearestExisting(path));
    if (!info.isValid())
        return -1;
    return info.bytesAvailable();
}

int64_t KVutil_volumeBlockSize(const char* path)
{
    struct statvfs volume;
    if (::statvfs(QFile::encodeName(nearestExisting(path)).constData(), &volume) != 0 || volume.f_frsize == 0)
        return 0;
    return static_cast<int64_t>(volume.f_frsize);
}

uint64_t KVutil_bytesOnVolume(uint64_t fileBytes, int64_t blockSize)
{
    if (blockSize <= 1 || fileBytes > UINT64_MAX - static_cast<uint64_t>(blockSize))
        return fileBytes;
    const uint64_t block = static_cast<uint64_t>(blockSize);
    return (fileBytes + block - 1) / block * block;
}

int64_t KVutil_fileBytesOnVolume(const char* path, int64_t blockSize)
{
    struct stat st;
    if (!path || ::stat(KVutil_localPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // A sparse file holds fewer blocks than its size; a file system that
    // keeps its own blocks beside the data (ext2's indirect blocks) frees
    // more than the rounded size, which is not counted.
    const uint64_t rounded = KVutil_bytesOnVolume(static_cast<uint64_t>(st.st_size), blockSize);
    return static_cast<int64_t>(std::min<uint64_t>(rounded, static_cast<uint64_t>(st.st_blocks) * 512));
}

namespace {

std::string errnoText(int error)
{
    return std::strerror(error ? error : EIO);
}

// Opens path for reading if it is a regular file; -1 with the reason
// otherwise (the system's text, or what the path names instead).
int openRegularFile(const char* path, struct stat* st, std::string* reason)
{
    if (!path || !*path) {
        *reason = "no file name given";
        return -1;
    }
    const int fd = openFileOnly(path, O_RDONLY, st, reason);
    if (fd < 0 && reason->empty())
        *reason = errnoText(errno);
    return fd;
}

// Reads count bytes from fd at its position; false with the reason.
bool readFully(int fd, uint8_t* buffer, size_t count, size_t* got, std::string* reason)
{
    *got = 0;
    while (*got < count) {
        const ssize_t n = ::read(fd, buffer + *got, count - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = errnoText(errno);
            return false;
        }
        if (n == 0)
            break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string KVutil_notAFileReason(const char* path)
{
    struct stat st;
    std::string reason;
    const int fd = openRegularFile(path, &st, &reason);
    if (fd >= 0)
        ::close(fd);
    return reason;
}

bool KVutil_copyFile(const char* from, const char* to, char* message, size_t messageSize)
{
    struct stat st;
    std::string reason;
    const int source = openRegularFile(from, &st, &reason);
    if (source < 0) {
        KVutil_formatText(message, messageSize, "Could not read the file \"%s\": %s", from ? from : "",
                          reason.c_str());
        return false;
    }
    KVsafeFile out;
    bool readOk = true;
    if (out.open(to)) {
        std::vector<uint8_t> block(1u << 20);
        for (;;) {
            size_t got = 0;
            if (!readFully(source, block.data(), block.size(), &got, &reason)) {
                readOk = false;
                break;
            }
            if (got == 0 || !out.write(block.data(), got) || got < block.size())
                break;
        }
    }
    ::close(source);
    if (!readOk) {
        KVutil_formatText(message, messageSize, "Could not read the file \"%s\": %s", from, reason.c_str());
        return false; // the temporary file goes with out
    }
    if (out.file() && out.commit())
        return true;
    KVutil_formatText(message, messageSize, "Could not write the file \"%s\": %s", to ? to : "",
                      out.errorText().c_str());
    return false;
}

// ---------------------------------------------------------------------------
// Safe whole-file writing

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once its symbolic links are followed, also when the
// last one points to a file that does not exist yet: the file is written
// through the link, never in its place.
bool followLinks(std::string* path, std::string* error, struct stat* st, bool* exists)
{
    for (int depth = 0; depth < 40; ++depth) {
        *exists = ::lstat(path->c_str(), st) == 0;
        if (!*exists || !S_ISLNK(st->st_mode))
            return true;
        std::vector<char> link(static_cast<size_t>(st->st_size > 0 ? st->st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(path->c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) {
            *error = errnoText(length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string target(link.data(), static_cast<size_t>(length));
        *path = target[0] == '/' ? target : folderOf(*path) + "/" + target;
    }
    *error = errnoText(ELOOP);
    return false;
}

// Temporary names: the target's name, or a hash of it where the name is too
// long, between "." and the writer's own "<pid>.<call>.kvtmp", so two writers
// of one target (two instances, two exports) never share a file.
std::string temporaryStem(const std::string& name)
{
    const std::string stem = "." + name;
    if (stem.size() + 48 <= NAME_MAX)
        return stem;
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, ".kvtmp-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::atomic<uint64_t> g_temporaryCalls{0};
std::atomic<bool> g_syncing{true};

bool allDigits(const std::string& text, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// Whether a folder entry is a temporary file of this target: a writer's own
// "<stem>.<pid>.<call>.kvtmp", or the one fixed name earlier versions used.
bool isTemporaryOf(const std::string& entry, const std::string& stem)
{
    static const std::string suffix = ".kvtmp";
    if (entry == stem + suffix || (stem.compare(0, 7, ".kvtmp-") == 0 && entry == stem))
        return true;
    if (entry.size() < stem.size() + 1 + 3 + suffix.size() || entry.compare(0, stem.size(), stem) != 0
        || entry[stem.size()] != '.' || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t from = stem.size() + 1;
    const size_t to = entry.size() - suffix.size();
    const size_t dot = entry.find('.', from);
    return dot != std::string::npos && dot < to && allDigits(entry, from, dot) && allDigits(entry, dot + 1, to);
}

// Whether a folder entry is a temporary file of any of the stems: the stem is
// what is left of the name without its writer's ".<pid>.<call>.kvtmp" or the
// earlier fixed ".kvtmp" (a hashed stem may stand alone).
bool isTemporaryOfAny(const std::string& entry, const std::set<std::string>& stems)
{
    static const std::string suffix = ".kvtmp";
    if (stems.count(entry) && isTemporaryOf(entry, entry))
        return true;
    if (entry.size() <= suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string stem = entry.substr(0, entry.size() - suffix.size());
    if (stems.count(stem) && isTemporaryOf(entry, stem))
        return true;
    for (int part = 0; part < 2; ++part) {
        const size_t dot = stem.rfind('.');
        if (dot == std::string::npos)
            return false;
        stem.resize(dot);
    }
    return stems.count(stem) && isTemporaryOf(entry, stem);
}

// The folder's own lock orders creating against clearing: a writer holds it
// shared from creating its temporary file until that file is locked, the
// clearing below holds it exclusively. So an unlocked temporary file seen
// while clearing belongs to nobody alive. Null where the folder cannot be
// locked (then nothing is cleared).
int lockFolder(const std::string& folder, int operation)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result;
    while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

// The names in an open folder, "." and ".." left out; the folder's own
// descriptor stays open (and its lock held).
std::vector<std::string> entriesOf(int folderFd)
{
    std::vector<std::string> names;
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Creates the writer's own temporary file, locked for as long as it is open.
int createTemporary(const std::string& folder, const std::string& stem, mode_t mode, std::string* path,
                    std::string* error)
{
    const int folderLock = lockFolder(folder, LOCK_SH);
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        char unique[48];
        std::snprintf(unique, sizeof unique, ".%ld.%llu.kvtmp", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(g_temporaryCalls.fetch_add(1)));
        *path = folder + "/" + stem + unique;
        fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = errnoText(errno);
        path->clear();
    } else {
        testPause("created");
        ::flock(fd, LOCK_EX | LOCK_NB); // a new file: nobody else can hold it
    }
    if (folderLock >= 0)
        ::close(folderLock);
    return fd;
}

// Removes the temporary files of this target that no live writer holds: those
// of writers that were killed. Files of writers still at work stay.
// The folder's lock for clearing it. Other writers hold it shared for a
// moment each while they create their files (an export's parallel writers one
// after the other): wait for a gap, within a limit, rather than leave the
// leftovers. -1 when busy beyond the limit.
int lockFolderForClearing(const std::string& folder)
{
    int folderLock = -1;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        folderLock = lockFolder(folder, LOCK_EX | LOCK_NB);
        if (folderLock >= 0 || errno != EWOULDBLOCK)
            break;
        testPause("folder busy");
        const timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return folderLock;
}

// Removes, in one listing of the folder, the temporary files of the targets
// whose stems are given that no live writer holds: those of writers that were
// killed. Files of writers still at work, `own` among them, stay.
void clearLeftovers(const std::string& folder, const std::set<std::string>& stems, const std::string& own)
{
    const int folderLock = lockFolderForClearing(folder);
    if (folderLock < 0)
        return; // busy beyond the limit: the next write clears
    for (const std::string& name : entriesOf(folderLock)) {
        if (folder + "/" + name == own || !isTemporaryOfAny(name, stems))
            continue;
        const int old = ::openat(folderLock, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old >= 0 && ::flock(old, LOCK_EX | LOCK_NB) != 0) {
            ::close(old);
            continue; // its writer is at work
        }
        // Stale (or not even a file we could open, such as a link): away with it.
        ::unlinkat(folderLock, name.c_str(), 0);
        if (old >= 0)
            ::close(old);
    }
    ::close(folderLock);
}

// The file and folder a target is written to, its links followed, and the
// stem of its temporary names.
struct WrittenTarget {
    std::string path;
    std::string folder;
    std::string stem;
    struct stat st;
    bool exists = false;
};

bool resolveTarget(const std::string& target, WrittenTarget* out, std::string* error)
{
    out->path = target;
    if (!followLinks(&out->path, error, &out->st, &out->exists))
        return false;
    out->folder = folderOf(out->path);
    const size_t slash = out->path.rfind('/');
    out->stem = temporaryStem(slash == std::string::npos ? out->path : out->path.substr(slash + 1));
    return true;
}

} // namespace

void KVsafeFile_setTestPause(void (*pause)(const char* stage))
{
    g_testPause = pause;
}

void KVsafeFile_setSyncing(bool syncing)
{
    g_syncing = syncing;
}

bool KVutil_syncFolder(const std::string& folder, std::string* error)
{
    if (!g_syncing)
        return true;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    // Some file systems cannot sync a folder at all; nothing more can be done there.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    if (!ok)
        *error = errnoText(errno);
    ::close(fd);
    return ok;
}

void KVsafeFile_clearLeftoversOf(const std::vector<std::string>& targets)
{
    std::map<std::string, std::set<std::string>> stemsByFolder;
    for (const std::string& target : targets) {
        WrittenTarget resolved;
        std::string ignored;
        if (resolveTarget(KVutil_localPath(target), &resolved, &ignored))
            stemsByFolder[resolved.folder].insert(resolved.stem);
    }
    for (const auto& folder : stemsByFolder)
        clearLeftovers(folder.first, folder.second, std::string());
}

KVsafeFile::~KVsafeFile()
{
    discard();
}

FILE* KVsafeFile::open(const char* path)
{
    discard();
    failed_ = false;
    synced_ = false;
    unsynced_ = written_ = startedTo_ = waitedTo_ = 0;
    error_.clear();
    target_ = KVutil_localPath(path);
    if (target_.empty()) {
        error_ = "no file name given";
        return nullptr;
    }
    if (target_.back() == '/') {
        error_ = "the path names a folder, not a file";
        return nullptr;
    }
    // What the links end at: its status, or that there is nothing yet.
    WrittenTarget resolved;
    if (!resolveTarget(target_, &resolved, &error_))
        return nullptr;
    target_ = resolved.path;
    const struct stat& st = resolved.st;
    const bool exists = resolved.exists;
    // A file the user made read-only stays as it is, also for root, who could
    // write it anyway; its permission bits carry over to the new file.
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            error_ = errnoText(EISDIR);
            return nullptr;
        }
        if ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0) {
            error_ = errnoText((st.st_mode & 0222) == 0 ? EACCES : errno);
            return nullptr;
        }
    }
    const std::string& folder = resolved.folder;
    const std::string& stem = resolved.stem;
    // A new file gets what the process's mask (or the folder's default
    // rules) give any new file, set by the system as it is created; one that
    // replaces a file is private until it takes that file's bits.
    const int fd = createTemporary(folder, stem, exists ? 0600 : 0666, &temporary_, &error_);
    if (fd < 0)
        return nullptr;
    if (!leftoversCleared_)
        clearLeftovers(folder, {stem}, temporary_);
    // Owner and group carry over where we may set them; elsewhere the new
    // file is ours.
    if (exists) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0)
            errno = 0;
        ::fchmod(fd, st.st_mode & 07777);
    }
    file_ = ::fdopen(fd, "w+b");
    if (!file_) {
        error_ = errnoText(errno);
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    return file_;
}

bool KVsafeFile::write(const void* data, size_t count)
{
    if (!file_)
        return false;
    if (count == 0)
        return true;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < count && !failed_;) {
        if (!givenUpAtPiece())
            break;
        const size_t piece = std::min<size_t>(count - done, KV_FILE_PIECE);
        if (std::fwrite(bytes + done, 1, piece, file_) != piece) {
            error_ = errnoText(errno);
            failed_ = true;
            break;
        }
        done += piece;
        wroteOut(piece);
    }
    return !failed_;
}

void KVsafeFile::wroteOut(size_t bytes)
{
    // A large file goes to disk while it is still being written, and the
    // range started the time before is waited for: no more than two ranges
    // are ever left for the sync at commit, whatever the file's size, and
    // each wait comes between two pieces, where a cancel is seen. Only the
    // data: the sync makes the file durable.
    written_ += bytes;
    unsynced_ += bytes;
    if (!g_syncing || unsynced_ < kWritebackBytes)
        return;
    unsynced_ = 0;
    if (std::fflush(file_) != 0)
        return;
    const int fd = ::fileno(file_);
    ::sync_file_range(fd, static_cast<off_t>(startedTo_), static_cast<off_t>(written_ - startedTo_),
                      SYNC_FILE_RANGE_WRITE);
    if (startedTo_ > waitedTo_)
        ::sync_file_range(fd, static_cast<off_t>(waitedTo_), static_cast<off_t>(startedTo_ - waitedTo_),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    waitedTo_ = startedTo_;
    startedTo_ = written_;
}

bool KVsafeFile::givenUpAtPiece()
{
    if (KVprogress_nextPiece())
        return true;
    // Failed for good: the sync and the commit remove the temporary file.
    error_ = KV_CANCELLED_TEXT;
    failed_ = true;
    return false;
}

bool KVsafeFile::writePieces(const Piece* pieces, size_t count)
{
    if (!file_)
        return false;
    if (failed_)
        return false;
    // What write() left in the stream's buffer goes first.
    if (std::fflush(file_) != 0) {
        error_ = errnoText(errno);
        failed_ = true;
        return false;
    }
    const int fd = ::fileno(file_);
    iovec vector[IOV_MAX < 64 ? IOV_MAX : 64];
    size_t next = 0;
    size_t offset = 0; // into pieces[next], after a short write
    while (next < count) {
        // One call writes at most a piece, so a cancel is seen between two.
        int used = 0;
        size_t room = KV_FILE_PIECE;
        for (size_t i = next; i < count && room > 0 && used < static_cast<int>(sizeof vector / sizeof vector[0]);
             ++i) {
            const size_t skip = i == next ? offset : 0;
            const size_t length = std::min(pieces[i].count - skip, room);
            if (length == 0)
                continue;
            vector[used].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].data) + skip);
            vector[used].iov_len = length;
            room -= length;
            ++used;
        }
        if (used == 0)
            break;
        if (!givenUpAtPiece())
            return false;
        ssize_t done = ::writev(fd, vector, used);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            error_ = errnoText(done < 0 ? errno : EIO);
            failed_ = true;
            return false;
        }
        wroteOut(static_cast<size_t>(done));
        // Step past what was written, whole pieces first.
        size_t left = static_cast<size_t>(done);
        while (next < count && left >= pieces[next].count - offset) {
            left -= pieces[next].count - offset;
            offset = 0;
            ++next;
        }
        offset += left;
    }
    return true;
}

bool KVsafeFile::sync()
{
    if (!file_) {
        if (error_.empty())
            error_ = "the file was not opened";
        return false;
    }
    if (synced_)
        return true;
    bool ok = !failed_;
    if (ok && std::ferror(file_)) {
        ok = false;
        error_ = errnoText(EIO);
    }
    if (ok && std::fflush(file_) != 0) {
        ok = false;
        error_ = errnoText(errno);
    }
    if (ok && g_syncing && ::fsync(::fileno(file_)) != 0 && errno != EINVAL) {
        ok = false;
        error_ = errnoText(errno);
    }
    if (!ok) {
        const std::string reason = error_;
        discard();
        error_ = reason;
    }
    synced_ = ok;
    return ok;
}

bool KVsafeFile::commit(bool syncFolder)
{
    // The rename is a file's last piece: a job cancelled before it keeps
    // the target as it was, also for a file already written whole.
    if (file_ && !failed_ && !givenUpAtPiece()) {
        discard();
        return false;
    }
    if (!sync())
        return false;
    // Renamed while still open and locked, so no other writer of the target
    // takes it for a leftover in between. The rename is the one step that
    // touches the target: each writer's file is complete when it lands.
    testPause("renaming");
    bool ok = true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error_ = errnoText(errno);
        ::unlink(temporary_.c_str());
    } else if (KVjob* job = KVjob::current()) {
        job->countFileWritten(target_);
    }
    // The data is on disk already (fsync above), so closing has nothing left to fail on.
    std::fclose(file_);
    file_ = nullptr;
    temporary_.clear();
    synced_ = false;
    // A folder that cannot be synced is reported although the new file is in
    // place: the save is not known to survive a crash.
    return ok && (!syncFolder || KVutil_syncFolder(folderOf(target_), &error_));
}

std::string KVsafeFile::targetFolder() const
{
    return folderOf(target_);
}

void KVsafeFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

// ---------------------------------------------------------------------------
// Staging folders

namespace {

const char kStagingPrefix[] = "kestrelvane-staging-";
// The lock is a file beside the rendered files' own folder "files": the safe
// writer locks the folders it writes in, and packing takes every file there.
const char kStagingLock[] = "lock";
const char kStagingFiles[] = "files";

std::string stagingBase()
{
    const QByteArray base = QFile::encodeName(QDir::tempPath());
    return std::string(base.constData(), static_cast<size_t>(base.size()));
}

// Removes a folder and what it holds, never following a link out of it. A
// staging folder holds files only; a folder inside is gone through the same way.
void removeTree(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        for (const std::string& child : entriesOf(fd)) {
            if (::unlinkat(fd, child.c_str(), 0) != 0 && errno == EISDIR)
                removeTree(fd, child.c_str());
        }
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

KVstagingFolder::KVstagingFolder()
{
    const std::string base = stagingBase();
    // Made and locked under the base folder's shared lock, so clearing (which
    // holds it exclusively) never finds a staging folder not yet locked.
    const int baseLock = lockFolder(base, LOCK_SH);
    std::string name = base + "/" + kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(&name[0])) {
        root_ = name;
        lock_ = ::open((root_ + "/" + kStagingLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 ||
            ::mkdir((root_ + "/" + kStagingFiles).c_str(), 0700) != 0) {
            error_ = errnoText(errno);
            if (lock_ >= 0)
                ::close(lock_);
            lock_ = -1;
            ::unlink((root_ + "/" + kStagingLock).c_str());
            ::rmdir(root_.c_str());
        } else {
            path_ = root_ + "/" + kStagingFiles;
        }
    } else {
        error_ = errnoText(errno);
    }
    if (baseLock >= 0)
        ::close(baseLock);
    if (lock_ < 0)
        root_.clear();
}

KVstagingFolder::~KVstagingFolder()
{
    if (lock_ < 0)
        return;
    const size_t slash = root_.rfind('/');
    const int parent = ::open(root_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        removeTree(parent, root_.c_str() + slash + 1);
        ::close(parent);
    }
    ::close(lock_);
}

void KVstagingFolder::clearLeftovers()
{
    const int baseLock = lockFolderForClearing(stagingBase());
    if (baseLock < 0)
        return; // busy beyond the limit: the next finished export clears
    const size_t prefix = sizeof kStagingPrefix - 1;
    for (const std::string& name : entriesOf(baseLock)) {
        if (name.compare(0, prefix, kStagingPrefix) != 0)
            continue;
        // Only our own folders, and only those nobody holds. One without its
        // lock file was left between its making and its locking.
        const int fd = ::openat(baseLock, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0)
            continue;
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
            const int lock = ::openat(fd, kStagingLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if ((lock < 0 && errno == ENOENT) || (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0))
                removeTree(baseLock, name.c_str());
            if (lock >= 0)
                ::close(lock);
        }
        ::close(fd);
    }
    ::close(baseLock);
}

void KVutil_appendReason(char* message, size_t messageSize, const std::string& reason)
{
    if (!message || messageSize == 0 || reason.empty())
        return;
    KVutil_appendText(message, messageSize, "\n\n");
    KVutil_appendText(message, messageSize, reason.c_str());
}

bool KVutil_writeWholeFile(const char* path, const void* data, size_t size,
                           char* message, size_t messageSize)
{
    KVsafeFile out;
    if (out.open(path)) {
        out.write(data, size);
        if (out.commit())
            return true;
    }
    KVutil_formatText(message, messageSize, "Could not write the file \"%s\": %s",
                      path ? path : "", out.errorText().c_str());
    return false;
}

bool KVutil_readWholeFile(const char* path, std::vector<uint8_t>* data, size_t maxSize, std::string* reason)
{
    data->clear();
    std::string why;
    struct stat st;
    const int fd = openRegularFile(path, &st, &why);
    bool ok = fd >= 0;
    if (ok && static_cast<uint64_t>(st.st_size) > maxSize) {
        ok = false;
        why = "it is larger than " + std::to_string(maxSize) + " bytes";
    }
    if (ok) {
        // One byte more than the size read: a file that grew since is read
        // to the limit and refused rather than cut off unnoticed.
        const size_t size = static_cast<size_t>(st.st_size);
        data->resize(size < maxSize ? size + 1 : size);
        size_t got = 0;
        ok = readFully(fd, data->data(), data->size(), &got, &why);
        if (ok && got > size) {
            ok = false;
            why = "it changed while it was read";
        }
        data->resize(got);
    }
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        data->clear();
        if (reason)
            *reason = why;
    }
    return ok;
}
