// Writes a whole file image in chunks of 1 MiB through a temporary file that
// replaces the target only when every byte is on the disk. Each whole MiB is
// announced to the calling thread's job (kv_job.h), whose progress dialog
// shows it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class FileWriter : public QObject {
    Q_OBJECT
public:
    explicit FileWriter(QObject* parent = nullptr);
    ~FileWriter() override;

    // False with the reason (the system's text) when the file could not be
    // written; the previous file at path is then untouched.
    bool write(const QByteArray& data, const QString& path, QString* error);

    qint64 written() const { return written_; }
    // The last announcement ("%1 MB written."); empty before the first MiB.
    QString labelText() const { return label_; }

    static constexpr qint64 kChunkSize = 1048576;

private:
    qint64 total_ = 0;
    qint64 written_ = 0;
    QString label_;
};
