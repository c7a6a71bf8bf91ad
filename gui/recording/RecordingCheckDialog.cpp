// Approval of a semi-automatic take.
#include "RecordingCheckDialog.h"

#include "ui_RecordingCheckDialog.h"

#include "KestrelvaneModel.h"
#include "kv_keysample.h"

RecordingCheckDialog::RecordingCheckDialog(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(new Ui::RecordingCheckDialog), model(model)
{
    ui->setupUi(this);
    setModal(true);
    // Changing window flags hides a visible window, so this is done before the dialog is first
    // shown.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Covers a take that is already loaded; later loads arrive through the listener.
    showLoop();
    model->addListener(this);
}

RecordingCheckDialog::~RecordingCheckDialog()
{
    // Unregistering comes first, so no load notification reaches a dialog that is going away.
    model->removeListener(this);
    model->stopPlayback();
}

void RecordingCheckDialog::onKeySampleLoaded(const KVsample*)
{
    showLoop();
}

void RecordingCheckDialog::showLoop()
{
    const KVmsl_key* key = model->currentSample()->keyRecord();
    // Without a key record the loop button stays disabled.
    ui->pushButton_prehearLoop->setEnabled(key && key->loopMode != KV_LOOP_NONE);
}

QString RecordingCheckDialog::keyName() const
{
    return ui->lineEdit_keyName->text();
}

void RecordingCheckDialog::on_pushButton_prehearAll_clicked()
{
    model->playAll();
}

void RecordingCheckDialog::on_pushButton_prehearNote_clicked()
{
    model->playNote();
}

void RecordingCheckDialog::on_pushButton_prehearLoop_clicked()
{
    model->playLoop();
}

void RecordingCheckDialog::on_pushButton_prehearStop_clicked()
{
    model->stopPlayback();
}

void RecordingCheckDialog::on_pushButton_keep_clicked()
{
    // The caller's exec then returns Accepted and the take is kept.
    accept();
}

void RecordingCheckDialog::on_pushButton_discard_clicked()
{
    // Closing the dialog with Escape has the same result as this button.
    reject();
}
