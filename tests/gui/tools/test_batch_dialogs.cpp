#include "AutoDialog.h"
#include "ChangeGainDialog.h"
#include "MainWindow.h"
#include "NormalizeDialog.h"
#include "batch_fixture.h"
#include "kv_progress_windows.h"
#include "kv_batch.h"
#include "kv_job.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QApplication>
#include <QTest>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <cstring>
#include <thread>
#include <vector>

namespace {

template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Clicks and waits until the command's jobs have ended and their results
// are shown.
void click(QWidget* parent, const char* name)
{
    child<QPushButton>(parent, name)->click();
    if (auto* batch = qobject_cast<KeyBatchDialog*>(parent)) {
        EXPECT_TRUE(QTest::qWaitFor([batch] { return !batch->isBatchRunning(); }, 300000));
    }
}

QString info(QWidget* dialog)
{
    return child<QLabel>(dialog, "label_info")->text();
}

} // namespace

// Normalising a typed level reaches it on every key with a sample, selected
// or not, in range or not, on both channels (or linked by the louder one).
TEST_F(BatchTest, NormalizeToTypedLevelReachesItOnEveryKey)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 48;
    m->KBrangeOut = 60;
    const int keys[] = {10, 50, 70, 100};
    for (int k : keys)
        writeKey(m, k, kvWavPcm(2, 44100, 24, tone(2, 24, 0.25, 0.125, 44100 / 4)));
    writeKey(m, 90, kvWavPcm(1, 44100, 16, tone(1, 16, 0.3, 0.0, 4000)));

    NormalizeDialog dialog(&model, nullptr);
    EXPECT_EQ(info(&dialog), "Key-Samples in sel. Project: 5   Key-Samples in sel. Multi-Sample: 5");
    kvSaveScreenshot(&dialog, "normalize");
    child<QDoubleSpinBox>(&dialog, "doubleSpinBox_db")->setValue(-6.0);
    click(&dialog, "pushButton_normalizeMultisample");
    EXPECT_EQ(info(&dialog), "Normalizing done.");
    for (int k : {10, 50, 70, 100, 90}) {
        EXPECT_NEAR(db(soxPeak(keyPath(m, k), 1)), -6.0, 0.01) << k;
        EXPECT_NEAR(db(soxPeak(keyPath(m, k))), -6.0, 0.01) << k;
    }
    for (int k : keys)
        EXPECT_NEAR(db(soxPeak(keyPath(m, k), 2)), -6.0, 0.01) << k;

    // Linked: the louder channel sets the one factor.
    writeKey(m, 10, kvWavPcm(2, 44100, 24, tone(2, 24, 0.5, 0.25, 4410)));
    child<QDoubleSpinBox>(&dialog, "doubleSpinBox_db")->setValue(0.0);
    child<QCheckBox>(&dialog, "checkBox_normalizeLeftAndRightEqually")->setChecked(true);
    click(&dialog, "pushButton_normalizeProject");
    EXPECT_NEAR(db(soxPeak(keyPath(m, 10), 1)), 0.0, 0.01);
    EXPECT_NEAR(db(soxPeak(keyPath(m, 10), 2)), -6.02, 0.01);

    click(&dialog, "pushButton_findHighestInProject");
    EXPECT_EQ(info(&dialog), "Maximum level in Project:  0.000 dB (= 100 %)");
}

// Each multisample goes to its own loudest level; one with a single key
// sample stays as it is, byte for byte.
TEST_F(BatchTest, NormalizeToMaximumPerMultisample)
{
    KVmsl* a = model.currentMultisampleForEdit();
    writeKey(a, 60, kvWavPcm(2, 44100, 16, tone(2, 16, 0.5, 0.5, 4410)));
    writeKey(a, 62, kvWavPcm(2, 44100, 16, tone(2, 16, 0.25, 0.125, 4410)));
    KVmsl* b = addMultisample("Layer 2");
    writeKey(b, 60, kvWavPcm(2, 44100, 16, tone(2, 16, 0.1, 0.1, 4410)));
    const QByteArray single = kvReadFile(keyPath(b, 60));

    NormalizeDialog dialog(&model, nullptr);
    click(&dialog, "pushButton_normalizeToMaximum");
    EXPECT_EQ(info(&dialog), "Normalizing done.");
    for (int c : {1, 2})
        EXPECT_NEAR(db(soxPeak(keyPath(a, 62), c)), db(0.5), 0.01);
    EXPECT_EQ(kvReadFile(keyPath(b, 60)), single);
}

