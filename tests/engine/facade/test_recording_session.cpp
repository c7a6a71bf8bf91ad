// The recording session without a window: the test is its view, answers its
// questions and plays the instrument by feeding the input callback block by
// block, so every take's content is fixed in frames.
#include "KestrelvaneModel.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_job.h"
#include "kv_job_hold.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_recording_listener.h"
#include "kv_recording_project.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"
#include "recording_session_view.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kRate = 44100;
const int kBlock = 4410;        // frames the instrument gives at a time
const int kNoteOnFrame = 22050; // the lead-in's end

// The instrument behind the input: gives a block of the current take at
// each feed(). A note is a square wave from the lead-in's end for its
// length; chosen takes (counted from 1) are silent, or lose their second
// block on the way (an xrun the device reports). A hung note sounds
// from the first frame until All Notes Off reaches the instrument (or
// never, when it does not stop).
class Instrument {
public:
    double noteSeconds = 0.2;
    std::set<int> silentTakes;
    std::set<int> losingTakes;
    bool hung = false;
    bool ignoresAllNotesOff = false;
    int takes = 0;
    std::vector<int> framesFed; // per take

    void allNotesOff()
    {
        if (!ignoresAllNotesOff)
            hung = false;
    }
    void feed()
    {
        if (!KVaudio_isRecording())
            return;
        KVaudioengine* engine = KVaudio_getRecorder();
        const int first = engine->recordBuffer.position;
        if (first == 0 && (framesFed.empty() || framesFed.back() > 0)) {
            ++takes;
            framesFed.push_back(0);
        }
        const int noteEnd = kNoteOnFrame + static_cast<int>(noteSeconds * kRate);
        const int level = silentTakes.count(takes) ? 0 : 12000;
        std::vector<int16_t> block(static_cast<size_t>(kBlock) * 2);
        for (int i = 0; i < kBlock; ++i) {
            const int f = first + i;
            const bool sounds = hung || (f >= kNoteOnFrame && f < noteEnd);
            const int16_t v = static_cast<int16_t>(sounds ? ((f / 50) % 2 ? -level : level) : 0);
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        KVinputStatus status;
        status.xrun = first == kBlock && losingTakes.count(takes);
        KVaudio_inputBuffer(engine, block.data(), kBlock, status);
        framesFed.back() = engine->recordBuffer.position;
    }
};

class RecordingSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        ASSERT_TRUE(kvStartRecordingTest(model));
        model.addListener(&listener);
        listener.onEntry = [this](const std::string& entry) {
            if (entry.rfind("onSendMidi", 0) != 0)
                return;
            sent.push_back(entry);
            if (entry.find(" 123 0,") != std::string::npos)
                instrument.allNotesOff();
        };
    }
    void TearDown() override
    {
        KVjob::setReportObserver(nullptr);
        session.reset();
        KVprj_reset();
        KVaudio_resetEngineState();
    }

    // A current project of `layers` multisamples "Layer 1", ... recording
    // `keys` with 0.2 s notes, no release and no pause.
    KVprj* addProject(const char* name, int layers, std::vector<int> keys)
    {
        KVprj* p = kvAddRecordingProject(model, name, data.path(), layers, keys);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // A fresh start for the next case of a table: no project, no key file.
    void nextCase()
    {
        session.reset();
        KVprj_reset();
        for (const std::string& name : KVutil_listFiles(data.path().c_str()))
            KVutil_removeFile(KVutil_joinPath(data.path().c_str(), name.c_str()).c_str());
        view = SessionView();
        instrument = Instrument();
        sent.clear();
    }
    KVrecordingSession* open(int32_t scope)
    {
        session = std::make_unique<KVrecordingSession>(&model, &view, scope, "Record");
        view.session = session.get();
        return session.get();
    }
    // Plays the instrument until the condition holds; generous, returns as
    // soon as it holds.
    bool playUntil(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(
            [&] {
                instrument.feed();
                return condition();
            },
            60000);
    }
    bool passEnded() const { return !view.closed.empty() || !view.finished.empty(); }
    // The frames of a key's file; -1 when it cannot be read.
    int fileFrames(const KVprj* project, int key, const char* layer = "Layer 1") const
    {
        KVwaveformat format;
        int32_t loopStart, loopEnd, unity, frames = -1;
        char error[KV_MSG_SIZE];
        if (!KVwav_readInfo(KVkey_samplePath(key, project, layer).c_str(), &format, &loopStart, &loopEnd, &unity,
                            &frames, error))
            return -1;
        return frames;
    }

    KVtestDataFolder data;
    KestrelvaneModel model;
    KVrecordingListener listener;
    std::vector<std::string> sent;
    SessionView view;
    Instrument instrument;
    std::unique_ptr<KVrecordingSession> session;
};

} // namespace

