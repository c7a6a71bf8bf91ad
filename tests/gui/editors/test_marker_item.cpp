// The marker item alone: its position rules, the order in which a move
// reaches the markers tied to it, its label as the only handle, and its size
// on screen at any zoom.
#include "MarkerItem.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks how a marker corrects the positions it is given and how it behaves under the mouse. The
// MarkerRules tests call setPos() without a view: the marker rounds and restricts the value, then
// announces the result, and the markers tied to it react. Markers made by add() write their
// announcements to one shared log, so the order across several markers can be compared. The
// MarkerInView tests put two markers into a shown view and send mouse events to its viewport.
// There geometry() has to follow a change of zoom or scroll before a label's place is read.
class MarkerRules : public ::testing::Test {
public:
    MarkerItem* add(const char* name, double x, bool label = true)
    {
        auto* m = new MarkerItem(QString::fromLatin1(name), QColor(100, 126, 141, 200), label, false);
        scene.addItem(m);
        // With signals blocked the marker takes x as given, without rounding or limits, so the
        // starting position is exact. The log is connected only afterwards and starts without an
        // entry for this marker.
        m->blockSignals(true);
        m->setPos(x, 0);
        m->blockSignals(false);
        m->setLimits(-1000000, 1000000);
        // An entry holds the name and the corrected value, such as "M=200".
        QObject::connect(m, &MarkerItem::valueTempChanged, [this](const QString& n, int v) {
            log.push_back(n.toStdString() + "=" + std::to_string(v));
        });
        return m;
    }
    QGraphicsScene scene;
    std::vector<std::string> log;
};

