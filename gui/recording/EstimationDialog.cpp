/*
 * Shows the time and disk space a recording pass would need, recalculated whenever an option
 * changes. The slots are connected by name in setupUi, and they all lead to updateEstimate, which
 * reads the widgets afresh, asks the model and formats the two totals. No estimate is kept between
 * calls.
 */
#include "EstimationDialog.h"
#include "ui_EstimationDialog.h"

#include "KestrelvaneModel.h"
#include "kv_estimate.h"

EstimationDialog::EstimationDialog(const KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), model(model), ui(new Ui::EstimationDialog)
{
    ui->setupUi(this);
    // The recording dialog's locked-key option does not apply to an estimate.
    ui->checkBox_keepLockedKeySamples->hide();
    // Fills both labels before the user has toggled anything.
    updateEstimate();
}

EstimationDialog::~EstimationDialog() = default;

QString EstimationDialog::durationText(double seconds)
{
    // Fractions are cut, not rounded: 3725.9 seconds give 1 hour, 125 / 60 = 2 minutes and 5
    // seconds.
    const unsigned total = static_cast<unsigned>(seconds);
    const unsigned hours = total / 3600;
    const unsigned minutes = static_cast<unsigned>(seconds - hours * 3600.0) / 60;
    const unsigned secs = static_cast<unsigned>(seconds - hours * 3600.0 - minutes * 60.0);
    return tr("%1 h %2 min %3 sec").arg(hours).arg(minutes).arg(secs);
}

QString EstimationDialog::sizeText(double bytes)
{
    // A megabyte here is 1024 * 1024 bytes, rounded down, so 1572864 bytes show as 1 MB.
    return tr("%1 MB").arg(static_cast<qulonglong>(bytes / 1048576.0));
}

void EstimationDialog::updateEstimate()
{
    const bool keepLocked = ui->checkBox_keepLockedKeySamples->isChecked();
    const bool onlyEmpty = ui->checkBox_recordOnlyEmptyKeySamles->isChecked();
    // Stays 0 when no scope is chosen; the model is then not asked and both labels show zero.
    int scope = 0;
    if (ui->radioButton_allProjects->isChecked())
        scope = KV_SCOPE_ALL;
    else if (ui->radioButton_selectedProject->isChecked())
        scope = KV_SCOPE_PROJECT;
    else if (ui->radioButton_selectedMultisample->isChecked())
        scope = KV_SCOPE_MULTISAMPLE;
    double seconds = 0.0;
    double bytes = 0.0;
    if (scope != 0)
        model->estimateRecording(scope, keepLocked, onlyEmpty, &seconds, &bytes);
    ui->label_estimatedDuration->setText(durationText(seconds));
    ui->label_estimatedSize->setText(sizeText(bytes));
}

void EstimationDialog::on_radioButton_selectedMultisample_toggled(bool on)
{
    // Switching scope also toggles the button that goes off; reacting only to the one going on
    // avoids a second estimate.
    if (on)
        updateEstimate();
}

void EstimationDialog::on_radioButton_selectedProject_toggled(bool on)
{
    if (on)
        updateEstimate();
}

void EstimationDialog::on_radioButton_allProjects_toggled(bool on)
{
    if (on)
        updateEstimate();
}

void EstimationDialog::on_checkBox_keepLockedKeySamples_toggled(bool)
{
    updateEstimate();
}

void EstimationDialog::on_checkBox_recordOnlyEmptyKeySamles_toggled(bool)
{
    updateEstimate();
}
