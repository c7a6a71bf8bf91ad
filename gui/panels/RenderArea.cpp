/*
 * Paints the outline on each paint event, then a bar scaled from the stored level unless it would
 * be empty.
 */
#include "RenderArea.h"

#include <QLinearGradient>
#include <QPainter>

RenderArea::RenderArea(QWidget* parent) : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setMinimumSize(200, 20);
}

void RenderArea::paintEvent(QPaintEvent*)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    // A one-pixel outline whose pixels run from (5, 5) to (w - 7, h - 7).
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(5, 5, w - 12, h - 12));
    if (barLevel == 0.0)
        return;
    // At a width of 217, level 0.5 ends the bar at 5 + 100 = 105. Level 0.004 truncates to 5, left
    // of the first inner pixel, and draws nothing.
    const int right = 5 + static_cast<int>((w - 17) * barLevel);
    if (right < 6)
        return;
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0.0, QColor(255, 0, 0, 100));
    gradient.setColorAt(1.0, QColor(255, 0, 0, 255));
    painter.fillRect(QRect(QPoint(6, 6), QPoint(right, h - 8)), gradient);
}
