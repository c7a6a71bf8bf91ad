// Progress dialog: a job's progress with a delayed show and cancel.
#include "ProgressDialog.h"

#include "ui_ProgressDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_job.h"

#include <QApplication>
#include <QDir>

#include <algorithm>

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    setModal(true);
    ui->label_timeLeft->hide();
    ui->label_timeLeft_value->hide();
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ProgressDialog::onTimeout);
}

ProgressDialog::~ProgressDialog() = default;

ProgressDialog* ProgressDialog::showFor(KVjob* job, QWidget* parent, const QString& title)
{
    auto* dialog = new ProgressDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    dialog->follow(job);
    return dialog;
}

void ProgressDialog::follow(KVjob* job)
{
    job_ = job;
    setModal(false);
    if (!job || job->hasEnded()) {
        close();
        return;
    }
    // The dialog the job belongs to: a click on it must not hide the job's
    // progress behind it.
    if (QWidget* owner = parentWidget())
        owner->installEventFilter(this);
    connect(job, &KVjob::progress, this, &ProgressDialog::showReport);
    connect(job, &KVjob::ending, this, [this] { close(); });
    // A job deleted without its end delivered takes its dialog along.
    connect(job, &QObject::destroyed, this, [this] { close(); });
    startDelayedShow();
}

void ProgressDialog::close()
{
    timer.stop();
    if (job_)
        disconnect(job_, nullptr, this, nullptr);
    hide();
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

QString ProgressDialog::cancellingText()
{
    return tr("Cancelling ...");
}

void ProgressDialog::showCancelling(bool aboveOwner)
{
    if (job_)
        disconnect(job_, &KVjob::progress, this, &ProgressDialog::showReport);
    timer.stop();
    ui->label_info->setText(cancellingText());
    ui->label_timeLeft_value->clear();
    ui->pushButton_cancel->setEnabled(false);
    // Modal to the dialog, which only waits for the job's end now: a window
    // manager keeps a modal window above its parent, also when the parent is
    // clicked. The modality of a shown window changes only with a new show.
    if (aboveOwner && windowModality() != Qt::WindowModal) {
        hide();
        setWindowModality(Qt::WindowModal);
    }
    show();
    raise();
}

void ProgressDialog::reject()
{
    // Escape and the window system's close: Cancel while it can be pressed;
    // while the job stops, the window stays until its end.
    if (ui->pushButton_cancel->isEnabled())
        on_pushButton_cancel_clicked();
}

bool ProgressDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A window manager raises a modal dialog the user clicks over every window
    // of the program, its own progress window included (openbox does): the
    // progress goes back above it, in sight until the job's end.
    if (event->type() == QEvent::WindowActivate && watched == parentWidget() && isVisible())
        raise();
    return QDialog::eventFilter(watched, event);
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

void ProgressDialog::showWaitingNow()
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<ProgressDialog*>(widget);
        if (dialog && dialog->timer.isActive()) {
            dialog->timer.stop();
            // Beside the box, not in front of the window the user works in.
            dialog->setAttribute(Qt::WA_ShowWithoutActivating);
            dialog->show();
        }
    }
}

void ProgressDialog::on_pushButton_cancel_clicked()
{
    if (job_)
        cancel(job_);
    else
        close();
}

void ProgressDialog::cancel(KVjob* job)
{
    if (!job)
        return;
    job->cancel();
    // A quiet job's view tells its end, but says nothing of a cancel: the
    // status bar names it.
    job->setQuiet(false);
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<ProgressDialog*>(widget);
        if (dialog && dialog->job_ == job)
            dialog->showCancelling();
    }
}

bool ProgressDialog::refusedWhileBusy(QWidget* parent, const KestrelvaneModel& model, int projectIndex)
{
    const KVresult busy = model.busyRefusal(projectIndex);
    if (!busy.failed)
        return false;
    const QPointer<KVjob> job = model.runningJob();
    showWaitingNow();
    const bool cancelAsked = Prompt::warningWithAction(parent, tr("Project in Use"),
                                                       QString::fromStdString(busy.message), tr("Cancel the Job"), job);
    // The answer acts only on the job the box named, and only while it runs.
    if (cancelAsked && job && !job->hasEnded())
        cancel(job);
    return true;
}

void ProgressDialog::showReport(float fraction, unsigned secondsLeft, const QString& text)
{
    const int percent = static_cast<int>(fraction * 100.0f);
    ui->progressBar->setValue(std::max(0, std::min(100, percent)));
    ui->label_info->setText(text);
    ui->label_timeLeft_value->setText(tr("%1 s").arg(secondsLeft));
}

void ClosingAfterJob::follow(KVjob* job, ProgressDialog* dialog)
{
    job_ = job;
    progress = dialog;
    running = job != nullptr;
    result = -1;
}

bool ClosingAfterJob::closeLater(int asked)
{
    if (!running)
        return false;
    // A second close while the first waits changes only the result.
    result = asked;
    if (job_)
        job_->cancel();
    if (progress)
        progress->showCancelling(true);
    return true;
}

int ClosingAfterJob::ended()
{
    running = false;
    const int asked = result;
    result = -1;
    return asked;
}

void WaitingWidgets::hold(const QList<QWidget*>& widgets)
{
    held.clear();
    for (QWidget* w : widgets)
        if (w && w->isEnabled()) {
            held.append(w);
            w->setEnabled(false);
        }
}

void WaitingWidgets::release()
{
    for (const QPointer<QWidget>& w : held)
        if (w)
            w->setEnabled(true);
    held.clear();
}

QString ProgressDialog::endText(const KVjob& job, KVjobOutcome outcome)
{
    const QString title = job.title();
    if (title.isEmpty() || job.isQuiet())
        return QString();
    if (outcome == KVjobOutcome::Cancelled) {
        // The keys finished before the cancel keep their change: say how many.
        const int keys = job.keysDone();
        if (keys > 0)
            return tr("%1 cancelled: %2 changed.")
                .arg(title, keys == 1 ? tr("1 key sample") : tr("%1 key samples").arg(keys));
        return tr("%1 cancelled.").arg(title);
    }
    if (outcome == KVjobOutcome::Failed)
        return tr("%1 failed.").arg(title);
    const int files = job.filesWritten();
    const QString place = QDir::cleanPath(KVutil_toSlashPath(QString::fromStdString(job.writtenPlace())));
    if (files == 1)
        return tr("%1 done: wrote %2").arg(title, place);
    if (files > 1)
        return tr("%1 done: wrote %2 files to %3").arg(title).arg(files).arg(place);
    const int keys = job.keysDone();
    if (keys > 0)
        return tr("%1 done for %2.").arg(title, keys == 1 ? tr("1 key sample") : tr("%1 key samples").arg(keys));
    return tr("%1 done.").arg(title);
}
