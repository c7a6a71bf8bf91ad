#include "SplashScreen.h"

#include <QPainter>

SplashScreen::SplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags) : QSplashScreen(pixmap, flags)
{
}

void SplashScreen::setMessage(const QString& text)
{
    messageText = text;
    repaint();
}

void SplashScreen::setVersion(const QString& text)
{
    versionText = text;
}

void SplashScreen::drawContents(QPainter* painter)
{
    QSplashScreen::drawContents(painter);
    painter->setPen(Qt::white);
    const QRect area = rect().adjusted(10, 8, -10, -8);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom, messageText);
    painter->drawText(area, Qt::AlignRight | Qt::AlignBottom, versionText);
}
