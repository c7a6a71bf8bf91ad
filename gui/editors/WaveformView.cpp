/*
 * Shows one key's sample as two waveforms with draggable markers over them, scene x being the
 * frame index. Listener methods take the model's notifications, set the shared sample pointer,
 * hand the display data to both items and place the markers from the key record with their signals
 * blocked. The other way round, marker signals write to the model, and mouse drags change scale,
 * amplitude or channel distance and then store the view state. The sample pointer must be set
 * before markers are updated, and the scene rectangle before a view state is restored.
 */
#include "WaveformView.h"

#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "MarkerItem.h"
#include "MarkerPositionDialog.h"
#include "WaveformItem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_marker_ids.h"
#include "kv_records.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// How far playback has moved into a crossfade of length x, 0 .. 1. A
// crossfade of no length switches at once.
double crossfadeShare(double into, double x)
{
    // 30 frames into a crossfade of 120 give 0.25; positions before or after it are held at 0 and
    // 1.
    if (x > 0)
        return std::clamp(into / x, 0.0, 1.0);
    // At exactly the switching frame into is 0 and the share still 0; the next frame gives 1.
    return into > 0 ? 1.0 : 0.0;
}

// The comparison alone turns away zero, negatives and NaN, but infinity would pass it, hence
// isfinite.
bool finitePositive(float v)
{
    return std::isfinite(v) && v > 0.0f;
}

// A view state stored for the key that can be shown: values from a project
// file that are not finite or not positive count as none.
bool hasUsableViewState(const KVmsl_key* k)
{
    // The offset may be zero or negative, since restoreViewState uses its absolute value. A NaN in
    // the tag fails the comparison and so counts as no state.
    return k->viewStateTag >= 1.0f && finitePositive(k->viewScaleX) && finitePositive(k->viewScaleY)
           && finitePositive(k->waveScaleY) && std::isfinite(k->waveOffsetY);
}

} // namespace

// The scene and its items are built here, before a model can be set, because the notification
// handlers use the two waveform items and the markers without testing for null.
WaveformView::WaveformView(QWidget* parent) : QGraphicsView(parent)
{
    // Label places and range connectors depend on the whole view, so a partial repaint would leave
    // old pieces of them standing.
    setViewportUpdateMode(FullViewportUpdate);
    // Qt then does not save the painter around items and foreground: whatever paints here must set
    // the pen and brush it needs and not count on finding defaults.
    setOptimizationFlag(DontSavePainterState);
    // Hidden bars still work: their values scroll the view, and saveViewState stores the
    // horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragMode(ScrollHandDrag);

    waveformScene = new QGraphicsScene(this);
    // The scene holds few items and they move often, so a plain list costs less than keeping a
    // search tree up to date.
    waveformScene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(waveformScene);
    setupScene();

    // 8 ms is about 125 updates a second, more often than most screens refresh.
    playTimer.setInterval(8);
    connect(&playTimer, &QTimer::timeout, this, &WaveformView::onPlayIndicatorTimer);
}

// The model must not keep calling a view that is gone.
WaveformView::~WaveformView()
{
    if (model)
        model->removeListener(this);
}

// The old model is left before the new one is joined, so setting the same model twice still
// registers the view once. Null only detaches.
void WaveformView::setModel(KestrelvaneModel* m)
{
    if (model)
        model->removeListener(this);
    model = m;
    if (model)
        model->addListener(this);
}

// The scene takes ownership of the marker, and the map holds a plain pointer to it under its name.
// The name must be unique, as a second insert under it would replace the first entry.
MarkerItem* WaveformView::addMarker(const QString& name, const QColor& labelColor, bool label, bool doubleLine)
{
    auto* marker = new MarkerItem(name, labelColor, label, doubleLine);
    waveformScene->addItem(marker);
    marker->setPos(0, 0);
    markers.insert(name, marker);
    return marker;
}

// Runs once, from the constructor. The markers have to exist before the tables and rules further
// down, which look them up through item().
void WaveformView::setupScene()
{
    upperWaveform = new WaveformItem;
    upperWaveform->createResultMarkers(true);
    waveformScene->addItem(upperWaveform);
    upperWaveform->setPos(0, 0);
    lowerWaveform = new WaveformItem;
    lowerWaveform->createResultMarkers(false);
    waveformScene->addItem(lowerWaveform);
    lowerWaveform->setPos(0, 0);

    const QColor main(100, 126, 141, 200);
    const QColor window(150, 166, 141, 200);
    // Relies on the order of kKVmarkers: the first 13 entries are the labelled markers besides the
    // cursor, and the first 8 of those get the main colour.
    for (int i = 0; i < 13; ++i) {
        const QString name = QString::fromLatin1(kKVmarkers[i].name);
        MarkerItem* m = addMarker(name, i < 8 ? main : window, true, false);
        // Only the shown text is changed, so Loop_In reads "Loop In". The unchanged name stays the
        // key of the map and the name the signals are matched by.
        QString shown = name;
        shown.replace(QLatin1Char('_'), QLatin1Char(' '));
        shown.replace(QStringLiteral("Search"), QStringLiteral("S"));
        m->setDisplayName(shown);
    }
    addMarker(markerName(KVmarker::Cursor), QColor(200, 50, 50, 200), true, true);
    for (KVmarker indicator : {KVmarker::Play, KVmarker::Play2}) {
        MarkerItem* m = addMarker(markerName(indicator), Qt::white, false, false);
        m->setLineColor(QColor(255, 255, 0, 240));
        m->setPenStyle(Qt::SolidLine);
    }
    // Play2 stays transparent until onPlayIndicatorTimer gives it a share of a loop crossfade.
    item(KVmarker::Play2)->setOpacity(0.0);
    // The two playback indicators stay unconnected: the timer moves them constantly, and a
    // connected one would be treated as a marker the user has edited.
    for (MarkerItem* m : qAsConst(markers)) {
        if (m == item(KVmarker::Play) || m == item(KVmarker::Play2))
            continue;
        connect(m, &MarkerItem::hoverEntered, this, &WaveformView::onMarkerHoverEntered);
        connect(m, &MarkerItem::hoverLeft, this, &WaveformView::onMarkerHoverLeft);
        connect(m, &MarkerItem::valueChanged, this, &WaveformView::onMarkerValueChanged);
        connect(m, &MarkerItem::valueTempChanged, this, &WaveformView::onMarkerValueTempChanged);
        connect(m, &MarkerItem::rightClicked, this, &WaveformView::onMarkerRightClicked);
    }

    // The set is created in a fixed order, so later markers are drawn above
    // earlier ones.
    const struct {
        KVmarker marker;
        double row;
        bool right;
    } looks[] = {{KVmarker::NoteIn, 2, false},         {KVmarker::NoteOut, 2, true},
                 {KVmarker::LoopIn, 3, false},         {KVmarker::LoopOut, 3, true},
                 {KVmarker::LoopXFade1, 4, false},     {KVmarker::LoopXFade2, 4, true},
                 {KVmarker::ReleaseIn, 5, false},      {KVmarker::ReleaseOut, 5, true},
                 {KVmarker::SilenceIn, -1, false},     {KVmarker::SilenceOut, -1, true},
                 {KVmarker::LoopSearchIn, -2, false},  {KVmarker::LoopSearchOut, -2, true},
                 {KVmarker::LoopSearchLen, -3, false}, {KVmarker::Cursor, 1, false}};
    // The two ends of a range share a row, the start with its label on the left and the end with
    // its label on the right, so the labels point away from each other.
    for (const auto& look : looks) {
        MarkerItem* m = item(look.marker);
        m->setLabelRow(look.row);
        m->setLabelOnRight(look.right);
    }
    // Both carry the same text for a forward loop. applyLoopModeToCrossfade renames the second one
    // when the mode is another.
    item(KVmarker::LoopXFade1)->setDisplayName(QStringLiteral("X-Fade"));
    item(KVmarker::LoopXFade2)->setDisplayName(QStringLiteral("X-Fade"));

    MarkerItem* noteIn = item(KVmarker::NoteIn);
    MarkerItem* noteOut = item(KVmarker::NoteOut);
    MarkerItem* loopIn = item(KVmarker::LoopIn);
    MarkerItem* loopOut = item(KVmarker::LoopOut);
    MarkerItem* xfade1 = item(KVmarker::LoopXFade1);
    MarkerItem* xfade2 = item(KVmarker::LoopXFade2);
    MarkerItem* searchIn = item(KVmarker::LoopSearchIn);
    MarkerItem* searchOut = item(KVmarker::LoopSearchOut);
    MarkerItem* searchLen = item(KVmarker::LoopSearchLen);

    noteIn->setUpperBounds({noteOut});
    // The far loop marker first: when Note_In jumps past Loop_Out in one
    // move, Loop_In must not be stopped by the Loop_Out that is still behind.
    noteIn->setPushRight({loopOut, loopIn});
    noteOut->setLowerBounds({noteIn});
    // The same order seen from the right: Loop_In is now the far marker, so it comes first.
    noteOut->setPushLeft({loopIn, loopOut});
    loopIn->setLowerBounds({noteIn});
    loopIn->setUpperBounds({loopOut});
    loopIn->setFollowers({xfade1, searchLen});
    loopIn->setPushRight({xfade2});
    loopIn->setDependents({xfade2});
    loopOut->setLowerBounds({loopIn});
    loopOut->setUpperBounds({noteOut});
    loopOut->setFollowers({xfade2});
    loopOut->setPushLeft({xfade1});
    xfade1->setLowerBounds({loopIn});
    xfade1->setUpperBounds({xfade2});
    xfade1->setDistanceLimit(nullptr, loopIn, loopIn);
    xfade2->setLowerBounds({loopIn, xfade1});
    xfade2->setUpperBounds({loopOut});
    // This is the forward loop's limit. applyLoopModeToCrossfade sets it again for that mode and
    // removes it for the others, so a change here has to be made there too.
    xfade2->setDistanceLimit(nullptr, loopIn, loopOut);
    item(KVmarker::ReleaseIn)->setUpperBounds({item(KVmarker::ReleaseOut)});
    item(KVmarker::ReleaseOut)->setLowerBounds({item(KVmarker::ReleaseIn)});
    item(KVmarker::SilenceIn)->setPushRight({item(KVmarker::SilenceOut)});
    item(KVmarker::SilenceOut)->setLowerBounds({item(KVmarker::SilenceIn)});
    // Two lower bounds: the search window may begin neither before the note nor before the marker
    // of the search length.
    searchIn->setLowerBounds({noteIn, searchLen});
    searchIn->setUpperBounds({searchOut});
    searchOut->setLowerBounds({searchIn});
    searchOut->setUpperBounds({noteOut});
    searchLen->setLowerBounds({loopIn});
    searchLen->setUpperBounds({loopOut});

    waveformsVisible = false;
    upperWaveform->hide();
    lowerWaveform->hide();
    setMarkersVisible(false);
}

