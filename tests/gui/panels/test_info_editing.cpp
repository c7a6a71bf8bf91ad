// Editing through the panel: the loaded key's loop, curves, detection and
// zone on generated takes, the loop-end search under its progress dialog,
// the automatic velocity ranges and the project's data path.
#include "info_panel_fixture.h"

#include "kv_loop_search_case.h"
#include "kv_progress_windows.h"
#include "kv_audio.h"
#include "kv_dsp.h"
#include "kv_take_landing.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// The samples are copied byte for byte, so the data has the host's byte order and takes two bytes
// a sample. The take builders below wrap the result with kvWavPcm as 16-bit mono at 44100 Hz.
QByteArray pcm16(const std::vector<int16_t>& samples)
{
    QByteArray data(static_cast<int>(samples.size() * 2), '\0');
    std::memcpy(data.data(), samples.data(), static_cast<size_t>(data.size()));
    return data;
}

// Frame positions of the generated tone take. The tone includes both kToneIn and kToneOut, which
// is why the detection cases expect 9999 and 30001, one frame outside it on either side. The last
// valid frame is kTakeFrames - 1, or 39999.
enum { kNoiseEnd = 4410, kToneIn = 10000, kToneOut = 30000, kTakeFrames = 40000 };

// Quiet noise with a loud square tone from kToneIn to kToneOut.
QByteArray toneTake()
{
    std::vector<int16_t> samples(kTakeFrames);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on
    // every run, so the expected markers can be exact numbers.
    unsigned seed = 12345;
    for (int i = 0; i < kTakeFrames; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The remainder is 0 to 200, so the noise stays within -100 to 100, a hundredth of the
        // tone's level.
        int v = static_cast<int>((seed >> 16) % 201) - 100;
        // A half wave lasts 50 frames, and each tone frame is either 10000 or -10000, never near
        // zero. The tone therefore begins and ends sharply at its first and last frame: 10000 / 50
        // = 200 is even, so it starts at -10000.
        if (i >= kToneIn && i <= kToneOut)
            v = (i / 50) % 2 ? 10000 : -10000;
        samples[i] = static_cast<int16_t>(v);
    }
    return kvWavPcm(1, 44100, 16, pcm16(samples));
}

// A sine of period 100 frames: every loop end on a period matches.
QByteArray sineTake(int frames)
{
    std::vector<int16_t> samples(frames);
    for (int i = 0; i < frames; ++i)
        samples[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * i / 100.0));
    return kvWavPcm(1, 44100, 16, pcm16(samples));
}

// Loud noise: no loop end stands out, and every candidate is scored.
QByteArray noiseTake(int frames)
{
    // The fixed seed keeps the take the same from run to run with the same standard library.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<int16_t> samples(frames);
    for (int16_t& s : samples)
        s = static_cast<int16_t>(value(random));
    return kvWavPcm(1, 44100, 16, pcm16(samples));
}

// Adds to the panel fixture what the key tests share: writing and loading a take for a key,
// reading its file back, and looking up one entry in the listener's log. A test prepares with
// loadTake, acts on a widget, and then compares the record, the file and the log.
class InfoKeyTest : public InfoPanelTest {
public:
    // Some tests set the recorder's playing flag by hand. Resetting the engine here keeps that out
    // of the next test, even when a failed ASSERT has left the body early.
    void TearDown() override
    {
        KVaudio_resetEngineState();
        InfoPanelTest::TearDown();
    }
    // Writes the take as the key's file, prepares its record and loads it.
    KVmsl_key* loadTake(int key, const QByteArray& wav, const std::function<void(KVmsl_key&)>& prepare)
    {
        // The order matters: the file is on disk before the sample flags are refreshed, and the
        // record is prepared before the key is selected, so the selection finds both in place. The
        // path is kept for file().
        path = KVkey_samplePath(key, model_.currentProject(), multisample()->name);
        EXPECT_TRUE(kvWriteFile(path, wav));
        KVkey_refreshSampleFlags(false);
        KVmsl_key& k = multisample()->keys[key];
        prepare(k);
        EXPECT_TRUE(model_.selectKey(key, true));
        // A long take is read by a job.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model_.isTakeLoading(); }, 60000));
        // Loading may itself mark the project or tell the listener. Both are cleared last, after
        // the wait, so that a test sees just the effects of its own action.
        model_.currentProjectForEdit()->modified = 0;
        listener_.clear();
        return &k;
    }
    // Reads the file from disk again at each call, from the path of the latest loadTake, so a
    // comparison with the original bytes shows any rewriting.
    QByteArray file() const { return kvReadFile(path); }
    // True when the log holds this exact entry at any place; the order and the number of entries
    // are not looked at. Tests that care about those compare the whole log.
    bool logged(const std::string& entry) const
    {
        return std::find(listener_.log.begin(), listener_.log.end(), entry) != listener_.log.end();
    }

    // Set by loadTake and empty until then, so file() is meaningful only after a take was loaded.
    std::string path;
};

} // namespace

