// The central widget: the view with its Frame, Display and Play buttons,
// and the loop groups following the key shown.
#include "waveform_fixture.h"

#include "CentralWidget.h"
#include "ResultMarkerItem.h"
#include "kv_job_hold.h"
#include "kv_paint_counter.h"
#include "kv_prompt_double.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// Runs a real CentralWidget over the fixture's model and checks it from outside, through its
// buttons and the markers of its view. Most tests load a looped key, click or toggle a button by
// its object name, then read marker visibility, the view's mapping, the prompts caught or the
// listener's log. The loaded key has its note at 1000..40000, its loop at 10000..30000 and its
// release at 40000..43000, and the expected numbers derive from these. The last two tests cover
// order and cost: who is told first of a new key, and how often the view paints.
class CentralWidgetTest : public WaveformTest {
public:
    void SetUp() override
    {
        WaveformTest::SetUp();
        central = std::make_unique<CentralWidget>(&model_);
        // The widget got the model in its constructor and the view gets it only here;
        // TheWidgetHearsOfANewKeyBeforeTheView relies on this order.
        central->waveformView()->setModel(&model_); // as the main window does, after the widget
        central->resize(1000, 460);
        central->show();
    }
    bool standaloneView() const override { return false; }
    void TearDown() override
    {
        // The widget holds a pointer to the model, so it goes before the base fixture is torn
        // down.
        central.reset();
        WaveformTest::TearDown();
    }
    // Null when no child has this object name. The callers use the result unchecked, so renaming a
    // button in the form crashes a test instead of failing it.
    QPushButton* button(const char* name) { return central->findChild<QPushButton*>(name); }
    MarkerItem* shown(const char* name) { return central->waveformView()->marker(name); }

    std::unique_ptr<CentralWidget> central;
};

TEST_F(CentralWidgetTest, StartsWithNoteLoopAndCursorShown)
{
    for (const char* name : {"pushButton_fitToViewRelease", "pushButton_showAllMarkers", "pushButton_showReleaseMarkers",
                             "pushButton_playAll", "pushButton_playRelease"})
        EXPECT_TRUE(button(name)->isHidden()) << name;
    struct Display {
        const char* name;
        const char* text;
        bool checked;
    };
    for (const Display& d : {Display{"pushButton_showNoteMarkers", "Note", true},
                             Display{"pushButton_showLoopMarkers", "Loop", true},
                             Display{"pushButton_showLoopSearchMarkers", "LS", false},
                             Display{"pushButton_showLoopSearchResultMarkers", "LSR", false},
                             Display{"pushButton_showSilenceMarkers", "Sil.", false},
                             Display{"pushButton_showLoopOverlay", "LO", false}}) {
        EXPECT_TRUE(button(d.name)->isCheckable()) << d.name;
        EXPECT_EQ(button(d.name)->isChecked(), d.checked) << d.name;
        EXPECT_EQ(button(d.name)->text(), d.text);
        EXPECT_EQ(button(d.name)->size(), QSize(30, 20));
    }
    QStringList captions;
    for (const char* name : {"label", "label_2", "label_3"})
        captions << central->findChild<QLabel*>(name)->text();
    EXPECT_EQ(captions, (QStringList{"Frame", "Display", "Play"}));
    // Each group is as wide as its shown buttons: none is cut.
    for (const char* group : {"widget", "widget_2", "widget_3"}) {
        QWidget* box = central->findChild<QWidget*>(group);
        // A button's geometry is in its parent's coordinates, so it compares with the box's rect
        // only while the button is a direct child of that box.
        for (QPushButton* b : box->findChildren<QPushButton*>()) {
            if (!b->isHidden()) {
                EXPECT_TRUE(box->rect().contains(b->geometry())) << b->objectName().toStdString();
            }
        }
    }
    // Read as a Qt property, before any key is loaded. A property that doesn't exist would read as
    // false and fail here.
    EXPECT_TRUE(shown("Cursor")->property("isVisible").toBool());

    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    EXPECT_TRUE(shown("Note_In")->isVisible());
    EXPECT_TRUE(shown("Loop_In")->isVisible());
    EXPECT_TRUE(shown("Cursor")->isVisible());
    EXPECT_FALSE(shown("LoopSearch_In")->isVisible());
    EXPECT_FALSE(shown("Silence_In")->isVisible());
    EXPECT_FALSE(shown("Release_In")->isVisible());
    EXPECT_FALSE(central->waveformView()->upperWaveformItem()->resultMarkerItems()[0]->isVisible());
}

