/*
 * Turns clicks on the bar's form buttons into signals and leaves the docking or hiding to the
 * DockWidget that receives them.
 */
#include "DockHeaderWidget.h"

#include "ui_DockHeaderWidget.h"

DockHeaderWidget::DockHeaderWidget(const QString& title, QWidget* parent)
    : QWidget(parent), ui(new Ui::DockHeaderWidget)
{
    ui->setupUi(this);
    // The bar and its inner widget share the name, so the one sheet paints both.
    setObjectName(QStringLiteral("BackgroundWidget"));
    setStyleSheet(QStringLiteral("#BackgroundWidget {\n    background: rgb(70,70,70);\n}"));
    ui->label->setText(title);
    // Stays off until DockWidget reports the dock floating.
    ui->pushButton_dock->setEnabled(false);
    ui->pushButton_close->hide();
}

// Defaulted here because unique_ptr needs the complete form class to delete it.
DockHeaderWidget::~DockHeaderWidget() = default;

void DockHeaderWidget::setTitle(const QString& text)
{
    ui->label->setText(text);
}

QString DockHeaderWidget::title() const
{
    return ui->label->text();
}

void DockHeaderWidget::setDockButtonEnabled(bool enabled)
{
    ui->pushButton_dock->setEnabled(enabled);
}

// setupUi connects this slot by its name; renaming it alone cuts the link without a compile error.
void DockHeaderWidget::on_pushButton_dock_clicked()
{
    emit backToDockAreaClicked();
}

void DockHeaderWidget::on_pushButton_close_clicked()
{
    emit closeDockWidgetClicked();
}