// The key whose record may be used for storing a view state, playing and the position dialog. It
// is stricter than testing sample alone: the audio data must be there and the record must be the
// one the model has loaded. Callers must expect null.
const KVmsl_key* WaveformView::shownKey() const
{
    if (!sample || !sample->data || !sample->keyRecord())
        return nullptr;
    // storeKeyViewState takes no key, so with another record loaded in the model this view's scale
    // could be stored for the wrong key. Without a model the test is skipped.
    if (model && model->loadedKeyRecord() != sample->keyRecord())
        return nullptr;
    return sample->keyRecord();
}

// Needs only a record, not the data or the model's agreement, and gives no loop when nothing is
// shown, so callers need no null test.
int WaveformView::shownLoopMode() const
{
    return sample && sample->keyRecord() ? static_cast<int>(sample->keyRecord()->loopMode) : static_cast<int>(KV_LOOP_NONE);
}

// In scene units: x in frames, y in units that depend on the vertical zoom. It changes with every
// scroll, zoom or resize, so it is asked for anew each time.
QRectF WaveformView::visibleSceneRect() const
{
    return mapToScene(viewport()->rect()).boundingRect();
}

size_t WaveformView::sampleMemoryBytes() const
{
    return upperWaveform->memoryBytes() + lowerWaveform->memoryBytes();
}

// ---------------------------------------------------------------------------
// Showing a key sample

void WaveformView::updateWaveformsFromSample(const KVsample* s)
{
    // A take without display data leaves the view as it was, including a loading or error text.
    if (!s || !s->display)
        return;
    unreadableText.clear();
    loadingText.clear();
    // Set before the calls below, because shownLoopMode, updateResultMarkers and
    // setWaveformsVisible read this field and not the argument.
    sample = s;
    // A back-and-forth loop's first X-fade shows with its group. The group
    // may have been set while no take was shown (the take on its way), which
    // hides that X-fade: it follows the take that has arrived.
    item(KVmarker::LoopXFade1)
        ->setProperty("isVisible", item(KVmarker::LoopIn)->property("isVisible").toBool() &&
                                       shownLoopMode() == KV_LOOP_FORWARD_BACKWARD);
    // The items share the engine's display data of the key: nothing is
    // copied, and the previous key's data goes when the last holder lets go.
    const std::shared_ptr<const KVsampleDisplay>& d = s->display;
    // Each pointer refers to one channel but shares ownership of the whole display object, so
    // either item keeps both channels alive.
    upperWaveform->setPeaks(std::shared_ptr<const WaveformPeaks>(d, &d->left));
    lowerWaveform->setPeaks(std::shared_ptr<const WaveformPeaks>(d, &d->right));
    updateMarkers(s);

    // Far beyond both ends of the sample, so the view can scroll and zoom out
    // there; the height stays as it is.
    const double n = std::max(s->frames, 0);
    const QRectF r = waveformScene->sceneRect();
    // For 1000 frames the left edge is -100000 and the width 201000, so the right edge is 101000,
    // 100 sample lengths past the end. It must be set before setWaveformsVisible, because centring
    // and the stored scroll value are limited by this rectangle.
    waveformScene->setSceneRect(-100.0 * n, r.y(), static_cast<float>(101.0 * n) + 100.0 * n, r.height());

    upperWaveform->setResultMarkersVisible(resultMarkersVisible);
    lowerWaveform->setResultMarkersVisible(resultMarkersVisible);
    if (resultMarkersVisible)
        updateResultMarkers();
    // Comes last: it fits or restores the view, which needs the new peaks, the scene rectangle and
    // the record.
    setWaveformsVisible(true);
}

// The second X-fade marker stands for one of two lengths. In a forward loop it is the ordinary
// crossfade with a distance limit; in any other mode, no loop included, it carries the
// back-and-forth label and no limit.
void WaveformView::applyLoopModeToCrossfade(int loopMode)
{
    MarkerItem* xfade2 = item(KVmarker::LoopXFade2);
    if (loopMode == KV_LOOP_FORWARD) {
        xfade2->setDisplayName(QStringLiteral("X-Fade"));
        xfade2->setDistanceLimit(nullptr, item(KVmarker::LoopIn), item(KVmarker::LoopOut));
    } else {
        xfade2->setDisplayName(QStringLiteral("BF-X-Fade"));
        xfade2->setDistanceLimit(nullptr, nullptr, nullptr);
    }
    // The request is kept apart from the result, so an overlay switched off by another loop mode
    // comes back with the next forward loop.
    loopOverlayVisible = loopOverlayRequested && loopMode == KV_LOOP_FORWARD;
    upperWaveform->setLoopOverlayVisible(loopOverlayVisible);
    lowerWaveform->setLoopOverlayVisible(loopOverlayVisible);
}

