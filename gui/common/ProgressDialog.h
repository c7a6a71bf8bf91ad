// The progress of one long engine operation running on the GUI thread, with a
// cancel button. While it exists it is the engine's one progress listener.
//
// Use: build it on the stack, call startDelayedShow, run the operation, let
// it go at the end of the scope. An operation that ends within 500 ms never
// shows it.
#pragma once

#include "kv_util.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

namespace Ui {
class ProgressDialog;
}

class ProgressDialog : public QDialog, public ProgressListener {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;

    void startDelayedShow();
    // Stops a pending delayed show (before the caller opens another modal dialog).
    void cancelDelayedShow();

    void onProgress(float fraction, unsigned secondsLeft, std::string message) override;

private slots:
    void onTimeout();
    void on_pushButton_cancel_clicked();

private:
    std::unique_ptr<Ui::ProgressDialog> ui;
    QTimer timer;
};
