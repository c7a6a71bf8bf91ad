// Progress dialog: the engine's progress listener with a delayed show and cancel.
#include "ProgressDialog.h"

#include "ui_ProgressDialog.h"

#include "kv_filesystem.h"

#include <QCoreApplication>

#include <algorithm>

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    KVprogress_setListener(this);
    KVprogress_setCancel(false);
    setModal(true);
    ui->label_timeLeft->hide();
    ui->label_timeLeft_value->hide();
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ProgressDialog::onTimeout);
}

ProgressDialog::~ProgressDialog()
{
    KVprogress_setListener(nullptr);
}

void ProgressDialog::startDelayedShow()
{
    timer.start(500);
}

void ProgressDialog::cancelDelayedShow()
{
    timer.stop();
}

void ProgressDialog::onTimeout()
{
    show();
}

void ProgressDialog::on_pushButton_cancel_clicked()
{
    KVprogress_setCancel(true);
    timer.stop();
    reject();
}

void ProgressDialog::onProgress(float fraction, unsigned secondsLeft, std::string message)
{
    if (fraction >= 1.0f) {
        if (isVisible())
            hide();
    } else if (!isVisible() && !timer.isActive() && !KVprogress_isCancelled()) {
        // A pending delayed show keeps the dialog hidden for short operations,
        // and a cancelled one stays closed until the operation notices.
        show();
    }
    const int percent = static_cast<int>(fraction * 100.0f);
    ui->progressBar->setValue(std::max(0, std::min(100, percent)));
    ui->label_info->setText(KVutil_fromRecordText(message.c_str()));
    ui->label_timeLeft_value->setText(tr("%1 s").arg(secondsLeft));
    if (isVisible())
        QCoreApplication::processEvents();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
