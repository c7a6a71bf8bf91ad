/*
 * Paints a single key from its stored flags and translates mouse and drop events into signals
 * emitted through the view. One path, built in the constructor and replaced by setHeight, serves
 * as bounding rectangle, hit area and drawn outline, so the three cannot drift apart. A press sets
 * a flag that either the mouse release or releaseIfPressed clears, and both of these repaint the
 * key and report its note.
 */
#include "KeyItem.h"

#include "KeyboardView.h"

#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

KeyItem::KeyItem(KeyboardView* view, int width, int height, bool black)
    : view(view), width(width), height(height), black(black)
{
    path.addRect(0, 0, width, height);
    setAcceptDrops(true);
}

KeyItem::~KeyItem() = default;

void KeyItem::setHeight(double h)
{
    QPainterPath outline;
    outline.addRect(0, 0, width, black ? 0.6 * h : h);
    path = outline;
}

void KeyItem::setInRange(bool value)
{
    inRange = value;
}

void KeyItem::setActivated(bool value)
{
    activated = value;
}

void KeyItem::setCurrent(bool value)
{
    current = value;
}

void KeyItem::setHasSample(bool value)
{
    hasSample = value;
}

void KeyItem::setPlaying(bool value)
{
    playing = value;
}

void KeyItem::setMidiNote(int note)
{
    midiNote = note;
}

void KeyItem::releaseIfPressed()
{
    // The view calls this on all its keys when the mouse leaves, so the flag keeps keys that are
    // not held from reporting a release. It is cleared before the signal goes out.
    if (!pressed)
        return;
    pressed = false;
    update();
    emit view->keyReleased(static_cast<unsigned>(midiNote));
}

QRectF KeyItem::boundingRect() const
{
    return path.boundingRect();
}

QPainterPath KeyItem::shape() const
{
    return path;
}

QColor KeyItem::fillColor() const
{
    // Pressed, playing and loaded show only on keys selected for recording;
    // the first matching state wins.
    const QColor loaded(49, 204, 114);
    if (!inRange)
        return QColor(50, 50, 50);
    // A key left out of the recording selection still turns green when it is the current one, but
    // an out-of-range key has already returned grey.
    if (!activated)
        return current ? loaded : QColor(120, 120, 120);
    if (pressed)
        return black ? QColor(100, 100, 100) : QColor(220, 220, 220);
    if (playing)
        return QColor(230, 210, 50);
    if (current)
        return loaded;
    return black ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

void KeyItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // Width 0 makes a cosmetic pen, which Qt draws one pixel wide at any view scale.
    painter->setPen(QPen(Qt::black, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(fillColor());
    painter->drawPath(path);
    if (!hasSample)
        return;
    // The sample dot: a 5 x 5 square, on a white key below the black keys.
    painter->setPen(QPen(QColor(83, 160, 237), 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QRectF r = boundingRect();
    QPointF point = r.center();
    // For a white key 100 high the centre is at 50 and the dot moves to 50 + 0.3 * 100 = 80, clear
    // of the black keys, which end at 60.
    if (!black)
        point.setY(static_cast<float>(point.y()) + 0.3f * static_cast<float>(r.top() + r.height()));
    painter->drawPoint(point);
}

void KeyItem::dragEnterEvent(QGraphicsSceneDragDropEvent* event)
{
    event->setAccepted(event->proposedAction() == Qt::CopyAction);
}

void KeyItem::dropEvent(QGraphicsSceneDragDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls())
        return;
    QStringList files;
    for (const QUrl& url : data->urls())
        files << url.toLocalFile(); // empty for a URL that is not a local file
    if (!files.isEmpty())
        emit view->filesDropped(static_cast<unsigned>(midiNote), files);
}

void KeyItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Out of range the press is still taken, so this key grabs the mouse and
    // gets the release.
    if (!inRange)
        return;
    event->accept();
    pressed = true;
    const unsigned note = static_cast<unsigned>(midiNote);
    if (event->button() == Qt::LeftButton) {
        // Control must be the only modifier: with Ctrl+Shift the click counts as a plain press.
        if (event->modifiers() == Qt::ControlModifier) {
            activated = !activated;
            emit view->keyActivated(note, activated);
        } else {
            emit view->keyPressed(note);
        }
    } else if (event->button() == Qt::RightButton) {
        emit view->keySelected(note);
    }
    update();
}

void KeyItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    pressed = false;
    update();
    // A right click sends no release, matching its press, which selected the key rather than
    // playing it.
    if (event->button() == Qt::LeftButton)
        emit view->keyReleased(static_cast<unsigned>(midiNote));
}

QVariant KeyItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    return QGraphicsItem::itemChange(change, value);
}
