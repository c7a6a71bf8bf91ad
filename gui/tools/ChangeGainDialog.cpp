/*
 * Measures peak levels and changes the gain of the whole project, the current multisample or the
 * selected key sample. Each gain button first scans its scope, then asks about clipping, and
 * changes the gain only from the scan's callback, so a scan that is cancelled or fails changes
 * nothing. The "find highest" buttons use the same scans without a callback and just show the
 * level. Project and multisample scans and all gain changes run through startBatch, while a single
 * key is measured directly.
 */
#include "ChangeGainDialog.h"

#include "ui_ChangeGainDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_keysample.h"

#include <algorithm>
#include <string>

ChangeGainDialog::ChangeGainDialog(KestrelvaneModel* model, QWidget* parent)
    : KeyBatchDialog(model, parent), ui(new Ui::ChangeGainDialog)
{
    ui->setupUi(this);
    statusLabel = ui->label_info;
    // Room for two lines of status from the start: the dialog keeps its size
    // while the status changes.
    statusLabel->setMinimumHeight(2 * statusLabel->fontMetrics().lineSpacing());
    if (model->currentProject())
        ui->label_info->setText(keySampleCountsText(model));
}

ChangeGainDialog::~ChangeGainDialog()
{
    delete ui;
}

// The result is a bit mask: confirmClipping tests it against KV_GAIN_LEFT and KV_GAIN_RIGHT, so
// KV_GAIN_BOTH has to contain both bits. It is the answer when neither single-channel button is
// on.
int ChangeGainDialog::channelMode() const
{
    if (ui->radioButton_onlyRight->isChecked())
        return KV_GAIN_RIGHT;
    if (ui->radioButton_onlyLeft->isChecked())
        return KV_GAIN_LEFT;
    return KV_GAIN_BOTH;
}

void ChangeGainDialog::scan(const KVkeyScope& keys, const QString& scope, const ScanDone& then)
{
    clearFailures();
    KVlevelScan options;
    options.scope = keys;
    // changeGain reads the same check box, so the peak is taken over the same part of the sample
    // that the gain will alter.
    options.noteOnly = ui->checkBox_gainChangeOnlyNoteAndRelease->isChecked();
    startBatch([this, options](KestrelvaneModel::KeyToolEnded ended,
                               bool* noMemory) { return model->startLevelScan(options, ended, noMemory); },
               [this, scope, then](const KVkeyToolOutcome& outcome) {
                   // Returning without calling then is what stops a gain change after a cancelled
                   // scan.
                   if (outcome.cancelled)
                       return;
                   LevelScanResult result;
                   result.left = outcome.leftPeak;
                   result.right = outcome.rightPeak;
                   result.completed = true;
                   // Peaks are linear with 1.0 as full scale: 0.5 is shown as about -6 dB and 50
                   // percent.
                   const double maximum = std::max(result.left, result.right);
                   ui->label_info->setText(maximumLevelText(scope, KVutil_linearToDb(maximum), maximum * 100.0));
                   // then is empty when only the level was asked for.
                   if (then)
                       then(result);
               });
}

void ChangeGainDialog::scanProjectLevels(const ScanDone& then)
{
    if (!model->currentProject())
        return;
    // A default KVkeyScope covers the whole project.
    scan(KVkeyScope{}, tr("Project"), then);
}

void ChangeGainDialog::scanMultisampleLevels(const ScanDone& then)
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    // The scope's last value is the key; -1 takes all keys of the multisample.
    scan(KVkeyScope{false, model->currentMultisampleIndex(), -1}, tr("Multi-Sample"), then);
}

// Measures one key without a batch, so the result is ready when measureKeyPeak returns. With no
// sample, or a key record without one, it returns silently and then is not called.
void ChangeGainDialog::scanSelectedSampleLevels(const ScanDone& then)
{
    LevelScanResult result;
    const KVsample* sample = sampleForCommand();
    if (!sample)
        return;
    if (!sample->keyRecord()->hasSample)
        return;
    std::string error;
    // On failure the error text takes the place of the level, and the chain ends here without a
    // gain change.
    if (!model->measureKeyPeak(static_cast<int>(sample->key), ui->checkBox_gainChangeOnlyNoteAndRelease->isChecked(),
                               &result.left, &result.right, &error)) {
        ui->label_info->setText(QString::fromStdString(error));
        return;
    }
    result.completed = true;
    const double maximum = std::max(result.left, result.right);
    ui->label_info->setText(maximumLevelText(tr("Sample"), KVutil_linearToDb(maximum), maximum * 100.0));
    if (then)
        then(result);
}

