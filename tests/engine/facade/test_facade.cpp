// The facade's selection, project, multisample, device, MIDI and parameter
// commands: exact notification sequences.
#include "facade_fixture.h"

#include "kv_init.h"
#include "kv_params.h"
#include "kv_prefs.h"
#include "kv_take_landing.h"

#include <cstring>
#include <functional>

namespace {

// Pins the delivery rules that views rely on: listeners are called in registration order, once per
// registration, and a notification sent from inside another one is delivered completely before the
// outer pass moves on to its next listener.
TEST_F(FacadeTest, DeliveryFollowsRegistrationSkipAndReentrancy)
{
    KestrelvaneModel empty;
    empty.sendControllerReset(); // nobody registered: nothing happens

    KVrecordingListener second("B:");
    KVrecordingListener late("C:");
    model_.addListener(&second);
    model_.addListener(&second); // twice: called twice

    // The MIDI bridge answers the reset by sending; the nested notification
    // reaches everybody before the outer pass goes on.
    listener_.onEntry = [&](const std::string& entry) {
        // Only the reset is answered. The nested sendMidi also runs this hook, with an
        // "onSendMidi(" entry that doesn't match, so the nesting stops after one level.
        if (entry == "onSendControllerReset()") {
            const unsigned char reset[] = {176, 121, 0};
            model_.sendMidi(reset, 3, 0);
        }
    };
    // The pass runs over listener_, second, second. listener_ records the reset and then sends, so
    // its own log has the reset first, while both entries of second for the nested message come
    // before its two for the reset.
    model_.sendControllerReset();
    EXPECT_EQ(listener_.log, (KVlog{"onSendControllerReset()", "onSendMidi(176 121 0,0)"}));
    EXPECT_EQ(second.log, (KVlog{"B:onSendMidi(176 121 0,0)", "B:onSendMidi(176 121 0,0)",
                                 "B:onSendControllerReset()", "B:onSendControllerReset()"}));
    listener_.onEntry = nullptr;
    listener_.clear();
    second.clear();

    // A listener registered during a pass is called in the same pass.
    listener_.onEntry = [&](const std::string&) {
        // The pass is at its first listener when late joins at the end, so the same notification
        // still gets to it. A pass working from a list copied or counted at its start would leave
        // late's log empty.
        model_.addListener(&late);
        listener_.onEntry = nullptr;
    };
    model_.notifyProjectRenamed();
    EXPECT_EQ(late.log, (KVlog{"C:onProjectRenamed()"}));

    // Skipped listeners stay registered.
    listener_.clear();
    second.clear();
    // Skipping is a state of the listener and not a removal: while it is set, second hears
    // nothing, and once it is cleared both registrations work again without another addListener.
    second.skip = true;
    model_.setMidiInDevice("Port 1");
    EXPECT_EQ(listener_.log, (KVlog{"onMidiInDeviceChanged(Port 1)"}));
    EXPECT_TRUE(second.log.empty());
    second.skip = false;
    model_.setMidiInDevice("Port 2");
    // One change of port, two registrations, hence two entries.
    EXPECT_EQ(second.log.size(), 2u);
}

// A view as every view is written: it registers in its constructor and
// leaves in its destructor.
class LeavingView : public KVrecordingListener {
public:
    // Registration happens in the constructor's body, after the recording base is complete. The
    // view keeps a reference to the model, so the model has to outlive it.
    LeavingView(KestrelvaneModel& model, std::string tag) : KVrecordingListener(std::move(tag)), model(model)
    {
        model.addListener(this);
    }
    // Leaving here comes before the base class and its log are destroyed, so the model holds no
    // pointer to a half-destroyed view.
    ~LeavingView() override { model.removeListener(this); }

private:
    KestrelvaneModel& model;
};

// Views destroyed before the model, also from inside a notification, are
// never called again (AddressSanitizer reports any call into freed memory).
TEST_F(FacadeTest, ListenersLeaveAlsoDuringANotification)
{
    // Created on the heap and deleted before the notification, so that a registration left behind
    // would lead the model into freed memory and not merely to an object that is still on the
    // stack.
    auto* gone = new LeavingView(model_, "gone:");
    delete gone;
    model_.notifyProjectRenamed();
    EXPECT_EQ(listener_.log, (KVlog{"onProjectRenamed()"}));

    // listener_ first, then a (registered twice), b and c. While listener_ is
    // called, b is destroyed; a leaves in its first call. The pass goes on with
    // c and skips nobody.
    auto* a = new LeavingView(model_, "A:");
    // The second registration shows that one removeListener call drops both: a leaves in its first
    // call, and its log must still hold a single entry.
    model_.addListener(a);
    auto* b = new LeavingView(model_, "B:");
    LeavingView c(model_, "C:");
    // The hook stays on listener_ after this pass and runs again in the next notification further
    // down, so the flag keeps b from being deleted a second time.
    bool first = true;
    listener_.onEntry = [&](const std::string&) {
        if (first)
            delete b;
        first = false;
    };
    // The current listener takes itself out while the pass stands on it. The registrations are
    // listener_, a, a, b, c; with b gone and both of a removed, the pass still has to find c,
    // although the places before it have changed.
    a->onEntry = [&](const std::string&) { model_.removeListener(a); };
    listener_.clear();
    model_.notifyProjectRenamed();
    EXPECT_EQ(listener_.log, (KVlog{"onProjectRenamed()"}));
    EXPECT_EQ(a->log, (KVlog{"A:onProjectRenamed()"}));
    EXPECT_EQ(c.log, (KVlog{"C:onProjectRenamed()"}));
    // The destructor calls removeListener once more for a view that has already left, which has to
    // be harmless.
    delete a;

    // One that leaves during a nested notification was called in the outer
    // pass before; the outer pass still reaches everybody after it.
    KVrecordingListener d("D:");
    model_.addListener(&d);
    // Keeps c's hook from starting another round when the nested notification calls c again;
    // without it the nesting would never end.
    bool nested = false;
    c.onEntry = [&](const std::string&) {
        if (nested)
            return;
        nested = true;
        // listener_ stands before c in the list, so removing it shifts c and d forward while two
        // passes are in progress: the nested one about to start and the outer one still standing
        // on c.
        model_.removeListener(&listener_);
        model_.notifyProjectRenamed();
    };
    listener_.clear();
    c.clear();
    // Trace: the outer pass calls listener_ and c; c removes listener_ and starts the nested pass,
    // which calls c and d; the outer pass then goes on to d. That gives one entry for listener_
    // and two each for c and d.
    model_.notifyProjectRenamed();
    EXPECT_EQ(listener_.log, (KVlog{"onProjectRenamed()"}));
    EXPECT_EQ(c.log, (KVlog{"C:onProjectRenamed()", "C:onProjectRenamed()"}));
    EXPECT_EQ(d.log, (KVlog{"D:onProjectRenamed()", "D:onProjectRenamed()"}));
    c.onEntry = nullptr;
    c.clear();
    d.clear();
    model_.notifyProjectRenamed();
    // The log of listener_ was not cleared, so this one entry is still the one from the outer
    // pass; a second would mean that the removal had not lasted.
    EXPECT_EQ(listener_.log, (KVlog{"onProjectRenamed()"}));
    EXPECT_EQ(c.log, (KVlog{"C:onProjectRenamed()"}));
    EXPECT_EQ(d.log, (KVlog{"D:onProjectRenamed()"}));
    // d is a plain recording listener, so it is taken out by hand before it goes out of scope; c
    // does this in its destructor.
    model_.removeListener(&d);
}

// One row: what to set up, what to do, and the whole log expected after it.
struct SequenceCase {
    // Printed when the row fails, as the rows share one loop and one EXPECT line.
    const char* what;
    // Brings the model to the starting state. What it logs doesn't count, because the loop clears
    // the log between setUp and act.
    std::function<void(FacadeTest&, KestrelvaneModel&)> setUp;
    std::function<void(KestrelvaneModel&)> act;
    // Compared as a whole and in order, after a take read started by act has landed and without
    // the read's progress entries. An empty list therefore demands silence.
    KVlog expected;
};

// Views update themselves from these notifications alone, so their order and their indexes are
// part of the facade's contract. Changing a command means changing its row here and checking the
// views that depend on the old sequence.
TEST_F(FacadeTest, ProjectAndMultisampleCommands)
{
    const SequenceCase cases[] = {
        {"add project", [](FacadeTest&, KestrelvaneModel&) {},
         [](KestrelvaneModel& m) { m.addProject(); },
         {"onProjectAdded(0)", "onCurrentProjectChanged(0)", "onSelectionLevelChanged(0)"}},
        {"remove the last project", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P"); },
         [](KestrelvaneModel& m) { m.removeProject(); },
         {"onProjectRemoved(0)", "onCurrentProjectChanged(0)", "onCurrentMultisampleChanged(-1)",
          "onSelectionLevelChanged(3)"}},
        {"remove the last of three projects: both carry the removed index",
         [](FacadeTest& t, KestrelvaneModel& m) {
             auto& s = t;
             s.addProject("A", {});
             s.addProject("B", {});
             s.addProject("C", {"M1", "M2"});
             // Raises the level to 1 so that the removal has a fall to level 0 to report. Both
             // project entries carry index 2 although only projects 0 and 1 remain afterwards, so
             // a view must not use that index to look up a project.
             m.setSelectionLevel(1);
             s.listener_.clear();
         },
         [](KestrelvaneModel& m) { m.removeProject(); },
         {"onProjectRemoved(2)", "onCurrentProjectChanged(2)", "onCurrentMultisampleChanged(-1)",
          "onSelectionLevelChanged(0)"}},
        {"duplicate project",
         [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P", {"M1", "M2"}); },
         [](KestrelvaneModel& m) { m.duplicateProject("Copy"); },
         {"onProjectDuplicated(1)", "onCurrentProjectChanged(1)", "onCurrentMultisampleChanged(1)",
          "onSelectionLevelChanged(1)"}},
        {"select a project beyond the count", [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P");
             // From level 1 the refused selection is visible as a return to level 0; no project
             // change is told, because index 5 doesn't exist and the current project stays.
             m.setSelectionLevel(1);
             t.listener_.clear();
         },
         [](KestrelvaneModel& m) { m.selectProject(5, true); }, {"onSelectionLevelChanged(0)"}},
        {"move project up", [](FacadeTest& t, KestrelvaneModel&) {
             t.addProject("A");
             t.addProject("B");
         },
         [](KestrelvaneModel& m) { m.moveProjectUp(); }, {"onProjectMovedUp()"}},
        {"add multisample without selecting", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P", {}); },
         [](KestrelvaneModel& m) { m.addMultisample(false); }, {"onMultisampleAdded(0)"}},
        {"add and select multisample", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P", {"M1"}); },
         [](KestrelvaneModel& m) { m.addMultisample(true); },
         {"onMultisampleAdded(1)", "onCurrentMultisampleChanged(1)", "onSelectionLevelChanged(1)"}},
        {"remove the only multisample at level 1",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("P", {"M1"});
             m.setSelectionLevel(1);
             t.listener_.clear();
         },
         [](KestrelvaneModel& m) { m.removeMultisample(); },
         {"onMultisampleRemoved(0)", "onCurrentMultisampleChanged(-1)", "onSelectionLevelChanged(0)"}},
        {"remove a multisample: the neighbour's key loads where the editor shows it",
         [](FacadeTest& t, KestrelvaneModel& m) {
             auto& s = t;
             s.addProject("P", {"M1", "M2"});
             // The last multisample added is the current one, and writeKey names its file after
             // the current one. So M1 is selected to receive key 40, and M2 is selected again to
             // be the one removed.
             m.selectMultisample(0, false);
             s.writeKey(40);
             m.selectMultisample(1, false);
             s.listener_.clear();
         },
         [](KestrelvaneModel& m) {
             m.removeMultisample();
             // The removal itself reads no take; the neighbour's key is only read when the level
             // becomes 2, which is why the loaded entry comes last.
             m.setSelectionLevel(2);
         },
         {"onMultisampleRemoved(1)", "onCurrentMultisampleChanged(0)", "onSelectionLevelChanged(1)",
          "onSelectionLevelChanged(2)", "onKeySampleLoaded(key 40)"}},
        {"duplicate multisample", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P", {"M1"}); },
         [](KestrelvaneModel& m) { m.duplicateMultisample("M1 copy"); },
         {"onMultisampleDuplicated(1)", "onCurrentMultisampleChanged(1)", "onSelectionLevelChanged(1)"}},
        {"move multisamples", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P", {"M1", "M2"}); },
         [](KestrelvaneModel& m) {
             // The current multisample is M2 at index 1 of two, so it can go up to 0 and then back
             // down to 1; the other order would start with a move that has no room.
             m.moveMultisampleUp();
             m.moveMultisampleDown();
         },
         {"onMultisampleMovedUp()", "onMultisampleMovedDown()"}},
        {"move project down: no operation to notify",
         [](FacadeTest& t, KestrelvaneModel& m) {
             t.addProject("A");
             t.addProject("B");
             // The project added last is current and already at the bottom, so the first one is
             // selected to give the move room. The empty log thus belongs to a move that is
             // possible.
             m.selectProject(0, false);
         },
         [](KestrelvaneModel& m) { m.moveProjectDown(); }, {}},
        {"rename project", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P"); },
         [](KestrelvaneModel& m) { m.renameProject("Q"); }, {"onProjectRenamed()"}},
        {"rename multisample: its keys load under the new name",
         [](FacadeTest& t, KestrelvaneModel&) {
             t.addProject("P", {"M1"});
             t.writeKey(40);
         },
         [](KestrelvaneModel& m) {
             // There is no notification of its own for this rename: it is told as a newly selected
             // multisample, followed by level 1. Loading key 40 afterwards shows that the file has
             // followed the new name.
             m.renameMultisample("M2");
             m.setSelectionLevel(2);
         },
         {"onCurrentMultisampleChanged(0)", "onSelectionLevelChanged(1)", "onSelectionLevelChanged(2)",
          "onKeySampleLoaded(key 40)"}},
        {"refused renames and copies notify nothing",
         [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P", {"M1"}); },
         [](KestrelvaneModel& m) {
             m.renameProject("..");
             m.renameMultisample(".");
             // M1 has no key files in this row, so there is nothing to copy and the command is
             // refused just as the two unusable names are.
             m.copyKeySampleFiles("M2");
         },
         {}},
        {"relays", [](FacadeTest& t, KestrelvaneModel&) { t.addProject("P"); },
         [](KestrelvaneModel& m) {
             m.notifyProjectRenamed();
             m.notifyMultisampleDevicesChanged();
             m.selectKeysByStep(3);
             m.notifyFilesDropped(60, {"a.wav", "b.aif"});
             m.notifyMarkerHovered("Loop_In", "Loop Start", 17);
             m.notifyPlayingChanged(true);
             m.notifyPlayPosition(4410);
             m.refreshKeySamples();
         },
         {"onProjectRenamed()", "onMultisampleDevicesChanged()", "onKeysSelectedByStep(3)",
          "onSampleFilesDropped(60,a.wav,b.aif)", "onMarkerHovered(Loop_In,Loop Start,17)", "onPlayingChanged(true)",
          "onPlayPositionChanged(4410)", "onKeySamplesChanged()"}},
    };
    for (const SequenceCase& c : cases) {
        // This empties the project array and the folder without going through the facade, so the
        // model keeps the selection level of the previous row.
        resetProjects();
        // Level 3 is accepted without a project and gives each row the same start. The first row
        // depends on it: it expects a change to level 0, and setting a level that is already set
        // would notify nothing.
        model_.setSelectionLevel(3);
        c.setUp(*this, model_);
        listener_.clear();
        c.act(model_);
        // Waits for a running read before comparing. Otherwise the loaded entry could be absent
        // from this row or turn up in the next one.
        EXPECT_EQ(toldOnceLanded(), c.expected) << c.what;
    }
}

TEST_F(FacadeTest, RefusedEditsNotifyNothing)
{
    // Fills the array below the facade, so the log holds nothing but what the refused commands
    // might add.
    for (int i = 0; i < KV_MAX_PROJECTS; ++i)
        ASSERT_FALSE(KVprj_create().failed);
    listener_.clear();
    KVresult result = model_.addProject();
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.message, "You cannot have more than 128 Projects.");
    result = model_.duplicateProject("x");
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(KVprj_count(), KV_MAX_PROJECTS);

    // The project array is still full here. The multisamples of project 0 are now filled as well,
    // and both ways of adding one more have to fail.
    KVprj_select(0);
    for (int i = 0; i < KV_MAX_MULTISAMPLES; ++i)
        ASSERT_FALSE(KVmsl_create().failed);
    EXPECT_TRUE(model_.addMultisample(true).failed);
    EXPECT_EQ(model_.duplicateMultisample("y").message, "You cannot have more than 128 Multi-Samples.");
    // Covers the project and the multisample refusals together, since the log was last cleared
    // before the first of them.
    EXPECT_TRUE(listener_.log.empty());
}

TEST_F(FacadeTest, RenamesMoveFilesAndMarkTheProjectModified)
{
    // Hard was added last and is current, so key 60 goes to Hard; Soft gets key 61 after it has
    // been selected.
    KVprj* p = addProject("Piano", {"Soft", "Hard"});
    writeKey(60); // Hard
    model_.selectMultisample(0, false);
    writeKey(61); // Soft
    p->modified = 0;
    listener_.clear();

    // The question is asked before the rename and has to be answered from the files on disk: no
    // file starts with the new project name yet.
    EXPECT_FALSE(model_.projectRenameReplacesFiles("Grand"));
    ASSERT_FALSE(model_.renameProject("Grand").failed);
    EXPECT_STREQ(p->name, "Grand");
    EXPECT_EQ(p->modified, 1);
    // A project rename moves the files of every multisample, not just the current one. The names
    // are built from project, multisample, the key in three digits and the note, so key 61 of Soft
    // becomes "Grand - Soft - 061 - c#3.wav".
    EXPECT_EQ(KVutil_listFiles(data_.path().c_str()),
              (std::vector<std::string>{"Grand - Hard - 060 - c3.wav", "Grand - Soft - 061 - c#3.wav"}));

    p->modified = 0;
    // Only a file for the same key counts as replaced. Soft has key 61 and Hard has key 60, so
    // nothing collides; after the copy Hard has a key 61 too, and the same question is answered
    // with true.
    EXPECT_FALSE(model_.multisampleNameReplacesFiles("Hard")); // Hard has no key 61
    ASSERT_FALSE(model_.copyKeySampleFiles("Hard").failed);
    EXPECT_EQ(p->modified, 0); // records unchanged
    EXPECT_TRUE(model_.multisampleNameReplacesFiles("Hard"));
    EXPECT_EQ(kvReadFile(data_.localPath("Grand - Hard - 061 - c#3.wav")),
              kvReadFile(data_.localPath("Grand - Soft - 061 - c#3.wav")));
    ASSERT_FALSE(model_.renameMultisample("Medium").failed);
    EXPECT_STREQ(model_.currentMultisample()->name, "Medium");
    EXPECT_EQ(p->modified, 1);
    // The flag has to be found under the new name: had only the record been renamed, the file of
    // key 61 would no longer match it.
    EXPECT_TRUE(model_.currentKeySamples()[61].hasSample);

    // Refusals change nothing and say why.
    const KVresult refused = model_.renameMultisample("..");
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.message, "The name \"..\" cannot be used as a file name.");
    EXPECT_STREQ(model_.currentMultisample()->name, "Medium");
    // With no project left there is nothing to rename or copy, and the commands have to report a
    // failure. The pointer p must not be used from here on.
    KVprj_reset();
    EXPECT_TRUE(model_.renameProject("X").failed);
    EXPECT_TRUE(model_.renameMultisample("X").failed);
    EXPECT_TRUE(model_.copyKeySampleFiles("X").failed);
}

