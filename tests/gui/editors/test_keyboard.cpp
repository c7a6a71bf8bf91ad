// The virtual keyboard offscreen: the keys' geometry and colours for a
// multisample (read from a grabbed picture), clicks, drags and file drops,
// the selection tools, the MIDI bytes of an audition, the playback switches
// and delete mode.
#include "keyboard_fixture.h"
#include "kv_paint_counter.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QUrl>

#include <cmath>
#include <functional>

namespace {

bool isBlackKey(int n)
{
    const int k = n % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

QPushButton* button(KeyboardWidget* w, const char* name)
{
    return w->findChild<QPushButton*>(name);
}

QSpinBox* spinBox(KeyboardWidget* w, const char* name)
{
    return w->findChild<QSpinBox*>(name);
}

std::set<int> selectedKeys(const KVmsl* ms)
{
    std::set<int> keys;
    for (int k = 0; k < 128; ++k) {
        if (ms->keys[k].selected)
            keys.insert(k);
    }
    return keys;
}

std::string rgb(const QColor& c)
{
    return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

} // namespace

TEST_F(KeyboardTest, KeysAreBuiltAsAPianoOf128Keys)
{
    int white = 0, black = 0;
    double left = 1e9, right = -1e9;
    for (int n = 0; n < 128; ++n) {
        const KeyItem* key = view->key(n);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->note(), n);
        EXPECT_EQ(key->isBlack(), isBlackKey(n)) << n;
        (key->isBlack() ? black : white)++;
        const QRectF r = key->mapRectToScene(key->boundingRect());
        left = std::min(left, r.left());
        right = std::max(right, r.right());
        if (n == 127) {
            EXPECT_DOUBLE_EQ(r.right(), right);
        }
    }
    EXPECT_EQ(view->key(128), nullptr);
    EXPECT_EQ(white, 75);
    EXPECT_EQ(black, 53);
    EXPECT_NEAR(right - left, 1125.0, 1e-3);
    EXPECT_FALSE(view->key(127)->isBlack());
    EXPECT_TRUE(view->key(126)->isBlack());

    // White keys take 0.9 of the viewport's height, black keys 0.6 of that.
    const double h = view->viewport()->height() * 0.9;
    EXPECT_NEAR(view->key(60)->boundingRect().height(), h, 1e-3);
    EXPECT_NEAR(view->key(61)->boundingRect().height(), 0.6 * static_cast<float>(h), 1e-3);
    // A black key is hit before the white key under it.
    const QPointF onBlack = view->key(61)->mapToScene(view->key(61)->boundingRect().center());
    const QList<QGraphicsItem*> hit = view->scene()->items(onBlack);
    ASSERT_FALSE(hit.isEmpty());
    EXPECT_EQ(hit.first(), view->key(61));

    // setHeight: a white key 15 x 100, a black key 10 x 60.
    KeyItem* c = view->key(60);
    KeyItem* cs = view->key(61);
    c->setHeight(100);
    cs->setHeight(100);
    EXPECT_EQ(c->boundingRect(), QRectF(0, 0, 15, 100));
    EXPECT_EQ(cs->boundingRect(), QRectF(0, 0, 10, 60));

    // The wheel neither scrolls nor zooms.
    const QTransform before = view->transform();
    const int scrolled = view->horizontalScrollBar()->value();
    QWheelEvent wheel(QPointF(50, 20), view->mapToGlobal(QPoint(50, 20)), QPoint(0, 120), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_EQ(view->transform(), before);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scrolled);
}

// Every key's colour and sample dot in a grabbed picture of a multisample
// with the range 48..84: out of range, selected or not, with a sample, loaded
// in the editor, last played and held down, on white and on black keys.
TEST_F(KeyboardTest, EveryKeyShowsItsStateInThePicture)
{
    const std::set<int> selected = {40, 48, 50, 55, 60, 61, 62, 70, 72, 84, 90};
    const std::set<int> samples = {30, 50, 55, 60, 61, 66, 84, 90, 100};
    addMultisample(48, 84, selected, samples);

    struct State {
        const char* what;
        int loaded, playing, held;
    };
    const State states[] = {
        {"white loaded, white playing, black held", 60, 62, 70},
        {"black loaded (not selected), black playing, white held", 66, 61, 72},
        {"unselected key held and played: grey", 55, 64, 63},
    };
    for (const State& s : states) {
        ASSERT_TRUE(kvShowKey(model_, s.loaded, true)) << s.what;
        press(s.held); // stops playback, which clears the playing key
        model_.playKey(s.playing);
        const QImage image = picture();
        for (int n = 0; n < 128; ++n) {
            const bool black = isBlackKey(n);
            const bool inRange = n >= 48 && n <= 84;
            QColor fill;
            if (!inRange)
                fill = QColor(50, 50, 50);
            else if (!selected.count(n))
                fill = n == s.loaded ? QColor(49, 204, 114) : QColor(120, 120, 120);
            else if (n == s.held)
                fill = black ? QColor(100, 100, 100) : QColor(220, 220, 220);
            else if (n == s.playing)
                fill = QColor(230, 210, 50);
            else if (n == s.loaded)
                fill = QColor(49, 204, 114);
            else
                fill = black ? QColor(0, 0, 0) : QColor(255, 255, 255);
            EXPECT_EQ(rgb(fillAt(image, *this, n)), rgb(fill)) << s.what << ": key " << n;
            const QColor dot = inRange && samples.count(n) ? QColor(83, 160, 237) : fill;
            EXPECT_EQ(rgb(dotAt(image, *this, n)), rgb(dot)) << s.what << ": dot of key " << n;
        }
        release(s.held);
    }

    // Playback stopped: no key shows as playing. No multisample: all dark.
    model_.playKey(61);
    EXPECT_EQ(rgb(fillAt(picture(), *this, 61)), rgb(QColor(230, 210, 50)));
    model_.stopPlayback();
    EXPECT_EQ(rgb(fillAt(picture(), *this, 61)), rgb(QColor(0, 0, 0)));
    model_.removeMultisample();
    const QImage empty = picture();
    for (int n : {0, 48, 60, 61, 84, 127})
        EXPECT_EQ(rgb(fillAt(empty, *this, n)), rgb(QColor(50, 50, 50))) << n;
}

// Another key loaded repaints only the keys that change: on the screen every
// key then shows what a paint of the whole keyboard shows, the key loaded
// before no longer marked, on white and black keys far apart and side by side.
TEST_F(KeyboardTest, ALoadedKeyLeavesEveryKeyOnTheScreenAsAWholePaintShowsIt)
{
    addMultisample(48, 84, {48, 50, 60, 61, 84}, {48, 60, 61, 70, 84});
    QWidget* viewport = view->viewport();
    const auto onScreen = [&] {
        const QPoint at = viewport->mapTo(widget.get(), QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(widget->winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage();
    };
    KVpaintCounter painted(viewport);
    for (int key : {60, 61, 48, 84, 70, 60}) {
        SCOPED_TRACE(key);
        painted.count = 0;
        ASSERT_TRUE(kvShowKey(model_, key, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return painted.count > 0; }, 20000)) << "the key was never painted";
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        const QImage shown = onScreen();
        const QImage whole = picture();
        ASSERT_EQ(shown.size(), whole.size());
        for (int n = 0; n < 128; ++n) {
            EXPECT_EQ(rgb(fillAt(shown, *this, n)), rgb(fillAt(whole, *this, n))) << "key " << n;
            EXPECT_EQ(rgb(dotAt(shown, *this, n)), rgb(dotAt(whole, *this, n))) << "dot of key " << n;
        }
        EXPECT_EQ(rgb(fillAt(shown, *this, key)), rgb(QColor(49, 204, 114)));
    }
}

// What a press and a release report, by button and modifiers.
TEST_F(KeyboardTest, ClicksReportPressSelectionAndActivation)
{
    KVmsl* ms = addMultisample(48, 84, {60}, {55, 60});
    QSignalSpy pressed(view, &KeyboardView::keyPressed);
    QSignalSpy released(view, &KeyboardView::keyReleased);
    QSignalSpy selected(view, &KeyboardView::keySelected);
    QSignalSpy activated(view, &KeyboardView::keyActivated);
    using Calls = QList<QList<QVariant>>;
    auto taken = [](QSignalSpy& spy) {
        Calls calls = spy;
        spy.clear();
        return calls;
    };

    // Control + left click flips the recording selection, also in the record.
    press(60, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(taken(activated), (Calls{{60u, false}}));
    EXPECT_EQ(ms->keys[60].selected, 0);
    EXPECT_TRUE(taken(pressed).isEmpty());
    release(60, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(taken(released), (Calls{{60u}}));
    click(61, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(taken(activated), (Calls{{61u, true}}));
    EXPECT_EQ(ms->keys[61].selected, 1);
    taken(released);

    // Control with Shift plays the key instead.
    click(50, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(taken(pressed), (Calls{{50u}}));
    EXPECT_TRUE(taken(activated).isEmpty());
    taken(released);

    // The right button loads the key into the editor; its release is silent.
    listener_.clear();
    click(55, Qt::RightButton);
    EXPECT_EQ(taken(selected), (Calls{{55u}}));
    EXPECT_TRUE(taken(released).isEmpty());
    EXPECT_TRUE(kvTakeShown(model_, 55));
    EXPECT_TRUE(logged("onKeySampleLoaded(key 55)"));
    EXPECT_TRUE(view->key(55)->isCurrent());

    // Out of range: nothing on the press, the release on the left release.
    click(30);
    EXPECT_TRUE(taken(pressed).isEmpty());
    EXPECT_EQ(taken(released), (Calls{{30u}}));
    // The middle button reports nothing.
    click(60, Qt::MiddleButton);
    EXPECT_TRUE(taken(pressed).isEmpty() && taken(released).isEmpty() && taken(selected).isEmpty());
}

// A press holds its key while the pointer travels: a drag across keys neither
// plays nor selects the keys it crosses, and leaving the keyboard releases the
// held key once.
TEST_F(KeyboardTest, DragAcrossKeysStaysOnThePressedKey)
{
    KVmsl* ms = addMultisample(48, 84, {}, {});
    QSignalSpy pressed(view, &KeyboardView::keyPressed);
    QSignalSpy released(view, &KeyboardView::keyReleased);
    QSignalSpy activated(view, &KeyboardView::keyActivated);

    press(60, Qt::LeftButton, Qt::ControlModifier);
    for (int n = 61; n <= 64; ++n)
        dragTo(n, Qt::ControlModifier);
    release(64, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selectedKeys(ms), (std::set<int>{60}));
    EXPECT_EQ(activated.count(), 1);
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released.takeFirst(), (QList<QVariant>{60u}));

    press(62);
    dragTo(67);
    EXPECT_TRUE(view->key(62)->isPressed());
    EXPECT_FALSE(view->key(67)->isPressed());
    ASSERT_EQ(pressed.count(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(released.count(), 1);
    EXPECT_EQ(released.takeFirst(), (QList<QVariant>{62u}));
    EXPECT_FALSE(view->key(62)->isPressed());
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(released.count(), 0);
    release(67); // the grab ends with the button
}

// Local files dropped on a key reach the import with that key, in or out of
// the range; text and a proposed move reach nothing.
TEST_F(KeyboardTest, FilesDroppedOnAKeyReachTheImport)
{
    addMultisample(48, 84, {}, {});
    QSignalSpy dropped(view, &KeyboardView::filesDropped);
    auto drop = [&](int key, QMimeData* data, Qt::DropAction action) {
        const QPoint at = keyPoint(key);
        QDragEnterEvent enter(at, action, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, action, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent event(at, action, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
        QDragLeaveEvent leave;
        QApplication::sendEvent(view->viewport(), &leave);
    };
    const QString a = QString::fromStdString(data_.path()) + "/Grand C3.wav";
    const QString b = QString::fromStdString(data_.path()) + "/Grand Ä3.aiff";
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl("https://example.org/x.wav")});

    struct Case {
        int key;
        Qt::DropAction action;
        bool reaches;
    };
    for (const Case& c : {Case{60, Qt::CopyAction, true}, Case{100, Qt::CopyAction, true},
                          Case{61, Qt::CopyAction, true}, Case{60, Qt::MoveAction, false}}) {
        listener_.clear();
        drop(c.key, &files, c.action);
        if (!c.reaches) {
            EXPECT_TRUE(dropped.isEmpty()) << c.key;
            EXPECT_TRUE(entriesOf("onSampleFilesDropped").empty());
            continue;
        }
        ASSERT_EQ(dropped.count(), 1) << c.key;
        const QList<QVariant> call = dropped.takeFirst();
        EXPECT_EQ(call[0].toUInt(), static_cast<unsigned>(c.key));
        EXPECT_EQ(call[1].toStringList(), (QStringList{a, b, QString()}));
        const std::string expected = "onSampleFilesDropped(" + std::to_string(c.key) + "," + a.toStdString() +
                                     "," + b.toStdString() + ",)";
        EXPECT_EQ(entriesOf("onSampleFilesDropped"), (KVlog{expected}));
    }

    QMimeData text;
    text.setText("not a file");
    drop(60, &text, Qt::CopyAction);
    EXPECT_TRUE(dropped.isEmpty());
}

// All, Clr, Inv and Step on the records, and the range presets.
TEST_F(KeyboardTest, SelectionToolsAndRangePresets)
{
    struct Case {
        const char* button;
        int low, high, step;
        std::set<int> before, after;
    };
    const Case cases[] = {
        {"pushButton_selectAllKeysInRange", 60, 64, 6, {10}, {10, 60, 61, 62, 63, 64}},
        {"pushButton_deselectAllKeys", 60, 64, 6, {10, 61, 127}, {}},
        {"pushButton_invertKeySelectionInRange", 60, 64, 6, {10, 61, 63}, {10, 60, 62, 64}},
        {"pushButton_stepSelect", 48, 79, 6, {49, 100}, {48, 49, 54, 60, 66, 72, 78, 100}},
        {"pushButton_stepSelect", 120, 127, 5, {}, {120, 125}},
        // A step below 1 from the settings file selects nothing (and ends).
        {"pushButton_stepSelect", 48, 79, 0, {50}, {50}},
        {"pushButton_stepSelect", 48, 79, -3, {50}, {50}},
        // An empty range: nothing selected, nothing inverted.
        {"pushButton_selectAllKeysInRange", 70, 60, 6, {}, {}},
        {"pushButton_invertKeySelectionInRange", 70, 60, 6, {65}, {65}},
    };
    KVmsl* ms = addMultisample(0, 127, {}, {});
    const uint8_t modified = model_.currentProject()->modified;
    for (const Case& c : cases) {
        ms->KBrangeIn = static_cast<int16_t>(c.low);
        ms->KBrangeOut = static_cast<int16_t>(c.high);
        for (int k = 0; k < 128; ++k)
            ms->keys[k].selected = c.before.count(k) ? 1 : 0;
        g_prefs.stepSelectInterval = static_cast<int16_t>(c.step);
        view->setKeyRange(c.low, c.high);
        listener_.clear();
        button(widget.get(), c.button)->click();
        EXPECT_EQ(selectedKeys(ms), c.after) << c.button << " " << c.low << ".." << c.high << " n=" << c.step;
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ(view->key(k)->isActivated(), k >= c.low && k <= c.high && c.after.count(k)) << k;
        EXPECT_TRUE(listener_.log.empty()) << c.button; // nobody is told
        EXPECT_EQ(model_.currentProject()->modified, modified);
    }

    // Presets set the range and both spin boxes follow; the spin boxes set it
    // too, and the step spin box writes the step.
    struct Preset {
        const char* button;
        int low, high;
    };
    for (const Preset& p : {Preset{"pushButton_sampleRange37", 48, 84}, Preset{"pushButton_sampleRange49", 36, 84},
                            Preset{"pushButton_sampleRange61", 36, 96}, Preset{"pushButton_sampleRange76", 28, 103},
                            Preset{"pushButton_sampleRange88", 21, 108}}) {
        button(widget.get(), p.button)->click();
        EXPECT_EQ(ms->KBrangeIn, p.low) << p.button;
        EXPECT_EQ(ms->KBrangeOut, p.high) << p.button;
        EXPECT_EQ(spinBox(widget.get(), "spinBox_keyRangeStart")->value(), p.low);
        EXPECT_EQ(spinBox(widget.get(), "spinBox_keyRangeEnd")->value(), p.high);
        EXPECT_EQ(view->lowKey(), p.low);
        EXPECT_EQ(view->highKey(), p.high);
        EXPECT_FALSE(view->key(p.low - 1)->isInRange());
        EXPECT_TRUE(view->key(p.low)->isInRange());
    }
    spinBox(widget.get(), "spinBox_keyRangeStart")->setValue(40);
    spinBox(widget.get(), "spinBox_keyRangeEnd")->setValue(50);
    EXPECT_EQ(ms->KBrangeIn, 40);
    EXPECT_EQ(ms->KBrangeOut, 50);
    EXPECT_TRUE(view->key(50)->isInRange());
    EXPECT_FALSE(view->key(51)->isInRange());
    spinBox(widget.get(), "spinBox_stepSelectInterval")->setValue(12);
    EXPECT_EQ(g_prefs.stepSelectInterval, 12);

    // Without a multisample nothing changes.
    model_.removeMultisample();
    button(widget.get(), "pushButton_sampleRange61")->click();
    button(widget.get(), "pushButton_selectAllKeysInRange")->click();
    EXPECT_FALSE(view->key(60)->isInRange());
}

// The MIDI bytes of an audition, a release and the panic button, with the
// channel and data bytes of records that hold values beyond MIDI's range.
TEST_F(KeyboardTest, AuditionSendsMaskedMidiBytes)
{
    KVmsl* ms = addMultisample(48, 84, {60}, {60});
    button(widget.get(), "pushButton_enableMidiPlayback")->setChecked(true);
    EXPECT_EQ(g_prefs.enableMidiPlayback, 1);

    struct Case {
        const char* what;
        int channel, attack, releaseVelocity;
        bool wav, osc;
        KVlog press, release;
    };
    const Case cases[] = {
        {"channel 1", 0, 100, 0, true, false,
         {"onSamplePlayStopped()", "onSendMidi(144 60 100,0)"}, {"onSamplePlayStopped()", "onSendMidi(128 60 0,0)"}},
        {"channel 16", 15, 127, 64, true, false,
         {"onSamplePlayStopped()", "onSendMidi(159 60 127,0)"}, {"onSamplePlayStopped()", "onSendMidi(143 60 64,0)"}},
        {"channel 21 masked", 20, 100, 0, true, false,
         {"onSamplePlayStopped()", "onSendMidi(148 60 100,0)"}, {"onSamplePlayStopped()", "onSendMidi(132 60 0,0)"}},
        {"channel 100 and velocities above 127 masked", 99, 200, 300, true, false,
         {"onSamplePlayStopped()", "onSendMidi(147 60 72,0)"}, {"onSamplePlayStopped()", "onSendMidi(131 60 44,0)"}},
        {"neither sample nor oscillator", 0, 90, 10, false, false,
         {"onSamplePlayStopped()", "onSendMidi(144 60 90,0)"}, {"onSamplePlayStopped()", "onSendMidi(128 60 10,0)"}},
        {"oscillator", 2, 90, 10, false, true,
         {"onSamplePlayStopped()", "onSendMidi(146 60 90,0)"}, {"onSamplePlayStopped()", "onSendMidi(130 60 10,0)"}},
    };
    for (const Case& c : cases) {
        ms->MIDIoutChannel = static_cast<int16_t>(c.channel);
        ms->MIDIoutAttackVelocity = static_cast<int16_t>(c.attack);
        ms->MIDIoutReleaseVelocity = static_cast<int16_t>(c.releaseVelocity);
        button(widget.get(), "pushButton_enableOscillator")->setChecked(c.osc);
        button(widget.get(), "pushButton_enableKeySamplePlayback")->setChecked(c.wav);
        listener_.clear();
        press(60);
        EXPECT_EQ(listener_.log, c.press) << c.what;
        listener_.clear();
        release(60);
        EXPECT_EQ(listener_.log, c.release) << c.what;
    }

    // Panic: All Notes Off on the layer's channel.
    listener_.clear();
    button(widget.get(), "pushButton_sendPanicSignal")->click();
    EXPECT_EQ(listener_.log, (KVlog{"onSendMidi(178 123 0,0)"}));

    // MIDI off: the audition only stops and plays.
    button(widget.get(), "pushButton_enableMidiPlayback")->setChecked(false);
    listener_.clear();
    click(60);
    EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()", "onSamplePlayStopped()"}));

    // Without a multisample: panic sends nothing.
    model_.removeMultisample();
    listener_.clear();
    button(widget.get(), "pushButton_sendPanicSignal")->click();
    EXPECT_TRUE(entriesOf("onSendMidi").empty());
}

// The switches live in the settings block; a new panel (a restart) auditions
// the key samples whatever was saved, and brings MIDI back with the first
// multisample.
TEST_F(KeyboardTest, PlaybackSwitchesExcludeEachOtherAndPersist)
{
    QPushButton* osc = button(widget.get(), "pushButton_enableOscillator");
    QPushButton* wav = button(widget.get(), "pushButton_enableKeySamplePlayback");
    EXPECT_TRUE(wav->isChecked());
    EXPECT_FALSE(osc->isChecked());
    EXPECT_FALSE(button(widget.get(), "pushButton_enableBeepPlayback")->isVisibleTo(widget.get()));
    EXPECT_FALSE(button(widget.get(), "pushButton_moveSelectedKeysLeft")->isVisibleTo(widget.get()));
    EXPECT_FALSE(button(widget.get(), "pushButton_moveSelectedKeysRight")->isVisibleTo(widget.get()));

    osc->setChecked(true);
    EXPECT_FALSE(wav->isChecked());
    EXPECT_EQ(g_prefs.enableOscillator, 1);
    EXPECT_EQ(g_prefs.enableKeySamplePlayback, 0);
    wav->setChecked(true);
    EXPECT_FALSE(osc->isChecked());
    EXPECT_EQ(g_prefs.enableOscillator, 0);
    EXPECT_EQ(g_prefs.enableKeySamplePlayback, 1);
    wav->setChecked(false);
    EXPECT_FALSE(osc->isChecked());
    EXPECT_EQ(g_prefs.enableKeySamplePlayback, 0);

    // Saved with the oscillator and MIDI on.
    g_prefs.enableOscillator = 1;
    g_prefs.enableKeySamplePlayback = 0;
    g_prefs.enableMidiPlayback = 1;
    g_prefs.stepSelectInterval = 9;
    widget.reset();
    widget = std::make_unique<KeyboardWidget>(&model_);
    view = widget->keyboardView();
    EXPECT_TRUE(button(widget.get(), "pushButton_enableKeySamplePlayback")->isChecked());
    EXPECT_FALSE(button(widget.get(), "pushButton_enableOscillator")->isChecked());
    EXPECT_EQ(g_prefs.enableOscillator, 0);
    EXPECT_FALSE(button(widget.get(), "pushButton_enableMidiPlayback")->isChecked());
    EXPECT_FALSE(view->key(60)->isInRange());
    addMultisample(36, 96, {}, {});
    EXPECT_TRUE(button(widget.get(), "pushButton_enableMidiPlayback")->isChecked());
    EXPECT_EQ(spinBox(widget.get(), "spinBox_stepSelectInterval")->value(), 9);
    EXPECT_EQ(spinBox(widget.get(), "spinBox_keyRangeStart")->value(), 36);
    EXPECT_EQ(spinBox(widget.get(), "spinBox_keyRangeEnd")->value(), 96);
    EXPECT_TRUE(view->key(60)->isInRange());
}

// Delete mode lasts exactly while Backspace is held: a click then deletes the
// key's file and neither plays nor sends a note; any real Backspace release,
// wherever the focus is, and the program losing the focus end it.
TEST_F(KeyboardTest, DeleteModeOnlyWhileBackspaceIsHeld)
{
    addMultisample(48, 84, {60}, {});
    button(widget.get(), "pushButton_enableMidiPlayback")->setChecked(true);
    QLineEdit lineEdit;
    lineEdit.show();
    auto keyRelease = [](QObject* to, int key, bool autoRepeat) {
        QKeyEvent event(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(to, &event);
    };
    struct Case {
        const char* what;
        bool switchedOn;
        std::function<void()> then;
        bool deletes;
    };
    const Case cases[] = {
        {"held", true, [] {}, true},
        {"never switched on", false, [] {}, false},
        {"Backspace released over the keyboard", true, [&] { keyRelease(view->viewport(), Qt::Key_Backspace, false); },
         false},
        {"Backspace released in a line edit", true, [&] { keyRelease(&lineEdit, Qt::Key_Backspace, false); }, false},
        {"automatic repeat of a held Backspace", true,
         [&] { keyRelease(view->viewport(), Qt::Key_Backspace, true); }, true},
        {"another key released", true, [&] { keyRelease(&lineEdit, Qt::Key_A, false); }, true},
        {"another program became active", true,
         [] {
             QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
             QApplication::sendEvent(qApp, &inactive);
         },
         false},
        {"program deactivated", true,
         [] {
             QEvent deactivate(QEvent::ApplicationDeactivate);
             QApplication::sendEvent(qApp, &deactivate);
         },
         false},
        {"switched off", true, [&] { widget->setDeleteMode(false); }, false},
    };
    const std::string file = KVkey_samplePath(60, model_.currentProject(), model_.currentMultisample()->name);
    for (const Case& c : cases) {
        writeKey(60);
        model_.refreshKeySamples();
        ASSERT_TRUE(KVutil_exists(file.c_str()));
        widget->setDeleteMode(c.switchedOn);
        c.then();
        listener_.clear();
        press(60);
        EXPECT_EQ(!KVutil_exists(file.c_str()), c.deletes) << c.what;
        EXPECT_EQ(!entriesOf("onSendMidi(144").empty(), !c.deletes) << c.what;
        EXPECT_EQ(logged("onKeySamplesChanged()"), c.deletes) << c.what;
        listener_.clear();
        release(60);
        // The release stops and ends the note in every case.
        EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()", "onSendMidi(128 60 0,0)"})) << c.what;
        widget->setDeleteMode(false);
        EXPECT_EQ(view->key(60)->hasSampleFile(), !c.deletes) << c.what;
    }
}

// The panel's form as the main window's dock gets it, with a recorded
// multisample of 61 keys (its picture goes to KV_SHOTS_DIR when set).
TEST_F(KeyboardTest, FormWithARecordedMultisample)
{
    KeyboardWidget fresh(&model_);
    EXPECT_EQ(fresh.size(), QSize(873, 97));
    EXPECT_EQ(fresh.windowTitle(), "Form");
    EXPECT_EQ(button(&fresh, "pushButton_sampleRange61")->text(), "61");
    EXPECT_EQ(button(&fresh, "pushButton_sampleRange61")->maximumSize(), QSize(20, 20));
    EXPECT_EQ(button(&fresh, "pushButton_stepSelect")->maximumSize(), QSize(30, 20));
    EXPECT_TRUE(button(&fresh, "pushButton_enableMidiPlayback")->isCheckable());
    EXPECT_EQ(spinBox(&fresh, "spinBox_stepSelectInterval")->minimum(), 1);
    EXPECT_EQ(spinBox(&fresh, "spinBox_stepSelectInterval")->maximum(), 64);
    EXPECT_EQ(fresh.keyboardView()->windowTitle(), "Keyboard");

    std::set<int> recorded, selected;
    for (int k = 36; k <= 96; k += 3) {
        recorded.insert(k);
        selected.insert(k);
    }
    selected.insert(37);
    addMultisample(36, 96, selected, recorded);
    ASSERT_TRUE(kvShowKey(model_, 60, true));
    press(72);
    model_.playKey(66);
    kvSaveScreenshot(widget.get(), "keyboard");
    release(72);
}
