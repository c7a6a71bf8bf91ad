// Jobs on a project: the project is named by its session identity, and the
// result lands on that project wherever it stands when the job ends.
#include "facade_fixture.h"
#include "kv_job.h"

#include <QCoreApplication>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

namespace {

// What the window would show in its status bar.
struct StatusListener : KestrelvaneModelListener {
    std::vector<std::string> messages;
    void onStatusMessage(const std::string& text) override { messages.push_back(text); }
};

// Every report of every job goes to `act` until the guard ends.
struct AtEachReport {
    // The observer is set on KVjob itself, not on one job, so it can be in place before a job
    // starts and catch its first report. Guards do not nest: the first to end removes the observer
    // for both.
    explicit AtEachReport(std::function<void()> act)
    {
        KVjob::setReportObserver([act](KVjob*, float, const QString&) { act(); });
    }
    // Callers pass lambdas that refer to their own locals, so the observer has to be gone before
    // those locals are. Declaring the guard after them ensures this.
    ~AtEachReport() { KVjob::setReportObserver(nullptr); }
};

} // namespace

TEST_F(FacadeTest, AProjectKeepsItsIdentityWhateverHappensToItsNeighbours)
{
    struct Case {
        const char* what;
        std::function<void(KestrelvaneModel&)> act;
    };
    // Each row selects first, because the commands that follow work on the current project.
    const Case cases[] = {
        {"first removed", [](KestrelvaneModel& m) { m.selectProject(0, true), m.removeProject(); }},
        {"last removed", [](KestrelvaneModel& m) { m.selectProject(2, true), m.removeProject(); }},
        {"moved up", [](KestrelvaneModel& m) { m.selectProject(1, true), m.moveProjectUp(); }},
        {"moved down", [](KestrelvaneModel& m) { m.selectProject(1, true), m.moveProjectDown(); }},
        {"duplicated", [](KestrelvaneModel& m) { m.selectProject(0, true), m.duplicateProject("A 2"); }},
    };
    for (const Case& c : cases) {
        resetProjects();
        std::vector<std::pair<std::string, uint64_t>> before;
        for (const char* name : {"A", "B", "C"}) {
            addProject(name);
            // addProject leaves the new project current, so this is the identity of the project
            // just added.
            before.emplace_back(name, model_.projectId(model_.currentProjectIndex()));
        }
        c.act(model_);
        std::vector<uint64_t> seen;
        for (int i = 0; i < model_.projectCount(); ++i) {
            const uint64_t id = model_.projectId(i);
            EXPECT_NE(id, 0u) << c.what;
            EXPECT_EQ(model_.projectIndexOfId(id), i) << c.what;
            EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << c.what << ": an identity given twice";
            seen.push_back(id);
            // Projects are matched by name, as their places may have changed. The copy "A 2"
            // matches no name in before; for it the checks are that its identity is not 0, leads
            // back to its index and is not already in use.
            for (const auto& [name, was] : before) {
                if (name == model_.project(i)->name) {
                    EXPECT_EQ(id, was) << c.what << ": " << name;
                }
            }
        }
        // An index past the end gives identity 0, and identity 0 leads to index -1, so 0 stands
        // for no project in both directions.
        EXPECT_EQ(model_.projectId(model_.projectCount()), 0u) << c.what;
        EXPECT_EQ(model_.projectIndexOfId(0), -1) << c.what;
    }
    // A removed project's identity names nothing any more, and a new project
    // never gets it back.
    resetProjects();
    addProject("A");
    const uint64_t gone = model_.projectId(0);
    model_.removeProject();
    addProject("A");
    // The removed project and the new one are both named A and both stand at index 0, so an
    // identity derived from name or place would fail here.
    EXPECT_EQ(model_.projectIndexOfId(gone), -1);
    EXPECT_NE(model_.projectId(0), gone);
}

