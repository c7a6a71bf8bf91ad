/*
 * Normalizes key samples and finds their highest peak, for the project, the current multisample or
 * the loaded sample. The button slots check that their scope exists and describe it in a
 * KVkeyScope; normalizeKeys() and findHighest() add the form's choices, and the job starts through
 * the base's startBatch(). Results, progress and errors share one info label. Only the peak of the
 * loaded sample is measured directly, without a job.
 */
#include "NormalizeDialog.h"

#include "ui_NormalizeDialog.h"

#include "KestrelvaneModel.h"
#include "kv_keysample.h"

#include <algorithm>
#include <string>

NormalizeDialog::NormalizeDialog(KestrelvaneModel* model, QWidget* parent)
    : KeyBatchDialog(model, parent), ui(new Ui::NormalizeDialog)
{
    ui->setupUi(this);
    // The base writes its progress texts and "No Key-Sample selected!" through this pointer, which
    // can be set only once setupUi() has made the label.
    statusLabel = ui->label_info;
    // Room for two lines of status from the start: the dialog keeps its size
    // while the status changes.
    statusLabel->setMinimumHeight(2 * statusLabel->fontMetrics().lineSpacing());
    updateKeySampleCounts();
}

NormalizeDialog::~NormalizeDialog()
{
    delete ui;
}

void NormalizeDialog::updateKeySampleCounts()
{
    if (model->currentProject())
        ui->label_info->setText(keySampleCountsText(model));
}

void NormalizeDialog::showMaximumLevel(const QString& scope, double db, double percent)
{
    ui->label_info->setText(maximumLevelText(scope, db, percent));
}

void NormalizeDialog::normalize(const KVnormalizing& options)
{
    // startBatch() appends to the failure list, so an earlier command's failures would otherwise
    // be reported again.
    clearFailures();
    startBatch([this, options](KestrelvaneModel::KeyToolEnded ended,
                               bool* noMemory) { return model->startNormalize(options, ended, noMemory); },
               [this, toEachMaximum = options.toEachMaximum](const KVkeyToolOutcome& outcome) {
                   // The end function may use the dialog because startBatch() calls it only while
                   // the dialog exists. After a cancel the loaded key is shown again only for a
                   // toEachMaximum run whose outcome has changingWhenCancelled set.
                   if (outcome.cancelled) {
                       showEnded(ui->label_info, outcome);
                       if (toEachMaximum && outcome.changingWhenCancelled)
                           reloadLoadedKey();
                       return;
                   }
                   // The loaded key's file may have changed too: show it again.
                   reloadLoadedKey();
                   showEnded(ui->label_info, outcome, tr("Normalizing done."));
               });
}

void NormalizeDialog::normalizeKeys(const KVkeyScope& keys)
{
    // The form is copied at the click, so later changes to it do not affect the running job.
    KVnormalizing options;
    options.scope = keys;
    options.targetDb = ui->doubleSpinBox_db->value();
    options.noteOnly = ui->checkBox_normalizeOnlyNoteAndRelease->isChecked();
    options.linked = ui->checkBox_normalizeLeftAndRightEqually->isChecked();
    normalize(options);
}

void NormalizeDialog::on_pushButton_normalizeProject_clicked()
{
    if (!model->currentProject())
        return;
    // A default scope stands for the whole project.
    normalizeKeys(KVkeyScope{});
}

void NormalizeDialog::on_pushButton_normalizeMultisample_clicked()
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    // Key -1 stands for every key of the multisample.
    normalizeKeys(KVkeyScope{false, model->currentMultisampleIndex(), -1});
}

void NormalizeDialog::on_pushButton_normalizeSelectedSample_clicked()
{
    const KVsample* sample = sampleForCommand();
    if (!sample)
        return;
    // A loaded key without its file runs on no key.
    const int key = sample->keyRecord()->hasSample ? static_cast<int>(sample->key) : KV_KEYS;
    // KV_KEYS is one past the last key index and so matches no key, whereas -1 would widen the
    // command to the whole multisample.
    normalizeKeys(KVkeyScope{false, model->currentMultisampleIndex(), key});
}

void NormalizeDialog::on_pushButton_normalizeToMaximum_clicked()
{
    if (!model->currentProject())
        return;
    // Scope and targetDb keep their defaults: the run covers the project, and the dB field of the
    // form is not read.
    KVnormalizing options;
    options.toEachMaximum = true;
    options.noteOnly = ui->checkBox_normalizeOnlyNoteAndRelease->isChecked();
    options.linked = ui->checkBox_normalizeLeftAndRightEqually->isChecked();
    normalize(options);
}

void NormalizeDialog::findHighest(const KVkeyScope& keys, const QString& scope)
{
    clearFailures();
    KVlevelScan options;
    options.scope = keys;
    options.noteOnly = ui->checkBox_normalizeOnlyNoteAndRelease->isChecked();
    startBatch([this, options](KestrelvaneModel::KeyToolEnded ended,
                               bool* noMemory) { return model->startLevelScan(options, ended, noMemory); },
               [this, scope](const KVkeyToolOutcome& outcome) {
                   // No level is shown after a cancel, since the peaks would cover only part of
                   // the scope.
                   if (outcome.cancelled)
                       return;
                   // The louder channel counts: peaks of 0.25 left and 0.5 right give 0.5, shown
                   // as 50 %.
                   const double maximum = std::max(outcome.leftPeak, outcome.rightPeak);
                   showMaximumLevel(scope, KVutil_linearToDb(maximum), maximum * 100.0);
               });
}

void NormalizeDialog::on_pushButton_findHighestInProject_clicked()
{
    if (!model->currentProject())
        return;
    findHighest(KVkeyScope{}, tr("Project"));
}

void NormalizeDialog::on_pushButton_findHighestInMultisample_clicked()
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    findHighest(KVkeyScope{false, model->currentMultisampleIndex(), -1}, tr("Multi-Sample"));
}

void NormalizeDialog::on_pushButton_findHighestInSelectedSample_clicked()
{
    const KVsample* sample = sampleForCommand();
    if (!sample)
        return;
    // A loaded key whose record has no sample leaves the label as it is.
    if (!sample->keyRecord()->hasSample)
        return;
    double left = 0.0;
    double right = 0.0;
    std::string error;
    // Runs within the click and returns its result at once; on failure the label shows the error
    // text instead of a level.
    if (!model->measureKeyPeak(static_cast<int>(sample->key), ui->checkBox_normalizeOnlyNoteAndRelease->isChecked(),
                               &left, &right, &error)) {
        ui->label_info->setText(QString::fromStdString(error));
        return;
    }
    const double maximum = std::max(left, right);
    showMaximumLevel(tr("Sample"), KVutil_linearToDb(maximum), maximum * 100.0);
}

void NormalizeDialog::on_pushButton_close_clicked()
{
    // accept() goes through the base's done(), so closing during a job would cancel it and wait
    // for its end.
    accept();
}
