// The waveform view's scene: the sixteen markers placed from a key record,
// their rules as a dragged marker reaches the model, groups and connectors,
// the loop-end candidates, loop-mode changes, and the faults it must not have.
#include "waveform_fixture.h"

#include "ResultMarkerItem.h"
#include "kv_projectfile.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QSignalSpy>

#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <map>

namespace {

// Called at each opening of the watched take.
std::string g_watchedTake;
std::function<void()> g_onTakeOpened;

} // namespace

// The engine's file layer opens every file through here (with a mode, as
// it may create one).
extern "C" int open(const char* path, int flags, ...)
{
    using Open = int (*)(const char*, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    if (path && !g_watchedTake.empty() && g_watchedTake == path && g_onTakeOpened)
        g_onTakeOpened();
    return real(path, flags, mode);
}

namespace {

using Positions = std::map<std::string, double>;

class WaveformScene : public WaveformTest {
public:
    void showAllGroups()
    {
        for (const char* group : {"Note", "Loop", "LoopSearch", "Release", "Silence", "Cursor"})
            view->setMarkerGroupVisible(group, true);
    }
    Positions positions() const
    {
        Positions p;
        for (MarkerItem* m : view->markerItems())
            p[m->name().toStdString()] = m->x();
        return p;
    }
    KVlog markerChanges() const { return entriesOf("onMarkerChanged"); }
    KVlog entriesOf(const std::string& prefix) const
    {
        KVlog found;
        for (const std::string& entry : listener_.log)
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }
};

TEST_F(WaveformScene, SixteenMarkersPlacedFromTheKeyRecordInEachLoopMode)
{
    // loadLoopedKey: note 1000..40000, loop 10000..30000, crossfades 2000 and
    // 3000, release 40000..43000, silence 100..900, loop search 25000..35000
    // with length 500, cursor 5000.
    struct Case {
        int loopMode;
        double xfade1, xfade2;
        const char* xfade2Name;
        bool xfade1Shown;
        bool loopShown;
    };
    const Case cases[] = {
        {KV_LOOP_NONE, 0, 27000, "BF-X-Fade", false, false},
        {KV_LOOP_FORWARD, 0, 28000, "X-Fade", false, true},
        {KV_LOOP_FORWARD_BACKWARD, 12000, 27000, "BF-X-Fade", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopMode);
        loadLoopedKey(60, 44100, c.loopMode);
        showAllGroups();
        const Positions expected{
            {"Note_In", 1000},       {"Note_Out", 40000},     {"Loop_In", 10000},       {"Loop_Out", 30000},
            {"Loop_XFade1", c.xfade1}, {"Loop_XFade2", c.xfade2}, {"Release_In", 40000},  {"Release_Out", 43000},
            {"Silence_In", 100},     {"Silence_Out", 900},    {"LoopSearch_In", 25000}, {"LoopSearch_Out", 35000},
            {"LoopSearch_Len", 10500}, {"Cursor", 5000},      {"Play", 5000},           {"Play2", 5000}};
        EXPECT_EQ(positions(), expected);
        EXPECT_EQ(marker("Loop_XFade2")->displayName(), c.xfade2Name);
        EXPECT_EQ(marker("Loop_XFade1")->displayName(), "X-Fade");
        EXPECT_EQ(marker("LoopSearch_Len")->displayName(), "LoopS Len");
        EXPECT_EQ(marker("Note_In")->displayName(), "Note In");
        for (MarkerItem* m : view->markerItems()) {
            EXPECT_EQ(m->minimumPosition(), 0);
            EXPECT_EQ(m->maximumPosition(), 44099);
            EXPECT_EQ(m->y(), 0);
        }
        // Only the groups of a looped key show their loop markers; the first
        // crossfade only for a forward-backward loop.
        EXPECT_TRUE(marker("Note_In")->isVisible());
        EXPECT_TRUE(marker("Cursor")->isVisible());
        EXPECT_FALSE(marker("Play")->isVisible());
        EXPECT_EQ(marker("Loop_In")->isVisible(), c.loopShown);
        EXPECT_EQ(marker("Loop_XFade2")->isVisible(), c.loopShown);
        EXPECT_EQ(marker("LoopSearch_Len")->isVisible(), c.loopShown);
        EXPECT_EQ(marker("Loop_XFade1")->isVisible(), c.xfade1Shown);
        EXPECT_EQ(marker("Loop_XFade1")->property("isVisible").toBool(), c.xfade1Shown);
        // Placing changes nothing in the model.
        EXPECT_TRUE(markerChanges().empty());
        EXPECT_EQ(model_.currentProject()->modified, 0);
    }
}

TEST_F(WaveformScene, MarkersStandWhereTheRecordPutsThemEvenOutOfOrder)
{
    writeWav(60, 1, 16, 1);
    KVmsl_key& k = keyRecord(60);
    k.loopMode = KV_LOOP_FORWARD;
    k.Loop_In = 700;
    k.Loop_Out = 300;
    ASSERT_TRUE(kvShowKey(model_, 60, true));
    EXPECT_EQ(markerX("Loop_In"), 700);
    EXPECT_EQ(markerX("Loop_Out"), 300);
    // One frame: every limit is 0.
    EXPECT_EQ(marker("Note_In")->maximumPosition(), 0);
    EXPECT_TRUE(view->areWaveformsVisible());
}

TEST_F(WaveformScene, SceneReachesFarBeyondBothEndsOfTheSample)
{
    loadLoopedKey(60, 44100);
    const QRectF r = view->scene()->sceneRect();
    EXPECT_DOUBLE_EQ(r.left(), -4410000.0);
    EXPECT_DOUBLE_EQ(r.right(), 101.0 * 44100);
}

TEST_F(WaveformScene, ALongTakeStillScrollsToBothEndsAtTheLargestZoom)
{
    // Ten minutes at 48 kHz: the scene (201 takes wide) is wider than the
    // scroll bars' range at 10 pixels per frame, the take itself is not.
    const int n = 10 * 60 * 48000;
    std::vector<int16_t> values(static_cast<size_t>(n), 1000);
    KVsample sample{};
    sample.format.nSamplesPerSec = 48000;
    sample.frames = n;
    sample.display = KVsampleDisplay::fromValues(values.data(), nullptr, n);
    view->updateWaveformsFromSample(&sample);
    view->setTransform(QTransform::fromScale(10.0, 1.0));
    for (double frame : {0.0, n / 2.0, n - 1.0}) {
        view->centerOn(frame, 0);
        EXPECT_NEAR(view->mapToScene(view->viewport()->rect().center()).x(), frame, 1.0) << frame;
    }
}

// Every case moves one marker as a drag does (through its rules) and checks
// what reached the key record through setMarker.
TEST_F(WaveformScene, DraggedMarkersFollowTheirRulesIntoTheKeyRecord)
{
    struct Case {
        const char* what;
        int loopMode;
        const char* marker;
        double to;
        std::map<std::string, int32_t> record;
    };
    auto field = [](const KVmsl_key& k, const std::string& name) -> int32_t {
        const std::map<std::string, int32_t> all{
            {"Note_In", k.Note_In},           {"Note_Out", k.Note_Out},
            {"Loop_In", k.Loop_In},           {"Loop_Out", k.Loop_Out},
            {"Release_In", k.Release_In},     {"Release_Out", k.Release_Out},
            {"Silence_In", k.Silence_In},     {"Silence_Out", k.Silence_Out},
            {"LoopSearch_In", k.LoopSearch_In}, {"LoopSearch_Out", k.LoopSearch_Out},
            {"LoopSearch_Len", k.LoopSearch_Len}, {"xfadeLength", k.xfadeLength},
            {"bfXfadeLength", k.bfXfadeLength}, {"Cursor", k.Cursor}};
        return all.at(name);
    };
    const int F = KV_LOOP_FORWARD;
    const int B = KV_LOOP_FORWARD_BACKWARD;
    const Case cases[] = {
        {"note start pushes the loop start", F, "Note_In", 12000,
         {{"Note_In", 12000}, {"Loop_In", 12000}, {"LoopSearch_Len", 500}, {"xfadeLength", 2000}}},
        {"note start past the note end stops there and carries the loop", F, "Note_In", 45000,
         {{"Note_In", 40000}, {"Loop_In", 40000}, {"Loop_Out", 40000}}},
        {"note end pushes the loop end back", F, "Note_Out", 20000,
         {{"Note_Out", 20000}, {"Loop_Out", 20000}, {"Loop_In", 10000}, {"xfadeLength", 2000}}},
        {"loop start moves its followers along", F, "Loop_In", 10100,
         {{"Loop_In", 10100}, {"LoopSearch_Len", 500}, {"xfadeLength", 2000}}},
        {"loop start stays inside the note", F, "Loop_In", 500, {{"Loop_In", 1000}}},
        {"loop start stays before the loop end", F, "Loop_In", 31000, {{"Loop_In", 30000}}},
        {"loop end stays inside the note, its crossfade follows", F, "Loop_Out", 45000,
         {{"Loop_Out", 40000}, {"xfadeLength", 2000}}},
        {"forward crossfade at most Loop_In frames long", F, "Loop_XFade2", 15000,
         {{"xfadeLength", 10000}, {"Loop_Out", 30000}}},
        {"forward crossfade not before the loop start", F, "Loop_XFade2", 5000, {{"xfadeLength", 10000}}},
        {"release start not after its end", F, "Release_In", 44000, {{"Release_In", 43000}}},
        {"release end not before its start", F, "Release_Out", 39000, {{"Release_Out", 40000}}},
        {"silence start pushes its end", F, "Silence_In", 1500, {{"Silence_In", 1500}, {"Silence_Out", 1500}}},
        {"search start after the search length", F, "LoopSearch_In", 5000, {{"LoopSearch_In", 10500}}},
        {"search end inside the note", F, "LoopSearch_Out", 45000, {{"LoopSearch_Out", 40000}}},
        {"search length not before the loop start", F, "LoopSearch_Len", 9000, {{"LoopSearch_Len", 0}}},
        {"search length inside the loop", F, "LoopSearch_Len", 31000, {{"LoopSearch_Len", 20000}}},
        {"cursor anywhere in the sample", F, "Cursor", 44000, {{"Cursor", 44000}}},
        {"first crossfade at most Loop_In frames after the loop start", B, "Loop_XFade1", 25000,
         {{"xfadeLength", 10000}}},
        {"loop end carries the second crossfade", B, "Loop_Out", 20000,
         {{"Loop_Out", 20000}, {"bfXfadeLength", 3000}, {"xfadeLength", 2000}}},
        {"second crossfade has no distance limit, stays after the first", B, "Loop_XFade2", 11000,
         {{"bfXfadeLength", 18000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadLoopedKey(60, 44100, c.loopMode);
        showAllGroups();
        marker(c.marker)->setPos(c.to, 0);
        const KVmsl_key& k = keyRecord(60);
        for (const auto& expected : c.record)
            EXPECT_EQ(field(k, expected.first), expected.second) << expected.first;
        EXPECT_EQ(model_.currentProject()->modified, 1);
        // The record and the picture agree.
        EXPECT_EQ(markerX("Loop_In"), k.Loop_In);
        EXPECT_EQ(markerX("Note_Out"), k.Note_Out);
        EXPECT_EQ(markerX("LoopSearch_Len"), k.Loop_In + k.LoopSearch_Len);
    }
}

TEST_F(WaveformScene, ADragByMouseReachesSetMarkerAtEveryStep)
{
    loadLoopedKey(60, 44100);
    showAllGroups();
    const int scroll = view->horizontalScrollBar()->value();
    const QPoint from = labelCentre("Loop_In");
    const double framesPerPixel = 1.0 / view->transform().m11();
    drag(from, from + QPoint(40, 25), Qt::LeftButton); // vertical motion is dropped
    const KVmsl_key& k = keyRecord(60);
    EXPECT_NEAR(k.Loop_In, 10000 + 40 * framesPerPixel, 1.0);
    EXPECT_EQ(markerX("Loop_In"), k.Loop_In);
    EXPECT_EQ(marker("Loop_In")->y(), 0);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll); // the label took the drag, no pan
    // Every step went to the model, rising to the final place; the followers
    // kept their lengths.
    std::vector<int> steps;
    for (const std::string& change : markerChanges()) {
        const std::string prefix = "onMarkerChanged(Loop_In,";
        if (change.rfind(prefix, 0) == 0)
            steps.push_back(std::stoi(change.substr(prefix.size())));
    }
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(steps.back(), k.Loop_In);
    EXPECT_EQ(k.LoopSearch_Len, 500);
    EXPECT_EQ(k.xfadeLength, 2000);
    EXPECT_EQ(markerX("LoopSearch_Len"), k.Loop_In + 500);
}

// Fault: LoopSearch_Len was shown one frame before where setMarker reads it
// back, so every drag of Loop_In (which carries it) lost a frame.
TEST_F(WaveformScene, LoopSearchLengthSurvivesLoopStartDragsAndAReload)
{
    loadLoopedKey(60, 44100);
    showAllGroups();
    for (int step = 1; step <= 5; ++step)
        marker("Loop_In")->setPos(10000 + 10 * step, 0);
    EXPECT_EQ(keyRecord(60).LoopSearch_Len, 500);
    model_.selectKey(60, true);
    EXPECT_EQ(markerX("LoopSearch_Len"), 10050 + 500);
    marker("LoopSearch_Len")->setPos(10800, 0);
    EXPECT_EQ(keyRecord(60).LoopSearch_Len, 750);
    model_.selectKey(60, true);
    EXPECT_EQ(markerX("LoopSearch_Len"), 10800);
}

// Fault: Loop_XFade2's limit followed only loop-mode changes, so after a
// change to another mode a forward key's crossfade could grow past Loop_In.
TEST_F(WaveformScene, CrossfadeLimitFollowsTheKeyShown)
{
    loadLoopedKey(61, 44100, KV_LOOP_FORWARD_BACKWARD);
    model_.setLoopMode(KV_LOOP_NONE); // the limit goes with this change
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    showAllGroups();
    EXPECT_EQ(marker("Loop_XFade2")->displayName(), "X-Fade");
    marker("Loop_XFade2")->setPos(12000, 0);
    EXPECT_EQ(keyRecord(60).xfadeLength, 10000); // not 18000: at most Loop_In
    EXPECT_EQ(markerX("Loop_XFade2"), 20000);

    // And the other way round: a backward-forward key after a forward one.
    loadLoopedKey(61, 44100, KV_LOOP_FORWARD_BACKWARD);
    showAllGroups();
    marker("Loop_XFade2")->setPos(15000, 0);
    EXPECT_EQ(keyRecord(61).bfXfadeLength, 15000);
}

// Fault: with Loop_In pushed first, a Note_In that jumped past Loop_Out in
// one move left Loop_In stopped at the old Loop_Out, before the note.
TEST_F(WaveformScene, NoteStartJumpingPastTheLoopKeepsTheLoopInsideTheNote)
{
    loadLoopedKey(60, 44100);
    showAllGroups();
    marker("Note_In")->setPos(35000, 0);
    const KVmsl_key& k = keyRecord(60);
    EXPECT_EQ(k.Note_In, 35000);
    EXPECT_EQ(k.Loop_Out, 35000);
    EXPECT_EQ(k.Loop_In, 35000);

    // The same through the placement key and a click.
    loadLoopedKey(60, 44100);
    showAllGroups();
    key(QEvent::KeyPress, Qt::Key_N);
    press(viewportPointOf(35000), Qt::LeftButton);
    release(viewportPointOf(35000), Qt::LeftButton);
    key(QEvent::KeyRelease, Qt::Key_N);
    EXPECT_GE(k.Loop_In, k.Note_In);
    EXPECT_GE(k.Loop_Out, k.Loop_In);
}

// Fault: a key whose stored view state is not usable was not shown at all,
// leaving the previous key's markers on screen over the new key's record.
TEST_F(WaveformScene, AnUnusableViewStateFitsAndShowsTheLoadedKey)
{
    struct Case {
        const char* what;
        float scaleX, scaleY, amplitude, offset;
    };
    const Case cases[] = {
        {"zoom not a number", NAN, 1, 1, 0},      {"infinite zoom", INFINITY, 1, 1, 0},
        {"amplitude not a number", 0.01f, 1, NAN, 0}, {"vertical zoom zero", 0.01f, 0, 1, 0},
        {"negative zoom", -0.02f, 1, 1, 0},       {"offset not a number", 0.01f, 1, 1, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loadLoopedKey(60, 44100);
        writeWav(62, 1, 16, 20000);
        KVmsl_key& k = keyRecord(62);
        k.Note_In = 2000;
        k.Note_Out = 15000;
        k.viewScaleX = c.scaleX;
        k.viewScaleY = c.scaleY;
        k.waveScaleY = c.amplitude;
        k.waveOffsetY = c.offset;
        k.viewStateTag = 3.0f;
        ASSERT_TRUE(kvShowKey(model_, 62, true));
        EXPECT_EQ(view->shownSample()->key, 62u);
        EXPECT_EQ(view->upperWaveformItem()->frameCount(), 20000);
        EXPECT_EQ(view->lowerWaveformItem()->frameCount(), 0);
        EXPECT_EQ(markerX("Note_In"), 2000);
        // Fitted: the sample fills the view less the margins, and the new
        // state is usable.
        EXPECT_NEAR(view->transform().m11(), (view->viewport()->width() - 160) / 19999.0, 1e-6);
        EXPECT_TRUE(std::isfinite(k.viewScaleX) && k.viewScaleX > 0);
        EXPECT_TRUE(std::isfinite(k.waveScaleY) && k.waveScaleY > 0);
        EXPECT_TRUE(std::isfinite(k.waveOffsetY));
        // A drag writes what the picture shows into this key's record.
        marker("Note_In")->setPos(2500, 0);
        EXPECT_EQ(k.Note_In, 2500);
        EXPECT_EQ(keyRecord(60).Note_In, 1000);
    }
}

TEST_F(WaveformScene, GroupsFollowTheLoopModeAndHiddenBoundsDoNotHold)
{
    loadLoopedKey(60, 44100, KV_LOOP_NONE);
    view->setMarkerGroupVisible("Loop", true);
    for (const char* name : {"Loop_In", "Loop_Out", "Loop_XFade1", "Loop_XFade2"}) {
        EXPECT_FALSE(marker(name)->isVisible()) << name;
        EXPECT_FALSE(marker(name)->property("isVisible").toBool()) << name;
    }

    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    view->setMarkerGroupVisible("Loop", true);
    view->setMarkerGroupVisible("Note", false);
    EXPECT_FALSE(marker("Note_In")->isVisible());
    marker("Loop_In")->setPos(200, 0); // Note_In is hidden: no lower bound
    EXPECT_EQ(keyRecord(60).Loop_In, 200);
    view->setMarkerGroupVisible("Note", true);
    marker("Loop_In")->setPos(300, 0);
    EXPECT_EQ(keyRecord(60).Loop_In, 1000);
}

TEST_F(WaveformScene, LoopModeChangesClampTheRecordAndSwitchTheCrossfade)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD_BACKWARD);
    showAllGroups();
    KVmsl_key& k = keyRecord(60);
    k.xfadeLength = 15000; // longer than the frames before Loop_In
    model_.setLoopMode(KV_LOOP_FORWARD);
    EXPECT_EQ(k.xfadeLength, 10000);
    EXPECT_EQ(markerX("Loop_XFade2"), 20000);
    EXPECT_EQ(marker("Loop_XFade2")->displayName(), "X-Fade");
    model_.setLoopMode(KV_LOOP_FORWARD_BACKWARD);
    EXPECT_EQ(marker("Loop_XFade2")->displayName(), "BF-X-Fade");
    EXPECT_EQ(markerX("Loop_XFade1"), 20000);
}

TEST_F(WaveformScene, CandidatesShowWhereTheLastSearchPutThem)
{
    loadLoopedKey(60, 44100);
    KVmsl_key& k = keyRecord(60);
    const int32_t candidates[KV_LOOP_CANDIDATES] = {29000, 30500, -1, 31000, -1};
    std::copy(std::begin(candidates), std::end(candidates), k.loopOutCandidates);
    view->setResultMarkersVisible(true);
    for (WaveformItem* item : {view->upperWaveformItem(), view->lowerWaveformItem()}) {
        const auto& shown = item->resultMarkerItems();
        for (int i = 0; i < KV_LOOP_CANDIDATES; ++i) {
            EXPECT_EQ(shown[i]->isVisible(), candidates[i] >= 0) << i;
            if (candidates[i] >= 0) {
                EXPECT_EQ(shown[i]->x(), candidates[i]);
            }
        }
    }
    // A new search: the candidates follow, the loop end takes the next one.
    k.loopOutCandidates[2] = 32000;
    model_.selectNextLoopOut();
    EXPECT_TRUE(view->upperWaveformItem()->resultMarkerItems()[2]->isVisible());
    EXPECT_EQ(markerX("Loop_Out"), k.Loop_Out);
    view->setResultMarkersVisible(false);
    EXPECT_FALSE(view->upperWaveformItem()->resultMarkerItems()[0]->isVisible());
}

TEST_F(WaveformScene, LoopOverlayOnlyForForwardLoopsOfTheKeyShown)
{
    loadLoopedKey(60, 44100, KV_LOOP_FORWARD);
    view->setLoopOverlayVisible(true);
    EXPECT_TRUE(view->upperWaveformItem()->isLoopOverlayVisible());
    EXPECT_EQ(view->upperWaveformItem()->loopEndPosition(), 30000);
    loadLoopedKey(61, 44100, KV_LOOP_NONE);
    EXPECT_FALSE(view->isLoopOverlayVisible());
    EXPECT_FALSE(view->lowerWaveformItem()->isLoopOverlayVisible());
    model_.setLoopMode(KV_LOOP_FORWARD);
    EXPECT_TRUE(view->isLoopOverlayVisible());
    view->setLoopOverlayVisible(false);
    model_.setLoopMode(KV_LOOP_FORWARD_BACKWARD);
    model_.setLoopMode(KV_LOOP_FORWARD);
    EXPECT_FALSE(view->isLoopOverlayVisible());
}

TEST_F(WaveformScene, ReleaseAndDetectionNotificationsPlaceTheMarkersAgain)
{
    loadLoopedKey(60, 44100);
    showAllGroups();
    KVmsl_key& k = keyRecord(60);
    k.Release_In = 41000;
    model_.setReleaseEnabled(false);
    EXPECT_EQ(markerX("Release_In"), 41000);
    EXPECT_FALSE(marker("Release_In")->isVisible());
    model_.setReleaseEnabled(true);
    EXPECT_TRUE(marker("Release_Out")->isVisible());
    model_.detectNoteMarkers(true, true);
    EXPECT_EQ(markerX("Note_In"), k.Note_In);
    EXPECT_EQ(markerX("Note_Out"), k.Note_Out);
}

// A project saved and loaded again: the view state of each key comes back.
TEST_F(WaveformScene, ViewStateOfEachKeyRoundTripsThroughAProjectFile)
{
    loadLoopedKey(60, 44100);
    loadLoopedKey(61, 30000);
    // Key 60 zoomed into its loop, key 61 fitted to its note.
    ASSERT_TRUE(kvShowKey(model_, 60));
    view->fitToView(2);
    const QTransform zoom60 = view->transform();
    const int scroll60 = view->horizontalScrollBar()->value();
    const double amplitude60 = view->upperWaveformItem()->transform().m22();
    const double offset60 = view->upperWaveformItem()->y();
    ASSERT_TRUE(kvShowKey(model_, 61));
    view->fitToView(1);
    const QTransform zoom61 = view->transform();
    const int scroll61 = view->horizontalScrollBar()->value();

    char message[KV_MSG_SIZE] = "";
    const std::string folder = data_.path();
    ASSERT_EQ(KVprj_saveAs(model_.currentProjectForEdit(), folder.c_str(), "Waveform", message), 1) << message;
    ASSERT_FALSE(model_.removeProject().failed);
    const std::vector<KVprj*> loaded = KVprj_loadProjects(folder.c_str(), {"Waveform.KVprj"}, false, true, message);
    ASSERT_EQ(loaded.size(), 1u) << message;
    model_.selectProject(model_.currentProjectIndex(), true);
    model_.selectMultisample(0, true);

    // The record keeps single precision.
    auto expectZoom = [&](const QTransform& expected) {
        EXPECT_FLOAT_EQ(view->transform().m11(), static_cast<float>(expected.m11()));
        EXPECT_FLOAT_EQ(view->transform().m22(), static_cast<float>(expected.m22()));
    };
    ASSERT_TRUE(kvShowKey(model_, 60, true));
    expectZoom(zoom60);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll60);
    EXPECT_FLOAT_EQ(view->upperWaveformItem()->transform().m22(), static_cast<float>(amplitude60));
    EXPECT_FLOAT_EQ(view->upperWaveformItem()->y(), static_cast<float>(offset60));
    EXPECT_FLOAT_EQ(view->lowerWaveformItem()->y(), -static_cast<float>(offset60));
    ASSERT_TRUE(kvShowKey(model_, 61, true));
    expectZoom(zoom61);
    EXPECT_EQ(view->horizontalScrollBar()->value(), scroll61);
}

} // namespace

// ---------------------------------------------------------------------------
// Marker labels that would cover each other

namespace {

// The labels on screen of every shown marker that has one.
std::map<std::string, QRectF> shownLabels(WaveformView* view)
{
    std::map<std::string, QRectF> labels;
    for (MarkerItem* m : view->markerItems())
        if (m->isVisible() && m->hasLabel())
            labels[m->name().toStdString()] =
                view->viewportTransform().mapRect(m->mapRectToScene(m->labelRectangle()));
    return labels;
}

} // namespace

TEST_F(WaveformScene, CrowdedLabelsAreStackedSoEachCanBeReadAndGrabbed)
{
    // A short percussive take's loop of no length near the note's end, with
    // the release and the search window right there: at the whole-sample
    // zoom the labels of about ten markers would share a few pixels.
    struct Case {
        int height;
        int loopMode;
    };
    const Case cases[] = {{400, KV_LOOP_FORWARD},
                          {300, KV_LOOP_FORWARD_BACKWARD},
                          {240, KV_LOOP_FORWARD},
                          {240, KV_LOOP_FORWARD_BACKWARD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << ", loop mode " << c.loopMode);
        view->resize(1000, c.height);
        loadLoopedKey(60, 44100, c.loopMode);
        KVmsl_key& k = keyRecord(60);
        k.Note_Out = 40000;
        k.Loop_In = k.Loop_Out = 39800;
        k.LoopSearch_In = 39000;
        k.LoopSearch_Out = 40000;
        k.LoopSearch_Len = 100;
        k.Release_In = 40000;
        k.Release_Out = 40500;
        k.Cursor = 39900;
        ASSERT_TRUE(kvShowKey(model_, 60, true));
        showAllGroups();
        view->fitToView(0);
        paint();

        const std::map<std::string, QRectF> labels = shownLabels(view.get());
        ASSERT_GE(labels.size(), 12u);
        const QRectF inside = QRectF(view->viewport()->rect());
        for (auto a = labels.begin(); a != labels.end(); ++a) {
            EXPECT_TRUE(inside.contains(a->second)) << a->first;
            for (auto b = std::next(a); b != labels.end(); ++b)
                EXPECT_FALSE(a->second.intersects(b->second))
                    << a->first << " covers " << b->first << " " << a->second.y() << " " << b->second.y();
            // The pointer at the label's middle finds that marker first.
            const QPoint centre = a->second.center().toPoint();
            MarkerItem* found = nullptr;
            for (QGraphicsItem* item : view->items(centre))
                if ((found = dynamic_cast<MarkerItem*>(item)))
                    break;
            ASSERT_NE(found, nullptr) << a->first;
            EXPECT_EQ(found->name().toStdString(), a->first);
        }
        if (c.height == 240 && c.loopMode == KV_LOOP_FORWARD_BACKWARD)
            kvSaveScreenshot(view.get(), "waveform-crowded-labels");
    }

    // A drag on a moved label moves its own marker.
    const QPoint from = labelCentre("Loop_Out");
    drag(from, from + QPoint(40, 0), Qt::LeftButton);
    EXPECT_GT(keyRecord(60).Loop_Out, 39800);
    EXPECT_EQ(keyRecord(60).Loop_In, 39800);
}

TEST_F(WaveformScene, LabelsWithRoomKeepTheirRows)
{
    view->resize(1000, 400);
    loadLoopedKey();
    showAllGroups();
    view->fitToView(0);
    paint();
    for (MarkerItem* m : view->markerItems())
        EXPECT_EQ(m->labelShift(), 0.0) << m->name().toStdString();
}

TEST_F(WaveformScene, ATakeIsReadOnceAndTheShownOneIsFreedBeforeTheNextIsRead)
{
    writeWav(60, 2, 16, 44100);
    writeWav(62, 2, 16, 2 * 44100);
    auto takePath = [&](int key) {
        return KVutil_localPath(KVkey_samplePath(key, model_.currentProject(), model_.currentMultisample()->name));
    };
    int reads = 0;
    bool previousHeld = false;
    std::weak_ptr<const KVsampleDisplay> previous;
    g_onTakeOpened = [&] {
        ++reads;
        previousHeld = previousHeld || !previous.expired();
    };

    // Shown, then chosen again (as a click on the key shown does): no second read.
    g_watchedTake = takePath(60);
    ASSERT_TRUE(kvShowKey(model_, 60, true));
    ASSERT_GE(reads, 1);
    previous = model_.currentSample()->display;
    reads = 0;
    ASSERT_TRUE(kvShowKey(model_, 60, true));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(model_.currentSample()->display, previous.lock());
    EXPECT_TRUE(view->areWaveformsVisible());

    // Another key: the view and the model have let go of the first take
    // before the second one is opened.
    g_watchedTake = takePath(62);
    reads = 0;
    ASSERT_TRUE(kvShowKey(model_, 62, true));
    EXPECT_GE(reads, 1);
    EXPECT_FALSE(previousHeld);
    EXPECT_TRUE(previous.expired());
    EXPECT_EQ(model_.currentSample()->frames, 2 * 44100);

    // The file written anew: chosen again, it is read again.
    previous = model_.currentSample()->display;
    writeWav(62, 2, 16, 3 * 44100);
    reads = 0;
    ASSERT_TRUE(kvShowKey(model_, 62, true));
    EXPECT_GE(reads, 1);
    EXPECT_FALSE(previousHeld);
    EXPECT_EQ(model_.currentSample()->frames, 3 * 44100);
    g_watchedTake.clear();
    g_onTakeOpened = nullptr;
}
