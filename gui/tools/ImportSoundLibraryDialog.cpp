/*
 * Sets up a fixed-size form without a help button, which Cancel closes as rejected.
 */
#include "ImportSoundLibraryDialog.h"

#include "ui_ImportSoundLibraryDialog.h"

ImportSoundLibraryDialog::ImportSoundLibraryDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui::ImportSoundLibraryDialog)
{
    ui->setupUi(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// Defined here because unique_ptr needs the complete Ui class to delete it.
ImportSoundLibraryDialog::~ImportSoundLibraryDialog() = default;

void ImportSoundLibraryDialog::on_pushButton_import_clicked() {}

void ImportSoundLibraryDialog::on_pushButton_cancel_clicked()
{
    reject();
}
