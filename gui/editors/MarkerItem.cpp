/*
 * Draws a marker at a constant pixel size and decides where it may stand and which other markers
 * move with it. The rule setters only store; itemChange applies the rules, first correcting a
 * proposed position and then, once the item has moved, moving the linked markers through their own
 * itemChange. Blocking the marker's signals switches both stages off. The label is placed from the
 * line's rectangle, so setLineGeometry has to come first, and the label's rectangle decides what
 * the mouse can hit.
 */
#include "MarkerItem.h"

#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

#include <cmath>

MarkerItem::MarkerItem(const QString& name, const QColor& labelColor, bool showLabel, bool doubleLine)
    : labelColor(labelColor), markerName(name), shownName(name), showLabel(showLabel), doubleLine(doubleLine)
{
    // Without ItemSendsGeometryChanges Qt would not report moves to itemChange, and no limit or
    // link would take effect.
    setFlags(ItemIsMovable | ItemUsesExtendedStyleOption | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
}

void MarkerItem::setDisplayName(const QString& displayName)
{
    shownName = displayName;
    update();
}

void MarkerItem::setLineColor(const QColor& color)
{
    lineColor = color;
    update();
}

void MarkerItem::setPenStyle(Qt::PenStyle style)
{
    penStyle = style;
    update();
}

void MarkerItem::setLabelOnRight(bool onRight)
{
    labelOnRight = onRight;
    update();
}

void MarkerItem::setLabelRow(double row)
{
    labelRow = row;
    update();
}

// The marker is not moved here; new limits act at its next position change. Both start at 0, so
// the limits clamp to 0 until this is called.
void MarkerItem::setLimits(int minimumPosition, int maximumPosition)
{
    minimum = minimumPosition;
    maximum = maximumPosition;
}

// Links go one way: naming a marker here tells that marker nothing. The pointers are followed on
// later moves, so a marker has to stay alive for as long as it is listed.
void MarkerItem::setLowerBounds(const QList<MarkerItem*>& markers) { lowerBounds = markers; }
void MarkerItem::setUpperBounds(const QList<MarkerItem*>& markers) { upperBounds = markers; }
void MarkerItem::setFollowers(const QList<MarkerItem*>& markers) { followers = markers; }
void MarkerItem::setPushLeft(const QList<MarkerItem*>& markers) { pushLeft = markers; }
void MarkerItem::setPushRight(const QList<MarkerItem*>& markers) { pushRight = markers; }
void MarkerItem::setDependents(const QList<MarkerItem*>& markers) { dependents = markers; }

// The limit is checked when this marker moves. For it to hold when one of these three moves, that
// marker needs this one among its dependents.
void MarkerItem::setDistanceLimit(MarkerItem* start, MarkerItem* end, MarkerItem* anchor)
{
    rangeStart = start;
    rangeEnd = end;
    distanceAnchor = anchor;
}

// The geometry changes below are neither announced with prepareGeometryChange
// nor followed by update(): the view keeps no item index and repaints its
// whole viewport, and it lays the lines and labels out from its paint event,
// where either would schedule the next repaint (and so repaint forever).
void MarkerItem::setLineGeometry(double top, double bottom, double scaleX)
{
    const double half = doubleLine ? 1.0 : 2.0;
    lineRect = QRectF(-half / scaleX, top, 2.0 * half / scaleX, bottom - top);
}

QPointF MarkerItem::labelAnchor(double row, double scaleY) const
{
    double top = lineRect.top();
    if (row > 0)
        top += lineRect.height();
    return QPointF(lineRect.center().x(), top - 40.0 * row / scaleY);
}

QRectF MarkerItem::restingLabelRect(double sx, double sy) const
{
    // A positive row counts up from the line's bottom, zero or a negative one down from its top.
    // With a line from -100 to 100 and sy 2, row 1 gives 100 - 20 = 80 and row -1 gives -100 + 20
    // = -80.
    double top = lineRect.top();
    if (labelRow > 0)
        top += lineRect.height();
    top -= 40.0 * labelRow / sy;
    const double width = 70.0 / sx;
    const double height = 32.0 / sy;
    const double gap = doubleLine ? 1.0 / sx : 0.0;
    const double cx = lineRect.center().x();
    const double left = labelOnRight ? cx + gap : cx - width - gap;
    return QRectF(left, top, width, height);
}

void MarkerItem::setLabelShift(double pixels, double sx, double sy, double sideways)
{
    shiftPixels = pixels;
    sidewaysPixels = sideways;
    if (showLabel && sx > 0 && sy > 0)
        labelRect = restingLabelRect(sx, sy).translated(sideways / sx, pixels / sy);
}

void MarkerItem::emitValueChanged()
{
    emit valueChanged(markerName, truncatedX());
}

QRectF MarkerItem::boundingRect() const
{
    return lineRect.united(labelRect);
}

QPainterPath MarkerItem::shape() const
{
    // Only the label can be hovered and grabbed.
    QPainterPath path;
    // Without a label the rectangle stays empty and so does the path, so such a marker cannot be
    // hovered or dragged.
    path.addRect(labelRect);
    return path;
}

void MarkerItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QTransform& t = painter->transform();
    const double sx = t.m11();
    const double sy = t.m22();
    if (sx == 0.0 || sy == 0.0)
        return;

    QPen pen(lineColor, 1, penStyle);
    pen.setCosmetic(true);
    painter->setPen(pen);
    const double cx = lineRect.center().x();
    if (!doubleLine) {
        painter->drawLine(QPointF(cx, lineRect.top()), QPointF(cx, lineRect.bottom()));
    } else {
        pen.setStyle(Qt::SolidLine);
        painter->setPen(pen);
        painter->drawLine(QPointF(cx - 1.0 / sx, lineRect.top()), QPointF(cx - 1.0 / sx, lineRect.bottom()));
        painter->drawLine(QPointF(cx + 1.0 / sx, lineRect.top()), QPointF(cx + 1.0 / sx, lineRect.bottom()));
    }
    if (!showLabel)
        return;

    labelRect = restingLabelRect(sx, sy).translated(sidewaysPixels / sx, shiftPixels / sy);
    const double left = labelRect.left();
    const double top = labelRect.top();

    QPen labelPen(QColor(255, 255, 255, 200), 1, Qt::SolidLine);
    labelPen.setCosmetic(true);
    painter->setPen(labelPen);
    painter->setBrush(QBrush(labelColor, Qt::SolidPattern));
    painter->drawRect(labelRect);

    // Text in pixels: baselines 12 and 26 pixels below the box's top, in a
    // font small enough for both lines to fit the box.
    painter->save();
    // Cancels the item's scale so that the font is not stretched; item coordinates then have to be
    // multiplied by sx and sy. At sx 0.1 a box starting at -700 is drawn from -70, and its text
    // from -66.
    painter->scale(1.0 / sx, 1.0 / sy);
    QFont font = painter->font();
    font.setPixelSize(10);
    painter->setFont(font);
    const double textX = left * sx + 4.0;
    painter->drawText(QPointF(textX, (top + 12.0 / sy) * sy), shownName);
    painter->drawText(QPointF(textX, (top + 26.0 / sy) * sy), QStringLiteral("@%1").arg(truncatedX()));
    painter->restore();
}

