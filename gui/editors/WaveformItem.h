// One channel of the key sample shown in the waveform view. Item coordinates:
// x is the frame index, y the amplitude with positive values upward (32767 at
// -1.0, -32768 at +1.0). Only the exposed part is drawn: one filled min/max
// column per screen pixel when several frames share a pixel, the samples with
// their connecting lines when zoomed in. Also the loop overlay and the five
// numbered loop-end candidates.
#pragma once

#include "WaveformPeaks.h"

#include <QBrush>
#include <QGraphicsItem>
#include <QObject>
#include <QPen>
#include <QRectF>
#include <QVector>

#include <cstdint>
#include <memory>

class ResultMarkerItem;

class WaveformItem : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
    Q_PROPERTY(QPointF pos READ pos WRITE setPos)
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    WaveformItem();

    void createResultMarkers(bool markersBelow);
    void setResultMarkersVisible(bool visible);
    // A negative (or not a number) position hides that marker.
    void setResultMarkerPosition(int index, double position);
    const QVector<ResultMarkerItem*>& resultMarkerItems() const { return resultMarkers; }

    // Copies count 16-bit values; null empties the item.
    void setSamples(const int16_t* values, int count);
    // Shows a channel summarised elsewhere (the loaded key's display data,
    // shared with the engine); null empties the item.
    void setPeaks(std::shared_ptr<const WaveformPeaks> shared);
    int frameCount() const { return peaks->count(); }
    const WaveformPeaks& samplePeaks() const { return *peaks; }
    // The y of a 16-bit value.
    static float amplitudeOf(int16_t value)
    {
        return value >= 0 ? -static_cast<float>(value) / 32767.0f : -static_cast<float>(value) / 32768.0f;
    }

    void setLoopStart(double position);
    void setLoopEnd(double position);
    void setLoopOverlayVisible(bool visible);
    bool isLoopOverlayVisible() const { return loopOverlayVisible; }
    double loopStartPosition() const { return loopStart; }
    double loopEndPosition() const { return loopEnd; }

    // Bytes held for the sample's values and summaries (data read in place
    // is the engine's and not counted).
    size_t memoryBytes() const { return peaks->memoryBytes(); }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    // The y range of frames [x0, x1) within the exposed rectangle; every
    // range spans the zero line.
    void spanRange(double x0, double x1, const QRectF& exposed, double* y1, double* y2) const;
    double yAt(int frame) const { return amplitudeOf(peaks->value(frame)); }
    void updateOverlayRect();
    // Both paint in device pixels through the item's transform to the device;
    // s and l are the loop's start and end within the sample.
    void paintColumns(QPainter* painter, const QTransform& world, const QRectF& exposed, int left, int right,
                      double s, double l, double reach);
    void paintSamples(QPainter* painter, const QTransform& world, int left, int right, double s, double l,
                      double reach);

    // Never null: an empty channel while nothing is shown.
    std::shared_ptr<const WaveformPeaks> peaks;
    QRectF dataRect;
    QRectF overlayRect;
    bool loopOverlayVisible = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    QBrush fillBrush{QColor(45, 191, 106, 180), Qt::SolidPattern};
    QPen linePen;
    QPen overlayPen;
    QBrush sampleBoxBrush{QColor(200, 200, 200, 180), Qt::SolidPattern};
    QVector<ResultMarkerItem*> resultMarkers;
};
