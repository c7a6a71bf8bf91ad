#include "ZipArchive.h"

#include "kv_filesystem.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ZipArchive", text);
}

// libzip, and the libcrypto it brings, are loaded with the first archive
// written: most sessions write none.
struct LibZip {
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
};

const LibZip* libzip()
{
    static const LibZip* const loaded = []() -> const LibZip* {
        QLibrary library(QStringLiteral("zip"), KV_LIBZIP_SOVERSION);
        if (!library.load())
            return nullptr;
        static LibZip zip;
        bool all = true;
        const auto resolve = [&](auto& function, const char* name) {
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
        return all ? &zip : nullptr;
    }();
    return loaded;
}

QString zipError(const LibZip* zip, zip_t* archive)
{
    return QString::fromLocal8Bit(zip->strerror(archive));
}

} // namespace

bool ZipArchive::isSafeEntryName(const QString& entryName)
{
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) || entryName.contains(QLatin1Char('\\')))
        return false;
    for (const QString& part : entryName.split(QLatin1Char('/'))) {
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
    entries_.push_back(Entry{entryName.toUtf8(), bytes, level});
    return true;
}

bool ZipArchive::save(const QString& path)
{
    error_.clear();
    const QString target = KVutil_toSlashPath(path);
    const QFileInfo info(target);
    // A name of our own beside the target; libzip itself writes through a
    // further temporary file and renames it onto this one when complete.
    QString temporary;
    for (int n = 0;; ++n) {
        temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                    QStringLiteral(".%1-%2.part").arg(QCoreApplication::applicationPid()).arg(n);
        if (!QFileInfo::exists(temporary))
            break;
    }
    const LibZip* zip = libzip();
    if (!zip) {
        error_ = tr("The archive \"%1\" could not be written: the zip library (libzip) could not be loaded.")
                     .arg(target);
        return false;
    }
    const QByteArray temporaryPath = temporary.toUtf8();
    int code = 0;
    zip_t* archive = zip->open(temporaryPath.constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) {
        zip_error_t e;
        zip->error_init_with_code(&e, code);
        error_ = tr("The archive \"%1\" could not be created: %2").arg(target, QString::fromLocal8Bit(zip->error_strerror(&e)));
        zip->error_fini(&e);
        return false;
    }
    for (const Entry& entry : entries_) {
        // libzip reads the source at zip_close; it owns (and frees) this copy.
        void* copy = std::malloc(entry.bytes.isEmpty() ? 1 : static_cast<size_t>(entry.bytes.size()));
        if (!copy) {
            zip->discard(archive);
            error_ = tr("The archive \"%1\" could not be written: out of memory.").arg(target);
            return false;
        }
        std::memcpy(copy, entry.bytes.constData(), static_cast<size_t>(entry.bytes.size()));
        zip_source_t* source = zip->source_buffer(archive, copy, static_cast<zip_uint64_t>(entry.bytes.size()), 1);
        if (!source) {
            std::free(copy);
            error_ = tr("The archive \"%1\" could not be written: %2").arg(target, zipError(zip, archive));
            zip->discard(archive);
            return false;
        }
        const zip_int64_t index = zip->file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip->source_free(source);
            error_ = tr("The archive \"%1\" could not be written: %2").arg(target, zipError(zip, archive));
            zip->discard(archive);
            return false;
        }
        zip->set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.level > 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 static_cast<zip_uint32_t>(entry.level));
    }
    if (zip->close(archive) != 0) {
        error_ = tr("The archive \"%1\" could not be written: %2").arg(target, zipError(zip, archive));
        zip->discard(archive);
        KVutil_removeFile(temporaryPath.constData());
        return false;
    }
    if (entries_.empty()) {
        // libzip writes no file for an archive without entries.
        error_ = tr("The archive \"%1\" would be empty; nothing was written.").arg(target);
        KVutil_removeFile(temporaryPath.constData());
        return false;
    }
    if (!KVutil_renameFile(temporaryPath.constData(), target.toUtf8().constData())) {
        KVutil_removeFile(temporaryPath.constData());
        error_ = tr("The archive \"%1\" could not be written: it cannot replace the file there.").arg(target);
        return false;
    }
    return true;
}
