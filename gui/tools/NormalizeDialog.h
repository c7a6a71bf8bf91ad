// Normalises key samples to a typed level or each multisample to its own
// loudest level, and shows the highest levels.
#pragma once

#include "KeyBatchDialog.h"

namespace Ui {
class NormalizeDialog;
}

// The on_<object>_<signal> slot names follow the pattern Qt's connectSlotsByName matches, so
// renaming a button in the form or a slot here breaks the link without a compile error.
class NormalizeDialog : public KeyBatchDialog {
    Q_OBJECT

public:
    NormalizeDialog(KestrelvaneModel* model, QWidget* parent);
    // Defined out of line because Ui::NormalizeDialog is only forward-declared here and must be
    // complete where ui is deleted.
    ~NormalizeDialog() override;

    void updateKeySampleCounts();
    void showMaximumLevel(const QString& scope, double db, double percent);

private slots:
    void on_pushButton_normalizeProject_clicked();
    void on_pushButton_normalizeMultisample_clicked();
    void on_pushButton_normalizeSelectedSample_clicked();
    void on_pushButton_normalizeToMaximum_clicked();
    void on_pushButton_findHighestInProject_clicked();
    void on_pushButton_findHighestInMultisample_clicked();
    void on_pushButton_findHighestInSelectedSample_clicked();
    void on_pushButton_close_clicked();

private:
    void normalize(const KVnormalizing& options);
    void normalizeKeys(const KVkeyScope& keys);
    void findHighest(const KVkeyScope& keys, const QString& scope);

    Ui::NormalizeDialog* ui;
};
