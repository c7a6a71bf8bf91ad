// The numbered triangle that marks one loop-end candidate of the last loop
// search on a channel's zero line, the same size on screen at every zoom.
#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QObject>
#include <QRectF>
#include <QString>

class ResultMarkerItem : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)

public:
    ResultMarkerItem(const QString& text, const QColor& color);

    // Below the zero line pointing up (the upper channel), or above it
    // pointing down.
    void setBelow(bool below);
    bool isBelow() const { return below; }
    QString text() const { return label; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QString label;
    QColor color;
    QRectF rect;
    bool below = false;
};