// Each button may move just its own markers; the others must keep the values that prepare gave
// them. With Note_In at 500, for example, the note-out button leaves 500 and moves Note_Out to
// 30001. The release buttons also switch the release on, and the release start follows Note_Out:
// with Note_Out at 25000, Release_In becomes 25000.
TEST_F(InfoKeyTest, DetectionButtonsMoveTheMarkersAndLeaveTheFileAlone)
{
    // One button press: the record before it, the five values expected after it, and the listener
    // entry it must cause.
    struct Case {
        const char* button;
        std::function<void(KVmsl_key&)> prepare;
        int noteIn, noteOut, release, releaseIn, releaseOut;
        const char* told;
    };
    // The markers the engine's own detection finds on this take.
    const Case cases[] = {
        {"pushButton_autoNoteInOut", [](KVmsl_key&) {}, kToneIn - 1, kToneOut + 1, 0, 0, 0, "onNoteMarkersDetected()"},
        {"pushButton_autoNoteIn", [](KVmsl_key& k) { k.Note_In = 500; k.Note_Out = 20000; },
         kToneIn - 1, 20000, 0, 0, 0, "onNoteMarkersDetected()"},
        {"pushButton_autoNoteOut", [](KVmsl_key& k) { k.Note_In = 500; }, 500, kToneOut + 1, 0, 0, 0,
         "onNoteMarkersDetected()"},
        {"pushButton_autoReleaseInOut", [](KVmsl_key& k) { k.Note_Out = kToneOut + 1; }, 0, kToneOut + 1, 1,
         kToneOut + 1, kToneOut + 1, "onReleaseMarkersDetected()"},
        {"pushButton_autoReleaseIn", [](KVmsl_key& k) { k.Note_Out = 25000; k.Release_Out = 39000; }, 0, 25000, 1,
         25000, 39000, "onReleaseMarkersDetected()"},
        {"pushButton_autoReleaseOut", [](KVmsl_key& k) { k.Note_Out = 25000; k.Release_In = 100; }, 0, 25000, 1, 100,
         kToneOut + 1, "onReleaseMarkersDetected()"},
    };
    addProject("P");
    const QByteArray take = toneTake();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Every case starts from a fresh record, so no marker carries over from the case before.
        // c.prepare comes last because it overrides these defaults, such as Note_Out, which
        // otherwise is the last frame, 39999.
        KVmsl_key* k = loadTake(60, take, [&](KVmsl_key& key) {
            KVkey_initNew(&key, 60);
            key.Silence_Out = kNoiseEnd;
            key.Note_Out = kTakeFrames - 1;
            c.prepare(key);
        });
        button(c.button)->click();
        // The detection runs as a job; the markers land when it ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.isJobRunning(); }, 60000));
        EXPECT_EQ(k->Note_In, c.noteIn);
        EXPECT_EQ(k->Note_Out, c.noteOut);
        EXPECT_EQ(k->releaseEnabled, c.release);
        EXPECT_EQ(k->Release_In, c.releaseIn);
        EXPECT_EQ(k->Release_Out, c.releaseOut);
        EXPECT_TRUE(logged(c.told));
        EXPECT_EQ(model_.currentProject()->modified, 1);
        // The markers live in the project: the take is never rewritten.
        EXPECT_EQ(file(), take);
    }

    // The release switch goes through the model, which only tells.
    loadTake(60, take, [](KVmsl_key& key) { key.releaseEnabled = 0; });
    // The cases above end with the release on, so the load before this set it to 0 again; one
    // click must then turn it on.
    auto* release = button("pushButton_enableRelease");
    release->click();
    EXPECT_EQ(multisample()->keys[60].releaseEnabled, 1);
    EXPECT_TRUE(infoLines().contains("Release:\t\ton")) << infoLines().join(" | ").toStdString();
    EXPECT_EQ(release->text(), "Release ON");
    // The whole log is compared, so a second notification, or one about the markers, would fail
    // here.
    EXPECT_EQ(listener_.log, (KVlog{"onReleaseEnabledChanged(true)"}));
    EXPECT_EQ(model_.currentProject()->modified, 1); // the switch is kept by the project file
}

