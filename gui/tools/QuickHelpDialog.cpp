/*
 * Builds the dialog from its generated form, fixes its size and accepts it on the close button.
 */
#include "QuickHelpDialog.h"

#include "ui_QuickHelpDialog.h"

QuickHelpDialog::QuickHelpDialog(QWidget* parent) : QDialog(parent), ui(new Ui::QuickHelpDialog)
{
    ui->setupUi(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Defined here, where the generated header makes the form type complete for unique_ptr's delete.
QuickHelpDialog::~QuickHelpDialog() = default;

void QuickHelpDialog::on_pushButton_close_clicked()
{
    accept();
}
