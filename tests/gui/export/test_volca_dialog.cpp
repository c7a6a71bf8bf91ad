// The volca sample transfer dialog offscreen, without an audio output: what
// it shows after the preparation, how a failed or cancelled preparation
// keeps it closed, the slots Erase Selected picks, the time-left text and
// the boxes of everything that cannot run. The transfer itself plays on the
// JACK test server (test_volca_jack.cpp).
#include "ProgressDialog.h"
#include "facade_fixture.h"
#include "kv_piece_hold.h"
#include "kv_progress_windows.h"
#include "kv_screenshot.h"
#include "volca_fixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <string>
#include <utility>

using VolcaDialog = VolcaTestOn<FacadeTest>;

// Pins the figures shown after a successful preparation. prepared() comes first, as the labels,
// the bar and lastPrepared() get their values from it; the dialog is shown later, for the checks
// that need a real layout.
TEST_F(VolcaDialog, ShowsTheMemoryAndTheDurationOfThePreparedSamples)
{
    // Three keys of a second each.
    addKeys({48, 50, 52}, 44100);
    VolcaExportDialog d(kVolcaWord, &model_);
    ASSERT_TRUE(prepared(d));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(d.windowTitle(), "Volca Sample Export");
    // Sized by its content at the platform's font (see DialogSizes).
    EXPECT_EQ(d.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(text(d, "label_title"), "Warning!");
    EXPECT_EQ(text(d, "label_warning"),
              "Please make sure to connect the audio output to the Volca Sample's Sync-In. Audio will be used to "
              "transfer the data to the Volca Sample and playing it out loud could damage speakers and ears.");
    EXPECT_EQ(text(d, "label_note"), "You might need to clear existing samples to fit the new samples.");
    const std::pair<const char*, const char*> buttons[] = {{"pushButton_start", "Start"},
                                                           {"pushButton_eraseSelected", "Erase Selected"},
                                                           {"pushButton_clearAll", "Clear All"},
                                                           {"pushButton_restoreDefault", "Restore Default"},
                                                           {"pushButton_close", "Close"}};
    for (const auto& b : buttons)
        EXPECT_EQ(d.findChild<QPushButton*>(b.first)->text(), b.second);

    // 3 x 88200 bytes of 4,110,000; three streams of 104392 + 44100 frames
    // and two pauses, after the 1 the estimate starts from.
    EXPECT_EQ(d.lastPrepared(), 2);
    // 1 + 445476 + 88200 = 533677 frames, which at 44100 a second is 12.1 s and is shown as 12 s.
    EXPECT_EQ(d.estimatedTransferFrames(), 1 + 3 * (104392 + 44100) + 2 * 44100);
    // 264600 of 4110000 bytes is 6.4%, shown without the fraction.
    EXPECT_EQ(text(d, "label_memoryUsage"), "6%");
    EXPECT_EQ(d.findChild<QProgressBar*>("progressBar")->value(), 6);
    EXPECT_EQ(text(d, "label_transferDuration"), "12 s");
    EXPECT_FALSE(progressOf(d)->isVisible());

    d.show();
    // Lets the layout settle, so that the button widths below are the ones on screen.
    QCoreApplication::processEvents();
    EXPECT_FALSE(progressOf(d)->isVisible()) << "the progress shows only for a run";
    for (const auto& b : buttons) {
        const QPushButton* button = d.findChild<QPushButton*>(b.first);
        EXPECT_GE(button->width(), button->sizeHint().width()) << b.first << ": the whole text shows";
    }
    kvSaveScreenshot(&d, "volca_export_dialog");
    click(d, "pushButton_close");
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(VolcaDialog, MemoryPastTheDeviceShowsItsShareAndWhatIsLeftOut)
{
    // 3,000,000 and 1,932,000 bytes: 120% of the memory; the second is left out.
    addKeys({60, 62}, 0);
    KVmsl* ms = model_.currentMultisampleForEdit();
    for (auto key : {std::make_pair(60, 1500000), std::make_pair(62, 966000)}) {
        // Mono 16 bit takes two bytes a frame, so 1500000 frames make the 3000000 bytes named
        // above.
        QByteArray pcm(key.second * 2, '\x11');
        ASSERT_TRUE(kvWriteFile(KVkey_samplePath(key.first, model_.currentProject(), ms->name),
                                kvWavPcm(1, 44100, 16, pcm)));
        ms->keys[key.first].Note_Out = key.second - 1;
    }
    VolcaExportDialog d(kVolcaWord, &model_);
    ASSERT_TRUE(prepared(d));
    EXPECT_EQ(text(d, "label_memoryUsage"), "120%");
    // The label tells the true share; the bar stops at its end.
    EXPECT_EQ(d.findChild<QProgressBar*>("progressBar")->value(), 100);
    // Too much data is no failure: the preparation succeeds with the samples that fit, here index
    // 0 alone, and one Information box names the first key left out.
    EXPECT_EQ(d.lastPrepared(), 0);
    // 1604393 frames by whole-number division give 36 s, for the first sample only.
    EXPECT_EQ(text(d, "label_transferDuration"), QString("%1 s").arg((1 + 104392 + 1500000) / 44100));
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Information");
    EXPECT_TRUE(prompts.messages[0].text.contains("the keys from MIDI-Note 62 (d3) on are left out"))
        << prompts.messages[0].text.toStdString();
}

TEST_F(VolcaDialog, WithNothingSelectedThereIsNothingToSendOrErase)
{
    addKeys({60});
    // Deselected before the dialog is built, so the preparation itself finds no key.
    model_.currentMultisampleForEdit()->keys[60].selected = 0;
    VolcaExportDialog d(kVolcaWord, &model_);
    ASSERT_TRUE(prepared(d));
    EXPECT_EQ(text(d, "label_memoryUsage"), "0%");
    EXPECT_EQ(text(d, "label_transferDuration"), "0 s");
    EXPECT_EQ(d.lastPrepared(), -1);
    d.show();
    // Start with nothing to send does nothing and says nothing; Erase Selected below answers with
    // a box.
    click(d, "pushButton_start");
    QCoreApplication::processEvents();
    EXPECT_FALSE(progressOf(d)->isVisible());
    EXPECT_FALSE(KVaudio_isPlaying());
    EXPECT_TRUE(prompts.messages.isEmpty());

    click(d, "pushButton_eraseSelected");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Information);
    EXPECT_EQ(prompts.messages[0].title, "Erase Error");
    EXPECT_EQ(prompts.messages[0].text, "There are no Keys selected, so nothing will be erased.");
    EXPECT_TRUE(d.isVisible());
}

TEST_F(VolcaDialog, AFailedPreparationKeepsTheDialogClosed)
{
    addKeys({60, 64});
    // A take that is no WAV file.
    ASSERT_TRUE(kvWriteFile(KVkey_samplePath(64, model_.currentProject(), "Soft"), QByteArray("not a wave", 10)));
    VolcaExportDialog d(kVolcaWord, &model_);
    EXPECT_FALSE(prepared(d));
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Information);
    EXPECT_EQ(prompts.messages[0].title, "Init Error");
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Could not initialize Volca Sample.\n\n"))
        << prompts.messages[0].text.toStdString();
    // exec() returns at once instead of opening the dialog; otherwise the test would hang here in
    // its modal loop.
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(VolcaDialog, ACancelledPreparationKeepsTheDialogClosedWithoutABox)
{
    addKeys({48, 50, 52, 53, 55});
    QWidget window;
    window.resize(600, 400);
    window.show();
    // Cancel the preparation's progress at its first report.
    QStringList titles;
    KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
        for (ProgressDialog* p : window.findChildren<ProgressDialog*>()) {
            if (p->job() != job)
                continue;
            titles << p->windowTitle();
            p->show();
            kvSaveScreenshot(p, "progress_volca_preparation");
            p->findChild<QPushButton*>("pushButton_cancel")->click();
        }
    });
    VolcaExportDialog d(kVolcaWord, &model_, &window);
    // The return value is left aside; isPrepared() and the missing box below tell a cancel from a
    // failure.
    prepared(d);
    // Reset before anything is asserted: the observer refers to locals of this test, and an
    // assertion that returns early would leave it set.
    KVjob::setReportObserver(nullptr);
    // Stops here if no report came, as titles[0] would then not exist.
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles[0], "Initializing Volca Sample");
    EXPECT_FALSE(d.isPrepared());
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(d.exec(), QDialog::Rejected);
}