// A file that cannot be read is named, the others are done, and the label
// never says done.
TEST_F(BatchTest, NormalizeNamesTheFailedFileAndGoesOn)
{
    KVmsl* m = model.currentMultisampleForEdit();
    writeKey(m, 40, kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 4410)));
    writeKey(m, 41, QByteArray("RIFF\x04\0\0\0WAVE", 12));
    writeKey(m, 42, kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 4410)));

    NormalizeDialog dialog(&model, nullptr);
    click(&dialog, "pushButton_normalizeMultisample");
    EXPECT_EQ(info(&dialog), "1 of 3 Key-Samples could not be changed.");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.contains("Project - Layer 1 - 041 - f1.wav"))
        << prompts.messages[0].text.toStdString();
    EXPECT_NEAR(db(soxPeak(keyPath(m, 40))), 0.0, 0.01);
    EXPECT_NEAR(db(soxPeak(keyPath(m, 42))), 0.0, 0.01);
}

// The clipping question looks at the chosen channels only; No changes
// nothing, Yes changes the chosen channel by the gain.
TEST_F(BatchTest, ChangeGainAsksBeforeClippingTheChosenChannels)
{
    KVmsl* m = model.currentMultisampleForEdit();
    writeKey(m, 60, kvWavPcm(2, 44100, 24, tone(2, 24, 0.25, 0.7, 4410)));
    const QByteArray before = kvReadFile(keyPath(m, 60));

    ChangeGainDialog dialog(&model, nullptr);
    kvSaveScreenshot(&dialog, "change_gain");
    child<QDoubleSpinBox>(&dialog, "doubleSpinBox_db")->setValue(6.0);
    prompts.answer(QMessageBox::No);
    click(&dialog, "pushButton_gainChangeMultisample");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].text, "Some clipping will occur. Continue anyway?");
    EXPECT_EQ(kvReadFile(keyPath(m, 60)), before);

    child<QRadioButton>(&dialog, "radioButton_onlyLeft")->setChecked(true);
    click(&dialog, "pushButton_gainChangeMultisample");
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(info(&dialog), "Changing gain done.");
    EXPECT_NEAR(db(soxPeak(keyPath(m, 60), 1)), db(0.25) + 6.0, 0.01);
    EXPECT_NEAR(db(soxPeak(keyPath(m, 60), 2)), db(0.7), 0.01);

    prompts.answer(QMessageBox::Yes);
    child<QRadioButton>(&dialog, "radioButton_onlyRight")->setChecked(true);
    click(&dialog, "pushButton_gainChangeProject");
    EXPECT_EQ(prompts.messages.size(), 2);
    EXPECT_NEAR(soxPeak(keyPath(m, 60), 2), 1.0, 0.001);
}

namespace {

// Silence, a 1 s tone, silence: where detection must find the note.
constexpr int kSilence = 8820;
constexpr int kToneFrames = 44100;

} // namespace

