#include "kv_screenshot.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QTest>
#include <QWidget>

QImage kvGrab(QWidget* widget)
{
    if (widget->isWindow() && !widget->isVisible()) {
        widget->show();
        if (!QTest::qWaitForWindowExposed(widget))
            return QImage();
    }
    QApplication::sendPostedEvents();
    if (widget->layout())
        widget->layout()->activate();
    return widget->grab().toImage();
}

QString kvSaveScreenshot(QWidget* widget, const QString& name)
{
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