// Each case puts the key into a loop mode, performs one user action and checks the stored mode,
// the notifications and which controls are enabled. The type chosen while the loop is off decides
// which mode the switch turns on: with "Backward-Forward" shown, the click gives
// KV_LOOP_FORWARD_BACKWARD rather than KV_LOOP_FORWARD.
TEST_F(InfoKeyTest, LoopSwitchTypeAndAutogain)
{
    // The fields up to act describe the state before the action, those after it the result
    // expected.
    struct Case {
        const char* what;
        uint8_t mode;       // the key's loop mode before
        bool backward;      // "Backward-Forward" shown before
        bool playing;
        std::function<void(InfoKeyTest&)> act;
        int modeAfter;
        const char* restart; // the playback restart told, null for none
        int toldOn;          // loopSettingChanged(true) emitted
        // Whether the backward-forward curve list and the automatic gain button are enabled
        // afterwards. In these cases the first goes with KV_LOOP_FORWARD_BACKWARD and the second
        // with KV_LOOP_FORWARD; with the loop off both are disabled.
        bool bfCurve, autogain;
    };
    const Case cases[] = {
        {"on", KV_LOOP_NONE, false, false, [](InfoKeyTest& t) { t.button("pushButton_enableLoop")->click(); },
         KV_LOOP_FORWARD, nullptr, 1, false, true},
        {"on, backward-forward, playing", KV_LOOP_NONE, true, true,
         [](InfoKeyTest& t) { t.button("pushButton_enableLoop")->click(); }, KV_LOOP_FORWARD_BACKWARD,
         "onSamplePlayStarted(400)", 1, true, false},
        {"off, playing", KV_LOOP_FORWARD, false, true,
         [](InfoKeyTest& t) { t.button("pushButton_enableLoop")->click(); }, KV_LOOP_NONE,
         "onSamplePlayStarted(0)", 0, false, false},
        {"type while on", KV_LOOP_FORWARD, false, true,
         [](InfoKeyTest& t) { t.button("radioButton_loopTypeBF")->click(); }, KV_LOOP_FORWARD_BACKWARD,
         "onSamplePlayStarted(400)", 0, true, false},
        {"type back while on", KV_LOOP_FORWARD_BACKWARD, true, false,
         [](InfoKeyTest& t) { t.button("radioButton_loopTypeXF")->click(); }, KV_LOOP_FORWARD, nullptr, 0, false,
         true},
        // Disabled while the loop is off, and stores nothing if reached anyway.
        {"type while off", KV_LOOP_NONE, false, false,
         [](InfoKeyTest& t) { t.child<QRadioButton>("radioButton_loopTypeBF")->setChecked(true); }, KV_LOOP_NONE,
         nullptr, 0, false, false},
    };
    addProject("P");
    writeKey(60);
    kvTakeOutputAsRunning();
    int emitted = 0;
    // A false emission adds 100 instead of 1, so the sum tells the two apart: an expected 1 means
    // exactly one true and no false, and an expected 0 means none at all.
    QObject::connect(panel.get(), &InfoSettingsWidget::loopSettingChanged, [&](bool on) { emitted += on ? 1 : 100; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mode is set before the load and again after it, and the panel is shown once more, so
        // that record and widgets both start from c.mode whatever the load did.
        multisample()->keys[60].loopMode = c.mode;
        loadKey(60);
        multisample()->keys[60].loopMode = c.mode;
        panel->showKeySample(model_.currentSample());
        if (c.backward) {
            // The blocker keeps this button silent while the starting state is set up. Otherwise
            // its handler could take the change for a user's choice before the case begins.
            const QSignalBlocker blocker(child<QRadioButton>("radioButton_loopTypeBF"));
            child<QRadioButton>("radioButton_loopTypeBF")->setChecked(true);
        }
        // Set after the loading and just before the action, so that only the action meets a
        // playing recorder. The log and the counter are cleared next, for the same reason.
        KVaudio_getRecorder()->playing = c.playing;
        listener_.clear();
        emitted = 0;
        c.act(*this);
        EXPECT_EQ(multisample()->keys[60].loopMode, c.modeAfter);
        // Both sides are booleans: the change must be told when the mode differs from before, and
        // must not be told when it stays, as in "type while off".
        EXPECT_EQ(logged("onLoopModeChanged(" + std::to_string(c.modeAfter) + ")"), c.mode != c.modeAfter);
        if (c.restart) {
            EXPECT_TRUE(logged(c.restart)) << testing::PrintToString(listener_.log);
        } else {
            // Where no restart is expected, playback must not have been stopped either.
            EXPECT_FALSE(logged("onSamplePlayStopped()")) << testing::PrintToString(listener_.log);
        }
        EXPECT_EQ(emitted, c.toldOn);
        const bool on = c.modeAfter != KV_LOOP_NONE;
        EXPECT_EQ(button("pushButton_enableLoop")->text(), on ? "Loop ON" : "Loop OFF");
        // The Info box follows the switch at once, the key chosen no more.
        EXPECT_TRUE(infoLines().contains(on ? "Loop:\t\ton" : "Loop:\t\toff")) << infoLines().join(" | ").toStdString();
        // One picture is enough, so it is taken in the first case only.
        if (std::string(c.what) == "on")
            kvSaveScreenshot(panel.get(), "info-box-loop-on-at-the-switch");
        EXPECT_EQ(button("pushButton_findLoopOut")->isEnabled(), on);
        EXPECT_EQ(child<QWidget>("comboBox_XFadeType")->isEnabled(), on);
        EXPECT_EQ(child<QWidget>("comboBox_bfXFadeType")->isEnabled(), c.bfCurve);
        EXPECT_EQ(button("pushButton_autogain")->isEnabled(), c.autogain);
        // Cleared so that the next case loads its key with playback off.
        KVaudio_getRecorder()->playing = false;
    }

    // Automatic gain: written straight into the key; playing restarts at the note.
    multisample()->keys[60].loopMode = KV_LOOP_FORWARD;
    // Autogain starts at 1, so the single click below must store 0. The two log checks then tell a
    // restart at 0 from the restart at 400 that the loop cases expect.
    multisample()->keys[60].autogain = 1;
    loadKey(60);
    KVaudio_getRecorder()->playing = true;
    button("pushButton_autogain")->click();
    EXPECT_EQ(multisample()->keys[60].autogain, 0);
    EXPECT_TRUE(logged("onSamplePlayStarted(0)"));
    EXPECT_FALSE(logged("onSamplePlayStarted(400)"));
    EXPECT_EQ(model_.currentProject()->modified, 1); // kept by the project file
}

// The number stored in the key is the curve's index in g_crossfadeCurveNames, whatever order the
// combo boxes list the names in. Choosing by text, as done here, makes the test independent of
// that order.
TEST_F(InfoKeyTest, CurvesAreStoredByTheirIndexNotTheirPlaceInTheList)
{
    addProject("P");
    writeKey(60);
    loadKey(60);
    KVmsl_key& k = multisample()->keys[60];
    auto* xfade = child<QComboBox>("comboBox_XFadeType");
    auto* bfXfade = child<QComboBox>("comboBox_bfXFadeType");
    // Both lists get the same name in each round, and each must write its own field. A name
    // missing from a list would leave the selection where it was, and the stored index would not
    // match.
    for (int curve = 0; curve < KV_CURVE_COUNT; ++curve) {
        const QString name = QString::fromLatin1(g_crossfadeCurveNames[curve]);
        xfade->setCurrentText(name);
        bfXfade->setCurrentText(name);
        EXPECT_EQ(k.xfadeCurve, curve) << name.toStdString();
        EXPECT_EQ(k.bfXfadeCurve, curve) << name.toStdString();
    }
    // Pins one place in the displayed list, which is separate from the index compared in the loop.
    EXPECT_EQ(xfade->findText("Linear"), 9);

    // A stored curve is shown by name; "none" (255) shows no curve at all.
    k.xfadeCurve = 1;
    // Showing a key must not write to it. The list has no entry for this value and falls to index
    // -1, and the check after the load makes sure that the record still holds KV_CURVE_NONE.
    k.bfXfadeCurve = KV_CURVE_NONE;
    loadKey(60);
    EXPECT_EQ(xfade->currentText(), "Sinus");
    EXPECT_EQ(bfXfade->currentIndex(), -1);
    EXPECT_EQ(k.bfXfadeCurve, KV_CURVE_NONE);
    // A text that is no curve changes nothing.
    panel->on_comboBox_XFadeType_currentTextChanged("Wobbly");
    EXPECT_EQ(k.xfadeCurve, 1);
}

// The take holds 200 whole periods of 100 frames, so good loop ends are known beforehand. The
// helper kvSetLoopSearchCase sets up the record and kvExpectLoopOutOnThePeriod checks the result,
// so the two belong together.
TEST_F(InfoKeyTest, FindLoopOutFindsALoopEndOnThePeriod)
{
    addProject("P");
    const QByteArray take = sineTake(20000);
    KVmsl_key* k = loadTake(60, take, [](KVmsl_key& key) { kvSetLoopSearchCase(key); });
    panel->showKeySample(model_.currentSample());
    button("pushButton_findLoopOut")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.isJobRunning(); }, 60000));
    kvExpectLoopOutOnThePeriod(*k);
    // Exactly one notification: a search that ends well reports the new loop end once and nothing
    // else.
    EXPECT_EQ(listener_.log, (KVlog{"onLoopOutChanged()"}));
    EXPECT_EQ(model_.currentProject()->modified, 1);
    EXPECT_EQ(file(), take);
}

