// The recording pass's rules without a window, over projects of the test's
// own: the record list per scope and its refusals, which keys are skipped,
// retakes and takes without signal, and which key record a take lands on.
#include "kv_recording_pass.h"

#include "../dsp/dsp_pcm_fixture.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds the projects each test records over. gtest builds a fresh fixture for each test, so files
// and projects don't carry over between tests; the cases looped over inside one test do share the
// data folder and must clear up for themselves.
class RecordingPassTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test writes key files
    // without a valid folder.
    void SetUp() override { ASSERT_TRUE(data.valid()); }

    // A project in the data folder with layers "L1", ... selecting `keys`.
    KVprj* addProject(const char* name, int layers, std::vector<int> keys)
    {
        // Each project has its own heap block, so the raw pointers in `projects` and in a pass's
        // record list stay good when `owned` grows.
        owned.push_back(std::make_unique<KVprj>());
        KVprj* p = owned.back().get();
        // Everything not set below is zero: no key is selected, locked or marked as having a
        // sample, and each Note_In is 0, which later checks take to mean untouched. Layers and
        // keys lie inside KVprj itself, so this one call clears them too.
        std::memset(p, 0, sizeof *p);
        KVutil_copyText(p->name, name);
        KVutil_copyText(p->datapath, data.path().c_str());
        p->multisampleCount = static_cast<int16_t>(layers);
        for (int m = 0; m < layers; ++m) {
            KVmsl& layer = p->multisamples[m];
            KVutil_copyText(layer.name, ("L" + std::to_string(m + 1)).c_str());
            // The range is 48 to 79. A selected key outside it, such as 20, is not listed.
            layer.KBrangeIn = 48;
            layer.KBrangeOut = 79;
            for (int k : keys)
                layer.keys[k].selected = 1;
        }
        // The position in this vector is the index that build() takes as `current`.
        projects.push_back(p);
        return p;
    }
    // Writes the file that makes a key count as having a sample. The four default bytes are no
    // complete sound file; for the record list it is enough that the file exists. The assertion in
    // here ends only this helper, so on a failure the calling test still runs on.
    void writeKeyFile(const KVprj* p, int layer, int key, const QByteArray& bytes = "RIFF")
    {
        ASSERT_TRUE(kvWriteFile(KVutil_localPath(KVkey_samplePath(key, p, p->multisamples[layer].name)), bytes));
    }
    // Refills the list of `pass` from the projects as they are now. `current` is an index into
    // `projects`, `layer` an index into that project's multisamples.
    KVrecordingPass::ListError build(KVrecordingPass& pass, int32_t scope, int current = 0, int layer = 0)
    {
        return pass.buildList(scope, projects.data(), static_cast<int32_t>(projects.size()), current, layer);
    }

    KVtestDataFolder data;
    // The projects' owner; `projects` only points into it. A test that starts over has to clear
    // both, or the list would be built from freed records.
    std::vector<std::unique_ptr<KVprj>> owned;
    std::vector<KVprj*> projects;
};

// Each key a pass visits as "project/layer:key".
std::vector<std::string> visit(KVrecordingPass& pass, std::vector<int32_t>* skipped)
{
    // Runs the pass to its end, so it needs a restart() before and the pass stands on no key
    // afterwards. currentEntry() is read only after nextKey() has returned true. `skipped`
    // collects the keys passed over on the way and may be null.
    std::vector<std::string> keys;
    while (pass.nextKey(skipped)) {
        const RecordListEntry* e = pass.currentEntry();
        keys.push_back(std::string(e->project->name) + "/" + e->multisample->name + ":"
                       + std::to_string(pass.currentKey()));
    }
    return keys;
}

} // namespace