// Takes every position from the key record, never from the markers, so the record must already
// hold a change when this is called. It also applies the loop mode found in the record.
void WaveformView::updateMarkers(const KVsample* s)
{
    if (!s || !s->keyRecord())
        return;
    const KVmsl_key& k = *s->keyRecord();
    // The last valid frame: 999 for 1000 frames, and 0 for an empty sample.
    const int maxPosition = std::max(s->frames - 1, 0);
    // 64-bit sums: the record's values come from project files.
    const auto position = [&](KVmarker marker) -> double {
        switch (marker) {
        case KVmarker::NoteIn: return k.Note_In;
        case KVmarker::NoteOut: return k.Note_Out;
        case KVmarker::LoopIn: return k.Loop_In;
        case KVmarker::LoopOut: return k.Loop_Out;
        // With Loop_In 1000 and a length of 200 the marker stands at 1200. In the other modes it
        // is not shown and rests at 0.
        case KVmarker::LoopXFade1:
            return k.loopMode == KV_LOOP_FORWARD_BACKWARD ? double(k.Loop_In) + k.xfadeLength : 0.0;
        // Measured back from the loop end: Loop_Out 5000 with a length of 200 gives 4800. Which
        // length field counts depends on the mode, so a change of mode moves the marker.
        case KVmarker::LoopXFade2:
            return double(k.Loop_Out) - (k.loopMode == KV_LOOP_FORWARD ? k.xfadeLength : k.bfXfadeLength);
        case KVmarker::ReleaseIn: return k.Release_In;
        case KVmarker::ReleaseOut: return k.Release_Out;
        case KVmarker::SilenceIn: return k.Silence_In;
        case KVmarker::SilenceOut: return k.Silence_Out;
        case KVmarker::LoopSearchIn: return k.LoopSearch_In;
        case KVmarker::LoopSearchOut: return k.LoopSearch_Out;
        // Shown where setMarker reads it back from (Loop_In + length), so a
        // save and reload never moves it.
        case KVmarker::LoopSearchLen: return double(k.Loop_In) + k.LoopSearch_Len;
        // These have no position of their own in the record and take the cursor's.
        case KVmarker::Cursor:
        case KVmarker::Play:
        case KVmarker::Play2: break;
        }
        return k.Cursor;
    };

    // The crossfade's limit and label follow the key shown, whatever mode the
    // previous key had.
    applyLoopModeToCrossfade(k.loopMode);
    for (const KVmarkerEntry& entry : kKVmarkers) {
        MarkerItem* m = item(entry.marker);
        // A signal from here would reach onMarkerValueTempChanged and write positions back to the
        // model while the set is only half placed.
        m->blockSignals(true);
        // The limits come before the position, so the new position is not held to the length of
        // the previous sample.
        m->setLimits(0, maxPosition);
        m->setPos(position(entry.marker), 0);
        // With signals blocked the usual way to the overlay, through onMarkerValueTempChanged, is
        // closed, so the loop's ends are handed to the items directly.
        if (entry.marker == KVmarker::LoopIn) {
            upperWaveform->setLoopStart(k.Loop_In);
            lowerWaveform->setLoopStart(k.Loop_In);
        } else if (entry.marker == KVmarker::LoopOut) {
            upperWaveform->setLoopEnd(k.Loop_Out);
            lowerWaveform->setLoopEnd(k.Loop_Out);
        }
    }
    // Released only after the last marker is placed, so one already placed stays silent if placing
    // a later one moves it.
    for (MarkerItem* m : qAsConst(markers))
        m->blockSignals(false);
}

void WaveformView::updateResultMarkers()
{
    // Positions are not kept up to date while the candidates are hidden; the methods that show
    // them call this again.
    if (!resultMarkersVisible || !sample || !sample->keyRecord())
        return;
    for (int i = 0; i < KV_LOOP_CANDIDATES; ++i) {
        const double candidate = sample->keyRecord()->loopOutCandidates[i];
        upperWaveform->setResultMarkerPosition(i, candidate);
        lowerWaveform->setResultMarkerPosition(i, candidate);
    }
}

void WaveformView::setResultMarkersVisible(bool visible)
{
    // The flag is stored first because updateResultMarkers returns at once while it is false.
    resultMarkersVisible = visible;
    upperWaveform->setResultMarkersVisible(visible);
    lowerWaveform->setResultMarkersVisible(visible);
    if (visible)
        updateResultMarkers();
}

// ---------------------------------------------------------------------------
// Visibility

void WaveformView::setMarkersVisible(bool visible)
{
    // The "isVisible" property holds what the marker's group asked for, while setVisible decides
    // what is drawn now. Hiding everything therefore loses no choice, and a marker whose property
    // was never set stays hidden.
    for (MarkerItem* m : qAsConst(markers))
        m->setVisible(visible && m->property("isVisible").toBool());
    if (visible)
        updateMarkerGeometry(visibleSceneRect());
}

// Takes either a single marker's name (cursor and the play indicators) or a group such as "Loop",
// whose markers are found by adding suffixes. Each marker's choice is also kept in its property,
// from which setMarkersVisible brings it back.
void WaveformView::setMarkerGroupVisible(const QString& group, bool visible)
{
    // Covers the search markers too, as their names also begin with Loop. The reduced value is
    // what gets stored, so the group must be set again once the key has a loop.
    if (sample && group.startsWith(QLatin1String("Loop")))
        visible = visible && shownLoopMode() != KV_LOOP_NONE;
    // The start value only has to differ from the three single markers: a group name such as
    // "Loop" is not a marker and then goes on to the suffix branch.
    KVmarker single = KVmarker::NoteIn;
    KVmarker_fromName(group.toStdString(), &single);
    if (single == KVmarker::Cursor || single == KVmarker::Play || single == KVmarker::Play2) {
        if (MarkerItem* m = item(single)) {
            m->setVisible(visible);
            m->setProperty("isVisible", visible);
        }
    } else {
        for (const char* suffix : {"_In", "_Out", "_XFade1", "_XFade2", "_Len"}) {
            MarkerItem* m = markers.value(group + QLatin1String(suffix));
            // Few groups have all five suffixes: "Note", for example, has just its In and Out
            // markers.
            if (!m)
                continue;
            bool value = visible;
            if (qstrcmp(suffix, "_XFade1") == 0)
                value = visible && sample && shownLoopMode() == KV_LOOP_FORWARD_BACKWARD;
            m->setVisible(value);
            m->setProperty("isVisible", value);
        }
    }
    // updateMarkerGeometry skips hidden markers, so those that have just appeared still carry the
    // lines of an older view.
    if (visible)
        updateMarkerGeometry(visibleSceneRect());
    // The range connectors are drawn over the items: the whole viewport is
    // painted again (the view paints no less). Not through the scene: its
    // update paints the window at once on the next turn, before the scene
    // has taken in the items changed with this, which then paint it again.
    viewport()->update();
}

void WaveformView::setWaveformsVisible(bool visible)
{
    waveformsVisible = visible;
    upperWaveform->setVisible(visible);
    lowerWaveform->setVisible(visible);
    // Markers stay hidden while the scale and position change, and come back once the view is
    // final, so their lines and labels are worked out for the view that is shown.
    setMarkersVisible(false);
    if (!visible)
        return;
    const KVmsl_key* k = sample ? sample->keyRecord() : nullptr;
    if (!k || !hasUsableViewState(k))
        fitToView(0);
    else
        restoreViewState();
    setMarkersVisible(true);
}

