// What the normalize, change-gain and auto-note/loop dialogs share: each
// command runs as one job of the facade over a copy of the project (its steps
// on the worker, a runner there that spreads per-key work over the cores),
// behind a progress dialog; the records it changed go back into the project
// when it ends. The dialog's buttons wait meanwhile. The steps hold values
// and the job's copy only: the dialog may be closed at any time.
#pragma once

#include "ProgressDialog.h"
#include "kv_records.h"
#include "kv_util.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class KestrelvaneModel;
class KVjob;
struct KVprj;
struct KVmsl;
struct KVmsl_key;
struct KVsample;

class KeyBatchDialog : public QDialog {
    Q_OBJECT

public:
    // One key sample of a batch: a multisample by its index in the project.
    struct Key {
        int multisample;
        int key;
    };
    enum class Outcome { Done, Cancelled };

    // What a command's steps work with on the job's worker: the job's copy
    // of the project and the keys that failed. It holds no dialog or widget,
    // so the dialog may go while the job runs.
    class Batch {
    public:
        KVprj* project() const { return project_; }
        // The copy's multisample of a key.
        KVmsl* layer(const Key& k) const { return &project_->multisamples[k.multisample]; }
        // Runs work on each key, several keys at once, and reports progress as
        // text (with "%1" for the percent). Failed keys are collected in
        // failures by file name and message. Cancelled: the keys in hand are
        // finished, the rest untouched. With labelOf, the report is
        // labelOf(key) of the last finished key instead.
        Outcome runKeys(const QVector<Key>& keys, const QString& text,
                        const std::function<bool(const Key&, char* error)>& work,
                        const std::function<QString(const Key&)>& labelOf = nullptr);
        // runKeys for work that only reads the keys: they are not counted as
        // changed (the window's status bar tells the changed ones).
        Outcome measureKeys(const QVector<Key>& keys, const QString& text,
                            const std::function<bool(const Key&, char* error)>& work);
        // The highest left and right peaks (0..1) of the keys, scanned several
        // at once with the "Searching for maximum Level..." progress; a key
        // whose file cannot be read adds nothing.
        Outcome scanLevels(const QVector<Key>& keys, bool noteOnly, double* left, double* right);
        QStringList failures;

    private:
        friend class KeyBatchDialog;
        Outcome eachKey(const QVector<Key>& keys, const QString& text,
                        const std::function<bool(const Key&, char* error)>& work,
                        const std::function<QString(const Key&)>& labelOf, bool changes);
        KVprj* project_ = nullptr;
        // Whether the reports are the status label's too (not per-key labels).
        std::shared_ptr<std::atomic<bool>> reportsStatus;
    };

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
    // The keys with a sample of the current project's multisample at index.
    QVector<Key> keysWithSample(int multisample) const;
    // The indices of every multisample of the current project.
    QVector<int> projectMultisamples() const;
    // The loaded key sample when it still belongs to the current multisample.
    KVsample* loadedSample() const;
    // The loaded key sample for a command on it: null without a current
    // project or multisample, and with "No Key-Sample selected!" in the
    // status label when nothing is loaded.
    KVsample* sampleForCommand();

    // Runs steps on the worker of a job of the facade over a copy of the
    // current project; steps get only the Batch (and what they captured by
    // value). Then, on this thread, the key records the steps changed go into
    // that project and ended(outcome) runs with failures() holding the
    // batch's. False when another job runs. A command that changes keys
    // gives its title, which the window's status bar shows once it ends.
    bool startBatch(const std::function<Outcome(Batch&)>& steps, const std::function<void(Outcome)>& ended,
                    const QString& title = QString());

    void clearFailures() { failureList.clear(); }
    const QStringList& failures() const { return failureList; }
    // The finishing text: doneText when nothing failed, else a count in the
    // label and the failed files by name in a warning.
    void finish(QLabel* label, const QString& doneText, int total);
    // Shows the changed file of the loaded key again.
    void reloadLoadedKey();

    KestrelvaneModel* model;
    QLabel* statusLabel = nullptr;

private:
    void setButtonsEnabled(bool on);
    // The failed files by name in a warning.
    void showFailures();

    QStringList failureList;
    bool batchRunning = false;
    QPointer<KVjob> job;
    QPointer<ProgressDialog> progress;
    // The result a close asked for while the job ran, -1 when none.
    int closeWhenEnded = -1;
    WaitingWidgets waitingButtons;
};
