// The facade's commands on the loaded key sample: markers, loop end, detection,
// deleting, and that no command ever writes a key record it no longer owns.
#include "kv_job.h"
#include "facade_fixture.h"

#include "kv_audio.h"
#include "kv_keytools.h"
#include "kv_marker_ids.h"
#include "kv_recording_project.h"

#include <QPointer>
#include <QTest>

#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

// Every byte of every loaded project, to prove that nothing changed anywhere.
std::vector<char> snapshotProjects()
{
    std::vector<char> bytes;
    for (int i = 0; i < KVprj_count(); ++i) {
        const char* p = reinterpret_cast<const char*>(KVprj_get(i));
        bytes.insert(bytes.end(), p, p + sizeof(KVprj));
    }
    return bytes;
}

// Waits until a job of the facade has ended and its result landed.
void waitFor(KVjob* job)
{
    QPointer<KVjob> running(job);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.isNull(); }, 60000));
}

// Every command that writes the loaded key's record.
void runKeyCommands(KestrelvaneModel& m)
{
    m.setMarker(KVmarker::NoteIn, 5);
    m.setMarker(KVmarker::LoopOut, 1234);
    m.setLoopMode(2);
    m.setReleaseEnabled(true);
    m.selectNextLoopOut();
    waitFor(m.findLoopOut());
    m.detectNoteMarkers(true, true);
    m.detectNoteMarkers(false, false);
    m.detectReleaseMarkers(true, false);
}

TEST_F(FacadeTest, StaleSampleNeverWritesAnotherRecord)
{
    struct Case {
        const char* what;
        // Builds projects, loads a key and disturbs the selection.
        std::function<void(FacadeTest&, KestrelvaneModel&)> disturb;
    };
    const Case cases[] = {
        {"multisample moved up",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P", {"M1", "M2"});
             m.selectMultisample(1, false);
             t.writeKey(60);
             t.loadKey(60);
             m.moveMultisampleUp();
         }},
        {"multisample moved down",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P", {"M1", "M2"});
             m.selectMultisample(0, false);
             t.writeKey(60);
             t.loadKey(60);
             m.moveMultisampleDown();
         }},
        {"multisample removed, the neighbour has no file",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P", {"M1", "M2"});
             t.writeKey(60);
             t.loadKey(60);
             m.removeMultisample();
         }},
        {"other multisample selected, it has no file",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P", {"M1", "M2"});
             t.writeKey(60);
             t.loadKey(60);
             m.selectMultisample(0, true);
         }},
        {"same multisample selected again after its files went",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P", {"M1"});
             t.writeKey(60);
             t.loadKey(60);
             ASSERT_TRUE(KVkey_deleteSampleFile(60, m.currentProject(), "M1"));
             m.selectMultisample(0, true);
         }},
        {"project moved up",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("A", {"M1"});
             t.addProject("B", {"M1"});
             t.writeKey(60);
             t.loadKey(60);
             m.moveProjectUp();
         }},
        {"project removed",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("A", {"M1"});
             t.addProject("B", {"M1"});
             t.writeKey(60);
             t.loadKey(60);
             m.removeProject();
         }},
        {"other project selected without its multisample",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("A", {"M1"});
             t.addProject("B", {"M1"});
             t.writeKey(60);
             t.loadKey(60);
             m.selectProject(0, true);
         }},
        {"records shifted behind the facade's back",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("A", {"M1"});
             t.addProject("B", {"M1"});
             t.writeKey(60);
             t.loadKey(60);
             KVprj_moveCurrentUp();
         }},
    };
    for (const Case& c : cases) {
        resetProjects();
        c.disturb(*this, model_);
        const std::vector<char> before = snapshotProjects();
        listener_.clear();
        runKeyCommands(model_);
        EXPECT_TRUE(listener_.log.empty()) << c.what;
        EXPECT_TRUE(before == snapshotProjects()) << c.what;
    }

    // Selecting a key again makes the commands work on that key only.
    resetProjects();
    addProject("P", {"M1", "M2"});
    writeKey(60);
    loadKey(60);
    model_.moveMultisampleUp(); // M2 is now at index 0 and current
    ASSERT_TRUE(kvShowKey(model_, 60));
    const KVmsl other = *model_.multisample(1);
    model_.setMarker(KVmarker::NoteIn, 5);
    EXPECT_EQ(model_.multisample(0)->keys[60].Note_In, 5);
    EXPECT_STREQ(model_.multisample(0)->name, "M2");
    EXPECT_EQ(std::memcmp(&other, model_.multisample(1), sizeof other), 0);
}

