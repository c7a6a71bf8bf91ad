#include "WaveformItem.h"

#include "ResultMarkerItem.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QPolygonF>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {
const std::shared_ptr<const WaveformPeaks>& noPeaks()
{
    static const std::shared_ptr<const WaveformPeaks> empty = std::make_shared<const WaveformPeaks>();
    return empty;
}
} // namespace

WaveformItem::WaveformItem() : peaks(noPeaks())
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
    auto built = std::make_shared<WaveformPeaks>();
    built->setValues(values, count);
    setPeaks(std::move(built));
}

void WaveformItem::setPeaks(std::shared_ptr<const WaveformPeaks> shared)
{
    prepareGeometryChange();
    peaks = shared ? std::move(shared) : noPeaks();
    const int n = peaks->count();
    if (n == 0) {
        dataRect = QRectF();
    } else {
        int16_t lo = 0;
        int16_t hi = 0;
        // The run starts with its first frame so that the extremes are the
        // sample's own, not widened to zero.
        lo = hi = peaks->value(0);
        peaks->accumulate(0, n, &lo, &hi);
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
    peaks->accumulate(static_cast<int64_t>(std::floor(x0)), static_cast<int64_t>(std::floor(x1)), &lo, &hi);
    *y1 = std::max(static_cast<double>(amplitudeOf(hi)), exposed.top());
    *y2 = std::min(static_cast<double>(amplitudeOf(lo)), exposed.bottom());
}

namespace {

// Draws a polyline through device points as one-pixel lines. Steep segments
// become vertical runs filled as rectangles, one per pixel column: the raster
// engine plots a steep line pixel by pixel, which makes a waveform's outline
// (steep almost everywhere) cost milliseconds.
void drawOutline(QPainter* painter, const QPolygonF& points, const QColor& color)
{
    QVector<QRect> runs;
    QVector<QLine> shallow;
    runs.reserve(points.size());
    for (int k = 0; k + 1 < points.size(); ++k) {
        const QPoint a = points[k].toPoint();
        const QPoint b = points[k + 1].toPoint();
        const int dx = b.x() - a.x();
        const int dy = b.y() - a.y();
        if (std::abs(dy) <= std::abs(dx)) {
            shallow.append(QLine(a, b));
            continue;
        }
        if (dx == 0) {
            runs.append(QRect(a.x(), std::min(a.y(), b.y()), 1, std::abs(dy) + 1));
            continue;
        }
        // Column i of the segment holds the part of it within half a pixel
        // of its x.
        const int steps = std::abs(dx);
        const int direction = dx > 0 ? 1 : -1;
        for (int i = 0; i <= steps; ++i) {
            const double t0 = std::max(0.0, (i - 0.5) / steps);
            const double t1 = std::min(1.0, (i + 0.5) / steps);
            const int y0 = static_cast<int>(std::lround(a.y() + dy * t0));
            const int y1 = static_cast<int>(std::lround(a.y() + dy * t1));
            runs.append(QRect(a.x() + direction * i, std::min(y0, y1), 1, std::abs(y1 - y0) + 1));
        }
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawRects(runs);
    painter->setPen(QPen(color, 0));
    painter->drawLines(shallow);
}

// The pixel columns x, x + 1, ... filled with brush from their top to their
// bottom (exclusive; nothing where the bottom is not below the top). The
// raster engine fills a rectangle row by row, so one rectangle a column costs
// a call for every pixel, and a long take's columns change height from one to
// the next: the columns are set in an image and blended in one go instead.
// The image holds what the brush gives a transparent pixel, blended over
// the device as the brush blends: the pixels are the same.
void fillColumns(QPainter* painter, int x, const QVector<QPoint>& spans, const QBrush& brush)
{
    int low = 0;
    int high = 0;
    for (const QPoint& span : spans) {
        if (span.y() <= span.x())
            continue;
        if (low == high) {
            low = span.x();
            high = span.y();
        }
        low = std::min(low, span.x());
        high = std::max(high, span.y());
    }
    if (low == high)
        return;
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(Qt::transparent);
    {
        QPainter brushed(&pixel);
        brushed.fillRect(QRect(0, 0, 1, 1), brush);
    }
    const QRgb value = reinterpret_cast<const QRgb*>(pixel.constScanLine(0))[0];
    QImage columns(spans.size(), high - low, QImage::Format_ARGB32_Premultiplied);
    if (columns.isNull())
        return;
    columns.fill(Qt::transparent);
    uchar* bits = columns.bits();
    const qsizetype line = columns.bytesPerLine();
    for (int i = 0; i < spans.size(); ++i) {
        for (int y = spans[i].x(); y < spans[i].y(); ++y)
            reinterpret_cast<QRgb*>(bits + (y - low) * line)[i] = value;
    }
    painter->drawImage(QPoint(x, low), columns);
}

} // namespace

void WaveformItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    const int n = peaks->count();
    const QTransform world = painter->worldTransform();
    const double sx = world.m11();
    const double sy = world.m22();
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

    // Drawn in device pixels (the view only scales and moves the items), so
    // columns are whole pixels and outlines can be drawn as runs.
    painter->setWorldTransform(QTransform());
    if (1.0 / sx <= 1.0)
        paintSamples(painter, world, left, right, s, l, reach);
    else
        paintColumns(painter, world, exposed, left, right, s, l, reach);
    painter->setWorldTransform(world);
    painter->setBrush(fillBrush);
}

void WaveformItem::paintColumns(QPainter* painter, const QTransform& world, const QRectF& exposed, int left, int right,
                                double s, double l, double reach)
{
    const int n = peaks->count();
    const double sx = world.m11();
    const double spp = 1.0 / sx;
    const int columns = static_cast<int>(std::lround((right - left) * sx));
    const double last = n - 1;

    // One rectangle per pixel column, from the lowest to the highest value of
    // the frames under it; the outline joins the columns' tops and bottoms.
    auto deviceY = [&](double y) { return std::floor(world.dy() + y * world.m22() + 0.5); };
    const int firstColumn = static_cast<int>(std::floor(world.dx() + left * sx + 0.5));
    QVector<QPoint> spans;
    QPolygonF tops;
    QPolygonF bottoms;
    spans.reserve(columns);
    tops.reserve(columns);
    bottoms.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        const double x0 = std::max(i * spp, 0.0) + left;
        const double x1 = std::min(std::max((i + 1) * spp, 0.0) + left, last);
        double y1 = 0.0;
        double y2 = 0.0;
        spanRange(x0, x1, exposed, &y1, &y2);
        const double top = deviceY(y1);
        const double bottom = deviceY(y2);
        const int x = firstColumn + i;
        spans.append(QPoint(static_cast<int>(top), static_cast<int>(bottom)));
        tops.append(QPointF(x, top));
        bottoms.append(QPointF(x + 1, bottom));
    }
    fillColumns(painter, firstColumn, spans, fillBrush);
    drawOutline(painter, tops, linePen.color());
    drawOutline(painter, bottoms, linePen.color());

    const double loopLen = l - s;
    if (!(loopLen > 0) || !loopOverlayVisible)
        return;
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
            upper.append(world.map(QPointF(x0 + shift, y1)));
            lower.append(world.map(QPointF(x1 + shift, y2)));
        }
        drawOutline(painter, upper, overlayPen.color());
        drawOutline(painter, lower, overlayPen.color());
    };
    overlay(l, reach, -loopLen);
    const double second = std::min(loopLen / 2.0, exposed.right() - std::max<double>(left, l));
    overlay(s, second, loopLen);
}

