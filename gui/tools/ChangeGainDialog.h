// Raises or lowers the level of key samples by a number of dB, on both
// channels or one, after measuring the scope and warning of clipping.
#pragma once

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

    LevelScanResult scanProjectLevels();
    LevelScanResult scanMultisampleLevels();
    LevelScanResult scanSelectedSampleLevels();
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
    LevelScanResult scan(const QVector<Key>& keys, const QString& scope);
    void changeGain(const QVector<Key>& keys, bool withProgress);

    Ui::ChangeGainDialog* ui;
};