// Detection over many keys, from the record settings and from the loaded
// key's markers, gives the same records as running the keys one by one.
TEST_F(BatchTest, AutoDetectionOverManyKeysFromEitherSettingsSource)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 36;
    m->KBrangeOut = 83;
    m->recordsettings.loopstart = 20;
    m->recordsettings.loopoutsearchstart = 50;
    m->recordsettings.loopsearchlength = 1;
    m->recordsettings.autoloop = 0;
    m->recordsettings.thresPrecisionIn = 1.0;
    m->recordsettings.thresPrecisionOut = 1.0;
    for (int k = 36; k <= 83; ++k) {
        writeKey(m, k, kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, kToneFrames, kSilence)));
        m->keys[k].selected = 1;
        m->keys[k].Silence_In = 0;
        m->keys[k].Silence_Out = 4410;
        m->keys[k].releaseEnabled = 1;
    }
    m->keys[40].selected = 0;
    const KVmsl_key unselected = m->keys[40];

    // One by one, for comparison.
    KVmsl reference = *m;
    KVautoSettings settings;
    settings.autoNote = true;
    ASSERT_TRUE(KVauto_settingsFor(&reference, nullptr, 0, &settings));
    char error[KV_MSG_SIZE];
    for (int k = 36; k <= 83; ++k) {
        if (k != 40) {
            ASSERT_TRUE(KVauto_detectKey(model.currentProject(), &reference, k, settings, error)) << error;
        }
    }

    AutoDialog dialog(&model, nullptr);
    kvSaveScreenshot(&dialog, "auto_note_loop");
    EXPECT_FALSE(child<QRadioButton>(&dialog, "radioButton_autoLoop_useKeySample")->isEnabled());
    child<QCheckBox>(&dialog, "checkBox_autoNote")->setChecked(true);
    click(&dialog, "pushButton_start");
    EXPECT_TRUE(prompts.messages.empty());
    for (int k = 36; k <= 83; ++k) {
        if (k == 40)
            continue;
        const KVmsl_key& key = m->keys[k];
        EXPECT_NEAR(key.Note_In, kSilence, 20) << k;
        EXPECT_NEAR(key.Note_Out, kSilence + kToneFrames, 20) << k;
        EXPECT_EQ(key.loopMode, 1) << k;
        EXPECT_EQ(key.releaseEnabled, 0) << k;
        EXPECT_EQ(key.Loop_Out, key.loopOutCandidates[0]) << k;
        EXPECT_EQ(0, std::memcmp(&key, &reference.keys[k], sizeof key)) << k;
    }
    EXPECT_EQ(0, std::memcmp(&m->keys[40], &unselected, sizeof unselected));

    // From the loaded key's markers: the loaded key itself stays as it is,
    // the others take its loop start as a share of their note.
    ASSERT_TRUE(kvShowKey(model, 60, true));
    KVmsl_key& loaded = m->keys[60];
    loaded.Loop_In = loaded.Note_In + (loaded.Note_Out - loaded.Note_In) / 2;
    loaded.loopMode = 2;
    const KVmsl_key loadedBefore = loaded;
    AutoDialog fromKey(&model, nullptr);
    ASSERT_TRUE(child<QRadioButton>(&fromKey, "radioButton_autoLoop_useKeySample")->isEnabled());
    child<QRadioButton>(&fromKey, "radioButton_autoLoop_useKeySample")->setChecked(true);
    click(&fromKey, "pushButton_start");
    EXPECT_EQ(0, std::memcmp(&loaded, &loadedBefore, sizeof loaded));
    for (int k : {36, 61, 83}) {
        const KVmsl_key& key = m->keys[k];
        EXPECT_EQ(key.loopMode, 2) << k;
        // Snapped to a zero crossing of the 100-frame period.
        EXPECT_NEAR(key.Loop_In - key.Note_In, (key.Note_Out - key.Note_In) / 2, 60) << k;
    }
}

