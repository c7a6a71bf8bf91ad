// Asks, after the export root was chosen, for the name under which a Deluge
// preset, a Quantum map or a Prophet X program is stored, shows the path
// that will be written and asks before an existing file is replaced. A name
// the writer could not use is refused here, as typed, and the dialog stays.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class ExportFileNameDialog;
}

struct ExportFileNameResult {
    QString fileName;       // without extension
    QString categoryFolder; // Prophet X only, "03 Brass"
    QString userBankFolder; // Prophet X only, "u05"
};

class ExportFileNameDialog : public QDialog {
    Q_OBJECT
public:
    enum Target { Deluge = 0, Quantum = 1, ProphetX = 2 };

    // exportFolder: the root chosen before, with "/".
    ExportFileNameDialog(int target, const QString& exportFolder, QWidget* parent = nullptr);
    ~ExportFileNameDialog() override;

    void setTarget(int target);
    // Fills the empty name fields with the project's name, made safe as the
    // writer makes it (a card name for the Quantum's folder).
    void proposeName(const QString& projectName);
    // Names typed into the fields come out with "/", "\", ":" and control
    // characters as "_": each becomes one file or folder name.
    ExportFileNameResult result() const;
    // The file the exporter writes for the current inputs; empty for another target.
    QString targetPath() const;
    void updatePreview();

private slots:
    void on_spinBox_deluge_bankNumber_valueChanged(int);
    void on_comboBox_prophet_category_currentTextChanged(const QString&);
    void on_spinBox_prophet_userBankNumber_valueChanged(int);
    void on_spinBox_prophet_programNumber_valueChanged(int);
    void on_lineEdit_prophet_namePart1_textChanged(const QString&);
    void on_lineEdit_prophet_namePart2_textChanged(const QString&);
    void on_lineEdit_Quantum_folderName_textChanged(const QString&);
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

private:
    std::unique_ptr<Ui::ExportFileNameDialog> ui;
    QString exportFolder_;
    int target_ = Deluge;
};
