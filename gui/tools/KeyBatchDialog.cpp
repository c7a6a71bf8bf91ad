/*
 * Runs the commands of the derived dialogs as jobs, one at a time, and words their results.
 * startBatch() makes the facade call, holds the buttons and follows the job. Its end handler
 * gathers the failures, then either carries out a close asked for meanwhile or calls the command's
 * own end function, which can go on to showEnded() and reloadLoadedKey(). Failures add up over
 * batches until clearFailures(), so a command clears them before it starts.
 */
#include "KeyBatchDialog.h"

#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "kv_job.h"
#include "kv_keysample.h"
#include "kv_records.h"

#include <QAbstractButton>

void KeyBatchDialog::setWorkerCount(int count)
{
    KVtools_setWorkerCount(count);
}

KeyBatchDialog::KeyBatchDialog(KestrelvaneModel* model, QWidget* parent) : QDialog(parent), model(model) {}

KeyBatchDialog::~KeyBatchDialog() = default;

bool KeyBatchDialog::startBatch(const Start& start, const std::function<void(const KVkeyToolOutcome&)>& ended)
{
    if (!model->currentProject() || batchRunning)
        return false;
    QPointer<KeyBatchDialog> self(this);
    QPointer<QWidget> owner(parentWidget());
    bool noMemory = false;
    KVjob* started = start(
        [self, owner, ended](const KVkeyToolOutcome& outcome) {
            if (!self) {
                // The dialog went while its job ran: its failures are told all the same.
                if (!outcome.failures.isEmpty())
                    Prompt::warning(owner, tr("Warning"), failuresText(outcome.failures));
                return;
            }
            // The job is still there: it goes once its end is delivered.
            KVjob* job = self->closing.job();
            // Filled before the command's end function runs, because showEnded() falls back on
            // this text.
            self->lastEndText =
                job ? ProgressDialog::endText(*job, outcome.cancelled ? KVjobOutcome::Cancelled : KVjobOutcome::Done)
                    : QString();
            // Reset before ended(outcome) is called, so that startBatch() does not refuse a
            // following batch started from there.
            self->batchRunning = false;
            self->setButtonsEnabled(true);
            self->failureList += outcome.failures;
            self->failureList.sort();
            const int closeResult = self->closing.ended();
            // A close asked for during the job wins: the command's end function is skipped, and
            // only failures are still shown.
            if (closeResult >= 0) {
                self->QDialog::done(closeResult);
                if (!self->failureList.isEmpty())
                    self->showFailures();
                return;
            }
            ended(outcome);
        },
        &noMemory);
    if (!started) {
        if (noMemory)
            Prompt::critical(this, tr("Error"), tr("not enough memory for a copy of the Project"));
        return false;
    }
    // The end has to be delivered after start() has returned. A handler run inside it would reset
    // these two first and leave the dialog waiting for good.
    batchRunning = true;
    setButtonsEnabled(false);
    // The progress texts show in the status label too, where the dialog has one.
    connect(started, &KVjob::progress, this, [this](float, unsigned, const QString& text) {
        if (statusLabel && !text.isEmpty())
            statusLabel->setText(text);
    });
    closing.follow(started, ProgressDialog::showFor(started, this, tr("This might take a bit ...")));
    return true;
}

void KeyBatchDialog::done(int result)
{
    // The keys in hand are given up at their next piece, their files kept;
    // the dialog stays until the job has ended.
    if (!closing.closeLater(result))
        QDialog::done(result);
}

void KeyBatchDialog::setButtonsEnabled(bool on)
{
    // A second click meanwhile would start the same batch again.
    if (on) {
        waitingButtons.release();
        return;
    }
    QList<QWidget*> buttons;
    // findChildren() also descends into child windows, such as a progress dialog with this parent;
    // the window test leaves their buttons usable.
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

// Going through float drops digits beyond its precision. A level of -6.0206 dB and 50 percent
// reads "-6.021 dB (= 50 %)"; shorter dB values are padded to six characters.
QString KeyBatchDialog::maximumLevelText(const QString& scope, double db, double percent)
{
    return tr("Maximum level in %1: %2 dB (= %3 %)")
        .arg(scope)
        .arg(static_cast<double>(static_cast<float>(db)), 6, 'f', 3)
        .arg(static_cast<double>(static_cast<float>(percent)), 0, 'g', 6);
}

const KVsample* KeyBatchDialog::loadedSample() const
{
    const KVsample* sample = model->currentSample();
    const KVmsl* multisample = model->currentMultisample();
    // The key is checked against KV_KEYS before it is used as an index. Comparing record addresses
    // then rejects a sample that was loaded from another multisample.
    if (!sample || !sample->data || !multisample || sample->key >= static_cast<uint32_t>(KV_KEYS) ||
        sample->keyRecord() != &multisample->keys[sample->key])
        return nullptr;
    return sample;
}

const KVsample* KeyBatchDialog::sampleForCommand()
{
    // Returns without a message here; only a missing sample is told in the status label.
    if (!model->currentProject() || !model->currentMultisample())
        return nullptr;
    const KVsample* sample = loadedSample();
    if (!sample && statusLabel)
        statusLabel->setText(tr("No Key-Sample selected!"));
    return sample;
}

// The count covers all failures since clearFailures(), while total comes from the caller: 2
// failures with a total of 10 read "2 of 10".
void KeyBatchDialog::finish(QLabel* label, const QString& doneText, int total)
{
    if (failureList.isEmpty()) {
        label->setText(doneText);
        return;
    }
    label->setText(tr("%1 of %2 Key-Samples could not be changed.").arg(failureList.size()).arg(total));
    showFailures();
}

void KeyBatchDialog::showEnded(QLabel* label, const KVkeyToolOutcome& outcome, const QString& doneText)
{
    // A cancel is told first, so failures of a cancelled command get no box from here.
    if (outcome.cancelled) {
        label->setText(lastEndText);
        return;
    }
    finish(label, doneText.isEmpty() ? lastEndText : doneText, outcome.total);
}

void KeyBatchDialog::showFailures()
{
    Prompt::warning(this, tr("Warning"), failuresText(failureList));
}

QString KeyBatchDialog::failuresText(QStringList failures)
{
    // Sorts its own copy. The call made after the dialog has gone passes a list that is not sorted
    // yet.
    failures.sort();
    return tr("These Key-Samples could not be changed:\n\n%1").arg(failures.join('\n'));
}

void KeyBatchDialog::reloadLoadedKey()
{
    const KVsample* sample = loadedSample();
    // Nothing is reloaded when the loaded key no longer belongs to the current multisample or its
    // record has no sample.
    if (sample && sample->keyRecord()->hasSample)
        model->selectKey(static_cast<int>(sample->key), true);
}