TEST_F(FacadeTest, SelectionLevelAcceptance)
{
    // Without a project only 0 and 3 are accepted; the same level notifies nothing.
    for (int level : {3, 2, 1})
        model_.setSelectionLevel(level);
    EXPECT_TRUE(listener_.log.empty());
    model_.setSelectionLevel(0);
    EXPECT_EQ(listener_.log, (KVlog{"onSelectionLevelChanged(0)"}));

    addProject("P", {});
    // Each level needs what it shows: 1 a current multisample, 2 in addition a key with a file.
    // The refusals are silent, so a caller has to look at selectionLevel() to learn the outcome.
    model_.setSelectionLevel(1); // no multisample
    model_.setSelectionLevel(2);
    EXPECT_TRUE(listener_.log.empty());

    model_.addMultisample(false);
    listener_.clear();
    model_.setSelectionLevel(2); // no key file
    EXPECT_TRUE(listener_.log.empty());
    writeKey(64);
    KVkey_refreshSampleFlags(false);
    model_.setSelectionLevel(2);
    EXPECT_EQ(listener_.log, (KVlog{"onKeySampleLoading(64)", "onSelectionLevelChanged(2)"}));
    // The take has to be shown before the level is left again, so that its loaded entry falls
    // between the changes to level 2 and level 1.
    EXPECT_TRUE(kvTakeShown(model_, 64));
    model_.setSelectionLevel(1);
    model_.setSelectionLevel(3);
    EXPECT_EQ(toldOnceLanded(), (KVlog{"onSelectionLevelChanged(2)", "onKeySampleLoaded(key 64)",
                                       "onSelectionLevelChanged(1)", "onSelectionLevelChanged(3)"}));
    EXPECT_EQ(model_.selectionLevel(), 3);
}