TEST_F(FacadeTest, SetMarkerByName)
{
    struct Case {
        const char* name;
        int loopMode;
        int position;
        int32_t KVmsl_key::*field; // null: nothing is written
        int32_t stored;
    };
    // Loaded key: Note 100..1900, Loop 500..1500.
    const Case cases[] = {
        {"Silence_In", 1, 10, &KVmsl_key::Silence_In, 10},
        {"Silence_Out", 1, 90, &KVmsl_key::Silence_Out, 90},
        {"Note_In", 1, 120, &KVmsl_key::Note_In, 120},
        {"Note_Out", 1, 1800, &KVmsl_key::Note_Out, 1800},
        {"Loop_In", 1, 600, &KVmsl_key::Loop_In, 600},
        {"Loop_Out", 1, 1400, &KVmsl_key::Loop_Out, 1400},
        {"LoopSearch_In", 1, 1200, &KVmsl_key::LoopSearch_In, 1200},
        {"LoopSearch_Out", 1, 1700, &KVmsl_key::LoopSearch_Out, 1700},
        {"Release_In", 1, 1850, &KVmsl_key::Release_In, 1850},
        {"Release_Out", 1, 1990, &KVmsl_key::Release_Out, 1990},
        {"Cursor", 1, 700, &KVmsl_key::Cursor, 700},
        {"LoopSearch_Len", 1, 800, &KVmsl_key::LoopSearch_Len, 300},
        {"Loop_XFade1", 1, 700, nullptr, 0},
        {"Loop_XFade1", 2, 700, &KVmsl_key::xfadeLength, 200},
        {"Loop_XFade2", 0, 1300, nullptr, 0},
        {"Loop_XFade2", 1, 1300, &KVmsl_key::xfadeLength, 200},
        {"Loop_XFade2", 2, 1300, &KVmsl_key::bfXfadeLength, 200},
        {"note_in", 1, 7, nullptr, 0},
        {"Note_In", 1, 100, nullptr, 0}, // unchanged value
        {"Cursor", 1, -50, &KVmsl_key::Cursor, -50}, // stored unclamped
    };
    addProject("P");
    writeKey(60);
    for (const Case& c : cases) {
        loadKey(60);
        KVmsl_key& k = model_.currentMultisampleForEdit()->keys[60];
        k.loopMode = static_cast<uint8_t>(c.loopMode);
        k.xfadeLength = k.bfXfadeLength = k.LoopSearch_Len = 0;
        const KVmsl_key before = k;
        // A name no marker has sets nothing.
        KVmarker marker;
        if (KVmarker_fromName(c.name, &marker))
            model_.setMarker(marker, c.position);
        KVmsl_key expected = before;
        if (c.field) {
            const int32_t old = before.*c.field;
            expected.*c.field = c.stored;
            EXPECT_EQ(listener_.log, (KVlog{"onMarkerChanged(" + std::string(c.name) + "," +
                                            std::to_string(c.position) + "," + std::to_string(old) + ")"}))
                << c.name;
            EXPECT_EQ(model_.currentProject()->modified, 1) << c.name;
        } else {
            EXPECT_TRUE(listener_.log.empty()) << c.name;
            EXPECT_EQ(model_.currentProject()->modified, 0) << c.name;
        }
        EXPECT_EQ(std::memcmp(&expected, &k, sizeof k), 0) << c.name << " mode " << c.loopMode;
    }
    // Repeating a length marker at the same place changes nothing the second time.
    loadKey(60);
    model_.setMarker(KVmarker::LoopSearchLen, 900);
    model_.setMarker(KVmarker::LoopSearchLen, 900);
    EXPECT_EQ(listener_.log.size(), 1u);
}

