/*
 * Feeds a byte array to a KVsafeFile piece by piece and reports progress on the way; the target
 * changes only with the final commit().
 */
#include "FileWriter.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <algorithm>

FileWriter::FileWriter(QObject* parent) : QObject(parent) {}

FileWriter::~FileWriter() = default;

// error must not be null, as failures write to it unchecked. Empty data skips the loop and commits
// an empty file.
bool FileWriter::write(const QByteArray& data, const QString& path, QString* error)
{
    total_ = data.size();
    written_ = 0;
    label_.clear();
    KVsafeFile file;
    if (!file.open(path.toUtf8().constData())) {
        *error = QString::fromStdString(file.errorText());
        return false;
    }
    qint64 labelledMiB = 0;
    while (written_ < total_) {
        const qint64 length = std::min(kChunkSize, total_ - written_);
        if (!file.write(data.constData() + written_, static_cast<size_t>(length))) {
            *error = QString::fromStdString(file.errorText());
            return false;
        }
        written_ += length;
        // With 2.5 MiB, 1 and 2 are announced at 40 and 80 percent; the last half MiB gives no
        // announcement.
        if (written_ / kChunkSize > labelledMiB) {
            labelledMiB = written_ / kChunkSize;
            label_ = tr("%1 MB written.").arg(labelledMiB);
            KVprogress_report(static_cast<float>(static_cast<double>(written_) / total_), 0,
                              label_.toUtf8().toStdString());
        }
    }
    if (!file.commit()) {
        *error = QString::fromStdString(file.errorText());
        return false;
    }
    return true;
}