TEST_F(MarkerRules, ProposedPositionsTable)
{
    struct Case {
        const char* what;
        double proposed;
        double limitLow, limitHigh;
        double lower;     // a lower bound at this x, or NAN for none
        double upper;     // an upper bound at this x, or NAN for none
        bool boundsShown;
        double expected;
    };
    const double none = NAN;
    // Halves go towards the higher number, as floor(x + 0.5) does: 10.5 gives 11 and -10.5 gives
    // -10. Where the bounds cross, the upper one has the last word: 35 with lower 40 and upper 30
    // ends at 30.
    const Case cases[] = {
        {"halves round up", 10.5, -1e6, 1e6, none, none, true, 11},
        {"negative halves round up too", -10.5, -1e6, 1e6, none, none, true, -10},
        {"above the limit", 150, 0, 100, none, none, true, 100},
        {"below the limit", -5, 0, 100, none, none, true, 0},
        {"upper bound left of the lower bound wins", 35, -1e6, 1e6, 40, 30, true, 30},
        {"hidden bounds do not restrict", 35, -1e6, 1e6, 40, 30, false, 35},
        {"a lower bound", 10, -1e6, 1e6, 20, none, true, 20},
        {"an upper bound", 50, -1e6, 1e6, none, 45, true, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A scene for each case, which owns the markers added to it, so no bound is left over from
        // the case before.
        QGraphicsScene local;
        auto* m = new MarkerItem("M", Qt::gray, true, false);
        local.addItem(m);
        m->setLimits(static_cast<int>(c.limitLow), static_cast<int>(c.limitHigh));
        QList<MarkerItem*> lower, upper;
        if (!std::isnan(c.lower)) {
            auto* b = new MarkerItem("L", Qt::gray, true, false);
            local.addItem(b);
            // Must come before setPos(), because signals are not blocked here and the bound's own
            // position is subject to its limits.
            b->setLimits(-1000000, 1000000);
            b->setPos(c.lower, 0);
            b->setVisible(c.boundsShown);
            lower << b;
        }
        if (!std::isnan(c.upper)) {
            auto* b = new MarkerItem("U", Qt::gray, true, false);
            local.addItem(b);
            b->setLimits(-1000000, 1000000);
            b->setPos(c.upper, 0);
            b->setVisible(c.boundsShown);
            upper << b;
        }
        m->setLowerBounds(lower);
        m->setUpperBounds(upper);
        QSignalSpy temp(m, &MarkerItem::valueTempChanged);
        // The 7 checks that a marker cannot leave y = 0, whatever height is proposed.
        m->setPos(c.proposed, 7);
        EXPECT_EQ(m->x(), c.expected);
        EXPECT_EQ(m->y(), 0.0);
        // One setPos() gives one announcement, and it carries the corrected value, not the
        // proposed one.
        ASSERT_EQ(temp.count(), 1);
        EXPECT_EQ(temp.at(0).at(1).toInt(), static_cast<int>(c.expected));
    }
}

TEST_F(MarkerRules, BlockedSignalsPlaceExactlyAsStored)
{
    MarkerItem* m = add("M", 0);
    m->setLimits(0, 100);
    QSignalSpy temp(m, &MarkerItem::valueTempChanged);
    m->blockSignals(true);
    // -5.25 is neither whole nor within 0 to 100, yet it is kept. Only y is still forced to 0.
    m->setPos(-5.25, 3);
    m->blockSignals(false);
    EXPECT_EQ(m->pos(), QPointF(-5.25, 0));
    EXPECT_EQ(temp.count(), 0);
}

TEST_F(MarkerRules, DistanceLimitKeepsTheMarkerNearItsAnchor)
{
    MarkerItem* anchor = add("Anchor", 1000);
    MarkerItem* start = add("Start", 0);
    MarkerItem* end = add("End", 300);
    MarkerItem* m = add("M", 1000);
    // The allowed distance is the span from start to end, here 300 - 0 = 300, on either side of
    // the anchor at 1000. So 500 becomes 700, 1400 becomes 1300, and 1100 is left alone.
    m->setDistanceLimit(start, end, anchor);
    m->setPos(500, 0);
    EXPECT_EQ(m->x(), 700);
    m->setPos(1400, 0);
    EXPECT_EQ(m->x(), 1300);
    m->setPos(1100, 0);
    EXPECT_EQ(m->x(), 1100);
    // No range markers: range 0, the marker stays on its anchor.
    m->setDistanceLimit(nullptr, nullptr, anchor);
    m->setPos(1200, 0);
    EXPECT_EQ(m->x(), 1000);
    // Without an anchor the restriction is gone, and the same 1200 that was pulled back to 1000
    // now stands.
    m->setDistanceLimit(nullptr, nullptr, nullptr);
    m->setPos(1200, 0);
    EXPECT_EQ(m->x(), 1200);
}

TEST_F(MarkerRules, AMoveReachesItsOwnSignalFirstThenFollowersPushesAndDependents)
{
    MarkerItem* m = add("M", 100);
    MarkerItem* follower = add("Follower", 150);
    MarkerItem* pushed = add("Pushed", 160);
    MarkerItem* dependent = add("Dependent", 400);
    MarkerItem* left = add("Left", 90);
    follower->hide(); // hidden members are moved all the same
    m->setFollowers({follower});
    m->setPushRight({pushed});
    m->setPushLeft({left});
    m->setDependents({dependent});
    dependent->setDistanceLimit(nullptr, nullptr, m); // keeps it on m

    // M moves by +100. The follower keeps its offset of 50 and goes from 150 to 250; the marker at
    // 160 would be overtaken and is pushed to 200; the left one at 90 is not in the way. The
    // dependent comes last, because its distance limit is measured from M's new position.
    m->setPos(200, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"M=200", "Follower=250", "Pushed=200", "Dependent=200"}));
    EXPECT_EQ(follower->x(), 250);
    EXPECT_EQ(pushed->x(), 200);
    EXPECT_EQ(left->x(), 90);

    log.clear();
    // M moves by -150, so the follower goes from 250 to 100. Now the left marker at 90 is pushed
    // to 50, while the right one stays at 200 and logs nothing.
    m->setPos(50, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"M=50", "Follower=100", "Left=50", "Dependent=50"}));
}