TEST_F(CentralWidgetTest, KeysWithoutALoopHideTheLoopGroupsButKeepTheButtons)
{
    // Loop search is off at the start, so it is switched on first; otherwise its markers would be
    // hidden whatever the loop mode.
    button("pushButton_showLoopSearchMarkers")->click();
    loadLoopedKey(61, 44100, KV_LOOP_NONE);
    EXPECT_FALSE(shown("Loop_In")->isVisible());
    EXPECT_FALSE(shown("LoopSearch_In")->isVisible());
    // The buttons keep the user's choice while the groups are hidden. That is why the next looped
    // key shows both groups again without a click.
    EXPECT_TRUE(button("pushButton_showLoopMarkers")->isChecked());
    EXPECT_TRUE(button("pushButton_showLoopSearchMarkers")->isChecked());
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD_BACKWARD);
    EXPECT_TRUE(shown("Loop_In")->isVisible());
    EXPECT_TRUE(shown("Loop_XFade1")->isVisible());
    EXPECT_TRUE(shown("LoopSearch_Len")->isVisible());
    // The loop switched off and on in the settings.
    model_.setLoopMode(KV_LOOP_NONE);
    EXPECT_FALSE(shown("Loop_Out")->isVisible());
    model_.setLoopMode(KV_LOOP_FORWARD);
    EXPECT_TRUE(shown("Loop_Out")->isVisible());
}

TEST_F(CentralWidgetTest, SwitchingTheLoopOnShowsItsMarkersAgain)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    button("pushButton_showLoopMarkers")->click();
    EXPECT_FALSE(shown("Loop_In")->isVisible());
    // Called directly in place of the signal from the settings. It has to check the button as well
    // as show the markers, or the two would disagree.
    central->onLoopSettingChanged(true);
    EXPECT_TRUE(button("pushButton_showLoopMarkers")->isChecked());
    EXPECT_TRUE(shown("Loop_In")->isVisible());
}

