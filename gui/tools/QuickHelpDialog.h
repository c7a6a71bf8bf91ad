// The key and mouse commands of the main window, the waveform editor and the
// virtual keyboard, as a fixed-size list in three groups.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class QuickHelpDialog;
}

class QuickHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuickHelpDialog(QWidget* parent = nullptr);
    ~QuickHelpDialog() override;

private slots:
    void on_pushButton_close_clicked();

private:
    std::unique_ptr<Ui::QuickHelpDialog> ui;
};
