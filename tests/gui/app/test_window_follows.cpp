// What the real main window shows stays true: the shown key after a job
// changed it, an import's account of every file, the export name dialog's
// proposal, Save As over an existing file, the status bar's line on a state
// that has ended, and the dock layout after a restart.
#include "AutoDialog.h"
#include "DockWidget.h"
#include "ExportFileNameDialog.h"
#include "ExportSettingsDialog.h"
#include "ImportAudioFilesDialog.h"
#include "MainWindow.h"
#include "MarkerItem.h"
#include "NormalizeDialog.h"
#include "TemplateExporter.h"
#include "TemplateExports.h"
#include "WaveformView.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_gui_fixture.h"
#include "kv_job.h"
#include "kv_key_fixtures.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_modal_answerer.h"
#include "kv_sample_fixtures.h"
#include "kv_screenshot.h"
#include "kv_util.h"
#include "kv_wav.h"
#include "kv_take_landing.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QWindow>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace {

constexpr int kJobLimitMs = 120000;

class WindowFollows : public KVmainWindowTest {
protected:
    KestrelvaneModel* model() { return window()->modelFacade(); }
    QString status() { return window()->statusBar()->currentMessage(); }
    void waitForJobs() { ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, kJobLimitMs)); }
    QString folder(const char* name)
    {
        const QString path = QDir::cleanPath(QString::fromStdString(data.localPath(name)));
        QDir().mkpath(path);
        return path;
    }
    std::string keyFile(int key)
    {
        std::string path = KVkey_samplePath(key, model()->currentProject(), model()->currentMultisample()->name);
        return KVutil_localPath(path.c_str());
    }

    // What the views of the shown key show, read from the widgets.
    struct Shown {
        QString loopLine;    // Key Info's "Loop:" value
        QString loopButton;  // the Loop tab's button
        QString lengthLine;  // Key Info's "Length:" value
        int noteIn = -1;     // the editor's markers
        int noteOut = -1;
        int loopIn = -1;
        int loopOut = -1;
        bool loopMarkersShown = false;
    };
    Shown shown()
    {
        Shown s;
        const QString info = window()->findChild<QTextEdit*>("textEdit")->toPlainText();
        const auto line = [&](const char* label) {
            return QRegularExpression(QStringLiteral("%1\\t\\t([^\\n]*)").arg(QRegularExpression::escape(label)))
                .match(info)
                .captured(1);
        };
        s.loopLine = line("Loop:");
        s.lengthLine = line("Length:");
        s.loopButton = window()->findChild<QPushButton*>("pushButton_enableLoop")->text();
        for (MarkerItem* m : window()->findChild<WaveformView*>()->markerItems()) {
            const int at = static_cast<int>(m->x());
            if (m->name() == KVmarker_name(KVmarker::NoteIn))
                s.noteIn = at;
            else if (m->name() == KVmarker_name(KVmarker::NoteOut))
                s.noteOut = at;
            else if (m->name() == KVmarker_name(KVmarker::LoopIn)) {
                s.loopIn = at;
                s.loopMarkersShown = m->isVisible();
            } else if (m->name() == KVmarker_name(KVmarker::LoopOut))
                s.loopOut = at;
        }
        return s;
    }
    // The views agree with the key's record and its file as read now.
    void expectViewsShowTheRecord(int key)
    {
        const KVmsl_key& k = model()->currentMultisample()->keys[key];
        const KVsample* sample = model()->currentSample();
        ASSERT_NE(sample, nullptr);
        ASSERT_EQ(sample->keyRecord(), &k);
        const bool loop = k.loopMode != KV_LOOP_NONE;
        const Shown s = shown();
        EXPECT_EQ(s.loopLine.toStdString(), loop ? "on" : "off");
        EXPECT_EQ(s.loopButton.toStdString(), loop ? "Loop ON" : "Loop OFF");
        EXPECT_EQ(s.loopMarkersShown, loop);
        EXPECT_EQ(s.noteIn, k.Note_In);
        EXPECT_EQ(s.noteOut, k.Note_Out);
        if (loop) {
            EXPECT_EQ(s.loopIn, k.Loop_In);
            EXPECT_EQ(s.loopOut, k.Loop_Out);
        }
        const double seconds = static_cast<double>(sample->frames) / sample->format.nSamplesPerSec;
        EXPECT_EQ(s.lengthLine.toStdString(), (QString::number(seconds, 'g', 6) + " s").toStdString());
        // The take shown is the file as it is on disk now.
        int32_t frames = 0;
        KVwaveformat format{};
        char error[KV_MSG_SIZE] = {};
        int32_t loopStart, loopEnd, root;
        ASSERT_TRUE(KVwav_readInfo(keyFile(key).c_str(), &format, &loopStart, &loopEnd, &root, &frames, error)) << error;
        EXPECT_EQ(sample->frames, frames);
    }
    // A key recorded with the loop off, shown in the editor at the key level.
    KVmsl_key* showKeyWithoutLoop(int key)
    {
        KVmsl_key* k = loadExampleKey(key);
        k->loopMode = KV_LOOP_NONE;
        k->selected = 1;
        // Shown anew, as after choosing the key.
        EXPECT_TRUE(kvShowKey(*model(), key, true));
        return k;
    }
};

} // namespace