void WaveformView::updateMarkerGeometry(const QRectF& rect)
{
    const double scaleX = transform().m11();
    // Written this way round so that NaN is turned away along with zero and negative scales.
    if (!(scaleX > 0))
        return;
    for (MarkerItem* m : qAsConst(markers)) {
        if (!m->isVisible())
            continue;
        // The line has to cover the visible height, so the top and bottom of the view are turned
        // into the marker's own coordinates.
        const double top = m->mapFromScene(rect.topLeft()).y();
        const double bottom = m->mapFromScene(rect.bottomRight()).y();
        m->setLineGeometry(top, bottom, scaleX);
    }
    placeLabels();
}

void WaveformView::placeLabels()
{
    // Includes the scrolling as well as the scale, so the rectangles below are in viewport pixels
    // and can be compared with the viewport's height.
    const QTransform toViewport = viewportTransform();
    const double sx = toViewport.m11();
    const double sy = toViewport.m22();
    if (!(sx > 0) || !(sy > 0))
        return;
    // Labels keep their rows while those are free. One that would cover a
    // label placed before it (in the set's order) moves to the nearest free
    // place just above or below a placed label, inside the view; when its
    // column is full, also sideways, away from its line. So every label can
    // be read and grabbed, even when a short view brings the rows from the
    // top and the bottom together or a short loop brings its markers'.
    const double gap = 4.0;
    const double height = viewport()->height();
    QList<QRectF> placed;
    for (const KVmarkerEntry& entry : kKVmarkers) {
        MarkerItem* m = markers.value(QString::fromLatin1(entry.name));
        if (!m || !m->hasLabel())
            continue;
        if (!m->isVisible()) {
            // A hidden label takes up no place and loses its old shift, so it starts from its own
            // row when it is shown again.
            m->setLabelShift(0.0, sx, sy);
            continue;
        }
        // Measured from the label's own row and not from where the last pass put it, so repeated
        // paints do not make labels wander.
        const QRectF resting = toViewport.mapRect(m->mapRectToScene(m->restingLabelRect(sx, sy)));
        auto isFree = [&](const QRectF& r) {
            // Half the gap is added on each side. A candidate placed exactly 4 pixels away reaches
            // 2 pixels towards its neighbour and still counts as free.
            const QRectF wider = r.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2);
            for (const QRectF& other : qAsConst(placed))
                if (wider.intersects(other))
                    return false;
            return true;
        };
        QPointF shift;
        if (!isFree(resting)) {
            // The resting coordinates are the first candidates, so a move straight up or down, or
            // straight sideways, is among the pairs tried.
            QVector<double> tops{resting.top()};
            QVector<double> lefts{resting.left()};
            for (const QRectF& other : qAsConst(placed)) {
                // Beside a placed label from 40 to 60 pixels, a label 20 high gets the tops 64,
                // just below it, and 16, just above it.
                tops << other.bottom() + gap << other.top() - gap - resting.height();
                lefts << (m->isLabelOnRight() ? other.right() + gap : other.left() - gap - resting.width());
            }
            bool found = false;
            double best = 0.0;
            for (double left : qAsConst(lefts)) {
                for (double top : qAsConst(tops)) {
                    if (top < 0.0 || top + resting.height() > height)
                        continue;
                    const QPointF moved(left - resting.left(), top - resting.top());
                    // Sideways costs more than up or down: the label leaves its line.
                    const double cost = 4.0 * std::abs(moved.x()) + std::abs(moved.y());
                    // Moving 10 pixels sideways costs as much as 40 up or down. Equal costs keep
                    // the place found first, and the cheap comparison is made before the search
                    // through the placed labels.
                    if ((found && cost >= best) || !isFree(resting.translated(moved)))
                        continue;
                    best = cost;
                    shift = moved;
                    found = true;
                }
            }
        }
        // If no free place was found the shift is still zero and the label stays on its row,
        // overlapping. It is added to the placed ones all the same, so later labels keep clear of
        // it.
        m->setLabelShift(shift.y(), sx, sy, shift.x());
        placed << resting.translated(shift);
    }
}

// Left empty so that no scene background is painted behind the items.
void WaveformView::drawBackground(QPainter*, const QRectF&) {}

void WaveformView::drawForeground(QPainter* painter, const QRectF&)
{
    // An error takes precedence over progress, so the methods that set one text must clear the
    // other.
    const QString& note = unreadableText.isEmpty() ? loadingText : unreadableText;
    if (!waveformsVisible && !note.isEmpty()) {
        painter->save();
        // The painter arrives in scene coordinates, where the text would be stretched by the zoom.
        // The rectangle is in viewport pixels.
        painter->resetTransform();
        painter->setPen(palette().color(QPalette::Text));
        painter->drawText(viewport()->rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, note);
        painter->restore();
    }
    if (!waveformsVisible)
        return;
    auto visible = [this](KVmarker marker) { return item(marker)->isVisible(); };
    auto connect = [&](KVmarker from, KVmarker to, double row, double offset, KVmarker owner) {
        // placeLabels may have moved the owner's label off its row; taking its shift from the
        // offset moves the connector by the same number of pixels in the same direction.
        drawRangeConnector(painter, item(from), item(to), row, offset - item(owner)->labelShift());
    };
    // Each connector runs at the height of the label row it belongs to.
    if (visible(KVmarker::NoteIn))
        connect(KVmarker::NoteIn, KVmarker::NoteOut, 1, 25, KVmarker::NoteIn);
    if (visible(KVmarker::LoopIn))
        connect(KVmarker::LoopIn, KVmarker::LoopOut, 2, 25, KVmarker::LoopIn);
    if (visible(KVmarker::SilenceIn))
        connect(KVmarker::SilenceIn, KVmarker::SilenceOut, -1, -16, KVmarker::SilenceIn);
    if (visible(KVmarker::LoopSearchIn))
        connect(KVmarker::LoopSearchIn, KVmarker::LoopSearchOut, -2, -16, KVmarker::LoopSearchIn);
    // Joins markers of two groups, the loop and the search, which are switched separately, so both
    // have to be visible.
    if (visible(KVmarker::LoopIn) && visible(KVmarker::LoopSearchLen))
        connect(KVmarker::LoopIn, KVmarker::LoopSearchLen, -3, 0, KVmarker::LoopSearchLen);
    if (visible(KVmarker::LoopIn) && visible(KVmarker::LoopXFade1))
        connect(KVmarker::LoopIn, KVmarker::LoopXFade1, 3, 40, KVmarker::LoopXFade1);
    if (visible(KVmarker::LoopOut) && visible(KVmarker::LoopXFade2))
        connect(KVmarker::LoopXFade2, KVmarker::LoopOut, 3, 40, KVmarker::LoopXFade2);
}

// The offset is in pixels, with positive values upward, and dividing by the vertical scale turns
// it into scene units: 25 pixels at a scale of 0.5 are 50 units.
void WaveformView::drawRangeConnector(QPainter* painter, MarkerItem* from, MarkerItem* to, double row,
                                      double offset)
{
    const double sy = painter->transform().m22();
    if (!(sy > 0))
        return;
    const QPointF a = from->mapToScene(from->labelAnchor(row, sy));
    const QPointF b = to->mapToScene(to->labelAnchor(row, sy));
    QPen pen(QColor(255, 255, 255, 255), 3);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(QBrush(Qt::white, Qt::SolidPattern));
    painter->drawLine(QPointF(a.x(), a.y() - offset / sy), QPointF(b.x(), b.y() - offset / sy));
}