// A, B, C loaded; a job on B changes two keys of B's copy. What happens to
// the list at the job's first report must not send its result elsewhere.
TEST_F(FacadeTest, AJobsResultLandsOnItsOwnProjectWhereverItStands)
{
    struct Case {
        const char* what;
        std::function<void(KestrelvaneModel&)> atFirstReport;
        bool closed; // B itself was closed
    };
    const Case cases[] = {
        {"nothing", [](KestrelvaneModel&) {}, false},
        {"A removed", [](KestrelvaneModel& m) { m.selectProject(0, true), m.removeProject(); }, false},
        {"B moved up", [](KestrelvaneModel& m) { m.selectProject(1, true), m.moveProjectUp(); }, false},
        {"C moved up", [](KestrelvaneModel& m) { m.selectProject(2, true), m.moveProjectUp(); }, false},
        {"a project added", [](KestrelvaneModel& m) { m.addProject(); }, false},
        // The facade refuses to close a busy project: closed behind its back.
        {"B removed", [](KestrelvaneModel&) { KVprj_select(1), KVprj_deleteCurrent(); }, true},
    };
    for (const Case& c : cases) {
        resetProjects();
        addProject("A");
        addProject("B", {"Soft", "Hard"});
        // Taken while B is still the current project. From here on the test follows B by this
        // value, not by its index.
        const uint64_t b = model_.projectId(model_.currentProjectIndex());
        addProject("C", {"Soft", "Hard"});
        // C has layers of the same names as B, and some rows shift it into B's old place. When A
        // is removed, B goes from 1 to 0 and C from 2 to 1, so a result applied by the index at
        // the start would land on C. This copy is what C is compared with at the end.
        const std::shared_ptr<KVprj> cBefore = KVprj_copyOf(model_.currentProject());
        StatusListener status;
        model_.addListener(&status);

        bool acted = false;
        AtEachReport guard([&] {
            // exchange returns the old value and sets the flag before the call, so the row's
            // change happens once, even if more reports follow or arise during the change itself.
            if (!std::exchange(acted, true))
                c.atFirstReport(model_);
        });
        std::string written = (data_.path() + "/B written.wav");
        // -2 means not ended yet. -1 cannot serve for that, because it is the index passed when
        // the project is gone.
        int endedAt = -2;
        // The work gets a copy of the project and changes only that. The records of layer 1 are
        // applied to the project itself when the job ends, and the last function receives the
        // index where the project then stands.
        KVjob* job = model_.startJobOnProject(
            b, 1, KestrelvaneModel::JobResult::KeyRecords,
            [written](KVprj* copy, std::string*) {
                // This report sets off the row's change, so the list is altered while the job is
                // still under way.
                KVprogress_report(0.5f, 0, "working");
                copy->multisamples[1].keys[60].hasSample = 1;
                KVutil_copyText(copy->multisamples[1].keys[61].name, "from the job");
                // Another multisample than the job's: never applied.
                copy->multisamples[0].keys[62].hasSample = 1;
                // Only notes the path with the job; the work writes no such file. The row that
                // closes B needs the note, since the message it expects names the file.
                if (KVjob* self = KVjob::current())
                    self->countFileWritten(written);
                return KVjobOutcome::Done;
            },
            [&](KVjobOutcome, const QString&, int index, const KVprj&) { endedAt = index; });
        ASSERT_NE(job, nullptr) << c.what;
        job->setTitle("Normalize");
        EXPECT_EQ(model_.jobProjectId(), b);
        // qWaitFor keeps processing events while it waits, so what the job sends to this thread
        // can be delivered. The 60 seconds are a limit, not a fixed delay.
        ASSERT_TRUE(QTest::qWaitFor([&] { return endedAt != -2; }, 60000)) << c.what;
        // status belongs to this round of the loop, so it is taken off the model before it goes
        // out of scope.
        model_.removeListener(&status);
        EXPECT_TRUE(acted) << c.what;

        // Holds for both kinds of row: the identity leads to B's present index, or to -1 once B is
        // closed.
        EXPECT_EQ(endedAt, model_.projectIndexOfId(b)) << c.what;
        if (c.closed) {
            EXPECT_EQ(endedAt, -1) << c.what;
            ASSERT_EQ(status.messages.size(), 1u) << c.what;
            EXPECT_EQ(status.messages[0], "Normalize ended after its project was closed: its result was dropped. "
                                          "The file it wrote stays on disk: " +
                                              written)
                << c.what;
        } else {
            EXPECT_TRUE(status.messages.empty()) << c.what;
            const KVprj* project = model_.project(endedAt);
            EXPECT_STREQ(project->name, "B") << c.what;
            EXPECT_EQ(project->multisamples[1].keys[60].hasSample, 1) << c.what;
            EXPECT_STREQ(project->multisamples[1].keys[61].name, "from the job") << c.what;
            EXPECT_EQ(project->multisamples[0].keys[62].hasSample, 0) << c.what;
            EXPECT_TRUE(model_.isProjectModified(endedAt)) << c.what;
        }
        const int cAt = model_.findProject("C");
        ASSERT_GE(cAt, 0) << c.what;
        const KVprj* cNow = model_.project(cAt);
        EXPECT_FALSE(model_.isProjectModified(cAt)) << c.what;
        // Comparing the whole key tables of both layers byte by byte also catches changes in
        // fields the job does not touch.
        for (int m = 0; m < 2; ++m)
            EXPECT_EQ(std::memcmp(cNow->multisamples[m].keys, cBefore->multisamples[m].keys,
                                  sizeof cNow->multisamples[m].keys),
                      0)
                << c.what << ": C changed";
    }
}

