// The form for importing a single-sample sound library. It has no function
// behind it: only "Cancel" acts; the file, the analysis options and "Import"
// are shown but read by nothing.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ImportSoundLibraryDialog;
}

class ImportSoundLibraryDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportSoundLibraryDialog(QWidget* parent = nullptr);
    ~ImportSoundLibraryDialog() override;

private slots:
    void on_pushButton_import_clicked();
    void on_pushButton_cancel_clicked();

private:
    std::unique_ptr<Ui::ImportSoundLibraryDialog> ui;
};
