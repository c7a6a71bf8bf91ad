#include "KeyBatchDialog.h"

#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "kv_batch.h"
#include "kv_keyfiles.h"
#include "kv_job.h"
#include "kv_keysample.h"
#include "kv_records.h"

#include <QAbstractButton>
#include <QFileInfo>

#include <cmath>

#include <algorithm>
#include <mutex>

namespace {
int g_workers = 0;
}

void KeyBatchDialog::setWorkerCount(int count)
{
    g_workers = count;
}

KeyBatchDialog::KeyBatchDialog(KestrelvaneModel* model, QWidget* parent) : QDialog(parent), model(model) {}

KeyBatchDialog::~KeyBatchDialog() = default;

bool KeyBatchDialog::startBatch(const std::function<Outcome(Batch&)>& steps, const std::function<void(Outcome)>& ended,
                                const QString& title)
{
    if (!model->currentProject() || batchRunning)
        return false;
    auto outcome = std::make_shared<Outcome>(Outcome::Done);
    auto failures = std::make_shared<QStringList>();
    auto reportsStatus = std::make_shared<std::atomic<bool>>(true);
    QPointer<KeyBatchDialog> self(this);
    bool noMemory = false;
    KVjob* started = model->startJobOnProject(
        model->projectId(model->currentProjectIndex()), -1, KestrelvaneModel::JobResult::KeyRecords,
        [steps, outcome, failures, reportsStatus](KVprj* project, std::string*) {
            Batch batch;
            batch.project_ = project;
            batch.reportsStatus = reportsStatus;
            *outcome = steps(batch);
            *failures = batch.failures;
            return *outcome == Outcome::Cancelled ? KVjobOutcome::Cancelled : KVjobOutcome::Done;
        },
        [self, outcome, failures, ended](KVjobOutcome, const QString&, int, const KVprj&) {
            if (!self)
                return;
            self->batchRunning = false;
            self->setButtonsEnabled(true);
            self->failureList += *failures;
            self->failureList.sort();
            if (self->closeWhenEnded >= 0) {
                self->QDialog::done(self->closeWhenEnded);
                if (!self->failureList.isEmpty())
                    self->showFailures();
                return;
            }
            ended(*outcome);
        },
        &noMemory);
    if (!started) {
        if (noMemory)
            Prompt::critical(this, tr("Error"), tr("not enough memory for a copy of the Project"));
        return false;
    }
    started->setTitle(title);
    job = started;
    batchRunning = true;
    closeWhenEnded = -1;
    setButtonsEnabled(false);
    connect(started, &KVjob::progress, this, [this, reportsStatus](float, unsigned, const QString& text) {
        if (statusLabel && !text.isEmpty() && *reportsStatus)
            statusLabel->setText(text);
    });
    progress = ProgressDialog::showFor(started, this, tr("This might take a bit ..."));
    return true;
}

void KeyBatchDialog::done(int result)
{
    if (!batchRunning) {
        QDialog::done(result);
        return;
    }
    // The keys in hand are finished first: their files are being written.
    closeWhenEnded = result;
    if (job)
        job->cancel();
    if (progress)
        progress->showCancelling(tr("Cancelling: the Key-Samples in hand are finished first ..."));
}

void KeyBatchDialog::setButtonsEnabled(bool on)
{
    // A second click meanwhile would start the same batch again.
    if (on) {
        waitingButtons.release();
        return;
    }
    QList<QWidget*> buttons;
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        if (b->window() == this)
            buttons.append(b);
    waitingButtons.hold(buttons);
}

QString KeyBatchDialog::keySampleCountsText(KestrelvaneModel* model)
{
    if (!model->currentProject())
        return QString();
    auto count = [](const KVmsl* m) {
        int n = 0;
        for (int k = 0; k < KV_KEYS; ++k)
            n += m->keys[k].hasSample ? 1 : 0;
        return n;
    };
    int inProject = 0;
    for (int i = 0; i < model->multisampleCount(); ++i)
        inProject += count(model->multisample(i));
    const KVmsl* current = model->currentMultisample();
    return tr("Key-Samples in sel. Project: %1   Key-Samples in sel. Multi-Sample: %2")
        .arg(inProject)
        .arg(current ? count(current) : 0);
}

QString KeyBatchDialog::maximumLevelText(const QString& scope, double db, double percent)
{
    return tr("Maximum level in %1: %2 dB (= %3 %)")
        .arg(scope)
        .arg(static_cast<double>(static_cast<float>(db)), 6, 'f', 3)
        .arg(static_cast<double>(static_cast<float>(percent)), 0, 'g', 6);
}

QVector<KeyBatchDialog::Key> KeyBatchDialog::keysWithSample(int multisample) const
{
    QVector<Key> keys;
    const KVmsl* m = model->currentProject() ? model->multisample(multisample) : nullptr;
    if (!m)
        return keys;
    for (int k = 0; k < KV_KEYS; ++k)
        if (m->keys[k].hasSample)
            keys.append({multisample, k});
    return keys;
}

