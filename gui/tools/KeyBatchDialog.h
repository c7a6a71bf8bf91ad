// What the normalize, change-gain and auto-note/loop dialogs share: each
// command is one job that the facade starts over a copy of the project
// (kv_keytools.h does its work), shown behind a progress dialog; the records
// it changed go back into the project when it ends. The dialog's buttons wait
// meanwhile. The job holds nothing of the dialog: it may be closed at any
// time.
#pragma once

#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "kv_keytools.h"
#include "kv_records.h"
#include "kv_util.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>

class KVjob;
struct KVsample;

class KeyBatchDialog : public QDialog {
    Q_OBJECT

public:
    KeyBatchDialog(KestrelvaneModel* model, QWidget* parent);
    ~KeyBatchDialog() override;

    // "Key-Samples in sel. Project: %1   Key-Samples in sel. Multi-Sample: %2";
    // empty without a current project.
    static QString keySampleCountsText(KestrelvaneModel* model);
    // "Maximum level in %1: %2 dB (= %3 %)".
    static QString maximumLevelText(const QString& scope, double db, double percent);
    // Workers of the batches (0: one per core); tests use one to cancel at a
    // known place.
    static void setWorkerCount(int count);
    // A command's job runs (its buttons wait meanwhile).
    bool isBatchRunning() const { return batchRunning; }

    // Closing while a command's job runs (the buttons, Escape, the title
    // bar) cancels the job and closes once it has ended, the progress window
    // saying so meanwhile.
    void done(int result) override;

protected:
    // The loaded key sample when it still belongs to the current multisample.
    const KVsample* loadedSample() const;
    // The loaded key sample for a command on it: null without a current
    // project or multisample, and with "No Key-Sample selected!" in the
    // status label when nothing is loaded.
    const KVsample* sampleForCommand();

    // Starts a command's job with start (a facade call given the end it
    // reports to), behind the progress dialog. Once it has ended, on this
    // thread, ended(outcome) runs with failures() holding the job's. False
    // when no job started. The facade titles the job; the window's status
    // bar tells the end of a command that changes keys.
    using Start = std::function<KVjob*(KestrelvaneModel::KeyToolEnded ended, bool* noMemory)>;
    bool startBatch(const Start& start, const std::function<void(const KVkeyToolOutcome&)>& ended);

    void clearFailures() { failureList.clear(); }
    const QStringList& failures() const { return failureList; }
    // The finishing text: doneText when nothing failed, else a count in the
    // label and the failed files by name in a warning.
    void finish(QLabel* label, const QString& doneText, int total);
    // Shows the changed file of the loaded key again.
    void reloadLoadedKey();
    // How the command ended, in the label: cancelled with the keys it
    // changed, the failures as finish() tells them, else doneText (the
    // status bar's line when empty).
    void showEnded(QLabel* label, const KVkeyToolOutcome& outcome, const QString& doneText = QString());

    KestrelvaneModel* model;
    QLabel* statusLabel = nullptr;

private:
    void setButtonsEnabled(bool on);
    // The failed files by name in a warning.
    void showFailures();
    static QString failuresText(QStringList failures);

    QStringList failureList;
    // The status bar's line on the last command's end.
    QString lastEndText;
    bool batchRunning = false;
    ClosingAfterJob closing;
    WaitingWidgets waitingButtons;
};
