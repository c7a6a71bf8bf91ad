// What the user does in the waveform view: placement keys, pan, zoom,
// amplitude and channel separation, fit, the stored view state, hovering,
// the marker position dialog, and restarting playback on a released marker.
#include "waveform_fixture.h"

#include "MarkerPositionDialog.h"
#include "kv_modal_answerer.h"
#include "kv_take_landing.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>
#include <cstring>

namespace {

// Starts each test with key 60 selected, 44100 frames long and looped, and the listed marker
// groups shown. "Play" is not among them: a test that needs running playback switches that group
// on itself.
class WaveformInteraction : public WaveformTest {
public:
    void SetUp() override
    {
        WaveformTest::SetUp();
        loadLoopedKey(60, 44100);
        for (const char* group : {"Note", "Loop", "LoopSearch", "Release", "Silence", "Cursor"})
            view->setMarkerGroupVisible(group, true);
    }
    // Scene x counts frames, so the horizontal scale of the view is pixels per frame.
    double scaleX() const { return view->transform().m11(); }
    // Compares the whole entry, so names, arguments and punctuation must match exactly.
    bool logged(const std::string& entry) const
    {
        return std::find(listener_.log.begin(), listener_.log.end(), entry) != listener_.log.end();
    }
};

TEST_F(WaveformInteraction, PlacementKeysSetMarkersWithAClick)
{
    struct Case {
        int keyCode;
        Qt::MouseButton button;
        int loopMode;
        const char* moved; // null: nothing moves
        double target = 20500; // a frame the marker may reach under its rules
    };
    // X and B each depend on the loop mode: in a forward loop X takes the crossfade before the
    // loop end, in a forward-backward loop X takes the one at the loop start and B the one at the
    // end. With the loop at 10000 to 30000, the targets 25000 and 15000 lie inside it.
    const Case cases[] = {
        {Qt::Key_N, Qt::LeftButton, KV_LOOP_FORWARD, "Note_In"},
        {Qt::Key_N, Qt::RightButton, KV_LOOP_FORWARD, "Note_Out"},
        {Qt::Key_L, Qt::LeftButton, KV_LOOP_FORWARD, "Loop_In"},
        {Qt::Key_L, Qt::RightButton, KV_LOOP_FORWARD, "Loop_Out"},
        {Qt::Key_R, Qt::LeftButton, KV_LOOP_FORWARD, "Release_In"},
        {Qt::Key_R, Qt::RightButton, KV_LOOP_FORWARD, "Release_Out"},
        {Qt::Key_X, Qt::LeftButton, KV_LOOP_FORWARD, "Loop_XFade2", 25000},
        {Qt::Key_X, Qt::LeftButton, KV_LOOP_FORWARD_BACKWARD, "Loop_XFade1", 15000},
        {Qt::Key_X, Qt::LeftButton, KV_LOOP_NONE, nullptr},
        {Qt::Key_B, Qt::LeftButton, KV_LOOP_FORWARD_BACKWARD, "Loop_XFade2", 25000},
        {Qt::Key_B, Qt::LeftButton, KV_LOOP_FORWARD, nullptr},
        {Qt::Key_X, Qt::RightButton, KV_LOOP_FORWARD, nullptr},
        {Qt::Key_B, Qt::RightButton, KV_LOOP_FORWARD_BACKWARD, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.keyCode)) + (c.button == Qt::LeftButton ? " left " : " right ")
                     + std::to_string(c.loopMode));
        // Loading the key again in each round undoes the marker moved by the case before and sets
        // the loop mode under test.
        loadLoopedKey(60, 44100, c.loopMode);
        KVmsl_key& k = keyRecord(60);
        // 20500 lies between these two, so either release marker can go there without crossing its
        // partner.
        k.Release_In = 20000;
        k.Release_Out = 21000;
        // The record was written directly, so the key is selected again before the view is used.
        // The copy for the comparison is taken only afterwards; between it and the check lie just
        // the key and the click.
        model_.selectKey(60, true);
        const KVmsl_key before = k;
        listener_.clear();
        key(QEvent::KeyPress, c.keyCode);
        EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
        const QPoint at = viewportPointOf(c.target);
        // A viewport point is a whole pixel and may stand for many frames, so the click rarely
        // hits the target exactly. The expected position comes from mapping that pixel back to the
        // scene and rounding to the nearest frame.
        const double sceneX = view->mapToScene(at).x();
        press(at, c.button);
        release(at, c.button);
        key(QEvent::KeyRelease, c.keyCode);
        EXPECT_NE(view->viewport()->cursor().shape(), Qt::CrossCursor);
        if (!c.moved) {
            // k refers to the live record, so this covers every field, the stored view state as
            // well as the markers.
            EXPECT_EQ(std::memcmp(&before, &k, sizeof k), 0);
            continue;
        }
        EXPECT_EQ(markerX(c.moved), std::floor(sceneX + 0.5));
        // The rest of the entry holds values that vary with the pixel, so only its beginning is
        // compared. The comma closes the name, which keeps a longer name with the same start from
        // matching.
        const std::string prefix = std::string("onMarkerChanged(") + c.moved + ",";
        bool reached = false;
        for (const std::string& entry : listener_.log)
            reached = reached || entry.rfind(prefix, 0) == 0;
        EXPECT_TRUE(reached);
        EXPECT_EQ(view->currentDragMode(), 0);
    }
}