TEST_F(FacadeTest, SelectMultisampleRemembersTheRightKeyAndTheEditorsLevelReadsIt)
{
    KVprj* p = addProject("P", {"M1", "M2"});
    writeKey(40);
    writeKey(60);
    // The baseline for counting reads. The test ends at two more than this: one for key 40 and one
    // for key 60. Comparing counts catches needless reads that leave no trace in the filtered log.
    const uint64_t reads = model_.takeReads();

    // Away from the editor's level only the key is remembered.
    p->currentKey = 60;
    // Passing true also moves the level to 1; the call with false further down leaves the level
    // alone and so logs a single entry.
    model_.selectMultisample(1, true);
    EXPECT_EQ(listener_.log, (KVlog{"onCurrentMultisampleChanged(1)", "onSelectionLevelChanged(1)"}));
    EXPECT_EQ(model_.takeReads(), reads);
    EXPECT_EQ(model_.currentSample()->data, nullptr);
    EXPECT_EQ(p->currentKey, 60);
    EXPECT_EQ(model_.currentMultisample()->keys[60].hasSample, 1);

    // The project's current key has no file: the lowest key with one.
    listener_.clear();
    // Keys 40 and 60 have files and 61 doesn't. The choice falls on 40, the lowest, and not on 60,
    // which is nearer.
    p->currentKey = 61;
    model_.selectMultisample(1, false);
    EXPECT_EQ(listener_.log, (KVlog{"onCurrentMultisampleChanged(1)"}));
    EXPECT_EQ(p->currentKey, 40);
    EXPECT_EQ(model_.takeReads(), reads);

    // The editor's level starts its read once, before the views switch with
    // the level, and shows it once it has landed.
    listener_.clear();
    model_.setSelectionLevel(2);
    // Checked before anything waits: the read has been announced and the level has changed, but
    // the take has not landed. A view switching to the editor must therefore cope with a key that
    // is still loading.
    EXPECT_EQ(listener_.log, (KVlog{"onKeySampleLoading(40)", "onSelectionLevelChanged(2)"}));
    EXPECT_EQ(toldOnceLanded(), (KVlog{"onSelectionLevelChanged(2)", "onKeySampleLoaded(key 40)"}));
    // The sample refers to the record inside the multisample itself, compared by address, so
    // marker edits reach the project's data and not a copy.
    EXPECT_EQ(model_.currentSample()->keyRecord(), &model_.currentMultisample()->keys[40]);
    // Going to level 1 and back keeps the take, because the key hasn't changed, so the count stays
    // at one read.
    model_.setSelectionLevel(1);
    model_.setSelectionLevel(2);
    EXPECT_EQ(model_.takeReads(), reads + 1);

    // At the editor's level a selected multisample shows its key at once.
    listener_.clear();
    p->currentKey = 60;
    model_.selectMultisample(1, false);
    EXPECT_EQ(toldOnceLanded(), (KVlog{"onCurrentMultisampleChanged(1)", "onKeySampleLoaded(key 60)"}));
    EXPECT_EQ(model_.takeReads(), reads + 2);

    // Elsewhere the shown take is let go; a multisample without files reads nothing.
    listener_.clear();
    model_.setSelectionLevel(0);
    // The multisample at index 0 has no key files. Had the old take stayed, the model would show a
    // sample belonging to a multisample that is no longer selected.
    model_.selectMultisample(0, true);
    EXPECT_EQ(listener_.log, (KVlog{"onSelectionLevelChanged(0)", "onCurrentMultisampleChanged(0)",
                                    "onSelectionLevelChanged(1)"}));
    EXPECT_EQ(model_.currentSample()->data, nullptr);
    EXPECT_EQ(model_.takeReads(), reads + 2);

    // Key selection: level 2 and the loaded notification last.
    listener_.clear();
    model_.selectMultisample(1, false);
    listener_.clear();
    EXPECT_TRUE(kvShowKey(model_, 60, true));
    EXPECT_EQ(kvWithoutReadProgress(listener_.log), (KVlog{"onSelectionLevelChanged(2)", "onKeySampleLoaded(key 60)"}));
    listener_.clear();
    // Key 61 has no file, and 128 and -1 lie just outside the keys 0 to 127. The refusal has to
    // come before the level or the log is touched.
    EXPECT_FALSE(model_.selectKey(61, true));
    EXPECT_FALSE(model_.selectKey(128, true));
    EXPECT_FALSE(model_.selectKey(-1, true));
    EXPECT_TRUE(listener_.log.empty());
}

