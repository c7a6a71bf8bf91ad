// The dialog of the WAV-set and AIFF-set exports: the naming template every
// exported file name is built from, the destination folder, a preview of the
// names, and a warning when the template is likely to give two key samples
// the same name. It writes nothing; it only checks.
#pragma once

#include <QDialog>

#include <memory>

class KestrelvaneModel;
struct KVprj;

namespace Ui {
class ExportNamingDialog;
}

class ExportNamingDialog : public QDialog {
    Q_OBJECT
public:
    ExportNamingDialog(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~ExportNamingDialog() override;

    // The template as typed (no check, no trimming).
    QString nameTemplate() const;
    // The chosen folder, as Browse put it there.
    QString exportDirectory() const;

public slots:
    void on_pushButton_longDefault_clicked();
    void on_pushButton_shortDefault_clicked();
    void on_pushButton_browse_clicked();
    void on_pushButton_preview_clicked();
    void on_pushButton_export_clicked();
    void on_pushButton_cancel_clicked();

private:
    // The current project after a passed pre-check (which refreshes the keys'
    // has-sample flags); null after showing the pre-check's message.
    const KVprj* checkedProject();

    std::unique_ptr<Ui::ExportNamingDialog> ui;
    KestrelvaneModel* model_;
};
