// What the normalize, change-gain and auto-note/loop dialogs share: each
// command runs as one job of the facade over a copy of the project (its steps
// on the worker, a runner there that spreads per-key work over the cores),
// behind a progress dialog; the records it changed go back into the project
// when it ends. The dialog's buttons wait meanwhile.
#pragma once

#include "ProgressDialog.h"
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
struct KVprj;
struct KVmsl;
struct KVmsl_key;
struct KVsample;

class KeyBatchDialog : public QDialog {
    Q_OBJECT

public:
    // One key sample of a batch.
    struct Key {
        KVmsl* multisample;
        int key;
    };
    enum class Outcome { Done, Cancelled };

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

protected:
    // The keys with a sample of a multisample, in ascending order.
    static QVector<Key> keysWithSample(KVmsl* multisample);
    // Every multisample of the current project; empty without one.
    QVector<KVmsl*> projectMultisamples() const;
    // The loaded key sample when it still belongs to the current multisample.
    KVsample* loadedSample() const;
    // The loaded key sample for a command on it: null without a current
    // project or multisample, and with "No Key-Sample selected!" in the
    // status label when nothing is loaded.
    KVsample* sampleForCommand();

    // Runs steps on the worker of a job over a copy of the current project;
    // the keys it is given name the project's multisamples, and runKeys and
    // scanLevels work on their copies. Then, on this thread, the key records
    // the steps changed go into the project and ended(outcome) runs (not
    // when the dialog is gone by then). False when another job runs. A
    // command that changes keys gives its title, which the window's status
    // bar shows with what it did once it ends.
    bool startBatch(const std::function<Outcome()>& steps, const std::function<void(Outcome)>& ended,
                    const QString& title = QString());

    // Inside steps: runs work on each key, several keys at once, and reports
    // progress as text (with "%1" for the percent) in the label and the
    // progress dialog. Failed keys are collected in failures() by file name
    // and message. Cancelled: the keys in hand are finished, the rest
    // untouched. With labelOf, the progress dialog's label is labelOf(key) of
    // the last finished key instead.
    Outcome runKeys(const QVector<Key>& keys, const QString& text,
                    const std::function<bool(const Key&, char* error)>& work,
                    const std::function<QString(const Key&)>& labelOf = nullptr);
    // Inside steps: the highest left and right peaks (0..1) of the keys,
    // scanned several at once with the "Searching for maximum Level..."
    // progress; a key whose file cannot be read adds nothing.
    Outcome scanLevels(const QVector<Key>& keys, bool noteOnly, double* left, double* right);
    // Inside steps: the project copy the steps work on.
    KVprj* batchProject() const { return copy.get(); }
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
    // The copy's multisample for one of the project's.
    KVmsl* inCopy(const KVmsl* multisample) const;
    void setButtonsEnabled(bool on);

    QStringList failureList;
    std::shared_ptr<KVprj> copy;
    bool batchRunning = false;
    // Whether the reports are the status label's too (not the per-key labels).
    std::atomic<bool> reportsStatus{true};
    WaitingWidgets waitingButtons;
};
