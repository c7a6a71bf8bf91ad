// Brings WAV, AIFF and AIFC files into the current multisample as key samples:
// onto the file's root key, the key its name ends in, or keys counted up from
// a start key. The dialog takes the choices; the import itself (kv_import.h)
// runs as a job over a copy of the project.
#pragma once

#include "ProgressDialog.h"

#include <QDialog>
#include <QStringList>
#include <QVector>

class KestrelvaneModel;
struct KVimportBatch;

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
    // Each import runs as a job of the facade (checking every file, then
    // copying and syncing them) behind a progress window; the keys change
    // when it ends, also when the dialog is gone by then. False when it could
    // not start (a warning said why, or another job runs); importEnded tells
    // the outcome.
    bool importFiles();
    bool importWavFiles(const QString& folder, const QStringList& files);
    bool importAiffFiles(const QString& folder, const QStringList& files);
    bool chooseAndImport();
    // Whether the last import ended with every file imported.
    bool lastImportSucceeded() const { return succeeded; }
    bool isImporting() const { return closing.isRunning(); }

    // Closing while the import runs (its Cancel, Escape, Return, the title
    // bar) cancels it and closes once it has ended, the progress window
    // saying so meanwhile and the status bar telling its end.
    void done(int result) override;

signals:
    // After the keys changed and any problem was reported; false when a file
    // was refused or failed, or the user cancelled.
    void importEnded(bool succeeded);

private slots:
    void on_pushButton_import_clicked();
    void on_pushButton_cancel_clicked();

private:
    void updateStartLabel();
    void probeSingleFile(const QString& file, bool importNow);
    bool startImport(const QVector<KVimportBatch>& batches, bool closeWhenEnded);

    Ui::ImportAudioFilesDialog* ui;
    KestrelvaneModel* model;
    int startKey = 0;
    QStringList files;
    bool succeeded = false;
    ClosingAfterJob closing;
};