// A job that changes the shown key (its markers, its loop, its file) is
// shown at once by Key Info, the Loop tab and the editor's markers, without
// choosing the key again.
TEST_F(WindowFollows, TheShownKeyFollowsEveryJobThatChangesIt)
{
    MainWindow* w = window();
    struct Case {
        const char* name;
        std::function<void()> run;
        // What the job changed in the record or the file (the views follow
        // it); readAgain: the shown take was read from its file again.
        std::function<bool(const KVmsl_key& before, const KVmsl_key& after, bool readAgain)> changed;
    };
    std::unique_ptr<QDialog> dialog;
    const std::string imported = data.localPath("Longer.wav");
    ASSERT_TRUE(kvWriteFile(imported, kvExampleKeyWav(5000)));
    const Case cases[] = {
        {"Auto-Note/Loop with Auto-Loop",
         [&] {
             dialog.reset(new AutoDialog(model(), w));
             dialog->findChild<QCheckBox*>("checkBox_autoNote")->setChecked(true);
             dialog->findChild<QCheckBox*>("checkBox_autoLoop")->setChecked(true);
             dialog->show();
             dialog->findChild<QPushButton*>("pushButton_start")->click();
         },
         [](const KVmsl_key& before, const KVmsl_key& after, bool) {
             return before.loopMode == KV_LOOP_NONE && after.loopMode != KV_LOOP_NONE;
         }},
        {"Normalize",
         [&] {
             dialog.reset(new NormalizeDialog(model(), w));
             dialog->show();
             dialog->findChild<QPushButton*>("pushButton_normalizeMultisample")->click();
         },
         // The file is written anew; the markers stay.
         [](const KVmsl_key&, const KVmsl_key&, bool readAgain) { return readAgain; }},
        {"Import onto the shown key",
         [&] {
             dialog.reset();
             model()->notifyFilesDropped(60, {imported});
         },
         [](const KVmsl_key& before, const KVmsl_key& after, bool readAgain) {
             return readAgain && after.Note_Out != before.Note_Out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVmsl_key* k = showKeyWithoutLoop(60);
        expectViewsShowTheRecord(60);
        const KVmsl_key before = *k;
        const uint64_t reads = model()->takeReads();
        c.run();
        waitForJobs();
        // A rewritten take is read again and shown once that read has landed.
        ASSERT_TRUE(kvTakeShown(*model(), 60));
        EXPECT_TRUE(c.changed(before, *k, model()->takeReads() > reads));
        EXPECT_EQ(model()->currentSample()->key, 60u);
        expectViewsShowTheRecord(60);
        if (std::strcmp(c.name, "Auto-Note/Loop with Auto-Loop") == 0) {
            auto* label = dialog->findChild<QLabel*>("label_info");
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), "Auto-Note/Loop done for 1 key sample.");
            kvSaveScreenshot(dialog.get(), "auto_note_loop_dialog_ended");
            kvSaveScreenshot(w, "main_window_key_after_auto_loop");
        }
        dialog.reset();
    }
}