TEST_F(VolcaDialog, EraseSelectedPicksTheSlotsTheSelectedKeysAreSentTo)
{
    // Keys 50, 54 and 60 of a range from 48 go to slots 0, 1 and 2; key 54
    // is then deselected, so slots 0 and 2 are erased (never slot 6 or 12).
    addKeys({50, 54, 60}, 2205, 48, 96);
    VolcaExportDialog d(kVolcaWord, &model_);
    ASSERT_TRUE(prepared(d));
    // Deselected after the preparation: key 60 keeps slot 2 from the prepared set and does not
    // move up to slot 1.
    model_.currentMultisampleForEdit()->keys[54].selected = 0;
    d.show();
    click(d, "pushButton_eraseSelected");
    EXPECT_EQ(d.slotsToErase(), QList<int>({0, 2}));
    // 268784 frames, that is 104392 + 60000 + 104392: the 60000 counts once for two slots. The
    // figure is set even though the playback fails.
    EXPECT_EQ(d.currentRunFrames(), 2 * 164392 - 60000);
    // Without an output nothing plays.
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Playback Error");
    EXPECT_EQ(prompts.messages[0].text, "Sample could not be played.\n\nNo audio output is running.");
    EXPECT_FALSE(progressOf(d)->isVisible());
    EXPECT_TRUE(d.isVisible());
}