TEST_F(WaveformInteraction, APlacementKeyNeverSticks)
{
    // Released with Shift held, or while the view had lost the focus: the
    // next plain click pans instead of moving Note_In.
    key(QEvent::KeyPress, Qt::Key_N);
    // The release has to be recognised by its key alone; with Shift down the modifiers differ from
    // those of the press.
    key(QEvent::KeyRelease, Qt::Key_N, Qt::ShiftModifier);
    key(QEvent::KeyPress, Qt::Key_L);
    // L gets no release event here: losing the focus alone must end its placement mode, as the
    // release would go to another window.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(view.get(), &out);
    const int scroll = view->horizontalScrollBar()->value();
    drag(viewportPointOf(20000), viewportPointOf(20000) + QPoint(-50, 0), Qt::LeftButton);
    EXPECT_EQ(keyRecord(60).Note_In, 1000);
    EXPECT_EQ(keyRecord(60).Loop_In, 10000);
    // The content follows the mouse, so dragging 50 pixels to the left raises the scroll value by
    // 50.
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll + 50);
    EXPECT_NE(view->viewport()->cursor().shape(), Qt::CrossCursor);

    // A second placement key replaces the first; its release gives the
    // cursor from before the first one back.
    view->viewport()->setCursor(Qt::OpenHandCursor);
    key(QEvent::KeyPress, Qt::Key_N);
    key(QEvent::KeyPress, Qt::Key_L);
    // N is no longer the active key, so letting it go must not end the placement mode that L has
    // taken over.
    key(QEvent::KeyRelease, Qt::Key_N);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    key(QEvent::KeyRelease, Qt::Key_L);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(WaveformInteraction, PanMovesOnlyHorizontally)
{
    const QTransform zoom = view->transform();
    const int scroll = view->horizontalScrollBar()->value();
    const QPoint from = viewportPointOf(20000);
    // The 60 pixels downwards are there to be ignored: only the horizontal part may reach the
    // scroll bar, and the zoom must stay as it was.
    drag(from, from + QPoint(-120, 60), Qt::LeftButton);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll + 120);
    EXPECT_EQ(view->transform(), zoom);
    EXPECT_EQ(keyRecord(60).viewScroll, scroll + 120);
    EXPECT_EQ(keyRecord(60).Note_In, 1000);
}

