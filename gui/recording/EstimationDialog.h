// How long recording will take and how much audio it will store, for the
// selected multisample, the selected project or all projects, as the
// facade's estimate counts the keys a pass records.
#pragma once

#include <QDialog>

#include <memory>

class KestrelvaneModel;

namespace Ui {
class EstimationDialog;
}

class EstimationDialog : public QDialog {
    Q_OBJECT
public:
    explicit EstimationDialog(const KestrelvaneModel* model, QWidget* parent = nullptr);
    ~EstimationDialog() override;

    // "%1 h %2 min %3 sec" of whole seconds, and "%1 MB" of whole megabytes.
    static QString durationText(double seconds);
    static QString sizeText(double bytes);

public slots:
    void on_radioButton_selectedMultisample_toggled(bool on);
    void on_radioButton_selectedProject_toggled(bool on);
    void on_radioButton_allProjects_toggled(bool on);
    void on_checkBox_keepLockedKeySamples_toggled(bool on);
    void on_checkBox_recordOnlyEmptyKeySamles_toggled(bool on);

private:
    void updateEstimate();

    const KestrelvaneModel* model;
    std::unique_ptr<Ui::EstimationDialog> ui;
};
