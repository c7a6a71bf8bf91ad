#include "ChangeGainDialog.h"

#include "ui_ChangeGainDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_keysample.h"

#include <algorithm>
#include <memory>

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

int ChangeGainDialog::channelMode() const
{
    if (ui->radioButton_onlyRight->isChecked())
        return KV_GAIN_RIGHT;
    if (ui->radioButton_onlyLeft->isChecked())
        return KV_GAIN_LEFT;
    return KV_GAIN_BOTH;
}

void ChangeGainDialog::scan(const QVector<Key>& keys, const QString& scope, const ScanDone& then)
{
    clearFailures();
    const bool noteOnly = ui->checkBox_gainChangeOnlyNoteAndRelease->isChecked();
    auto result = std::make_shared<LevelScanResult>();
    startBatch([keys, noteOnly, result](Batch& batch) {
        return batch.scanLevels(keys, noteOnly, &result->left, &result->right);
    },
               [this, scope, result, then](Outcome outcome) {
                   if (outcome == Outcome::Cancelled)
                       return;
                   result->completed = true;
                   const double maximum = std::max(result->left, result->right);
                   ui->label_info->setText(maximumLevelText(scope, KVutil_linearToDb(maximum), maximum * 100.0));
                   if (then)
                       then(*result);
               });
}

void ChangeGainDialog::scanProjectLevels(const ScanDone& then)
{
    if (!model->currentProject())
        return;
    QVector<Key> keys;
    for (int m : projectMultisamples())
        keys += keysWithSample(m);
    scan(keys, tr("Project"), then);
}

void ChangeGainDialog::scanMultisampleLevels(const ScanDone& then)
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    scan(keysWithSample(model->currentMultisampleIndex()), tr("Multi-Sample"), then);
}

void ChangeGainDialog::scanSelectedSampleLevels(const ScanDone& then)
{
    LevelScanResult result;
    KVsample* sample = sampleForCommand();
    if (!sample)
        return;
    if (!sample->keyRecord->hasSample)
        return;
    char error[KV_MSG_SIZE] = {};
    if (!KVkey_measurePeak(&result.left, &result.right, model->currentProjectForEdit(),
                           model->currentMultisampleForEdit(), static_cast<int>(sample->key),
                           ui->checkBox_gainChangeOnlyNoteAndRelease->isChecked(), error)) {
        ui->label_info->setText(QString::fromUtf8(error));
        return;
    }
    result.completed = true;
    const double maximum = std::max(result.left, result.right);
    ui->label_info->setText(maximumLevelText(tr("Sample"), KVutil_linearToDb(maximum), maximum * 100.0));
    if (then)
        then(result);
}

bool ChangeGainDialog::confirmClipping(const LevelScanResult& scan)
{
    if (!ui->checkBox_warnOnClipping->isChecked())
        return true;
    const double gain = ui->doubleSpinBox_db->value();
    const int mode = channelMode();
    const bool leftClips = (mode & KV_GAIN_LEFT) && KVutil_linearToDb(scan.left) + gain > 0.0;
    const bool rightClips = (mode & KV_GAIN_RIGHT) && KVutil_linearToDb(scan.right) + gain > 0.0;
    if (!leftClips && !rightClips)
        return true;
    return Prompt::question(this, tr("Warning"), tr("Some clipping will occur. Continue anyway?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) == QMessageBox::Yes;
}

void ChangeGainDialog::changeGain(const QVector<Key>& keys, bool withProgress)
{
    const double gain = ui->doubleSpinBox_db->value();
    const bool noteOnly = ui->checkBox_gainChangeOnlyNoteAndRelease->isChecked();
    const int mode = channelMode();
    clearFailures();
    startBatch(
        [keys, gain, noteOnly, mode, withProgress](Batch& batch) {
            KVprj* project = batch.project();
            return batch.runKeys(keys, withProgress ? tr("Changing gain... (%1 % done)") : QString(),
                                 [&](const Key& k, char* error) {
                                     return KVkey_changeGain(project, batch.layer(k), k.key, gain, noteOnly, mode,
                                                             error) != 0;
                                 });
        },
        [this, keys, withProgress](Outcome outcome) {
            if (withProgress && outcome == Outcome::Cancelled) {
                ui->label_info->setText(tr("Changing gain cancelled."));
                return;
            }
            reloadLoadedKey();
            finish(ui->label_info, tr("Changing gain done."), keys.size());
        },
        tr("Change Gain"));
}

void ChangeGainDialog::changeGainInProject()
{
    QVector<Key> keys;
    for (int m : projectMultisamples())
        keys += keysWithSample(m);
    changeGain(keys, true);
}

void ChangeGainDialog::changeGainInMultisample()
{
    changeGain(keysWithSample(model->currentMultisampleIndex()), true);
}

void ChangeGainDialog::changeGainOfSelectedSample()
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    QVector<Key> keys;
    KVsample* sample = loadedSample();
    if (sample && sample->keyRecord->hasSample)
        keys.append({model->currentMultisampleIndex(), static_cast<int>(sample->key)});
    changeGain(keys, false);
}

void ChangeGainDialog::on_pushButton_gainChangeProject_clicked()
{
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
