// A command refused while a job works on its project, in the real window: the
// one "Project in Use" box, from which the job can be cancelled, and every
// command that would start a second job on that project.
#include "commands_fixture.h"

#include "DockWidget.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "kv_modal_answerer.h"
#include "kv_piece_hold.h"
#include "kv_progress_windows.h"
#include "kv_util.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QString kRefusal = "Import of audio files is working on the project \"Piano\". Wait until it has ended, or "
                         "cancel it, and try again.";

class BusyRefusal : public CommandsTest {
protected:
    // "Piano", saved, current, one layer with key samples on 60 and 62.
    void SetUp() override
    {
        const QString files = folder("Files");
        ASSERT_FALSE(model()->addProject().failed);
        KVprj* p = model()->currentProjectForEdit();
        KVutil_copyText(p->name, "Piano");
        KVutil_toRecordText(KVutil_toBackslashPath(files), p->datapath, sizeof p->datapath);
        ASSERT_FALSE(model()->addMultisample(true).failed);
        KVutil_copyText(model()->currentMultisampleForEdit()->name, "Layer 1");
        writeKeySamples(files, *p, {60, 62});
        ASSERT_TRUE(w()->saveProjectAs(p, "Piano", files));
        window_ = activeWindow();
        ASSERT_NE(window_, nullptr);
    }

    QPushButton* button(const QString& dock, const char* name)
    {
        return window_->dock(dock)->findChild<QPushButton*>(name);
    }
    // A click as the window system delivers it, at the control's middle.
    void click(QWidget* control)
    {
        QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {},
                          control->mapTo(window_, control->rect().center()));
    }

    // Drops a file of its own on `key`; at the job's first report, with its
    // worker held there, runs `atFirstReport`. Returns how the job ended.
    KVjobOutcome dropImport(int key, const std::function<void(KVjob*)>& atFirstReport)
    {
        const std::string source = data.localPath("Dropped " + std::to_string(key) + ".wav");
        EXPECT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
        bool acted = false;
        KVjobOutcome outcome = KVjobOutcome::Failed;
        KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
            // The import's: the read of the key an earlier import chose
            // reports too.
            if (job != model()->runningJob() || std::exchange(acted, true))
                return;
            QObject::connect(job, &KVjob::finished, [&outcome](KVjobOutcome o, const QString&) { outcome = o; });
            atFirstReport(job);
        });
        model()->notifyFilesDropped(key, {source});
        const bool ended = QTest::qWaitFor([&] { return acted && !model()->isJobRunning(); }, 300000);
        KVjob::setReportObserver(nullptr);
        EXPECT_TRUE(acted) << "the import never reported";
        EXPECT_TRUE(ended) << "the import never ended";
        return outcome;
    }

    MainWindow* window_ = nullptr;
};

// Looks after the real message boxes while it lives (the prompt double stands
// aside): every 10 ms the open box is handed to `answer`, which closes it or
// leaves it open for a later look.
class RealBoxes {
public:
    explicit RealBoxes(std::function<void(QMessageBox*)> answer) : answer_(std::move(answer))
    {
        previous_ = Prompt::setMessageHandler({});
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible())
                answer_(box);
        });
        timer_.start(10);
    }
    ~RealBoxes() { Prompt::setMessageHandler(std::move(previous_)); }

private:
    std::function<void(QMessageBox*)> answer_;
    Prompt::MessageHandler previous_;
    QTimer timer_;
};

QAbstractButton* cancelTheJob(QMessageBox* box)
{
    return box->button(QMessageBox::Abort);
}

}  // namespace