// ---------------------------------------------------------------------------
// Model notifications

void WaveformView::onKeySampleLoaded(const KVsample* s)
{
    updateWaveformsFromSample(s);
}

// The items share ownership of the display data, so both have to be emptied before the view has
// let go of it.
void WaveformView::onKeySampleReleasing()
{
    // Nothing is drawn before the next key's take arrives (or its error).
    upperWaveform->setPeaks(nullptr);
    lowerWaveform->setPeaks(nullptr);
}

void WaveformView::onKeySampleLoading(int key, float fraction)
{
    // Painted again only when the whole percent shown changes.
    const QString text = tr("Loading key %1 (%2): %3 %")
                             .arg(key)
                             .arg(QString::fromStdString(ModelValues::noteName(key)))
                             .arg(static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * 100.0f));
    // 0.421 and 0.428 both give 42, so the second call ends here. While a waveform is still shown
    // the call goes on even with the same text, since the old key has yet to be cleared away.
    if (text == loadingText && !waveformsVisible)
        return;
    playTimer.stop();
    // With no sample set, mouse presses and the marker notifications return early until the next
    // take arrives.
    sample = nullptr;
    unreadableText.clear();
    loadingText = text;
    // The empty editor's markers go as well: the text is shown alone.
    setWaveformsVisible(false);
    viewport()->update();
}

void WaveformView::onKeySampleUnreadable(int key, const std::string& reason)
{
    // Nothing of the previous key stays: its data, markers and view.
    playTimer.stop();
    loadingText.clear();
    sample = nullptr;
    upperWaveform->setPeaks(nullptr);
    lowerWaveform->setPeaks(nullptr);
    // drawForeground shows the text only while the waveforms are hidden.
    setWaveformsVisible(false);
    unreadableText = tr("Key %1 (%2) cannot be shown: its WAV file cannot be read.\n\n%3")
                         .arg(key)
                         .arg(QString::fromStdString(ModelValues::noteName(key)), QString::fromStdString(reason));
    viewport()->update();
}

void WaveformView::onLoopOutChanged()
{
    if (!sample)
        return;
    // The loop end and the candidates are both read from the record, so it must have been updated
    // before this call.
    updateMarkers(sample);
    upperWaveform->setResultMarkersVisible(resultMarkersVisible);
    lowerWaveform->setResultMarkersVisible(resultMarkersVisible);
    if (resultMarkersVisible)
        updateResultMarkers();
}

void WaveformView::onNoteMarkersDetected()
{
    // The detected positions are not passed in; they are read from the key record.
    if (sample)
        updateMarkers(sample);
}

void WaveformView::onReleaseMarkersDetected()
{
    if (sample)
        updateMarkers(sample);
}

void WaveformView::onReleaseEnabledChanged(bool enabled)
{
    if (!sample)
        return;
    updateMarkers(sample);
    setMarkerGroupVisible(QStringLiteral("Release"), enabled);
}

void WaveformView::onKeyRecordChanged(int key)
{
    // A job or a take gave the shown key a new record: every marker and the
    // crossfade's kind follow it, as when the key was chosen.
    if (!sample || !sample->keyRecord() || sample->key != static_cast<uint32_t>(key))
        return;
    applyLoopModeToCrossfade(sample->keyRecord()->loopMode);
    updateMarkers(sample);
}

void WaveformView::onLoopModeChanged(int mode)
{
    if (!sample)
        return;
    applyLoopModeToCrossfade(mode);
    // The second X-fade marker is placed from a different length field in each mode, so it has to
    // be moved and not only renamed.
    updateMarkers(sample);
}

// ---------------------------------------------------------------------------
// Placement keys

bool WaveformView::placementKeyHeld() const
{
    return noteKeyHeld || loopKeyHeld || releaseKeyHeld || xfadeKeyHeld || bfXfadeKeyHeld;
}

void WaveformView::clearPlacementKeys()
{
    // savedCursor belongs to a held key. Without one, restoring it would bring back a cursor from
    // some earlier moment.
    if (!placementKeyHeld())
        return;
    noteKeyHeld = loopKeyHeld = releaseKeyHeld = xfadeKeyHeld = bfXfadeKeyHeld = false;
    viewport()->setCursor(savedCursor);
}

// One table for press and release, so both act on the same flag. Null means the key places
// nothing.
bool* WaveformView::placementFlag(int key)
{
    switch (key) {
    case Qt::Key_B: return &bfXfadeKeyHeld;
    case Qt::Key_L: return &loopKeyHeld;
    case Qt::Key_N: return &noteKeyHeld;
    case Qt::Key_R: return &releaseKeyHeld;
    case Qt::Key_X: return &xfadeKeyHeld;
    default: return nullptr;
    }
}

void WaveformView::keyPressEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // An exact comparison: Control alone or Shift alone is stopped here, while other combinations
    // go on. The event is already accepted, so it does not travel to the parent widget.
    if (modifiers == Qt::ControlModifier || modifiers == Qt::ShiftModifier)
        return;
    bool* flag = placementFlag(event->key());
    if (!flag)
        return;
    // The cursor to go back to is the one from before any placement key.
    if (!placementKeyHeld())
        savedCursor = viewport()->cursor();
    // At most one flag is set at a time, the last key pressed winning. This must follow the test
    // above, which has to see whether a key was held before.
    noteKeyHeld = loopKeyHeld = releaseKeyHeld = xfadeKeyHeld = bfXfadeKeyHeld = false;
    *flag = true;
    viewport()->setCursor(Qt::CrossCursor);
}

void WaveformView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat()) {
        QGraphicsView::keyReleaseEvent(event);
        return;
    }
    // Cleared on every release of its key, Shift held or not: a flag left
    // set would turn the next plain click into a marker move.
    bool* flag = placementFlag(event->key());
    if (!flag)
        return;
    // With N held and then L pressed, N's flag is already clear. Releasing N must not take away
    // the cross cursor that belongs to L.
    if (!*flag)
        return;
    *flag = false;
    viewport()->setCursor(savedCursor);
}

void WaveformView::focusOutEvent(QFocusEvent* event)
{
    // A key released while another window has the focus is never seen here.
    clearPlacementKeys();
    QGraphicsView::focusOutEvent(event);
}

void WaveformView::enterEvent(QEvent* event)
{
    // The placement keys reach the view only while it has the focus; taking it on entry makes them
    // work without a click first.
    setFocus(Qt::OtherFocusReason);
    QGraphicsView::enterEvent(event);
}

// The wheel does nothing here; the base class would scroll the view with it.
void WaveformView::wheelEvent(QWheelEvent*) {}

// ---------------------------------------------------------------------------
// Mouse