TEST_F(RecordingPassTest, RecordListPerScopeAndItsRefusals)
{
    KVrecordingPass pass;
    // No project has been added yet, so the list is built from a count of 0.
    EXPECT_EQ(build(pass, RecordScope::SelectedProject), KVrecordingPass::ListError::NothingToRecord);

    // A is index 0 with two layers, B index 1 without layers, C index 2 with one.
    addProject("A", 2, {60, 62});
    projects[0]->multisamples[1].keys[20].selected = 1; // outside the key range: not listed
    addProject("B", 0, {});
    addProject("C", 1, {72});
    struct Case {
        int32_t scope;
        int current, layer;
        std::vector<std::string> keys;
    };
    // The scope decides which arguments count. SelectedProject with layer 1 still lists A's L1,
    // and AllProjects with current 1 still starts at A. B has no layers and adds nothing there,
    // without causing a refusal.
    const Case cases[] = {
        {RecordScope::SelectedMultisample, 0, 1, {"A/L2:60", "A/L2:62"}},
        {RecordScope::SelectedProject, 0, 1, {"A/L1:60", "A/L1:62", "A/L2:60", "A/L2:62"}},
        {RecordScope::SelectedProject, 2, 0, {"C/L1:72"}},
        {RecordScope::AllProjects, 1, 0, {"A/L1:60", "A/L1:62", "A/L2:60", "A/L2:62", "C/L1:72"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scope << " current " << c.current);
        ASSERT_EQ(build(pass, c.scope, c.current, c.layer), KVrecordingPass::ListError::None);
        EXPECT_EQ(pass.selectedKeyCount(), static_cast<int>(c.keys.size()));
        // Both skipping rules are on, but no key has a file, so every listed key is still visited.
        pass.restart(true, true);
        EXPECT_EQ(visit(pass, nullptr), c.keys);
    }

    EXPECT_EQ(build(pass, 5), KVrecordingPass::ListError::IllegalScope);
    // B is the current project here: having no layers gives NothingToRecord, while a layer without
    // selected keys gives NoKeys below.
    EXPECT_EQ(build(pass, RecordScope::SelectedProject, 1), KVrecordingPass::ListError::NothingToRecord);
    // Takes away the only selected keys of A's L1. L2 keeps its own, so A can still be listed
    // under a wider scope.
    projects[0]->multisamples[0].keys[60].selected = 0;
    projects[0]->multisamples[0].keys[62].selected = 0;
    EXPECT_EQ(build(pass, RecordScope::SelectedMultisample), KVrecordingPass::ListError::NoKeys);
    // The earlier builds filled this same pass; a refused one must not leave their entries behind.
    EXPECT_TRUE(pass.list().empty());
    KVutil_copyText(projects[2]->datapath, data.recordPath("missing").c_str());
    // A alone could be recorded, yet one project with a missing folder refuses the whole list.
    // failedProject() tells which one it was.
    EXPECT_EQ(build(pass, RecordScope::AllProjects), KVrecordingPass::ListError::MissingDataPath);
    EXPECT_EQ(pass.failedProject(), projects[2]);
    EXPECT_TRUE(pass.list().empty());
}

// Keys 60 and 62 have files (62 locked), 64 and 65 none (65 locked), and
// the flags the records carry are stale: the list sets them from the files.
TEST_F(RecordingPassTest, KeysWithSamplesAreSkippedWhenOnlyEmptyOrLockedKeysAreKept)
{
    KVprj* p = addProject("A", 1, {60, 62, 64, 65});
    writeKeyFile(p, 0, 60);
    writeKeyFile(p, 0, 62);
    KVmsl& layer = p->multisamples[0];
    layer.keys[62].locked = 1;
    layer.keys[65].locked = 1;
    // Stale in one direction: marked as sampled without a file. Key 60 is stale in the other, with
    // a file but a zero flag.
    layer.keys[64].hasSample = 1;
    struct Case {
        bool onlyEmpty, keepLocked;
        std::vector<std::string> recorded;
        std::vector<int32_t> skipped;
        int total;
    };
    // Key 65 is locked but has no file, so it is recorded even when locks are kept: a lock
    // protects only an existing sample. The total follows the first flag alone. With only empty
    // keys it is 2 (64 and 65); otherwise it is 4, even in the third row, where three keys are
    // recorded and 62 is skipped.
    const Case cases[] = {
        {true, true, {"A/L1:64", "A/L1:65"}, {60, 62}, 2},
        {true, false, {"A/L1:64", "A/L1:65"}, {60, 62}, 2},
        {false, true, {"A/L1:60", "A/L1:64", "A/L1:65"}, {62}, 4},
        {false, false, {"A/L1:60", "A/L1:62", "A/L1:64", "A/L1:65"}, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "only empty " << c.onlyEmpty << ", keep locked " << c.keepLocked);
        KVrecordingPass pass;
        ASSERT_EQ(build(pass, RecordScope::SelectedMultisample), KVrecordingPass::ListError::None);
        EXPECT_EQ(pass.selectedKeyCount(), 4);
        EXPECT_EQ(pass.emptyKeyCount(), 2);
        // buildList() has written the flags back into the project's own key records, correcting 60
        // and 64.
        EXPECT_EQ(layer.keys[60].hasSample, 1);
        EXPECT_EQ(layer.keys[64].hasSample, 0);
        pass.restart(c.onlyEmpty, c.keepLocked);
        EXPECT_EQ(pass.totalKeys(), c.total);
        std::vector<int32_t> skipped;
        EXPECT_EQ(visit(pass, &skipped), c.recorded);
        EXPECT_EQ(skipped, c.skipped);
        // Once nextKey() has returned false there is no current key, and -1 says so.
        EXPECT_EQ(pass.currentKey(), -1);
    }
}

// A pass over keys 60..65 (each with an older file, 62 locked), every take's
// fate scripted: G a take with signal, S one without, L one spoilt (lost
// input, a note sounding into the lead-in). What the pass decides per key.
TEST_F(RecordingPassTest, RetakesAndSilentKeys)
{
    // One string per key and one letter per take. `decisions` is the expected log, its entries
    // joined with "|"; `silent` holds the keys the pass should list at the end.
    struct Case {
        const char* name;
        std::vector<std::string> takes; // per key 60, 62, 64, 65
        std::string decisions;
        std::vector<int> silent;
    };
    // Two limits work together. A key's second silent take leaves it, so "SS" reads again 1, left.
    // Any failed take uses up one of three retakes, so "SLLL" reads again 1, 2, 3 and the fourth
    // failure stops the pass. The third left key in a row asks whether to stop: 60, 62 and 64 do
    // so, while 64 and 65 after a good 62 make a row of only two.
    const Case cases[] = {
        {"every take good", {"G", "G", "G", "G"}, "60 done|62 done|64 done|65 done", {}},
        {"silent once, then a signal", {"SG", "G", "G", "G"}, "60 again 1|60 done|62 done|64 done|65 done", {}},
        {"silent twice: left and listed",
         {"G", "SS", "G", "G"},
         "60 done|62 again 1|62 left|64 done|65 done",
         {62}},
        {"three silent keys in a row pause the pass",
         {"SS", "SS", "SS", "G"},
         "60 again 1|60 left|62 again 1|62 left|64 again 1|64 left, ask|65 done",
         {60, 62, 64}},
        {"a key with signal between breaks the row",
         {"SS", "G", "SS", "SS"},
         "60 again 1|60 left|62 done|64 again 1|64 left|65 again 1|65 left",
         {60, 64, 65}},
        {"three retakes, then the pass stops", {"LLLL"}, "60 again 1|60 again 2|60 again 3|60 stop", {}},
        {"retakes of every kind count together", {"SLLL"}, "60 again 1|60 again 2|60 again 3|60 stop", {}},
        {"retakes start again on each key", {"LLLG", "LLLG"}, "60 again 1|60 again 2|60 again 3|60 done|"
                                                               "62 again 1|62 again 2|62 again 3|62 done", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The passes change the key flags, so each case starts from new records.
        owned.clear();
        projects.clear();
        KVprj* p = addProject("A", 1, {60, 62, 64, 65});
        KVmsl& layer = p->multisamples[0];
        for (int k : {60, 62, 64, 65})
            writeKeyFile(p, 0, k);
        layer.keys[62].locked = 1;
        KVrecordingPass pass;
        ASSERT_EQ(build(pass, RecordScope::SelectedMultisample), KVrecordingPass::ListError::None);
        // Neither rule is on, so the older files and the lock on 62 don't keep any key out of the
        // pass.
        pass.restart(false, false);
        std::string decisions;
        // Reads the current key when called, so it must run before the next nextKey().
        auto decide = [&](const std::string& what) {
            decisions += (decisions.empty() ? "" : "|") + std::to_string(pass.currentKey()) + " " + what;
        };
        bool stopped = false;
        // The tests on `stopped` and `i` come before nextKey(), so the pass doesn't move on after
        // a stop or past the scripted keys.
        for (size_t i = 0; !stopped && i < c.takes.size() && pass.nextKey(nullptr); ++i) {
            const int key = pass.currentKey();
            // From here the key counts as empty and unlocked, though its older file is still on
            // disk. That file is what lets a key that is left get its flag back below.
            pass.beginKey();
            EXPECT_EQ(layer.keys[key].hasSample, 0);
            EXPECT_EQ(layer.keys[key].locked, 0);
            for (char take : c.takes[i]) {
                if (take == 'G') {
                    pass.takeWithSignal();
                    pass.keyDone();
                    decide("done");
                    break;
                }
                // A spoilt take never reaches takeWithoutSignal(): it goes straight to retake()
                // and doesn't count towards the two silent takes.
                KVrecordingPass::Silence silence = KVrecordingPass::Silence::RecordAgain;
                if (take == 'S')
                    silence = pass.takeWithoutSignal();
                if (silence == KVrecordingPass::Silence::RecordAgain) {
                    // False means the key's three retakes are used up. When it returns true the
                    // retake is already counted, so the first one logs "again 1".
                    if (!pass.retake()) {
                        decide("stop");
                        stopped = true;
                        break;
                    }
                    decide("again " + std::to_string(pass.retakes()));
                    continue;
                }
                // Either way the key is left. AskWhetherToStop is only a question for the caller;
                // this loop goes on, as a user who answers no would.
                decide(silence == KVrecordingPass::Silence::AskWhetherToStop ? "left, ask" : "left");
                // Left as it was: its older file counts again, its lock is back.
                EXPECT_EQ(layer.keys[key].hasSample, 1);
                EXPECT_EQ(layer.keys[key].locked, key == 62 ? 1 : 0);
                break;
            }
        }
        EXPECT_EQ(decisions, c.decisions);
        std::vector<int> silent;
        for (const KVrecordingPass::SilentKey& s : pass.silentKeys()) {
            // The list points at the project's own layer, not at a copy.
            EXPECT_EQ(s.entry->multisample, &layer);
            silent.push_back(s.key);
        }
        EXPECT_EQ(silent, c.silent);
    }
}

// A note-on sent on one layer is silenced again only on that layer.
TEST_F(RecordingPassTest, SoundingKeyIsTheLastNoteOnOfTheSameLayer)
{
    addProject("A", 2, {60, 62});
    KVrecordingPass pass;
    ASSERT_EQ(build(pass, RecordScope::SelectedProject), KVrecordingPass::ListError::None);
    pass.restart(true, true);
    ASSERT_TRUE(pass.nextKey(nullptr));
    // No note-on has been reported to the pass, so there is nothing to silence.
    EXPECT_EQ(pass.soundingKey(), -1);
    // Reports the note of key 60 on L1. It is the only one reported, so it stays the last note-on
    // for the rest of the test.
    pass.noteOnSent();
    ASSERT_TRUE(pass.nextKey(nullptr));
    EXPECT_EQ(pass.soundingKey(), 60);
    ASSERT_TRUE(pass.nextKey(nullptr)); // L2:60
    EXPECT_EQ(pass.soundingKey(), -1);
}

// A take of key 61 of B's second layer, saved and analysed as its job does,
// then put on the projects loaded when it ends: it lands on B's key wherever
// B stands, never on the project that took B's place; a take whose project or
// layer has gone lands nowhere.
TEST_F(RecordingPassTest, TakeLandsOnItsOwnKeyWherever)
{
    KVprefs_reset();
    KVprefs_setDefaults();
    PcmBuffer pcm(16, 2, 44100);
    // 30870 frames are 0.7 s: 0.5 s of silence, a burst from frame 22050 to 26459 (0.1 s), then
    // 0.1 s of silence. The sign changes every 50 frames, which gives a 441 Hz square wave.
    for (int i = 0; i < 30870; ++i)
        pcm.frame(pcm.scaled(i >= 22050 && i < 26460 ? ((i / 50) % 2 ? -12000 : 12000) : 0));
    KVaudiosegment buffer;
    buffer.params.sampleRate = 44100;
    buffer.params.bitsPerSample = 16;
    buffer.params.numberOfChannels = 2;
    buffer.bytes = pcm.size();
    buffer.frames = pcm.frames();
    // The position counts recorded frames, so the whole buffer is taken as recorded.
    buffer.position = pcm.frames();
    buffer.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pcm.size())));
    std::memcpy(buffer.data, pcm.data(), static_cast<size_t>(pcm.size()));

    // What happens between capturing the take and putting it on the loaded projects.
    enum class Change { None, JobCancelled, RemoveA, CloseB, RenameLayer, NotWritten };
    struct Case {
        const char* name;
        Change change;
        int landsOn; // index among the projects then loaded, -1 nowhere
    };
    const Case cases[] = {
        {"in place", Change::None, 1},
        // A stopped pass cancels the take's job: the take is written whole.
        {"its job cancelled", Change::JobCancelled, 1},
        {"A removed: B moved up, C in B's old slot", Change::RemoveA, 0},
        {"B closed", Change::CloseB, -1},
        {"the layer renamed", Change::RenameLayer, -1},
        {"the write failed", Change::NotWritten, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owned.clear();
        projects.clear();
        addProject("A", 2, {61});
        KVprj* b = addProject("B", 2, {61});
        KVprj* cproject = addProject("C", 2, {61});
        // B and C both get a layer "Pad" with key 61 in the same place, so a take matched by slot,
        // or by layer name and key alone, would land on C and be noticed.
        KVutil_copyText(b->multisamples[1].name, "Pad");
        KVutil_copyText(cproject->multisamples[1].name, "Pad");
        b->multisamples[1].keys[61].locked = 1;
        KVrecordingPass pass;
        ASSERT_EQ(build(pass, RecordScope::AllProjects), KVrecordingPass::ListError::None);
        pass.restart(false, false);
        // Each layer has one key, so four steps lead to key 61 of B's second layer. Its lock
        // doesn't hold the pass back after restart(false, false).
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(pass.nextKey(nullptr)); // A/L1, A/L2, B/L1, B/Pad
        ASSERT_EQ(pass.currentEntry()->project, b);
        pass.beginKey();

        // beginKey() has already cleared the lock, so the take is given its earlier state
        // separately and can put it back if the write fails. All cases capture from the same
        // buffer, so capturing must leave its samples as they are.
        auto take = KVrecordedTake::capture(*pass.currentEntry(), 2, pass.currentKey(), pass.keyWasLocked(), &buffer);
        ASSERT_TRUE(take);
        EXPECT_EQ(take->projectId, 2u);
        // Worked out before the layer may be renamed, so the check and the removal below still
        // find the file.
        const std::string file = KVkey_samplePath(61, b, "Pad");
        std::string message;
        if (c.change == Change::NotWritten) {
            // Changes the path only in the records the take saves by; the project that B's pointer
            // leads to keeps its folder.
            KVutil_copyText(take->records->datapath, data.recordPath("gone").c_str());
            EXPECT_EQ(take->saveAndAnalyse(0.0, 0.0, &message), KVjobOutcome::Failed);
        } else {
            std::unique_ptr<KVthreadJob> job;
            // The cancelled job lives until saveAndAnalyse() has returned, and the outcome still
            // has to be Done.
            if (c.change == Change::JobCancelled) {
                job = std::make_unique<KVthreadJob>();
                job->cancel();
            }
            ASSERT_EQ(take->saveAndAnalyse(0.0, 0.0, &message), KVjobOutcome::Done) << message;
            job.reset();
            EXPECT_TRUE(KVutil_exists(file.c_str()));
            // One frame before the burst's first sample at 22050. So far this stands only in the
            // take's own record; B's key gets it from applyTo().
            EXPECT_EQ(take->keyRecord().Note_In, 22049);
        }
        const std::unique_ptr<KVprj> cBefore = std::make_unique<KVprj>(*cproject);

        // Only pointers are removed from this copy. `owned` keeps B alive, so its key can still be
        // checked after it was closed.
        std::vector<KVprj*> loaded = projects;
        if (c.change == Change::RemoveA)
            loaded.erase(loaded.begin());
        if (c.change == Change::CloseB)
            loaded.erase(loaded.begin() + 1);
        if (c.change == Change::RenameLayer)
            KVutil_copyText(b->multisamples[1].name, "Strings");
        // The facade finds the take's project by its identity, wherever it
        // stands; a closed one is found nowhere.
        KVprj* found = c.change == Change::CloseB ? nullptr : b;
        // A null project, a layer no longer named "Pad" and a failed write all give false. The
        // failed write still reaches B's key, to give it back its lock.
        EXPECT_EQ(take->applyTo(found), c.landsOn >= 0);

        const KVmsl_key& key = b->multisamples[1].keys[61];
        if (c.landsOn >= 0) {
            EXPECT_EQ(loaded[c.landsOn], b);
            // The whole key record is taken over, not just the analysed positions.
            EXPECT_EQ(std::memcmp(&key, &take->keyRecord(), sizeof key), 0);
            EXPECT_EQ(key.Note_In, 22049);
        } else {
            EXPECT_EQ(key.Note_In, 0);
        }
        if (c.change == Change::NotWritten) {
            // Left as it was before its takes: no file, the lock back.
            EXPECT_EQ(key.hasSample, 0);
            EXPECT_EQ(key.locked, 1);
        }
        EXPECT_EQ(std::memcmp(cproject, cBefore.get(), sizeof *cproject), 0);
        // Building the next list sets the flags from the files on disk. A file left here would
        // make B's key count as sampled in the last case, which expects none.
        KVutil_removeFile(file.c_str());
    }
    KVaudio_resetSegment(&buffer);
}