// The search works as a job, and a cancelled one must leave no trace: the record, the file, the
// modified flag and the log stay as they were, and no dialog is left behind.
TEST_F(InfoKeyTest, CancellingALongLoopSearchLeavesKeyAndFileAsTheyWere)
{
    addProject("P");
    const int frames = 44100 * 20;
    const QByteArray take = noiseTake(frames);
    KVmsl_key* k = loadTake(60, take, [&](KVmsl_key& key) {
        key.loopMode = KV_LOOP_FORWARD;
        key.Note_In = 0;
        key.Note_Out = frames - 1;
        key.Loop_In = 1000;
        key.Loop_Out = 5000;
        key.LoopSearch_In = 2000;
        // The take has 882000 frames and this is 887000, so a clamp would change the record and be
        // caught by the comparison below.
        key.LoopSearch_Out = frames + 5000; // beyond the take: a finished search would clamp it
        key.LoopSearch_Len = 15000;
        key.zeroCrossing = 0;
        // Distinct values in the candidate list, so that a partial result written before the
        // cancel would show. The copy fills 20 bytes, five 32-bit numbers.
        const int32_t shown[] = {4000, 4500, 5000, 5500, 6000};
        std::memcpy(key.loopOutCandidates, shown, sizeof shown);
    });
    panel->showKeySample(model_.currentSample());
    // Copied after the panel has shown the key, so the comparison covers just the search and its
    // cancel.
    const KVmsl_key before = *k;

    // Far more work than fits in the test: only Cancel ends it. The dialog
    // shows after its delay; then the user cancels.
    bool shown = false;
    // The timer stands in for the user. It fires from the event loop while the test waits for the
    // job, and looks every 20 ms for a visible dialog.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<ProgressDialog*>(w);
            if (dialog && dialog->isVisible()) {
                shown = true;
                // Stopped before the click, so that a tick arriving while the click is handled
                // cannot press Cancel twice.
                user.stop();
                QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton);
            }
        }
    });
    user.start(20);
    button("pushButton_findLoopOut")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.isJobRunning(); }, 60000));
    // Needed when the dialog never showed: the timer would otherwise go on ticking.
    user.stop();

    EXPECT_TRUE(shown);
    EXPECT_EQ(std::memcmp(&before, k, sizeof before), 0);
    EXPECT_EQ(file(), take);
    EXPECT_EQ(model_.currentProject()->modified, 0);
    EXPECT_TRUE(listener_.log.empty()) << testing::PrintToString(listener_.log);
    // Looks for the dialog among all top-level widgets, hidden ones included, so closing it is not
    // enough: it must be destroyed.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<ProgressDialog*>(w), nullptr);
}

