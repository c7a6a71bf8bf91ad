// The main window as model listener, file drops, and the commands that open
// dialogs, record, show the tool windows and open web pages.
#include "commands_fixture.h"

#include "CentralWidgetHolder.h"
#include "LogoWidget.h"
#include "ProgressDialog.h"
#include "WebPages.h"
#include "WindowStateFile.h"
#include "kv_audio.h"
#include "kv_job.h"
#include "kv_util.h"
#include "kv_prefs.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Fixture for the commands that would open a dialog, a tool window or a web page. The tests swap
// the window's `dialogs` hooks and the URL opener for lambdas that record their arguments, trigger
// the real QAction by object name, and compare what was recorded.
class DialogCommands : public CommandsTest {
protected:
    void TearDown() override
    {
        // The recorder is reached through a global accessor and not owned by the fixture, so an
        // output marked as running in one test would still be running in the next.
        KVaudio_getRecorder()->outputRunning = false;
        // The opener installed by a test captures that test's local vector by reference. An empty
        // one has to replace it before another test can open a page.
        WebPages::setUrlOpener(WebPages::UrlOpener());
    }
    // The lookup goes by object name and gives null for an unknown one, so the strings in the
    // tables below must match the window's actions exactly.
    QAction* action(const char* name) { return w()->findChild<QAction*>(name); }
    QMenu* menu(const char* name) { return w()->findChild<QMenu*>(name); }
};

}  // namespace

// One window is walked through a chain of states, and each step starts from what the previous one
// left: key shown, multisample level, key again, no multisample, a new multisample, no project.
TEST_F(DialogCommands, TheCentralAreaAndMenusFollowTheModel)
{
    KVmsl_key* key = loadExampleKey(60);
    ASSERT_NE(key, nullptr);
    CentralWidgetHolder* holder = w()->centralHolderWidget();
    EXPECT_TRUE(holder->central()->isVisible());
    EXPECT_FALSE(holder->logo()->isVisible());
    for (const char* name : {"menu_edit", "menu_importExport", "menu_recording"})
        EXPECT_TRUE(menu(name)->isEnabled()) << name;

    // Back to the multisample level: the logo, and a running playback stops.
    kvTakeOutputAsRunning();
    model()->playNote();
    ASSERT_TRUE(KVaudio_isKeySamplePlaying());
    // Cleared after playback has begun, so that finding it set below proves the level change
    // raised it.
    KVaudio_getRecorder()->stopRequested = false;
    // Recording of events starts only here, after playNote(), because the log is compared whole
    // further down and must hold nothing but the events of the level change.
    log();
    model()->setSelectionLevel(1);
    EXPECT_FALSE(holder->central()->isVisible());
    EXPECT_TRUE(holder->logo()->isVisible());
    EXPECT_TRUE(KVaudio_getRecorder()->stopRequested) << "the audio callback is asked to stop";
    // The window listens last: its stop is heard before this listener hears
    // of the level.
    EXPECT_EQ(listener.log, (std::vector<std::string>{"onSamplePlayStopped()", "onSelectionLevelChanged(1)"}));

    // A key sample again: the waveform area; loading stops playback too.
    listener.clear();
    ASSERT_TRUE(kvShowKey(*model(), 60, true));
    EXPECT_TRUE(holder->central()->isVisible());
    // Only the presence of this event is checked, since showing a key may report others as well.
    EXPECT_TRUE(logged("onSamplePlayStopped()"));

    // The last multisample goes: Edit, Import/Export and Recording go grey.
    ASSERT_FALSE(model()->removeMultisample().failed);
    for (const char* name : {"menu_edit", "menu_importExport", "menu_recording"})
        EXPECT_FALSE(menu(name)->isEnabled()) << name;
    EXPECT_FALSE(action("action_recordSelectedProject")->isEnabled());
    EXPECT_FALSE(action("action_openInstrumentCopier")->isEnabled());
    ASSERT_FALSE(model()->addMultisample(true).failed);
    EXPECT_TRUE(menu("menu_recording")->isEnabled());
    EXPECT_TRUE(action("action_recordSelectedProject")->isEnabled());
    // The project still has the multisample added above, so this covers the second way to grey the
    // menu: losing the project, not just its last multisample.
    ASSERT_FALSE(model()->removeProject().failed);
    EXPECT_FALSE(menu("menu_recording")->isEnabled());
}

