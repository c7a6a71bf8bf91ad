#include "LogoWidget.h"

#include "KestrelvaneResources.h"
#include "ui_LogoWidget.h"

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent), ui(new Ui::LogoWidget)
{
    KVresources_init();
    ui->setupUi(this);
}

LogoWidget::~LogoWidget() = default;