// During a dropped import, a click on the greyed Remove button opens the real
// "Project in Use" box (modal: the progress window behind it takes no click).
// The box itself cancels the job: "Cancel the Job" ends it cancelled, its
// progress window reading "Cancelling ..." until then; OK, the default, is what Return, Escape and the
// title bar's close give, and the job goes on to its end.
TEST_F(BusyRefusal, TheRefusalBoxCancelsTheJobItNamesAndNothingElseDoes)
{
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> answer;
        KVjobOutcome outcome;
    };
    const Case cases[] = {
        {"Cancel the Job", [](QMessageBox* box) { cancelTheJob(box)->click(); }, KVjobOutcome::Cancelled},
        {"Return", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, KVjobOutcome::Done},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, KVjobOutcome::Done},
        {"the title bar's close", [](QMessageBox* box) { box->close(); }, KVjobOutcome::Done},
    };
    int key = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++key;
        QStringList seen;
        bool shot = false;
        RealBoxes boxes([&](QMessageBox* box) {
            seen << box->windowTitle();
            EXPECT_EQ(box->text(), kRefusal);
            ASSERT_NE(cancelTheJob(box), nullptr);
            EXPECT_EQ(cancelTheJob(box)->text(), "Cancel the Job");
            EXPECT_TRUE(cancelTheJob(box)->isEnabled());
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
            if (!std::exchange(shot, true) && c.outcome == KVjobOutcome::Cancelled) {
                // As the user sees it: the job's progress window, then the box
                // opened above it, over the main window.
                ProgressDialog* progress = kvProgressOf(model()->runningJob());
                EXPECT_TRUE(progress && progress->isVisible());
                kvSaveImage(kvGrabWithWindowsOver(window_, {progress, box}), "refusal_box_with_cancel_the_job");
            }
            c.answer(box);
        });
        bool progressLeft = false, ended = false;
        QString progressText;
        const KVjobOutcome outcome = dropImport(key, [&](KVjob* job) {
            QApplication::setActiveWindow(window_);
            QPushButton* remove = button("ProjectsDock", "pushButton_removeProject");
            ASSERT_FALSE(remove->isEnabled());
            click(remove);
            // The box has been answered.
            EXPECT_EQ(job->isCancelled(), c.outcome == KVjobOutcome::Cancelled);
            // The job's end may have come while the box was up (the
            // cancel lets its worker go): its window goes with it.
            ended = job->hasEnded();
            ProgressDialog* progress = kvProgressOf(job);
            progressLeft = progress && progress->isVisible();
            if (progressLeft)
                progressText = progress->findChild<QLabel*>("label_info")->text();
        });
        EXPECT_EQ(seen.join(", ").toStdString(), "Project in Use");
        EXPECT_EQ(outcome, c.outcome);
        // A cancel leaves the progress window in sight until the job's end,
        // saying so, as its own Cancel does.
        EXPECT_TRUE(progressLeft || (ended && c.outcome == KVjobOutcome::Cancelled));
        if (progressLeft) {
            EXPECT_EQ(progressText == "Cancelling ...", c.outcome == KVjobOutcome::Cancelled)
                << progressText.toStdString();
        }
        const KVmsl_key& imported = model()->currentProject()->multisamples[0].keys[key];
        if (c.outcome == KVjobOutcome::Done) {
            EXPECT_TRUE(imported.hasSample);
        }
        ASSERT_EQ(model()->projectCount(), 1);
        EXPECT_STREQ(model()->currentProject()->name, "Piano");
    }
}