TEST_F(WaveformInteraction, RightDragZoomsAroundThePressPoint)
{
    const double start = scaleX();
    const QPoint from = viewportPointOf(20000);
    const double anchor = view->mapToScene(from).x();

    press(from, Qt::RightButton);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::BlankCursor);
    moveTo(from + QPoint(1, 0), Qt::RightButton);
    // A move of dx pixels to the right multiplies the scale by 1 + 0.005 * dx, so one pixel gives
    // 1.005. Each move counts from the one before: the next 100 pixels give a further 1.5, and the
    // product is 1.5075, not the 1.505 that a single move of 101 pixels would give.
    EXPECT_NEAR(scaleX() / start, 1.005, 1e-6);
    moveTo(from + QPoint(101, 0), Qt::RightButton);
    EXPECT_NEAR(scaleX() / start, 1.005 * 1.5, 1e-6);
    // The frame under the press stays under it (within a pixel).
    EXPECT_NEAR(view->mapFromScene(QPointF(anchor, 0)).x(), from.x(), 2.0);
    release(from + QPoint(101, 0), Qt::RightButton);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::OpenHandCursor);
    // The record keeps the scale in single precision, hence the cast and the float comparison.
    EXPECT_FLOAT_EQ(keyRecord(60).viewScaleX, static_cast<float>(scaleX()));
    EXPECT_EQ(keyRecord(60).viewStateTag, 3.0f);

    // Never more than 10 pixels per frame.
    press(from, Qt::RightButton);
    // Each step would multiply the scale by 1.5, so 40 of them go far past the limit, and the
    // result must be exactly the limit.
    for (int i = 1; i <= 40; ++i)
        moveTo(from + QPoint(100 * i, 0), Qt::RightButton);
    release(from, Qt::RightButton);
    EXPECT_DOUBLE_EQ(scaleX(), 10.0);

    // Zooming out stops when the waveform is 100 pixels wide.
    press(from, Qt::RightButton);
    for (int i = 1; i <= 60; ++i)
        moveTo(from - QPoint(100 * i, 0), Qt::RightButton);
    release(from, Qt::RightButton);
    // The rectangle is 44099 frames wide, one less than the frame count, so the scale ends near
    // 100 / 44099 = 0.00227 pixels per frame.
    EXPECT_NEAR(view->upperWaveformItem()->boundingRect().width() * scaleX(), 100.0, 0.01);
}