// Keys 60, 62 and 64 of one layer, 62 already recorded and skipped: each
// way of recording takes the keys in order, and each take holds what its
// way gives in frames (the lead-in, the note and the release; or what the
// user played), with the note found where it was played.
TEST_F(RecordingSessionTest, PassRecordsTheKeysInOrderWithTheirFramesInEveryMode)
{
    enum class Mode { Automatic, SemiAutomatic, Bounce };
    struct Case {
        const char* name;
        Mode mode;
        int takeFrames;  // the frames of each take's file
        bool held;       // the note ends where it was held to, else where its sound does
        bool notesSent;  // the input callback sends the take's notes
    };
    const double note = 0.2, release = 0.3;
    const int planned = static_cast<int>(std::lround((0.5 + note + release) * kRate));
    const Case cases[] = {
        {"automatic", Mode::Automatic, planned, true, true},
        // The user stops after two seconds; the note ends where its sound does.
        // A take stopped before its buffer is full ends on one silent frame.
        {"semi-automatic", Mode::SemiAutomatic, 2 * kRate + 1, false, false},
        {"offline bounce", Mode::Bounce, planned, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        KVprj* project = addProject("Organ", 1, {60, 62, 64});
        KVmsl* layer = model.currentMultisampleForEdit();
        layer->recordsettings.releaselength1 = release;
        if (c.mode == Mode::Bounce)
            KVutil_copyText(layer->AudioInDevice, KV_VST_PLUGIN);
        model.setSemiAutomatic(c.mode == Mode::SemiAutomatic);
        const std::string recorded = KVkey_samplePath(62, project, "Layer 1");
        ASSERT_TRUE(kvWriteFile(KVutil_localPath(recorded), QByteArray("RIFF")));
        open(RecordScope::SelectedMultisample);
        std::vector<int> keysKept;
        view.keep = [&](std::string* name) {
            *name = "played";
            keysKept.push_back(session->pass().currentKey());
            return true;
        };
        session->start();
        if (c.mode == Mode::SemiAutomatic) {
            int take = 0;
            for (int key : {60, 64}) {
                ++take;
                ASSERT_TRUE(session->controls().semiEnabled) << view.all();
                EXPECT_EQ(session->pass().currentKey(), key);
                session->toggleCountdown();
                ASSERT_TRUE(playUntil([&] { return instrument.takes == take && instrument.framesFed.back() >= 2 * kRate; }));
                session->toggleCountdown(); // the user stops the take
                ASSERT_TRUE(QTest::qWaitFor([&] { return passEnded() || session->pass().doneCount() > (key == 64); },
                                            60000));
            }
        }
        ASSERT_TRUE(playUntil([&] { return passEnded(); })) << view.lines.size();
        EXPECT_EQ(view.finished, std::vector<int>{2});
        EXPECT_EQ(view.closed, std::vector<bool>{true});
        EXPECT_TRUE(view.errors.empty()) << view.errors.front();
        EXPECT_EQ(view.count("Skipping NOTE 62 (d3)"), 1);
        EXPECT_EQ(view.count("saving \""), 2);

        // In order: 60's note went out and came back before 64's began.
        if (c.notesSent) {
            ASSERT_EQ(view.notes.size(), 4u);
            const int keys[] = {60, 60, 64, 64};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(view.notes[i].key, keys[i]);
                EXPECT_EQ(view.notes[i].status, i % 2 ? 0x82 : 0x92);
            }
            for (size_t on : {0u, 2u}) {
                EXPECT_GE(view.notes[on].frame, kNoteOnFrame);
                EXPECT_LT(view.notes[on].frame, kNoteOnFrame + kBlock);
                EXPECT_EQ(view.notes[on + 1].frame - view.notes[on].frame, static_cast<int>(note * kRate));
            }
        } else {
            EXPECT_TRUE(view.notes.empty());
        }
        if (c.mode == Mode::SemiAutomatic) {
            EXPECT_EQ(keysKept, (std::vector<int>{60, 64}));
        }
        for (int key : {60, 64}) {
            SCOPED_TRACE(key);
            const KVmsl_key& k = layer->keys[key];
            EXPECT_EQ(k.hasSample, 1);
            EXPECT_EQ(fileFrames(project, key), c.takeFrames);
            EXPECT_EQ(k.Note_In, kNoteOnFrame - 1);
            // Held: less the layer's latency (milliseconds).
            const int noteOut = c.held ? kNoteOnFrame - 1
                    + static_cast<int>(kRate * (note - layer->recordsettings.latency * 0.001))
                                       : kNoteOnFrame + static_cast<int>(note * kRate);
            EXPECT_EQ(k.Note_Out, noteOut);
            if (c.mode == Mode::SemiAutomatic) {
                EXPECT_STREQ(k.name, "played");
            }
        }
        EXPECT_EQ(layer->keys[62].hasSample, 1); // skipped, its file kept
        session.reset();
        model.setSemiAutomatic(false);
    }
}

