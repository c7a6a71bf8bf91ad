#include "WaveformItem.h"

#include "ResultMarkerItem.h"

#include <QPainter>
#include <QPolygonF>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

WaveformItem::WaveformItem()
{
    setFlag(ItemUsesExtendedStyleOption);
    linePen = QPen(QColor(49, 204, 114, 255), 1);
    linePen.setCosmetic(true);
    overlayPen = QPen(QColor(255, 255, 255, 180), 1);
    overlayPen.setCosmetic(true);
}

void WaveformItem::createResultMarkers(bool markersBelow)
{
    for (int i = 1; i <= 5; ++i) {
        auto* marker = new ResultMarkerItem(QString::number(i), QColor(100, 126, 141, 200));
        marker->setBelow(markersBelow);
        marker->setParentItem(this);
        marker->setPos(0, 0);
        resultMarkers.append(marker);
    }
    setResultMarkersVisible(false);
}

void WaveformItem::setResultMarkersVisible(bool visible)
{
    for (ResultMarkerItem* marker : qAsConst(resultMarkers))
        marker->setVisible(visible);
}

void WaveformItem::setResultMarkerPosition(int index, double position)
{
    if (index < 0 || index >= resultMarkers.size())
        return;
    if (position >= 0)
        resultMarkers[index]->setPos(position, 0);
    else
        resultMarkers[index]->hide(); // also a position that is not a number
}

void WaveformItem::setSamples(const int16_t* values, int count)
{
    prepareGeometryChange();
    peaks.setValues(values, count);
    const int n = peaks.count();
    if (n == 0) {
        dataRect = QRectF();
    } else {
        int16_t lo = 0;
        int16_t hi = 0;
        // The run starts with its first frame so that the extremes are the
        // sample's own, not widened to zero.
        lo = hi = peaks.value(0);
        peaks.accumulate(0, n, &lo, &hi);
        const double top = amplitudeOf(hi);
        const double bottom = amplitudeOf(lo);
        dataRect = QRectF(0.0, top, static_cast<double>(n - 1), bottom - top);
        if (dataRect.height() == 0.0)
            dataRect.setHeight(1.0);
    }
    updateOverlayRect();
    update();
}

void WaveformItem::setLoopStart(double position)
{
    prepareGeometryChange();
    loopStart = position;
    updateOverlayRect();
}

void WaveformItem::setLoopEnd(double position)
{
    prepareGeometryChange();
    loopEnd = position;
    updateOverlayRect();
    update();
}

void WaveformItem::setLoopOverlayVisible(bool visible)
{
    prepareGeometryChange();
    loopOverlayVisible = visible;
    update();
}

void WaveformItem::updateOverlayRect()
{
    overlayRect = QRectF(QPointF(loopEnd, 0.0), QPointF(loopEnd + (loopEnd - loopStart), 0.0));
}

QRectF WaveformItem::boundingRect() const
{
    if (loopOverlayVisible && loopEnd - loopStart > 0)
        return dataRect.united(overlayRect);
    return dataRect;
}

QPainterPath WaveformItem::shape() const
{
    return QGraphicsItem::shape();
}

void WaveformItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mousePressEvent(event);
}

void WaveformItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    QGraphicsItem::mouseReleaseEvent(event);
}

QVariant WaveformItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    return QGraphicsItem::itemChange(change, value);
}

void WaveformItem::spanRange(double x0, double x1, const QRectF& exposed, double* y1, double* y2) const
{
    int16_t lo = 0;
    int16_t hi = 0;
    peaks.accumulate(static_cast<int64_t>(std::floor(x0)), static_cast<int64_t>(std::floor(x1)), &lo, &hi);
    *y1 = std::max(static_cast<double>(amplitudeOf(hi)), exposed.top());
    *y2 = std::min(static_cast<double>(amplitudeOf(lo)), exposed.bottom());
}

void WaveformItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const int n = peaks.count();
    const QTransform& t = painter->transform();
    const double sx = t.m11();
    const double sy = t.m22();
    if (n == 0 || !(sx > 0.0) || !(sy > 0.0))
        return;

    const QRectF exposed = option->exposedRect;
    const int left = std::max(static_cast<int>(exposed.left()), 0);
    const int right = static_cast<int>(std::min(std::trunc(exposed.right() + 2.0), static_cast<double>(n - 1)));
    if (right < left)
        return;

    // Loop positions come from project files: kept inside the sample.
    const double last = n - 1;
    const double s = std::clamp(loopStart, 0.0, last);
    const double l = std::clamp(loopEnd, 0.0, last);
    const double loopLen = l - s;
    const double reach =
        std::min(last - l, std::min(loopLen / 2.0, std::min(l, static_cast<double>(right)) - std::max<double>(left, s)));

    painter->setBrush(fillBrush);
    if (1.0 / sx <= 1.0)
        paintSamples(painter, sx, sy, left, right, reach);
    else
        paintColumns(painter, exposed, sx, left, right, reach);
}