// The drop enters through the model's notification, as the window hears it, and the window's own
// checks run for real; only the import dialog at the end is replaced. A row either reaches that
// hook once or produces one message, never both.
TEST_F(DialogCommands, DroppedFilesAreCheckedAndImported)
{
    struct Import {
        int key;
        QStringList files;
        bool importNow;
        bool runModal;
    };
    std::vector<Import> imports;
    w()->dialogs.importAudioFiles = [&](KestrelvaneModel* m, QWidget* parent, int key, const QStringList& files,
                                        bool importNow, bool runModal) {
        EXPECT_EQ(m, model());
        EXPECT_EQ(parent, w());
        imports.push_back({key, files, importNow, runModal});
    };
    // In the imported rows importNow is the opposite of Ctrl, and runModal is true with Ctrl or
    // with more than one file: one file gives true/false, two files true/true, one file with Ctrl
    // false/true. Types are compared by extension ignoring case, yet "aif" and "aiff" count as
    // different. An unsupported file is reported as such even next to a WAV. Paths arrive with
    // backslashes.
    struct Row {
        const char* what;
        std::vector<std::string> dropped;
        bool control;
        QString message; // empty: imported
        QStringList files;
        bool importNow, runModal;
    } rows[] = {
        {"one file at once", {"/s/one.wav"}, false, "", {"\\s\\one.wav"}, true, false},
        {"one file with Ctrl", {"/s/one.WAV"}, true, "", {"\\s\\one.WAV"}, false, true},
        {"two, case ignored", {"/s/a.WAV", "/s/b.wav"}, false, "", {"\\s\\a.WAV", "\\s\\b.wav"}, true, true},
        {"two AIFF", {"/s/a.aiff", "/s/b.AIFF"}, false, "", {"\\s\\a.aiff", "\\s\\b.AIFF"}, true, true},
        {"not UTF-8 safe", {"/s/\xc3\xa9t\xc3\xa9.aif"}, false, "", {QString::fromUtf8("\\s\\\xc3\xa9t\xc3\xa9.aif")},
         true, false},
        {"aif with aiff", {"/s/a.aif", "/s/b.aiff"}, false,
         "Please only import files of the same type at once. Aborting.", {}, false, false},
        {"wav with aif", {"/s/a.wav", "/s/b.aif"}, false,
         "Please only import files of the same type at once. Aborting.", {}, false, false},
        {"a text file", {"/s/notes.txt"}, false, "At least one file has an unsupported format. Aborting.", {},
         false, false},
        {"a text file first", {"/s/notes.txt", "/s/a.wav"}, false,
         "At least one file has an unsupported format. Aborting.", {}, false, false},
        {"nothing", {}, false, "", {}, true, false},
        {"nothing with Ctrl", {}, true, "", {}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both records are emptied for each row, as the checks below expect exactly one entry in
        // one of them.
        imports.clear();
        prompts.messages.clear();
        if (row.control)
            QTest::keyPress(w()->windowHandle(), Qt::Key_Control, Qt::ControlModifier);
        // The notification carries only the key and the paths. Ctrl therefore has to be held in
        // the application's keyboard state while this runs, which is why the press goes to the
        // window handle and the release follows at once, before the next row.
        model()->notifyFilesDropped(60, row.dropped);
        if (row.control)
            QTest::keyRelease(w()->windowHandle(), Qt::Key_Control, Qt::NoModifier);
        if (!row.message.isEmpty()) {
            EXPECT_TRUE(imports.empty());
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Information);
            EXPECT_EQ(prompts.messages[0].title, "Info");
            EXPECT_EQ(prompts.messages[0].text, row.message);
            // A refused row has no import to look at, so the checks below would index an empty
            // vector.
            continue;
        }
        EXPECT_TRUE(prompts.messages.isEmpty());
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0].key, 60);
        EXPECT_EQ(imports[0].files, row.files);
        EXPECT_EQ(imports[0].importNow, row.importNow);
        EXPECT_EQ(imports[0].runModal, row.runModal);
    }
}