TEST_F(VolcaDialog, WhatCannotPlaySaysSoAndLeavesTheDialogOpen)
{
    addKeys({60});
    VolcaExportDialog d(kVolcaWord, &model_);
    ASSERT_TRUE(prepared(d));
    d.show();
    struct Case {
        const char* button;
        const char* title;
        const char* text;
    };
    // Start reports a sample, the other two a WAV file, hence two titles for the same cause.
    const Case noOutput[] = {
        {"pushButton_start", "Playback Error", "Sample could not be played.\n\nNo audio output is running."},
        {"pushButton_clearAll", "Wav Playback Error", "Could not play WAV file.\n\nNo audio output is running."},
        {"pushButton_restoreDefault", "Wav Playback Error", "Could not play WAV file.\n\nNo audio output is running."},
    };
    for (const Case& c : noOutput) {
        SCOPED_TRACE(c.button);
        prompts.messages.clear();
        click(d, c.button);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].title, c.title);
        EXPECT_EQ(prompts.messages[0].text, c.text);
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(progressOf(d)->isVisible());
    }
    // A missing stream, and one that is not 44.1 kHz stereo 16 bit, are
    // not read.
    const QString resources = QString::fromLocal8Bit(g_appFolder) + "/Resources/";
    ASSERT_TRUE(QFile::remove(resources + "delete_all.wav"));
    // One channel at 44100 Hz and 16 bit: rate and depth fit, so it is the missing second channel
    // that gets the file refused.
    ASSERT_TRUE(kvWriteFile((resources + "default.wav").toStdString(), kvWavPcm(1, 44100, 16, QByteArray(400, 1))));
    // There is still no output, yet the box speaks of reading: the file is checked before playback
    // is tried.
    for (const char* button : {"pushButton_clearAll", "pushButton_restoreDefault"}) {
        SCOPED_TRACE(button);
        prompts.messages.clear();
        click(d, button);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].title, "Wav Read Error");
        EXPECT_EQ(prompts.messages[0].text, "Could not read WAV file.");
        EXPECT_TRUE(d.isVisible());
    }
}