// Spoilt takes of key 60 (then key 62 records normally): each is recorded
// again or leaves the key as the rules say, and nothing of a spoilt take is
// ever saved.
TEST_F(RecordingSessionTest, SpoiltTakesAreRecordedAgainOrLeaveTheKeyAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(Instrument&)> plays;
        std::vector<std::string> lines; // logged for key 60, in order
        bool saved60;                   // key 60 ends with a new file
        int takes;                      // the takes the instrument gave for key 60
    };
    const Case cases[] = {
        {"input lost once",
         [](Instrument& i) { i.losingTakes = {1}; },
         {"Lost 4410 frame(s) of audio input at frame 4410 during NOTE 60 (c3) (the device reported them dropped): recording it again (1 of 3)"},
         true,
         2},
        {"a note sounding over the lead-in",
         [](Instrument& i) { i.hung = true; },
         {"The input is not silent before NOTE 60 (c3) (-8.7 dB): sending Note Off and All Notes Off",
          "The input is silent again before NOTE 60 (c3): recording it again (1 of 3)"},
         true,
         3},
        {"silent once",
         [](Instrument& i) { i.silentTakes = {1}; },
         {"No signal in the take of NOTE 60 (c3) (peak -inf dB, lead-in -inf dB): recording it again (1 of 3)"},
         true,
         2},
        {"silent twice",
         [](Instrument& i) { i.silentTakes = {1, 2}; },
         {"No signal in the take of NOTE 60 (c3) (peak -inf dB, lead-in -inf dB): recording it again (1 of 3)",
          "No signal in the take of NOTE 60 (c3) (peak -inf dB, lead-in -inf dB): the key is left as it was"},
         false,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        KVprj* project = addProject("Organ", 1, {60, 62});
        c.plays(instrument);
        open(RecordScope::SelectedMultisample);
        session->start();
        ASSERT_TRUE(playUntil([&] { return passEnded(); }));
        EXPECT_TRUE(view.errors.empty()) << view.errors.front();
        EXPECT_EQ(view.finished, std::vector<int>{c.saved60 ? 2 : 1}) << view.all();
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const auto found = std::find(view.lines.begin() + static_cast<long>(at), view.lines.end(), line);
            EXPECT_NE(found, view.lines.end()) << "missing or out of order: " << line;
            at = found == view.lines.end() ? at : static_cast<size_t>(found - view.lines.begin());
        }
        const int firstTakeOf62 = c.takes + 1;
        EXPECT_EQ(instrument.takes, firstTakeOf62);
        EXPECT_EQ(KVkey_sampleFileExists(project, &project->multisamples[0], 60), c.saved60);
        EXPECT_EQ(project->multisamples[0].keys[60].hasSample, c.saved60 ? 1 : 0);
        EXPECT_EQ(fileFrames(project, 62), static_cast<int>(std::lround(0.7 * kRate)));
        if (!c.saved60) {
            ASSERT_EQ(view.noSignal.size(), 1u);
            EXPECT_NE(view.noSignal[0].find("Layer 1: NOTE 60 (c3)"), std::string::npos) << view.noSignal[0];
        } else {
            EXPECT_TRUE(view.noSignal.empty());
        }
        session.reset();
    }
}