// Cancel stops after the keys in hand: later keys keep their records, and
// every key is either untouched or fully detected.
TEST_F(BatchTest, AutoDetectionCancelledMidBatch)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 0;
    m->KBrangeOut = 63;
    for (int k = 0; k < 64; ++k) {
        writeKey(m, k, kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, 44100, 4410)));
        m->keys[k].selected = 1;
        m->keys[k].Silence_Out = 2000;
        m->keys[k].releaseEnabled = 1;
    }
    KeyBatchDialog::setWorkerCount(1);
    AutoDialog dialog(&model, nullptr);
    // Cancelled at its first report, as the user cancels it.
    KVjob::setReportObserver([](KVjob* job, float, const QString&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ProgressDialog*>(w))
                if (p->job() == job)
                    p->findChild<QPushButton*>("pushButton_cancel")->click();
        EXPECT_TRUE(job->isCancelled());
    });
    click(&dialog, "pushButton_start");
    KVjob::setReportObserver(nullptr);
    KeyBatchDialog::setWorkerCount(0);
    // One worker: the cancel at the first report leaves exactly that key
    // detected, every other key as it was.
    EXPECT_EQ(m->keys[0].releaseEnabled, 0);
    EXPECT_GT(m->keys[0].Note_In, 0);
    for (int k = 1; k < 64; ++k) {
        EXPECT_EQ(m->keys[k].releaseEnabled, 1) << k;
        EXPECT_EQ(m->keys[k].Note_In, 0) << k;
    }
    EXPECT_TRUE(prompts.messages.empty());
}

// A cancelled command tells in the window's status bar how many keys it
// changed before the cancel; a level scan changes none.
TEST_F(BatchTest, CancelledCommandsTellHowManyKeysTheyChanged)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 0;
    m->KBrangeOut = 7;
    for (int k = 0; k < 8; ++k) {
        writeKey(m, k, kvWavPcm(1, 44100, 16, tone(1, 16, 0.5 - 0.05 * k, 0, 44100, 4410)));
        m->keys[k].selected = 1;
        m->keys[k].Silence_Out = 2000;
    }
    struct Case {
        const char* name;
        std::function<KeyBatchDialog*()> make;
        const char* button;
        // Cancelled at the first report of the job with a title once this
        // many keys are changed (-1: at its first report).
        int cancelAt;
        const char* expected;
    };
    const Case cases[] = {
        {"Normalize", [&] { return new NormalizeDialog(&model, nullptr); }, "pushButton_normalizeMultisample", 2,
         "Normalize cancelled: 2 key samples changed."},
        {"Change Gain",
         [&] {
             auto* d = new ChangeGainDialog(&model, nullptr);
             child<QDoubleSpinBox>(d, "doubleSpinBox_db")->setValue(-1.0);
             return d;
         },
         "pushButton_gainChangeMultisample", 1, "Change Gain cancelled: 1 key sample changed."},
        {"Auto-Note/Loop", [&] { return new AutoDialog(&model, nullptr); }, "pushButton_start", 3,
         "Auto-Note/Loop cancelled: 3 key samples changed."},
        // Cancelled while it still searches the maximum level.
        {"Normalize to maximum", [&] { return new NormalizeDialog(&model, nullptr); },
         "pushButton_normalizeToMaximum", -1, "Normalize cancelled."},
    };
    KeyBatchDialog::setWorkerCount(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<KeyBatchDialog> dialog(c.make());
        QString status;
        bool ended = false;
        KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
            if (job->title().isEmpty() || job->isCancelled() || (c.cancelAt >= 0 && job->keysDone() < c.cancelAt))
                return;
            // What the main window's status bar shows when the job ends.
            QObject::connect(job, &KVjob::finished, job, [&, job](KVjobOutcome outcome, const QString&) {
                status = MainWindow::jobDoneText(*job, outcome);
                ended = true;
            });
            job->cancel();
        });
        click(dialog.get(), c.button);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended && !dialog->isBatchRunning(); }, 120000));
        KVjob::setReportObserver(nullptr);
        EXPECT_EQ(status.toStdString(), c.expected);
    }
    KeyBatchDialog::setWorkerCount(0);
}