// Through a real view: the label is the handle, and it keeps its size.
class MarkerInView : public ::testing::Test {
public:
    void SetUp() override
    {
        scene.setSceneRect(-1000, -1, 3000, 2);
        view.setScene(&scene);
        view.resize(600, 300);
        // Keeps the view from scrolling by itself when the zoom changes, so centerOn() alone
        // decides what is visible.
        view.setTransformationAnchor(QGraphicsView::NoAnchor);
        view.show();
        labelled = new MarkerItem("Note_In", QColor(100, 126, 141, 200), true, false);
        bare = new MarkerItem("Play", Qt::white, false, false);
        for (MarkerItem* m : {labelled, bare}) {
            scene.addItem(m);
            m->setLimits(-1000, 2000);
        }
        labelled->setPos(300, 0);
        bare->setPos(100, 0);
        labelled->setLabelRow(2);
        geometry();
    }
    // Gives the markers the visible height in scene units and the horizontal scale, from which a
    // label can keep its size in pixels. The grab paints the viewport at once, without waiting for
    // the event loop; its image is not used.
    void geometry()
    {
        const QRectF visible = view.mapToScene(view.viewport()->rect()).boundingRect();
        for (MarkerItem* m : {labelled, bare})
            m->setLineGeometry(visible.top(), visible.bottom(), view.transform().m11());
        view.viewport()->grab();
    }
    QPoint viewportPoint(MarkerItem* m, QPointF local) { return view.mapFromScene(m->mapToScene(local)); }
    // "button" is the one that caused the event and "buttons" are those held after it. A drag step
    // therefore has no button but the left one held, and a release has the reverse.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &e);
    }

    // Declared before the view, so it is destroyed after it. The scene owns both markers.
    QGraphicsScene scene;
    QGraphicsView view;
    MarkerItem* labelled = nullptr;
    MarkerItem* bare = nullptr;
};

TEST_F(MarkerInView, RightPressOnTheLabelOnlyOpensItsDialog)
{
    QSignalSpy right(labelled, &MarkerItem::rightClicked);
    const QPoint onLabel = viewportPoint(labelled, labelled->labelRectangle().center());
    send(QEvent::MouseButtonPress, onLabel, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, onLabel, Qt::RightButton, Qt::NoButton);
    ASSERT_EQ(right.count(), 1);
    EXPECT_EQ(right.at(0).at(0).toString(), "Note_In");
    EXPECT_EQ(right.at(0).at(1).toString(), "Note_In");

    // On the line, well away from the label: nothing.
    const QPoint onLine = viewportPoint(labelled, QPointF(0, labelled->labelRectangle().top() - 60));
    send(QEvent::MouseButtonPress, onLine, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, onLine, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(right.count(), 1);
}

TEST_F(MarkerInView, LeftDragReportsEveryStepAndTheEnd)
{
    QSignalSpy temp(labelled, &MarkerItem::valueTempChanged);
    QSignalSpy done(labelled, &MarkerItem::valueChanged);
    const QPoint from = viewportPoint(labelled, labelled->labelRectangle().center());
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int dx : {10, 20, 30})
        send(QEvent::MouseMove, from + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(temp.count(), 3);
    // At zoom 1 a pixel is one scene unit, so 300 + 30 = 330. The grip is the label's centre, left
    // of the line, so the result also shows that the marker keeps its offset to the pointer
    // instead of jumping to it.
    EXPECT_EQ(labelled->x(), 330);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(1).toInt(), 330);
}

TEST_F(MarkerInView, AMarkerWithoutLabelCannotBeGrabbed)
{
    QSignalSpy temp(bare, &MarkerItem::valueTempChanged);
    const QPoint on = view.mapFromScene(QPointF(100, 0));
    send(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, on + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, on + QPoint(20, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(temp.count(), 0);
    EXPECT_EQ(bare->x(), 100);
    EXPECT_TRUE(bare->labelRectangle().isNull());
}

TEST_F(MarkerInView, LabelIsSeventyByThirtyTwoPixelsAtEveryZoom)
{
    for (double zoom : {1.0, 16.0, 0.01}) {
        SCOPED_TRACE(zoom);
        // Only the horizontal scale changes. To stay 70 pixels wide the label must span 70 / 16 =
        // 4.375 scene units at zoom 16 and 7000 at zoom 0.01.
        view.setTransform(QTransform::fromScale(zoom, 1.0));
        // Has to come before geometry(), which reads the visible part of the scene.
        view.centerOn(labelled);
        geometry();
        const QRect onScreen = view.mapFromScene(labelled->mapToScene(labelled->labelRectangle())).boundingRect();
        // The tolerance covers mapping to whole pixels, and QRect::right(), which is left + width
        // - 1.
        EXPECT_NEAR(onScreen.width(), 70, 1.5);
        EXPECT_NEAR(onScreen.height(), 32, 1.5);
        // Left of the line, row 2: its top 80 pixels above the view's bottom.
        EXPECT_NEAR(onScreen.right(), view.mapFromScene(labelled->pos()).x(), 1.5);
        EXPECT_NEAR(onScreen.top(), view.viewport()->height() - 80, 1.5);
    }
}

} // namespace