TEST_F(FacadeTest, CorruptKeyFileLeavesAnEmptySampleAndNoNotification)
{
    addProject("P");
    writeKey(60);
    // A good take is shown first, so the checks below prove that the failed read clears it and
    // doesn't leave key 60 on display.
    ASSERT_TRUE(kvShowKey(model_, 60, false));
    const std::string path = KVkey_samplePath(61, model_.currentProject(), "Layer 1");
    ASSERT_TRUE(kvWriteFile(path, "RIFF\x04\0\0\0WAVEjunk"));
    listener_.clear();
    // True only means that the read was accepted. The damage shows when the take lands, so callers
    // can't take this result as proof of a loaded sample.
    EXPECT_TRUE(model_.selectKey(61, true));
    EXPECT_FALSE(kvTakeShown(model_, 61));
    EXPECT_TRUE(entriesOf("onKeySampleLoaded(").empty()) << "no take told as loaded";
    const KVsample* s = model_.currentSample();
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->display, nullptr);
    EXPECT_EQ(s->frames, 0);
    // Nothing counts as loaded: marker commands write nowhere.
    const KVmsl_key before = model_.currentMultisample()->keys[60];
    model_.setMarker(KVmarker::NoteIn, 7);
    EXPECT_EQ(std::memcmp(&before, &model_.currentMultisample()->keys[60], sizeof before), 0);
}