void WaveformItem::paintSamples(QPainter* painter, const QTransform& world, int left, int right, double s, double l,
                                double reach)
{
    const double sx = world.m11();
    const int span = right - left;
    QColor boxColor(200, 200, 200, static_cast<int>(std::min(1.0, sx / 10.0) * 180.0));
    sampleBoxBrush.setColor(boxColor);

    // The area between the samples and the zero line as one polygon: with the
    // odd-even rule it covers exactly what one quadrilateral per segment would.
    QPolygonF line;
    line.reserve(span + 1);
    for (int k = 0; k <= span; ++k)
        line.append(world.map(QPointF(left + k, yAt(left + k))));
    QPolygonF area;
    area.reserve(span + 3);
    area.append(world.map(QPointF(left, 0.0)));
    area += line;
    area.append(world.map(QPointF(right, 0.0)));
    painter->setPen(Qt::NoPen);
    painter->setBrush(fillBrush);
    painter->drawPolygon(area, Qt::OddEvenFill);
    drawOutline(painter, line, linePen.color());

    // A 4 x 4 pixel box on every sample but the last one shown.
    QVector<QRectF> boxes;
    boxes.reserve(span);
    for (int k = 0; k < span; ++k)
        boxes.append(QRectF(line[k].x() - 2.0, line[k].y() - 2.0, 4.0, 4.0));
    painter->setPen(Qt::NoPen);
    painter->setBrush(sampleBoxBrush);
    painter->drawRects(boxes);
    painter->setPen(QPen(linePen.color(), 0));
    painter->drawLine(world.map(QPointF(left, 0.0)), world.map(QPointF(right, 0.0)));

    const double loopLen = l - s;
    if (!(loopLen > 0) || !loopOverlayVisible)
        return;
    const double segments = reach - 1.0;
    auto overlay = [&](int from, double shift) {
        QPolygonF points;
        for (int k = 0; k < segments; ++k) {
            if (points.isEmpty())
                points.append(world.map(QPointF(from + k + shift, yAt(from + k))));
            points.append(world.map(QPointF(from + k + 1 + shift, yAt(from + k + 1))));
        }
        drawOutline(painter, points, linePen.color());
    };
    overlay(static_cast<int>(l), -loopLen);
    overlay(static_cast<int>(s), loopLen);
}