TEST(VolcaTimeLeft, MinutesAndTwoDigitSeconds)
{
    // Frames are divided by 44100 and cut, not rounded: 2734200 is 62 s or 1:02, and 5291999, one
    // frame short of 120 s, is still 1:59. Below zero the text stays at 0:00, and minutes are not
    // padded.
    const std::pair<int64_t, const char*> cases[] = {
        {2734200, "Time left: 1:02"}, {44100, "Time left: 0:01"}, {44099, "Time left: 0:00"},
        {0, "Time left: 0:00"},       {-60000, "Time left: 0:00"}, {2646000, "Time left: 1:00"},
        {5291999, "Time left: 1:59"}, {26460000, "Time left: 10:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolcaExportDialog::timeLeftText(c.first), c.second) << c.first;
}

// The dialog closed (Escape) at the preparation's first report stays, its
// progress window saying that the preparation stops, until the job has
// ended; then it closes with nothing kept and no job left running.
TEST_F(VolcaDialog, ClosingDuringThePreparationWaitsForItsEnd)
{
    addKeys({48, 50, 52, 53, 55});
    VolcaExportDialog d(kVolcaWord, &model_);
    // Shown before prepare(), because there must be an open dialog for Escape to close.
    d.show();
    bool closed = false, stayed = false;
    QString progressText;
    KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
        // exchange returns the old value, so the first report does the work and later ones return
        // at once; Escape is pressed one time.
        if (std::exchange(closed, true))
            return;
        QTest::keyClick(&d, Qt::Key_Escape);
        // Taken right after the key press but asserted at the end: at this moment the dialog must
        // still be open and its job still running.
        stayed = d.isVisible() && d.isPreparing() && model_.isJobRunning();
        for (ProgressDialog* p : d.findChildren<ProgressDialog*>())
            if (p->job() == job && p->isVisible())
                progressText = p->findChild<QLabel*>("label_info")->text();
    });
    d.prepare();
    // prepare() may return before the job has ended; waiting here keeps the event loop turning
    // until then, for at most five minutes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isPreparing(); }, 300000));
    KVjob::setReportObserver(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(stayed) << "the dialog went while its preparation ran";
    EXPECT_EQ(progressText, "Cancelling ...");
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isPrepared());
    EXPECT_FALSE(model_.isJobRunning());
}

// The preparation cancelled in its own progress window ("Initializing Volca
// Sample") in each way it offers, while it reads a take: the window stays in
// sight reading "Cancelling ..." until the job has ended, the dialog's
// buttons waiting; then the dialog closes with nothing kept and no box, and
// the status bar names the cancel.
TEST_F(VolcaDialog, ACancelInItsProgressWindowKeepsThatWindowInSightUntilTheEnd)
{
    addKeys({48, 50, 52, 53, 55});
    // Each way to cancel gets its own dialog and job, so no state is left from the one before.
    for (const KVprogressCancel& c : kvProgressCancels()) {
        SCOPED_TRACE(c.what);
        prompts.messages.clear();
        VolcaExportDialog d(kVolcaWord, &model_);
        d.show();
        // Must exist before prepare(), so that it can stop the job at a take.
        KVpieceHold held;
        d.prepare();
        ASSERT_TRUE(held.waitHeld(120000)) << "the preparation read no take";
        ProgressDialog* progress = nullptr;
        // Finding the window is part of the condition, so progress may be set although the wait
        // ran out; null is handled below.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (progress = kvProgressOf(held.job())) != nullptr && progress->isVisible(); }, 60000));
        if (!progress) {
            // Let go and awaited first, since FAIL returns from the test and would leave it with
            // the preparation still running.
            held.release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isPreparing(); }, 120000));
            FAIL() << "no progress window";
        }
        EXPECT_EQ(progress->windowTitle(), "Initializing Volca Sample");
        // Attached before the cancel, so that it sees the window's text and the moment it hides.
        KVprogressWatch watch(progress);
        // What the status bar would say of its end.
        QString ended;
        // The text is taken when the job finishes, as the job may be gone after the wait.
        QObject::connect(held.job(), &KVjob::finished, [&ended, job = held.job()](KVjobOutcome outcome) {
            ended = ProgressDialog::endText(*job, outcome);
        });
        c.cancel(progress);
        // The job is still held at its take, so these checks meet the time between the cancel and
        // the end without a race.
        EXPECT_TRUE(watch.showsCancelling()) << "the progress went, or says nothing of the cancel";
        EXPECT_TRUE(d.isVisible() && d.isPreparing());
        EXPECT_FALSE(d.findChild<QPushButton*>("pushButton_start")->isEnabled());
        if (std::string(c.what) == "Escape")
            kvSaveImage(kvGrabWithWindowsOver(&d, {progress}), "volca_progress_cancelling_after_escape");

        held.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.isPreparing(); }, 60000));
        EXPECT_TRUE(watch.hidden());
        // The order counts: the job ends first, then the window hides, with "Cancelling ..." as
        // its last text.
        EXPECT_TRUE(watch.jobHadEnded()) << "the progress went while the preparation ran";
        EXPECT_EQ(watch.lastText(), "Cancelling ...");
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.isPrepared());
        EXPECT_FALSE(model_.isJobRunning());
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('|').toStdString();
        EXPECT_EQ(ended, "Volca Sample preparation cancelled.");
    }
}
