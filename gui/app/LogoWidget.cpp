#include "LogoWidget.h"

#include "KestrelvaneResources.h"
#include "ui_LogoWidget.h"

#include <QPixmap>

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent), ui(new Ui::LogoWidget)
{
    KVresources_init();
    ui->setupUi(this);
    // Decoded at the size the label shows it, not the file's own (four
    // times the pixels), and with no scaled copy beside it.
    const qreal ratio = devicePixelRatioF();
    QPixmap logo = QPixmap::fromImage(KVresources_readPng(
        QStringLiteral(":/splashes/Bitmaps/Splashes/Kestrelvane_Logo.png"), ui->label->maximumSize() * ratio));
    logo.setDevicePixelRatio(ratio);
    ui->label->setPixmap(logo);
}

LogoWidget::~LogoWidget() = default;