// Key 62 after key 60 of a layer on channel 3: each way of capturing starts
// the recorder with key 62's own note from the take's start on (a bounce
// never with the previous key's fields, a played take with none).
TEST_F(RecordingPassTest, TakeStartsWithItsKeysOwnNote)
{
    KVprj* p = addProject("A", 1, {60, 62});
    KVmsl& layer = p->multisamples[0];
    layer.MIDIoutChannel = 3;
    layer.MIDIoutAttackVelocity = 100;
    layer.MIDIoutReleaseVelocity = 40;
    KVaudio_resetEngineState();
    KVaudioengine* recorder = KVaudio_getRecorder();
    // No stream is opened here, so the format is set by hand. The sample rate turns the note times
    // into the frame counts checked below.
    recorder->inputParams.sampleRate = 44100;
    recorder->inputParams.bitsPerSample = 16;
    recorder->inputParams.numberOfChannels = 2;

    using Capture = KVrecordingPass::Capture;
    for (const Capture capture : {Capture::Bounce, Capture::CallbackNotes, Capture::Played}) {
        SCOPED_TRACE(static_cast<int>(capture));
        KVrecordingPass pass;
        ASSERT_EQ(build(pass, RecordScope::SelectedMultisample), KVrecordingPass::ListError::None);
        pass.restart(false, false);
        ASSERT_TRUE(pass.nextKey(nullptr));
        // Key 60 is always bounced first, with a 2 s note and 1 s release, so that fields left
        // over from it would differ from those expected for key 62.
        ASSERT_EQ(pass.startTake(Capture::Bounce, 0.1, 2.0, 1.0), 1);
        KVaudio_stopRecording(); // key 60's take has ended; its fields stay until the next
        ASSERT_TRUE(pass.nextKey(nullptr));
        ASSERT_EQ(pass.startTake(capture, 0.1, 0.25, 0.5), 1);
        EXPECT_TRUE(KVaudio_isRecording());
        {
            // The take is still running, so the recorder's fields are read under its mutex.
            std::lock_guard<std::mutex> lock(recorder->recordMutex);
            const bool bounce = capture == Capture::Bounce;
            EXPECT_EQ(recorder->bounceNote, bounce ? 62 : 0);
            // The lead-in is 0.5 s, not the 0.1 passed in, and both ways of sending the note agree
            // on it: noteOnFrame below is 0.5 × 44100 = 22050. The note's 0.25 s make 11025
            // frames.
            EXPECT_FLOAT_EQ(recorder->bouncePreSeconds, bounce ? 0.5f : 0.0f);
            EXPECT_FLOAT_EQ(recorder->bounceNoteSeconds, bounce ? 0.25f : 0.0f);
            EXPECT_FLOAT_EQ(recorder->bounceReleaseSeconds, bounce ? 0.5f : 0.0f);
            EXPECT_EQ(recorder->bounceVelocityOn, bounce ? 100 : 0);
            EXPECT_EQ(recorder->bounceVelocityOff, bounce ? 40 : 0);
            EXPECT_EQ(recorder->bounceChannel, bounce ? 3 : 0);
            const bool notes = capture == Capture::CallbackNotes;
            EXPECT_EQ(recorder->notes.noteOnFrame, notes ? 22050 : 0);
            EXPECT_EQ(recorder->notes.noteFrames, notes ? 11025 : 0);
            // Note-on status 0x90 with the layer's channel 3 in the low four bits.
            EXPECT_EQ(recorder->notes.noteOn[0], notes ? 0x93 : 0);
            EXPECT_EQ(recorder->notes.noteOn[1], notes ? 62 : 0);
            EXPECT_EQ(recorder->notes.noteOff[2], notes ? 40 : 0);
        }
        // Ends the running take, so the next way of capturing starts without one.
        KVaudio_resetTake();
    }
    KVaudio_resetEngineState();
}
