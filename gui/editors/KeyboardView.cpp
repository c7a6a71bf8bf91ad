#include "KeyboardView.h"

#include "KestrelvaneModel.h"
#include "KeyItem.h"

#include <QGraphicsItemGroup>
#include <QGraphicsScene>

namespace {

constexpr int kKeys = 128;
constexpr float kWhiteWidth = 15.0f;
// Where the keyboard sits: the group's left edge this far left of the
// view's centre (a single-precision constant, not half the keyboard's 1125).
constexpr float kGroupOffset = 515.2f;

} // namespace

KeyboardView::KeyboardView(QWidget* parent) : QGraphicsView(parent)
{
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setWindowTitle(tr("Keyboard"));

    keyGroup = new QGraphicsItemGroup();
    // Each key takes its own mouse and drop events.
    keyGroup->setHandlesChildEvents(false);

    // Keys change their geometry in place at every paint without telling the
    // scene, so the scene keeps no item index.
    keyScene = new QGraphicsScene(this);
    keyScene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(keyScene);
    keyScene->addItem(keyGroup);

    buildKeys();
}

KeyboardView::~KeyboardView() = default;

void KeyboardView::buildKeys()
{
    const QRectF v = mapToScene(QRect(0, 0, viewport()->width(), viewport()->height())).boundingRect();
    const float h = static_cast<float>(v.height()) * 0.9f;
    float x = 0.0f;
    std::vector<KeyItem*> made(kKeys, nullptr);
    static const int whiteOffsets[7] = {0, 2, 4, 5, 7, 9, 11};
    static const int blackOffsets[7] = {0, 1, 3, 0, 6, 8, 10};
    for (int octave = 0; octave < 14; ++octave) {
        const int created = 12 * octave; // keys made before this octave
        for (int i = 0; i < 7; ++i) {
            if (whiteOffsets[i] + created > kKeys - 1)
                break;
            KeyItem* key = new KeyItem(this, 15, static_cast<int>(h), false);
            key->setMidiNote(created + whiteOffsets[i]);
            keyGroup->addToGroup(key);
            key->setPos(static_cast<float>(v.left()) + x + kWhiteWidth * i, v.top());
            made[created + whiteOffsets[i]] = key;
        }
        int j = 0;
        for (; j < 7; ++j) {
            if (blackOffsets[j] + created > kKeys - 1)
                break;
            if (j == 0 || j == 3)
                continue; // no black key left of C and F
            KeyItem* key = new KeyItem(this, 10, static_cast<int>(h * 0.6f), true);
            key->setMidiNote(created + blackOffsets[j]);
            keyGroup->addToGroup(key);
            // Straddles the border between white slots j - 1 and j.
            key->setPos(static_cast<float>(v.left()) + x + kWhiteWidth * j - 5.25f, v.top());
            made[created + blackOffsets[j]] = key;
        }
        x += kWhiteWidth * j;
    }
    keys = made;
    rescale();
}

void KeyboardView::rescale()
{
    const QRectF v = mapToScene(viewport()->geometry()).boundingRect();
    const float h = static_cast<float>(v.height()) * 0.9f;
    for (KeyItem* key : keys)
        key->setHeight(h);
    keyGroup->setPos(static_cast<float>(v.center().x()) - kGroupOffset, 0.0);
}

void KeyboardView::repaintKeys()
{
    for (KeyItem* key : keys)
        key->update();
}

void KeyboardView::setActive()
{
    active = true;
}

void KeyboardView::deactivate()
{
    active = false;
    setKeyRange(0, kKeys - 1);
}

void KeyboardView::setKeyRange(int low, int high)
{
    rangeLow = low;
    rangeHigh = high;
    refreshKeys();
}

void KeyboardView::refreshKeys()
{
    const KVmsl_key* records = model ? model->currentKeySamples() : nullptr;
    for (int n = 0; n < kKeys; ++n) {
        KeyItem* key = keys[n];
        // Without records or outside the range (none when low > high) a key
        // is out of range.
        const bool inRange = active && records && n >= rangeLow && n <= rangeHigh;
        key->setInRange(inRange);
        key->setActivated(inRange && records[n].selected);
        key->setHasSample(inRange && records[n].hasSample);
    }
    repaintKeys();
    rescale();
}

// Only the keys whose state changes are repainted: the view repaints the
// bounding rectangle of what changed, so a chosen key costs two keys' paint,
// not the whole keyboard's.
void KeyboardView::setCurrentKey(int n)
{
    for (KeyItem* key : keys) {
        if (key->isCurrent() == (key->note() == n))
            continue;
        key->setCurrent(key->note() == n);
        key->update();
    }
}

void KeyboardView::clearCurrentKey()
{
    setCurrentKey(-1);
}

void KeyboardView::setPlayingKey(int n)
{
    for (KeyItem* key : keys) {
        if (key->isPlaying() == (key->note() == n))
            continue;
        key->setPlaying(key->note() == n);
        key->update();
    }
}

KeyItem* KeyboardView::key(int n) const
{
    return n >= 0 && n < kKeys ? keys[n] : nullptr;
}

void KeyboardView::wheelEvent(QWheelEvent*)
{
    // The keyboard neither scrolls nor zooms.
}

void KeyboardView::leaveEvent(QEvent* event)
{
    for (KeyItem* key : keys)
        key->releaseIfPressed();
    QGraphicsView::leaveEvent(event);
}

void KeyboardView::paintEvent(QPaintEvent* event)
{
    rescale();
    QGraphicsView::paintEvent(event);
}

void KeyboardView::resizeEvent(QResizeEvent*)
{
    rescale();
}