TEST_F(WaveformInteraction, ShiftDragsScaleAndSeparateTheChannels)
{
    const QPoint from = viewportPointOf(20000);
    // The amplitude is the vertical scale of the channel items themselves; the transform of the
    // view is not involved.
    const double amplitude = view->upperWaveformItem()->transform().m22();
    drag(from, from - QPoint(0, 30), Qt::RightButton, Qt::ShiftModifier);
    const double louder = view->upperWaveformItem()->transform().m22();
    EXPECT_GT(louder, amplitude);
    EXPECT_NEAR(view->lowerWaveformItem()->transform().m22() / louder, 1.0, 0.01);
    EXPECT_FLOAT_EQ(keyRecord(60).waveScaleY, static_cast<float>(louder));

    const double upper = view->upperWaveformItem()->y();
    const double lower = view->lowerWaveformItem()->y();
    // Dragging down pushes the channels apart. Scene y grows downwards, so the upper channel's y
    // falls below 0 while the lower one's rises above it.
    drag(from, from + QPoint(0, 20), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_LT(view->upperWaveformItem()->y(), upper);
    EXPECT_GT(view->lowerWaveformItem()->y(), lower);
    // The distance is stored as a positive number, the upper channel's y with its sign turned.
    EXPECT_FLOAT_EQ(keyRecord(60).waveOffsetY, static_cast<float>(-view->upperWaveformItem()->y()));
    // Up far enough, the channels overlap on the zero line and stop there.
    drag(from, from - QPoint(0, 390), Qt::LeftButton, Qt::ShiftModifier, 20);
    EXPECT_EQ(view->upperWaveformItem()->y(), 0.0);
    EXPECT_EQ(view->lowerWaveformItem()->y(), 0.0);

    // A mono key has no second channel to move.
    writeWav(62, 1, 16, 20000);
    // An assertion that ends the test, because without the mono key on show the drag below would
    // still act on the stereo key.
    ASSERT_TRUE(kvShowKey(model_, 62, true));
    drag(from, from + QPoint(0, 40), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(view->upperWaveformItem()->y(), 0.0);
}

TEST_F(WaveformInteraction, FitShowsARangeWithMarginsAndTheChannelsApart)
{
    const int width = view->viewport()->width();
    // The mode is also the index into ranges: 0 the whole sample, 1 the note, 2 the loop, 3 the
    // release.
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        view->fitToView(mode);
        const double ranges[][2] = {{0, 44099}, {1000, 40000}, {10000, 30000}, {40000, 43000}};
        // Each range starts 80 pixels from the left edge and ends 80 from the right. The tolerance
        // allows for mapFromScene and the scroll bar working in whole pixels.
        EXPECT_NEAR(view->mapFromScene(QPointF(ranges[mode][0], 0)).x(), 80, 1.5);
        EXPECT_NEAR(view->mapFromScene(QPointF(ranges[mode][1], 0)).x(), width - 80, 1.5);
        // The taller channel takes a quarter of the height; each channel
        // stands 1.3 half-heights off the zero line.
        const QRectF upper = view->upperWaveformItem()->sceneBoundingRect();
        const QRectF lower = view->lowerWaveformItem()->sceneBoundingRect();
        const double quarter = view->viewport()->height() / 4.0;
        EXPECT_NEAR(std::max(upper.height(), lower.height()), quarter, 0.01);
        const double s = view->upperWaveformItem()->transform().m22();
        // Measures the sides that face each other, the upper channel's bottom and the lower one's
        // top, and takes the larger. With half-height h the channels stand at -1.3h and 1.3h, so
        // the facing edges come no closer than 0.6h.
        const double halfHeight = std::max(view->upperWaveformItem()->boundingRect().bottom(),
                                           -view->lowerWaveformItem()->boundingRect().top()) * s;
        EXPECT_NEAR(-view->upperWaveformItem()->y(), 1.3 * halfHeight, 1e-3);
        EXPECT_EQ(view->lowerWaveformItem()->y(), -view->upperWaveformItem()->y());
        EXPECT_EQ(keyRecord(60).viewStateTag, 3.0f);
    }

    // A note without length fits the whole sample instead of dividing by 0.
    KVmsl_key& k = keyRecord(60);
    k.Note_Out = k.Note_In;
    model_.selectKey(60, true);
    view->fitToView(1);
    // The expected scale is that of mode 0: the width less two margins of 80 pixels, over the
    // 44099 frames from first to last.
    EXPECT_NEAR(scaleX(), (width - 160) / 44099.0, 1e-9);
    // The scale in the record is what comes back when the key is selected again, so an infinite or
    // zero value would outlast this one fit.
    EXPECT_TRUE(std::isfinite(k.viewScaleX) && k.viewScaleX > 0);
}

TEST_F(WaveformInteraction, EachKeyKeepsItsOwnViewState)
{
    loadLoopedKey(61, 30000);
    view->fitToView(2);
    // Noted before key 60 is selected, so the later comparison shows whether the work on key 60
    // leaked into key 61.
    const QTransform zoom61 = view->transform();
    const int scroll61 = view->horizontalScrollBar()->value();
    model_.selectKey(60, true);
    const QPoint from = viewportPointOf(20000);
    // One drag to zoom and one to pan, so that both the scale and the scroll value of key 60
    // differ from those of key 61.
    drag(from, from + QPoint(70, 0), Qt::RightButton);
    drag(from, from + QPoint(-30, 0), Qt::LeftButton);
    const QTransform zoom60 = view->transform();
    const int scroll60 = view->horizontalScrollBar()->value();
    model_.selectKey(61, true);
    // The scale went through a float in the record, so only single precision can be expected back.
    // The scroll value is a whole number and must return exactly.
    EXPECT_FLOAT_EQ(view->transform().m11(), static_cast<float>(zoom61.m11()));
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll61);
    model_.selectKey(60, true);
    EXPECT_FLOAT_EQ(view->transform().m11(), static_cast<float>(zoom60.m11()));
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll60);
    // Storing the view state is no change to the project.
    EXPECT_EQ(model_.currentProject()->modified, 0);
}

