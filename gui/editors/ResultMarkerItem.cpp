/*
 * Draws a filled triangle with a short text, its tip at or next to the item's origin. Sizes are
 * pixels divided by the current scale, so paint works out the rectangle each time, and
 * boundingRect returns the one from the last paint.
 */
#include "ResultMarkerItem.h"

#include <QPainter>
#include <QPolygonF>

ResultMarkerItem::ResultMarkerItem(const QString& text, const QColor& color) : label(text), color(color)
{
    setFlag(ItemSendsGeometryChanges);
}

void ResultMarkerItem::setBelow(bool isBelow)
{
    below = isBelow;
    update();
}

QRectF ResultMarkerItem::boundingRect() const
{
    return rect;
}

void ResultMarkerItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QTransform& t = painter->transform();
    const double sx = t.m11();
    const double sy = t.m22();
    if (sx == 0.0 || sy == 0.0)
        return;

    QPen pen(QColor(255, 255, 255, 200), 1, Qt::SolidLine);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(QBrush(color, Qt::SolidPattern));

    // The rectangle changes only with the zoom; the scene keeps no item index
    // and the view repaints whole, so it is not announced.
    QPolygonF triangle;
    if (below) {
        // Here the tip is the top centre, one pixel under the origin; in the other case it is the
        // bottom centre, on the origin itself. At sx 0.5 the base runs from -50 to 50 units.
        rect = QRectF(-25.0 / sx, 1.0 / sy, 50.0 / sx, 30.0 / sy);
        triangle << rect.bottomLeft() << rect.bottomRight() << QPointF(rect.center().x(), rect.top());
    } else {
        rect = QRectF(-25.0 / sx, -30.0 / sy, 50.0 / sx, 30.0 / sy);
        triangle << rect.topRight() << rect.topLeft() << QPointF(rect.center().x(), rect.bottom());
    }
    painter->drawPolygon(triangle, Qt::OddEvenFill);

    painter->save();
    // With the scale undone, the text offsets are pixels from the item's origin.
    painter->scale(1.0 / sx, 1.0 / sy);
    QFont font = painter->font();
    font.setPixelSize(11);
    painter->setFont(font);
    painter->drawText(QPointF(-5.0, below ? 20.0 : -20.0), label);
    painter->restore();
}
