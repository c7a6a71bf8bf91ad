// The progress windows of jobs among the top-level widgets, for tests that
// wait until every one has gone, and a watch on one window's last moments.
#pragma once

#include "ProgressDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <vector>

// True when no progress window is left (shown or not yet deleted).
inline bool kvNoProgressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<ProgressDialog*>(w))
            return false;
    return true;
}

// The progress window of a job, shown or not; null when it has none.
inline ProgressDialog* kvProgressOf(const KVjob* job)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* p = qobject_cast<ProgressDialog*>(w); p && job && p->job() == job)
            return p;
    return nullptr;
}

// The ways a user cancels in a progress window itself: its Cancel button,
// Escape, and the title bar's close (the close event the window system sends).
struct KVprogressCancel {
    const char* what;
    std::function<void(ProgressDialog*)> cancel;
};
inline std::vector<KVprogressCancel> kvProgressCancels()
{
    return {
        {"Cancel",
         [](ProgressDialog* p) {
             QTest::mouseClick(p->findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton);
         }},
        {"Escape", [](ProgressDialog* p) { QTest::keyClick(p, Qt::Key_Escape); }},
        {"the title bar's close",
         [](ProgressDialog* p) {
             QCloseEvent close;
             QApplication::sendEvent(p, &close);
         }},
    };
}

// Watches a progress window until it is hidden for good: whether its job had
// ended by then (a window hidden earlier left a running job out of sight)
// and what it read at that moment.
class KVprogressWatch : public QObject {
public:
    explicit KVprogressWatch(ProgressDialog* progress) : progress_(progress), job_(progress->job())
    {
        progress->installEventFilter(this);
    }
    bool hidden() const { return hidden_; }
    bool jobHadEnded() const { return jobHadEnded_; }
    QString lastText() const { return lastText_; }
    // Shown now, reading the cancelling text, with nothing left to press.
    bool showsCancelling() const
    {
        return progress_ && progress_->isVisible() &&
               progress_->findChild<QLabel*>("label_info")->text() == "Cancelling ..." &&
               !progress_->findChild<QPushButton*>("pushButton_cancel")->isEnabled();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A hide that a show follows at once (a change of modality) is no
        // end: the last one counts. Nothing is read of a window being
        // destroyed (it is no progress window by then).
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide)
            return false;
        auto* progress = qobject_cast<ProgressDialog*>(watched);
        if (!progress)
            return false;
        hidden_ = type == QEvent::Hide;
        if (hidden_) {
            jobHadEnded_ = !job_ || job_->hasEnded();
            lastText_ = progress->findChild<QLabel*>("label_info")->text();
        }
        return false;
    }

private:
    QPointer<ProgressDialog> progress_;
    QPointer<KVjob> job_;
    bool hidden_ = false;
    bool jobHadEnded_ = false;
    QString lastText_;
};
