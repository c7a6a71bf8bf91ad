/*
 * Shows an image decoded from a file with two texts over it; the image can be dropped and is
 * decoded again on demand.
 */
#include "SplashScreen.h"

#include "KestrelvaneResources.h"

#include <QImage>
#include <QPainter>

SplashScreen::SplashScreen(const QString& imageFile, qreal pixelRatio, Qt::WindowFlags flags)
    : QSplashScreen(QPixmap(), flags), imageFile(imageFile), pixelRatio(pixelRatio)
{
    // The base is built before the members loadImage() reads, so the image is set here.
    setPixmap(loadImage());
}

QPixmap SplashScreen::loadImage() const
{
    QPixmap image = QPixmap::fromImage(KVresources_readPng(imageFile));
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

void SplashScreen::releaseWindow()
{
    destroy();
    released = true;
    setPixmap(QPixmap());
}

QPixmap SplashScreen::pixmap()
{
    if (released) {
        // Cleared so that later calls return the kept image without decoding again.
        released = false;
        setPixmap(loadImage());
    }
    return QSplashScreen::pixmap();
}

void SplashScreen::setMessage(const QString& text)
{
    messageText = text;
    repaint();
}

void SplashScreen::setVersion(const QString& text)
{
    // Shows with the next paint, such as setMessage()'s.
    versionText = text;
}

void SplashScreen::drawContents(QPainter* painter)
{
    QSplashScreen::drawContents(painter);
    painter->setPen(Qt::white);
    // A 400x300 splash leaves 380x284 for both texts.
    const QRect area = rect().adjusted(10, 8, -10, -8);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom, messageText);
    painter->drawText(area, Qt::AlignRight | Qt::AlignBottom, versionText);
}
