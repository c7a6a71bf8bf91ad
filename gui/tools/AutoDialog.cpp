/*
 * Turns the dialog's check boxes and radio buttons into one set of detection options and runs it
 * over the key samples as a batch. The constructor disables the choices that need a loaded key
 * sample. processKeySamples hands startBatch two functions: one starts the run in the model, the
 * other receives the outcome and reports it. Failures collected by the base class decide which
 * ending is shown.
 */
#include "AutoDialog.h"

#include "ui_AutoDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_keysample.h"

AutoDialog::AutoDialog(KestrelvaneModel* model, QWidget* parent) : KeyBatchDialog(model, parent), ui(new Ui::AutoDialog)
{
    ui->setupUi(this);
    // The progress and the end of a run show here.
    statusLabel = ui->label_info;
    statusLabel->setMinimumHeight(2 * statusLabel->fontMetrics().lineSpacing());
    const KVsample* sample = loadedSample();
    // Percentages of the loaded key's note and loop need both to have a length.
    const bool usable =
        sample && model->keyGivesAutoSettings(static_cast<int>(sample->key), sample->format.nSamplesPerSec);
    // Both options copy from the loaded key sample, so they need one. The loop option below asks
    // for more: a loaded sample whose note and loop also give usable settings.
    if (!sample) {
        ui->checkBox_autoNote_adjustSilenceMarkers->setEnabled(false);
        ui->checkBox_adjustNoteLengths->setEnabled(false);
    }
    if (!usable)
        ui->radioButton_autoLoop_useKeySample->setEnabled(false);
    ui->groupBox_releaseOff->hide();
}

AutoDialog::~AutoDialog()
{
    // The dialog owns this object through a raw pointer; the widgets it points to are the dialog's
    // children and are deleted by Qt.
    delete ui;
}

void AutoDialog::processKeySamples()
{
    if (!model->currentProject())
        return;
    KVautoDetection options;
    options.wholeProject = !ui->radioButton_processInMultisample->isChecked();
    // -1 stands for no current multisample.
    options.multisample = model->currentMultisample() ? model->currentMultisampleIndex() : -1;
    options.autoNote = ui->checkBox_autoNote->isChecked();
    options.autoLoop = ui->checkBox_autoLoop->isChecked();
    options.releaseOff = ui->checkBox_releaseOff->isChecked();
    options.useLoadedKey = ui->radioButton_autoLoop_useKeySample->isChecked();
    options.copySilence = ui->checkBox_autoNote_adjustSilenceMarkers->isChecked();
    options.copyNoteLength = ui->checkBox_adjustNoteLengths->isChecked();
    // The loaded key is identified by multisample, key and sample rate. The three are filled in
    // whenever a key is loaded, even if no option uses it; otherwise they keep their defaults.
    if (const KVsample* sample = loadedSample()) {
        options.loadedMultisample = model->currentMultisampleIndex();
        options.loadedKey = static_cast<int>(sample->key);
        options.loadedRate = sample->format.nSamplesPerSec;
    }
    // Must precede the run, because the ending counts whatever failures() holds.
    clearFailures();
    // options is captured by value, so the start function does not depend on this method's locals.
    startBatch([this, options](KestrelvaneModel::KeyToolEnded ended,
                               bool* noMemory) { return model->startAutoDetection(options, ended, noMemory); },
               [this](const KVkeyToolOutcome& outcome) {
                   // Runs for every outcome, cancelled ones included, before anything is reported.
                   model->detectNoteMarkers(false, false);
                   // A cancelled run shows only the common ending, even if some keys had failed by
                   // then.
                   if (outcome.cancelled || failures().isEmpty()) {
                       showEnded(ui->label_info, outcome);
                       return;
                   }
                   // With 3 failures in a run of 88 the label reads "3 of 88 Key-Samples could not
                   // be changed." It is set before the message box, which then lists the failures
                   // one per line.
                   ui->label_info->setText(tr("%1 of %2 Key-Samples could not be changed.")
                                               .arg(failures().size())
                                               .arg(outcome.total));
                   Prompt::critical(this, tr("Error"),
                                    tr("Error reading data from disk:\n%1").arg(failures().join('\n')));
               });
}

void AutoDialog::on_pushButton_start_clicked()
{
    processKeySamples();
}

void AutoDialog::on_pushButton_cancel_clicked()
{
    reject();
}
