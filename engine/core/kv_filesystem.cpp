#include "kv_filesystem.h"

#include "kv_util.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

FILE* KVutil_fopen(const char* path, const char* mode)
{
    if (!path || !*path || !mode)
        return nullptr;
    return std::fopen(KVutil_localPath(path).c_str(), mode);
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

int64_t KVutil_freeSpace(const char* path)
{
    // Walk up to the nearest folder that exists: the target folder of an
    // export may not have been created yet.
    QString p = KVutil_qtPath(path);
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        p = slash > 0 ? p.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    }
    if (p.isEmpty())
        p = QStringLiteral(".");
    QStorageInfo info(p);
    if (!info.isValid())
        return -1;
    return info.bytesAvailable();
}

bool KVutil_copyFile(const char* from, const char* to, char* message, size_t messageSize)
{
    std::vector<uint8_t> data;
    if (!KVutil_readWholeFile(from, &data)) {
        KVutil_formatText(message, messageSize, "Could not read the file \"%s\".", from ? from : "");
        return false;
    }
    return KVutil_writeWholeFile(to, data.data(), data.size(), message, messageSize);
}

// ---------------------------------------------------------------------------
// Safe whole-file writing

KVsafeFile::~KVsafeFile()
{
    discard();
}

FILE* KVsafeFile::open(const char* path)
{
    discard();
    failed_ = false;
    error_.clear();
    target_ = KVutil_localPath(path);
    if (target_.empty()) {
        error_ = "no file name given";
        return nullptr;
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target_.substr(0, slash + 1);
    if (slash != std::string::npos && slash + 1 == target_.size()) {
        error_ = "the path names a folder, not a file";
        return nullptr;
    }
    std::string pattern = (slash == std::string::npos ? std::string() : folder) + ".kvtmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error_ = std::strerror(errno);
        return nullptr;
    }
    // mkstemp creates the file 0600; give it the permissions a plain fopen
    // would, so the renamed file looks like any other file of the user.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temporary_ = name.data();
    file_ = ::fdopen(fd, "w+b");
    if (!file_) {
        error_ = std::strerror(errno);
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
    if (std::fwrite(data, 1, count, file_) != count) {
        if (!failed_)
            error_ = std::strerror(errno);
        failed_ = true;
    }
    return !failed_;
}

bool KVsafeFile::reserve(uint64_t size)
{
    // fallocate, not posix_fallocate: where the file system has no support the
    // latter falls back to writing the whole size once more.
    return file_ && size > 0 && ::fallocate(::fileno(file_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0;
}

bool KVsafeFile::commit()
{
    if (!file_) {
        if (error_.empty())
            error_ = "the file was not opened";
        return false;
    }
    bool ok = !failed_ && !std::ferror(file_);
    if (ok && std::fflush(file_) != 0)
        ok = false;
    if (ok && ::fsync(::fileno(file_)) != 0 && errno != EINVAL)
        ok = false;
    const int savedErrno = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error_ = std::strerror(errno);
    }
    file_ = nullptr;
    if (!ok && error_.empty())
        error_ = std::strerror(savedErrno ? savedErrno : EIO);
    if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error_ = std::strerror(errno);
    }
    if (!ok)
        ::unlink(temporary_.c_str());
    temporary_.clear();
    return ok;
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

bool KVutil_writeWholeFile(const char* path, const void* data, size_t size,
                           char* message, size_t messageSize)
{
    KVsafeFile out;
    if (!out.open(path)) {
        KVutil_formatText(message, messageSize, "Could not write the file \"%s\": %s",
                          path ? path : "", out.errorText().c_str());
        return false;
    }
    out.write(data, size);
    if (!out.commit()) {
        KVutil_formatText(message, messageSize, "Could not write the file \"%s\": %s",
                          path ? path : "", out.errorText().c_str());
        return false;
    }
    return true;
}

bool KVutil_readWholeFile(const char* path, std::vector<uint8_t>* data, size_t maxSize)
{
    data->clear();
    FILE* f = KVutil_fopen(path, "rb");
    if (!f)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && static_cast<unsigned long>(size) <= maxSize && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data->resize(static_cast<size_t>(size));
        ok = size == 0 || std::fread(data->data(), 1, data->size(), f) == data->size();
    }
    std::fclose(f);
    if (!ok)
        data->clear();
    return ok;
}