TEST_F(WaveformInteraction, HoveringTellsTheModelUnlessOnlyTheCursorWouldChange)
{
    const QPoint onLabel = labelCentre("Note_Out");
    const QPoint away = viewportPointOf(20000);
    // Puts the pointer on a spot without a label first, so that the next move enters the label and
    // the cleared log holds only what that causes.
    moveTo(away, Qt::NoButton);
    listener_.clear();
    moveTo(onLabel, Qt::NoButton);
    EXPECT_TRUE(logged("onMarkerHovered(Note_Out,Note Out,40000)"));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::SizeHorCursor);
    moveTo(away, Qt::NoButton);
    // Leaving a marker is reported as a hover with empty names and position 0.
    EXPECT_TRUE(logged("onMarkerHovered(,,0)"));
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::OpenHandCursor);

    // While a placement key is held, its cross cursor takes precedence over both the label's
    // cursor and the open hand, but leaving the marker is still reported.
    key(QEvent::KeyPress, Qt::Key_N);
    listener_.clear();
    moveTo(onLabel, Qt::NoButton);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    moveTo(away, Qt::NoButton);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(logged("onMarkerHovered(,,0)"));
    key(QEvent::KeyRelease, Qt::Key_N);
}

TEST_F(WaveformInteraction, ReleasedMarkersRestartThePlayingPart)
{
    struct Case {
        const char* marker;
        bool restarts;
    };
    // Moving an end of the note, loop or release restarts playback; the search range, the silence
    // markers and the cursor leave it running.
    for (const Case& c : {Case{"Loop_Out", true}, Case{"Note_In", true}, Case{"Release_In", true},
                          Case{"LoopSearch_In", false}, Case{"Silence_Out", false}, Case{"Cursor", false}}) {
        SCOPED_TRACE(c.marker);
        view->setMarkerGroupVisible("Play", true); // playback shown as running
        listener_.clear();
        // Looked up afresh in each round, since a label moves along with its marker.
        const QPoint from = labelCentre(c.marker);
        drag(from, from + QPoint(3, 0), Qt::LeftButton);
        // Every play command starts with stopping what plays.
        EXPECT_EQ(logged("onSamplePlayStopped()"), c.restarts);
    }
    // Not while nothing plays.
    view->setMarkerGroupVisible("Play", false);
    listener_.clear();
    // Loop_Out did restart playback above, so the hidden Play group is the only thing that can
    // make the difference here.
    const QPoint from = labelCentre("Loop_Out");
    drag(from, from + QPoint(3, 0), Qt::LeftButton);
    EXPECT_FALSE(logged("onSamplePlayStopped()"));
}