TEST_F(FacadeTest, NextLoopOutCyclesThroughValidCandidates)
{
    struct Case {
        int32_t candidates[KV_LOOP_CANDIDATES];
        int32_t loopOut;
        int32_t next; // -2: nothing happens
    };
    const Case cases[] = {
        {{1100, 1200, 1300, 1400, 1500}, 1100, 1200},
        {{1100, 1200, 1300, 1400, 1500}, 1400, 1500},
        {{1100, 1200, 1300, 1400, 1500}, 1500, 1100}, // last goes back to first
        {{1100, 1200, 1300, 1400, 1500}, 999, 1100},  // none matches: first
        {{1100, 1100, 1300, 1400, 1500}, 1100, 1100}, // the first match decides
        {{1100, -1, -1, -1, -1}, 1100, 1100},          // unused ones are skipped
        {{-1, 1200, -1, 1400, -1}, 1200, 1400},
        {{-1, 1200, -1, 1400, -1}, 1400, 1200},
        {{-1, -1, -1, -1, -1}, 1234, -2},
        {{0, 0, 0, 0, 0}, 1234, -2},                   // never searched
    };
    addProject("P");
    writeKey(60);
    for (const Case& c : cases) {
        loadKey(60);
        KVmsl_key& k = model_.currentMultisampleForEdit()->keys[60];
        std::memcpy(k.loopOutCandidates, c.candidates, sizeof c.candidates);
        k.Loop_Out = c.loopOut;
        model_.selectNextLoopOut();
        if (c.next == -2) {
            EXPECT_EQ(k.Loop_Out, c.loopOut);
            EXPECT_TRUE(listener_.log.empty());
        } else {
            EXPECT_EQ(k.Loop_Out, c.next) << c.loopOut;
            EXPECT_EQ(listener_.log, (KVlog{"onLoopOutChanged()"}));
        }
        // A new loop end is kept by the project file.
        EXPECT_EQ(model_.currentProject()->modified, k.Loop_Out != c.loopOut ? 1 : 0) << c.loopOut;
    }
    // Pressing "next" again and again after a one-candidate search never
    // leaves the real candidate.
    loadKey(60);
    KVmsl_key& k = model_.currentMultisampleForEdit()->keys[60];
    const int32_t single[] = {1300, -1, -1, -1, -1};
    std::memcpy(k.loopOutCandidates, single, sizeof single);
    for (int i = 0; i < 4; ++i) {
        model_.selectNextLoopOut();
        EXPECT_EQ(k.Loop_Out, 1300);
    }
}

TEST_F(FacadeTest, WhichCommandsMarkTheProjectModified)
{
    struct Case {
        const char* what;
        std::function<void(KestrelvaneModel&)> act;
        KVlog expected;
        bool modified;
    };
    const Case cases[] = {
        {"detect nothing", [](KestrelvaneModel& m) { m.detectNoteMarkers(false, false); },
         {"onNoteMarkersDetected()"}, true},
        {"detect note", [](KestrelvaneModel& m) { m.detectNoteMarkers(true, false); }, {"onNoteMarkersDetected()"}, true},
        {"detect no release", [](KestrelvaneModel& m) { m.detectReleaseMarkers(false, false); }, {}, false},
        {"detect release", [](KestrelvaneModel& m) { m.detectReleaseMarkers(false, true); },
         {"onReleaseMarkersDetected()"}, true},
        {"same loop mode", [](KestrelvaneModel& m) { m.setLoopMode(1); }, {"onLoopModeChanged(1)"}, false},
        {"new loop mode", [](KestrelvaneModel& m) { m.setLoopMode(2); }, {"onLoopModeChanged(2)"}, true},
        {"release switch", [](KestrelvaneModel& m) { m.setReleaseEnabled(false); },
         {"onReleaseEnabledChanged(false)"}, true},
        {"release switch again", [](KestrelvaneModel& m) { m.setReleaseEnabled(false); },
         {"onReleaseEnabledChanged(false)"}, false},
        {"find loop end", [](KestrelvaneModel& m) { waitFor(m.findLoopOut()); }, {"onLoopOutChanged()"}, true},
        {"stop", [](KestrelvaneModel& m) { m.stopPlayback(); }, {"onSamplePlayStopped()"}, false},
    };
    addProject("P");
    writeKey(60);
    for (const Case& c : cases) {
        loadKey(60);
        c.act(model_);
        EXPECT_EQ(listener_.log, c.expected) << c.what;
        EXPECT_EQ(model_.currentProject()->modified, c.modified ? 1 : 0) << c.what;
    }
    // Without a loaded sample nothing happens at all.
    resetProjects();
    KestrelvaneModel fresh;
    fresh.addListener(&listener_);
    addProject("Q");
    for (const Case& c : cases) {
        if (std::string(c.what) == "stop")
            continue;
        listener_.clear();
        c.act(fresh);
        EXPECT_TRUE(listener_.log.empty()) << c.what;
    }
}

