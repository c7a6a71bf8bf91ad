/*
 * Builds a dialog from its form and fills it with plain text.
 */
#include "TextViewerDialog.h"

#include "ui_TextViewerDialog.h"

TextViewerDialog::TextViewerDialog(QWidget* parent) : QDialog(parent), ui(new Ui::TextViewerDialog)
{
    ui->setupUi(this);
}

// Defaulted here, where the Ui type is complete, because unique_ptr must see it to delete it.
TextViewerDialog::~TextViewerDialog() = default;

void TextViewerDialog::setText(const QString& text)
{
    ui->plainTextEdit->setPlainText(text);
}
