// One key of the virtual keyboard: a white or black piano key drawn in the
// colour of its state, turning clicks and file drops into the keyboard's key
// signals, which its view emits on its behalf. The key knows nothing of the
// model: the view sets its flags.
#pragma once

#include <QGraphicsItem>
#include <QPainterPath>

class KeyboardView;

class KeyItem : public QGraphicsItem {
public:
    // The height is used as given (the view passes 0.6 of the white keys'
    // height for a black key).
    KeyItem(KeyboardView* view, int width, int height, bool black);
    ~KeyItem() override;

    // A new outline of height h (0.6 h for a black key), without a
    // geometry-change notice: the view resizes every key before each paint
    // and runs its scene without an item index.
    void setHeight(double h);

    // These store the value only; the caller schedules the repaint.
    void setInRange(bool inRange);
    void setActivated(bool activated);
    void setCurrent(bool current);
    void setHasSample(bool hasSample);
    void setPlaying(bool playing);
    void setMidiNote(int note);

    bool isBlack() const { return black; }
    bool isInRange() const { return inRange; }
    bool isActivated() const { return activated; }
    bool isCurrent() const { return current; }
    bool hasSampleFile() const { return hasSample; }
    bool isPressed() const { return pressed; }
    bool isPlaying() const { return playing; }
    int note() const { return midiNote; }

    // A key still held is released (and its view reports the release).
    void releaseIfPressed();

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    // The fill colour for the current flags (white-key or black-key table).
    QColor fillColor() const;

    KeyboardView* view;
    QPainterPath path;
    double width;
    double height;
    bool black;
    bool activated = false;
    bool inRange = false;
    bool current = false;
    bool hasSample = false;
    bool pressed = false;
    bool playing = false;
    int midiNote = 0;
};