QVector<int> KeyBatchDialog::projectMultisamples() const
{
    QVector<int> list;
    if (!model->currentProject())
        return list;
    for (int i = 0; i < model->multisampleCount(); ++i)
        list.append(i);
    return list;
}

KVsample* KeyBatchDialog::loadedSample() const
{
    KVsample* sample = model->currentSample();
    const KVmsl* multisample = model->currentMultisample();
    if (!sample || !sample->data || !multisample || sample->key >= static_cast<uint32_t>(KV_KEYS) ||
        sample->keyRecord != &multisample->keys[sample->key])
        return nullptr;
    return sample;
}

KVsample* KeyBatchDialog::sampleForCommand()
{
    if (!model->currentProject() || !model->currentMultisample())
        return nullptr;
    KVsample* sample = loadedSample();
    if (!sample && statusLabel)
        statusLabel->setText(tr("No Key-Sample selected!"));
    return sample;
}

KeyBatchDialog::Outcome KeyBatchDialog::Batch::runKeys(const QVector<Key>& keys, const QString& text,
                                                       const std::function<bool(const Key&, char* error)>& work,
                                                       const std::function<QString(const Key&)>& labelOf)
{
    return eachKey(keys, text, work, labelOf, true);
}

KeyBatchDialog::Outcome KeyBatchDialog::Batch::measureKeys(const QVector<Key>& keys, const QString& text,
                                                           const std::function<bool(const Key&, char* error)>& work)
{
    return eachKey(keys, text, work, nullptr, false);
}

KeyBatchDialog::Outcome KeyBatchDialog::Batch::eachKey(const QVector<Key>& keys, const QString& text,
                                                       const std::function<bool(const Key&, char* error)>& work,
                                                       const std::function<QString(const Key&)>& labelOf, bool changes)
{
    std::mutex lock;
    bool cancelled = false;
    const int total = keys.size();
    KVprj* copy = project_;
    if (reportsStatus)
        *reportsStatus = !labelOf && !text.isEmpty();
    QStringList failed;
    KVbatch_run(
        total,
        [&](int i) {
            char error[KV_MSG_SIZE] = {};
            if (work(keys[i], error)) {
                KVjob* job = changes ? KVjob::current() : nullptr;
                if (job)
                    job->countKeyDone();
                return;
            }
            const std::string path = ModelValues::keySamplePath(keys[i].key, copy, layer(keys[i])->name);
            std::lock_guard<std::mutex> guard(lock);
            failed.append(QStringLiteral("%1: %2")
                              .arg(QFileInfo(QString::fromStdString(path).replace('\\', '/')).fileName(),
                                   QString::fromUtf8(error)));
        },
        [&](int finished) {
            const double percent = std::floor(100.0 * finished / total);
            QString line;
            if (labelOf)
                line = labelOf(keys[finished - 1]);
            else if (!text.isEmpty())
                line = text.arg(percent, 0, 'g', 6);
            KVprogress_report(static_cast<float>(percent / 100.0), 0, line.toUtf8().toStdString());
            if (KVprogress_isCancelled())
                cancelled = true;
            return !cancelled;
        },
        g_workers);
    failures += failed;
    return cancelled ? Outcome::Cancelled : Outcome::Done;
}

KeyBatchDialog::Outcome KeyBatchDialog::Batch::scanLevels(const QVector<Key>& keys, bool noteOnly, double* left,
                                                          double* right)
{
    std::mutex lock;
    *left = 0.0;
    *right = 0.0;
    KVprj* copy = project_;
    return measureKeys(keys, tr("Searching for maximum Level... (%1 % done)"), [&](const Key& k, char* error) {
        double l = 0.0;
        double r = 0.0;
        if (!KVkey_measurePeak(&l, &r, copy, layer(k), k.key, noteOnly, error))
            return false;
        std::lock_guard<std::mutex> guard(lock);
        *left = std::max(*left, l);
        *right = std::max(*right, r);
        return true;
    });
}

void KeyBatchDialog::finish(QLabel* label, const QString& doneText, int total)
{
    if (failureList.isEmpty()) {
        label->setText(doneText);
        return;
    }
    label->setText(tr("%1 of %2 Key-Samples could not be changed.").arg(failureList.size()).arg(total));
    showFailures();
}

void KeyBatchDialog::showFailures()
{
    Prompt::warning(this, tr("Warning"),
                    tr("These Key-Samples could not be changed:\n\n%1").arg(failureList.join('\n')));
}

void KeyBatchDialog::reloadLoadedKey()
{
    KVsample* sample = loadedSample();
    if (sample && sample->keyRecord->hasSample)
        model->selectKey(static_cast<int>(sample->key), true);
}