// One import of WAVs with an AIFF at a rate no reader takes: every file is
// either imported or listed with its reason; an import that brought nothing
// in leaves the project unmarked.
TEST_F(WindowFollows, AnImportAccountsForEveryFileAndMarksOnlyWhatItChanged)
{
    loadExampleKey(60);
    const QString in = folder("incoming");
    const QByteArray wav = kvExampleKeyWav(3000);
    const QByteArray aiff = kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 4, 16, 800000)) +
                                                   kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(8, '\0'))));
    QStringList paths;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        ASSERT_TRUE(kvWriteFile((in + '/' + name).toStdString(), wav));
        paths << in + '/' + name;
    }
    ASSERT_TRUE(kvWriteFile((in + "/fast.aiff").toStdString(), aiff));
    paths << in + "/fast.aiff";
    const QString aiffLine = in + "/fast.aiff: Sample rate not supported (800000 Hz; 1000 to 768000 Hz are supported).";

    const QString notImported = "These files were not imported:\n\n";
    struct Case {
        const char* name;
        bool sequential;   // else onto the files' root keys or names, which they lack
        bool keepExisting; // the keys 61..63 hold samples already
        QString told;
        bool marks;
    };
    const Case cases[] = {
        {"three WAVs come in", true, false, notImported + aiffLine, true},
        {"nothing comes in", true, true,
         notImported + aiffLine + '\n' + in + "/a.wav: key 61 (c#3) already has a sample, which was kept\n" + in +
             "/b.wav: key 62 (d3) already has a sample, which was kept\n" + in +
             "/c.wav: key 63 (d#3) already has a sample, which was kept",
         false},
        {"the WAVs have no key", false, false,
         "The WAV-Files were not imported, because Kestrelvane\ncouldn't find any Root Key Information in the File "
         "nor\nextract any Root Key Information from the File's Name.\n\n\"" +
             in + "/a.wav\"\n\n" + notImported + aiffLine,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVmsl* m = model()->currentMultisampleForEdit();
        m->KBrangeIn = 61;
        m->KBrangeOut = 70;
        for (int key = 61; key <= 63; ++key) {
            if (c.keepExisting)
                ASSERT_TRUE(kvWriteFile(keyFile(key), kvExampleKeyWav(700)));
            else
                QFile::remove(QString::fromStdString(keyFile(key)));
            m->keys[key].hasSample = c.keepExisting;
        }
        model()->clearProjectModified(model()->currentProjectIndex());
        prompts.messages.clear();
        prompts.choose(paths);
        // Ctrl+I: the dialog opens, the user picks the files and imports.
        KVmodalAnswerer answerer([&](QWidget* modal) {
            auto* import = qobject_cast<ImportAudioFilesDialog*>(modal);
            if (!import || !import->findChild<QPushButton*>("pushButton_import")->isEnabled())
                return;
            if (c.sequential)
                import->findChild<QRadioButton*>("radioButton_copyStartingAtFirst")->setChecked(true);
            import->findChild<QRadioButton*>(c.keepExisting ? "radioButton_keepKeysamples"
                                                            : "radioButton_overwriteKeysamples")
                ->setChecked(true);
            import->findChild<QPushButton*>("pushButton_import")->click();
        });
        window()->findChild<QAction*>("action_importAudioFiles")->trigger();
        waitForJobs();

        ASSERT_FALSE(prompts.messages.isEmpty());
        const QString listed = prompts.messages.first().text;
        EXPECT_EQ(listed.toStdString(), c.told.toStdString());
        EXPECT_EQ(model()->isProjectModified(model()->currentProjectIndex()), c.marks);
        for (int key = 61; key <= 63; ++key)
            EXPECT_EQ(model()->currentMultisample()->keys[key].hasSample != 0, c.sequential) << key;
    }
}

// The Quantum and Iridium export proposes the project's name, as a card
// holds it; an empty name is refused in the dialog, which stays open.
TEST_F(WindowFollows, TheQuantumNameDialogProposesTheProjectsNameAndRefusesAnEmptyOne)
{
    ASSERT_FALSE(model()->addProject().failed);
    KVutil_copyText(model()->currentProjectForEdit()->name, "Warm \"Pad\"");
    KVutil_copyText(model()->currentProjectForEdit()->datapath, data.path().c_str());
    loadExampleKey(60)->selected = 1;
    const QString out = folder("card");
    // The program's resources beside it.
    QDir().mkpath(TemplateExporter::resourceFolder());
    const QDir resources(qgetenv("KV_TEST_SOURCE_DIR") + "/resources/Resources");
    for (const QString& file : resources.entryList(QDir::Files))
        QFile::copy(resources.filePath(file), TemplateExporter::resourceFolder() + '/' + file);
    QString proposed, preview;
    bool stayedOpen = false;
    KVtemplateExportDialogs().execFileName = [&](ExportFileNameDialog& d) {
        d.show();
        auto* name = d.findChild<QLineEdit*>("lineEdit_Quantum_folderName");
        proposed = name->text();
        preview = d.findChild<QLineEdit*>("lineEdit_fileNamePreview")->text();
        kvSaveScreenshot(&d, "quantum_name_dialog_proposal");
        name->clear();
        d.findChild<QPushButton*>("pushButton_ok")->click();
        stayedOpen = d.isVisible() && d.QDialog::result() != QDialog::Accepted;
        name->setText("Strings");
        d.findChild<QPushButton*>("pushButton_ok")->click();
        return d.QDialog::result();
    };
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal))
            settings->accept();
    });
    prompts.choose(out);
    window()->findChild<QAction*>("action_export_WaldorfQuantumIridium")->trigger();
    waitForJobs();
    KVtemplateExportDialogs().execFileName = [](ExportFileNameDialog& d) { return d.exec(); };

    EXPECT_EQ(proposed.toStdString(), "Warm _Pad_");
    EXPECT_EQ(preview.toStdString(), (out + "/samples/Warm _Pad_/Warm _Pad_.map").toStdString());
    EXPECT_TRUE(stayedOpen);
    ASSERT_FALSE(prompts.messages.isEmpty());
    EXPECT_EQ(prompts.messages.first().text.toStdString(), "\"\" cannot be used as a folder name.");
    EXPECT_TRUE(QFileInfo::exists(out + "/samples/Strings/Strings.map")) << prompts.texts().join("|").toStdString();
}