// Without custom offsets, neighbouring keys share the space between them at the midpoint, which
// goes to the lower key: between 48 and 60 it is 54, so key 60 starts at 55; between 60 and 72 it
// is 66, where key 60 ends. A custom offset counts from the key itself and is held back by the
// neighbours and the keyboard's end.
TEST_F(InfoKeyTest, KeyRangesFollowTheOffsetsAndTheNeighbours)
{
    // The steps build on one another: each acts on the state left by the one before, so their
    // order cannot be changed and none can be taken out alone.
    struct Step {
        const char* what;
        std::function<void(InfoKeyTest&)> act;
        int low, high;     // the key's zone afterwards
        bool left, right;  // the custom groups shown
    };
    // Keys 10, 48, 60, 72 are selected; 10 and 60 have files.
    const Step steps[] = {
        {"key 60 as loaded", [](InfoKeyTest&) {}, 55, 66, false, false},
        {"custom left", [](InfoKeyTest& t) { t.child<QGroupBox>("groupBox_customKeyRangeLeft")->setChecked(true); },
         55, 66, true, false},
        // 48 is stored, the neighbour's key keeps it off: 49.
        {"start -12", [](InfoKeyTest& t) { t.child<QSpinBox>("spinBox_keySampleRangeStart")->setValue(-12); }, 49, 66,
         true, false},
        {"start -2", [](InfoKeyTest& t) { t.child<QSpinBox>("spinBox_keySampleRangeStart")->setValue(-2); }, 58, 66,
         true, false},
        {"automatic left again",
         [](InfoKeyTest& t) { t.child<QGroupBox>("groupBox_customKeyRangeLeft")->setChecked(false); }, 55, 66, false,
         false},
        {"custom right +3", [](InfoKeyTest& t) {
             // The group is checked before the value is set, as a user would do it; 60 + 3 gives
             // the upper end 63.
             t.child<QGroupBox>("groupBox_customKeyRangeRight")->setChecked(true);
             t.child<QSpinBox>("spinBox_keySampleRangeEnd")->setValue(3);
         },
         55, 63, false, true},
        {"end +127 stops below the next key", [](InfoKeyTest& t) {
             // 60 + 127 would be 187, but key 72 is selected, so the zone ends at 71.
             t.child<QSpinBox>("spinBox_keySampleRangeEnd")->setValue(127);
         },
         55, 71, false, true},
        // Key 10 - 127 is below the keyboard: stored as 0, not wrapped round.
        {"key 10, start -127", [](InfoKeyTest& t) {
             // Moves on to another key, so the checks below must ask the model for the current
             // one. A failed ASSERT here leaves just this lambda; the step's checks still run.
             ASSERT_TRUE(kvShowKey(t.model_, 10));
             t.child<QGroupBox>("groupBox_customKeyRangeLeft")->setChecked(true);
             t.child<QSpinBox>("spinBox_keySampleRangeStart")->setValue(-127);
         },
         0, 29, true, false},
    };
    addProject("P");
    // The whole keyboard is open, so the limits met in the steps come from the neighbours or from
    // key 0.
    multisample()->KBrangeIn = 0;
    multisample()->KBrangeOut = 127;
    for (int key : {10, 48, 60, 72})
        multisample()->keys[key].selected = 1;
    writeKey(10);
    writeKey(60);
    model_.selectMultisample(0, false);
    loadKey(60);
    for (const Step& step : steps) {
        step.act(*this);
        const int number = static_cast<int>(model_.currentSample()->key);
        const KVmsl_key& k = multisample()->keys[number];
        EXPECT_EQ(k.lowKey, step.low) << step.what;
        EXPECT_EQ(k.highKey, step.high) << step.what;
        // The boxes must show the offset that took effect, not the one entered. After -12 the
        // start is 49, so the box shows -11; after +127 it shows 11; for key 10 with -127 it shows
        // -10.
        EXPECT_EQ(child<QSpinBox>("spinBox_keySampleRangeStart")->value(), step.low - number) << step.what;
        EXPECT_EQ(child<QSpinBox>("spinBox_keySampleRangeEnd")->value(), step.high - number) << step.what;
        EXPECT_EQ(child<QGroupBox>("groupBox_customKeyRangeLeft")->isChecked(), step.left) << step.what;
        EXPECT_EQ(child<QGroupBox>("groupBox_customKeyRangeRight")->isChecked(), step.right) << step.what;
    }
    EXPECT_EQ(model_.currentProject()->modified, 1); // the ranges are kept by the project file
}

