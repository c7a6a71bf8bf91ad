// Raises or lowers the level of key samples by a number of dB, on both
// channels or one, after measuring the scope and warning of clipping.
#pragma once

#include <functional>

#include "KeyBatchDialog.h"

namespace Ui {
class ChangeGainDialog;
}

struct LevelScanResult {
    double left = 0.0;
    double right = 0.0;
    bool completed = false;
};

class ChangeGainDialog : public KeyBatchDialog {
    Q_OBJECT

public:
    ChangeGainDialog(KestrelvaneModel* model, QWidget* parent);
    ~ChangeGainDialog() override;

    // Each scan hands its result to `then` when it is complete (a cancelled
    // or impossible scan calls nothing).
    using ScanDone = std::function<void(const LevelScanResult&)>;
    void scanProjectLevels(const ScanDone& then = nullptr);
    void scanMultisampleLevels(const ScanDone& then = nullptr);
    void scanSelectedSampleLevels(const ScanDone& then = nullptr);
    bool confirmClipping(const LevelScanResult& scan);
    void changeGainInProject();
    void changeGainInMultisample();
    void changeGainOfSelectedSample();

private slots:
    void on_pushButton_gainChangeProject_clicked();
    void on_pushButton_gainChangeMultisample_clicked();
    void on_pushButton_gainChangeSelectedSample_clicked();
    void on_pushButton_findHighestInProject_clicked();
    void on_pushButton_findHighestInMultisample_clicked();
    void on_pushButton_findHighestInSelectedSample_clicked();
    void on_pushButton_close_clicked();

private:
    int channelMode() const;
    void scan(const KVkeyScope& keys, const QString& scope, const ScanDone& then);
    void changeGain(const KVkeyScope& keys, bool withProgress);

    Ui::ChangeGainDialog* ui;
};
