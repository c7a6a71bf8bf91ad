// A draggable vertical marker of the waveform view: a line through the visible
// height and an optional label box with its name and position, both of a
// constant size on screen. The item itself keeps the rules that tie markers
// together (limits, bounds, followers, pushed markers, a distance limit) and
// reports every position it takes while it is dragged.
#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

class MarkerItem : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
    Q_PROPERTY(QPointF pos READ pos WRITE setPos)
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    MarkerItem(const QString& name, const QColor& labelColor, bool showLabel, bool doubleLine);

    QString name() const { return markerName; }
    void setDisplayName(const QString& displayName);
    QString displayName() const { return shownName; }

    void setLineColor(const QColor& color);
    void setPenStyle(Qt::PenStyle style);
    void setLabelOnRight(bool onRight);
    void setLabelRow(double row);

    // Hard limits of the position, in frames.
    void setLimits(int minimum, int maximum);
    double minimumPosition() const { return minimum; }
    double maximumPosition() const { return maximum; }

    // Each replaces its whole list; the lists do not own their markers.
    void setLowerBounds(const QList<MarkerItem*>& markers);
    void setUpperBounds(const QList<MarkerItem*>& markers);
    void setFollowers(const QList<MarkerItem*>& markers);
    void setPushLeft(const QList<MarkerItem*>& markers);
    void setPushRight(const QList<MarkerItem*>& markers);
    void setDependents(const QList<MarkerItem*>& markers);
    // The marker stays within (rangeEnd - rangeStart) frames of anchor; a null
    // range marker counts as position 0, a null anchor removes the limit.
    void setDistanceLimit(MarkerItem* rangeStart, MarkerItem* rangeEnd, MarkerItem* anchor);
    bool hasDistanceLimit() const { return distanceAnchor != nullptr; }

    // The line spans top..bottom (item units); scaleX keeps its width in pixels.
    void setLineGeometry(double top, double bottom, double scaleX);
    // Top edge of a label placed in `row` (rows are 40 pixels).
    QPointF labelAnchor(double row, double scaleY) const;
    QRectF labelRectangle() const { return labelRect; }
    bool hasLabel() const { return showLabel; }
    double labelRowNumber() const { return labelRow; }
    bool isLabelOnRight() const { return labelOnRight; }
    // The label box (item units) at the view's scale, without its shift.
    QRectF restingLabelRect(double scaleX, double scaleY) const;
    // Moves the label from its row by pixels (down) and, when a column of
    // rows is full, sideways, so that it clears the labels of other markers;
    // the box it takes is known at once.
    void setLabelShift(double pixels, double scaleX, double scaleY, double sidewaysPixels = 0.0);
    double labelShift() const { return shiftPixels; }
    double labelSidewaysShift() const { return sidewaysPixels; }

    void emitValueChanged();

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void hoverEntered(const QString& name, int position);
    void hoverLeft();
    void valueTempChanged(QString name, int value);
    void valueChanged(QString name, int value);
    void rightClicked(QString name, QString displayName);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    QPointF applyDistanceLimit(const QPointF& proposed) const;
    int truncatedX() const { return static_cast<int>(x()); }

    QColor labelColor;
    QColor lineColor{255, 255, 255, 120};
    Qt::PenStyle penStyle = Qt::DashLine;
    QRectF lineRect;
    QRectF labelRect;
    QString markerName;
    QString shownName;
    bool showLabel;
    bool doubleLine;
    bool labelOnRight = false;
    double labelRow = static_cast<double>(0.2f);
    double shiftPixels = 0.0;
    double sidewaysPixels = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    QPointF lastPos;
    QList<MarkerItem*> lowerBounds;
    QList<MarkerItem*> upperBounds;
    MarkerItem* rangeStart = nullptr;
    MarkerItem* rangeEnd = nullptr;
    MarkerItem* distanceAnchor = nullptr;
    QList<MarkerItem*> followers;
    QList<MarkerItem*> pushLeft;
    QList<MarkerItem*> pushRight;
    QList<MarkerItem*> dependents;
};