// The work's exceptions end the job as failed with their text; the facade
// goes on and takes the next job.
TEST_F(FacadeTest, AJobWhoseWorkThrowsEndsFailedWithTheText)
{
    addProject("A");
    const uint64_t a = model_.projectId(0);
    struct Case {
        const char* what;
        std::function<void()> raise;
        QString text;
    };
    // The system_error text is taken from an equal exception, because its wording comes from the
    // standard library. The thrown int is not derived from std::exception and carries no text, so
    // a general one is expected.
    const Case cases[] = {
        {"system_error",
         [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
         QString::fromStdString(
             std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread").what())},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "not enough memory"},
        {"not an exception", [] { throw 7; }, "an unknown error"},
    };
    // The rows share one project and follow each other without a reset, so each later row also
    // shows that the failure before it left the facade able to start a job.
    for (const Case& c : cases) {
        bool ended = false;
        // Starts as Done, so a Failed seen below can only have come from the end function.
        KVjobOutcome outcome = KVjobOutcome::Done;
        QString message;
        KVjob* job = model_.startJobOnProject(
            a, -1, KestrelvaneModel::JobResult::KeyRecords,
            [raise = c.raise](KVprj* copy, std::string*) {
                copy->multisamples[0].keys[60].hasSample = 1;
                raise();
                // Not reached, as raise throws in each row, but it gives the lambda its return
                // type.
                return KVjobOutcome::Done;
            },
            [&](KVjobOutcome o, const QString& m, int, const KVprj&) {
                ended = true;
                outcome = o;
                message = m;
            });
        ASSERT_NE(job, nullptr) << c.what;
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000)) << c.what;
        EXPECT_EQ(outcome, KVjobOutcome::Failed) << c.what;
        EXPECT_EQ(message, c.text) << c.what;
        EXPECT_FALSE(model_.isJobRunning()) << c.what;
    }
}

// A job whose thread cannot start: the facade's call gives no job with
// *noMemory set (its caller then says there is not enough memory), nobody is
// told a job runs, its project is not busy, and the next job runs and ends.
TEST_F(FacadeTest, AJobWhoseThreadCannotStartIsToldAsNoMemoryAndLeavesNothingRunning)
{
    struct RunningListener : KestrelvaneModelListener {
        // One entry for each notification, in order, so a start without its end, or a job told
        // twice, would show.
        std::vector<bool> changes;
        void onJobRunningChanged(bool running) override { changes.push_back(running); }
    } running;
    model_.addListener(&running);
    addProject("A");
    const uint64_t a = model_.projectId(0);
    const std::string name = model_.project(0)->multisamples[0].keys[60].name;
    bool ended = false;
    // Both attempts go through this same call, one with the hook set and one without, so the
    // thread's start is the only difference between them. The layer is given as -1, and the name
    // changed in layer 0 is still expected to arrive.
    auto start = [&](bool* noMemory) {
        return model_.startJobOnProject(
            a, -1, KestrelvaneModel::JobResult::KeyRecords,
            [](KVprj* copy, std::string*) {
                KVutil_copyText(copy->multisamples[0].keys[60].name, "from the job");
                return KVjobOutcome::Done;
            },
            [&](KVjobOutcome, const QString&, int, const KVprj&) { ended = true; }, noMemory);
    };
    // resource_unavailable_try_again is the error std::thread reports when the system cannot make
    // a thread; the hook imitates that at the Starting point.
    KVjob::setPointHook([](KVjob*, KVjob::Point point) {
        if (point == KVjob::Point::Starting)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    });
    bool noMemory = false;
    EXPECT_EQ(start(&noMemory), nullptr);
    // Taken off at once, or the second attempt would fail in the same way.
    KVjob::setPointHook(nullptr);
    EXPECT_TRUE(noMemory);
    EXPECT_FALSE(model_.isJobRunning());
    EXPECT_FALSE(model_.isProjectBusy(0));
    EXPECT_TRUE(running.changes.empty());
    // Delivers the events already queued, so an end posted by the failed start would show in ended
    // now.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ended);
    EXPECT_EQ(model_.project(0)->multisamples[0].keys[60].name, name);
    EXPECT_FALSE(model_.isProjectModified(0));

    ASSERT_NE(start(&noMemory), nullptr);
    // noMemory is still true from the first attempt, so this shows that the facade itself writes
    // false when the job starts.
    EXPECT_FALSE(noMemory);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    EXPECT_STREQ(model_.project(0)->multisamples[0].keys[60].name, "from the job");
    EXPECT_EQ(running.changes, (std::vector<bool>{true, false}));
    model_.removeListener(&running);
}

// A job on B. At its first report every command that would rename, move on
// disk, relocate, remove or replace B, or rename, remove, move or copy its
// layers, is refused with a message naming the job, and nothing changes; A
// beside it takes them. The job's record and file land on B under its name,
// nothing is written under another, and each command works again after.
TEST_F(FacadeTest, ABusyProjectHoldsStillUntilItsJobEnds)
{
    const std::string elsewhere = data_.path() + "/elsewhere";
    ASSERT_TRUE(KVutil_makeDirectories(elsewhere.c_str()));
    const std::string saveFolder = data_.path() + "/saved";
    ASSERT_TRUE(KVutil_makeDirectories(saveFolder.c_str()));
    struct Case {
        const char* what;
        // The index serves the commands that name their project; the others act on the current
        // project and layer, which the test selects beforehand.
        std::function<KVresult(KestrelvaneModel&, int index)> act;
    };
    // In an order that each works after the job; the remove last.
    const Case cases[] = {
        {"project renamed", [](KestrelvaneModel& m, int) { return m.renameProject("B2"); }},
        {"data path moved", [&](KestrelvaneModel& m, int i) { return m.setProjectDataPath(i, elsewhere, true); }},
        {"data path relocated", [&](KestrelvaneModel& m, int i) { return m.setProjectDataPath(i, data_.path(), false); }},
        {"saved under another name", [&](KestrelvaneModel& m, int i) { return m.saveProjectAs(i, "B3", saveFolder); }},
        {"layer moved up", [](KestrelvaneModel& m, int) { return m.moveMultisampleUp(); }},
        {"layer moved down", [](KestrelvaneModel& m, int) { return m.moveMultisampleDown(); }},
        {"layer renamed", [](KestrelvaneModel& m, int) { return m.renameMultisample("Loud"); }},
        {"layer files copied", [](KestrelvaneModel& m, int) { return m.copyKeySampleFiles("Copy"); }},
        {"layer duplicated", [](KestrelvaneModel& m, int) { return m.duplicateMultisample("Copy"); }},
        {"layer removed", [](KestrelvaneModel& m, int) { return m.removeMultisample(); }},
        {"project removed", [](KestrelvaneModel& m, int) { return m.removeProject(); }},
    };
    addProject("A", {"Soft", "Hard"});
    addProject("B", {"Soft", "Hard"});
    const uint64_t b = model_.projectId(1);
    model_.selectMultisample(1, true);
    // Gives the layer "Hard" a file besides the one the job will write, so the folder listing at
    // the end can show both under their old names.
    writeKey(61);
    const std::shared_ptr<KVprj> bBefore = KVprj_copyOf(model_.project(1));
    // Worked out before the job, from the names B has now. The job builds its path from its own
    // copy, and finding its bytes here afterwards shows that both agree.
    const std::string jobFile = KVkey_samplePath(60, model_.project(1), "Hard");
    const QByteArray jobBytes = kvExampleKeyWav(3000);
    const std::string refusal = "Import is working on the project \"B\". Wait until it has ended, or cancel it, and "
                                "try again.";

    bool acted = false;
    AtEachReport guard([&] {
        if (std::exchange(acted, true))
            return;
        // The commands work on the selection. Layer 1 is the second of two, so it would have room
        // to move up if the project were not busy.
        model_.selectProject(1, true);
        model_.selectMultisample(1, true);
        EXPECT_TRUE(model_.isProjectBusy(1));
        EXPECT_FALSE(model_.isProjectBusy(0));
        for (const Case& c : cases) {
            const KVresult result = c.act(model_, 1);
            EXPECT_TRUE(result.failed) << c.what;
            // Comparing the full text makes sure that the job is the reason for the refusal and
            // not some other error.
            EXPECT_EQ(result.message, refusal) << c.what;
        }
        const KVprj* now = model_.project(1);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(model_.projectCount(), 2);
        EXPECT_STREQ(now->name, "B");
        EXPECT_STREQ(now->datapath, bBefore->datapath);
        EXPECT_EQ(now->multisampleCount, 2);
        EXPECT_STREQ(now->multisamples[0].name, "Soft");
        EXPECT_STREQ(now->multisamples[1].name, "Hard");
        EXPECT_FALSE(model_.isProjectModified(1));
        // Not the job's project: A takes the same commands.
        model_.selectProject(0, true);
        model_.selectMultisample(1, true);
        EXPECT_FALSE(model_.renameMultisample("Loud").failed);
        EXPECT_FALSE(model_.renameProject("A2").failed);
        // A goes from 0 to 1 and B from 1 to 0, so the job's result also has to find B at a new
        // index.
        EXPECT_FALSE(model_.moveProjectDown().failed);
    });
    bool ended = false;
    KVjob* job = model_.startJobOnProject(
        b, 1, KestrelvaneModel::JobResult::KeyRecords,
        [&](KVprj* copy, std::string*) {
            KVprogress_report(0.25f, 0, "Copying");
            const std::string path = KVkey_samplePath(60, copy, copy->multisamples[1].name);
            // A failed write ends the job as failed before the record is changed, and the checks
            // on file and record below then fail.
            if (!kvWriteFile(path, jobBytes))
                return KVjobOutcome::Failed;
            copy->multisamples[1].keys[60].hasSample = 1;
            // One less than the 3000 the wave is made with. Together with hasSample it shows that
            // the record reaches B, not only the file.
            copy->multisamples[1].keys[60].Note_Out = 2999;
            return KVjobOutcome::Done;
        },
        [&](KVjobOutcome, const QString&, int, const KVprj&) { ended = true; });
    ASSERT_NE(job, nullptr);
    job->setTitle("Import");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    // The checks made during the job sit in the observer. Without this line a job that never
    // reported would skip them unnoticed.
    ASSERT_TRUE(acted);

    const int at = model_.projectIndexOfId(b);
    ASSERT_EQ(at, 0); // A moved below it
    EXPECT_FALSE(model_.isProjectBusy(at));
    const KVprj* now = model_.project(at);
    EXPECT_STREQ(now->name, "B");
    EXPECT_EQ(now->multisamples[1].keys[60].hasSample, 1);
    EXPECT_EQ(now->multisamples[1].keys[60].Note_Out, 2999);
    EXPECT_EQ(kvReadFile(jobFile), jobBytes);
    EXPECT_TRUE(model_.isProjectModified(at));
    // The data folder holds B's two files of "Hard", nothing under another name.
    EXPECT_EQ(KVutil_listFiles(data_.path().c_str()),
              (std::vector<std::string>{KVkey_sampleFileName("B", "Hard", 60), KVkey_sampleFileName("B", "Hard", 61)}));
    // Both folders lie inside the data folder and stay empty, because the move and the save under
    // another name were refused.
    EXPECT_TRUE(KVutil_listFiles(elsewhere.c_str()).empty());
    EXPECT_TRUE(KVutil_listFiles(saveFolder.c_str()).empty());

    // Free again: each command works.
    model_.selectProject(at, true);
    model_.selectMultisample(1, true);
    // The order matters now that the commands take effect: the data path goes to elsewhere and
    // then back, the save gives the project the name B3, a layer is duplicated before one is
    // removed, and the project goes last because no row could act on it afterwards.
    for (const Case& c : cases) {
        const KVresult result = c.act(model_, model_.currentProjectIndex());
        EXPECT_FALSE(result.failed) << c.what << ": " << result.message;
    }
    EXPECT_EQ(model_.findProject("B3"), -1); // removed last
    // What remains is the project that was A, by now called A2.
    EXPECT_EQ(model_.projectCount(), 1);
}

// A saved project, then one job that changes one field of a key record on each
// of its keys and writes the keys' files, then Discard: the saved file takes
// every field the job changed, each on its own key. The selection is no field
// kept for itself (choosing keys is no edit): it goes in only with a key the
// job left inside the key range, which the first key here is not. A field
// left out of what Discard keeps fails its row.
TEST_F(FacadeTest, DiscardKeepsEveryFieldAJobChangedInAKeyRecord)
{
    struct Case {
        const char* field;
        // With the size below, the field's place in the record. Comparing raw bytes treats
        // integers, floats and arrays alike.
        size_t offset;
        size_t size;
        std::function<void(KVmsl_key&)> change;
        // Whether the job's value must reach the saved file; if false, the file must still hold
        // its former value.
        bool kept;
    };
// Expands to the first three members of a row, taken from one word, so that name, offset and size
// cannot disagree. For an array such as name, sizeof covers the whole of it.
#define KV_FIELD(f) #f, offsetof(KVmsl_key, f), sizeof(KVmsl_key::f)
    // The values stay inside what the file's reader accepts as stored.
    const Case cases[] = {
        {KV_FIELD(selected), [](KVmsl_key& k) { k.selected = 1; }, false},
        {KV_FIELD(locked), [](KVmsl_key& k) { k.locked = 1; }, true},
        {KV_FIELD(autogain), [](KVmsl_key& k) { k.autogain = 0; }, true},
        {KV_FIELD(extendDown), [](KVmsl_key& k) { k.extendDown = 0; }, true},
        {KV_FIELD(lowKey), [](KVmsl_key& k) { k.lowKey = static_cast<uint8_t>(k.lowKey - 3); }, true},
        {KV_FIELD(extendUp), [](KVmsl_key& k) { k.extendUp = 0; }, true},
        {KV_FIELD(highKey), [](KVmsl_key& k) { k.highKey = static_cast<uint8_t>(k.highKey + 3); }, true},
        {KV_FIELD(name), [](KVmsl_key& k) { KVutil_copyText(k.name, "Made by the job"); }, true},
        {KV_FIELD(Silence_In), [](KVmsl_key& k) { k.Silence_In = 11; }, true},
        {KV_FIELD(Silence_Out), [](KVmsl_key& k) { k.Silence_Out = 1990; }, true},
        {KV_FIELD(Note_In), [](KVmsl_key& k) { k.Note_In += 7; }, true},
        {KV_FIELD(Note_Out), [](KVmsl_key& k) { k.Note_Out -= 7; }, true},
        {KV_FIELD(Release_In), [](KVmsl_key& k) { k.Release_In += 7; }, true},
        {KV_FIELD(Release_Out), [](KVmsl_key& k) { k.Release_Out += 7; }, true},
        {KV_FIELD(releaseEnabled), [](KVmsl_key& k) { k.releaseEnabled = 1; }, true},
        {KV_FIELD(loopMode), [](KVmsl_key& k) { k.loopMode = KV_LOOP_FORWARD_BACKWARD; }, true},
        {KV_FIELD(clickPop), [](KVmsl_key& k) { k.clickPop = 0; }, true},
        {KV_FIELD(zeroCrossing), [](KVmsl_key& k) { k.zeroCrossing = 0; }, true},
        {KV_FIELD(Loop_In), [](KVmsl_key& k) { k.Loop_In += 7; }, true},
        {KV_FIELD(Loop_Out), [](KVmsl_key& k) { k.Loop_Out -= 7; }, true},
        {KV_FIELD(LoopSearch_In), [](KVmsl_key& k) { k.LoopSearch_In = 300; }, true},
        {KV_FIELD(LoopSearch_Out), [](KVmsl_key& k) { k.LoopSearch_Out = 1700; }, true},
        {KV_FIELD(LoopSearch_Len), [](KVmsl_key& k) { k.LoopSearch_Len = 64; }, true},
        {KV_FIELD(loopOutCandidates), [](KVmsl_key& k) { k.loopOutCandidates[KV_LOOP_CANDIDATES - 1] = 1234; }, true},
        {KV_FIELD(xfadeLength), [](KVmsl_key& k) { k.xfadeLength = 200; }, true},
        {KV_FIELD(bfXfadeLength), [](KVmsl_key& k) { k.bfXfadeLength = 100; }, true},
        {KV_FIELD(xfadeCurve), [](KVmsl_key& k) { k.xfadeCurve = 5; }, true},
        {KV_FIELD(bfXfadeCurve), [](KVmsl_key& k) { k.bfXfadeCurve = 6; }, true},
        {KV_FIELD(Cursor), [](KVmsl_key& k) { k.Cursor += 7; }, true},
        {KV_FIELD(viewScroll), [](KVmsl_key& k) { k.viewScroll = 40; }, true},
        {KV_FIELD(viewScroll2), [](KVmsl_key& k) { k.viewScroll2 = 41; }, true},
        {KV_FIELD(viewScaleX), [](KVmsl_key& k) { k.viewScaleX = 2.5f; }, true},
        {KV_FIELD(viewScaleY), [](KVmsl_key& k) { k.viewScaleY = 1.5f; }, true},
        {KV_FIELD(waveScaleY), [](KVmsl_key& k) { k.waveScaleY = 3.5f; }, true},
        {KV_FIELD(waveOffsetY), [](KVmsl_key& k) { k.waveOffsetY = 0.25f; }, true},
        {KV_FIELD(reserved), [](KVmsl_key& k) { k.reserved[2] = 9; }, true},
        {KV_FIELD(viewStateTag), [](KVmsl_key& k) { k.viewStateTag = 3.0f; }, true},
    };
#undef KV_FIELD
    // Row i changes key 40 + i: selected takes key 40, locked 41, and the last of the 37 rows key
    // 76. A further row takes one key more, which must stay below KV_KEYS. The row for selected
    // has to stay first, as it relies on its key lying outside the key range.
    const int firstKey = 40;
    KVprj* project = addProject("P");
    // Changes such as Note_In += 7 or Loop_Out -= 7 need markers to start from. They are set
    // before the save, so the file holds them as well.
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        kvSetExampleMarkers(project->multisamples[0].keys[firstKey + i]);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVprj_saveAs(project, data_.path().c_str(), "P", message), 1) << message;
    const std::string file = KVutil_joinPath(data_.path().c_str(), "P.KVprj");
    // Reads the file into a record of its own, apart from the loaded projects, so it can be
    // inspected before and after without disturbing the model.
    auto readSaved = [&] {
        std::unique_ptr<KVprj> saved(new KVprj());
        KVprj_initNew(saved.get(), nullptr);
        EXPECT_FALSE(KVprj_readFile(saved.get(), file.c_str()).failed);
        return saved;
    };
    // Read from the file instead of copied from memory, so that before and after have both passed
    // through the same reader.
    const std::unique_ptr<KVprj> before = readSaved();

    bool ended = false;
    std::shared_ptr<const KVprj> jobLeft;
    ASSERT_NE(model_.startJobOnProject(
                  model_.projectId(0), 0, KestrelvaneModel::JobResult::KeyRecords,
                  [&cases, firstKey](KVprj* copy, std::string*) {
                      KVmsl& layer = copy->multisamples[0];
                      for (size_t i = 0; i < std::size(cases); ++i) {
                          const int key = firstKey + static_cast<int>(i);
                          cases[i].change(layer.keys[key]);
                          // Discard works on the keys that were written, so each key gets its file
                          // as well as its changed field.
                          if (!kvWriteFile(KVkey_samplePath(key, copy, layer.name), kvExampleKeyWav(2000)))
                              return KVjobOutcome::Failed;
                      }
                      return KVjobOutcome::Done;
                  },
                  [&](KVjobOutcome outcome, const QString&, int, const KVprj& copy) {
                      EXPECT_EQ(outcome, KVjobOutcome::Done);
                      // A copy is kept, so the comparison below does not depend on how long the
                      // job's own copy lives.
                      jobLeft = std::make_shared<const KVprj>(copy);
                      ended = true;
                  }),
              nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
    EXPECT_EQ(model_.writtenKeyCount(0), static_cast<int>(std::size(cases)));

    // From here on the saved file is what counts: it is read again, and the project in memory is
    // no longer looked at.
    ASSERT_FALSE(model_.keepWrittenKeyRecords(0).failed);
    const std::unique_ptr<KVprj> after = readSaved();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.field);
        const int key = firstKey + static_cast<int>(i);
        auto bytes = [&](const KVprj& p) {
            return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&p.multisamples[0].keys[key]) + c.offset,
                                        reinterpret_cast<const uint8_t*>(&p.multisamples[0].keys[key]) + c.offset
                                            + c.size);
        };
        // Catches a row whose change equals the stored value, such as autogain = 0 on a key that
        // already had 0. It would pass the next check without proving anything.
        ASSERT_NE(bytes(*jobLeft), bytes(*before)) << "the job changed nothing";
        EXPECT_EQ(bytes(*after), c.kept ? bytes(*jobLeft) : bytes(*before));
    }
}