void WaveformItem::paintColumns(QPainter* painter, const QRectF& exposed, double sx, int left, int right,
                                double reach)
{
    const int n = peaks.count();
    const double spp = 1.0 / sx;
    const int span = right - left;
    const int columns = static_cast<int>(std::lround(span * sx));
    const double last = n - 1;

    // One rectangle per pixel column, from the lowest to the highest value of
    // the frames under it; the outline joins the columns' tops and bottoms.
    QVector<QRectF> rects;
    QPolygonF tops;
    QPolygonF bottoms;
    rects.reserve(columns);
    tops.reserve(columns);
    bottoms.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        const double x0 = std::max(i * spp, 0.0) + left;
        const double x1 = std::min(std::max((i + 1) * spp, 0.0) + left, last);
        double y1 = 0.0;
        double y2 = 0.0;
        spanRange(x0, x1, exposed, &y1, &y2);
        rects.append(QRectF(QPointF(x0, y1), QPointF(x1, y2)));
        tops.append(QPointF(x0, y1));
        bottoms.append(QPointF(x1, y2));
    }
    painter->setPen(Qt::NoPen);
    painter->drawRects(rects);
    painter->setPen(linePen);
    painter->drawPolyline(tops);
    painter->drawPolyline(bottoms);

    const double s = std::clamp(loopStart, 0.0, last);
    const double l = std::clamp(loopEnd, 0.0, last);
    const double loopLen = l - s;
    if (!(loopLen > 0) || !loopOverlayVisible)
        return;
    painter->setPen(overlayPen);
    // Over the loop's start the audio after its end, and after its end the
    // audio at its start: where playback jumps, both should look alike.
    auto overlay = [&](double from, double length, double shift) {
        const int count = static_cast<int>(std::lround(length * sx));
        QPolygonF upper;
        QPolygonF lower;
        for (int i = 0; i < count; ++i) {
            const double x0 = std::max(i * spp, 0.0) + from;
            const double x1 = std::min(std::max((i + 1) * spp, 0.0) + from, last);
            double y1 = 0.0;
            double y2 = 0.0;
            spanRange(x0, x1, exposed, &y1, &y2);
            upper.append(QPointF(x0 + shift, y1));
            lower.append(QPointF(x1 + shift, y2));
        }
        painter->drawPolyline(upper);
        painter->drawPolyline(lower);
    };
    overlay(l, reach, -loopLen);
    const double second = std::min(loopLen / 2.0, exposed.right() - std::max<double>(left, l));
    overlay(s, second, loopLen);
}

void WaveformItem::paintSamples(QPainter* painter, double sx, double sy, int left, int right, double reach)
{
    const int n = peaks.count();
    const int span = right - left;
    QColor boxColor(200, 200, 200, static_cast<int>(std::min(1.0, sx / 10.0) * 180.0));
    sampleBoxBrush.setColor(boxColor);

    // The area between the samples and the zero line as one polygon: with the
    // odd-even rule it covers exactly what one quadrilateral per segment would.
    QPolygonF line;
    line.reserve(span + 1);
    for (int k = 0; k <= span; ++k)
        line.append(QPointF(left + k, yAt(left + k)));
    QPolygonF area;
    area.reserve(span + 3);
    area.append(QPointF(left, 0.0));
    area += line;
    area.append(QPointF(right, 0.0));
    painter->setPen(Qt::NoPen);
    painter->setBrush(fillBrush);
    painter->drawPolygon(area, Qt::OddEvenFill);
    painter->setPen(linePen);
    painter->drawPolyline(line);

    // A 4 x 4 pixel box on every sample but the last one shown.
    QVector<QRectF> boxes;
    boxes.reserve(span);
    for (int k = 0; k < span; ++k)
        boxes.append(QRectF(line[k].x() - 2.0 / sx, line[k].y() - 2.0 / sy, 4.0 / sx, 4.0 / sy));
    painter->setPen(Qt::NoPen);
    painter->setBrush(sampleBoxBrush);
    painter->drawRects(boxes);
    painter->setBrush(fillBrush);
    painter->setPen(linePen);
    painter->drawLine(QPointF(left, 0.0), QPointF(right, 0.0));

    const double last = n - 1;
    const double s = std::clamp(loopStart, 0.0, last);
    const double l = std::clamp(loopEnd, 0.0, last);
    const double loopLen = l - s;
    if (!(loopLen > 0) || !loopOverlayVisible)
        return;
    const double segments = reach - 1.0;
    auto overlay = [&](int from, double shift) {
        QPolygonF points;
        for (int k = 0; k < segments; ++k) {
            if (points.isEmpty())
                points.append(QPointF(from + k + shift, yAt(from + k)));
            points.append(QPointF(from + k + 1 + shift, yAt(from + k + 1)));
        }
        painter->drawPolyline(points);
    };
    overlay(static_cast<int>(l), -loopLen);
    overlay(static_cast<int>(s), loopLen);
}
