// Brings WAV, AIFF and AIFC files into the current multisample as key samples:
// onto the file's root key, the key its name ends in, or keys counted up from
// a start key.
#pragma once

#include <QDialog>
#include <QStringList>

class KestrelvaneModel;

namespace Ui {
class ImportAudioFilesDialog;
}

class ImportAudioFilesDialog : public QDialog {
    Q_OBJECT

public:
    ImportAudioFilesDialog(KestrelvaneModel* model, QWidget* parent);
    ~ImportAudioFilesDialog() override;

    // Dropped files onto startKey; one file is probed for its root key and
    // loop and, with importNow, imported at once without showing anything.
    void setFiles(int startKey, const QStringList& files, bool importNow);
    bool importFiles();
    bool importWavFiles(const QString& folder, const QStringList& files);
    bool importAiffFiles(const QString& folder, const QStringList& files);
    bool chooseAndImport();

private slots:
    void on_pushButton_import_clicked();
    void on_pushButton_cancel_clicked();

private:
    enum class Mode { FileRootKey, FileNameKey, FileRootKeyElseName, Sequential };
    struct Probe;

    void updateStartLabel();
    void probeSingleFile(const QString& file, bool importNow);
    bool importList(const QString& folder, const QStringList& files, bool aiff);
    // Refused and failed files of the last import, with the reasons.
    void reportProblems(const QStringList& problems);

    Ui::ImportAudioFilesDialog* ui;
    KestrelvaneModel* model;
    int startKey = 0;
    QStringList files;
};
