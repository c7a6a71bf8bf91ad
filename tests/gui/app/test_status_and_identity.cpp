// What the window tells after work is done (exports, batch commands, a
// recording pass) in its status bar, a key whose file cannot be read, and the
// program's identity: its names and where the plug-in host window opens.
#include "ApplicationStartup.h"
#include "AutoDialog.h"
#include "ChangeGainDialog.h"
#include "ExportSettingsDialog.h"
#include "MainWindow.h"
#include "MarkerItem.h"
#include "NormalizeDialog.h"
#include "RecordDialog.h"
#include "VstHostWidget.h"
#include "WaveformView.h"
#include "WindowStateFile.h"
#include "kv_filesystem.h"
#include "kv_gui_fixture.h"
#include "kv_job.h"
#include "kv_keyfiles.h"
#include "kv_message_shot.h"
#include "kv_modal_answerer.h"
#include "kv_screenshot.h"
#include "kv_util.h"
#include "kv_take_landing.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

namespace {

// Drives the program's real main window and compares what it then shows, word for word, with
// expected text. The job tests load example keys, trigger a menu action or a dialog's button, let
// the event loop run until the model reports no job, and then read the status bar and the recorded
// message boxes. Answers to modal dialogs and file prompts are set up before the trigger, because
// the trigger is what opens them. Expected paths are built from the fixture's data folder and the
// model's current multi-sample, so they hold wherever the test runs.
class StatusAndIdentity : public KVmainWindowTest {
protected:
    QString status() { return window()->statusBar()->currentMessage(); }
    // The assertion leaves only this helper: after a timeout of two minutes the test is marked
    // failed, but the caller's next lines still run.
    void waitForJobs()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window()->modelFacade()->isJobRunning(); }, 120000));
    }
    // cleanPath drops a trailing separator, so "/Kestrelvane.ini" can be appended and texts
    // compare exactly.
    QString dataPath() { return QDir::cleanPath(QString::fromStdString(data.localPath(""))); }
    // The path follows the model's current project and multi-sample, so call this only while the
    // key's own multi-sample is current.
    QString keyFile(int key)
    {
        KestrelvaneModel* model = window()->modelFacade();
        return QString::fromStdString(
            KVutil_localPath(KVkey_samplePath(key, model->currentProject(), model->currentMultisample()->name)));
    }
};

} // namespace

TEST_F(StatusAndIdentity, ExportsTellWhatTheyWroteAndWhere)
{
    loadExampleKey(60)->selected = 1;
    MainWindow* w = window();
    const QString out = QDir::cleanPath(QString::fromStdString(data.localPath("out")));
    QDir().mkpath(out);
    // Must exist before the action is triggered, as the settings dialog is modal and would wait
    // for a user. It stays in scope for both exports and leaves other modal windows alone.
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal))
            settings->accept();
    });

    prompts.choose(out + "/Bank.sf2");
    w->findChild<QAction*>("action_export_SoundFont2")->trigger();
    waitForJobs();
    EXPECT_EQ(status().toStdString(), ("Export to SoundFont2 done: wrote " + out + "/Bank.sf2").toStdString());

    // Two keys: the count and the folder that holds them.
    loadExampleKey(64)->selected = 1;
    // Key 60 is still selected from the first export, so two keys go out and the expected count,
    // 3, is one more than the keys.
    prompts.choose(out + "/Kit.sfz");
    w->findChild<QAction*>("action_export_CakewalkDimension")->trigger();
    waitForJobs();
    EXPECT_EQ(status().toStdString(), ("Export to Cakewalk Dimension done: wrote 3 files to " + out).toStdString());
    // Success is told in the status bar alone; a message box from either export fails here.
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    kvSaveScreenshot(w, "main_window_status_after_export");
}