// A batch dialog closed while its job runs (Escape, the title bar's close)
// cancels the job and stays until it has ended, the progress window saying
// so; then it may be destroyed at once, as its caller's local is. The job
// touches nothing of the dialog (AddressSanitizer would see it), the
// unreadable first key is reported, every other file is as it was, and the
// records are applied once.
TEST_F(BatchTest, ClosingADialogWhileItsJobRunsCancelsItAndWaitsForItsEnd)
{
    struct Case {
        const char* what;
        std::function<KeyBatchDialog*()> open;
        const char* button;
        std::function<void(QDialog*)> close;
    };
    auto escape = [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
    auto titleBar = [](QDialog* d) { d->close(); };
    auto normalize = [this] { return new NormalizeDialog(&model, nullptr); };
    auto autoDetect = [this] { return new AutoDialog(&model, nullptr); };
    const Case cases[] = {
        {"normalize, Escape", normalize, "pushButton_normalizeProject", escape},
        {"normalize, title bar", normalize, "pushButton_normalizeProject", titleBar},
        {"auto, Escape", autoDetect, "pushButton_start", escape},
        {"auto, title bar", autoDetect, "pushButton_start", titleBar},
    };
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 0;
    m->KBrangeOut = 31;
    KeyBatchDialog::setWorkerCount(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.messages.clear();
        writeKey(m, 0, QByteArray("RIFF\x04\0\0\0WAVE", 12));
        for (int k = 1; k < 32; ++k)
            writeKey(m, k, kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 4410, 441)));
        for (int k = 0; k < 32; ++k) {
            m->keys[k].selected = 1;
            m->keys[k].Silence_Out = 2000;
            m->keys[k].releaseEnabled = 1;
        }
        std::vector<QByteArray> files;
        for (int k = 0; k < 32; ++k)
            files.push_back(kvReadFile(keyPath(m, k)));
        const KVmsl before = *m;
        model.currentProjectForEdit()->modified = 0;

        QPointer<KeyBatchDialog> dialog = c.open();
        dialog->show();
        int reports = 0;
        bool stayedOpen = false;
        QString progressText;
        KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
            if (++reports > 1)
                return;
            c.close(dialog);
            stayedOpen = dialog && dialog->isVisible() && job->isCancelled();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<ProgressDialog*>(w))
                    if (p->job() == job && p->isVisible()) {
                        progressText = p->findChild<QLabel*>("label_info")->text();
                        kvSaveScreenshot(p, "progress_cancelling");
                    }
        });
        child<QPushButton>(dialog, c.button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 300000));
        KVjob::setReportObserver(nullptr);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(progressText, "Cancelling ...");
        // The job had ended when the dialog went: nothing is left to use it.
        EXPECT_FALSE(model.isJobRunning());
        delete dialog.data();

        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_TRUE(prompts.messages[0].text.startsWith("These Key-Samples could not be changed:\n\nProject - "
                                                         "Layer 1 - 000 - "))
            << prompts.messages[0].text.toStdString();
        for (int k = 1; k < 32; ++k) {
            EXPECT_EQ(kvReadFile(keyPath(m, k)), files[k]) << k;
            EXPECT_EQ(std::memcmp(&m->keys[k], &before.keys[k], sizeof before.keys[k]), 0) << k;
        }
        EXPECT_EQ(model.currentProject()->modified, 0);
    }
    KeyBatchDialog::setWorkerCount(0);
}

// The runner hands out every job once and stops handing out when told.
TEST(BatchRunner, RunsEveryJobOnceAndStopsWhenTold)
{
    std::vector<std::atomic<int>> runs(500);
    EXPECT_EQ(KVbatch_run(500, [&](int i) { runs[i]++; }, nullptr, 4), 500);
    for (auto& r : runs)
        EXPECT_EQ(r.load(), 1);
    std::atomic<int> ran{0};
    EXPECT_EQ(KVbatch_run(500, [&](int) { ran++; }, [](int n) { return n < 10; }, 1), 10);
    EXPECT_EQ(ran.load(), 10);
    // With several workers, at most that many run ahead of the stop.
    ran = 0;
    const int finished = KVbatch_run(500, [&](int) { ran++; }, [](int n) { return n < 10; }, 4);
    EXPECT_EQ(finished, ran.load());
    EXPECT_GE(finished, 10);
    EXPECT_LE(finished, 13);
}