// Semi-automatic recording is not an argument of the dialog but a flag in the model, so each
// command has to set it before it opens the dialog.
TEST_F(DialogCommands, EveryRecordingCommandOpensTheRecordingDialog)
{
    struct Call {
        QString title;
        int32_t scope;
        QWidget* parent;
        bool semiAutomatic;
    };
    std::vector<Call> calls;
    w()->dialogs.record = [&](KestrelvaneModel* m, const QString& title, int32_t scope, QWidget* parent) {
        // The flag is read while the dialog hook runs; reading it only afterwards would not show
        // that it was set in time.
        calls.push_back({title, scope, parent, m->isSemiAutomatic()});
        return 0;
    };
    loadExampleKey(60);
    // Each pair shares title and scope and differs only in the flag. The rows alternate true and
    // false, so a command that relied on the value left by the previous one would fail.
    struct Row {
        const char* action;
        bool semiAutomatic;
        const char* title;
        int32_t scope;
    } rows[] = {
        {"action_semiAutomaticRecordSelectedMultisample", true, "Record selected Multi-Sample", 32798},
        {"action_recordSelectedMultisample", false, "Record selected Multi-Sample", 32798},
        {"action_semiAutomaticRecordSelectedProject", true, "Record selected Project", 32796},
        {"action_recordSelectedProject", false, "Record selected Project", 32796},
        {"action_semiAutomaticRecordAllProjects", true, "Record all Projects", 32799},
        {"action_recordAllProjects", false, "Record all Projects", 32799},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        calls.clear();
        ASSERT_TRUE(action(row.action)->isEnabled());
        action(row.action)->trigger();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].title, row.title);
        EXPECT_EQ(calls[0].scope, row.scope);
        EXPECT_EQ(calls[0].parent, w());
        EXPECT_EQ(calls[0].semiAutomatic, row.semiAutomatic);
        // The flag keeps its value after the dialog.
        EXPECT_EQ(model()->isSemiAutomatic(), row.semiAutomatic);
    }
}

TEST_F(DialogCommands, EveryOtherDialogCommandOpensItsDialog)
{
    // Each hook adds one word, and a different one when the model, parent or files are wrong. A
    // wrong argument thus shows up as a mismatch in the comparison at the end.
    std::vector<std::string> opened;
    MainWindowDialogs& d = w()->dialogs;
    KestrelvaneModel* m = model();
    MainWindow* window = w();
    d.instrumentCopier = [&](KestrelvaneModel* x) { opened.push_back(x == m ? "copier" : "copier?"); };
    d.normalize = [&](KestrelvaneModel* x, QWidget* p) { opened.push_back(x == m && p == window ? "normalize" : "?"); };
    d.changeGain = [&](KestrelvaneModel* x, QWidget* p) { opened.push_back(x == m && p == window ? "gain" : "?"); };
    d.autoNoteLoop = [&](KestrelvaneModel* x, QWidget* p) { opened.push_back(x == m && p == window ? "auto" : "?"); };
    // This is the hook that file drops use too; from the menu it must come with no files and run
    // modally.
    d.importAudioFiles = [&](KestrelvaneModel* x, QWidget* p, int, const QStringList& files, bool, bool modal) {
        opened.push_back(x == m && p == window && files.isEmpty() && modal ? "import" : "import?");
    };
    d.importSoundLibrary = [&] { opened.push_back("library"); };
    d.estimation = [&](KestrelvaneModel* x) { opened.push_back(x == m ? "estimation" : "estimation?"); };
    d.about = [&](const QString& version) { opened.push_back("about " + version.toStdString()); };
    d.keyCommands = [&] { opened.push_back("keys"); };
    d.checkForUpdates = [&] { opened.push_back("updates"); };
    // Triggering a disabled QAction does nothing, so a project with a key has to be loaded before
    // the commands that need one.
    loadExampleKey(60);
    // The about row holds the program's version as the window passes it on, so it has to change
    // together with the version.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"action_openInstrumentCopier", "copier"},
        {"action_normalize", "normalize"},
        {"action_changeGain", "gain"},
        {"action_autoNoteLoopForAll", "auto"},
        {"action_importAudioFiles", "import"},
        {"action_importSingleSampleSoundlibrary", "library"},
        {"action_openEstimationDialog", "estimation"},
        {"action_about", "about 6.6.0.0"},
        {"action_keyCommands", "keys"},
        {"action_checkForUpdates", "updates"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        opened.clear();
        action(row.first)->trigger();
        // Comparing with a one-element list catches a command that opens nothing, the wrong
        // dialog, or its dialog twice.
        EXPECT_EQ(opened, std::vector<std::string>{row.second});
    }
}