void WaveformView::placeMarker(KVmarker marker, double x)
{
    MarkerItem* m = item(marker);
    if (!m)
        return;
    // setPos moves the marker, and the explicit signal stands for the release that ends a drag, so
    // onMarkerValueChanged can restart playback.
    m->setPos(x, 0);
    m->emitValueChanged();
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (!sample || !sample->data)
        return;
    pressLocalPos = event->localPos();
    pressGlobalPos = lastGlobalPos = event->globalPos();
    const QPointF c = QRectF(viewport()->rect()).center();
    const QPoint p = viewport()->mapFromGlobal(event->globalPos());
    // The point opposite the press across the view's centre: in a view 800 wide, a press at 300
    // gives 500. The zoom drag uses it to put the anchor back under the press. The height is that
    // of the centre, so zooming causes no vertical jump.
    zoomMirrorPoint = QPoint(static_cast<int>(2 * c.x() - p.x()), static_cast<int>(c.y()));
    zoomAnchor = mapToScene(QPoint(p.x(), static_cast<int>(c.y())));

    // Shift takes precedence over the placement keys: with the right button the drag changes the
    // amplitude, with the left the distance between the channels.
    if (event->modifiers() == Qt::ShiftModifier) {
        if (event->button() == Qt::RightButton) {
            dragMode = 3;
            savedCursor = viewport()->cursor();
            viewport()->setCursor(Qt::BlankCursor);
        } else if (event->button() == Qt::LeftButton) {
            dragMode = 4;
        }
        QGraphicsView::mousePressEvent(event);
        return;
    }

    // Both waveforms start at scene x 0 with one unit per frame, so this is the frame under the
    // pointer.
    const double x = mapToScene(event->pos()).x();
    const int loopMode = shownLoopMode();
    if (event->button() == Qt::LeftButton) {
        // A placing press is not passed on and leaves dragMode at 0, so it neither scrolls the
        // view nor grabs a marker.
        if (noteKeyHeld) {
            placeMarker(KVmarker::NoteIn, x);
        } else if (loopKeyHeld) {
            placeMarker(KVmarker::LoopIn, x);
        } else if (releaseKeyHeld) {
            placeMarker(KVmarker::ReleaseIn, x);
        } else if (bfXfadeKeyHeld) {
            if (loopMode == KV_LOOP_FORWARD_BACKWARD)
                placeMarker(KVmarker::LoopXFade2, x);
        } else if (xfadeKeyHeld) {
            // The X key sets the loop's ordinary crossfade length, whose marker is the first one
            // in a back-and-forth loop and the second in a forward loop. Without a loop the press
            // does nothing.
            if (loopMode == KV_LOOP_FORWARD_BACKWARD)
                placeMarker(KVmarker::LoopXFade1, x);
            else if (loopMode == KV_LOOP_FORWARD)
                placeMarker(KVmarker::LoopXFade2, x);
        } else {
            dragMode = 1;
            QGraphicsView::mousePressEvent(event);
        }
    } else if (event->button() == Qt::RightButton) {
        if (noteKeyHeld) {
            placeMarker(KVmarker::NoteOut, x);
        } else if (loopKeyHeld) {
            placeMarker(KVmarker::LoopOut, x);
        } else if (releaseKeyHeld) {
            // The right button sets the end of the pair whose start the left button sets. With X
            // or B held it does nothing, as a crossfade has no second end to place.
            placeMarker(KVmarker::ReleaseOut, x);
        } else if (!xfadeKeyHeld && !bfXfadeKeyHeld) {
            dragMode = 2;
            savedCursor = viewport()->cursor();
            viewport()->setCursor(Qt::BlankCursor);
            // A marker label under the pointer takes the press (its dialog).
            QGraphicsView::mousePressEvent(event);
        }
    } else {
        QGraphicsView::mousePressEvent(event);
    }
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    // Without a drag the base class gets the move, which the markers need for their hover signals.
    if (dragMode == 0) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    const QPoint g = event->globalPos();
    // Both points go through the present transform, before any case below changes it.
    const double dyScene = mapToScene(viewport()->mapFromGlobal(g)).y()
                           - mapToScene(viewport()->mapFromGlobal(lastGlobalPos)).y();
    const int dx = g.x() - lastGlobalPos.x();
    const int dy = g.y() - lastGlobalPos.y();
    lastGlobalPos = g;

    switch (dragMode) {
    case 1: {
        // Only horizontal motion reaches the hand drag and a grabbed marker.
        QMouseEvent horizontal(event->type(), QPointF(event->localPos().x(), pressLocalPos.y()),
                               event->screenPos(), event->button(), event->buttons(), event->modifiers());
        QGraphicsView::mouseMoveEvent(&horizontal);
        break;
    }
    case 2: {
        // Each step first centres the anchor, then scales, then centres the mirror point. For the
        // press at 300 above, the mirror point lies 100 pixels right of the centre, so bringing it
        // to the centre moves the anchor 100 pixels left, back to 300.
        centerOn(zoomAnchor);
        const double sx = transform().m11();
        const double sy = transform().m22();
        const WaveformItem* wider = widerWaveform();
        if (!(wider->boundingRect().width() * sx > 0))
            return;
        // Each pixel changes the scale by half a percent: 20 pixels to the right give a factor of
        // 1.1 across, and 20 upward the same in height.
        const float fx = 1.0f + 0.05f * (0.1f * static_cast<float>(dx));
        const float fy = 1.0f + 0.05f * (-0.1f * static_cast<float>(dy));
        // The horizontal scale is in pixels per frame, so 10 is the closest zoom. Dividing the
        // limited scale by the old one gives the factor that scale() needs, as it multiplies.
        const double newX = std::clamp(sx * fx, 1e-5, 10.0);
        const double newY = std::clamp(sy * fy, 0.0002, 1.0);
        double rx = newX / sx;
        const double ry = newY / sy;
        // Zooming out stops when the waveform is 100 pixels wide.
        const float width = static_cast<float>(upperWaveform->boundingRect().width() * sx);
        // At 120 pixels wide a factor of 0.8 would give 96, so it becomes 100 / 120. A waveform
        // already narrower is brought up to 100.
        if (rx < 1 && width > 0 && width * rx <= 100)
            rx = 100.0 / width;
        scale(rx, ry > 0 ? ry : 1.0);
        centerOn(mapToScene(zoomMirrorPoint));
        break;
    }
    case 3: {
        const double vs = transform().m22();
        for (WaveformItem* item : {upperWaveform, lowerWaveform}) {
            const double h = std::abs(item->boundingRect().height());
            if (!(h > 0))
                continue;
            QTransform t = item->transform();
            const double m22 = t.m22();
            // Multiplying by vs turns the scene distance back into pixels, so the drag feels the
            // same at every vertical zoom. Multiplying by m22 makes the step relative to the
            // present amplitude, and moving up enlarges it.
            const double changed = m22 + 2.0 * (dyScene / (-0.5 * h)) * m22 * vs;
            // Zero would flatten the waveform and a negative value turn it upside down. A step
            // outside the range is dropped, not limited, so the last good amplitude stays.
            if (changed > 0 && changed < 1000) {
                t.setMatrix(t.m11(), t.m12(), t.m13(), t.m21(), changed, t.m23(), t.m31(), t.m32(), t.m33());
                item->setTransform(t);
            }
        }
        break;
    }
    case 4:
        // Only a pair of channels can be moved apart. Dragging down by 10 moves them from -50 and
        // 50 to -60 and 60; the upper one never passes below 0 nor the lower one above it.
        if (upperWaveform->boundingRect().width() > 0 && lowerWaveform->boundingRect().width() > 0) {
            const float d = static_cast<float>(dyScene);
            upperWaveform->setY(std::min(upperWaveform->y() - d, 0.0));
            lowerWaveform->setY(std::max(lowerWaveform->y() + d, 0.0));
        }
        break;
    default:
        break;
    }
    // Stored at each step of a drag, so the release has nothing left to save.
    saveViewState();
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    // Where the pointer is decides the cursor after a drag, not the cursor from before it, as the
    // pointer may have come to rest on a marker.
    const Qt::CursorShape rest = hoveringMarker ? Qt::SizeHorCursor : Qt::OpenHandCursor;
    switch (dragMode) {
    case 2:
    case 3:
        viewport()->setCursor(rest);
        break;
    case 1:
    case 4:
        QGraphicsView::mouseReleaseEvent(event);
        // Set after the base class, whose hand drag puts its own cursor in place on release.
        viewport()->setCursor(rest);
        break;
    default:
        // Lets the scene end a grab that the press began (a marker label).
        QGraphicsView::mouseReleaseEvent(event);
        break;
    }
    dragMode = 0;
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    // Done before each paint, so lines and labels follow any scroll, zoom or resize without
    // separate handling.
    updateMarkerGeometry(visibleSceneRect());
    QGraphicsView::paintEvent(event);
}