// Returns true when the gain change may go ahead: the warning is switched off, no affected channel
// would pass full scale, or the user accepts the clipping.
bool ChangeGainDialog::confirmClipping(const LevelScanResult& scan)
{
    if (!ui->checkBox_warnOnClipping->isChecked())
        return true;
    const double gain = ui->doubleSpinBox_db->value();
    const int mode = channelMode();
    // Levels in dB add up, so a peak of 0.5 (about -6.02 dB) with +6 dB stays just below 0 and
    // passes, while +7 dB gives about 0.98 and counts as clipping. Reaching exactly 0 dB does not.
    // A channel outside the mode is ignored, since its level stays as it is.
    const bool leftClips = (mode & KV_GAIN_LEFT) && KVutil_linearToDb(scan.left) + gain > 0.0;
    const bool rightClips = (mode & KV_GAIN_RIGHT) && KVutil_linearToDb(scan.right) + gain > 0.0;
    if (!leftClips && !rightClips)
        return true;
    return Prompt::question(this, tr("Warning"), tr("Some clipping will occur. Continue anyway?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) == QMessageBox::Yes;
}

// Common path of the three gain commands; the scope picks the keys, and all other settings are
// read from the form at this moment.
void ChangeGainDialog::changeGain(const KVkeyScope& keys, bool withProgress)
{
    KVgainChange options;
    options.scope = keys;
    options.gainDb = ui->doubleSpinBox_db->value();
    options.noteOnly = ui->checkBox_gainChangeOnlyNoteAndRelease->isChecked();
    options.channelMode = channelMode();
    options.withProgress = withProgress;
    clearFailures();
    startBatch([this, options](KestrelvaneModel::KeyToolEnded ended,
                               bool* noMemory) { return model->startChangeGain(options, ended, noMemory); },
               [this, withProgress](const KVkeyToolOutcome& outcome) {
                   // Only runs with progress, those over a project or multisample, have a separate
                   // ending for cancellation; the single-key run goes on to the reload below.
                   if (withProgress && outcome.cancelled) {
                       showEnded(ui->label_info, outcome);
                       return;
                   }
                   // The loaded key may be among the changed ones, so it is read again to match
                   // the new data.
                   reloadLoadedKey();
                   showEnded(ui->label_info, outcome, tr("Changing gain done."));
               });
}

void ChangeGainDialog::changeGainInProject()
{
    changeGain(KVkeyScope{}, true);
}

void ChangeGainDialog::changeGainInMultisample()
{
    changeGain(KVkeyScope{false, model->currentMultisampleIndex(), -1}, true);
}

// Unlike the project and multisample variants, which leave these checks to the scan before them,
// this one tests for a project and multisample itself.
void ChangeGainDialog::changeGainOfSelectedSample()
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    const KVsample* sample = loadedSample();
    // Without a loaded key sample the command runs on no key.
    const int key = sample && sample->keyRecord()->hasSample ? static_cast<int>(sample->key) : KV_KEYS;
    changeGain(KVkeyScope{false, model->currentMultisampleIndex(), key}, false);
}

void ChangeGainDialog::on_pushButton_gainChangeProject_clicked()
{
    // The change is passed as a callback because the scan's result arrives only when its batch
    // ends.
    scanProjectLevels([this](const LevelScanResult& result) {
        if (confirmClipping(result))
            changeGainInProject();
    });
}

void ChangeGainDialog::on_pushButton_gainChangeMultisample_clicked()
{
    scanMultisampleLevels([this](const LevelScanResult& result) {
        if (confirmClipping(result))
            changeGainInMultisample();
    });
}

void ChangeGainDialog::on_pushButton_gainChangeSelectedSample_clicked()
{
    // Here the callback runs before scanSelectedSampleLevels returns, as a single key is measured
    // directly.
    scanSelectedSampleLevels([this](const LevelScanResult& result) {
        if (confirmClipping(result))
            changeGainOfSelectedSample();
    });
}

void ChangeGainDialog::on_pushButton_findHighestInProject_clicked()
{
    scanProjectLevels();
}

void ChangeGainDialog::on_pushButton_findHighestInMultisample_clicked()
{
    scanMultisampleLevels();
}

void ChangeGainDialog::on_pushButton_findHighestInSelectedSample_clicked()
{
    scanSelectedSampleLevels();
}

void ChangeGainDialog::on_pushButton_close_clicked()
{
    accept();
}