// Both windows exist hidden from the start, so the commands only change their visibility.
TEST_F(DialogCommands, ToolWindows)
{
    QWidget* monitor = MainWindowTester::midiMonitor(*w());
    QWidget* host = MainWindowTester::vstHost(*w());
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_FALSE(host->isVisible());
    // The monitor is shown and stays shown.
    action("action_openMidiMonitor")->trigger();
    EXPECT_TRUE(monitor->isVisible());
    action("action_openMidiMonitor")->trigger();
    EXPECT_TRUE(monitor->isVisible());
    // The plug-in host window toggles.
    action("action_openVstHost")->trigger();
    EXPECT_TRUE(host->isVisible());
    action("action_openVstHost")->trigger();
    EXPECT_FALSE(host->isVisible());
    action("action_openVstHost")->trigger();
    EXPECT_TRUE(host->isVisible());
}

// The form is replaced by a hook that edits the settings and returns whether it was accepted.
// Cancel must bring back the whole block, including fields changed without the model, and report
// the values that came back.
TEST_F(DialogCommands, PreferencesCancelRestoresTheSettingsBlock)
{
    // What the form does: every change goes into the block at once through the
    // model, and some fields change underneath.
    auto edit = [this] {
        KestrelvaneModel* m = model();
        m->setShortParameter("prefs_loadPrjAtStartup", 1);
        m->setDoubleParameter("prefs_recordsettings_notelength1", 3.25);
        m->setStringParameter("prefs_recordsettings_xfadetype", "Log3");
        m->setLongParameter("prefs_recordsettings_latency", 77);
        m->setCharParameter("prefs_recordsettings_autogain", 0);
        // These two setters bypass the model and cause no event, so the seven edits give five log
        // entries. That number is used below to split the log; an edit added through the model
        // must raise it.
        KVprefs_setMidiThru(1);
        KVprefs_setMidiInChannel(16);
    };
    // The hook captures this by reference, so the one hook serves the cancelled run first and the
    // accepted run later.
    bool accept = false;
    w()->dialogs.preferences = [&](KestrelvaneModel*) {
        edit();
        return accept;
    };
    // These starting values differ from what edit() writes. With equal values a cancel that
    // restored nothing could pass unnoticed.
    g_prefs.loadPrjAtStartup = 0;
    KVutil_copyText(g_prefs.recordsettings.xfadetype, "Linear");
    g_prefs.recordsettings.autogain = 1;
    std::vector<uint8_t> before(sizeof(KVprefs));
    std::memcpy(before.data(), &g_prefs, sizeof(KVprefs));

    log();
    action("action_openPreferencesDialog")->trigger();
    EXPECT_EQ(std::memcmp(before.data(), &g_prefs, sizeof(KVprefs)), 0) << "not restored byte for byte";
    // After the restore, everybody hears of the restored values.
    std::vector<std::string> restored(listener.log.begin() + 5, listener.log.end());
    // One event for each of the five edits made through the model, ten in the log altogether. The
    // arguments are name, old value, new value, so a restore reads "1,0" where the edit went from
    // 0 to 1.
    EXPECT_EQ(restored.size(), 5u) << testing::PrintToString(listener.log);
    for (const char* expected :
         {"onShortParameterChanged(prefs_loadPrjAtStartup,1,0)", "onStringParameterChanged(prefs_recordsettings_xfadetype,Log3,Linear)",
          "onCharParameterChanged(prefs_recordsettings_autogain,0,1)"})
        EXPECT_NE(std::find(restored.begin(), restored.end(), expected), restored.end()) << expected;

    // Accepted: the changes stay.
    accept = true;
    // The second run starts from the restored block with an empty log. Exactly five entries at the
    // end then mean the edits alone were reported and no restore followed.
    listener.clear();
    action("action_openPreferencesDialog")->trigger();
    EXPECT_EQ(g_prefs.loadPrjAtStartup, 1);
    EXPECT_EQ(g_prefs.recordsettings.notelength1, 3.25);
    EXPECT_EQ(listener.log.size(), 5u);
}