TEST_F(StatusAndIdentity, BatchCommandsTellWhatTheyDid)
{
    loadExampleKey(60)->selected = 1;
    loadExampleKey(62)->selected = 1;
    MainWindow* w = window();
    const QString folder = QFileInfo(keyFile(60)).absolutePath();
    struct Case {
        const char* name;
        // A factory rather than a dialog, so each dialog is made only when its turn comes, after
        // the job before it has ended.
        std::function<std::unique_ptr<QDialog>()> make;
        const char* button;
        QString expected;
    };
    KestrelvaneModel* model = w->modelFacade();
    const Case cases[] = {
        {"Normalize", [&] { return std::unique_ptr<QDialog>(new NormalizeDialog(model, w)); },
         "pushButton_normalizeMultisample", "Normalize done: wrote 2 files to " + folder},
        {"Change Gain",
         [&] {
             auto* d = new ChangeGainDialog(model, w);
             d->findChild<QDoubleSpinBox*>("doubleSpinBox_db")->setValue(-3.0);
             return std::unique_ptr<QDialog>(d);
         },
         "pushButton_gainChangeMultisample", "Change Gain done: wrote 2 files to " + folder},
        {"Auto-Note/Loop", [&] { return std::unique_ptr<QDialog>(new AutoDialog(model, w)); }, "pushButton_start",
         "Auto-Note/Loop done for 2 key samples."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait below takes any non-empty line as the end of the command, so the previous
        // case's line would satisfy it at once.
        w->statusBar()->clearMessage();
        std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        QPushButton* button = dialog->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        button->click();
        // Both conditions are needed: before the job starts none is running either, and only the
        // line shows that the command has reported.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !status().isEmpty() && !model->isJobRunning(); }, 120000));
        EXPECT_EQ(status().toStdString(), c.expected.toStdString());
    }
}

// Cancelled after its first key: the keys it changed stay changed, and the
// status bar says how many.
TEST_F(StatusAndIdentity, ACancelledBatchCommandTellsHowManyKeysItChanged)
{
    for (int key : {60, 62, 64})
        loadExampleKey(key)->selected = 1;
    MainWindow* w = window();
    KestrelvaneModel* model = w->modelFacade();
    w->statusBar()->clearMessage();
    // With one worker the keys are done one after another. With more, a second key could finish
    // before the cancel takes hold, and the count of 1 would not be certain.
    KeyBatchDialog::setWorkerCount(1);
    // Cancels from inside the job's own progress report, at the first one that counts a finished
    // key. Jobs without a title run on.
    KVjob::setReportObserver([](KVjob* job, float, const QString&) {
        if (!job->title().isEmpty() && job->keysDone() >= 1)
            job->cancel();
    });
    AutoDialog dialog(model, w);
    dialog.show();
    dialog.findChild<QPushButton*>("pushButton_start")->click();
    // Kept in a variable instead of asserted here, since a failed assertion would return at once
    // and leave the observer and the worker count set for later tests.
    const bool ended = QTest::qWaitFor([&] { return !status().isEmpty() && !model->isJobRunning(); }, 120000);
    KVjob::setReportObserver(nullptr);
    KeyBatchDialog::setWorkerCount(0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status().toStdString(), "Auto-Note/Loop cancelled: 1 key sample changed.");
    dialog.hide();
    kvSaveScreenshot(w, "main_window_status_after_cancel");
}

TEST_F(StatusAndIdentity, ARecordingPassTellsHowManyKeysAndWhere)
{
    loadExampleKey(60);
    MainWindow* w = window();
    // Nothing is recorded: the end of a pass is reported directly, with 12 and then 1 to cover
    // both the plural and the singular.
    w->recordingPassFinished(12, RecordScope::SelectedMultisample);
    EXPECT_EQ(status().toStdString(), ("Recording finished: 12 key samples recorded to " + dataPath()).toStdString());
    w->recordingPassFinished(1, RecordScope::AllProjects);
    EXPECT_EQ(status().toStdString(), ("Recording finished: 1 key sample recorded to " + dataPath()).toStdString());
    // Two different folders cannot both be named in the line, so it falls back to a general
    // phrase.
    EXPECT_EQ(MainWindow::recordingDoneText(3, {"/a", "/b"}).toStdString(),
              "Recording finished: 3 key samples recorded to the projects' data folders");
}

TEST_F(StatusAndIdentity, AKeyWhoseFileCannotBeReadClearsTheEditorAndKeyInfo)
{
    loadExampleKey(60);
    loadExampleKey(62);
    MainWindow* w = window();
    KestrelvaneModel* model = w->modelFacade();
    // Key 60 is shown first so that the editor and Key Info hold something to clear; otherwise the
    // checks below could pass on an empty window.
    ASSERT_TRUE(kvShowKey(*model, 60, true));
    // Key 62's file broken off in its header, as a copy that stopped early.
    QFile file(keyFile(62));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // A plain PCM WAV has 44 bytes of header, with the format chunk's data at bytes 20 to 35, so a
    // cut at 30 falls inside it.
    ASSERT_TRUE(file.resize(30));
    file.close();

    // Choosing the key succeeds even though its file is broken; the failure appears in the views,
    // not in the return value.
    EXPECT_TRUE(model->selectKey(62, true));
    EXPECT_FALSE(kvTakeShown(*model, 62));
    auto* view = w->findChild<WaveformView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->shownSample(), nullptr);
    EXPECT_FALSE(view->areWaveformsVisible());
    EXPECT_TRUE(view->unreadableKeyText().startsWith("Key 62 (")) << view->unreadableKeyText().toStdString();
    EXPECT_TRUE(view->unreadableKeyText().contains(keyFile(62))) << view->unreadableKeyText().toStdString();
    // The markers stay in the view's list and are hidden, not removed.
    for (MarkerItem* m : view->markerItems())
        EXPECT_FALSE(m->isVisible());
    auto* info = w->findChild<QTextEdit*>("textEdit");
    ASSERT_NE(info, nullptr);
    const QString text = info->toPlainText();
    EXPECT_TRUE(text.contains("The key sample's WAV file cannot be read")) << text.toStdString();
    EXPECT_TRUE(text.contains(keyFile(62))) << text.toStdString();
    // A length here could only be left over from key 60.
    EXPECT_FALSE(text.contains("Length:")) << text.toStdString();
    kvSaveScreenshot(w, "main_window_unreadable_key");

    // A readable key shows again.
    ASSERT_TRUE(kvShowKey(*model, 60, true));
    EXPECT_TRUE(view->areWaveformsVisible());
    EXPECT_TRUE(view->unreadableKeyText().isEmpty());
    EXPECT_TRUE(info->toPlainText().contains("Length:"));

    // A file that cannot be opened is shown with the cause.
    ASSERT_TRUE(QFile::remove(keyFile(62)));
    // A folder under the file's name makes opening fail whatever rights the test runs with, which
    // changed permissions would not.
    ASSERT_TRUE(QDir().mkpath(keyFile(62)));
    EXPECT_TRUE(model->selectKey(62, true));
    EXPECT_FALSE(kvTakeShown(*model, 62));
    EXPECT_TRUE(view->unreadableKeyText().endsWith(
        "It cannot be opened. (unable to open: it is a folder, not a file)"))
        << view->unreadableKeyText().toStdString();
    kvSaveScreenshot(w, "main_window_key_that_cannot_be_opened");
}

