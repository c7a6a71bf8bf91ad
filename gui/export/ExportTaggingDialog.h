// Asks for the category, creator and keywords written into a Bitwig Studio
// multisample.
#pragma once

#include "BaseExporter.h"

#include <QDialog>
#include <memory>

namespace Ui {
class ExportTaggingDialog;
}

class ExportTaggingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ExportTaggingDialog(QWidget* parent = nullptr);
    ~ExportTaggingDialog() override;

    // The keywords are the field split at every blank, empty parts kept.
    ExportTags tags() const;

private slots:
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

private:
    std::unique_ptr<Ui::ExportTaggingDialog> ui;
};
