/*
 * Turns widgets into images, saves them when a folder is set in the environment, and measures how
 * much is drawn in part of one. kvSaveScreenshot chains the grab and the save, while kvInkIn works
 * on a window grab the caller already holds.
 */
#include "kv_screenshot.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <cstdlib>

QImage kvGrab(QWidget* widget)
{
    if (widget->isWindow() && !widget->isVisible()) {
        widget->show();
        if (!QTest::qWaitForWindowExposed(widget, 30000))
            return QImage();
    }
    // Pending layout and resize events are delivered first, then the layout is forced, so the grab
    // does not show stale geometry.
    QApplication::sendPostedEvents();
    if (widget->layout())
        widget->layout()->activate();
    return widget->grab().toImage();
}

QImage kvGrabWithWindowsOver(QWidget* window, const QList<QWidget*>& over)
{
    QImage picture = window->grab().toImage();
    QPainter painter(&picture);
    for (QWidget* w : over) {
        if (!w || !w->isVisible())
            continue;
        const QImage image = w->grab().toImage();
        const QPoint at((picture.width() - image.width()) / 2, (picture.height() - image.height()) / 2);
        painter.drawImage(at, image);
        painter.setPen(Qt::darkGray);
        // An outline is drawn one pixel beyond the rectangle's width and height, so it is shrunk
        // to stay on the image's edge.
        painter.drawRect(QRect(at, image.size()).adjusted(0, 0, -1, -1));
    }
    return picture;
}

QString kvSaveScreenshot(QWidget* widget, const QString& name)
{
    // Checked before the grab, so that an ordinary run neither shows the widget nor waits for it.
    if (qEnvironmentVariableIsEmpty("KV_SHOTS_DIR"))
        return QString();
    return kvSaveImage(kvGrab(widget), name);
}

QString kvSaveImage(const QImage& image, const QString& name)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("KV_SHOTS_DIR"));
    if (folder.isEmpty())
        return QString();
    QDir().mkpath(folder);
    const QString path = folder + '/' + name + ".png";
    return image.save(path, "PNG") ? path : QString();
}

int kvInkIn(const QImage& windowGrab, QWidget* window, QWidget* child)
{
    if (!child || !child->isVisible() || windowGrab.isNull())
        return 0;
    const qreal ratio = windowGrab.devicePixelRatio();
    const QRect logical(child->mapTo(window, QPoint(0, 0)), child->size());
    // The grab is in device pixels: at ratio 2 a child at (10, 20) starts at (20, 40). Clipping
    // keeps the pixel reads below inside the image.
    const QRect area = QRect(logical.topLeft() * ratio, logical.size() * ratio).intersected(windowGrab.rect());
    if (area.isEmpty())
        return 0;
    const int background = QColor(windowGrab.pixel(area.topLeft())).lightness();
    int ink = 0;
    // Lightness runs from 0 to 255: over a background of 240, a pixel of 175 counts and one of 176
    // does not.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (std::abs(QColor(windowGrab.pixel(x, y)).lightness() - background) > 64)
                ++ink;
    return ink;
}
