// Re-runs note detection and loop placement over the selected key samples of
// the current multisample or the whole project, with the loop rules of each
// multisample's record settings or of the loaded key sample.
#pragma once

#include "KeyBatchDialog.h"

namespace Ui {
class AutoDialog;
}

class AutoDialog : public KeyBatchDialog {
    Q_OBJECT

public:
    AutoDialog(KestrelvaneModel* model, QWidget* parent);
    ~AutoDialog() override;

    // The worker; true unless cancelled.
    void processKeySamples();

private slots:
    void on_pushButton_start_clicked();
    void on_pushButton_cancel_clicked();

private:
    Ui::AutoDialog* ui;
};