TEST_F(WaveformInteraction, RightClickOnALabelTypesAPosition)
{
    view->setMarkerGroupVisible("Play", true);
    QString title;
    QString name;
    // Has to exist before the right press: the dialog is modal, so the press handler does not
    // return until something closes it. It is held by pointer so that it can be removed before the
    // second answerer is made.
    auto answerer = std::make_unique<KVmodalAnswerer>([&](QWidget* modal) {
        // The cast gives null for any other modal widget, which is then left alone.
        auto* dialog = qobject_cast<MarkerPositionDialog*>(modal);
        if (!dialog)
            return;
        title = dialog->windowTitle();
        name = dialog->findChild<QLabel*>("label_markerName")->text();
        dialog->findChild<QSpinBox*>("spinBox_samples")->setValue(25000);
        dialog->accept();
    });
    listener_.clear();
    const QPoint onLabel = labelCentre("Loop_In");
    press(onLabel, Qt::RightButton);
    release(onLabel, Qt::RightButton);
    EXPECT_EQ(title, "Set Marker Position");
    EXPECT_EQ(name, "Loop In");
    EXPECT_EQ(keyRecord(60).Loop_In, 25000);
    // The search length marker stands 500 frames after Loop_In and has to move along with it.
    EXPECT_EQ(markerX("LoopSearch_Len"), 25500);
    // The right press was no zoom, the cursor is back, playback goes on.
    EXPECT_EQ(view->currentDragMode(), 0);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_FALSE(logged("onSamplePlayStopped()"));
    // The mouse is free again: a plain drag pans.
    const int scroll = view->horizontalScrollBar()->value();
    drag(viewportPointOf(20000), viewportPointOf(20000) + QPoint(-20, 0), Qt::LeftButton);
    EXPECT_EQ(keyRecord(60).Loop_In, 25000);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll + 20);
    // Two answerers alive at once could both reply to the next dialog, so the first goes before
    // the second is created.
    answerer.reset();

    // Out of the limits: the marker's rules decide.
    KVmodalAnswerer beyond([](QWidget* modal) {
        if (auto* dialog = qobject_cast<MarkerPositionDialog*>(modal)) {
            // The spin box accepts up to 1000000000, so the dialog passes 90000 on unchanged. The
            // limit comes from the marker, which stops at the last frame, 44099.
            dialog->findChild<QSpinBox*>("spinBox_samples")->setValue(90000);
            dialog->accept();
        }
    });
    const QPoint cursorLabel = labelCentre("Cursor");
    press(cursorLabel, Qt::RightButton);
    release(cursorLabel, Qt::RightButton);
    EXPECT_EQ(keyRecord(60).Cursor, 44099);
}

TEST_F(WaveformInteraction, ACancelledPositionDialogChangesNothing)
{
    KVmodalAnswerer answerer([](QWidget* modal) {
        if (auto* dialog = qobject_cast<MarkerPositionDialog*>(modal)) {
            // The value is changed before the dialog is rejected, so a dialog that applied edits
            // at once instead of on accept would be caught.
            dialog->findChild<QSpinBox*>("spinBox_samples")->setValue(3);
            dialog->reject();
        }
    });
    const KVmsl_key before = keyRecord(60);
    const QPoint onLabel = labelCentre("Note_Out");
    press(onLabel, Qt::RightButton);
    release(onLabel, Qt::RightButton);
    EXPECT_EQ(std::memcmp(&before, &keyRecord(60), sizeof before), 0);
}

TEST_F(WaveformInteraction, NothingHappensWithoutALoadedSample)
{
    // A separate view that never gets a sample; the fixture's own view has key 60 loaded.
    WaveformView empty;
    empty.resize(400, 200);
    empty.show();
    const QPoint at(200, 100);
    // Built by hand because the fixture's mouse helpers act on its own view.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(empty.viewport()->mapToGlobal(at)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(empty.viewport(), &press);
    EXPECT_EQ(empty.currentDragMode(), 0);
    // These three calls have nothing to check afterwards; they only have to return without a
    // sample to measure or a key to store to.
    empty.fitToView(1);
    empty.saveViewState();
    empty.restoreViewState();
    empty.setLoopOverlayVisible(true);
    EXPECT_FALSE(empty.isLoopOverlayVisible());
    empty.onSamplePlayStarted(100);
    EXPECT_FALSE(empty.marker("Play")->isVisible());
    // Loop_In's own property takes the request even without a sample, while the crossfade marker
    // stays hidden.
    empty.setMarkerGroupVisible("Loop", true);
    EXPECT_FALSE(empty.marker("Loop_XFade1")->isVisible());
    EXPECT_TRUE(empty.marker("Loop_In")->property("isVisible").toBool());
}