TEST_F(StatusAndIdentity, AnExportThatMeetsAnUnreadableKeyNamesTheKeyAndItsFile)
{
    loadExampleKey(60)->selected = 1;
    loadExampleKey(62)->selected = 1;
    MainWindow* w = window();
    QFile file(keyFile(62));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(30));
    file.close();
    const QString out = QDir::cleanPath(QString::fromStdString(data.localPath("out")));
    QDir().mkpath(out);
    {
        KVmodalAnswerer answerer([&](QWidget* modal) {
            if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal))
                settings->accept();
        });
        w->statusBar()->clearMessage();
        prompts.choose(out + "/Bank.sf2");
        w->findChild<QAction*>("action_export_SoundFont2")->trigger();
        waitForJobs();
    }
    // Asserted, since the lines below index the first message.
    ASSERT_EQ(prompts.messages.size(), 1);
    const QString text = prompts.messages[0].text;
    EXPECT_TRUE(text.contains("Key 62 (d3) of Multi-Sample \"Layer 1\"")) << text.toStdString();
    EXPECT_TRUE(text.contains(keyFile(62))) << text.toStdString();
    // Key 60 is readable, yet no bank holding it alone may be left behind.
    EXPECT_FALSE(QFile::exists(out + "/Bank.sf2"));
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    kvSaveMessageScreenshot(prompts.messages[0], w, "export_unreadable_key_message");
}

TEST_F(StatusAndIdentity, TheProgramGoesByItsOwnNamesAndKeepsItsSettingsFile)
{
    KVapp_setUpApplication();
    EXPECT_EQ(QCoreApplication::organizationName(), "ORVANTA");
    EXPECT_EQ(QCoreApplication::applicationName(), "Kestrelvane");
    // The window settings stay in the data folder, whatever the names.
    window();
    EXPECT_EQ(KVgui_windowStateFile(), dataPath() + "/Kestrelvane.ini");
}

TEST_F(StatusAndIdentity, ThePluginHostWindowOpensCentredOverTheMainWindow)
{
    // A position kept from an earlier session at the screen's corner.
    MainWindow* w = window();
    // Moved off the corner, so a host window left at its old position would not pass as centred.
    w->move(180, 120);
    auto* host = w->findChild<VstHostWidget*>();
    ASSERT_NE(host, nullptr);
    host->move(0, 0);
    w->openVstHostConfig();
    ASSERT_TRUE(host->isVisible());
    // Frames are compared, title bars included. The limit is on the sum of both distances: an
    // offset of 4 and -5 gives 9 and passes, 6 and 5 gives 11 and fails.
    const QPoint offset = host->frameGeometry().center() - w->frameGeometry().center();
    // Within the few pixels of a frame the window gets once shown.
    EXPECT_LE(offset.manhattanLength(), 10) << offset.x() << "," << offset.y();
    kvSaveScreenshot(host, "plugin_host_window");
    // Moved by the user, it stays there for the rest of the session.
    w->openVstHostConfig();
    EXPECT_FALSE(host->isVisible());
    host->move(300, 200);
    w->openVstHostConfig();
    EXPECT_EQ(host->pos(), QPoint(300, 200));
}
