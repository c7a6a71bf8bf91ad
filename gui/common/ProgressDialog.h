// The progress of one job (kv_job.h), with a cancel button. It appears once
// the job has run for 500 ms (a job that ends sooner never shows it), follows
// the job's reports and closes when the job ends, whatever its outcome.
// Cancel asks the job to stop; the dialog then stays in sight reading
// "Cancelling ..." until the job has ended (at its next piece of work), so
// no job goes on unseen. The window behind it stays usable.
//
// Use: ProgressDialog::showFor(job, window) right after the job started; the
// dialog deletes itself when it closes.
#pragma once

#include "kv_job.h"
#include "kv_util.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>

class KestrelvaneModel;

namespace Ui {
class ProgressDialog;
}

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    // A dialog that follows `job` and deletes itself when it closes. The title
    // replaces the default one when given.
    static ProgressDialog* showFor(KVjob* job, QWidget* parent, const QString& title = QString());
    // Follows `job` from now on (the delayed show starts).
    void follow(KVjob* job);
    KVjob* job() const { return job_; }
    // How a job ended, in one line for the status bar and its dialog: its
    // title, then the files it wrote or the keys it did (a cancelled one
    // how many it changed); empty for a quiet job or one without a title.
    static QString endText(const KVjob& job, KVjobOutcome outcome);

    // The job was asked to stop: shown at once reading cancellingText(),
    // with no cancel button and no further reports, until the job's end.
    // aboveOwner: the owner dialog waits for that end, and the window is
    // made modal to it (kept above it) meanwhile.
    void showCancelling(bool aboveOwner = false);
    // What every progress window reads while its job stops.
    static QString cancellingText();

    void startDelayedShow();
    // Stops a pending delayed show (before the caller opens another modal dialog).
    void cancelDelayedShow();
    // Shows at once every progress window still waiting for its delay, so
    // that a box opened next stands above it, not under a window that
    // appears while the box is up.
    static void showWaitingNow();
    // What a progress window's Cancel does, from elsewhere: asks the job to
    // stop, and the progress windows that follow it say so until its end.
    static void cancel(KVjob* job);

    // The one box of a command refused while a job works on the project at
    // that index: "Project in Use" with the facade's refusal, which names the
    // job, OK, and "Cancel the Job", which cancels that job as its progress
    // window's Cancel does (the box is modal: the progress window takes no
    // click meanwhile). True when the project is busy: the command goes no
    // further, whatever was answered.
    static bool refusedWhileBusy(QWidget* parent, const KestrelvaneModel& model, int projectIndex);

    // Escape and the title bar's close cancel as Cancel does; ignored once
    // the job was asked to stop.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onTimeout();
    void on_pushButton_cancel_clicked();

private:
    void showReport(float fraction, unsigned secondsLeft, const QString& text);
    void close();

    std::unique_ptr<Ui::ProgressDialog> ui;
    QTimer timer;
    QPointer<KVjob> job_;
};

// A dialog whose job runs closes only once the job has ended: a close asked
// meanwhile (its buttons, Escape, Return, the title bar) asks the job to
// stop, the job's progress window stays up saying so, and the dialog closes
// with the result asked for at the job's end. So no job goes on out of
// sight. The dialog's done() asks closeLater() first; the job's end, on the
// window's thread, calls ended().
class ClosingAfterJob {
public:
    void follow(KVjob* job, ProgressDialog* progress);
    bool isRunning() const { return running; }
    KVjob* job() const { return job_; }
    // True when the close has to wait: the job was asked to stop, and the
    // progress window says so above the dialog.
    bool closeLater(int result);
    // The job has ended: the result a close asked for meanwhile, else -1.
    int ended();

private:
    QPointer<KVjob> job_;
    QPointer<ProgressDialog> progress;
    bool running = false;
    int result = -1;
};

// Widgets that wait while a job runs: hold() disables those of the list that
// are enabled, release() enables exactly those again (a widget gone meanwhile
// is passed by).
class WaitingWidgets {
public:
    void hold(const QList<QWidget*>& widgets);
    void release();

private:
    QList<QPointer<QWidget>> held;
};