// With "all", each range ends at its layer's velocity and the next starts one above it: 40, then
// 41. An overlap of 10 is split between both sides, 5 each, giving 45 and 36. The outer ends stay
// at 0 and 127. With "selected only", just the chosen middle layer changes.
TEST_F(InfoPanelTest, AutomaticVelocityRanges)
{
    struct Step {
        const char* what;
        int overlap;
        const char* button;
        // One row for each of the three multisamples: the start of its range, then the end.
        int ranges[3][2];
    };
    const Step steps[] = {
        {"all", 0, "pushButton_exportAutoRangeAll", {{0, 40}, {41, 80}, {81, 127}}},
        {"all, overlap 10", 10, "pushButton_exportAutoRangeAll", {{0, 45}, {36, 85}, {76, 127}}},
        {"selected only", 0, "pushButton_exportAutoRangeSelected", {{0, 127}, {41, 80}, {0, 127}}},
    };
    addProject("P", {"Soft", "Medium", "Hard"});
    const int velocities[] = {40, 80, 127};
    model_.selectMultisample(1, true);
    for (const Step& step : steps) {
        // All three ranges are opened to 0..127 before each step. Without this, the results of the
        // step before could pass for those of this one, and the "selected only" step could not
        // show that the other two were left alone.
        for (int m = 0; m < 3; ++m) {
            model_.multisampleForEdit(m)->MIDIoutAttackVelocity = static_cast<int16_t>(velocities[m]);
            model_.multisampleForEdit(m)->mappingsettings.range_start = 0;
            model_.multisampleForEdit(m)->mappingsettings.range_end = 127;
        }
        child<QSpinBox>("spinBox_exportOverlap")->setValue(step.overlap);
        button(step.button)->click();
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(model_.multisample(m)->mappingsettings.range_start, step.ranges[m][0]) << step.what << m;
            EXPECT_EQ(model_.multisample(m)->mappingsettings.range_end, step.ranges[m][1]) << step.what << m;
        }
        // Multisample 1 is the selected one, so the boxes must show the middle row.
        EXPECT_EQ(child<QSpinBox>("spinBox_long_msl_mappingsettings_range_start")->value(), step.ranges[1][0]);
        EXPECT_EQ(child<QSpinBox>("spinBox_long_msl_mappingsettings_range_end")->value(), step.ranges[1][1]);
    }
}

