/*
 * Collects named byte blocks in memory and writes them as one ZIP file through libzip, which is
 * loaded at run time on the first save. addFile() checks the name and queues the entry; save()
 * does all the file work. libzip sends its output to sinkCallback(), which passes it to the safe
 * writer's temporary file, and only a commit after a successful zip_close puts that file in place
 * of the target. Failures on either side end in one error text.
 */
#include "ZipArchive.h"

#include "kv_filesystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>

#include <zip.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <type_traits>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ZipArchive", text);
}

// libzip, and the libcrypto it brings, are loaded with the first archive
// written: most sessions write none.
struct LibZip {
    // The types come from the libzip header, so each pointer has the declared signature. decltype
    // does not evaluate its operand, so this creates no link dependency on the library.
    decltype(&zip_open) open = nullptr;
    decltype(&zip_close) close = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_error_init_with_code) error_init_with_code = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
    decltype(&zip_error_strerror) error_strerror = nullptr;
    decltype(&zip_strerror) strerror = nullptr;
    decltype(&zip_source_buffer) source_buffer = nullptr;
    decltype(&zip_source_free) source_free = nullptr;
    decltype(&zip_file_add) file_add = nullptr;
    decltype(&zip_set_file_compression) set_file_compression = nullptr;
    decltype(&zip_source_function_create) source_function_create = nullptr;
    decltype(&zip_open_from_source) open_from_source = nullptr;
};

const LibZip* libzip()
{
    // Runs once per process, and a failed load is remembered as well: later archives get the same
    // null without another attempt.
    static const LibZip* const loaded = []() -> const LibZip* {
        // The local QLibrary object may go out of scope, because its destructor does not unload
        // the library and the resolved pointers stay valid.
        QLibrary library(QStringLiteral("zip"), KV_LIBZIP_SOVERSION);
        if (!library.load())
            return nullptr;
        static LibZip zip;
        bool all = true;
        const auto resolve = [&](auto& function, const char* name) {
            // decltype of the parameter is a reference type; with the reference removed it is the
            // pointer type to cast to.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            all = all && function;
        };
        resolve(zip.open, "zip_open");
        resolve(zip.close, "zip_close");
        resolve(zip.discard, "zip_discard");
        resolve(zip.error_init_with_code, "zip_error_init_with_code");
        resolve(zip.error_fini, "zip_error_fini");
        resolve(zip.error_strerror, "zip_error_strerror");
        resolve(zip.strerror, "zip_strerror");
        resolve(zip.source_buffer, "zip_source_buffer");
        resolve(zip.source_free, "zip_source_free");
        resolve(zip.file_add, "zip_file_add");
        resolve(zip.set_file_compression, "zip_set_file_compression");
        resolve(zip.source_function_create, "zip_source_function_create");
        resolve(zip.open_from_source, "zip_open_from_source");
        // One missing symbol rejects the whole table, so callers need to test only the table and
        // not each function.
        return all ? &zip : nullptr;
    }();
    return loaded;
}

QString zipError(const LibZip* zip, zip_t* archive)
{
    return QString::fromLocal8Bit(zip->strerror(archive));
}

// The archive's bytes go straight into the safe writer's temporary file: libzip
// sees a new, empty archive it may write, seek in and commit, and never makes
// a file of its own. The rename over the target stays the safe writer's.
struct SafeFileSink {
    KVsafeFile* out;
    int zipError = ZIP_ER_OK;
    int systemError = 0;

    // Call this directly after the failing operation, before anything else can change errno. The
    // codes are kept until libzip asks for them with ZIP_SOURCE_ERROR.
    zip_int64_t fail(int zipCode)
    {
        zipError = zipCode;
        systemError = errno;
        return -1;
    }
};

zip_int64_t sinkCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    SafeFileSink* sink = static_cast<SafeFileSink*>(state);
    FILE* file = sink->out->file();
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
        // Nothing there yet: libzip starts a new archive.
        errno = ENOENT;
        return sink->fail(ZIP_ER_READ);
    case ZIP_SOURCE_ERROR: {
        // libzip expects its own code first and the system code second, and the number of bytes
        // filled in as the result.
        if (length < 2 * sizeof(int))
            return -1;
        int* codes = static_cast<int*>(data);
        codes[0] = sink->zipError;
        codes[1] = sink->systemError;
        return 2 * sizeof(int);
    }
    case ZIP_SOURCE_WRITE:
        return sink->out->write(data, static_cast<size_t>(length)) ? static_cast<zip_int64_t>(length)
                                                                   : sink->fail(ZIP_ER_WRITE);
    case ZIP_SOURCE_SEEK_WRITE: {
        if (length < sizeof(zip_source_args_seek_t))
            return sink->fail(ZIP_ER_INVAL);
        const zip_source_args_seek_t* seek = static_cast<const zip_source_args_seek_t*>(data);
        // libzip may go back to complete an entry's header once its sizes are known, so the file
        // has to be seekable. The result is 0, not the new position, which is asked for
        // separately.
        return fseeko(file, static_cast<off_t>(seek->offset), seek->whence) == 0 ? 0 : sink->fail(ZIP_ER_SEEK);
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t position = ftello(file);
        return position >= 0 ? static_cast<zip_int64_t>(position) : sink->fail(ZIP_ER_TELL);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_COMMIT_WRITE: // the safe writer syncs and renames after zip_close
    case ZIP_SOURCE_ROLLBACK_WRITE: // the safe writer discards its file
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_READ: // never asked: the archive is new
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        return sink->fail(ZIP_ER_OPNOTSUPP);
    }
}