// The box stays open past the job's end: then "Cancel the Job" greys, and
// the box's answer does nothing more: the import is kept whole.
TEST_F(BusyRefusal, TheBoxOfAJobThatHasEndedCancelsNothing)
{
    bool greyed = false, late = false;
    QStringList seen;
    QElapsedTimer open;
    RealBoxes boxes([&](QMessageBox* box) {
        if (!open.isValid()) {
            open.start();
            seen << box->windowTitle();
        }
        if (model()->isJobRunning() && open.elapsed() < 120000)
            return;
        // The job has ended (or the limit passed): a moment for its end to
        // reach the box, then the answer.
        greyed = !cancelTheJob(box)->isEnabled();
        if (!greyed && open.elapsed() < 120000)
            return;
        late = model()->isJobRunning();
        cancelTheJob(box)->click(); // greyed: no click
        if (box->isVisible())
            box->button(QMessageBox::Ok)->click();
    });
    // The click comes once the report has been delivered: the worker goes on
    // while the box is up.
    QPointer<KVjob> named;
    const KVjobOutcome outcome = dropImport(45, [&](KVjob* job) {
        named = job;
        QTimer::singleShot(0, window_, [this] {
            QApplication::setActiveWindow(window_);
            click(button("ProjectsDock", "pushButton_removeProject"));
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isValid() && !QApplication::activeModalWidget(); }, 300000));
    EXPECT_EQ(seen.join(", ").toStdString(), "Project in Use");
    EXPECT_FALSE(late) << "the job never ended while the box was up";
    EXPECT_TRUE(greyed) << "Cancel the Job stayed usable after the job's end";
    EXPECT_EQ(outcome, KVjobOutcome::Done);
    EXPECT_TRUE(model()->currentProject()->multisamples[0].keys[45].hasSample);
    EXPECT_EQ(model()->projectCount(), 1);
}

// While a dropped import works on "Piano", every command that would start
// another job on it, reached as a user reaches it (a click on its greyed
// button, its shortcut, a second drop), gives the one "Project in Use" box
// with its "Cancel the Job" and opens nothing else. The "Auto" boxes start no job and choose only how the next
// pass records: they stay usable, and the import ends as it would have.
TEST_F(BusyRefusal, EveryCommandThatStartsAJobOnTheBusyProjectIsRefusedOrSafe)
{
    QStringList opened;
    MainWindowDialogs& dialogs = w()->dialogs;
    auto realImport = dialogs.importAudioFiles;
    dialogs.importAudioFiles = [&](KestrelvaneModel* m, QWidget* parent, int key, const QStringList& files,
                                   bool importNow, bool runModal) {
        opened << "import";
        realImport(m, parent, key, files, importNow, runModal);
    };
    dialogs.normalize = [&](KestrelvaneModel*, QWidget*) { opened << "normalize"; };
    dialogs.changeGain = [&](KestrelvaneModel*, QWidget*) { opened << "change gain"; };
    dialogs.autoNoteLoop = [&](KestrelvaneModel*, QWidget*) { opened << "auto note/loop"; };
    dialogs.record = [&](KestrelvaneModel*, const QString& title, int32_t, QWidget*) {
        opened << title;
        return 0;
    };
    // A dialog a panel opens itself (the recording dialog) is named and closed.
    KVmodalAnswerer modal([&](QWidget* dialog) {
        opened << dialog->metaObject()->className();
        if (auto* d = qobject_cast<QDialog*>(dialog))
            d->reject();
    });

    struct Case {
        std::string what;
        std::function<void()> give;
        bool refused = true;
    };
    std::vector<Case> cases;
    for (const auto& [dock, name] : {std::pair<QString, const char*>{"ProjectsDock", "pushButton_recordProject"},
                                     {"MultisampleDock", "pushButton_recordMultisample"}})
        cases.push_back({std::string("a click on ") + name, [this, dock = dock, name = name] {
                             QPushButton* record = button(dock, name);
                             EXPECT_FALSE(record->isEnabled());
                             click(record);
                         }});
    // The loaded key's jobs (detections, Find Loop-Out) wait for any job too.
    ASSERT_TRUE(kvShowKey(*model(), 60, true));
    for (const char* name : {"pushButton_findLoopOut", "pushButton_autoNoteInOut", "pushButton_autoReleaseOut"})
        cases.push_back({std::string("a click on ") + name, [this, name] {
                             auto* keyJob = window_->infoSettingsDock()->findChild<QPushButton*>(name);
                             EXPECT_FALSE(keyJob->isEnabled());
                             QTest::mouseClick(keyJob, Qt::LeftButton);
                         }});
    for (const char* name :
         {"action_recordSelectedMultisample", "action_recordSelectedProject", "action_recordAllProjects",
          "action_semiAutomaticRecordSelectedMultisample", "action_semiAutomaticRecordSelectedProject",
          "action_semiAutomaticRecordAllProjects", "action_normalize", "action_changeGain",
          "action_autoNoteLoopForAll", "action_importAudioFiles"})
        cases.push_back({std::string("the shortcut of ") + name, [this, name] {
                             QAction* action = window_->findChild<QAction*>(name);
                             EXPECT_FALSE(action->isEnabled());
                             ASSERT_FALSE(action->shortcut().isEmpty());
                             QApplication::setActiveWindow(window_);
                             QTest::keySequence(window_, action->shortcut());
                         }});
    const std::string second = data.localPath("Second.wav");
    ASSERT_TRUE(kvWriteFile(second, kvExampleKeyWav(3000)));
    cases.push_back({"a second file dropped on a key", [&] { model()->notifyFilesDropped(50, {second}); }});
    // The export entries sit in the greyed Import/Export menu and have no
    // shortcut; a trigger that gets through all the same (a double click)
    // starts nothing and says nothing, as during an export of its own.
    cases.push_back({"the WAV export entry, were it offered",
                     [this] {
                         QAction* wav = window_->findChild<QAction*>("action_export_WAV");
                         EXPECT_FALSE(wav->isEnabled());
                         KVjob* running = model()->runningJob();
                         wav->setEnabled(true);
                         wav->trigger();
                         wav->setEnabled(false);
                         EXPECT_EQ(model()->runningJob(), running);
                     },
                     false});
    bool semiAutomatic = model()->isSemiAutomatic();
    for (const char* dock : {"ProjectsDock", "MultisampleDock"})
        cases.push_back({std::string("the Auto box of ") + dock,
                         [&, dock] {
                             auto* box = window_->dock(dock)->findChild<QCheckBox*>("checkBox_autoRecording");
                             ASSERT_TRUE(box->isEnabled());
                             click(box);
                             semiAutomatic = !semiAutomatic;
                             EXPECT_EQ(model()->isSemiAutomatic(), semiAutomatic);
                             EXPECT_EQ(box->isChecked(), !semiAutomatic);
                         },
                         false});

    QImage greyedRecord;
    prompts.messages.clear();
    const KVjobOutcome outcome = dropImport(45, [&](KVjob*) {
        ASSERT_TRUE(model()->isProjectBusy(0));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const int before = prompts.messages.size();
            c.give();
            ASSERT_EQ(prompts.messages.size(), before + (c.refused ? 1 : 0))
                << prompts.texts().join('\n').toStdString();
            if (!c.refused)
                continue;
            const Prompt::Message& box = prompts.messages.last();
            EXPECT_EQ(box.title, "Project in Use");
            EXPECT_EQ(box.text, kRefusal);
            EXPECT_EQ(box.actionText, "Cancel the Job");
            EXPECT_TRUE(box.buttons.testFlag(box.action));
            EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
            EXPECT_TRUE(model()->isJobRunning());
        }
        kvSaveScreenshot(window_, "main_window_record_buttons_greyed");
        greyedRecord = kvGrab(button("ProjectsDock", "pushButton_recordProject"));
    });
    EXPECT_EQ(opened.join(", ").toStdString(), "import") << "only the first drop's import ran";
    EXPECT_EQ(outcome, KVjobOutcome::Done);
    const KVmsl& layer = model()->currentProject()->multisamples[0];
    EXPECT_TRUE(layer.keys[45].hasSample);
    EXPECT_FALSE(layer.keys[50].hasSample);
    // Free again: the record buttons are offered.
    EXPECT_TRUE(button("ProjectsDock", "pushButton_recordProject")->isEnabled());
    EXPECT_TRUE(button("MultisampleDock", "pushButton_recordMultisample")->isEnabled());
    {
        // Greyed as the other icon buttons are: its white icon drawn grey on
        // the button's red.
        auto whitePixels = [](const QImage& image) {
            int white = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    white += std::min({c.red(), c.green(), c.blue()}) > 170;
                }
            return white;
        };
        const QImage enabled = kvGrab(button("ProjectsDock", "pushButton_recordProject"));
        EXPECT_GE(whitePixels(enabled), 20);
        EXPECT_EQ(whitePixels(greyedRecord), 0);
        QImage both(enabled.width() * 2 + 4, enabled.height(), QImage::Format_RGB32);
        both.fill(Qt::black);
        QPainter p(&both);
        p.drawImage(0, 0, enabled);
        p.drawImage(enabled.width() + 4, 0, greyedRecord);
        p.end();
        kvSaveImage(both.scaled(both.size() * 4), "record_button_enabled_and_greyed");
    }
}

