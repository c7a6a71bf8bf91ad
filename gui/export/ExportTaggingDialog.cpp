/*
 * Hands over the three tag fields as typed; OK and Cancel only close the dialog.
 */
#include "ExportTaggingDialog.h"

#include "ui_ExportTaggingDialog.h"

ExportTaggingDialog::ExportTaggingDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ExportTaggingDialog)
{
    ui->setupUi(this);
}

ExportTaggingDialog::~ExportTaggingDialog() = default;

ExportTags ExportTaggingDialog::tags() const
{
    // "warm  pad" with two blanks gives "warm", "" and "pad"; an empty field gives one empty
    // keyword.
    return ExportTags{ui->lineEdit_category->text(), ui->lineEdit_creator->text(),
                      ui->lineEdit_keywords->text().split(QLatin1Char(' '), Qt::KeepEmptyParts)};
}

void ExportTaggingDialog::on_pushButton_ok_clicked()
{
    accept();
}

void ExportTaggingDialog::on_pushButton_cancel_clicked()
{
    reject();
}