// A note still sounding after All Notes Off: the session waits the longer of
// the key's release and one second, in the input's frames, then stops the
// pass; three silent keys in a row ask whether to stop.
TEST_F(RecordingSessionTest, HungNoteAndSilentKeysStopThePass)
{
    struct Case {
        const char* name;
        double release;
        int waitFrames; // the silence watch's take
    };
    const Case cases[] = {
        {"no release", 0.0, kRate},
        {"a short release", 0.3, kRate},
        {"a long release", 1.5, static_cast<int>(1.5 * kRate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        KVprj* project = addProject("Organ", 1, {60});
        project->multisamples[0].recordsettings.releaselength1 = c.release;
        instrument.hung = true;
        instrument.ignoresAllNotesOff = true;
        open(RecordScope::SelectedMultisample);
        session->start();
        ASSERT_TRUE(playUntil([&] { return passEnded(); }));
        EXPECT_EQ(view.closed, std::vector<bool>{false});
        ASSERT_EQ(view.errors.size(), 1u);
        EXPECT_NE(view.errors[0].find("did not fall silent within"), std::string::npos) << view.errors[0];
        // Note-off and All Notes Off on the layer's channel, before the wait.
        EXPECT_NE(std::find(sent.begin(), sent.end(), "onSendMidi(178 123 0,0)"), sent.end());
        ASSERT_EQ(instrument.framesFed.size(), 2u);
        EXPECT_EQ(instrument.framesFed[1], c.waitFrames);
        EXPECT_FALSE(KVkey_sampleFileExists(project, &project->multisamples[0], 60));
        session.reset();
    }

    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "go on");
        nextCase();
        KVprj* project = addProject("Organ", 1, {60, 62, 64, 65});
        instrument.silentTakes = {1, 2, 3, 4, 5, 6};
        view.answerStop = stop;
        open(RecordScope::SelectedMultisample);
        session->start();
        ASSERT_TRUE(playUntil([&] { return passEnded(); }));
        ASSERT_EQ(view.questions.size(), 1u);
        EXPECT_NE(view.questions[0].find("Three keys in a row gave no signal, the last NOTE 64 (e3)"),
                  std::string::npos);
        if (stop) {
            EXPECT_EQ(view.closed, std::vector<bool>{false});
            EXPECT_TRUE(view.logged("Recording stopped: no signal"));
            EXPECT_EQ(instrument.takes, 6);
        } else {
            EXPECT_EQ(view.finished, std::vector<int>{1});
            EXPECT_TRUE(KVkey_sampleFileExists(project, &project->multisamples[0], 65));
        }
        for (int key : {60, 62, 64})
            EXPECT_FALSE(KVkey_sampleFileExists(project, &project->multisamples[0], key));
        session.reset();
    }
}