TEST_F(FacadeTest, AudioOutDeviceLeavesTheDeviceTableIntact)
{
    char message[KV_MSG_SIZE] = "";
    // With the output marked as running, choosing the device that is already chosen is no change.
    // The end of the test turns this off to get the opposite result.
    KVaudio_getRecorder()->outputRunning = true;
    ASSERT_EQ(KVinit_fillAudioDeviceTables({}, {"Card 1", "Card 2"}, message), 1);
    EXPECT_EQ(model_.audioOutDevice(), "Card 1"); // nothing chosen yet
    model_.setAudioOutDevice("Card 1");
    EXPECT_TRUE(listener_.log.empty());
    model_.setAudioOutDevice("Card 2");
    model_.setAudioOutDevice("Card 2");
    EXPECT_EQ(model_.audioOutDevice(), "Card 2");
    EXPECT_EQ(listener_.log, (KVlog{"onAudioOutDeviceChanged(Card 2)"}));
    // Two cards were given and the table has three entries, because the "no output" choice is
    // appended. The names must stay in place: a choice that wrote into the table would rename an
    // entry of the list offered to the user.
    ASSERT_EQ(g_audioOutCount, 3);
    EXPECT_STREQ(g_audioOutDevices[0].name, "Card 1");
    EXPECT_STREQ(g_audioOutDevices[1].name, "Card 2");
    EXPECT_STREQ(g_audioOutDevices[2].name, "-No Audio Out-");
    // The device tables are global, so they are emptied for the tests that follow.
    KVinit_clearDeviceTables();

    // With no output stream running (its open failed), choosing the same
    // device again is passed on, so the audio bridge retries it.
    KVaudio_getRecorder()->outputRunning = false;
    listener_.log.clear();
    model_.setAudioOutDevice("Card 2");
    EXPECT_EQ(listener_.log, (KVlog{"onAudioOutDeviceChanged(Card 2)"}));
}