void MarkerItem::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    emit hoverEntered(markerName, truncatedX());
}

void MarkerItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    emit hoverLeft();
}

void MarkerItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // The base handler is left out on purpose: the press stays accepted, so
    // the marker takes the mouse and a left drag moves it.
    if (event->button() == Qt::RightButton && labelRect.contains(event->pos()) && isVisible())
        emit rightClicked(markerName, shownName);
}

void MarkerItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isVisible())
        emit valueChanged(markerName, truncatedX());
    QGraphicsItem::mouseReleaseEvent(event);
}

QPointF MarkerItem::applyDistanceLimit(const QPointF& proposed) const
{
    if (!distanceAnchor)
        return proposed;
    // Read from the live positions, so the permitted distance changes as the range markers move.
    // With a range of 100 and the anchor at 500, a proposed 350 becomes 400 and 650 becomes 600.
    const double range = (rangeEnd ? rangeEnd->x() : 0.0) - (rangeStart ? rangeStart->x() : 0.0);
    const double anchorX = distanceAnchor->x();
    const double d = anchorX - proposed.x();
    if (std::abs(d) <= range)
        return proposed;
    return QPointF(d >= 0 ? anchorX - range : anchorX + range, proposed.y());
}

QVariant MarkerItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionChange) {
        QPointF p = value.toPointF();
        p.setY(0.0);
        // Placing markers from a key record: exactly as stored.
        if (signalsBlocked())
            return p;
        double x = p.x();
        if (x < minimum)
            x = minimum;
        else if (x > maximum)
            x = maximum;
        // Hidden bounds do not restrict; an upper bound wins over a lower one.
        bool any = false;
        double bound = 0.0;
        // The rightmost visible lower bound counts, and further down the leftmost visible upper
        // one. With a lower bound at 100 and an upper one at 80, a proposed 90 goes to 100 and
        // then to 80.
        for (const MarkerItem* m : qAsConst(lowerBounds)) {
            if (m->isVisible() && (!any || m->x() > bound)) {
                bound = m->x();
                any = true;
            }
        }
        if (any)
            x = std::max(x, bound);
        any = false;
        for (const MarkerItem* m : qAsConst(upperBounds)) {
            if (m->isVisible() && (!any || m->x() < bound)) {
                bound = m->x();
                any = true;
            }
        }
        if (any)
            x = std::min(x, bound);
        // Rounds to a whole frame, halves upwards: 12.5 becomes 13. The distance limit comes last
        // and so overrides limits and bounds.
        x = std::floor(x + 0.5);
        p = applyDistanceLimit(QPointF(x, 0.0));
        emit valueTempChanged(markerName, static_cast<int>(p.x()));
        // The item has not moved yet, so this saves the old position, from which the second stage
        // below gets the distance moved.
        lastPos = pos();
        return p;
    }
    if (change == ItemPositionHasChanged) {
        if (signalsBlocked())
            return QGraphicsItem::itemChange(change, value);
        const double here = x();
        const double moved = here - lastPos.x();
        // Each setPos runs the other marker's own rules, so a follower can be stopped short.
        // Moving this marker from 100 to 130 sends a follower at 200 to 230 if nothing holds it.
        for (MarkerItem* m : qAsConst(followers))
            m->setPos(m->x() + moved, m->y());
        for (MarkerItem* m : qAsConst(pushLeft)) {
            if (m->x() > here)
                m->setPos(here, m->y());
        }
        for (MarkerItem* m : qAsConst(pushRight)) {
            if (m->x() < here)
                m->setPos(here, m->y());
        }
        // Done after the loops above, since a dependent's limit reads the positions of markers
        // they may have moved.
        for (MarkerItem* m : qAsConst(dependents))
            m->setPos(m->applyDistanceLimit(m->pos()));
        return QGraphicsItem::itemChange(change, value);
    }
    return QGraphicsItem::itemChange(change, value);
}