// Needs no fixture: indicatorFor is static and works from its arguments alone. It turns the
// running play position p, which keeps growing past the loop end, into the places and opacities of
// two lines.
TEST(WaveformIndicator, FollowsPlaybackThroughBothLoopKinds)
{
    struct Case {
        const char* what;
        int mode;
        bool followLoop;
        double p;
        double play, play2;
        double playOpacity, play2Opacity;
        // Where this is false, play2 in the table is only a filler and is not compared.
        bool movesPlay2;
    };
    const double a = 1000, b = 5000;
    const int F = KV_LOOP_FORWARD, B = KV_LOOP_FORWARD_BACKWARD;
    // Forward, the crossfade covers 4600 to 5000 and the second line runs one loop length behind:
    // 4800 - 4000 = 800. Forward-backward, the turn covers 4700 to 5000 and the second line is at
    // 2b - x2 - p: 4850 at p = 4850, 3700 at 6000, 1100 at 8600. From 8500 on the first line comes
    // back in from a - x1 = 800, so at 8600 it is at 900, and halfway through the 200 frames both
    // opacities are 0.5.
    const Case cases[] = {
        {"forward before the crossfade", F, true, 4600, 4600, 0, 1, 0, false},
        {"forward halfway through the crossfade", F, true, 4800, 4800, 800, 0.5, 0.5, true},
        {"forward at the loop end", F, true, 5000, 5000, 1000, 0, 1, true},
        {"forward-backward before the second crossfade", B, true, 4600, 4600, 0, 1, 0, false},
        {"forward-backward in the turn", B, true, 4850, 4850, 4850, 0.5, 0.5, true},
        {"forward-backward running backward", B, true, 6000, 6000, 3700, 0, 1, true},
        // d = 2b - a - x1 - x2 = 8500: the last x1 frames fade into the start.
        {"forward-backward into the loop start", B, true, 8600, 900, 1100, 0.5, 0.5, true},
        {"no loop", KV_LOOP_NONE, true, 4800, 4800, 0, 1, 0, false},
        {"from a cursor after the loop end", F, false, 6000, 6000, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forward: x1 = 400. Forward-backward: x1 = 200, x2 = 300.
        const double x1 = c.mode == F ? 400 : 200;
        const WaveformView::Indicator at = WaveformView::indicatorFor(c.p, a, b, x1, 300, c.mode, c.followLoop);
        EXPECT_DOUBLE_EQ(at.play, c.play);
        EXPECT_EQ(at.movePlay2, c.movesPlay2);
        if (c.movesPlay2) {
            EXPECT_DOUBLE_EQ(at.play2, c.play2);
        }
        // Opacities count only when the result says to set them, so for the other cases the values
        // in the table are not checked.
        if (at.setOpacity) {
            EXPECT_DOUBLE_EQ(at.playOpacity, c.playOpacity);
            EXPECT_DOUBLE_EQ(at.play2Opacity, c.play2Opacity);
        }
    }
    // Crossfades of no length switch at once instead of dividing by zero.
    const WaveformView::Indicator sharp = WaveformView::indicatorFor(5000, a, b, 0, 0, F, true);
    EXPECT_EQ(sharp.playOpacity, 1.0);
    const WaveformView::Indicator turn = WaveformView::indicatorFor(5500, a, b, 0, 0, B, true);
    // With x2 = 0 the turn has no length, so at 5500, past the loop end, the backward line must
    // already have taken over completely.
    EXPECT_EQ(turn.play2Opacity, 1.0);
    EXPECT_EQ(turn.playOpacity, 0.0);
}

} // namespace
