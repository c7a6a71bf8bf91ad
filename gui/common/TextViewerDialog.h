// A long text (the licence texts of the about box) in a plain-text box that
// fills the dialog. The caller sets the title and the text and runs it.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TextViewerDialog;
}

class TextViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit TextViewerDialog(QWidget* parent = nullptr);
    ~TextViewerDialog() override;

    // Replaces the whole content, as plain text.
    void setText(const QString& text);

private:
    std::unique_ptr<Ui::TextViewerDialog> ui;
};