// Temporary files the archive writer of earlier versions left beside a target
// when it was killed: ".<name>.<pid>-<n>.part" and libzip's own
// ".<name>.<pid>-<n>.part.XXXXXX". Removed once their process is gone.
void clearOldArchiveLeftovers(const QString& target)
{
    const QFileInfo info(target);
    // The name is escaped so that its dots match only dots. For Bank.zip the entry
    // .Bank.zip.4711-3.part matches and yields process 4711.
    const QRegularExpression leftover(QStringLiteral("^\\.") + QRegularExpression::escape(info.fileName()) +
                                      QStringLiteral("\\.([0-9]+)-[0-9]+\\.part(\\.[A-Za-z0-9]{6})?$"));
    QDir folder(info.absolutePath());
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = leftover.match(entry);
        if (!match.hasMatch())
            continue;
        const long pid = match.captured(1).toLong();
        // Signal 0 only tests whether the process exists. ESRCH means it is gone; a refusal for
        // lack of rights means it still runs, and its file stays. A number too large for long
        // converts to 0 and is skipped, as 0 would address the caller's own process group.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            folder.remove(entry);
    }
}

} // namespace

bool ZipArchive::isSafeEntryName(const QString& entryName)
{
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) || entryName.contains(QLatin1Char('\\')))
        return false;
    for (const QString& part : entryName.split(QLatin1Char('/'))) {
        // Empty parts come from doubled or trailing slashes, so a//b and a/ are refused, as is
        // ../a. A name such as px/u01/a.wav passes.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        for (const QChar c : part)
            if (c.unicode() < 0x20 || c == QLatin1Char(':'))
                return false;
    }
    return true;
}

bool ZipArchive::addFile(const QString& entryName, const QByteArray& bytes, int level)
{
    if (!isSafeEntryName(entryName)) {
        error_ = tr("The archive entry \"%1\" is not a valid name.").arg(entryName);
        return false;
    }
    // Duplicates are accepted here and make save() fail, because zip_file_add is called without
    // the overwrite flag. The byte array is shared, not copied.
    entries_.push_back(Entry{entryName.toUtf8(), bytes, level});
    return true;
}

bool ZipArchive::save(const QString& path)
{
    error_.clear();
    const QString target = KVutil_toSlashPath(path);
    if (entries_.empty()) {
        error_ = tr("The archive \"%1\" would be empty; nothing was written.").arg(target);
        return false;
    }
    const LibZip* zip = libzip();
    if (!zip) {
        error_ = tr("The archive \"%1\" could not be written: the zip library (libzip) could not be loaded.")
                     .arg(target);
        return false;
    }
    const QByteArray targetPath = target.toUtf8();
    KVsafeFile out;
    if (!out.open(targetPath.constData())) {
        error_ = tr("The archive \"%1\" could not be created: %2").arg(target, QString::fromStdString(out.errorText()));
        return false;
    }
    const auto failed = [&](const QString& reason) {
        // The safe writer's own reason (a full disk) before libzip's summary of it.
        const QString text = out.errorText().empty() ? reason : QString::fromStdString(out.errorText());
        error_ = tr("The archive \"%1\" could not be written: %2").arg(target, text);
        out.discard();
        return false;
    };
    SafeFileSink sink{&out};
    zip_error_t openError;
    zip->error_init_with_code(&openError, ZIP_ER_OK);
    zip_source_t* destination = zip->source_function_create(sinkCallback, &sink, &openError);
    zip_t* archive = destination ? zip->open_from_source(destination, ZIP_CREATE | ZIP_TRUNCATE, &openError) : nullptr;
    if (!archive) {
        const QString reason = QString::fromLocal8Bit(zip->error_strerror(&openError));
        zip->error_fini(&openError);
        // A successful open hands the source over to the archive; after a failed one it still
        // belongs to this function.
        if (destination)
            zip->source_free(destination);
        return failed(reason);
    }
    zip->error_fini(&openError);
    for (const Entry& entry : entries_) {
        // The entries outlive zip_close, which reads them: no copy is needed.
        zip_source_t* source = zip->source_buffer(archive, entry.bytes.constData(),
                                                  static_cast<zip_uint64_t>(entry.bytes.size()), 0);
        const zip_int64_t index =
            source ? zip->file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // The same ownership rule applies here: the archive takes the source only when
            // zip_file_add succeeds.
            if (source)
                zip->source_free(source);
            // The message belongs to the archive, so it has to be copied out before the archive is
            // discarded.
            const QString reason = zipError(zip, archive);
            zip->discard(archive);
            return failed(reason);
        }
        // Level 6 deflates at 6, while level 0 stores the bytes unchanged.
        zip->set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                  entry.level > 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                  static_cast<zip_uint32_t>(entry.level));
    }
    // The entries are read, compressed and written only now, through sinkCallback(). A failed
    // close leaves the archive allocated, hence the discard.
    if (zip->close(archive) != 0) {
        const QString reason = zipError(zip, archive);
        zip->discard(archive);
        return failed(reason);
    }
    // Has to follow zip_close, which writes the central directory at the end of the file. An empty
    // reason is enough, as the text comes from the writer.
    if (!out.commit())
        return failed(QString());
    clearOldArchiveLeftovers(QString::fromStdString(out.targetPath()));
    return true;
}