// For each page three cases follow one another: no address set, addresses that are refused, and
// one that is opened. The replaced opener keeps a real browser out of it.
TEST_F(DialogCommands, WebPagesOpenOnlyConfiguredHttpsAddresses)
{
    std::vector<QUrl> opened;
    WebPages::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    struct Row {
        const char* action;
        const char* key;
    } rows[] = {
        {"action_privacyPolicy", "Web/PrivacyPolicyAddress"},
        {"action_support", "Web/SupportAddress"},
        {"action_manuals", "Web/ManualAddress"},
        {"action_premiumInstruments", "Web/PremiumInstrumentsAddress"},
        {"action_versionHistory", "Web/VersionHistoryAddress"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        // Empty by default: a short message, nothing opened.
        opened.clear();
        prompts.messages.clear();
        action(row.action)->trigger();
        EXPECT_TRUE(opened.empty());
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].title, "Info");
        EXPECT_EQ(prompts.messages[0].text,
                  QString("No address is set for this page. It can be set as \"%1\" in \"Kestrelvane.ini\".")
                      .arg(row.key));
        // Anything but https is refused.
        for (const char* address : {"http://example.org/x", "file:///etc/passwd", "javascript:alert(1)",
                                    "https:///nohost", "ftp://example.org"}) {
            SCOPED_TRACE(address);
            // The value is changed while the window exists and must count at the next trigger, so
            // the address is looked up when the command runs.
            kvSetWindowStateValue(row.key, address);
            prompts.messages.clear();
            action(row.action)->trigger();
            EXPECT_TRUE(opened.empty());
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_TRUE(prompts.messages[0].text.startsWith("Only https addresses are opened."));
        }
        const QString page = QString("https://example.org/redirect/%1.php").arg(row.key + 4);
        kvSetWindowStateValue(row.key, page);
        prompts.messages.clear();
        action(row.action)->trigger();
        EXPECT_TRUE(prompts.messages.isEmpty());
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], QUrl(page));
    }
    EXPECT_TRUE(WebPages::address(WebPages::Page::UpdateService).isEmpty());
}

// The job here ends only when it is cancelled, so it is certain to be running when the close event
// arrives, however slow the machine is.
TEST_F(DialogCommands, TheWindowStaysWhileALongOperationRuns)
{
    ASSERT_FALSE(model()->addProject().failed);
    // The work function spins away from the window's thread until the cancel is seen; yielding
    // keeps it from starving the test while it waits.
    KVjob* job = model()->startJobOnProject(
        model()->projectId(model()->currentProjectIndex()), -1, KestrelvaneModel::JobResult::Nothing,
        [](KVprj*, std::string*) {
            while (!KVprogress_isCancelled())
                std::this_thread::yield();
            return KVjobOutcome::Cancelled;
        },
        nullptr);
    ASSERT_NE(job, nullptr);
    ProgressDialog* progress = ProgressDialog::showFor(job, w());
    ASSERT_NE(progress, nullptr);
    // A close that arrives while the job's progress window is up: kept.
    prompts.answer(QMessageBox::No);
    // Posted instead of calling close(), so that it arrives as an event from outside would. The
    // event queue takes ownership, which is why the event is made with new.
    QCoreApplication::postEvent(w(), new QCloseEvent);
    // Delivers just the close event to this window, synchronously, so the checks that follow see
    // its effect.
    QCoreApplication::sendPostedEvents(w(), QEvent::Close);
    EXPECT_TRUE(w()->isVisible());
    EXPECT_TRUE(model()->isJobRunning());
    job->cancel();
    // Waiting has to process events, because the end of the job is handled on the window's thread;
    // a plain sleep could leave isJobRunning() true. The limit turns a hang into a failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 60000));
    prompts.answer(QMessageBox::Discard); // the new project unsaved
    // With the job gone the same window closes, which shows that the job alone had kept it open.
    EXPECT_TRUE(w()->close());
    EXPECT_FALSE(w()->isVisible());
}