// The input device goes away in the middle of key 62's take: the pass stops
// at once naming it, nothing of key 62 is saved and key 60 keeps its take.
TEST_F(RecordingSessionTest, DeviceLostMidTakeSavesNothingOfTheKey)
{
    KVprj* project = addProject("Organ", 1, {60, 62});
    project->multisamples[0].recordsettings.notelength1 = 2.0;
    instrument.noteSeconds = 2.0;
    open(RecordScope::SelectedMultisample);
    session->start();
    ASSERT_TRUE(playUntil([&] { return instrument.takes == 2 && KVaudio_takeProgress().frames >= kRate; }));
    KVaudio_getRecorder()->inputLost = true;
    ASSERT_TRUE(playUntil([&] { return passEnded(); }));
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0],
              "The audio input device \"system\" is gone. Recording stopped before NOTE 62 (d3) of the Multi-Sample "
              "\"Layer 1\"; nothing of this key was saved.\n\nConnect the device again, or choose it again under "
              "Audio In in the Input/Output panel, then record the remaining keys.");
    EXPECT_TRUE(view.logged("The audio input device \"system\" is gone"));
    EXPECT_EQ(view.count("saving \""), 1);
    EXPECT_TRUE(KVkey_sampleFileExists(project, &project->multisamples[0], 60));
    EXPECT_FALSE(KVkey_sampleFileExists(project, &project->multisamples[0], 62));
    EXPECT_EQ(project->multisamples[0].keys[62].hasSample, 0);
    EXPECT_TRUE(session->isIdle());
    EXPECT_FALSE(KVaudio_isRecording());
    KVaudio_getRecorder()->inputLost = false;
}

// An "All Projects" pass over two projects: both receive their takes and
// both are marked modified.
TEST_F(RecordingSessionTest, AllProjectsPassMarksEveryProjectThatReceivedATake)
{
    KVprj* a = addProject("A", 1, {60});
    KVprj* b = addProject("B", 1, {60});
    model.selectProject(0, true);
    a->modified = 0;
    b->modified = 0;
    open(RecordScope::AllProjects);
    session->start();
    ASSERT_TRUE(playUntil([&] { return passEnded(); }));
    EXPECT_EQ(view.finished, std::vector<int>{2});
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const KVprj* project = model.project(i);
        EXPECT_TRUE(KVkey_sampleFileExists(project, &project->multisamples[0], 60));
        EXPECT_TRUE(model.isProjectModified(i));
    }
}

// A take names its project by identity: when its project moves in the list
// while the take's job runs, the take lands on it; when the project is
// closed and another of the same name takes its place, the take is dropped
// with the status message of every job.
TEST_F(RecordingSessionTest, TakeLandsOnItsProjectByIdentity)
{
    // What the window would show in its status bar; acts once as the take's
    // job starts.
    struct JobListener : KestrelvaneModelListener {
        std::vector<std::string> messages;
        std::function<void()> atStart;
        void onStatusMessage(const std::string& text) override { messages.push_back(text); }
        void onJobRunningChanged(bool running) override
        {
            if (running && atStart)
                std::exchange(atStart, nullptr)();
        }
    };
    enum class Change { Moved, ClosedAndReplaced };
    for (const Change change : {Change::Moved, Change::ClosedAndReplaced}) {
        SCOPED_TRACE(change == Change::Moved ? "moved" : "closed and replaced");
        nextCase();
        addProject("Other", 1, {});
        addProject("Organ", 1, {60});
        JobListener status;
        model.addListener(&status);
        open(RecordScope::SelectedMultisample);
        bool acted = false;
        // While the take's job runs, behind the facade's back as a project
        // list changed by anything else would be.
        status.atStart = [&] {
            acted = true;
            if (change == Change::Moved) {
                KVprj_select(1);
                KVprj_moveCurrentUp();
                return;
            }
            KVprj_select(1);
            KVprj_deleteCurrent();
            KVprj_create();
            KVprj* twin = KVprj_current();
            KVutil_copyText(twin->name, "Organ");
            KVutil_copyText(twin->datapath, data.path().c_str());
            twin->multisampleCount = 1;
            KVutil_copyText(twin->multisamples[0].name, "Layer 1");
        };
        session->start();
        ASSERT_TRUE(playUntil([&] { return passEnded() && !model.isJobRunning(); }));
        model.removeListener(&status);
        ASSERT_TRUE(acted);
        const int organ = model.findProject("Organ");
        ASSERT_GE(organ, 0);
        const KVmsl_key& key = model.project(organ)->multisamples[0].keys[60];
        if (change == Change::Moved) {
            EXPECT_EQ(organ, 0);
            EXPECT_EQ(key.hasSample, 1);
            EXPECT_EQ(key.Note_In, kNoteOnFrame - 1);
            EXPECT_TRUE(status.messages.empty());
        } else {
            // The file stays on disk (the twin's flag follows it), but the
            // take's record never reached the twin.
            EXPECT_EQ(key.Note_In, 0);
            EXPECT_EQ(key.Note_Out, 0);
            ASSERT_FALSE(status.messages.empty());
            EXPECT_NE(status.messages[0].find("ended after its project was closed: its result was dropped."),
                      std::string::npos)
                << status.messages[0];
        }
        session.reset();
    }
}

