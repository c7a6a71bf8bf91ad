/*
 * Asks for the parts of a file name that a Deluge, Quantum or Prophet X export needs and shows the
 * resulting path as the user types. target_ decides which group of fields is visible and which of
 * them count. result() turns the fields into names and targetPath() places them below
 * exportFolder_; the preview and the overwrite question both use targetPath(), so the user is
 * asked about the very path shown.
 */
#include "ExportFileNameDialog.h"

#include "Prompt.h"
#include "TemplateExporter.h"
#include "ui_ExportFileNameDialog.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QLayout>

#include <algorithm>

// setupUi must come first, as the two calls after it use the widgets it creates.
ExportFileNameDialog::ExportFileNameDialog(int target, const QString& exportFolder, QWidget* parent)
    : QDialog(parent), ui(new Ui::ExportFileNameDialog), exportFolder_(exportFolder), target_(target)
{
    ui->setupUi(this);
    setTarget(target);
    updatePreview();
}

ExportFileNameDialog::~ExportFileNameDialog() = default;

void ExportFileNameDialog::setTarget(int target)
{
    // An unknown target leaves the fields, the title and target_ as they were.
    if (target != Deluge && target != Quantum && target != ProphetX)
        return;
    target_ = target;
    ui->groupBox_delugeExport->setVisible(target == Deluge);
    ui->groupBox_QuantumExport->setVisible(target == Quantum);
    ui->groupBox_prophetXExport->setVisible(target == ProphetX);
    setWindowTitle(target == Deluge    ? tr("Deluge Export")
                   : target == Quantum ? tr("Quantum and Iridium Export")
                                       : tr("Prophet-X Export"));
    // Only the target's group is shown: the dialog fits it, with no room
    // left for the hidden ones.
    layout()->activate();
    resize(std::max(minimumWidth(), sizeHint().width()), sizeHint().height());
}

// Fills empty fields only, so a name already typed survives a repeated call.
void ExportFileNameDialog::proposeName(const QString& projectName)
{
    QLineEdit* quantum = ui->lineEdit_Quantum_folderName;
    if (quantum->text().isEmpty())
        quantum->setText(KVcardName(KVsafeNamePart(projectName)).left(quantum->maxLength()));
    if (ui->lineEdit_prophet_namePart1->text().isEmpty())
        ui->lineEdit_prophet_namePart1->setText(KVsafeNamePart(projectName));
    updatePreview();
}

ExportFileNameResult ExportFileNameDialog::result() const
{
    // Pads with zeros and never shortens: 7 at width 3 becomes "007", which gives "SYNT007" for
    // the Deluge.
    auto digits = [](int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); };
    ExportFileNameResult r;
    switch (target_) {
    case Deluge:
        r.fileName = QStringLiteral("SYNT%1").arg(digits(ui->spinBox_deluge_bankNumber->value(), 3));
        break;
    case Quantum:
        r.fileName = KVsafeNamePart(ui->lineEdit_Quantum_folderName->text());
        break;
    case ProphetX:
        // Program 5 with the parts "Bass" and "Warm" gives "05. Bass_Warm".
        r.fileName = KVsafeNamePart(QStringLiteral("%1. %2_%3")
                                        .arg(digits(ui->spinBox_prophet_programNumber->value(), 2),
                                             ui->lineEdit_prophet_namePart1->text(),
                                             ui->lineEdit_prophet_namePart2->text()));
        // The index counts from 0 and the folder number from 1, so the first category gets "01"
        // before its text.
        r.categoryFolder = QStringLiteral("%1 %2").arg(digits(ui->comboBox_prophet_category->currentIndex() + 1, 2),
                                                       ui->comboBox_prophet_category->currentText());
        r.userBankFolder = QStringLiteral("u%1").arg(digits(ui->spinBox_prophet_userBankNumber->value(), 2));
        break;
    default:
        break;
    }
    return r;
}

QString ExportFileNameDialog::targetPath() const
{
    const ExportFileNameResult r = result();
    switch (target_) {
    case Deluge:
        return QStringLiteral("%1/SYNTHS/%2.XML").arg(exportFolder_, r.fileName);
    case Quantum: {
        // The names as the writer puts them on the card: a quote, say, becomes "_".
        const QString map = r.fileName + QStringLiteral(".map");
        // The folder takes the name up to its first dot while the file keeps all of it: "Pad.v2"
        // leads to a folder from "Pad" and a file from "Pad.v2.map".
        return QStringLiteral("%1/samples/%2/%3")
            .arg(exportFolder_, KVcardName(map.section(QLatin1Char('.'), 0, 0)), KVcardFileName(map));
    }
    case ProphetX:
        return QStringLiteral("%1/px/%2/%3/%4.zip").arg(exportFolder_, r.userBankFolder, r.categoryFolder, r.fileName);
    default:
        return QString();
    }
}

void ExportFileNameDialog::updatePreview()
{
    ui->lineEdit_fileNamePreview->setText(targetPath());
}

// Qt connects these slots by name during setupUi. Renaming a widget in the form without its slot
// here cuts the connection, and the preview stops following that field.
void ExportFileNameDialog::on_spinBox_deluge_bankNumber_valueChanged(int) { updatePreview(); }
void ExportFileNameDialog::on_comboBox_prophet_category_currentTextChanged(const QString&) { updatePreview(); }
void ExportFileNameDialog::on_spinBox_prophet_userBankNumber_valueChanged(int) { updatePreview(); }
void ExportFileNameDialog::on_spinBox_prophet_programNumber_valueChanged(int) { updatePreview(); }
void ExportFileNameDialog::on_lineEdit_prophet_namePart1_textChanged(const QString&) { updatePreview(); }
void ExportFileNameDialog::on_lineEdit_prophet_namePart2_textChanged(const QString&) { updatePreview(); }
void ExportFileNameDialog::on_lineEdit_Quantum_folderName_textChanged(const QString&) { updatePreview(); }

// Checks run from missing input to unusable name to existing file, and each refusal returns
// without closing, so the user can correct the entry.
void ExportFileNameDialog::on_pushButton_ok_clicked()
{
    if (target_ == ProphetX) {
        if (ui->lineEdit_prophet_namePart1->text().isEmpty()) {
            Prompt::information(this, tr("Info"), tr("\"Name Part 1\" must not be empty."));
            return;
        }
        if (ui->lineEdit_prophet_namePart2->text().isEmpty()) {
            Prompt::information(this, tr("Info"), tr("\"Name Part 2\" must not be empty."));
            return;
        }
    }
    // Refused as the writer would refuse it, naming what the user typed.
    if (target_ == Quantum && !KVisUsableName(result().fileName.section(QLatin1Char('.'), 0, 0))) {
        Prompt::information(this, tr("Info"),
                            tr("\"%1\" cannot be used as a folder name.").arg(ui->lineEdit_Quantum_folderName->text()));
        ui->lineEdit_Quantum_folderName->setFocus();
        return;
    }
    // Anything but Yes keeps the dialog open for another name.
    if ((target_ == Deluge || target_ == Quantum || target_ == ProphetX) && QFileInfo::exists(targetPath()) &&
        Prompt::question(this, tr("Overwrite Confirmation"),
                         tr("This file already exist and will be overwritten. Do you want to proceed?"),
                         QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    accept();
}

void ExportFileNameDialog::on_pushButton_cancel_clicked()
{
    reject();
}