// The ordered runner: every job produced once into its slot, consumed in
// order on the calling thread while its slot still holds it, and a stop from
// either side admits and consumes nothing further.
TEST(BatchRunner, InOrderConsumesEachJobFromItsSlotAndStopsWhenTold)
{
    const int slotCount = 5;
    std::vector<std::atomic<int>> holds(slotCount); // the job a slot holds
    std::vector<std::atomic<int>> runs(300);
    std::vector<int> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    auto produce = [&](int i, int s) {
        runs[i]++;
        holds[s] = i;
    };
    auto consume = [&](int i, int s) {
        order.push_back(holds[s] == i ? i : -1);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        return true;
    };
    std::vector<int> admitted;
    auto admit = [&](int i) {
        admitted.push_back(i);
        return true;
    };
    for (int threads : {1, 4, 16}) {
        SCOPED_TRACE(threads);
        order.clear();
        admitted.clear();
        for (auto& r : runs)
            r = 0;
        EXPECT_EQ(KVbatch_runInOrder(300, slotCount, produce, admit, consume, threads), 300);
        std::vector<int> all(300);
        for (int i = 0; i < 300; ++i)
            all[static_cast<size_t>(i)] = i;
        EXPECT_EQ(order, all);
        EXPECT_EQ(admitted, all);
        for (auto& r : runs)
            EXPECT_EQ(r.load(), 1);
    }
    EXPECT_FALSE(elsewhere);

    // Stopped by the admission before job 10, or by job 10's consume.
    for (bool byConsume : {false, true}) {
        SCOPED_TRACE(byConsume);
        order.clear();
        std::atomic<int> produced{0};
        const int consumed = KVbatch_runInOrder(
            300, slotCount, [&](int, int) { produced++; }, [&](int i) { return byConsume || i < 10; },
            [&](int i, int) {
                order.push_back(i);
                return !byConsume || i < 10;
            },
            4);
        EXPECT_EQ(consumed, byConsume ? 11 : 10);
        EXPECT_EQ(order.size(), static_cast<size_t>(consumed));
        // No more than the slotCount were produced ahead of the last consume.
        EXPECT_LE(produced.load(), consumed + slotCount);
    }
}

// A double click on a batch command applies it once: the buttons wait while
// its job runs, the file changes by the gain once, and the progress window is
// gone when the job ends.
TEST_F(BatchTest, ADoubleClickAppliesTheCommandOnce)
{
    struct Case {
        const char* button;
        double gainDb;
    };
    const Case cases[] = {{"pushButton_gainChangeProject", 3.0}, {"pushButton_gainChangeMultisample", -4.0}};
    KVmsl* m = model.currentMultisampleForEdit();
    writeKey(m, 60, kvWavPcm(2, 44100, 16, tone(2, 16, 0.25, 0.25, 4410)));
    ChangeGainDialog dialog(&model, nullptr);
    child<QCheckBox>(&dialog, "checkBox_warnOnClipping")->setChecked(false);
    bool shot = false;
    KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->job() == job && !shot) {
                shot = true;
                kvSaveScreenshot(p, "progress_batch");
            }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const double before = db(soxPeak(keyPath(m, 60)));
        child<QDoubleSpinBox>(&dialog, "doubleSpinBox_db")->setValue(c.gainDb);
        QPushButton* button = child<QPushButton>(&dialog, c.button);
        button->click();
        EXPECT_FALSE(button->isEnabled());
        button->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isBatchRunning(); }, 300000));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(info(&dialog), "Changing gain done.");
        EXPECT_NEAR(db(soxPeak(keyPath(m, 60))), before + c.gainDb, 0.01);
        EXPECT_TRUE(QTest::qWaitFor(kvNoProgressWindow, 60000));
    }
    KVjob::setReportObserver(nullptr);
    EXPECT_TRUE(shot);
    kvSaveScreenshot(&dialog, "change_gain_after_job");
}