// ---------------------------------------------------------------------------
// Fit and view state

WaveformItem* WaveformView::widerWaveform() const
{
    // An empty channel gives way to one that has frames; with equal widths it makes no difference
    // which is taken for the horizontal range.
    return upperWaveform->boundingRect().width() > lowerWaveform->boundingRect().width() ? upperWaveform
                                                                                         : lowerWaveform;
}

// Mode 1 is the note, 2 the loop, 3 the release, and anything else the whole waveform. The ends
// come from the markers' present positions, and the width can be zero or negative, which the
// caller has to test.
QRectF WaveformView::rangeRect(int mode) const
{
    QRectF r = widerWaveform()->boundingRect();
    KVmarker from = KVmarker::NoteIn;
    KVmarker to = KVmarker::NoteOut;
    switch (mode) {
    case 1: break;
    case 2: from = KVmarker::LoopIn; to = KVmarker::LoopOut; break;
    case 3: from = KVmarker::ReleaseIn; to = KVmarker::ReleaseOut; break;
    default: return r;
    }
    const double a = item(from)->x();
    const double b = item(to)->x();
    r.setLeft(a);
    // setLeft keeps the right edge and so changes the width, which therefore has to be set after
    // it.
    r.setWidth(b - a);
    return r;
}

void WaveformView::fitToView(int mode)
{
    QRectF r = rangeRect(mode);
    // A range without length (a note or release not set) fits the whole
    // sample instead of dividing by zero.
    if (!(r.width() >= 1))
        r = rangeRect(0);
    if (!(r.width() > 0))
        return;
    // The items' own scale and distance are cleared first, because the amplitude and the spacing
    // below are worked out from unscaled waveforms lying on y 0.
    for (WaveformItem* item : {upperWaveform, lowerWaveform}) {
        item->setTransform(QTransform());
        item->setPos(0, 0);
    }
    setMarkersVisible(false);
    // Leaves 80 pixels free on each side, so markers at the ends of the range keep clear of the
    // view's edges.
    const QRect inner = viewport()->rect().adjusted(80, 0, -80, 0);
    if (inner.width() <= 0) {
        setMarkersVisible(true);
        return;
    }
    const QRectF v = mapToScene(inner).boundingRect();
    if (!(v.width() > 0)) {
        setMarkersVisible(true);
        return;
    }
    // Relative to the present scale: 800 pixels at a scale of 0.1 show 8000 frames, so a range of
    // 4000 needs the factor 2, and at 0.2 it fills the 800 pixels.
    scale(v.width() / r.width(), 1.0);
    centerOn(r.center());

    const double h = std::max(upperWaveform->boundingRect().height(), lowerWaveform->boundingRect().height());
    if (h > 0) {
        // Each waveform gets a quarter of the visible height: with 400 units visible and a height
        // of 2, the factor 50 makes it 100 units high.
        const float s = static_cast<float>(v.height() / (4.0 * h));
        for (WaveformItem* item : {upperWaveform, lowerWaveform})
            item->setTransform(QTransform::fromScale(1.0, s), true);
    }
    if (upperWaveform->boundingRect().width() > 0 && lowerWaveform->boundingRect().width() > 0) {
        const QRectF a = upperWaveform->sceneBoundingRect();
        const QRectF b = lowerWaveform->sceneBoundingRect();
        // If both span -50 to 50 then t is 50, or 65 after the factor 1.3. The upper channel moves
        // to -115 .. -15 and the lower to 15 .. 115, leaving 30 units between them. A single
        // channel stays centred.
        double t = std::abs(b.top()) < std::abs(a.bottom()) ? a.bottom() : -b.top();
        t *= static_cast<double>(1.3f);
        upperWaveform->moveBy(0, -t);
        lowerWaveform->moveBy(0, t);
    }
    setMarkersVisible(true);
    saveViewState();
}

void WaveformView::saveViewState()
{
    // The state is the loaded key's, kept through the facade.
    if (!model || !shownKey())
        return;
    const auto orOne = [](double v) { return static_cast<float>(v == 0.0 ? 1.0 : v); };
    const float scaleX = orOne(transform().m11());
    const float scaleY = orOne(transform().m22());
    // The upper item stands for both: amplitude and distance are changed alike on the two
    // channels, so one value of each is enough.
    const float amplitude = orOne(upperWaveform->transform().m22());
    const float offset = static_cast<float>(std::abs(upperWaveform->y()));
    // Never a state that could not be shown again.
    if (!finitePositive(scaleX) || !finitePositive(scaleY) || !finitePositive(amplitude) || !std::isfinite(offset))
        return;
    model->storeKeyViewState(horizontalScrollBar()->value(), scaleX, scaleY, amplitude, offset);
}

// The counterpart of saveViewState. Usable values are tested beforehand by setWaveformsVisible;
// here only zeros are replaced by 1.
void WaveformView::restoreViewState()
{
    const KVmsl_key* k = shownKey();
    if (!k)
        return;
    const auto orOne = [](float v) { return v == 0.0f ? 1.0 : static_cast<double>(v); };
    for (WaveformItem* item : {upperWaveform, lowerWaveform})
        item->setTransform(QTransform::fromScale(1.0, orOne(k->waveScaleY)));
    // Replaces the view's scale instead of multiplying it, so nothing of the previous key's zoom
    // remains.
    setTransform(QTransform::fromScale(orOne(k->viewScaleX), orOne(k->viewScaleY)));
    const double offset = std::abs(k->waveOffsetY);
    lowerWaveform->setPos(0, offset);
    upperWaveform->setPos(0, -offset);
    // Comes last, because the range of the scroll bar follows from the scale and the scene
    // rectangle, and a value set earlier could be cut off.
    horizontalScrollBar()->setValue(k->viewScroll);
}

void WaveformView::setLoopOverlayVisible(bool visible)
{
    // Kept even when the overlay cannot be shown now, for applyLoopModeToCrossfade to use when the
    // key or the mode changes.
    loopOverlayRequested = visible;
    loopOverlayVisible = visible && sample && shownLoopMode() == KV_LOOP_FORWARD;
    upperWaveform->setLoopOverlayVisible(loopOverlayVisible);
    lowerWaveform->setLoopOverlayVisible(loopOverlayVisible);
}

// ---------------------------------------------------------------------------
// Marker signals

void WaveformView::onMarkerHoverEntered(const QString& name, int pos)
{
    // While a placement key is held the cross cursor stays, and savedCursor must keep the cursor
    // from before that key.
    if (!placementKeyHeld()) {
        savedCursor = viewport()->cursor();
        viewport()->setCursor(Qt::SizeHorCursor);
        if (model) {
            const auto* m = qobject_cast<MarkerItem*>(sender());
            model->notifyMarkerHovered(name.toStdString(), m ? m->displayName().toStdString() : std::string(), pos);
        }
    }
    hoveringMarker = true;
}

void WaveformView::onMarkerHoverLeft()
{
    if (!placementKeyHeld())
        viewport()->setCursor(Qt::OpenHandCursor);
    // Empty names tell the model that the pointer is no longer on a marker.
    if (model)
        model->notifyMarkerHovered(std::string(), std::string(), 0);
    hoveringMarker = false;
}