TEST_F(CentralWidgetTest, DisplayButtonsShowTheirGroups)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    // Fills the first candidate slot, the one whose result marker the LSR case reads below.
    keyRecord(60).loopOutCandidates[0] = 29000;
    struct Case {
        const char* button;
        // A closure, so that each call reads the state anew, before and after a toggle.
        std::function<bool()> shown;
    };
    WaveformView* v = central->waveformView();
    const Case cases[] = {
        {"pushButton_showNoteMarkers", [&] { return shown("Note_Out")->isVisible(); }},
        {"pushButton_showLoopMarkers", [&] { return shown("Loop_XFade2")->isVisible(); }},
        {"pushButton_showLoopSearchMarkers", [&] { return shown("LoopSearch_Out")->isVisible(); }},
        {"pushButton_showSilenceMarkers", [&] { return shown("Silence_Out")->isVisible(); }},
        {"pushButton_showReleaseMarkers", [&] { return shown("Release_Out")->isVisible(); }},
        {"pushButton_showLoopSearchResultMarkers",
         [&] { return v->lowerWaveformItem()->resultMarkerItems()[0]->isVisible(); }},
        {"pushButton_showLoopOverlay", [&] { return v->upperWaveformItem()->isLoopOverlayVisible(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Groups start in different states, so the test compares with the state found: Note goes
        // true, false, true and Silence false, true, false.
        const bool before = c.shown();
        button(c.button)->toggle(); // also the hidden "Rel." reacts when toggled
        EXPECT_NE(c.shown(), before);
        button(c.button)->toggle();
        EXPECT_EQ(c.shown(), before);
    }
}

TEST_F(CentralWidgetTest, FrameButtonsFitTheirRanges)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    WaveformView* v = central->waveformView();
    const int width = v->viewport()->width();
    struct Case {
        const char* button;
        double from, to;
    };
    // The last frame of 44100 is 44099, hence the end of the whole range.
    for (const Case& c : {Case{"pushButton_fitToViewNote", 1000, 40000}, Case{"pushButton_fitToViewLoop", 10000, 30000},
                          Case{"pushButton_fitToViewRelease", 40000, 43000}, Case{"pushButton_fitToView", 0, 44099}}) {
        SCOPED_TRACE(c.button);
        button(c.button)->click();
        // Each range is fitted with 80 pixels free on both sides. The tolerance leaves room for
        // mapFromScene rounding to whole pixels.
        EXPECT_NEAR(v->mapFromScene(QPointF(c.from, 0)).x(), 80, 1.5);
        EXPECT_NEAR(v->mapFromScene(QPointF(c.to, 0)).x(), width - 80, 1.5);
    }
}

TEST_F(CentralWidgetTest, PlayFromACursorOutsideTheNoteAsksToMoveIt)
{
    KVpromptDouble prompt;
    button("pushButton_playCursor")->click(); // nothing loaded: no question
    EXPECT_TRUE(prompt.messages.isEmpty());

    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    // Both edges of the note and a point before it: the cursor has to lie strictly inside, so all
    // three ask.
    for (int32_t cursor : {1000, 40000, 500}) {
        keyRecord(60).Cursor = cursor;
        listener_.clear();
        button("pushButton_playCursor")->click();
        // Play starts are logged relative to the note's start, so cursor 40000 would give 39000.
        // No such entry may appear.
        EXPECT_TRUE(std::find(listener_.log.begin(), listener_.log.end(), "onSamplePlayStarted(" + std::to_string(cursor - 1000) + ")")
                    == listener_.log.end());
    }
    // Fatal on a mismatch, because first() below needs a list that isn't empty.
    ASSERT_EQ(prompt.messages.size(), 3);
    EXPECT_EQ(prompt.titles().first(), "Information");
    EXPECT_EQ(prompt.texts().first(), "Please place the cursor into the Note area!");
    EXPECT_EQ(prompt.messages.first().kind, Prompt::Kind::Information);

    keyRecord(60).Cursor = 5000;
    button("pushButton_playCursor")->click();
    // Still three: 5000 lies inside the note, so no question is added.
    EXPECT_EQ(prompt.messages.size(), 3);
}

TEST_F(CentralWidgetTest, PlayButtonsReachTheModel)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    for (const char* name : {"pushButton_playNote", "pushButton_playLoop", "pushButton_stop", "pushButton_playAll",
                             "pushButton_playRelease"}) {
        SCOPED_TRACE(name);
        // Cleared for each button, or the stop logged for the one before would satisfy the check.
        listener_.clear();
        button(name)->click();
        // Without an output stream nothing starts; every command stops first.
        EXPECT_NE(std::find(listener_.log.begin(), listener_.log.end(), "onSamplePlayStopped()"), listener_.log.end());
    }
}

TEST_F(CentralWidgetTest, TheWidgetHearsOfANewKeyBeforeTheView)
{
    // A listener behind both sees the groups already settled when it is told.
    struct After : KVrecordingListener {
        std::function<void()> check;
        void onKeySampleLoaded(const KVsample*) override { check(); }
    } after;
    // Without this flag the test would pass even if the listener were never called.
    bool checked = false;
    after.check = [&] {
        EXPECT_FALSE(shown("Loop_In")->isVisible());
        checked = true;
    };
    model_.addListener(&after);
    loadLoopedKey(60, 44100, KV_LOOP_NONE);
    EXPECT_TRUE(checked);
    // The listener lives on this function's stack while the model outlives it, so it must be taken
    // off before returning.
    model_.removeListener(&after);
}

// A take that lands is painted once: the marker groups that follow the key
// change with the view's items, not in a paint of their own before them.
TEST_F(CentralWidgetTest, ALandedTakeIsPaintedOnce)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    writeWav(62, 2, 16, 44100);
    KVpaintCounter painted(central->waveformView()->viewport());
    // Key 60 is loaded already, so both steps are a real change of key: away to 62, then back.
    for (int key : {62, 60}) {
        SCOPED_TRACE(key);
        // The read is held until the view shows that it is on its way.
        KVjobHold hold([] { return true; });
        painted.count = 0;
        ASSERT_TRUE(model_.selectKey(key, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.holding() && painted.count > 0; }, 20000));
        // Lets paints still queued for the waiting state run now, so that they aren't counted as
        // paints of the landing.
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        painted.count = 0;
        hold.release();
        ASSERT_TRUE(kvTakeShown(model_, key));
        // Gives a late second paint the chance to arrive; without these rounds the count could be
        // read too early.
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        // Two would mean the marker groups were painted apart from the view's items, zero that the
        // take was never drawn.
        EXPECT_EQ(painted.count, 1);
    }
}

} // namespace