// Every command button of the batch dialogs, clicked twice in a row, starts
// what one click starts: the second click meets the button waiting.
TEST_F(BatchTest, ADoubleClickOnEveryBatchCommandStartsOneJob)
{
    struct JobStarts : KestrelvaneModelListener {
        int count = 0;
        void onJobRunningChanged(bool running) override { count += running ? 1 : 0; }
    } starts;
    model.addListener(&starts);
    KVmsl* m = model.currentMultisampleForEdit();
    for (int k : {60, 62})
        writeKey(m, k, kvWavPcm(2, 44100, 16, tone(2, 16, 0.25, 0.25, 4410, 2000)));
    ASSERT_TRUE(kvShowKey(model, 60, true));
    struct Case {
        std::function<QDialog*()> open;
        const char* button;
    };
    auto normalize = [this] { return new NormalizeDialog(&model, nullptr); };
    auto gain = [this] {
        auto* d = new ChangeGainDialog(&model, nullptr);
        child<QCheckBox>(d, "checkBox_warnOnClipping")->setChecked(false);
        return d;
    };
    auto detect = [this] { return new AutoDialog(&model, nullptr); };
    const Case cases[] = {
        {normalize, "pushButton_normalizeProject"},       {normalize, "pushButton_normalizeMultisample"},
        {normalize, "pushButton_normalizeSelectedSample"}, {normalize, "pushButton_findHighestInProject"},
        {normalize, "pushButton_findHighestInMultisample"}, {gain, "pushButton_gainChangeProject"},
        {gain, "pushButton_gainChangeMultisample"},       {gain, "pushButton_gainChangeSelectedSample"},
        {gain, "pushButton_findHighestInProject"},        {gain, "pushButton_findHighestInMultisample"},
        {detect, "pushButton_start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // A command that rewrote the shown take reads it again: the commands
        // on the selected sample wait for it.
        ASSERT_TRUE(kvTakeShown(model, 60));
        std::unique_ptr<QDialog> dialog(c.open());
        QPushButton* button = child<QPushButton>(dialog.get(), c.button);
        ASSERT_TRUE(button->isEnabled());
        // A command may run as more than one job in a row (a level scan, then
        // the change): a double click starts what one click starts.
        auto jobsOf = [&](int clicks) {
            const int before = starts.count;
            for (int i = 0; i < clicks; ++i)
                button->click();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !model.isJobRunning() && !model.isTakeLoading() && button->isEnabled(); }, 300000));
            return starts.count - before;
        };
        const int once = jobsOf(1);
        EXPECT_GE(once, 1);
        EXPECT_EQ(jobsOf(2), once);
    }
    model.removeListener(&starts);
}

// A batch dialog destroyed while its job runs (its window went): the keys
// that could not be changed are still told, over the dialog's parent.
TEST_F(BatchTest, ADialogDestroyedDuringItsJobStillTellsItsFailures)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 0;
    m->KBrangeOut = 7;
    writeKey(m, 0, QByteArray("RIFF\x04\0\0\0WAVE", 12));
    for (int k = 1; k < 8; ++k)
        writeKey(m, k, kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 4410, 441)));
    for (int k = 0; k < 8; ++k) {
        m->keys[k].selected = 1;
        m->keys[k].Silence_Out = 2000;
    }
    QWidget owner;
    auto* dialog = new NormalizeDialog(&model, &owner);
    bool destroyed = false;
    // Gone at the job's first report, while it works.
    KVjob::setReportObserver([&](KVjob*, float, const QString&) {
        if (!std::exchange(destroyed, true))
            delete dialog;
    });
    child<QPushButton>(dialog, "pushButton_normalizeMultisample")->click();
    const bool ended = QTest::qWaitFor([&] { return destroyed && !model.isJobRunning(); }, 120000);
    KVjob::setReportObserver(nullptr);
    ASSERT_TRUE(ended);
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join('|').toStdString();
    EXPECT_TRUE(prompts.texts().first().startsWith("These Key-Samples could not be changed:\n\n"))
        << prompts.texts().first().toStdString();
    EXPECT_TRUE(prompts.texts().first().contains(QString::fromStdString(keyPath(m, 0)).section('/', -1)))
        << prompts.texts().first().toStdString();
}
