// Writes a whole file image in chunks of 1 MiB behind a progress dialog, so a
// large file keeps the window responsive, through a temporary file that
// replaces the target only when every byte is on the disk.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProgressDialog>

class QWidget;

class FileWriter : public QObject {
    Q_OBJECT
public:
    explicit FileWriter(QWidget* parent);
    ~FileWriter() override;

    // False with the reason (the system's text) when the file could not be
    // written; the previous file at path is then untouched.
    bool write(const QByteArray& data, const QString& path, QString* error);

    qint64 written() const { return written_; }
    QString labelText() const { return progress_.labelText(); }

    static constexpr qint64 kChunkSize = 1048576;

private:
    void showProgress();

    qint64 total_ = 0;
    qint64 written_ = 0;
    QProgressDialog progress_;
};
