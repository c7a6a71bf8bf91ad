// What the normalize, change-gain and auto-note/loop dialogs share: a modal
// dialog that is the engine's progress listener while it exists, with a
// progress dialog and a runner that spreads per-key work over the cores.
#pragma once

#include "kv_util.h"

#include <QDialog>
#include <QLabel>
#include <QProgressDialog>
#include <QStringList>
#include <QVector>

#include <functional>

class KestrelvaneModel;
struct KVmsl;
struct KVmsl_key;
struct KVsample;

class KeyBatchDialog : public QDialog, public ProgressListener {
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

    // Runs work on each key, several keys at once, and reports progress as
    // text (with "%1" for the percent) in the label and the progress dialog.
    // Failed keys are collected in failures() by file name and message.
    // Cancelled: the keys in hand are finished, the rest untouched.
    // With labelOf, the progress dialog's label is labelOf(key) of the last
    // finished key instead.
    Outcome runKeys(const QVector<Key>& keys, const QString& text,
                    const std::function<bool(const Key&, char* error)>& work,
                    const std::function<QString(const Key&)>& labelOf = nullptr);
    // The highest left and right peaks (0..1) of the keys, scanned several at
    // once with the "Searching for maximum Level..." progress; a key whose
    // file cannot be read adds nothing.
    Outcome scanLevels(const QVector<Key>& keys, bool noteOnly, double* left, double* right);
    void report(const QString& text, double percent);
    void clearFailures() { failureList.clear(); }
    const QStringList& failures() const { return failureList; }
    // The finishing text: doneText when nothing failed, else a count in the
    // label and the failed files by name in a warning.
    void finish(QLabel* label, const QString& doneText, int total);
    // Shows the changed file of the loaded key again.
    void reloadLoadedKey();

    KestrelvaneModel* model;
    QProgressDialog progress;
    QLabel* statusLabel = nullptr;

private:
    QStringList failureList;
};