// Save As onto an existing project file asks first, whether or not the
// ending was typed; "No" leaves the file as it was.
TEST_F(WindowFollows, SaveAsOverAnExistingProjectFileAsks)
{
    loadExampleKey(60);
    const QString projects = folder("projects");
    const QString existing = projects + "/Other.KVprj";
    for (const char* typed : {"Other", "Other.KVprj"}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(kvWriteFile(existing.toStdString(), "kept"));
        prompts.messages.clear();
        prompts.choose(projects + '/' + typed);
        prompts.answer(QMessageBox::No);
        window()->findChild<QAction*>("action_saveSelectedProjectAs")->trigger();
        ASSERT_FALSE(prompts.messages.isEmpty());
        EXPECT_EQ(prompts.messages.first().title.toStdString(), "Overwrite Confirmation");
        EXPECT_EQ(prompts.messages.first().text.toStdString(),
                  ("The project file \"" + existing + "\" already exists. Do you want to replace it?").toStdString());
        EXPECT_EQ(kvReadFile(existing.toStdString()), "kept");
        EXPECT_STREQ(model()->currentProject()->name, "Project");
    }
    // Yes replaces it, after the question on the new name.
    prompts.messages.clear();
    prompts.choose(projects + "/Other");
    prompts.answer(QMessageBox::Yes);
    prompts.answer(QMessageBox::Yes);
    window()->findChild<QAction*>("action_saveSelectedProjectAs")->trigger();
    EXPECT_NE(kvReadFile(existing.toStdString()), "kept");
    EXPECT_STREQ(model()->currentProject()->name, "Other");
}

// "No audio output is chosen" stands while no output runs and goes once
// one plays; an event's line clears after its time and leaves a standing
// state's line showing.
TEST_F(WindowFollows, TheNoOutputLineGoesOnceAnOutputPlays)
{
    loadExampleKey(60);
    const QString noOutput = "No audio output is chosen: choose an Audio Out Device in the Input/Output panel.";
    model()->setAudioOutDevice(KV_NO_AUDIO_OUT);
    ASSERT_FALSE(KVaudio_getRecorder()->outputRunning);
    model()->playKey(60);
    EXPECT_EQ(status().toStdString(), noOutput.toStdString());
    // A menu's tip over it, then gone: the state's line is back.
    window()->statusBar()->showMessage("Open a project", 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == noOutput; }, kJobLimitMs));

    kvTakeOutputAsRunning();
    model()->playKey(60);
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    KVaudioengine* engine = KVaudio_getRecorder();
    {
        std::lock_guard<std::mutex> lock(engine->playlistMutex);
        engine->playlist.clear();
        engine->playing = false;
    }
    engine->outputRunning = false;
}