namespace {

// The size of the temporary file beside a key's file; -1 when there is none.
qint64 temporarySize(const QString& folder)
{
    const QFileInfoList found = QDir(folder).entryInfoList({"*.kvtmp"}, QDir::Files | QDir::Hidden);
    return found.isEmpty() ? -1 : found.first().size();
}

// A WAV of 20 minutes' 16-bit stereo sound at 44.1 kHz (212 MB), made in an
// instant: its data is a hole in a sparse file (silence), which takes no disk.
qint64 writeLongWav(const std::string& path)
{
    const qint64 dataBytes = 20LL * 60 * 44100 * 4;
    QByteArray header = QByteArray("RIFF") + kvLe32(static_cast<uint32_t>(36 + dataBytes)) + "WAVE" +
                        kvRiffChunk("fmt ", kvWavFmtBody(1, 2, 44100, 16)) + "data" +
                        kvLe32(static_cast<uint32_t>(dataBytes));
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size() ||
        !file.resize(header.size() + dataBytes))
        return -1;
    return dataBytes;
}

} // namespace

// A 20-minute WAV dropped on a key that has a take, cancelled in the middle
// of its copy in each way a user has: the copy stops at its next piece, the
// key keeps its take and record, nothing is left beside it, and the progress
// window stays in sight reading "Cancelling ..." until the job has ended,
// which the status bar names as a cancel.
TEST_F(BusyRefusal, ACancelStopsTheCopyOfALargeFileWithItsProgressInSight)
{
    const std::string source = data.localPath("Twenty minutes.wav");
    const qint64 dataBytes = writeLongWav(source);
    ASSERT_GT(dataBytes, 0);
    const KVprj* project = model()->currentProject();
    const int key = 60;
    const QString keyFile =
        KVutil_toSlashPath(QString::fromStdString(KVkey_samplePath(key, project, project->multisamples[0].name)));
    const QByteArray keyBytes = kvReadFile(keyFile.toStdString());
    ASSERT_FALSE(keyBytes.isEmpty());
    const KVmsl_key before = project->multisamples[0].keys[key];

    std::vector<KVprogressCancel> cases = kvProgressCancels();
    cases.push_back({"Cancel the Job", [this](ProgressDialog*) {
                         RealBoxes boxes([](QMessageBox* box) { cancelTheJob(box)->click(); });
                         QApplication::setActiveWindow(window_);
                         click(button("ProjectsDock", "pushButton_removeProject"));
                     }});
    for (const KVprogressCancel& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.messages.clear();
        // Held once the key's temporary file has its first megabytes.
        const QString folder = QFileInfo(keyFile).absolutePath();
        qint64 writtenAtHold = -1;
        KVpieceHold held([&] {
            writtenAtHold = temporarySize(folder);
            return writtenAtHold >= (4 << 20);
        });
        model()->notifyFilesDropped(key, {source});
        const bool reached = held.waitHeld(120000);
        EXPECT_TRUE(reached) << "the copy never reached its middle";
        ProgressDialog* progress = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return reached && (progress = kvProgressOf(held.job())) != nullptr && progress->isVisible(); },
            60000));
        if (!progress) {
            held.release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 120000));
            FAIL() << "no progress window";
        }
        KVprogressWatch watch(progress);
        const QPointer<KVjob> job = held.job();
        c.cancel(progress);
        EXPECT_TRUE(job && job->isCancelled());
        EXPECT_TRUE(watch.showsCancelling()) << "the progress went, or says nothing of the cancel";
        if (std::string(c.what) == "Cancel")
            kvSaveImage(kvGrabWithWindowsOver(window_, {progress}), "import_cancelling_progress");

        held.release();
        // A piece is a megabyte: the end comes at once; the limit is generous.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model()->isJobRunning(); }, 20000));
        EXPECT_EQ(held.piecesAfterRelease(), 0) << "the copy went on after the cancel";
        EXPECT_LT(writtenAtHold, dataBytes / 10);
        EXPECT_TRUE(watch.hidden());
        EXPECT_TRUE(watch.jobHadEnded()) << "the progress went while the job ran";
        EXPECT_EQ(watch.lastText(), "Cancelling ...");
        EXPECT_EQ(window_->statusBar()->currentMessage(), "Import of audio files cancelled.");
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('|').toStdString();
        EXPECT_EQ(temporarySize(folder), -1) << "a temporary file was left";
        EXPECT_EQ(kvReadFile(keyFile.toStdString()), keyBytes);
        const KVmsl_key& after = model()->currentProject()->multisamples[0].keys[key];
        EXPECT_EQ(after.hasSample, before.hasSample);
        EXPECT_EQ(after.Note_Out, before.Note_Out);
        EXPECT_EQ(after.Loop_Out, before.Loop_Out);
        EXPECT_STREQ(after.name, before.name);
    }
}