// Choosing a folder changes the path even when the move is refused; the answer decides only
// whether the files go along. The alias case names the old folder through a link: a move onto
// itself could destroy the files, so they must still be there afterwards.
TEST_F(InfoPanelTest, DataPathMovesTheKeySamplesOnlyWhenAsked)
{
    struct Case {
        const char* what;
        QString chosen;  // "" cancels the chooser; "new" and "alias" name folders of the test
        QMessageBox::StandardButton answer;
        // Whether the move question appears, whether the file ends up in the new folder, and
        // whether the project's path changes.
        bool asked, moved, changed;
    };
    const Case cases[] = {
        {"cancelled", "", QMessageBox::NoButton, false, false, false},
        {"no", "new", QMessageBox::No, true, false, true},
        {"yes", "new", QMessageBox::Yes, true, true, true},
        // The same folder by another name: the files stay, none is lost.
        {"alias", "alias", QMessageBox::Yes, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetProjects();
        const std::string old = data_.localPath("old");
        const std::string fresh = data_.localPath("new");
        const std::string alias = data_.localPath("alias");
        // Every case starts with empty folders, as the one before may have moved files. The link
        // is removed as a file, apart from the folder it points to.
        QDir(QString::fromStdString(old)).removeRecursively();
        QDir(QString::fromStdString(fresh)).removeRecursively();
        QFile::remove(QString::fromStdString(alias));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(old)));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(fresh)));
        // The link is made last, when the folder it points to exists again.
        ASSERT_TRUE(QFile::link(QString::fromStdString(old), QString::fromStdString(alias)));
        KVprj* p = addProject("Piano");
        KVutil_copyText(p->datapath, data_.recordPath("old").c_str());
        multisample()->keys[60].selected = 1;
        writeKey(60);
        const std::string file = KVkey_sampleFileName("Piano", "Layer 1", 60);
        // Makes sure the file starts in the old folder; otherwise the checks on where it went
        // would prove nothing.
        ASSERT_TRUE(KVutil_exists((old + "/" + file).c_str()));
        // The data path was written directly into the record, so the project is selected again for
        // the panel to take it up. Messages and choosers from the setup are then dropped.
        model_.selectProject(0, true);
        prompts.messages.clear();
        prompts.choosers.clear();

        const QString chosen =
            c.chosen.isEmpty() ? QString() : QString::fromStdString(data_.localPath(c.chosen.toStdString()));
        if (!chosen.isEmpty())
            prompts.choose(chosen);
        else
            prompts.choose(QStringList());
        // An answer is queued just where the question is expected.
        if (c.answer != QMessageBox::NoButton)
            prompts.answer(c.answer);
        listener_.clear();
        button("pushButton_dataPath_browse")->click();

        ASSERT_EQ(prompts.choosers.size(), 1);
        EXPECT_EQ(prompts.choosers[0].caption, "Select Datapath");
        EXPECT_EQ(prompts.choosers[0].folder, QString::fromStdString(old));
        EXPECT_EQ(prompts.titles(), c.asked ? QStringList{"Move Confirmation"} : QStringList());
        if (c.asked) {
            EXPECT_EQ(prompts.texts()[0], "Move keysamples to the new location? Existing files will be overwritten!");
        }
        // In the alias case the path counts as changed although it leads to the same folder, so
        // the line edit must show the link's name.
        const std::string shownPath = c.changed ? chosen.toStdString() : old;
        EXPECT_EQ(child<QLineEdit>("lineEdit_dataPath")->text().toStdString(), shownPath);
        EXPECT_EQ(KVutil_localPath(p->datapath), c.changed ? shownPath : old);
        // The record keeps its path with backslashes, also after a new folder was chosen;
        // KVutil_localPath turns it into the local form.
        EXPECT_NE(std::string(p->datapath).find('\\'), std::string::npos);
        EXPECT_EQ(KVutil_exists((fresh + "/" + file).c_str()), c.moved);
        EXPECT_EQ(KVutil_exists((old + "/" + file).c_str()), !c.moved);
        // The flags come from the folder the path names now.
        const bool there = KVutil_exists((KVutil_localPath(p->datapath) + "/" + file).c_str());
        // After "no" the path names the new folder while the file stays in the old one, so the
        // flag falls to 0. After "yes" and for the alias the file is found through the new path,
        // and it is 1.
        EXPECT_EQ(multisample()->keys[60].hasSample, there ? 1 : 0);
        EXPECT_EQ(listener_.log, c.chosen.isEmpty() ? KVlog{} : KVlog{"onKeySamplesChanged()"});
        EXPECT_EQ(p->modified, c.changed ? 1 : 0);
    }
}

// Two edges of choosing a folder: when the old one does not exist, the chooser opens without a
// starting folder and no move is offered, but the new path is taken; a path too long for the
// record is refused with a message and the old one stays.
TEST_F(InfoPanelTest, DataPathWithoutOldFolderOrTooLong)
{
    KVprj* p = addProject("Piano");
    KVutil_copyText(p->datapath, data_.recordPath("gone").c_str());
    model_.selectProject(0, true);
    const std::string fresh = data_.localPath("new");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(fresh)));
    prompts.choose(QString::fromStdString(fresh));
    button("pushButton_dataPath_browse")->click();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].folder, QString());
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(KVutil_localPath(p->datapath), fresh);

    // A folder whose path does not fit the record is refused.
    const std::string before = p->datapath;
    // The name alone has 260 characters, and the folder before it makes the path longer still. The
    // folder need not exist, as the path is refused for its length.
    prompts.choose(QString::fromStdString(fresh + "/" + std::string(260, 'x')));
    button("pushButton_dataPath_browse")->click();
    // No messages had come up before this, so the refusal must be the only one, with no question
    // about moving.
    EXPECT_EQ(prompts.texts(), QStringList{"Filepath is too long!"});
    EXPECT_EQ(std::string(p->datapath), before);
}