TEST_F(FacadeTest, DevicesChannelsAndMidi)
{
    KVaudio_getRecorder()->outputRunning = true;
    model_.setAudioOutDevice("Device A");
    model_.setAudioOutDevice("Device A");
    // Kept cut to the table's 63 characters; the cut name is what is compared.
    const std::string longName(80, 'x');
    model_.setAudioOutDevice(longName);
    // The 80 characters have to be cut to 63 before the comparison. Comparing the full text with
    // the stored one would find a difference each time and reopen the device on every call.
    model_.setAudioOutDevice(longName);
    EXPECT_EQ(model_.audioOutDevice(), std::string(63, 'x'));
    model_.setAudioInChannelLeft("1");
    model_.setAudioInChannelLeft("1");
    model_.setAudioInChannelRight("2");
    model_.setAudioInChannelRight("2");
    // The mode is off from the start, so this call is silent, and of the two that follow only the
    // first is told. MIDI recording differs: it is announced on both calls, even though the second
    // changes nothing.
    model_.setSemiAutomatic(false);
    model_.setSemiAutomatic(true);
    model_.setSemiAutomatic(true);
    model_.setMidiRecording(true);
    model_.setMidiRecording(true);
    EXPECT_TRUE(model_.isMidiRecording());
    EXPECT_TRUE(model_.isSemiAutomatic());
    model_.setMidiController(7, true, 5); // no multisample: nothing at all
    EXPECT_EQ(listener_.log,
              (KVlog{"onAudioOutDeviceChanged(Device A)", "onAudioOutDeviceChanged(" + std::string(63, 'x') + ")",
                     "onAudioInChannelLeftChanged(1)", "onAudioInChannelRightChanged(2)",
                     "onSemiAutomaticModeChanged(true)", "onMidiRecordingChanged(true)",
                     "onMidiRecordingChanged(true)"}));

    addProject("P");
    KVmsl* ms = model_.currentMultisampleForEdit();
    // Controllers 0 to 31 and their fine partners 32 to 63 are stored in pairs: 39 is 32 + 7 and
    // goes to 2 * 7 + 1 = 15, while 7 goes to 2 * 7 = 14. Controller 100 is stored at its own
    // number.
    model_.setMidiController(39, true, 5);
    model_.setMidiController(7, true, 9);
    model_.setMidiController(100, false, 3);
    const KVmsl before = *ms;
    // Numbers outside the table must not be written, which the comparison of the whole record
    // shows, yet they are still announced: a listener has to check the number itself before using
    // it as an index.
    model_.setMidiController(121, true, 5);
    model_.setMidiController(-1, true, 5);
    EXPECT_EQ(std::memcmp(&before, ms, sizeof before), 0);
    EXPECT_EQ(ms->controllers[15].active, 1); // second pair of entry 7
    EXPECT_EQ(ms->controllers[15].value, 5);
    EXPECT_EQ(ms->controllers[14].value, 9);  // first pair of entry 7
    EXPECT_EQ(ms->controllers[100].active, 0);
    EXPECT_EQ(ms->controllers[100].value, 3);
    EXPECT_EQ(listener_.log,
              (KVlog{"onMidiControllerChanged(39,true,5)", "onMidiControllerChanged(7,true,9)",
                     "onMidiControllerChanged(100,false,3)", "onMidiControllerChanged(121,true,5)",
                     "onMidiControllerChanged(-1,true,5)"}));
}