// Two takes kept without their loop search by no one's choice, keys 60 and
// 62. A loop search the user runs on a key finishes that key's take: a pass
// over empty keys then leaves it be. A command that writes the key's file
// does too; an edit by hand or a detection without the loop does not.
TEST_F(FacadeTest, ALoopSearchByTheUserFinishesATakeKeptWithoutIt)
{
    auto autoDetect = [](bool loop) {
        return [loop](KestrelvaneModel& m) {
            KVautoDetection detection;
            detection.autoNote = true;
            detection.autoLoop = loop;
            waitFor(m.startAutoDetection(detection, nullptr));
        };
    };
    struct Case {
        const char* what;
        std::function<void(KestrelvaneModel&)> act;
        std::set<int> stillUnfinished;
    };
    const Case cases[] = {
        {"Find Loop-Out on key 60",
         [](KestrelvaneModel& m) {
             m.setLoopMode(KV_LOOP_FORWARD);
             waitFor(m.findLoopOut());
         },
         {62}},
        {"Auto-Note/Loop", autoDetect(true), {}},
        {"Auto-Note without the loop", autoDetect(false), {60, 62}},
        {"a forward loop set by hand on key 60", [](KestrelvaneModel& m) { m.setLoopMode(KV_LOOP_FORWARD); },
         {60, 62}},
        {"key 60 renamed", [](KestrelvaneModel& m) { m.setKeyName(0, 0, 60, "Renamed"); }, {60, 62}},
        {"key 60 normalized, its file written",
         [](KestrelvaneModel& m) {
             KVnormalizing normalizing;
             normalizing.scope = {false, 0, 60};
             normalizing.targetDb = -6.0;
             waitFor(m.startNormalize(normalizing, nullptr));
         },
         {62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetProjects();
        addProject("P");
        for (int key : {60, 62}) {
            writeKey(key);
            KVmsl_key& k = model_.currentMultisampleForEdit()->keys[key];
            k.selected = 1;
            kvSetExampleMarkers(k);
            k.loopMode = KV_LOOP_NONE;
            ASSERT_TRUE(kvLandUnfinishedTake(model_, 0, 0, key));
        }
        ASSERT_TRUE(kvShowKey(model_, 60));
        c.act(model_);
        EXPECT_FALSE(model_.isJobRunning());
        std::set<int> unfinished;
        for (int key : {60, 62})
            if (model_.isTakeUnfinished(model_.projectId(0), model_.multisample(0)->name, key))
                unfinished.insert(key);
        EXPECT_EQ(unfinished, c.stillUnfinished);
    }
}

TEST_F(FacadeTest, DeletingAKeyMovesTheEditorToANeighbour)
{
    // Deleting 126 while 127 and 40 have files: 127 is not searched.
    addProject("P");
    for (int k : {40, 126, 127})
        writeKey(k);
    loadKey(126);
    model_.deleteKeySample(126);
    EXPECT_EQ(toldOnceLanded(), (KVlog{"onKeySamplesChanged()", "onKeySampleLoaded(key 40)"}));
    EXPECT_EQ(model_.currentProject()->modified, 1);
    EXPECT_EQ(model_.currentMultisample()->keys[126].hasSample, 0);
    EXPECT_FALSE(KVkey_sampleFileExists(model_.currentProject(), model_.currentMultisample(), 126));

    // Deleting 1 while only 0 has a file: 0 is not searched, so the
    // multisample is selected again, which moves to level 1 and remembers 0
    // without reading it there.
    resetProjects();
    addProject("Q");
    writeKey(0);
    writeKey(1);
    loadKey(1);
    model_.deleteKeySample(1);
    EXPECT_EQ(toldOnceLanded(), (KVlog{"onKeySamplesChanged()", "onCurrentMultisampleChanged(0)",
                                       "onSelectionLevelChanged(1)"}));
    EXPECT_EQ(model_.currentProject()->currentKey, 0);
    EXPECT_EQ(model_.currentSample()->data, nullptr);

    // The next key above wins over one below.
    resetProjects();
    addProject("R");
    for (int k : {10, 20, 30})
        writeKey(k);
    loadKey(20);
    model_.deleteKeySample(20);
    EXPECT_EQ(toldOnceLanded(), (KVlog{"onKeySamplesChanged()", "onKeySampleLoaded(key 30)"}));

    // A key without a file, or outside the keys: nothing happens.
    listener_.clear();
    model_.currentProjectForEdit()->modified = 0;
    model_.deleteKeySample(20);
    model_.deleteKeySample(128);
    model_.deleteKeySample(-1);
    EXPECT_TRUE(listener_.log.empty());
    EXPECT_EQ(model_.currentProject()->modified, 0);
}

} // namespace

namespace {

// An output stream taken as running (no device): playback sets up its
// segments and flags, and nothing consumes them.
class FacadePlayback : public FacadeTest {
public:
    void SetUp() override
    {
        FacadeTest::SetUp();
        KVaudio_resetEngineState();
        kvTakeOutputAsRunning();
    }
    void TearDown() override
    {
        KVaudio_resetEngineState();
        FacadeTest::TearDown();
    }
    // Frames of each queued segment, "r" marking the repeating loop; the
    // playback is then taken as finished, as the output callback would.
    std::string queued()
    {
        KVaudioengine* engine = KVaudio_getRecorder();
        std::string text;
        {
            std::lock_guard<std::mutex> lock(engine->playlistMutex);
            for (KVaudiosegment* s : engine->playlist)
                text += (text.empty() ? "" : " ") + std::to_string(s->frames) + (s->repeat ? "r" : "");
        }
        engine->playing = false;
        return text;
    }
};

TEST_F(FacadePlayback, PlayCommandsStopFirstAndTellWhatStarted)
{
    struct Case {
        const char* what;
        std::function<void(KVmsl_key&)> prepare;
        std::function<void(KestrelvaneModel&)> act;
        KVlog expected;
        const char* segments; // null: nothing queued by this command
    };
    // Loaded key 60: Note 100..1900, forward loop 500..1500, release 1900..1950,
    // cursor 1000. The rendered note starts at Note_In and holds Note_Out too;
    // from at or after the loop end it is rendered without its loop.
    const Case cases[] = {
        {"all", [](KVmsl_key&) {}, [](KestrelvaneModel& m) { m.playAll(); },
         {"onSamplePlayStopped()", "onSamplePlayStarted(0)"}, "400 1000r"},
        {"note", [](KVmsl_key&) {}, [](KestrelvaneModel& m) { m.playNote(); },
         {"onSamplePlayStopped()", "onSamplePlayStarted(0)"}, "400 1000r"},
        {"empty note", [](KVmsl_key& k) { k.Note_Out = k.Note_In; }, [](KestrelvaneModel& m) { m.playNote(); },
         {"onSamplePlayStopped()"}, nullptr},
        {"loop", [](KVmsl_key&) {}, [](KestrelvaneModel& m) { m.playLoop(); },
         {"onSamplePlayStopped()", "onSamplePlayStarted(400)"}, "400 1000r"},
        {"loop in mode 0 plays the note", [](KVmsl_key& k) { k.loopMode = KV_LOOP_NONE; },
         [](KestrelvaneModel& m) { m.playLoop(); },
         {"onSamplePlayStopped()", "onSamplePlayStopped()", "onSamplePlayStarted(0)"}, "1801"},
        {"release", [](KVmsl_key&) {}, [](KestrelvaneModel& m) { m.playRelease(); },
         {"onSamplePlayStopped()", "onSamplePlayStarted(1800)"}, "1801"},
        {"release without length", [](KVmsl_key& k) { k.Release_Out = k.Release_In; },
         [](KestrelvaneModel& m) { m.playRelease(); }, {"onSamplePlayStopped()"}, nullptr},
        // From behind the loop end the note plays without its loop.
        {"cursor after the loop", [](KVmsl_key& k) { k.Cursor = 1600; },
         [](KestrelvaneModel& m) { EXPECT_TRUE(m.playFromCursor()); },
         {"onSamplePlayStopped()", "onSamplePlayStarted(1500)"}, "1801"},
        {"cursor on Note_In", [](KVmsl_key& k) { k.Cursor = k.Note_In; },
         [](KestrelvaneModel& m) { EXPECT_FALSE(m.playFromCursor()); }, {"onSamplePlayStopped()"}, nullptr},
        {"key from MIDI", [](KVmsl_key&) {}, [](KestrelvaneModel& m) { m.playKey(60); },
         {"onKeyPlayed(60)"}, "400 1000r"},
        {"key without a file", [](KVmsl_key&) {}, [](KestrelvaneModel& m) { m.playKey(61); },
         {"onKeyPlayed(61)"}, nullptr},
    };
    addProject("P");
    writeKey(60);
    for (const Case& c : cases) {
        loadKey(60);
        c.prepare(model_.currentMultisampleForEdit()->keys[60]);
        {
            std::lock_guard<std::mutex> lock(KVaudio_getRecorder()->playlistMutex);
            KVaudio_getRecorder()->playlist.clear();
        }
        c.act(model_);
        EXPECT_EQ(listener_.log, c.expected) << c.what;
        EXPECT_EQ(queued(), c.segments ? c.segments : "") << c.what;
        EXPECT_EQ(model_.currentProject()->modified, 0) << c.what;
    }
}

TEST_F(FacadePlayback, CursorFlagAndFailedStarts)
{
    // Nothing loaded: true, the flag set, nothing played.
    EXPECT_TRUE(model_.playFromCursor());
    EXPECT_TRUE(model_.isPlayingFromCursor());
    EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()"}));
    // Before any key was loaded, play all plays nothing.
    listener_.clear();
    model_.playAll();
    EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()"}));
    EXPECT_FALSE(model_.isPlayingFromCursor());

    addProject("P");
    writeKey(60);
    loadKey(60);
    EXPECT_TRUE(model_.playFromCursor());
    EXPECT_TRUE(model_.isPlayingFromCursor());
    queued();
    model_.stopPlayback();
    EXPECT_FALSE(model_.isPlayingFromCursor());

    // Without a running output nothing starts: stopped only, no start.
    KVaudio_getRecorder()->outputRunning = false;
    listener_.clear();
    model_.playNote();
    EXPECT_EQ(listener_.log, (KVlog{"onSamplePlayStopped()"}));
    EXPECT_FALSE(KVaudio_isKeySamplePlaying());
}

} // namespace

TEST(MarkerNames, EveryMarkerRoundTripsThroughItsNameAndEachIsListedOnce)
{
    std::set<KVmarker> markers;
    std::set<std::string> names;
    for (const KVmarkerEntry& entry : kKVmarkers) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(markers.insert(entry.marker).second) << "listed twice";
        EXPECT_TRUE(names.insert(entry.name).second) << "name given twice";
        EXPECT_STREQ(KVmarker_name(entry.marker), entry.name);
        KVmarker back = KVmarker::Play2;
        ASSERT_TRUE(KVmarker_fromName(entry.name, &back));
        EXPECT_EQ(back, entry.marker);
    }
    // Every value of the enum, from the first to the last, has its entry.
    for (int i = static_cast<int>(KVmarker::NoteIn); i <= static_cast<int>(KVmarker::Play2); ++i)
        EXPECT_EQ(markers.count(static_cast<KVmarker>(i)), 1u) << i;
    // The names the reports and the editor go by; other spellings name none.
    const struct {
        KVmarker marker;
        const char* name;
    } known[] = {{KVmarker::NoteIn, "Note_In"}, {KVmarker::LoopXFade2, "Loop_XFade2"},
                 {KVmarker::LoopSearchLen, "LoopSearch_Len"}, {KVmarker::Play2, "Play2"}};
    for (const auto& k : known)
        EXPECT_STREQ(KVmarker_name(k.marker), k.name);
    KVmarker none = KVmarker::Cursor;
    for (const char* wrong : {"note_in", "Note In", "", "Loop_XFade"})
        EXPECT_FALSE(KVmarker_fromName(wrong, &none)) << wrong;
    EXPECT_EQ(none, KVmarker::Cursor);
}
