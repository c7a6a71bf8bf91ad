/*
 * Copies a byte array into a KVsafeFile chunk by chunk while a progress dialog follows. Each write
 * starts the counters total_ and written_ afresh, and showProgress derives the percentage from
 * them. The target is replaced by the final commit, so every failure before it returns without
 * committing.
 */
#include "FileWriter.h"

#include "kv_filesystem.h"

#include <QCoreApplication>

#include <algorithm>

FileWriter::FileWriter(QWidget* parent) : progress_(parent)
{
    // A new QProgressDialog starts a timer that would show it unasked; reset stops it.
    progress_.reset();
    progress_.setWindowTitle(tr("Writing file..."));
    progress_.setRange(0, 100);
    progress_.setMinimumDuration(500);
    progress_.setCancelButton(nullptr);
}

FileWriter::~FileWriter() = default;

void FileWriter::showProgress()
{
    progress_.setValue(total_ > 0 ? static_cast<int>(static_cast<double>(written_) / total_ * 100.0) : 100);
}

bool FileWriter::write(const QByteArray& data, const QString& path, QString* error)
{
    total_ = data.size();
    written_ = 0;
    progress_.reset();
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
        showProgress();
        // The label and the event loop get their turn once per full MiB: 2.5 MiB takes three
        // chunks but updates the label twice.
        if (written_ / kChunkSize > labelledMiB) {
            labelledMiB = written_ / kChunkSize;
            progress_.setLabelText(tr("%1 MB written.").arg(labelledMiB));
            QCoreApplication::processEvents();
        }
    }
    if (!file.commit()) {
        *error = QString::fromStdString(file.errorText());
        return false;
    }
    return true;
}