TEST_F(FacadeTest, TypedParameterSetters)
{
    KVprj* p = addProject("P");
    KVmsl* ms = model_.currentMultisampleForEdit();
    // Known starting values, since each notification carries the old value before the new one and
    // the setter has to read it before it stores.
    ms->MIDIoutChannel = 3;
    ms->recordsettings.notelength1 = 1.0;
    ms->recordsettings.autogain = 0;
    p->modified = 0;

    model_.setDoubleParameter("msl_recordsettings_notelength1", 2.5);
    model_.setIntParameter("msl_AudioInChannelL", 4);
    model_.setLongParameter("msl_mappingsettings_mapTo", 2);
    model_.setShortParameter("msl_MIDIoutChannel", 9);
    model_.setCharParameter("msl_recordsettings_autogain", 1);
    model_.setStringParameter("prefs_recordsettings_xfadetype", "Linear");
    // An unknown name stores nothing but is still announced, with 0 as the old value. The int
    // setter above behaves the same way, as no int parameter exists.
    model_.setShortParameter("msl_noSuchParameter", 1);

    const KVlog expected = {
        "onDoubleParameterChanged(msl_recordsettings_notelength1,1,2.5)",
        "onIntParameterChanged(msl_AudioInChannelL,0,4)",
        "onLongParameterChanged(msl_mappingsettings_mapTo,0,2)",
        "onShortParameterChanged(msl_MIDIoutChannel,3,9)",
        "onCharParameterChanged(msl_recordsettings_autogain,0,1)",
        "onStringParameterChanged(prefs_recordsettings_xfadetype,Exponential^2,Linear)",
        "onShortParameterChanged(msl_noSuchParameter,0,1)",
    };
    EXPECT_EQ(listener_.log, expected);
    EXPECT_EQ(ms->recordsettings.notelength1, 2.5);
    EXPECT_EQ(ms->mappingsettings.mapTo, 2);
    EXPECT_EQ(ms->MIDIoutChannel, 9);
    EXPECT_EQ(ms->recordsettings.autogain, 1);
    // The listener changed its copies of the texts; the settings kept the value.
    EXPECT_STREQ(g_prefs.recordsettings.xfadetype, "Linear");
    EXPECT_EQ(model_.stringParameter("prefs_recordsettings_xfadetype"), "Linear");
    EXPECT_EQ(model_.stringParameter("prefs_unknown"), "");
    // The multisample's values live in the project file.
    EXPECT_EQ(p->modified, 1);

    // The same value again still notifies, and is no change.
    listener_.clear();
    p->modified = 0;
    model_.setShortParameter("msl_MIDIoutChannel", 9);
    EXPECT_EQ(listener_.log, (KVlog{"onShortParameterChanged(msl_MIDIoutChannel,9,9)"}));
    EXPECT_EQ(p->modified, 0);
}

TEST_F(FacadeTest, OnlyChangedMultisampleParametersMarkTheProject)
{
    // One row: a setter call and whether it has to mark the project as modified. Settings live
    // outside the project, and unknown names or unchanged values leave nothing to save.
    struct Case {
        const char* what;
        std::function<void(KestrelvaneModel&)> set;
        bool modified;
    };
    const Case cases[] = {
        {"settings double", [](KestrelvaneModel& m) { m.setDoubleParameter("prefs_recordsettings_notelength1", 7.5); },
         false},
        {"settings short", [](KestrelvaneModel& m) { m.setShortParameter("prefs_promptWhenDeleting", 1); }, false},
        {"settings text", [](KestrelvaneModel& m) { m.setStringParameter("prefs_recordsettings_xfadetype", "Linear"); },
         false},
        {"unknown", [](KestrelvaneModel& m) { m.setLongParameter("msl_noSuch", 3); }, false},
        {"int (there are none)", [](KestrelvaneModel& m) { m.setIntParameter("msl_AudioInChannelL", 4); }, false},
        {"same text", [](KestrelvaneModel& m) { m.setStringParameter("msl_AudioInFormat", "keep"); }, false},
        {"new text", [](KestrelvaneModel& m) { m.setStringParameter("msl_AudioInFormat", "other"); }, true},
        {"multisample double", [](KestrelvaneModel& m) { m.setDoubleParameter("msl_recordsettings_loopstart", 12.5); },
         true},
        {"multisample char", [](KestrelvaneModel& m) { m.setCharParameter("msl_recordsettings_autoloop", 1); }, true},
        {"controller learnt", [](KestrelvaneModel& m) { m.setMidiController(1, true, 64); }, true},
    };
    KVprj* p = addProject("P");
    for (const Case& c : cases) {
        KVmsl* ms = model_.currentMultisampleForEdit();
        // Put back for every row, because the rows write to the same multisample. "keep" makes the
        // same-text row a true repetition, and the zeros make 12.5 and 1 real changes.
        KVutil_copyText(ms->AudioInFormat, "keep");
        ms->recordsettings.loopstart = 0;
        ms->recordsettings.autoloop = 0;
        p->modified = 0;
        c.set(model_);
        EXPECT_EQ(p->modified, c.modified ? 1 : 0) << c.what;
    }
}

} // namespace