// The view closes while a step of key 60's take runs (its save, or its
// forward loop's search), and the "Loop Search" question is answered after
// that step ended while the question was open, or while it still runs, or
// left unanswered (a quit without questions). However it went, the close
// ends the pass there (key 62 is not recorded). Waiting gives the key the
// loop its search found, the search begun by the answer when the save ended
// first. Keeping leaves the loop off unless the search had found it before
// the answer, and the key is not left for a pass over empty keys to record
// again; unanswered, the take lands as when the session ends before an
// answer: without its loop, to be recorded again. The log tells which.
TEST_F(RecordingSessionTest, TheLoopQuestionsAnswerActsOnWhatHappenedWhileItWasOpen)
{
    enum class Step { Save, Search };
    enum class Ends { DuringQuestion, AfterAnswer };
    using Answer = KVrecordingView::LoopAnswer;
    struct Case {
        const char* name;
        Step step;
        Ends ends;
        Answer answer;
        uint8_t loopMode;
        bool searchBegun;
        const char* line; // what became of the loop
        bool unfinished;
    };
    const char* const ended = "loop search ended before closing";
    const char* const notSearched = "loop not searched: loop left off";
    const char* const cancelledLine = "loop search cancelled: loop left off";
    const Case cases[] = {
        {"search ended during the question, Wait", Step::Search, Ends::DuringQuestion, Answer::Wait, KV_LOOP_FORWARD,
         true, ended, false},
        {"search ended during the question, Keep", Step::Search, Ends::DuringQuestion, Answer::KeepWithoutLoop,
         KV_LOOP_FORWARD, true, ended, false},
        {"search ended during the question, unanswered", Step::Search, Ends::DuringQuestion, Answer::Unanswered,
         KV_LOOP_FORWARD, true, ended, false},
        {"save ended during the question, Wait", Step::Save, Ends::DuringQuestion, Answer::Wait, KV_LOOP_FORWARD, true,
         ended, false},
        {"save ended during the question, Keep", Step::Save, Ends::DuringQuestion, Answer::KeepWithoutLoop,
         KV_LOOP_NONE, false, notSearched, false},
        {"save ended during the question, unanswered", Step::Save, Ends::DuringQuestion, Answer::Unanswered,
         KV_LOOP_NONE, false, notSearched, true},
        {"save still running, Wait", Step::Save, Ends::AfterAnswer, Answer::Wait, KV_LOOP_FORWARD, true, ended, false},
        {"save still running, Keep", Step::Save, Ends::AfterAnswer, Answer::KeepWithoutLoop, KV_LOOP_NONE, false,
         notSearched, false},
        {"save still running, unanswered", Step::Save, Ends::AfterAnswer, Answer::Unanswered, KV_LOOP_NONE, false,
         notSearched, true},
        {"search still running, Wait", Step::Search, Ends::AfterAnswer, Answer::Wait, KV_LOOP_FORWARD, true, ended,
         false},
        {"search still running, Keep", Step::Search, Ends::AfterAnswer, Answer::KeepWithoutLoop, KV_LOOP_NONE, true,
         cancelledLine, false},
        {"search still running, unanswered", Step::Search, Ends::AfterAnswer, Answer::Unanswered, KV_LOOP_NONE, true,
         cancelledLine, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextCase();
        const KVprj* project = addProject("Organ", 1, {60, 62});
        kvSearchForwardLoop(model.currentMultisampleForEdit()->recordsettings, 1.0);
        instrument.noteSeconds = 1.0;
        open(RecordScope::SelectedMultisample);
        view.loopAnswer = c.answer;
        const std::string heldAfter = c.step == Step::Save ? "saving" : "searching for loop-Out";
        bool closeReturned = false;
        // The step is held where its work has returned; a search that is to
        // be cancelled is closed at its first report instead, where it
        // waits until the report was delivered.
        std::unique_ptr<KVjobHold> hold;
        bool closedAtReport = false;
        if (c.step == Step::Search && c.ends == Ends::AfterAnswer)
            KVjob::setReportObserver([&](KVjob*, float, const QString&) {
                if (view.logged(heldAfter) && !std::exchange(closedAtReport, true))
                    closeReturned = session->close(true);
            });
        else
            hold = std::make_unique<KVjobHold>([&] { return view.logged(heldAfter); });
        bool endedWhileAsked = false;
        view.whileAsked = [&] {
            if (c.ends != Ends::DuringQuestion)
                return;
            hold->release();
            endedWhileAsked =
                QTest::qWaitFor([&] { return !model.isJobRunning() && !session->controls().jobRunning; }, 60000);
        };
        session->start();
        if (hold) {
            ASSERT_TRUE(playUntil([&] { return hold->holding(); })) << view.all();
            closeReturned = session->close(true);
            hold->release();
        }
        ASSERT_TRUE(playUntil([&] { return (closeReturned || !view.closed.empty()) && !model.isJobRunning(); }))
            << view.all();
        KVjob::setReportObserver(nullptr);
        hold.reset();

        EXPECT_EQ(view.loopQuestions.size(), 1u);
        EXPECT_EQ(endedWhileAsked, c.ends == Ends::DuringQuestion);
        // Closed once: at the answer, or at the end of the job it left running.
        EXPECT_EQ(view.closed.size() + (closeReturned ? 1 : 0), 1u);
        EXPECT_TRUE(view.finished.empty());
        EXPECT_FALSE(view.logged("Recording NOTE 62")) << view.all();
        const KVmsl_key& key = project->multisamples[0].keys[60];
        EXPECT_EQ(key.hasSample, 1);
        EXPECT_EQ(key.loopMode, c.loopMode);
        EXPECT_EQ(model.isTakeUnfinished(model.projectId(model.currentProjectIndex()), "Layer 1", 60), c.unfinished);
        EXPECT_EQ(view.loopSearches, c.searchBegun ? 1 : 0);
        EXPECT_EQ(view.count(c.line), 1) << view.all();
        const bool wait = c.answer == Answer::Wait;
        const bool cancelled = c.step == Step::Search && c.ends == Ends::AfterAnswer && !wait;
        EXPECT_EQ(view.logged("loop search cancelled"), cancelled) << view.all();
        // Waiting is told only when there was something to wait for.
        EXPECT_EQ(view.logged("waiting for the loop search before closing"),
                  wait && !(c.step == Step::Search && c.ends == Ends::DuringQuestion))
            << view.all();
    }
}