void WaveformView::onMarkerValueTempChanged(const QString& name, int value)
{
    KVmarker marker;
    // An unknown name leaves here, before marker, which has no starting value, is read.
    if (!KVmarker_fromName(name.toStdString(), &marker))
        return;
    // The record is written while the marker moves, not just on release, so other readers of the
    // model follow the drag.
    if (model)
        model->setMarker(marker, value);
    if (marker == KVmarker::LoopIn) {
        upperWaveform->setLoopStart(value);
        lowerWaveform->setLoopStart(value);
    } else if (marker == KVmarker::LoopOut) {
        upperWaveform->setLoopEnd(value);
        lowerWaveform->setLoopEnd(value);
    }
}

void WaveformView::onMarkerValueChanged(const QString& name, int)
{
    // Releasing a moved marker while playback runs restarts its part.
    KVmarker marker;
    // The visible Play marker serves as the sign that playback runs. The name is looked up last,
    // so marker is set whenever the switch is reached.
    if (!model || !item(KVmarker::Play)->isVisible() || !KVmarker_fromName(name.toStdString(), &marker))
        return;
    switch (marker) {
    case KVmarker::LoopIn:
    case KVmarker::LoopOut:
    case KVmarker::LoopXFade1:
    case KVmarker::LoopXFade2: model->playLoop(); break;
    case KVmarker::NoteIn:
    case KVmarker::NoteOut: model->playNote(); break;
    case KVmarker::ReleaseIn:
    case KVmarker::ReleaseOut: model->playRelease(); break;
    default: break;
    }
}

void WaveformView::onMarkerRightClicked(const QString& name, const QString& displayName)
{
    // The right press that reached the label is no zoom drag.
    if (dragMode == 2)
        viewport()->setCursor(hoveringMarker ? Qt::SizeHorCursor : Qt::OpenHandCursor);
    // Reset before the dialog opens, because moves that arrive while it is up or after it must not
    // go on zooming.
    dragMode = 0;
    MarkerItem* m = markers.value(name);
    if (!m || !sample)
        return;
    MarkerPositionDialog dialog(displayName, static_cast<int>(m->x()), static_cast<int>(sample->format.nSamplesPerSec),
                                sample->frames, nullptr);
    const int result = dialog.exec();
    // The label took the mouse with the press; the release may have gone to
    // the dialog.
    if (QGraphicsItem* grabber = waveformScene->mouseGrabberItem())
        grabber->ungrabMouse();
    // The dialog ran its own event loop, in which another key may have been loaded, so the key is
    // tested again. The marker's signal then carries the new position to the model.
    if (result == QDialog::Accepted && shownKey())
        m->setPos(dialog.position(), 0);
}

// ---------------------------------------------------------------------------
// Playback indicator

void WaveformView::onSamplePlayStarted(int offset)
{
    const KVmsl_key* k = shownKey();
    if (!k)
        return;
    playStart = k->Note_In;
    // Playback counts from the start of the note, the markers from the start of the sample: with
    // Note_In at 500, frame 1200 of playback is shown at 1700.
    playPosition = offset + playStart;
    setMarkerGroupVisible(markerName(KVmarker::Play), true);
    setMarkerGroupVisible(markerName(KVmarker::Play2), true);
    item(KVmarker::Play)->setPos(playPosition, 0);
    item(KVmarker::Play2)->setPos(playPosition, 0);
    playTimer.start(8);
}

void WaveformView::onPlayPositionChanged(int frameIndex)
{
    if (!sample)
        return;
    // Only noted here. The timer moves the indicators, so their motion does not depend on how
    // often positions are reported.
    playPosition = frameIndex + playStart;
}

void WaveformView::onSamplePlayStopped()
{
    setMarkerGroupVisible(markerName(KVmarker::Play), false);
    setMarkerGroupVisible(markerName(KVmarker::Play2), false);
    playTimer.stop();
}

void WaveformView::onPlayingChanged(bool playing)
{
    if (!playing)
        onSamplePlayStopped();
}

// Works only from its arguments: p is the playback position without wrapping, a and b are the
// loop's start and end, x1 and x2 its two crossfade lengths. Taking doubles keeps sums such as 2 *
// b from overflowing on large record values.
WaveformView::Indicator WaveformView::indicatorFor(double p, double a, double b, double x1, double x2,
                                                   int loopMode, bool followLoop)
{
    Indicator out;
    out.play = p;
    if (loopMode == KV_LOOP_NONE || !followLoop)
        return out;
    if (loopMode == KV_LOOP_FORWARD) {
        // Across the crossfade before the loop end, Play2 shows the matching
        // frame before the loop start, where playback continues.
        out.setOpacity = true;
        if (p <= b - x1)
            return out;
        // With a 1000, b 5000 and x1 200 the crossfade begins at 4800. At p 4900 e is 100, so
        // Play2 stands at 900 and both have an opacity of 0.5; at 5000 Play2 reaches the loop
        // start and is alone.
        const double e = p - (b - x1);
        out.movePlay2 = true;
        out.play2 = a - x1 + e;
        out.play2Opacity = crossfadeShare(e, x1);
        out.playOpacity = 1.0 - out.play2Opacity;
        return out;
    }
    if (loopMode == KV_LOOP_FORWARD_BACKWARD) {
        // Playback runs through the loop, then backward from its end (Play2
        // mirrors it), then crossfades into the loop start again.
        out.setOpacity = true;
        // The position where the way back reaches the first crossfade. With a 1000, b 5000, x1 200
        // and x2 100 it is 8700, and the mirrored position there is 10000 - 100 - 8700 = 1200,
        // which is a + x1.
        const double d = 2 * b - a - x1 - x2;
        if (p <= d) {
            if (p <= b - x2)
                return out;
            // With the same numbers this begins at p 4900, where Play2 stands at the loop end,
            // 5000. From there it runs backward one frame for each frame of p, while Play fades
            // out over 100 frames.
            const double e = p - (b - x2);
            out.movePlay2 = true;
            out.play2 = 2 * b - x2 - p;
            out.play2Opacity = crossfadeShare(e, x2);
            out.playOpacity = 1.0 - out.play2Opacity;
            return out;
        }
        // Play enters at a - x1, which is 800, running forward, while Play2 still runs backward
        // from 1200. After 200 frames both are at 1000, the loop start, and Play has taken over
        // completely.
        const double into = p - d;
        out.play = a - x1 + into;
        out.movePlay2 = true;
        out.play2 = 2 * b - x2 - p;
        out.playOpacity = crossfadeShare(into, x1);
        out.play2Opacity = 1.0 - out.playOpacity;
        return out;
    }
    return out;
}

void WaveformView::onPlayIndicatorTimer()
{
    // No position to show before the start of the sample.
    if (playPosition < 0)
        return;
    const KVmsl_key* k = shownKey();
    if (!k)
        return;
    // Playback started from a cursor beyond the loop end never enters the loop, so its position is
    // shown as it is.
    const bool followLoop = !model || !model->isPlayingFromCursor() || k->Cursor <= k->Loop_Out;
    const int loopMode = k->loopMode;
    // A loop mode unknown here leaves both indicators where they are.
    if (followLoop && loopMode != KV_LOOP_NONE && loopMode != KV_LOOP_FORWARD && loopMode != KV_LOOP_FORWARD_BACKWARD)
        return;
    const Indicator at = indicatorFor(playPosition, k->Loop_In, k->Loop_Out, k->xfadeLength, k->bfXfadeLength,
                                      loopMode, followLoop);
    MarkerItem* play = item(KVmarker::Play);
    MarkerItem* play2 = item(KVmarker::Play2);
    play->setPos(at.play, 0);
    if (at.movePlay2)
        play2->setPos(at.play2, 0);
    // Without a loop to follow, the opacities are left as they were last set.
    if (at.setOpacity) {
        play->setOpacity(at.playOpacity);
        play2->setOpacity(at.play2Opacity);
    }
}