namespace {

// Writes each announcement as the project's index with "+" for marked or "-" for cleared, so "0+"
// means that project 0 now has unsaved changes.
struct ModifiedLog : KestrelvaneModifiedListener {
    std::vector<std::string> log;
    void onProjectModifiedChanged(int projectIndex, bool modified) override
    {
        log.push_back(std::to_string(projectIndex) + (modified ? "+" : "-"));
    }
};

} // namespace

TEST_F(FacadeTest, ModifiedMarkIsAnnouncedWhenItChangesAndOnEverySave)
{
    addProject("Piano");
    addProject("Organ");
    model_.projectForEdit(0)->modified = 0;
    model_.projectForEdit(1)->modified = 0;
    ModifiedLog marks;
    model_.addModifiedListener(&marks);

    // Of the four calls only the first is announced: the second finds the mark already set, and 5
    // and -1 are outside the two projects and must be ignored.
    model_.markProjectModified(0);
    model_.markProjectModified(0); // already marked: nothing to announce
    model_.markProjectModified(5); // no such project
    model_.markProjectModified(-1);
    EXPECT_TRUE(model_.isProjectModified(0));
    EXPECT_FALSE(model_.isProjectModified(1));
    EXPECT_TRUE(model_.anyProjectModified());
    // A save clears the record's flag itself; clearing announces anyway.
    model_.projectForEdit(0)->modified = 0;
    // The flag is already 0 here, so an announcement made only on a change would stay silent, and
    // a view would go on showing the project as unsaved after the save.
    model_.clearProjectModified(0);
    model_.clearProjectModified(7);
    EXPECT_FALSE(model_.anyProjectModified());
    EXPECT_EQ(marks.log, (std::vector<std::string>{"0+", "0-"}));
    EXPECT_TRUE(listener_.log.empty()); // the model listeners hear nothing of it

    model_.removeModifiedListener(&marks);
    model_.markProjectModified(1);
    EXPECT_EQ(marks.log.size(), 2u);
    // Removing the listener stops the announcements only; the mark itself is still set.
    EXPECT_TRUE(model_.isProjectModified(1));
}

TEST_F(FacadeTest, ListCommandsMarkTheProjectTheyChange)
{
    struct Case {
        const char* what;
        std::function<void(KestrelvaneModel&)> act;
        bool modified;
    };
    const Case cases[] = {
        {"add multisample", [](KestrelvaneModel& m) { m.addMultisample(true); }, true},
        {"remove multisample", [](KestrelvaneModel& m) { m.removeMultisample(); }, true},
        {"duplicate multisample", [](KestrelvaneModel& m) { m.duplicateMultisample("Copy"); }, true},
        {"move multisample up", [](KestrelvaneModel& m) { m.moveMultisampleUp(); }, true},
        {"move multisample down", [](KestrelvaneModel& m) { m.moveMultisampleDown(); }, true},
        {"devices written", [](KestrelvaneModel& m) { m.notifyMultisampleDevicesChanged(); }, true},
        {"select multisample", [](KestrelvaneModel& m) { m.selectMultisample(0, true); }, false},
        {"select keys", [](KestrelvaneModel& m) { m.selectKeysByStep(2); }, false},
        {"semi-automatic", [](KestrelvaneModel& m) { m.setSemiAutomatic(true); }, false},
    };
    for (const Case& c : cases) {
        resetProjects();
        KVprj* p = addProject("Piano", {"Soft", "Medium", "Hard"});
        // The middle one of three is selected so that both moves have room and the removal leaves
        // neighbours on either side.
        model_.selectMultisample(1, true);
        // Cleared last, after the selection, so that only the command under test can set it.
        p->modified = 0;
        c.act(model_);
        EXPECT_EQ(p->modified, c.modified ? 1 : 0) << c.what;
    }

    // A duplicated project exists nowhere on disk yet; its original is untouched.
    resetProjects();
    KVprj* original = addProject("Piano");
    original->modified = 0;
    ASSERT_FALSE(model_.duplicateProject("Piano 2").failed);
    // The mark belongs to the copy, which has become the current project; the original at index 0
    // would otherwise ask to be saved without having changed.
    EXPECT_EQ(model_.project(0)->modified, 0);
    EXPECT_EQ(model_.currentProject()->modified, 1);
}