// Each dock's size, place and floating come back after the window is made
// again, every dock shown; a layout saved before the docks had names gives the
// first-start layout, without a warning.
TEST_F(WindowFollows, TheDockLayoutComesBack)
{
    MainWindow* w = window();
    DockWidget* samples = w->dock("SamplesDock");
    DockWidget* keyboard = w->dock("KeyboardDock");
    DockWidget* peak = w->dock("PeakLevelDock");
    w->resizeDocks({samples}, {420}, Qt::Horizontal);
    w->resizeDocks({keyboard}, {260}, Qt::Vertical);
    peak->close();
    samples->setFloating(true);
    QTest::qWait(0);
    const QSize keyboardSize = keyboard->size();
    const QSize projectsSize = w->dock("ProjectsDock")->size();
    kvSaveScreenshot(w, "dock_layout_before_restart");
    ASSERT_TRUE(w->close());

    const QSize windowSize = w->size();
    w = restartWindow();
    EXPECT_EQ(w->size(), windowSize);
    EXPECT_TRUE(w->dock("SamplesDock")->isFloating());
    // Nothing in the window could bring a hidden dock back: it shows again.
    EXPECT_TRUE(w->dock("PeakLevelDock")->isVisible());
    EXPECT_EQ(w->dock("KeyboardDock")->height(), keyboardSize.height());
    EXPECT_EQ(w->dock("ProjectsDock")->width(), projectsSize.width());
    kvSaveScreenshot(w, "dock_layout_restored");

    // A layout of the old kind: no dock in it has a name.
    QByteArray oldLayout;
    {
        destroyWindow();
        MainWindow* fresh = window();
        for (DockWidget* dock : fresh->findChildren<DockWidget*>())
            dock->setObjectName(QString());
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        oldLayout = fresh->saveState(0);
        qInstallMessageHandler(previous);
        destroyWindow();
    }
    kvSetWindowStateValue("MainWindow/State", oldLayout);
    kvSetWindowStateValue("SamplesDock/IsFloating", false);
    static QStringList warnings;
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg && text.contains("QMainWindow"))
            warnings << text;
    });
    w = window();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_TRUE(w->dock("PeakLevelDock")->isVisible());
    EXPECT_FALSE(w->dock("SamplesDock")->isFloating());
}

// A floated dock that the window system closes (Alt+F4 on its own window)
// goes back to its place in the dock area, shown, and is there after a
// restart; a layout saved with a hidden dock shows it (one closed so by an
// earlier version); a dock restored floating is made a transient of the main
// window, which a window manager keeps above it. That it stays above after a
// click on the main window needs a real window manager to see.
TEST_F(WindowFollows, AFloatedDockClosedByTheWindowSystemComesBack)
{
    MainWindow* w = window();
    std::vector<DockWidget*> docks{w->infoSettingsDock()};
    for (const char* name :
         {"InputOutputDock", "ProjectsDock", "MultisampleDock", "SamplesDock", "PeakLevelDock", "KeyboardDock"})
        docks.push_back(w->dock(name));
    for (DockWidget* dock : docks) {
        SCOPED_TRACE(dock->objectName().toStdString());
        const Qt::DockWidgetArea area = w->dockWidgetArea(dock);
        dock->setFloating(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dock, 30000));
        EXPECT_EQ(dock->windowHandle()->transientParent(), w->windowHandle());
        dock->windowHandle()->close(); // as the window manager's close arrives
        ASSERT_TRUE(dock->isVisible()) << "closed";
        QTRY_VERIFY_WITH_TIMEOUT(!dock->isFloating(), kJobLimitMs);
        EXPECT_TRUE(dock->isVisible());
        EXPECT_EQ(w->dockWidgetArea(dock), area);
    }
    kvSaveScreenshot(w, "dock_closed_by_the_window_system_back_in_place");

    // Closed so once more, then the window closed and made again.
    DockWidget* samples = w->dock("SamplesDock");
    samples->setFloating(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(samples, 30000));
    samples->windowHandle()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!samples->isFloating(), kJobLimitMs);
    ASSERT_TRUE(w->close());
    w = restartWindow();
    EXPECT_TRUE(w->dock("SamplesDock")->isVisible());
    EXPECT_FALSE(w->dock("SamplesDock")->isFloating());

    // A layout saved with a docked and a floating dock hidden, as an earlier
    // version kept them: both shown, the floating one above the window.
    w->dock("SamplesDock")->hide();
    DockWidget* keyboard = w->dock("KeyboardDock");
    keyboard->setFloating(true);
    keyboard->hide();
    ASSERT_TRUE(w->close());
    w = restartWindow();
    samples = w->dock("SamplesDock");
    keyboard = w->dock("KeyboardDock");
    EXPECT_TRUE(samples->isVisible());
    EXPECT_FALSE(samples->isFloating());
    EXPECT_TRUE(keyboard->isVisible());
    ASSERT_TRUE(keyboard->isFloating());
    ASSERT_NE(keyboard->windowHandle(), nullptr);
    EXPECT_EQ(keyboard->windowHandle()->transientParent(), w->windowHandle());
    EXPECT_EQ(keyboard->windowType(), Qt::Tool);
    kvSaveScreenshot(w, "dock_hidden_in_the_saved_layout_restored");
    kvSaveScreenshot(keyboard, "dock_hidden_floating_in_the_saved_layout_restored");
}