// A move must succeed as a whole or not at all. Two files are used so that a half-done move would
// show: both must still be in the old folder and neither in the new one, and the path, the flag
// and the modified mark must be as before.
TEST_F(InfoPanelTest, DataPathMoveThatFailsLeavesFilesAndPath)
{
    const std::string old = data_.localPath("old");
    const std::string fresh = data_.localPath("new");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(old)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(fresh)));
    KVprj* p = addProject("Piano");
    KVutil_copyText(p->datapath, data_.recordPath("old").c_str());
    multisample()->keys[60].selected = 1;
    writeKey(60);
    writeKey(61, 40000); // larger than the disk allows below
    model_.selectProject(0, true);
    const std::string before = p->datapath;

    prompts.choose(QString::fromStdString(fresh));
    prompts.answer(QMessageBox::Yes);
    // The limit of 16384 bytes covers just the click, so the takes written above are not affected
    // by it.
    ASSERT_TRUE(kvWithFileSizeLimit(16 * 1024, [&] { button("pushButton_dataPath_browse")->click(); }));
    // The question comes first, then the error, whose text must name the target folder.
    EXPECT_EQ(prompts.titles(), (QStringList{"Move Confirmation", "Error"}));
    EXPECT_TRUE(prompts.texts()[1].contains(QString::fromStdString(fresh))) << prompts.texts()[1].toStdString();
    EXPECT_EQ(std::string(p->datapath), before);
    EXPECT_EQ(child<QLineEdit>("lineEdit_dataPath")->text().toStdString(), old);
    for (int key : {60, 61}) {
        const std::string file = KVkey_sampleFileName("Piano", "Layer 1", key);
        EXPECT_TRUE(KVutil_exists((old + "/" + file).c_str())) << key;
        EXPECT_FALSE(KVutil_exists((fresh + "/" + file).c_str())) << key;
    }
    EXPECT_EQ(multisample()->keys[60].hasSample, 1);
    EXPECT_EQ(p->modified, 0);
}

// On a 10-minute stereo take without a note, the detection and the loop
// search report while they run: the progress window shows while each runs (taken as a
// screenshot) and is gone when it ends, the panel showing the new markers.
// The loop search over the whole take would not fit a test: it is cancelled
// once its window was taken.
TEST_F(InfoKeyTest, ProgressWindowsOfTheDetectionsOnALongTake)
{
    addProject("P");
    // Ten minutes make 26460000 frames. At four bytes a stereo frame that is 105840000 bytes,
    // which still fits the int size passed to QByteArray.
    const int frames = 600 * 44100;
    QByteArray data(frames * 4, '\0');
    auto* samples = reinterpret_cast<int16_t*>(data.data());
    for (int i = 0; i < frames; ++i) {
        // Only a quiet floor: the detection measures the floor over the
        // first half and walks the take from either end without a hit.
        const auto v = static_cast<int16_t>((i % 7) - 3);
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
    const QByteArray take = kvWavPcm(2, 44100, 16, data);
    // The take holds its own bytes by now, so the raw samples, over 100 MB, need not stay in
    // memory during the test.
    data.clear();
    panel->resize(900, 700);
    panel->show();

    // One detection: its button, the name used in the screenshot files, and whether it is
    // cancelled once its window was seen.
    struct Case {
        const char* button;
        const char* shot;
        bool cancel;
    };
    const Case cases[] = {
        {"pushButton_autoNoteInOut", "note_detection", false},
        {"pushButton_findLoopOut", "loop_search", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        loadTake(60, take, [&](KVmsl_key& key) {
            KVkey_initNew(&key, 60);
            // Half of the 600 seconds is marked as silence. The loop search below spans 480
            // seconds, which is why that case has to be cancelled.
            key.Silence_Out = 300 * 44100;
            key.Note_Out = frames - 1;
            key.loopMode = KV_LOOP_FORWARD;
            key.Loop_In = 60 * 44100;
            key.Loop_Out = 500 * 44100;
            key.LoopSearch_In = 100 * 44100;
            key.LoopSearch_Out = 580 * 44100;
            key.LoopSearch_Len = 44100;
        });
        panel->showKeySample(model_.currentSample());
        // The job is held at its first report until its window has shown
        // (the window's delay passes while the worker waits), whatever the
        // build's speed.
        ProgressDialog* progress = nullptr;
        // A guard that removes the observer on every way out of the round, a failed ASSERT
        // included. A shared_ptr runs its deleter even for a null pointer, which unique_ptr does
        // not. The observer refers to locals of this round, so it must not outlive them.
        const std::shared_ptr<void> unset(nullptr, [](void*) { KVjob::setReportObserver(nullptr); });
        KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
            // Once the window was found, later reports pass straight through and the job runs on
            // at full speed.
            if (progress)
                return;
            // The wait keeps the event loop going, which the window needs in order to appear. The
            // dialog is matched by its job, so one belonging to another job, such as the loading
            // of the take, is not taken for it.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<ProgressDialog*>(w); d && d->job() == job && d->isVisible())
                        progress = d;
                return progress != nullptr;
            }, 60000));
            // If the wait ran out, nothing can be pictured or clicked; the next report tries
            // again.
            if (!progress)
                return;
            // The picture comes before the cancel, which makes the window go away.
            kvSaveScreenshot(progress, QString("progress_") + c.shot);
            if (c.cancel)
                QTest::mouseClick(progress->findChild<QPushButton*>("pushButton_cancel"), Qt::LeftButton);
        });
        button(c.button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.isJobRunning(); }, 150000));
        // The dialog may be gone by now, so the pointer is only compared with null and must not be
        // used.
        EXPECT_NE(progress, nullptr) << "the progress window showed";
        // The window may close a little after the job has ended, so its going is waited for before
        // the panel is pictured.
        EXPECT_TRUE(QTest::qWaitFor(kvNoProgressWindow, 60000));
        kvSaveScreenshot(panel.get(), QString("info_after_") + c.shot);
    }
}
